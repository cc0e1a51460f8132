// Multi-dimensional lookup tables and Lab on an A4 page at 300 dpi (2480 x 3508, 8-bit), ours beside lcms2
// on the same pixels in the same run, both single-threaded and writing the same output page:
// - 3 -> 3 and 4 -> 3 tables of 17 and 33 points through RstTransformColorMDLUTLinear (the module route)
//   beside cmsDoTransform on a device link holding the same table, with lcms2's default flags (it may
//   optimise the link) and with cmsFLAGS_NOOPTIMIZE;
// - RGB to CIE Lab through the router beside lcms2 from a gamma-2.2 sRGB-primaries profile to TYPE_Lab_8;
// - ITU Lab to RGB through the router (a 17-point table sampled from the Lab chain), ours alone: its
//   items per second are pixels per second.
// Ratio = our time / lcms2 time (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstring>
#include <random>
#include <vector>

#include "color/RstTransformColorMDLUT.h"
#include "color/RstTransformColorTo.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"
#include "support/lcms_link.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

using Bytes = std::vector<unsigned char>;

Bytes random_bytes(std::size_t n, unsigned seed)
{
    Bytes p(n);
    std::mt19937 rng{seed};
    for (auto& b : p)
        b = static_cast<unsigned char>(rng() >> 24);
    return p;
}

const Bytes& page(int channels)
{
    static Bytes pages[5];
    Bytes& p = pages[channels];
    if (p.empty())
        p = random_bytes(kPixels * std::size_t(channels), unsigned(channels));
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

unsigned char* output()
{
    static Bytes out(kPixels * 4);
    return out.data();
}

class PageReader : public RstRead {
public:
    PageReader(const Bytes& data, const RstHeader& h) : data_(data), header_(h), row_(std::size_t(h.line_bytes())) {}
    void header(RstHeader& out) override { out = header_; }
    int read(unsigned char* line) override
    {
        if (y_ >= header_.height)
            return 0;
        std::memcpy(line, data_.data() + row_ * std::size_t(y_++), row_);
        return int(row_);
    }
    void reset() override { y_ = 0; }

private:
    const Bytes& data_;
    RstHeader header_;
    std::size_t row_;
    int y_ = 0;
};

RstRead* page_reader(int channels, RstColorType* type)
{
    return new PageReader(page(channels), rsttest::raster_header(kWidth, kHeight, 8, channels, type));
}

void drain(RstRead* r, benchmark::State& state)
{
    if (!r) {
        state.SkipWithError("stage not made");
        return;
    }
    const std::size_t row = std::size_t(r->row_bytes());
    unsigned char* p = output();
    while (r->read(p) > 0)
        p += row;
    benchmark::DoNotOptimize(p);
    r->end();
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
        drain(RstTransformColorMDLUTLinear::create(page_reader(int(n), type_of(n)), 3, g, table(n, g).data(),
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
        drain(RstTransformColorTo::create(page_reader(3, rst_color_type_rgb()), rst_color_type_lab()), state);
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
        drain(RstTransformColorTo::create(page_reader(3, rst_color_type_itu_lab()), rst_color_type_rgb()), state);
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
    bench::run_and_print_ratios({
        {"BM_ours_mdlut/3/17/real_time", "BM_lcms_mdlut/3/17/real_time", "MD-LUT 3 -> 3, 17 points, ours/lcms2"},
        {"BM_ours_mdlut/3/33/real_time", "BM_lcms_mdlut/3/33/real_time", "MD-LUT 3 -> 3, 33 points, ours/lcms2"},
        {"BM_ours_mdlut/4/17/real_time", "BM_lcms_mdlut/4/17/real_time", "MD-LUT 4 -> 3, 17 points, ours/lcms2"},
        {"BM_ours_mdlut/4/33/real_time", "BM_lcms_mdlut/4/33/real_time", "MD-LUT 4 -> 3, 33 points, ours/lcms2"},
        {"BM_ours_mdlut/3/17/real_time", "BM_lcms_mdlut_nooptimize/3/17/real_time",
         "MD-LUT 3 -> 3, 17 points, ours/lcms2 NOOPTIMIZE"},
        {"BM_ours_mdlut/3/33/real_time", "BM_lcms_mdlut_nooptimize/3/33/real_time",
         "MD-LUT 3 -> 3, 33 points, ours/lcms2 NOOPTIMIZE"},
        {"BM_ours_mdlut/4/17/real_time", "BM_lcms_mdlut_nooptimize/4/17/real_time",
         "MD-LUT 4 -> 3, 17 points, ours/lcms2 NOOPTIMIZE"},
        {"BM_ours_mdlut/4/33/real_time", "BM_lcms_mdlut_nooptimize/4/33/real_time",
         "MD-LUT 4 -> 3, 33 points, ours/lcms2 NOOPTIMIZE"},
        {"BM_ours_rgb_to_lab/real_time", "BM_lcms_rgb_to_lab/real_time", "RGB -> CIE Lab 8-bit, ours/lcms2"},
    });
    benchmark::Shutdown();
    return 0;
}
