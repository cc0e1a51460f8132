// Multi-dimensional lookup tables and Lab on an A4 page at 300 dpi (2480 x 3508, 8-bit), ours beside lcms2
// on the same pixels in the same run, both single-threaded and writing the same output page:
// - 3 -> 3 and 4 -> 3 tables of 17 and 33 points through RstTransformColorMDLUTLinear (the module route)
//   beside cmsDoTransform on a device link holding the same table, with lcms2's default flags (it may
//   optimise the link) and with cmsFLAGS_NOOPTIMIZE;
// - RGB to CIE Lab through the router beside lcms2 from a gamma-2.2 sRGB-primaries profile to TYPE_Lab_8;
// - ITU Lab to RGB through the router (a 17-point table sampled from the Lab chain), ours alone: its
//   items per second are pixels per second.
// lcms2 places the table's nodes otherwise than ours (and may optimise the link), and its optimised Lab
// transform adapts the white otherwise than ours (Bradford against von Kries), so the outputs are not
// compared: before timing, ours is checked against the table's simplex interpolation computed here, and
// our Lab against its own operation computed here in double, each within a stated tolerance.
// Ratio = our time / lcms2 time (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "color/RstTransformColorMDLUT.h"
#include "color/RstTransformColorTo.h"
#include "output_check.h"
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

// Our output page of the last run of `ours`, taken (bench::page_check's way of reading it) and spoiled for
// the checks' self-test when BENCH_SPOIL asks (bench::spoil_for_self_test).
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
    if (!taken.empty())
        return {};
    bench::spoil_for_self_test(page, std::size_t(kWidth) * 3, 3);
    return page;
}

// Our table lookup against the module route's definition computed here in double: nodes at multiples of
// 256 / (g - 1), simplex interpolation between the g^n nodes around each pixel (the corner nodes taken
// in the order of the pixel's fractions, largest first); within kTableWorst of it in every sample, its
// bias within kTableBias of kTableBiasCentre (the module's integer kernels round down on the way: -0.38 to
// -0.44 seen over the eight tables; +1 on a tenth of the samples adds 0.1), rows matched
// (bench::check_against_reference). lcms2 places its nodes at multiples of 255 / (g - 1) and so does
// another operation.
constexpr double kTableWorst = 2.5;
constexpr double kTableBiasCentre = -0.41;
constexpr double kTableBias = 0.045;

std::string check_table(const std::string& ours, unsigned n, unsigned g)
{
    const bench::Bytes out = run_ours(ours);
    if (out.size() != kPixels * 3)
        return "our benchmark did not run";
    const bench::Bytes& t = table(n, g);
    const bench::Bytes& in = page(int(n));
    const unsigned step = 256 / (g - 1);
    const auto interpolate = [&](std::size_t p, double* value) {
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
    };
    bench::ReferenceBounds bounds;
    bounds.worst = kTableWorst;
    bounds.bias = kTableBias;
    bounds.bias_centre = kTableBiasCentre;
    bounds.rows = bench::ReferenceBounds::kLevels;
    return bench::check_against_reference(
        out, std::size_t(kWidth) * 3,
        [&](std::size_t y, double* row) {
            for (std::size_t x = 0; x < std::size_t(kWidth); ++x)
                interpolate(y * std::size_t(kWidth) + x, row + 3 * x);
        },
        bounds, "lcms2 places its nodes otherwise; checked against the simplex interpolation computed here");
}

// A 3 x 3 matrix, rows first.
struct Matrix3 {
    double m[9];
    Matrix3 operator*(const Matrix3& o) const
    {
        Matrix3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    r.m[i * 3 + j] += m[i * 3 + k] * o.m[k * 3 + j];
        return r;
    }
    void apply(const double* v, double* out) const
    {
        for (int i = 0; i < 3; ++i)
            out[i] = m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
    }
    Matrix3 inverse() const
    {
        const double* a = m;
        const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                           a[2] * (a[3] * a[7] - a[4] * a[6]);
        return {{(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
                 (a[5] * a[6] - a[3] * a[8]) / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                 (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det}};
    }
};

// The matrix from linear RGB of primaries with chromaticities (xr, yr, xg, yg, xb, yb) to XYZ, the white
// (X, Y, Z) at RGB 1, 1, 1.
Matrix3 rgb_to_xyz(const double* p, const double* white)
{
    const Matrix3 c{{p[0], p[2], p[4], p[1], p[3], p[5], 1 - p[0] - p[1], 1 - p[2] - p[3], 1 - p[4] - p[5]}};
    double s[3];
    c.inverse().apply(white, s);
    Matrix3 r = c;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i * 3 + j] *= s[j];
    return r;
}

// Our RGB to CIE Lab against the operation computed here in double: a 2.2 power, sRGB primaries under
// the D65 white to XYZ, von Kries adaptation to D50 in the cone space of primaries (0.7465, 0.2535),
// (-5.9428, 6.914), (0.1748, 0.0044), CIE L*a*b* under D50, L scaled to 255 and a, b offset by 128.
// lcms2 adapts by Bradford instead, so its Lab is another operation (ours is up to 15 off it): the pair
// times two different operations. Ours comes within 1 of this computation on all 256^3 colours: within 1
// in every sample, at most kLabOff of the samples off the value rounded, no bias beyond 0.02, rows
// matched (bench::check_against_reference).
constexpr double kLabOff = 0.02;

std::string check_lab(const std::string& ours)
{
    const bench::Bytes out = run_ours(ours);
    if (out.size() != kPixels * 3)
        return "our benchmark did not run";
    const double srgb[6] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
    const double cones[6] = {0.7465, 0.2535, -5.9428, 6.914, 0.1748, 0.0044};
    const double d65[3] = {0.95045, 1.0, 1.08892}, d50[3] = {0.9642, 1.0, 0.8249};
    // The cone responses are the coordinates in the cone primaries: any white serves for their scale.
    const Matrix3 to_cones = rgb_to_xyz(cones, d65).inverse();
    double from[3], to[3];
    to_cones.apply(d65, from);
    to_cones.apply(d50, to);
    const Matrix3 gain{{to[0] / from[0], 0, 0, 0, to[1] / from[1], 0, 0, 0, to[2] / from[2]}};
    const Matrix3 to_xyz = to_cones.inverse() * gain * to_cones * rgb_to_xyz(srgb, d65);
    double linear[256];
    for (int v = 0; v < 256; ++v)
        linear[v] = std::pow(v / 255.0, 2.2);
    const auto f = [](double t) {
        t = std::clamp(t, 0.0, 1.0);
        return t > 216.0 / 24389 ? std::cbrt(t) : t * 841 / 108 + 4.0 / 29;
    };
    const bench::Bytes& in = page(3);
    bench::ReferenceBounds bounds;
    bounds.worst = 1;
    bounds.off_share = kLabOff;
    bounds.bias = 0.02;
    bounds.rows = bench::ReferenceBounds::kLevels;
    return bench::check_against_reference(
        out, std::size_t(kWidth) * 3,
        [&](std::size_t y, double* row) {
            const unsigned char* px = in.data() + y * std::size_t(kWidth) * 3;
            for (int x = 0; x < kWidth; ++x, px += 3, row += 3) {
                const double rgb[3] = {linear[px[0]], linear[px[1]], linear[px[2]]};
                double xyz[3];
                to_xyz.apply(rgb, xyz);
                const double fx = f(xyz[0] / d50[0]), fy = f(xyz[1] / d50[1]), fz = f(xyz[2] / d50[2]);
                row[0] = std::clamp((116 * fy - 16) * 2.55, 0.0, 255.0);
                row[1] = std::clamp(500 * (fx - fy) + 128, 0.0, 255.0);
                row[2] = std::clamp(200 * (fy - fz) + 128, 0.0, 255.0);
            }
        },
        bounds, "lcms2 adapts the white by Bradford, ours by von Kries: two operations; checked against ours computed here");
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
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
    add("BM_ours_rgb_to_lab/real_time", "BM_lcms_rgb_to_lab/real_time",
        "RGB -> CIE Lab 8-bit, ours von Kries/lcms2 Bradford",
        [] { return check_lab("BM_ours_rgb_to_lab/real_time"); });
    const int status = bench::run_and_print_ratios(ratios);
    benchmark::Shutdown();
    return status;
}
