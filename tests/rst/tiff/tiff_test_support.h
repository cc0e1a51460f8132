// Shared by the TIFF writer tests: bilevel pages made in the test, pushing them through the TIFF push
// writer into a file, and reading files back with libtiff.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

#include "core/FileStorage.h"
#include "core/RstColorType.h"
#include "rst/support/pipeline_util.h"
#include "tiff/RstPushWriteTIFF.h"

namespace tiff_test {

using Bytes = std::vector<unsigned char>;

// A page of packed 1-bit lines (set = black) with runs of varied length, an empty line and a black line.
inline Bytes bilevel_page(int width, int height, std::uint32_t seed = 12345)
{
    int row = (width + 7) / 8;
    Bytes page(static_cast<std::size_t>(row) * height, 0);
    std::uint32_t s = seed;
    auto next = [&s] {
        s = s * 1103515245u + 12345u;
        return (s >> 16) & 0x7FFF;
    };
    for (int y = 0; y < height; ++y) {
        unsigned char* line = &page[static_cast<std::size_t>(y) * row];
        if (y % 97 == 5)
            continue; // white line
        bool black = y % 131 == 7 || (next() & 1);
        for (int x = 0; x < width;) {
            int run = 1 + static_cast<int>(next() % (y % 3 == 0 ? 300 : 24));
            if (y % 131 == 7)
                run = width;
            for (int i = x; i < x + run && i < width; ++i)
                if (black)
                    line[i >> 3] |= static_cast<unsigned char>(0x80 >> (i & 7));
            x += run;
            black = !black;
        }
    }
    return page;
}

inline RstHeader bilevel_header(int width, int height)
{
    return rsttest::raster_header(width, height, 1, 1, rst_color_type_gray_reverse());
}

// Pushes `lines` lines of page through a writer made for header; the number of lines accepted.
inline int push_lines(RstPushWrite* writer, const Bytes& page, int width, int lines)
{
    int row = (width + 7) / 8;
    int accepted = 0;
    for (int y = 0; y < lines; ++y)
        if (writer->write(&page[static_cast<std::size_t>(y) * row]) > 0)
            ++accepted;
    return accepted;
}

// Writes a page to path: header height `declared` (0 = unknown), `lines` lines pushed, then end().
inline bool write_page(const std::string& path, const Bytes& page, int width, int declared, int lines,
                       const RstWriteTIFFOption* option)
{
    FileOutputStorage out(path);
    RstPushWrite* w = RstPushWriteTIFF::create(&out, bilevel_header(width, declared), option);
    if (!w)
        return false;
    push_lines(w, page, width, lines);
    w->end();
    out.close();
    return true;
}

// The page as a binary PBM.
inline Bytes pbm(const Bytes& page, int width, int height)
{
    std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), page.begin(), page.begin() + static_cast<std::ptrdiff_t>((width + 7) / 8) * height);
    return out;
}

// libtiff's view of one page: its fields and its decoded lines (packed, set = black for Photometric 0).
struct LibTiffPage {
    bool ok = false;
    int complaints = 0; // warnings and errors libtiff reported while reading
    std::uint32_t width = 0, length = 0, rows_per_strip = 0, strips = 0;
    std::uint16_t compression = 0, photometric = 0;
    Bytes lines;
};

inline int& libtiff_complaints()
{
    static int count = 0;
    return count;
}

inline LibTiffPage read_with_libtiff(const std::string& path, int directory = 0)
{
    LibTiffPage p;
    auto count = [](const char*, const char*, va_list) { ++libtiff_complaints(); };
    TIFFSetWarningHandler(count);
    TIFFSetErrorHandler(count);
    const int before = libtiff_complaints();
    auto done = [&] {
        p.complaints = libtiff_complaints() - before;
        return p;
    };
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return done();
    if (!TIFFSetDirectory(t, static_cast<tdir_t>(directory))) {
        TIFFClose(t);
        return done();
    }
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.length);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &p.rows_per_strip);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
    p.strips = TIFFNumberOfStrips(t);
    tmsize_t row = TIFFScanlineSize(t);
    p.lines.assign(static_cast<std::size_t>(row) * p.length, 0);
    p.ok = true;
    for (std::uint32_t y = 0; y < p.length; ++y)
        if (TIFFReadScanline(t, &p.lines[static_cast<std::size_t>(y) * row], y, 0) < 0) {
            p.ok = false;
            break;
        }
    TIFFClose(t);
    return done();
}

// An uncompressed 8-bit file of one strip written by libtiff: gray for 1 sample, RGB for 3.
inline bool write_uncompressed_tiff(const std::string& path, int w, int h, int spp, const Bytes& pixels)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    const tmsize_t n = static_cast<tmsize_t>(pixels.size());
    const bool ok = TIFFWriteEncodedStrip(t, 0, const_cast<unsigned char*>(pixels.data()), n) == n;
    TIFFClose(t);
    return ok;
}

inline Bytes first_lines(const Bytes& page, int width, int lines)
{
    return Bytes(page.begin(), page.begin() + static_cast<std::ptrdiff_t>((width + 7) / 8) * lines);
}

// A JPEG page of libtiff: its JPEGTables stream and its raw strips.
struct JpegTiff {
    Bytes tables;
    std::vector<Bytes> strips;
    int width = 0, height = 0, rows_per_strip = 0;
};

inline JpegTiff read_jpeg_tiff(const std::string& path)
{
    JpegTiff out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    std::uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(t, TIFFTAG_JPEGTABLES, &count, &tables) && tables)
        out.tables.assign(static_cast<unsigned char*>(tables), static_cast<unsigned char*>(tables) + count);
    std::uint32_t v = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &v);
    out.width = static_cast<int>(v);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &v);
    out.height = static_cast<int>(v);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &v);
    out.rows_per_strip = static_cast<int>(v);
    for (tstrile_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        Bytes raw(static_cast<std::size_t>(TIFFRawStripSize(t, s)));
        TIFFReadRawStrip(t, s, raw.data(), static_cast<tmsize_t>(raw.size()));
        out.strips.push_back(raw);
    }
    TIFFClose(t);
    return out;
}

} // namespace tiff_test
