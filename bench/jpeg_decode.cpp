// Baseline and progressive JPEG decoding of an A3 page at 600 dpi, ours beside libjpeg-turbo on the same
// streams in the same run: colour at 4:2:0 (argument 0) and 4:4:4 (1), gray (2), and a progressive copy of
// the 4:2:0 stream (3), all made by libjpeg-turbo at quality 75 with one restart interval per MCU row.
// Equal work: both sides read the stream from memory and deliver Y, Cb, Cr lines into one line buffer that
// each run allocates (libjpeg-turbo with YCbCr output and no fancy up-sampling), with the same inverse DCT:
// the accurate integer IDCT for the baseline streams, the fast integer (AAN) IDCT for the progressive one,
// as our decoder does. Before timing, both sides' lines are checked equal; the two fast IDCTs round
// their products differently, so the progressive stream's samples are checked to be within 1 of
// libjpeg-turbo's and exactly those of our own fast IDCT in its scalar form over the same coefficients.
// Prints the ratio of our time to libjpeg-turbo's (below 1: ours is faster) and the peak memory our
// decoder allocates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "a3_page.h"
#include "jpeg_bench.h"
#include "ratio_report.h"

namespace {

using bench::Bytes;
using bench::kHeight;
using bench::kWidth;

struct Variant {
    int components;
    int h0, v0;
    bool progressive;
};

Variant variant(int arg)
{
    switch (arg) {
    case 0: return {3, 2, 2, false};
    case 1: return {3, 1, 1, false};
    case 2: return {1, 1, 1, false};
    default: return {3, 2, 2, true};
    }
}

// The stream of a variant, made once by libjpeg-turbo.
const Bytes& stream(int arg)
{
    static Bytes streams[4];
    Bytes& s = streams[arg];
    if (!s.empty())
        return s;
    const Variant v = variant(arg);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    bench::encode_turbo(bench::page(v.components), {v.components, v.h0, v.v0, 75, 1, v.progressive}, out, size);
    s.assign(out, out + size);
    std::free(out);
    return s;
}

void BM_ours(benchmark::State& state)
{
    const int arg = static_cast<int>(state.range(0));
    const Bytes& jpeg = stream(arg);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(kWidth) * 3);
    bench::Source src;
    unsigned sum = 0;
    for (auto _ : state)
        sum = bench::decode_ours(jpeg, src, line);
    benchmark::DoNotOptimize(sum);
    state.counters["kB_in"] = static_cast<double>(jpeg.size()) / 1024;
    state.counters["peak_kB"] = static_cast<double>(src.peak) / 1024;
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_turbo(benchmark::State& state)
{
    const Bytes& jpeg = stream(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> line(static_cast<std::size_t>(kWidth) * 3);
    unsigned sum = 0;
    for (auto _ : state)
        sum = bench::decode_turbo(jpeg, line);
    benchmark::DoNotOptimize(sum);
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// Every line of both sides, compared: equal for the baseline streams. On the progressive one ours must
// give exactly the scalar form of its fast IDCT (the same computation), and stay within 1 of libjpeg-turbo's.
std::string check(int arg)
{
    if (!variant(arg).progressive)
        return bench::decoder_difference(stream(arg), 0);
    std::string d = bench::scalar_transform_difference(stream(arg));
    if (d.empty())
        d = bench::decoder_difference(stream(arg), 1);
    return d.empty() ? bench::equivalent("every sample that of our scalar fast IDCT, within 1 of libjpeg-turbo's") : d;
}

} // namespace

// Each pair runs back to back, so that both sides of a ratio see the same machine load.
BENCHMARK(BM_ours)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ours)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ours)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ours)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    const int status = bench::run_and_print_ratios({
        {"BM_ours/0/min_time:2.000", "BM_turbo/0/min_time:2.000", "A3 600 dpi colour 4:2:0 q75, islow, ours/libjpeg-turbo",
         [] { return check(0); }},
        {"BM_ours/1/min_time:2.000", "BM_turbo/1/min_time:2.000", "A3 600 dpi colour 4:4:4 q75, islow, ours/libjpeg-turbo",
         [] { return check(1); }},
        {"BM_ours/2/min_time:2.000", "BM_turbo/2/min_time:2.000", "A3 600 dpi gray q75, islow, ours/libjpeg-turbo",
         [] { return check(2); }},
        {"BM_ours/3/min_time:2.000", "BM_turbo/3/min_time:2.000",
         "A3 600 dpi progressive 4:2:0, ifast (samples within 1), ours/libjpeg-turbo", [] { return check(3); }},
    });
    bench::print_codec_set();
    benchmark::Shutdown();
    return status;
}
