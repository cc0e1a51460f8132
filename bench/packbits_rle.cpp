// Bilevel lines on one large-format page (20,000 pixels by 2,000 lines, a document with text, rules
// and a halftone block): packed-to-runs conversion, PackBits encoding and PackBits decoding of this
// library beside libtiff's PackBits on the same page. Prints the ratio of each of our times to
// libtiff's (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/RstPackBits.h"
#include "codec/RstPackedToRLE.h"
#include "codec/RstRLELine.h"
#include "codec/RstUnPackBits.h"
#include "core/OutputStorage.h"
#include "core/RstRead.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kWidth = 20000;
constexpr int kHeight = 2000;
constexpr int kRowBytes = (kWidth + 7) / 8;
constexpr int kRowsPerStrip = 64;

const Bytes& page()
{
    static const Bytes data = [] {
        Bytes p(static_cast<std::size_t>(kRowBytes) * kHeight, 0);
        std::mt19937 rng(2026);
        auto set = [&](int x, int y) { p[static_cast<std::size_t>(y) * kRowBytes + (x >> 3)] |= 0x80 >> (x & 7); };
        for (int y = 0; y < kHeight; ++y) {
            const bool text_line = (y / 40) % 2 == 0 && y % 40 < 28;
            if (text_line) {
                for (int x = 400; x < kWidth - 400;) {
                    int run = 1 + static_cast<int>(rng() % 12);
                    for (int i = 0; i < run; ++i)
                        set(x + i, y);
                    x += run + 2 + static_cast<int>(rng() % 30);
                }
            }
            if (y % 500 == 250)
                for (int x = 200; x < kWidth - 200; ++x)
                    set(x, y);
            if (y >= 1200 && y < 1600)
                for (int x = 8000; x < 14000; x += 2 + (y & 1))
                    set(x, y);
        }
        return p;
    }();
    return data;
}

// In-memory TIFF I/O for libtiff.
struct MemFile {
    Bytes data;
    toff_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemFile*>(h);
    tmsize_t avail = static_cast<tmsize_t>(f->data.size()) - static_cast<tmsize_t>(f->pos);
    n = std::max<tmsize_t>(0, std::min(n, avail));
    std::memcpy(buf, f->data.data() + f->pos, static_cast<std::size_t>(n));
    f->pos += static_cast<toff_t>(n);
    return n;
}
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemFile*>(h);
    if (f->pos + static_cast<toff_t>(n) > f->data.size())
        f->data.resize(f->pos + static_cast<toff_t>(n));
    std::memcpy(f->data.data() + f->pos, buf, static_cast<std::size_t>(n));
    f->pos += static_cast<toff_t>(n);
    return n;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemFile*>(h);
    if (whence == SEEK_SET)
        f->pos = off;
    else if (whence == SEEK_CUR)
        f->pos += off;
    else
        f->pos = f->data.size() + off;
    return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

TIFF* open_mem(MemFile& f, const char* mode)
{
    f.pos = 0;
    return TIFFClientOpen("page", mode, &f, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
}

// Writes the page as PackBits strips with libtiff.
void libtiff_write(MemFile& f)
{
    f.data.clear();
    TIFF* tif = open_mem(f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    const Bytes& p = page();
    for (int y0 = 0, s = 0; y0 < kHeight; y0 += kRowsPerStrip, ++s) {
        int rows = std::min(kRowsPerStrip, kHeight - y0);
        TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(s), const_cast<unsigned char*>(p.data()) + static_cast<std::size_t>(y0) * kRowBytes,
                              static_cast<tmsize_t>(rows) * kRowBytes);
    }
    TIFFClose(tif);
}

class NullOutput : public OutputStorage {
public:
    bool closed() override { return false; }
    int put(int b) override { return b & 0xFF; }
    int write(const unsigned char*, int n) override
    {
        written += n;
        return n;
    }
    int skip(int n) override { return n; }
    int tell() override { return static_cast<int>(written); }
    int size() override { return static_cast<int>(written); }
    bool rewind() override { return true; }
    bool to_end() override { return true; }
    int move(int) override { return 0; }
    InputStorage* create_input_storage() override { return nullptr; }
    long long written = 0;
};

// The page's shape, uncoded or with the given coding.
RstHeader page_header(int encode_type = RST_ENCODE_RAW)
{
    return rsttest::raster_header(kWidth, kHeight, 1, 1, nullptr, encode_type);
}

// The page's PackBits codes as libtiff wrote them, strip after strip.
const Bytes& libtiff_codes()
{
    static const Bytes codes = [] {
        MemFile f;
        libtiff_write(f);
        TIFF* tif = open_mem(f, "r");
        Bytes all;
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            Bytes raw(static_cast<std::size_t>(TIFFRawStripSize(tif, s)));
            TIFFReadRawStrip(tif, s, raw.data(), static_cast<tmsize_t>(raw.size()));
            all.insert(all.end(), raw.begin(), raw.end());
        }
        TIFFClose(tif);
        return all;
    }();
    return codes;
}

void set_page_counters(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes * kHeight);
}

void BM_ours_packed_to_runs(benchmark::State& state)
{
    const Bytes& p = page();
    RstPackedToRLE conv(kWidth);
    std::vector<std::int32_t> runs(static_cast<std::size_t>(conv.max_line_bytes()) / 4);
    for (auto _ : state) {
        long total = 0;
        for (int y = 0; y < kHeight; ++y)
            total += conv.convert(p.data() + static_cast<std::size_t>(y) * kRowBytes, runs.data());
        benchmark::DoNotOptimize(total);
    }
    set_page_counters(state);
}

void BM_ours_packbits_encode(benchmark::State& state)
{
    const Bytes& p = page();
    const RstHeader h = page_header();
    for (auto _ : state) {
        NullOutput out;
        RstPushWrite* w = RstPushWritePackBits::create(&out, h, 0);
        for (int y = 0; y < kHeight; ++y)
            w->write(p.data() + static_cast<std::size_t>(y) * kRowBytes);
        w->end();
        benchmark::DoNotOptimize(out.written);
    }
    set_page_counters(state);
}

void BM_libtiff_packbits_encode(benchmark::State& state)
{
    MemFile f;
    f.data.reserve(page().size());
    for (auto _ : state) {
        libtiff_write(f);
        benchmark::DoNotOptimize(f.data.data());
    }
    set_page_counters(state);
}

void BM_ours_packbits_decode(benchmark::State& state)
{
    const Bytes& codes = libtiff_codes();
    Bytes line(kRowBytes);
    for (auto _ : state) {
        auto* source = new rsttest::CodeBlockReader(page_header(RST_ENCODE_PACKBITS), codes, 1024);
        RstRead* dec = RstUnPackBits::create(source);
        for (int y = 0; y < kHeight; ++y)
            dec->read(line.data());
        benchmark::DoNotOptimize(line.data());
        dec->end();
    }
    set_page_counters(state);
}

void BM_libtiff_packbits_decode(benchmark::State& state)
{
    MemFile f;
    libtiff_write(f);
    Bytes strip(static_cast<std::size_t>(kRowBytes) * kRowsPerStrip);
    for (auto _ : state) {
        TIFF* tif = open_mem(f, "r");
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
            TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
        benchmark::DoNotOptimize(strip.data());
        TIFFClose(tif);
    }
    set_page_counters(state);
}

BENCHMARK(BM_ours_packed_to_runs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_packbits_encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libtiff_packbits_encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_packbits_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libtiff_packbits_decode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TIFFSetWarningHandler(nullptr);
    bench::run_and_print_ratios({
        {"BM_ours_packed_to_runs", "BM_libtiff_packbits_encode",
         "packed-to-runs vs libtiff PackBits encode, ours/libtiff"},
        {"BM_ours_packbits_encode", "BM_libtiff_packbits_encode", "PackBits encode, ours/libtiff"},
        {"BM_ours_packbits_decode", "BM_libtiff_packbits_decode", "PackBits decode, ours/libtiff"},
    });
    benchmark::Shutdown();
    return 0;
}
