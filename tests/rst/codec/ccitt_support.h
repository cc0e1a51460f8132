// Shared helpers of the CCITT tests: bilevel page fixtures, our encoders and decoders run over a page,
// and libtiff (library and tools) as the independent implementation.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "rst/support/CodecTestSupport.h"
#include "codec/RstCCITTOption.h"
#include "codec/RstDecodeCCITT.h"
#include "codec/RstDecodeRLE.h"
#include "codec/RstPushWriteCCITT.h"
#include "core/BitReverse.h"
#include "core/ByteArrayStorage.h"
#include "core/RstReadCode.h"
#include "core/RstColorType.h"
#include "support/oracle.h"

namespace ccitt_test {

using codec_test::Bytes;

// A packed bilevel page: 1 bit a pixel, most significant first, set = black.
struct Page {
    int width = 0;
    int height = 0;
    Bytes bits;

    Page() = default;
    Page(int w, int h) : width(w), height(h), bits(static_cast<std::size_t>(row()) * h, 0) {}
    int row() const { return (width + 7) / 8; }
    unsigned char* line(int y) { return bits.data() + static_cast<std::size_t>(y) * row(); }
    const unsigned char* line(int y) const { return bits.data() + static_cast<std::size_t>(y) * row(); }
    void set(int x, int y) { line(y)[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7)); }
    void fill(int x0, int x1, int y) // [x0, x1)
    {
        for (int x = x0; x < x1; ++x)
            set(x, y);
    }
    bool operator==(const Page& o) const { return width == o.width && height == o.height && bits == o.bits; }
};

struct Fixture {
    std::string name;
    Page page;
};

// Text-like: rows of small glyph boxes with strokes, margins and blank lines.
inline Page text_page(int w, int h, unsigned seed = 7)
{
    Page p(w, h);
    std::mt19937 rng(seed);
    for (int top = 8; top + 24 < h; top += 32) {
        for (int x = 40; x + 16 < w - 40;) {
            int gw = 6 + static_cast<int>(rng() % 10);
            if (rng() % 7 == 0) {
                x += gw + 8; // word gap
                continue;
            }
            for (int y = top; y < top + 20; ++y) {
                for (int s = 0; s < 3; ++s) {
                    int a = x + static_cast<int>(rng() % static_cast<unsigned>(gw));
                    int len = 1 + static_cast<int>(rng() % 3);
                    p.fill(a, std::min(a + len, w), y);
                }
                if (y == top || y == top + 10)
                    p.fill(x, x + gw, y);
            }
            x += gw + 3;
        }
    }
    return p;
}

inline Page noise_page(int w, int h, unsigned seed = 3)
{
    Page p(w, h);
    std::mt19937 rng(seed);
    for (auto& b : p.bits)
        b = static_cast<unsigned char>(rng());
    // Pad bits beyond the width stay clear, as every tool writes them.
    if (w & 7)
        for (int y = 0; y < h; ++y)
            p.line(y)[p.row() - 1] &= static_cast<unsigned char>(0xFF << (8 - (w & 7)));
    return p;
}

inline Page solid_page(int w, int h, bool black)
{
    Page p(w, h);
    if (black)
        for (int y = 0; y < h; ++y)
            p.fill(0, w, y);
    return p;
}

// Runs of the given lengths, white and black, at the start, in the middle and at the end of the line.
inline Page runs_page(const std::vector<int>& lengths, int w)
{
    Page p(w, static_cast<int>(lengths.size()) * 4);
    int y = 0;
    for (int r : lengths) {
        p.fill(0, std::min(r, w), y++);            // black run from 0
        p.fill(std::min(r, w), w, y++);            // white run from 0
        p.fill(std::min(r, w - 1), w, y++);        // white run of r, then black to the end
        p.fill(1, std::min(1 + r, w), y++);        // black run of r after one white pixel
    }
    return p;
}

// Diagonal blobs whose positions force pass modes, long vertical offsets and horizontal modes.
inline Page staircase_page(int w, int h)
{
    Page p(w, h);
    for (int y = 0; y < h; ++y) {
        int step = (y * 7) % (w / 2);
        p.fill(step, std::min(w, step + 3), y);
        if (y % 2 == 0)
            p.fill(std::min(w, step + 20), std::min(w, step + 22), y); // blob under which the next line passes
        int x = (y * 13) % (w - 40);
        p.fill(x + 30, std::min(w, x + 34 + y % 5), y);
    }
    return p;
}

// Stretches of lines that repeat the line above, so that whole lines code as rows of V0 codes that run
// on into the next line: 1-pixel runs, 2-pixel runs and a few long ones, each ending with black on the
// last pixel.
inline Page repeats_page(int w, int h)
{
    Page p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int stretch = y / 10 % 3;
            const bool black = stretch == 0 ? x % 2 == 0 || x == w - 1
                               : stretch == 1 ? x % 3 != 0 || x == w - 1
                                              : (x >= 50 && x < 60) || x >= w / 2;
            if (black)
                p.set(x, y);
        }
    }
    return p;
}

inline std::vector<Fixture> fixtures()
{
    std::vector<Fixture> f;
    f.push_back({"text", text_page(1728, 160)});
    f.push_back({"noise", noise_page(301, 40)});
    f.push_back({"white", solid_page(1728, 12, false)});
    f.push_back({"black", solid_page(1728, 12, true)});
    Page one(1, 24);
    for (int y = 0; y < 24; ++y)
        if (y % 3 != 0)
            one.set(0, y);
    f.push_back({"width1", one});
    f.push_back({"staircase", staircase_page(400, 60)});
    f.push_back({"repeats", repeats_page(203, 36)});
    f.push_back({"runs", runs_page({63, 64, 1727, 1728, 1792, 2559, 2560, 2561, 2623, 2624, 5120}, 5200)});
    return f;
}

// ---- files and tools ----

// The tests' self-removing temporary folder; file(name) is its path(name).
class TempDir : public scan_test::TempDir {
public:
    std::string file(const std::string& name) const { return path(name); }
};

inline int run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Runs a command whose standard output the command line itself redirects.
inline int run_to_file(const std::string& command)
{
    return std::system((command + " 2>/dev/null").c_str());
}

inline void silence_libtiff()
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

// Writes a single-strip TIFF of the page, uncompressed or with a raw coded strip.
inline bool write_tiff(const std::string& path, const Page& p, int compression = COMPRESSION_NONE,
                       const Bytes* raw = nullptr, std::uint32_t t4options = 0, int fill_order = FILLORDER_MSB2LSB)
{
    silence_libtiff();
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(p.height));
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_FILLORDER, fill_order);
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, t4options);
    bool ok;
    if (raw)
        ok = TIFFWriteRawStrip(t, 0, const_cast<unsigned char*>(raw->data()), static_cast<tmsize_t>(raw->size())) >= 0;
    else
        ok = TIFFWriteEncodedStrip(t, 0, const_cast<unsigned char*>(p.bits.data()),
                                   static_cast<tmsize_t>(p.bits.size())) >= 0;
    TIFFClose(t);
    return ok;
}

// The raw bytes of the only strip.
inline Bytes read_raw_strip(const std::string& path, std::uint16_t* fill_order = nullptr)
{
    silence_libtiff();
    Bytes out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    if (TIFFNumberOfStrips(t) == 1) {
        toff_t* sizes = nullptr;
        TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
        out.resize(static_cast<std::size_t>(sizes[0]));
        TIFFReadRawStrip(t, 0, out.data(), static_cast<tmsize_t>(out.size()));
        if (fill_order) {
            std::uint16_t f = FILLORDER_MSB2LSB;
            TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &f);
            *fill_order = f;
        }
    }
    TIFFClose(t);
    return out;
}

// The pixels libtiff decodes, scanline by scanline.
inline Page read_pixels(const std::string& path)
{
    silence_libtiff();
    Page p;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return p;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    p = Page(static_cast<int>(w), static_cast<int>(h));
    if (TIFFScanlineSize(t) == p.row())
        for (int y = 0; y < p.height; ++y)
            TIFFReadScanline(t, p.line(y), static_cast<std::uint32_t>(y), 0); // damaged lines go on
    TIFFClose(t);
    return p;
}

// ---- our coders ----

// The page coded by tiffcp -c g4 as one strip (libtiff's MMR coder); empty when a step failed.
inline Bytes g4_strip_of(const Page& page)
{
    scan_test::TempDir dir;
    if (!write_tiff(dir.path("plain.tif"), page) ||
        run("tiffcp -c g4 -r " + std::to_string(page.height) + " " + dir.path("plain.tif") + " " + dir.path("g4.tif")) != 0)
        return {};
    return read_raw_strip(dir.path("g4.tif"));
}

inline RstHeader bilevel_header(int w, int h, int encode_type = RST_ENCODE_RAW)
{
    RstHeader hd = codec_test::make_header(w, h, 1, 1, encode_type);
    hd.color_type = rst_color_type_gray_reverse();
    return hd;
}

template <class Writer, class Option>
Bytes encode(const Page& p, const Option* option, int lines = -1)
{
    codec_test::MemoryOutput out;
    RstPushWrite* w = Writer::create(&out, bilevel_header(p.width, p.height), option, false);
    if (!w)
        return {};
    if (lines < 0)
        lines = p.height;
    for (int y = 0; y < lines; ++y)
        w->write(p.line(y));
    w->end();
    return out.bytes;
}

inline Bytes encode_mh(const Page& p, const RstMHOption* o = nullptr) { return encode<RstPushWriteMH>(p, o); }
inline Bytes encode_mr(const Page& p, const RstMROption* o = nullptr) { return encode<RstPushWriteMR>(p, o); }
inline Bytes encode_mmr(const Page& p, const RstMMROption* o = nullptr) { return encode<RstPushWriteMMR>(p, o); }

// Decodes code of the encode type to a page through the decoder and RstDecodeRLE; lines the decoder
// did not deliver stay white, and delivered counts them. Reversed code (fill order 2) is read through
// the bit-reversing code reader. With through_runs the decoder's run lines pass a plain stage on their
// way to RstDecodeRLE, which then lays the runs itself rather than having the decoder paint them.
template <class Option>
Page decode(const Bytes& code, int encode_type, int w, int h, const Option* option, bool reversed = false,
            int* delivered = nullptr, std::size_t block = 1024, bool through_runs = false)
{
    Page p(w, h);
    ByteArrayInputStorage storage(code);
    RstRead* source;
    if (reversed)
        source = RstReadCode::create(&storage, static_cast<int>(block), bilevel_header(w, h, encode_type), true);
    else
        source = new codec_test::BlockRead(bilevel_header(w, h, encode_type), codec_test::blocks_of(code, block),
                                           static_cast<int>(block));
    RstRead* dec = nullptr;
    if constexpr (std::is_same_v<Option, RstMHOption>)
        dec = RstDecodeMH::create(source, option);
    else if constexpr (std::is_same_v<Option, RstMROption>)
        dec = RstDecodeMR::create(source, option);
    else
        dec = RstDecodeMMR::create(source, option);
    if (!dec) {
        source->end();
        return p;
    }
    if (through_runs)
        dec = new RstReadDecorator(dec);
    RstRead* packed = RstDecodeRLE::create(dec);
    int n = 0;
    if (packed) {
        Bytes line(static_cast<std::size_t>(packed->row_bytes()));
        while (n < h && packed->read(line.data()) > 0) {
            std::copy(line.begin(), line.begin() + p.row(), p.line(n));
            ++n;
        }
        packed->end();
    } else {
        dec->end();
    }
    if (delivered)
        *delivered = n;
    return p;
}

// The first line that differs, or -1.
inline int first_difference(const Page& a, const Page& b)
{
    for (int y = 0; y < std::min(a.height, b.height); ++y)
        if (!std::equal(a.line(y), a.line(y) + a.row(), b.line(y)))
            return y;
    return a.height == b.height ? -1 : std::min(a.height, b.height);
}

} // namespace ccitt_test
