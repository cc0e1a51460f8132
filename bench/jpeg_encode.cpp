// Baseline JPEG encoding of an A3 page at 600 dpi (7,016 x 9,921 pixels, photograph-like: shading with
// fine texture and noise, and a band of halftone dots 32 rows high whose blocks hold coefficients up to
// the last zig-zag position), ours beside libjpeg-turbo on the same page in the same run: colour at 4:2:0
// (argument 0) and 4:4:4 (1), and gray (2), quality 75. Both sides write to memory with the Annex K
// Huffman tables, one restart interval per MCU row and the integer DCT; ours takes the page line by line.
// Each side writes into a buffer that holds the whole stream, touched once before timing. The two streams
// are checked to decode to the same pixels before timing. Prints the ratio of our time to libjpeg-turbo's
// (below 1: ours is faster) and the peak memory our encoder allocates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "a3_page.h"
#include "jpeg_bench.h"
#include "ratio_report.h"

namespace {

using bench::Bytes;
using bench::kHeight;
using bench::kWidth;
using bench::halftone_page;

constexpr int kQuality = 75;

struct Variant {
    int components;
    int sampling; // ours
    int h0, v0;   // libjpeg-turbo's luminance factors
};

Variant variant(int arg)
{
    switch (arg) {
    case 0: return {3, 0x221111, 2, 2};
    case 1: return {3, 0x111111, 1, 1};
    default: return {1, 0x111111, 1, 1};
    }
}

void BM_ours(benchmark::State& state)
{
    const Variant v = variant(static_cast<int>(state.range(0)));
    const Bytes& pixels = halftone_page(v.components);
    bench::Sink sink;
    sink.bytes.resize(pixels.size() / 4); // touched once, outside the timing
    std::size_t size = 0;
    for (auto _ : state)
        size = bench::encode_ours(pixels, v.components, v.sampling, kQuality, sink);
    if (size == 0)
        state.SkipWithError("encoding failed");
    state.counters["kB_out"] = static_cast<double>(size) / 1024;
    state.counters["peak_kB"] = static_cast<double>(sink.peak) / 1024;
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_turbo(benchmark::State& state)
{
    const Variant v = variant(static_cast<int>(state.range(0)));
    const Bytes& pixels = halftone_page(v.components);
    const std::size_t size = bench::time_turbo_encoding(state, pixels, {v.components, v.h0, v.v0, kQuality, 1});
    state.counters["kB_out"] = static_cast<double>(size) / 1024;
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// Both sides' streams of the variant, decoded and compared.
std::string check(int arg)
{
    const Variant v = variant(arg);
    const Bytes& pixels = halftone_page(v.components);
    bench::Sink sink;
    const std::size_t size = bench::encode_ours(pixels, v.components, v.sampling, kQuality, sink);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    bench::encode_turbo(pixels, {v.components, v.h0, v.v0, kQuality, 1}, out, out_size);
    const Bytes theirs(out, out + out_size);
    std::free(out);
    sink.bytes.resize(size);
    return bench::stream_difference(sink.bytes, theirs);
}

} // namespace

// Each pair runs back to back, so that both sides of a ratio see the same machine load.
BENCHMARK(BM_ours)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ours)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ours)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    const int status = bench::run_and_print_ratios({
        {"BM_ours/0/min_time:2.000", "BM_turbo/0/min_time:2.000", "A3 600 dpi colour 4:2:0 q75, ours/libjpeg-turbo",
         [] { return check(0); }},
        {"BM_ours/1/min_time:2.000", "BM_turbo/1/min_time:2.000", "A3 600 dpi colour 4:4:4 q75, ours/libjpeg-turbo",
         [] { return check(1); }},
        {"BM_ours/2/min_time:2.000", "BM_turbo/2/min_time:2.000", "A3 600 dpi gray q75, ours/libjpeg-turbo",
         [] { return check(2); }},
    });
    bench::print_codec_set();
    benchmark::Shutdown();
    return status;
}
