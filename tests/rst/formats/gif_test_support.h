// GIF files assembled byte by byte for reader tests, and reading a whole reader into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/RstHeader.h"
#include "core/RstRead.h"
#include "rst/tarvel/lzw_test_support.h"

namespace giftest {

using lzwtest::Bytes;

struct Rgb {
    unsigned char r, g, b;
};

struct GifImage {
    int width = 1, height = 1;
    std::vector<Rgb> local; // local table when not empty (size a power of two from 2 to 256)
    bool interlaced = false;
    Bytes indices;          // width x height in natural row order
    int code_size = 0;      // 0: 8 when any index needs it, else from the table
};

inline void put16(Bytes& b, int v)
{
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>(v >> 8 & 0xFF));
}

inline int table_bits(std::size_t n)
{
    int bits = 1;
    while ((std::size_t{1} << bits) < n)
        ++bits;
    return bits;
}

inline void put_table(Bytes& b, const std::vector<Rgb>& t)
{
    for (const Rgb& c : t) {
        b.push_back(c.r);
        b.push_back(c.g);
        b.push_back(c.b);
    }
}

// Rows in the order a GIF stores them.
inline Bytes stored_order(const GifImage& im)
{
    if (!im.interlaced)
        return im.indices;
    Bytes out;
    const int pass[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (auto& p : pass)
        for (int r = p[0]; r < im.height; r += p[1])
            out.insert(out.end(), im.indices.begin() + r * im.width, im.indices.begin() + (r + 1) * im.width);
    return out;
}

// The image descriptor, local table and image data of one image.
inline Bytes image_block(const GifImage& im)
{
    Bytes b{0x2C};
    put16(b, 0);
    put16(b, 0);
    put16(b, im.width);
    put16(b, im.height);
    unsigned char flags = im.interlaced ? 0x40 : 0;
    if (!im.local.empty())
        flags |= static_cast<unsigned char>(0x80 | (table_bits(im.local.size()) - 1));
    b.push_back(flags);
    put_table(b, im.local);
    const int cs = im.code_size ? im.code_size : 8;
    b.push_back(static_cast<unsigned char>(cs));
    lzwtest::EncodeOptions o;
    o.code_size = cs;
    const Bytes data = lzwtest::sub_blocks(lzwtest::encode(stored_order(im), o));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A whole file: signature, screen descriptor, global table (when not empty), the given blocks between
// (extensions, stray bytes), the images, trailer.
inline Bytes gif_file(const std::vector<Rgb>& global, const std::vector<GifImage>& images,
                      const Bytes& before_images = {}, bool gif89 = true)
{
    const char* sig = gif89 ? "GIF89a" : "GIF87a";
    Bytes b(sig, sig + 6);
    put16(b, images.empty() ? 1 : images[0].width);
    put16(b, images.empty() ? 1 : images[0].height);
    b.push_back(global.empty() ? 0 : static_cast<unsigned char>(0x80 | (table_bits(global.size()) - 1)));
    b.push_back(0);
    b.push_back(0);
    put_table(b, global);
    b.insert(b.end(), before_images.begin(), before_images.end());
    for (const GifImage& im : images) {
        const Bytes i = image_block(im);
        b.insert(b.end(), i.begin(), i.end());
    }
    b.push_back(0x3B);
    return b;
}

// A graphic control extension naming a transparent index.
inline Bytes transparency(int index)
{
    return Bytes{0x21, 0xF9, 4, 1, 0, 0, static_cast<unsigned char>(index), 0};
}

// Every row of a reader (row_bytes each) back to back; stops at the first empty read.
inline Bytes read_all(RstRead* r, int max_rows = 1 << 20)
{
    Bytes out;
    const int n = r->row_bytes();
    Bytes row(static_cast<std::size_t>(n > 0 ? n : 1));
    for (int i = 0; i < max_rows; ++i) {
        const int got = r->read(row.data());
        if (got <= 0)
            break;
        out.insert(out.end(), row.begin(), row.begin() + got);
    }
    return out;
}

} // namespace giftest
