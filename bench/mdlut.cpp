// Multi-dimensional lookup tables and Lab on an A4 page at 300 dpi (2480 x 3508, 8-bit), ours beside lcms2
// on the same pixels in the same run, both single-threaded and writing the same output page:
// - 3 -> 3 and 4 -> 3 tables of 17 and 33 points through RstTransformColorMDLUTLinear (the module route)
//   beside cmsDoTransform on a device link holding the same table, with lcms2's default flags (it may
//   optimise the link) and with cmsFLAGS_NOOPTIMIZE;
// - RGB to CIE Lab through the router beside lcms2 from a gamma-2.2 sRGB-primaries profile to TYPE_Lab_8;
// - ITU Lab to RGB through the router (a 17-point table sampled from the Lab chain), ours alone: its
//   items per second are pixels per second.
// Before timing, both sides' pages are compared: lcms2 interpolates the tables in its own way (and may
// optimise the link), so each check reports how many samples differ and by how much.
// Ratio = our time / lcms2 time (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "color/RstTransformColorMDLUT.h"
#include "color/RstTransformColorTo.h"
#include "page_bench.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"
#include "support/lcms_link.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

using bench::Bytes;

const Bytes& page(int channels)
{
    static Bytes pages[5];
    Bytes& p = pages[channels];
    if (p.empty())
        p = bench::random_page(kPixels * std::size_t(channels), unsigned(channels));
    return p;
}

// A smooth table (a mild colour twist with noise), first input slowest.
const Bytes& table(unsigned n, unsigned g)
{
    static Bytes tables[5][64];
    Bytes& t = tables[n][g];
    if (t.empty()) {
        std::mt19937 rng{n * 100 + g};
        std::vector<unsigned> idx(n, 0);
        std::size_t nodes = 1;
        for (unsigned k = 0; k < n; ++k)
            nodes *= g;
        for (std::size_t node = 0; node < nodes; ++node) {
            for (unsigned o = 0; o < 3; ++o) {
                const int v = int(idx[o] * 255 / (g - 1)) - (n == 4 ? int(idx[3] * 60 / (g - 1)) : 0) + int(rng() % 9) - 4;
                t.push_back(static_cast<unsigned char>(std::clamp(v, 0, 255)));
            }
            for (int k = int(n) - 1; k >= 0; --k) {
                if (++idx[unsigned(k)] < g)
                    break;
                idx[unsigned(k)] = 0;
            }
        }
    }
    return t;
}

// The output page both sides write (the shared page's, large enough for an A4 page of four channels).
unsigned char* output()
{
    // bench::drain asks for a row of the widest output times the shared page's height.
    return bench::output(std::size_t(kWidth) * 4 * std::size_t(std::max(kHeight, bench::kHeight)));
}

RstRead* page_reader(int channels, RstColorType* type)
{
    return new bench::PageReader(page(channels), rsttest::raster_header(kWidth, kHeight, 8, channels, type));
}

void done(benchmark::State& state)
{
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPixels));
}

RstColorType* type_of(unsigned n)
{
    return n == 4 ? rst_color_type_cmyk() : rst_color_type_rgb();
}

void BM_ours_mdlut(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0)), g = unsigned(state.range(1));
    for (auto _ : state)
        bench::drain(RstTransformColorMDLUTLinear::create(page_reader(int(n), type_of(n)), 3, g, table(n, g).data(),
                                                   rst_color_type_rgb(), true),
              state);
    done(state);
}
BENCHMARK(BM_ours_mdlut)->Args({3, 17})->Args({3, 33})->Args({4, 17})->Args({4, 33})->Unit(benchmark::kMillisecond)->UseRealTime();

void lcms_page(benchmark::State& state, cmsHTRANSFORM t, int channels)
{
    if (!t) {
        state.SkipWithError("lcms2 refused the transform");
        return;
    }
    for (auto _ : state) {
        cmsDoTransform(t, page(channels).data(), output(), cmsUInt32Number(kPixels));
        benchmark::DoNotOptimize(output());
    }
    cmsDeleteTransform(t);
    done(state);
}

void BM_lcms_mdlut(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0)), g = unsigned(state.range(1));
    lcms_page(state, lcmslink::table_transform(n, 3, g, table(n, g).data(), 0), int(n));
}
BENCHMARK(BM_lcms_mdlut)->Args({3, 17})->Args({3, 33})->Args({4, 17})->Args({4, 33})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_lcms_mdlut_nooptimize(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0)), g = unsigned(state.range(1));
    lcms_page(state, lcmslink::table_transform(n, 3, g, table(n, g).data(), cmsFLAGS_NOOPTIMIZE), int(n));
}
BENCHMARK(BM_lcms_mdlut_nooptimize)->Args({3, 17})->Args({3, 33})->Args({4, 17})->Args({4, 33})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ours_rgb_to_lab(benchmark::State& state)
{
    for (auto _ : state)
        bench::drain(RstTransformColorTo::create(page_reader(3, rst_color_type_rgb()), rst_color_type_lab()), state);
    done(state);
}
BENCHMARK(BM_ours_rgb_to_lab)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_lcms_rgb_to_lab(benchmark::State& state)
{
    lcms_page(state, lcmslink::rgb_to_lab(TYPE_Lab_8, 0), 3);
}
BENCHMARK(BM_lcms_rgb_to_lab)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ours_itu_lab_to_rgb(benchmark::State& state)
{
    for (auto _ : state)
        bench::drain(RstTransformColorTo::create(page_reader(3, rst_color_type_itu_lab()), rst_color_type_rgb()), state);
    done(state);
}
BENCHMARK(BM_ours_itu_lab_to_rgb)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Pages, tables and the output page made and touched before any timing.
    page(3);
    page(4);
    std::memset(output(), 0, kPixels * 4);
    for (unsigned n : {3u, 4u})
        for (unsigned g : {17u, 33u})
            table(n, g);
    std::vector<bench::Ratio> ratios;
    const auto add = [&ratios](const std::string& ours, const std::string& theirs, const std::string& what) {
        ratios.emplace_back(ours, theirs, what, bench::page_check(ours, theirs, kPixels * 3, 255));
    };
    for (const char* flags : {"", " NOOPTIMIZE"})
        for (const unsigned n : {3u, 4u})
            for (const unsigned g : {17u, 33u}) {
                const std::string arg = "/" + std::to_string(n) + "/" + std::to_string(g) + "/real_time";
                add("BM_ours_mdlut" + arg, std::string(*flags ? "BM_lcms_mdlut_nooptimize" : "BM_lcms_mdlut") + arg,
                    "MD-LUT " + std::to_string(n) + " -> 3, " + std::to_string(g) + " points, ours/lcms2" + flags);
            }
    add("BM_ours_rgb_to_lab/real_time", "BM_lcms_rgb_to_lab/real_time", "RGB -> CIE Lab 8-bit, ours/lcms2");
    const int status = bench::run_and_print_ratios(ratios);
    benchmark::Shutdown();
    return status;
}
