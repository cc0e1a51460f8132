// Multi-dimensional lookup tables and Lab on an A4 page at 300 dpi (2480 x 3508, 8-bit), ours beside lcms2
// on the same pixels in the same run, both single-threaded and writing the same output page:
// - 3 -> 3 and 4 -> 3 tables of 17 and 33 points through RstTransformColorMDLUTLinear (the module route)
//   beside cmsDoTransform on a device link holding the same table, with lcms2's default flags (it may
//   optimise the link) and with cmsFLAGS_NOOPTIMIZE;
// - RGB to CIE Lab through the router beside lcms2 from a gamma-2.2 sRGB-primaries profile to TYPE_Lab_8;
// - ITU Lab to RGB through the router (a 17-point table sampled from the Lab chain), ours alone: its
//   items per second are pixels per second.
// lcms2 places the table's nodes otherwise than ours (and may optimise the link), and its optimised Lab
// transform approximates its exact one, so the outputs are not compared: before timing, ours is checked
// against the table's simplex interpolation computed here, and our Lab against lcms2's unoptimised
// transform, each within a stated tolerance.
// Ratio = our time / lcms2 time (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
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

// Our output page of the last run of `ours`, taken (bench::page_check's way of reading it).
bench::Bytes run_ours(const std::string& ours)
{
    std::string taken;
    bench::Bytes page;
    const bench::OutputCheck take = bench::check_after_run(
        ours, [] { return bench::Bytes(output(), output() + kPixels * 3); },
        [&page](const bench::Bytes& out) {
            page = out;
            return std::string();
        });
    taken = take();
    return taken.empty() ? page : bench::Bytes();
}

// Our table lookup against the module route's definition computed here in double: nodes at multiples of
// 256 / (g - 1), simplex interpolation between the g^n nodes around each pixel (the corner nodes taken
// in the order of the pixel's fractions, largest first), rounded; within `kTableTolerance` in every byte
// (the module's integer kernels round on the way). lcms2 places its nodes at multiples of 255 / (g - 1)
// and so does another operation.
constexpr int kTableTolerance = 2;

std::string check_table(const std::string& ours, unsigned n, unsigned g)
{
    const bench::Bytes out = run_ours(ours);
    if (out.size() != kPixels * 3)
        return "our benchmark did not run";
    const bench::Bytes& t = table(n, g);
    const bench::Bytes& in = page(int(n));
    const unsigned step = 256 / (g - 1);
    std::size_t differ = 0;
    int worst = 0;
    for (std::size_t p = 0; p < kPixels; ++p) {
        unsigned base[4] = {}, order[4] = {0, 1, 2, 3};
        double frac[4] = {};
        for (unsigned d = 0; d < n; ++d) {
            const unsigned v = in[p * n + d];
            base[d] = v / step;
            frac[d] = double(v % step) / step;
        }
        std::sort(order, order + n, [&](unsigned a, unsigned b) { return frac[a] > frac[b] || (frac[a] == frac[b] && a < b); });
        unsigned node[4];
        std::copy(base, base + 4, node);
        const auto at = [&](const unsigned* idx) {
            std::size_t k = 0;
            for (unsigned d = 0; d < n; ++d)
                k = k * g + idx[d];
            return k * 3;
        };
        double value[3];
        double previous = 1;
        for (unsigned o = 0; o < 3; ++o)
            value[o] = 0;
        for (unsigned j = 0; j <= n; ++j) {
            const double f = j < n ? frac[order[j]] : 0;
            const std::size_t k = at(node);
            for (unsigned o = 0; o < 3; ++o)
                value[o] += (previous - f) * t[k + o];
            previous = f;
            if (j < n)
                ++node[order[j]];
        }
        for (unsigned o = 0; o < 3; ++o) {
            const int want = int(value[o] + 0.5);
            const int d = std::abs(int(out[p * 3 + o]) - want);
            differ += d != 0;
            worst = std::max(worst, d);
        }
    }
    const std::string stats = std::to_string(differ) + " of " + std::to_string(out.size()) +
                              " bytes off the simplex interpolation computed here, by at most " + std::to_string(worst);
    if (worst > kTableTolerance)
        return stats + ", beyond " + std::to_string(kTableTolerance);
    return bench::not_compared("lcms2 places its nodes otherwise; ours " + stats + " (within " +
                               std::to_string(kTableTolerance) + ")");
}

// Our RGB to CIE Lab against lcms2's own unoptimised transform of the same profiles (its floating-point
// pipeline), within `kLabTolerance` in every byte; the timed lcms2 transform is its optimised one, which
// approximates that. Ours comes within 15 of it, not within rounding: where the two part is not settled
// yet, so the tolerance only catches a wrong page (a black one is off by up to 255).
constexpr int kLabTolerance = 16;

std::string check_lab(const std::string& ours)
{
    const bench::Bytes out = run_ours(ours);
    if (out.size() != kPixels * 3)
        return "our benchmark did not run";
    cmsHTRANSFORM exact = lcmslink::rgb_to_lab(TYPE_Lab_8, cmsFLAGS_NOOPTIMIZE);
    if (!exact)
        return "lcms2 refused the unoptimised transform";
    bench::Bytes want(kPixels * 3);
    cmsDoTransform(exact, page(3).data(), want.data(), cmsUInt32Number(kPixels));
    cmsDeleteTransform(exact);
    std::size_t differ = 0;
    int worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const int d = std::abs(int(out[i]) - int(want[i]));
        differ += d != 0;
        worst = std::max(worst, d);
    }
    const std::string stats = std::to_string(differ) + " of " + std::to_string(want.size()) +
                              " bytes off lcms2's unoptimised transform, by at most " + std::to_string(worst);
    if (worst > kLabTolerance)
        return stats + ", beyond " + std::to_string(kLabTolerance);
    return bench::not_compared("lcms2's optimised transform approximates its own; ours " + stats + " (within " +
                               std::to_string(kLabTolerance) + ", a bound against a wrong page only)");
}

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
    const auto add = [&ratios](const std::string& ours, const std::string& theirs, const std::string& what,
                               bench::OutputCheck check) { ratios.emplace_back(ours, theirs, what, std::move(check)); };
    for (const char* flags : {"", " NOOPTIMIZE"})
        for (const unsigned n : {3u, 4u})
            for (const unsigned g : {17u, 33u}) {
                const std::string arg = "/" + std::to_string(n) + "/" + std::to_string(g) + "/real_time";
                add("BM_ours_mdlut" + arg, std::string(*flags ? "BM_lcms_mdlut_nooptimize" : "BM_lcms_mdlut") + arg,
                    "MD-LUT " + std::to_string(n) + " -> 3, " + std::to_string(g) + " points, ours/lcms2" + flags,
                    [ours = "BM_ours_mdlut" + arg, n, g] { return check_table(ours, n, g); });
            }
    add("BM_ours_rgb_to_lab/real_time", "BM_lcms_rgb_to_lab/real_time", "RGB -> CIE Lab 8-bit, ours/lcms2",
        [] { return check_lab("BM_ours_rgb_to_lab/real_time"); });
    const int status = bench::run_and_print_ratios(ratios);
    benchmark::Shutdown();
    return status;
}
