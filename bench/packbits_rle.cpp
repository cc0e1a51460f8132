// PackBits coding of bilevel pages, ours beside libtiff's, on the same pages in the same run: rendered
// text (A0), a clustered-dot halftone (A0), a Floyd-Steinberg dither (A3) and a Bayer dither (A4), all
// at 600 dpi (bilevel_pages.h); also our packed-to-runs conversion of each page, which libtiff has no
// counterpart of: its time is printed without a ratio.
//
// Encoding goes from the packed page to code in memory on both sides (ours into a memory sink, libtiff
// into its file in memory, strips of 64 lines), each output reserved for the page's size. Decoding starts
// from libtiff's code held in memory and ends in one output page that both sides share. Before timing,
// both sides' code is checked equal (or, where the coders choose other runs, each decoded to the page by
// both decoders), and both decoders' pages equal to each other and to the page. Prints
// our time / libtiff's for each pair (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <deque>
#include <string>
#include <vector>

#include "bilevel_pages.h"
#include "codec/RstPackBits.h"
#include "codec/RstPackedToRLE.h"
#include "codec/RstRLELine.h"
#include "codec/RstUnPackBits.h"
#include "core/RstRead.h"
#include "mem_tiff.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"

namespace {

using Bytes = std::vector<unsigned char>;
using bench::BilevelPage;

constexpr int kRowsPerStrip = 64;

using MemFile = bench::MemTiff;

TIFF* open_mem(MemFile& f, const char* mode)
{
    return f.open(mode);
}

// A PackBits TIFF of the page's shape opened for writing, with strips of `rows_per_strip` rows.
TIFF* open_packbits(MemFile& f, const BilevelPage& p, int rows_per_strip)
{
    TIFF* tif = open_mem(f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    return tif;
}

// Writes the page as PackBits strips with libtiff.
void libtiff_write(const BilevelPage& p, MemFile& f)
{
    f.data.clear();
    TIFF* tif = open_packbits(f, p, kRowsPerStrip);
    for (int y0 = 0, s = 0; y0 < p.height; y0 += kRowsPerStrip, ++s) {
        const int rows = std::min(kRowsPerStrip, p.height - y0);
        TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(s),
                              const_cast<unsigned char*>(p.data.data()) + static_cast<std::size_t>(y0) * p.row,
                              static_cast<tmsize_t>(rows) * p.row);
    }
    TIFFClose(tif);
}

// The page's shape, uncoded or with the given coding.
RstHeader page_header(const BilevelPage& p, int encode_type = RST_ENCODE_RAW)
{
    return rsttest::raster_header(p.width, p.height, 1, 1, nullptr, encode_type);
}

// libtiff's file of the page and its PackBits codes, strip after strip.
struct Coded {
    MemFile file;
    Bytes codes;
};

const Coded& coded(int kind)
{
    static std::deque<Coded> cache(bench::kBilevelKinds);
    Coded& c = cache[static_cast<std::size_t>(kind)];
    if (c.file.data.empty()) {
        libtiff_write(bench::bilevel_page(kind), c.file);
        TIFF* tif = open_mem(c.file, "r");
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            Bytes raw(static_cast<std::size_t>(TIFFRawStripSize(tif, s)));
            TIFFReadRawStrip(tif, s, raw.data(), static_cast<tmsize_t>(raw.size()));
            c.codes.insert(c.codes.end(), raw.begin(), raw.end());
        }
        TIFFClose(tif);
    }
    return c;
}

// The output page both sides decode into: allocated and touched once.
unsigned char* output(std::size_t bytes)
{
    static Bytes out;
    if (out.size() < bytes)
        out.assign(bytes, 0);
    return out.data();
}

void finish(benchmark::State& state, const BilevelPage& p)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.data.size()));
}

void packed_to_runs_ours(benchmark::State& state, int kind)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    RstPackedToRLE conv(p.width);
    std::vector<std::int32_t> runs(static_cast<std::size_t>(conv.max_line_bytes()) / 4);
    for (auto _ : state) {
        long total = 0;
        for (int y = 0; y < p.height; ++y)
            total += conv.convert(p.data.data() + static_cast<std::size_t>(y) * p.row, runs.data());
        benchmark::DoNotOptimize(total);
    }
    finish(state, p);
}

void encode_ours_once(const BilevelPage& p, rsttest::MemoryOutput& out)
{
    out.bytes.clear();
    RstPushWrite* w = RstPushWritePackBits::create(&out, page_header(p), 0);
    for (int y = 0; y < p.height; ++y)
        w->write(p.data.data() + static_cast<std::size_t>(y) * p.row);
    w->end();
    benchmark::DoNotOptimize(out.bytes.data());
}

void encode_ours(benchmark::State& state, int kind)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    rsttest::MemoryOutput out;
    out.bytes.reserve(p.data.size());
    for (auto _ : state)
        encode_ours_once(p, out);
    finish(state, p);
}

void encode_libtiff(benchmark::State& state, int kind)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    MemFile f;
    f.data.reserve(p.data.size());
    for (auto _ : state) {
        libtiff_write(p, f);
        benchmark::DoNotOptimize(f.data.data());
    }
    finish(state, p);
}

void decode_ours_once(const BilevelPage& p, const Bytes& codes, unsigned char* out)
{
    auto* source = new rsttest::CodeBlockReader(page_header(p, RST_ENCODE_PACKBITS), codes, 4096);
    RstRead* dec = RstUnPackBits::create(source);
    unsigned char* line = out;
    for (int y = 0; y < p.height; ++y, line += p.row)
        dec->read(line);
    benchmark::DoNotOptimize(out);
    dec->end();
}

void decode_libtiff_once(const BilevelPage& p, MemFile& f, unsigned char* out)
{
    TIFF* tif = open_mem(f, "r");
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const std::size_t at = static_cast<std::size_t>(s) * kRowsPerStrip * p.row;
        TIFFReadEncodedStrip(tif, s, out + at, static_cast<tmsize_t>(p.data.size() - at));
    }
    benchmark::DoNotOptimize(out);
    TIFFClose(tif);
}

void decode_ours(benchmark::State& state, int kind)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    const Bytes& codes = coded(kind).codes;
    unsigned char* out = output(p.data.size());
    for (auto _ : state)
        decode_ours_once(p, codes, out);
    finish(state, p);
}

void decode_libtiff(benchmark::State& state, int kind)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    MemFile& f = const_cast<Coded&>(coded(kind)).file;
    unsigned char* out = output(p.data.size());
    for (auto _ : state)
        decode_libtiff_once(p, f, out);
    finish(state, p);
}

std::string check_decode(int kind)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    Bytes ours(p.data.size(), 0), theirs(p.data.size(), 0);
    decode_ours_once(p, coded(kind).codes, ours.data());
    decode_libtiff_once(p, const_cast<Coded&>(coded(kind)).file, theirs.data());
    const std::string d = bench::first_difference(ours, theirs);
    if (!d.empty())
        return d;
    return ours == p.data ? std::string() : "both differ from the page";
}

// Codes decoded by libtiff: stored as the one strip of a PackBits TIFF of the page's shape.
Bytes decode_with_libtiff(const BilevelPage& p, const Bytes& codes)
{
    MemFile f;
    TIFF* tif = open_packbits(f, p, p.height);
    TIFFWriteRawStrip(tif, 0, const_cast<unsigned char*>(codes.data()), static_cast<tmsize_t>(codes.size()));
    TIFFClose(tif);
    Bytes page(p.data.size(), 0);
    tif = open_mem(f, "r");
    const tmsize_t got = TIFFReadEncodedStrip(tif, 0, page.data(), static_cast<tmsize_t>(page.size()));
    TIFFClose(tif);
    if (got != static_cast<tmsize_t>(page.size()))
        page.clear();
    return page;
}

// Our code of the page beside libtiff's strips' codes, one after the other; where the two coders choose
// other runs, each code must decode to the page with both decoders: ours with libtiff's too, so that a code
// only our decoder takes fails.
std::string check_encode(int kind)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    rsttest::MemoryOutput out;
    encode_ours_once(p, out);
    const Bytes& theirs = coded(kind).codes;
    if (bench::first_difference(out.bytes, theirs).empty())
        return {};
    Bytes ours_page(p.data.size(), 0), theirs_page(p.data.size(), 0);
    decode_ours_once(p, out.bytes, ours_page.data());
    decode_ours_once(p, theirs, theirs_page.data());
    if (ours_page != p.data)
        return "our code does not decode to the page with our decoder";
    if (theirs_page != p.data)
        return "libtiff's code does not decode to the page with our decoder";
    const Bytes by_libtiff = decode_with_libtiff(p, out.bytes);
    if (by_libtiff != p.data)
        return "our code does not decode to the page with libtiff: " +
               (by_libtiff.empty() ? std::string("the strip came short") : bench::first_difference(by_libtiff, p.data));
    return bench::equivalent("other runs, each code decodes to the page with both decoders (0 bytes of it differ): " +
                             std::to_string(out.bytes.size()) + " bytes (ours), " + std::to_string(theirs.size()) +
                             " (libtiff)");
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    TIFFSetWarningHandler(nullptr);
    bench::RatioPairs pairs;
    for (int kind = 0; kind < bench::kBilevelKinds; ++kind) {
        const std::string page = bench::bilevel_name(kind);
        pairs.add("PackBits decode ours/" + page, [kind](benchmark::State& s) { decode_ours(s, kind); }, 1.0);
        pairs.add("PackBits decode libtiff/" + page, [kind](benchmark::State& s) { decode_libtiff(s, kind); }, 1.0);
        pairs.pair("PackBits decode, " + page + ", ours/libtiff", "PackBits decode ours/" + page,
                   "PackBits decode libtiff/" + page, [kind] { return check_decode(kind); });
        pairs.add("PackBits encode ours/" + page, [kind](benchmark::State& s) { encode_ours(s, kind); }, 1.0);
        pairs.add("PackBits encode libtiff/" + page, [kind](benchmark::State& s) { encode_libtiff(s, kind); }, 1.0);
        pairs.pair("PackBits encode, " + page + ", ours/libtiff", "PackBits encode ours/" + page,
                   "PackBits encode libtiff/" + page, [kind] { return check_encode(kind); });
        pairs.add("packed to runs ours, no ratio/" + page,
                  [kind](benchmark::State& s) { packed_to_runs_ours(s, kind); }, 1.0);
    }
    const int status = pairs.run_and_print();
    benchmark::Shutdown();
    return status;
}
