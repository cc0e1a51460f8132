// The per-row colour stages and the convolution filter on a 7200 x 5100 8-bit page, ours beside libvips
// on the same pixels in the same run, both single-threaded and both writing the same output buffer: the
// Q12 matrix stages (3 -> 3 and 3 -> 1) beside vips_recomb and a cast to uchar, channel reversal beside
// vips_extract_band and vips_bandjoin, the merge of three planes beside vips_bandjoin, the complement
// beside vips_invert, and the 3 x 1 and 3 x 3 chroma kernels on one plane beside vips_conv with integer
// precision. Before timing, both sides' pages are checked equal; where the two round differently (the
// matrices, the 3 x 3 kernel), they are not compared: ours is checked against the operation computed here
// in double (bench/output_check.h), within the bounds its line names. Ratio = our time / libvips time
// (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "color/RstConvolutionFilter.h"
#include "color/RstMerge8bitPlanes.h"
#include "color/RstReverseChannel.h"
#include "color/RstReverseGray.h"
#include "color/RstTransformColorMatrix.h"
#include "output_check.h"
#include "page_bench.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"

namespace {

using namespace bench;

const Bytes& page(int channels)
{
    static Bytes pages[4];
    Bytes& p = pages[channels];
    if (p.empty())
        p = random_page(kPixels * std::size_t(channels), unsigned(channels));
    return p;
}

// Rows of a page of 1 (gray) or 3 (RGB) channels.
PageReader* page_reader(int channels)
{
    return new PageReader(page(channels), rsttest::raster_header(kWidth, kHeight, 8, channels,
                                                                 channels == 3 ? rst_color_type_rgb()
                                                                               : rst_color_type_gray()));
}

VipsImage* vips_page(int channels)
{
    return vips_memory(page(channels), kWidth, kHeight, channels);
}

const double kYCbCr[9] = {0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312};
const double kLuma[3] = {0.2126, 0.7152, 0.0722};

void BM_ours_matrix_3to3(benchmark::State& state)
{
    for (auto _ : state)
        drain(RstTransformColorMatrix::create(page_reader(3), RstNumMatrixD(3, 3, kYCbCr), nullptr), state);
    done(state);
}
BENCHMARK(BM_ours_matrix_3to3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ours_matrix_3to1(benchmark::State& state)
{
    for (auto _ : state)
        drain(RstTransformColorMatrix::create(page_reader(3), RstNumMatrixD(1, 3, kLuma),
                                              rst_color_type_gray()),
              state);
    done(state);
}
BENCHMARK(BM_ours_matrix_3to1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void vips_recomb_bench(benchmark::State& state, const double* m, int rows)
{
    VipsImage* in = vips_page(3);
    VipsImage* mask = vips_image_new_matrix_from_array(3, rows, m, 3 * rows);
    for (auto _ : state) {
        VipsImage* f = nullptr;
        VipsImage* u = nullptr;
        if (vips_recomb(in, &f, mask, nullptr) == 0) {
            vips_cast_uchar(f, &u, nullptr);
            g_object_unref(f);
        }
        vips_finish(u, state);
    }
    g_object_unref(mask);
    g_object_unref(in);
    done(state);
}

void BM_vips_recomb_3to3(benchmark::State& state) { vips_recomb_bench(state, kYCbCr, 3); }
BENCHMARK(BM_vips_recomb_3to3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
void BM_vips_recomb_3to1(benchmark::State& state) { vips_recomb_bench(state, kLuma, 1); }
BENCHMARK(BM_vips_recomb_3to1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ours_reverse_channels(benchmark::State& state)
{
    for (auto _ : state)
        drain(RstReverseChannel::create(page_reader(3), nullptr), state);
    done(state);
}
BENCHMARK(BM_ours_reverse_channels)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_vips_reverse_channels(benchmark::State& state)
{
    VipsImage* in = vips_page(3);
    for (auto _ : state) {
        VipsImage* b[3] = {};
        for (int i = 0; i < 3; ++i)
            vips_extract_band(in, &b[i], 2 - i, nullptr);
        VipsImage* out = nullptr;
        vips_bandjoin(b, &out, 3, nullptr);
        for (VipsImage* p : b)
            g_object_unref(p);
        vips_finish(out, state);
    }
    g_object_unref(in);
    done(state);
}
BENCHMARK(BM_vips_reverse_channels)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ours_merge_planes(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<RstRead*> planes{page_reader(1), page_reader(1),
                                     page_reader(1)};
        drain(RstMerge8bitPlanes::create(planes, rst_color_type_rgb()), state);
    }
    done(state);
}
BENCHMARK(BM_ours_merge_planes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_vips_merge_planes(benchmark::State& state)
{
    VipsImage* planes[3] = {vips_page(1), vips_page(1), vips_page(1)};
    for (auto _ : state) {
        VipsImage* out = nullptr;
        vips_bandjoin(planes, &out, 3, nullptr);
        vips_finish(out, state);
    }
    for (VipsImage* p : planes)
        g_object_unref(p);
    done(state);
}
BENCHMARK(BM_vips_merge_planes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ours_complement(benchmark::State& state)
{
    for (auto _ : state)
        drain(RstReverseRGB::create(page_reader(3), nullptr), state);
    done(state);
}
BENCHMARK(BM_ours_complement)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_vips_invert(benchmark::State& state)
{
    VipsImage* in = vips_page(3);
    for (auto _ : state) {
        VipsImage* out = nullptr;
        vips_invert(in, &out, nullptr);
        vips_finish(out, state);
    }
    g_object_unref(in);
    done(state);
}
BENCHMARK(BM_vips_invert)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

const int k31[3] = {1024, 2048, 1024};
const int k33[9] = {0, 682, 0, 682, 1365, 682, 0, 682, 0};

void BM_ours_conv(benchmark::State& state)
{
    const bool square = state.range(0) == 3;
    const RstKernel k = square ? RstKernel(3, 3, 1, 1, k33) : RstKernel(3, 1, 1, 0, k31);
    for (auto _ : state)
        drain(RstConvolutionFilter::create(page_reader(1), k, false), state);
    done(state);
}
BENCHMARK(BM_ours_conv)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_vips_conv(benchmark::State& state)
{
    const bool square = state.range(0) == 3;
    const double m31[3] = {1024, 2048, 1024};
    const double m33[9] = {0, 682, 0, 682, 1365, 682, 0, 682, 0};
    VipsImage* mask = square ? vips_image_new_matrix_from_array(3, 3, m33, 9)
                             : vips_image_new_matrix_from_array(3, 1, m31, 3);
    vips_image_set_double(mask, "scale", 4096);
    vips_image_set_double(mask, "offset", 0);
    VipsImage* in = vips_page(1);
    for (auto _ : state) {
        VipsImage* out = nullptr;
        vips_conv(in, &out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
        vips_finish(out, state);
    }
    g_object_unref(in);
    g_object_unref(mask);
    done(state);
}
BENCHMARK(BM_vips_conv)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Our page of the last run of `ours` (bench::page_check's way of reading it), `bytes` long, spoiled for
// the checks' self-test when BENCH_SPOIL asks (bench::spoil_for_self_test).
Bytes run_ours(const std::string& ours, std::size_t bytes)
{
    Bytes page;
    const OutputCheck take = check_after_run(
        ours, [bytes] { return Bytes(output(bytes), output(bytes) + bytes); },
        [&page](const Bytes& out) {
            page = out;
            return std::string();
        });
    if (!take().empty())
        return {};
    spoil_for_self_test(page, bytes / kHeight, bytes / kPixels);
    return page;
}

// The matrix stages: our page against the matrix product computed here in double, row by row
// (bench::check_against_reference). Ours rounds its Q12 product to the nearest: within 1 of the exact
// value in every sample, at most kMatrixOff of the samples off the exact value rounded (Q12 coefficients
// move a product that lies near a half: 2.8 % of the 3 -> 3 samples, 6.2 % of the 3 -> 1 ones), no bias
// beyond 0.1 (-0.06 seen; +1 on a tenth of the samples adds 0.1 and 9 % of the samples off).
constexpr double kMatrixOff = 0.08;

OutputCheck matrix_check(const std::string& ours, const double* m, int rows)
{
    return [ours, m, rows] {
        const Bytes out = run_ours(ours, kPixels * std::size_t(rows));
        if (out.empty())
            return std::string("our benchmark did not run");
        const Bytes& in = page(3);
        ReferenceBounds bounds;
        bounds.worst = 1;
        bounds.off_share = kMatrixOff;
        bounds.bias = 0.1;
        bounds.rows = ReferenceBounds::kLevels;
        return check_against_reference(
            out, std::size_t(kWidth) * std::size_t(rows),
            [&](std::size_t y, double* row) {
                const unsigned char* px = in.data() + y * std::size_t(kWidth) * 3;
                for (std::size_t x = 0; x < std::size_t(kWidth); ++x, px += 3)
                    for (int r = 0; r < rows; ++r)
                        *row++ = std::clamp(m[3 * r] * px[0] + m[3 * r + 1] * px[1] + m[3 * r + 2] * px[2], 0.0, 255.0);
            },
            bounds, "libvips rounds otherwise; checked against the matrix product computed here");
    };
}

// The 3 x 3 kernel: libvips scales the kernel to its own integers. Our page against the weighted sum / 4096
// computed here in double, on the inner pixels (the border follows each side's own edge rule): rounded to
// the nearest, so within 0.5 and never off the value rounded (bench::check_against_reference).
OutputCheck conv_check(const std::string& ours)
{
    return [ours] {
        const Bytes out = run_ours(ours, kPixels);
        if (out.empty())
            return std::string("our benchmark did not run");
        const Bytes& in = page(1);
        ReferenceBounds bounds;
        bounds.worst = 0.5;
        bounds.off_share = 0;
        bounds.rows = ReferenceBounds::kLevels;
        return check_against_reference(
            out, std::size_t(kWidth),
            [&](std::size_t y, double* row) {
                for (int x = 0; x < kWidth; ++x) {
                    if (x == 0 || y == 0 || x == kWidth - 1 || y == std::size_t(kHeight) - 1) {
                        row[x] = std::nan("");
                        continue;
                    }
                    double v = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            v += k33[(dy + 1) * 3 + dx + 1] * in[(y + std::size_t(dy)) * kWidth + std::size_t(x + dx)];
                    row[x] = std::clamp(v / 4096, 0.0, 255.0);
                }
            },
            bounds, "libvips rounds otherwise; checked against the 3 x 3 kernel's weighted sum / 4096 computed here "
                    "(inner pixels)");
    };
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    init_vips_single_threaded(argv[0]);
    benchmark::Initialize(&argc, argv);
    page(1);
    page(3);
    output(kPixels * 3);
    struct Pair {
        const char* ours;
        const char* theirs;
        const char* what;
        int channels;  // of the output
        int tolerance; // the largest difference of a sample between the two sides' roundings
    };
    const Pair list[] = {
        {"BM_ours_matrix_3to3/process_time/real_time", "BM_vips_recomb_3to3/process_time/real_time", "matrix 3 -> 3 (Q12), within 1, ours/libvips", 3, 1},
        {"BM_ours_matrix_3to1/process_time/real_time", "BM_vips_recomb_3to1/process_time/real_time", "matrix 3 -> 1 (Q12), within 1, ours/libvips", 1, 1},
        {"BM_ours_reverse_channels/process_time/real_time", "BM_vips_reverse_channels/process_time/real_time", "channel reversal, ours/libvips", 3, 0},
        {"BM_ours_merge_planes/process_time/real_time", "BM_vips_merge_planes/process_time/real_time", "merge of three planes, ours/libvips", 3, 0},
        {"BM_ours_complement/process_time/real_time", "BM_vips_invert/process_time/real_time", "complement, ours/libvips", 3, 0},
        {"BM_ours_conv/1/process_time/real_time", "BM_vips_conv/1/process_time/real_time", "convolution 3 x 1, ours/libvips", 1, 0},
        {"BM_ours_conv/3/process_time/real_time", "BM_vips_conv/3/process_time/real_time", "convolution 3 x 3, within 3, ours/libvips", 1, 3},
    };
    std::vector<bench::Ratio> ratios;
    for (const Pair& p : list) {
        const std::string ours = p.ours;
        OutputCheck check = page_check(p.ours, p.theirs, kPixels * std::size_t(p.channels), p.tolerance);
        if (ours == "BM_ours_matrix_3to3/process_time/real_time")
            check = matrix_check(ours, kYCbCr, 3);
        else if (ours == "BM_ours_matrix_3to1/process_time/real_time")
            check = matrix_check(ours, kLuma, 1);
        else if (ours == "BM_ours_conv/3/process_time/real_time")
            check = conv_check(ours);
        ratios.emplace_back(p.ours, p.theirs, p.what, check);
    }
    const int status = bench::run_and_print_ratios(ratios);
    benchmark::Shutdown();
    vips_shutdown();
    return status;
}
