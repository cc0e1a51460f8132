// TIFF-FX mixed-raster-content pages built byte by byte: a bilevel mask directory with its layer
// directories in SubIFDs and NextIFD chains, layers uncompressed, PackBits or JPEG. No ordinary writer makes
// such files, so the tests, benchmarks and fuzz seeds make their own.
#pragma once

#include <tiffio.h>

#include <cstdio>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "rst/tiff/tiff_build.h"

namespace mrc_build {

using Bytes = std::vector<unsigned char>;

// One image layer and the tags to write for it. Positions and resolutions are numerator and
// denominator pairs. With the defaults the layer lies at the origin at 300 pixels per inch.
struct Layer {
    int kind = 1; // 1 background, 3 foreground
    int width = 0;
    int height = 0;
    Bytes pixels; // width x height x 3 bytes of ITU Lab, rows top to bottom
    std::uint32_t x_position[2] = {0, 1}; // inches
    std::uint32_t y_position[2] = {0, 1};
    std::uint32_t x_resolution[2] = {300, 1}; // pixels per inch; {0, 0} leaves the tag out
    std::uint32_t y_resolution[2] = {300, 1};
    int compression = 1; // 1, 32773 (PackBits per row) or 7 (jpeg holds the one strip)
    // Stored as it is when compression is 7; `pixels` and rows_per_strip are then ignored.
    Bytes jpeg;
    std::uint32_t rows_per_strip = 0; // 0: one strip
    bool no_data = false;             // StripByteCounts 0
    // Written as SHORT values under tag 434, or left out when empty.
    std::vector<std::uint32_t> default_color;
    // Has no effect on the first layer, which has no predecessor to hang from and is listed in
    // SubIFDs.
    bool chained = false; // reached through the NextIFD of the layer listed before it
};

// The mask's strips come ready coded, and build() neither cuts nor checks them. They must match
// `compression` and rows_per_strip, for instance by coming from g4_strips() called with the same
// strip height.
struct Mask {
    int width = 0;
    int height = 0;
    std::uint32_t resolution[2] = {300, 1}; // {0, 0} leaves both tags out
    std::uint32_t rows_per_strip = 0;
    int compression = 4;  // 4 (strips hold G4 code) or 1
    std::vector<Bytes> strips;
};

// The finished file with the offsets a test needs to check or alter it. layer_ifds and next_fields
// use the same index as the layers passed to build(); `order` holds such indices.
struct Built {
    Bytes file;
    std::uint32_t mask_ifd = 0;
    std::vector<std::uint32_t> layer_ifds;
    // Where each layer directory's NextIFD field lies, to point it elsewhere.
    std::vector<std::uint32_t> next_fields;
    // Layers in the order a reader meets them: SubIFDs first, then the chains.
    std::vector<int> order;
};

// PackBits of one row: runs of 3 or more equal bytes repeated, the rest literal.
inline Bytes packbits_row(const unsigned char* p, int n)
{
    Bytes out;
    int i = 0;
    while (i < n) {
        int run = 1;
        // A run stops at 128, the longest that one PackBits control byte can express.
        while (i + run < n && run < 128 && p[i + run] == p[i])
            ++run;
        if (run >= 3) {
            // The control byte for a repeat is 257 - run: 3 gives 254 and 128 gives 129. The row 5
            // 5 5 9 becomes 254 5 for the run, then 0 9 for the single literal.
            out.push_back(static_cast<unsigned char>(257 - run));
            out.push_back(p[i]);
            i += run;
            continue;
        }
        int lit = 0;
        while (i + lit < n && lit < 128) {
            // Literals end where three equal bytes begin, so that the next round can code them as
            // a run. This can't happen at lit = 0, because such a run would have been taken above;
            // lit is therefore at least 1 and the loop moves on.
            if (i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2])
                break;
            ++lit;
        }
        out.push_back(static_cast<unsigned char>(lit - 1));
        out.insert(out.end(), p + i, p + i + lit);
        i += lit;
    }
    return out;
}

// The mask (1 bit a pixel, rows packed, set = foreground) coded by libtiff's G4 coder in strips of
// rows_per_strip rows; empty when libtiff failed.
inline std::vector<Bytes> g4_strips(int width, int height, const Bytes& bits, std::uint32_t rows_per_strip)
{
    std::vector<Bytes> out;
    char path[] = "/tmp/mrc_maskXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return out;
    // mkstemp only reserves a unique name here; libtiff opens the file by path.
    close(fd);
    // These handlers belong to the whole process, so libtiff stays quiet after this function
    // returns as well.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    const int row = (width + 7) / 8;
    if (TIFF* t = TIFFOpen(path, "w")) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        // rows_per_strip must be above 0 here, or y would not advance. The 0 that means one strip
        // in Mask has to be replaced by the height before the call.
        for (std::uint32_t s = 0, y = 0; y < std::uint32_t(height); ++s, y += rows_per_strip) {
            // The last strip takes what is left: 250 rows at 100 per strip give 100, 100 and 50.
            std::uint32_t rows = std::min<std::uint32_t>(rows_per_strip, height - y);
            TIFFWriteEncodedStrip(t, s, const_cast<unsigned char*>(bits.data()) + std::size_t(y) * row,
                                  static_cast<tmsize_t>(rows) * row);
        }
        TIFFClose(t);
    }
    if (TIFF* t = TIFFOpen(path, "r")) {
        // The array belongs to the TIFF handle and is valid until TIFFClose. It stays null if the
        // tag can't be read, and the loop then adds nothing.
        toff_t* sizes = nullptr;
        TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
        for (tstrip_t s = 0; sizes && s < TIFFNumberOfStrips(t); ++s) {
            Bytes b(static_cast<std::size_t>(sizes[s]));
            TIFFReadRawStrip(t, s, b.data(), static_cast<tmsize_t>(b.size()));
            out.push_back(std::move(b));
        }
        TIFFClose(t);
    }
    std::remove(path);
    return out;
}

// Data is added before the directories because a directory needs the offsets of what it points to:
// strips first, then layers, then the mask with its list of layers. The links between chained
// layers are patched in afterwards.
inline Built build(const Mask& mask, const std::vector<Layer>& layers, bool big_endian = false)
{
    tiff_build::File f(big_endian);
    using tiff_build::Entry;
    Built out;
    // Strip data first, then the layer directories, then the mask directory that lists them.
    std::vector<std::vector<std::uint32_t>> offsets(layers.size()), counts(layers.size());
    std::vector<std::uint32_t> rows_per_strip(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& l = layers[i];
        const int row = l.width * 3;
        std::uint32_t rps = l.rows_per_strip ? l.rows_per_strip : std::uint32_t(l.height);
        // A JPEG layer is one stream, so its single strip covers the full height whatever
        // rows_per_strip says.
        if (l.compression == 7)
            rps = l.height;
        rows_per_strip[i] = rps;
        if (l.no_data) {
            // The entry still needs an offset, so it names the first byte after the file header;
            // the count of 0 says that nothing is stored there.
            offsets[i].push_back(8);
            counts[i].push_back(0);
            continue;
        }
        if (l.compression == 7) {
            offsets[i].push_back(f.add_data(l.jpeg));
            counts[i].push_back(std::uint32_t(l.jpeg.size()));
            continue;
        }
        for (int y = 0; y < l.height; y += int(rps)) {
            Bytes strip;
            for (int r = y; r < std::min(l.height, y + int(rps)); ++r) {
                const unsigned char* p = l.pixels.data() + std::size_t(r) * row;
                if (l.compression == 32773) {
                    // Each row is packed separately, as TIFF requires, so no run crosses from one
                    // row into the next.
                    Bytes c = packbits_row(p, row);
                    strip.insert(strip.end(), c.begin(), c.end());
                } else {
                    strip.insert(strip.end(), p, p + row);
                }
            }
            offsets[i].push_back(f.add_data(strip));
            counts[i].push_back(std::uint32_t(strip.size()));
        }
    }
    std::vector<std::uint32_t> mask_offsets, mask_counts;
    for (const Bytes& s : mask.strips) {
        mask_offsets.push_back(f.add_data(s));
        mask_counts.push_back(std::uint32_t(s.size()));
    }
    // Builds a LONG entry of any length. The values go through the file object so that they follow
    // its byte order.
    auto longs = [&](std::uint16_t tag, const std::vector<std::uint32_t>& v) {
        Entry e{tag, 4, std::uint32_t(v.size()), {}};
        for (std::uint32_t x : v)
            f.put32(e.data, x);
        return e;
    };
    auto shorts = [&](std::uint16_t tag, const std::vector<std::uint32_t>& v) {
        Entry e{tag, 3, std::uint32_t(v.size()), {}};
        for (std::uint32_t x : v)
            f.put16(e.data, x);
        return e;
    };
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& l = layers[i];
        // Tags are listed in ascending order, as TIFF requires. The optional ones below are
        // inserted at their place, so a new tag has to go where its number belongs.
        std::vector<Entry> e = {f.l(254, {0x10}),
                                f.l(256, {std::uint32_t(l.width)}),
                                f.l(257, {std::uint32_t(l.height)}),
                                f.s(258, {8, 8, 8}),
                                f.s(259, {std::uint32_t(l.compression)}),
                                f.s(262, {10}),
                                longs(273, offsets[i]),
                                f.s(277, {3}),
                                f.l(278, {rows_per_strip[i]}),
                                longs(279, counts[i])};
        if (l.x_resolution[1] != 0 || l.x_resolution[0] != 0)
            e.push_back(f.r(282, l.x_resolution[0], l.x_resolution[1]));
        if (l.y_resolution[1] != 0 || l.y_resolution[0] != 0)
            e.push_back(f.r(283, l.y_resolution[0], l.y_resolution[1]));
        e.push_back(f.r(286, l.x_position[0], l.x_position[1]));
        e.push_back(f.r(287, l.y_position[0], l.y_position[1]));
        e.push_back(f.s(296, {2}));
        if (!l.default_color.empty())
            e.push_back(shorts(434, l.default_color));
        // ImageLayer: the kind of layer, followed by its index in `layers`.
        e.push_back(f.s(34732, {std::uint32_t(l.kind), std::uint32_t(i)}));
        out.layer_ifds.push_back(f.add_ifd(e));
        // last_next_field refers to the directory just added, so it is saved before the next
        // add_ifd() call replaces it.
        out.next_fields.push_back(f.last_next_field);
    }
    std::vector<std::uint32_t> sub;
    // Despite its name, parent[k] holds the index of the layer chained after layer k, or -1 if
    // there is none.
    std::vector<int> parent(layers.size(), -1);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].chained && i > 0) {
            // A chained layer is left out of SubIFDs and written into the next link of the layer
            // before it, which add_ifd() has already placed in the file.
            f.set32(out.next_fields[i - 1], out.layer_ifds[i]);
            parent[i - 1] = int(i);
        } else {
            sub.push_back(out.layer_ifds[i]);
            out.order.push_back(int(i));
        }
    }
    // `order` grows while it is being walked, so chains longer than one link are followed too.
    // With layers 0, 1 chained and 2, it starts as 0, 2 and ends as 0, 2, 1.
    for (std::size_t k = 0; k < out.order.size(); ++k)
        if (parent[std::size_t(out.order[k])] >= 0)
            out.order.push_back(parent[std::size_t(out.order[k])]);
    const std::uint32_t mrps = mask.rows_per_strip ? mask.rows_per_strip : std::uint32_t(mask.height);
    std::vector<Entry> e = {f.l(254, {0x10}),
                            f.l(256, {std::uint32_t(mask.width)}),
                            f.l(257, {std::uint32_t(mask.height)}),
                            f.s(258, {1}),
                            f.s(259, {std::uint32_t(mask.compression)}),
                            f.s(262, {0}),
                            longs(273, mask_offsets),
                            f.s(277, {1}),
                            f.l(278, {mrps}),
                            longs(279, mask_counts)};
    // Only the denominator is tested, and one value serves both directions, so both resolution
    // tags are present or both are missing.
    if (mask.resolution[1] != 0) {
        e.push_back(f.r(282, mask.resolution[0], mask.resolution[1]));
        e.push_back(f.r(283, mask.resolution[0], mask.resolution[1]));
    }
    e.push_back(f.s(296, {2}));
    if (!sub.empty())
        e.push_back(longs(330, sub));
    // Layer kind 2 is the mask; its second number is one more than the count of layers.
    e.push_back(f.s(34732, {2, std::uint32_t(layers.size() + 1)}));
    out.mask_ifd = f.add_ifd(e);
    // The file header points to the mask alone. Layers are reached from it through SubIFDs and the
    // next links.
    f.set_first_ifd(out.mask_ifd);
    out.file = f.bytes;
    return out;
}

} // namespace mrc_build
