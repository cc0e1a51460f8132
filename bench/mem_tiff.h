// An in-memory TIFF file for benchmarks that run libtiff beside our path: TIFFClientOpen over a byte
// vector, written and read in place.
#pragma once

#include <tiffio.h>

#include <cstring>
#include <vector>

namespace bench {

// Serves libtiff's client callbacks from a byte vector and one position that read, write and seek
// share; open passes the object itself as the handle, so it must stay at its address until
// TIFFClose.
struct MemTiff {
    std::vector<unsigned char> data;
    toff_t pos = 0;
    static tmsize_t read(thandle_t h, void* buf, tmsize_t n)
    {
        auto* m = static_cast<MemTiff*>(h);
        const tmsize_t left = static_cast<tmsize_t>(m->data.size() - m->pos);
        // Near the end the count comes back short: with 10 bytes held and pos at 8, a request for
        // 4 returns 2.
        if (n > left)
            n = left;
        std::memcpy(buf, m->data.data() + m->pos, static_cast<std::size_t>(n));
        m->pos += static_cast<toff_t>(n);
        return n;
    }
    static tmsize_t write(thandle_t h, void* buf, tmsize_t n)
    {
        auto* m = static_cast<MemTiff*>(h);
        // An overwrite inside the data keeps the size; after a seek past the end, resize fills the
        // gap with zeros.
        if (m->pos + static_cast<toff_t>(n) > m->data.size())
            m->data.resize(static_cast<std::size_t>(m->pos + static_cast<toff_t>(n)));
        std::memcpy(m->data.data() + m->pos, buf, static_cast<std::size_t>(n));
        m->pos += static_cast<toff_t>(n);
        return n;
    }
    static toff_t seek(thandle_t h, toff_t off, int whence)
    {
        auto* m = static_cast<MemTiff*>(h);
        m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->data.size() + off;
        return m->pos;
    }
    // The bytes stay after TIFFClose, so they can be opened again.
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return static_cast<MemTiff*>(h)->data.size(); }
    // Returning 0 reports no mapping, so libtiff falls back to read and seek.
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
    TIFF* open(const char* mode)
    {
        pos = 0;
        return TIFFClientOpen("mem", mode, this, read, write, seek, close, size, map, unmap);
    }
};

} // namespace bench
