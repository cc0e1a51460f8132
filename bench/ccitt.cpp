// MMR (T.6) encode and decode of a whole A0 page at 600 dpi (19,900 x 28,100 pixels), ours beside
// libtiff's fax codec, on the same pages in the same run: a text-like page (argument 0) and a dense one
// (argument 1). Encoding goes from packed lines to MMR code in memory on both sides; decoding from MMR
// code in memory to packed lines (ours through RstDecodeMMR and RstDecodeRLE), and for ours also to run
// lines alone. Ratio = libtiff time / our time (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/RstDecodeCCITT.h"
#include "codec/RstDecodeRLE.h"
#include "codec/RstPushWriteCCITT.h"
#include "core/RstColorType.h"
#include "mem_tiff.h"
#include "rst/support/pipeline_util.h"

namespace {

constexpr int kWidth = 19900;
constexpr int kHeight = 28100;
constexpr int kRow = (kWidth + 7) / 8;

using Bytes = std::vector<unsigned char>;

void fill(Bytes& page, int y, int x0, int x1)
{
    unsigned char* line = page.data() + static_cast<std::size_t>(y) * kRow;
    for (int x = x0; x < x1 && x < kWidth; ++x)
        line[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
}

// Lines of text: glyph-sized strokes in rows, with margins and blank leading.
Bytes text_page()
{
    Bytes page(static_cast<std::size_t>(kRow) * kHeight, 0);
    std::mt19937 rng(11);
    for (int top = 300; top + 60 < kHeight - 300; top += 100) {
        for (int x = 400; x + 40 < kWidth - 400;) {
            const int gw = 20 + static_cast<int>(rng() % 30);
            if (rng() % 6 == 0) {
                x += gw + 25;
                continue;
            }
            for (int y = top; y < top + 60; ++y) {
                for (int s = 0; s < 2; ++s) {
                    const int a = x + static_cast<int>(rng() % static_cast<unsigned>(gw));
                    fill(page, y, a, a + 4 + static_cast<int>(rng() % 4));
                }
                if (y % 30 < 5)
                    fill(page, y, x, x + gw);
            }
            x += gw + 8;
        }
    }
    return page;
}

// A dense page: short runs everywhere, like a halftone or a scanned photograph.
Bytes dense_page()
{
    Bytes page(static_cast<std::size_t>(kRow) * kHeight, 0);
    std::mt19937 rng(5);
    for (int y = 0; y < kHeight; ++y)
        for (int x = static_cast<int>(rng() % 8); x < kWidth;) {
            const int run = 1 + static_cast<int>(rng() % 6);
            fill(page, y, x, x + run);
            x += run + 1 + static_cast<int>(rng() % 6);
        }
    return page;
}

const Bytes& page(int which)
{
    static std::map<int, Bytes> pages;
    auto it = pages.find(which);
    if (it == pages.end())
        it = pages.emplace(which, which == 0 ? text_page() : dense_page()).first;
    return it->second;
}

RstHeader header(int encode_type)
{
    return rsttest::raster_header(kWidth, kHeight, 1, 1, rst_color_type_gray_reverse(), encode_type);
}

Bytes our_encode(const Bytes& p)
{
    rsttest::MemoryOutput sink;
    sink.bytes.reserve(p.size() / 4);
    RstPushWrite* w = RstPushWriteMMR::create(&sink, header(RST_ENCODE_RAW), nullptr, false);
    for (int y = 0; y < kHeight; ++y)
        w->write(p.data() + static_cast<std::size_t>(y) * kRow);
    w->end();
    return std::move(sink.bytes);
}

// Code handed on in blocks of 1024 bytes, as a code reader does.
RstRead* code_source(const Bytes& code)
{
    return new rsttest::CodeBlockReader(header(RST_ENCODE_MMR), code, 1024);
}

// MMR to packed lines through the decoder and RstDecodeRLE.
std::size_t our_decode(const Bytes& code, Bytes& out)
{
    RstRead* dec = RstDecodeMMR::create(code_source(code), nullptr);
    RstRead* packed = RstDecodeRLE::create(dec);
    std::size_t lines = 0;
    unsigned char* p = out.data();
    while (lines < static_cast<std::size_t>(kHeight) && packed->read(p) > 0) {
        p += kRow;
        ++lines;
    }
    packed->end();
    return lines;
}

// MMR to run lines only: what the decoder itself delivers to the raster pipeline.
std::size_t our_decode_rle(const Bytes& code)
{
    RstRead* dec = RstDecodeMMR::create(code_source(code), nullptr);
    std::vector<unsigned char> line(static_cast<std::size_t>(dec->row_bytes()));
    std::size_t lines = 0, bytes = 0;
    while (lines < static_cast<std::size_t>(kHeight)) {
        const int n = dec->read(line.data());
        if (n <= 0)
            break;
        bytes += static_cast<std::size_t>(n);
        ++lines;
    }
    dec->end();
    return bytes;
}

void decode_ours_rle(benchmark::State& state)
{
    const Bytes& p = page(static_cast<int>(state.range(0)));
    const Bytes code = our_encode(p);
    for (auto _ : state)
        benchmark::DoNotOptimize(our_decode_rle(code));
}
BENCHMARK(decode_ours_rle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

using bench::MemTiff;

Bytes libtiff_encode(const Bytes& p, MemTiff& file)
{
    file.data.clear();
    TIFF* t = file.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFWriteEncodedStrip(t, 0, const_cast<unsigned char*>(p.data()), static_cast<tmsize_t>(p.size()));
    TIFFClose(t);
    return file.data;
}

void encode_ours(benchmark::State& state)
{
    const Bytes& p = page(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = our_encode(p).size();
    state.counters["code_bytes"] = static_cast<double>(bytes);
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void encode_libtiff(benchmark::State& state)
{
    const Bytes& p = page(static_cast<int>(state.range(0)));
    MemTiff file;
    for (auto _ : state)
        benchmark::DoNotOptimize(libtiff_encode(p, file).size());
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void decode_ours(benchmark::State& state)
{
    const Bytes& p = page(static_cast<int>(state.range(0)));
    const Bytes code = our_encode(p);
    Bytes out(p.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(our_decode(code, out));
    if (out != p)
        state.SkipWithError("our decode differs from the page");
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void decode_libtiff(benchmark::State& state)
{
    const Bytes& p = page(static_cast<int>(state.range(0)));
    MemTiff file;
    libtiff_encode(p, file);
    Bytes out(p.size());
    for (auto _ : state) {
        TIFF* t = file.open("r");
        TIFFReadEncodedStrip(t, 0, out.data(), static_cast<tmsize_t>(out.size()));
        TIFFClose(t);
    }
    if (out != p)
        state.SkipWithError("libtiff decode differs from the page");
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Argument 0: text-like page, 1: dense page.
BENCHMARK(encode_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(encode_libtiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(decode_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(decode_libtiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
