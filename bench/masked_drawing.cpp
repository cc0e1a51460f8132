// Plane selection and masked drawing of an A3 300 dpi RGB page (3508 x 4961) under a text-like 1-bit mask,
// beside libvips vips_ifthenelse on the same planes and the same mask (as 0/255 bytes, the condition image
// libvips takes), both single-threaded and writing the same output page; a plain copy of the output page is
// the floor. Our plane selection runs with the 1-bit mask (as the mixed-raster-content reader gives it) and
// with the 0/255 byte mask. Then the mask-referenced enlargement by 2 of a 150 dpi A3 RGB layer (1754 x
// 2480) to its 3508 x 4960 mask, linear and cubic, beside vips_resize with the cubic kernel (no target).
// Before timing, the selections' pages are checked equal to libvips'; the enlargements use other filters
// than libvips' cubic resize, so their outputs are not compared: ours is checked against the range of the
// layer samples around each output sample. The copy is the floor of the cost only. Ratio = our time / libvips time (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "color/RstPixelConditionalOperation.h"
#include "color/RstSelectPlaneMask.h"
#include "geometry/RstScaleMaskRef.h"
#include "output_check.h"
#include "page_bench.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"

namespace {

using namespace bench;

constexpr int kA3Width = 3508;
constexpr int kA3Height = 4961;
constexpr std::size_t kA3Pixels = std::size_t(kA3Width) * kA3Height;
constexpr int kLayerWidth = 1754;
constexpr int kLayerHeight = 2480;
// The enlargements' bounds against the layer's linear enlargement (check_enlarged).
// Seen: linear 0.00 % off, bias +0.032 (halves rounded up); cubic 1.43 on average, bias +0.002.
constexpr double kLinearOff = 0.01;
constexpr double kCubicMean = 2;
constexpr double kEnlargedBias = 0.06;

const Bytes& plane(int which)
{
    static Bytes planes[2];
    Bytes& p = planes[which];
    if (p.empty())
        p = random_page(kA3Pixels * 3, unsigned(20 + which));
    return p;
}

// Text-like set bits: lines of 42 rows with 30-row gaps, in each line words of glyph strokes (runs of 2 to 9
// pixels, about a third of a word set) separated by spaces.
std::vector<std::vector<bool>> text_mask(int width, int height)
{
    std::vector<std::vector<bool>> set(static_cast<std::size_t>(height), std::vector<bool>(static_cast<std::size_t>(width)));
    std::mt19937 rng(7);
    for (int top = 150; top + 42 < height - 150; top += 72)
        for (int x = 150; x < width - 150;) {
            const int word = 40 + int(rng() % 160);
            for (int y = top; y < top + 42; ++y)
                for (int i = 0; i < word && x + i < width - 150;) {
                    const int run = 2 + int(rng() % 8);
                    const bool on = rng() % 3 == 0;
                    for (int j = 0; j < run && x + i < width - 150; ++j, ++i)
                        set[std::size_t(y)][std::size_t(x + i)] = on;
                }
            x += word + 25;
        }
    return set;
}

const std::vector<std::vector<bool>>& page_mask()
{
    static const std::vector<std::vector<bool>> m = text_mask(kA3Width, kA3Height);
    return m;
}

Bytes pack_bits(int width, int height, const std::vector<std::vector<bool>>& set)
{
    const std::size_t row = (std::size_t(width) + 7) / 8;
    Bytes bits(row * std::size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (set[std::size_t(y)][std::size_t(x)])
                bits[row * std::size_t(y) + std::size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return bits;
}

const Bytes& page_bits()
{
    static const Bytes bits = pack_bits(kA3Width, kA3Height, page_mask());
    return bits;
}

const Bytes& mask_bytes()
{
    static Bytes bytes;
    if (bytes.empty()) {
        bytes.assign(kA3Pixels, 0);
        for (int y = 0; y < kA3Height; ++y)
            for (int x = 0; x < kA3Width; ++x)
                if (page_mask()[std::size_t(y)][std::size_t(x)])
                    bytes[std::size_t(y) * kA3Width + std::size_t(x)] = 255;
    }
    return bytes;
}

RstRead* plane_reader(int which)
{
    return new PageReader(plane(which), rsttest::rgb_header(kA3Width, kA3Height));
}

RstRead* bit_mask_reader()
{
    return new PageReader(page_bits(),
                          rsttest::raster_header(kA3Width, kA3Height, 1, 1, rst_color_type_gray()));
}

RstRead* byte_mask_reader()
{
    return new PageReader(mask_bytes(), rsttest::gray_header(kA3Width, kA3Height));
}

void pages_done(benchmark::State& state, std::size_t pixels)
{
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(pixels));
}

void BM_copy_floor(benchmark::State& state)
{
    unsigned char* out = output(kA3Pixels * 3);
    for (auto _ : state) {
        std::memcpy(out, plane(0).data(), kA3Pixels * 3);
        benchmark::DoNotOptimize(out);
    }
    pages_done(state, kA3Pixels);
}
BENCHMARK(BM_copy_floor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ours_select_mask1(benchmark::State& state)
{
    for (auto _ : state) {
        const std::vector<RstRead*> v{bit_mask_reader(), plane_reader(0), plane_reader(1)};
        drain(RstSelectPlaneMask::create(v), state);
    }
    pages_done(state, kA3Pixels);
}
BENCHMARK(BM_ours_select_mask1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ours_select_mask8(benchmark::State& state)
{
    for (auto _ : state) {
        const std::vector<RstRead*> v{byte_mask_reader(), plane_reader(0), plane_reader(1)};
        drain(RstSelectPlaneMask::create(v), state);
    }
    pages_done(state, kA3Pixels);
}
BENCHMARK(BM_ours_select_mask8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ours_masked_drawing(benchmark::State& state)
{
    for (auto _ : state) {
        RstPixelConditionalOPCommand<RstPixelOperator::Opaque> command;
        drain(RstPixelConditionalOperation::create(plane_reader(0), bit_mask_reader(), plane_reader(1), command, 0, 0),
              state);
    }
    pages_done(state, kA3Pixels);
}
BENCHMARK(BM_ours_masked_drawing)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_vips_ifthenelse(benchmark::State& state)
{
    VipsImage* cond = vips_memory(mask_bytes(), kA3Width, kA3Height, 1);
    VipsImage* p0 = vips_memory(plane(0), kA3Width, kA3Height, 3);
    VipsImage* p1 = vips_memory(plane(1), kA3Width, kA3Height, 3);
    for (auto _ : state) {
        VipsImage* out = nullptr;
        vips_ifthenelse(cond, p1, p0, &out, nullptr);
        vips_finish(out, state);
    }
    g_object_unref(cond);
    g_object_unref(p0);
    g_object_unref(p1);
    pages_done(state, kA3Pixels);
}
BENCHMARK(BM_vips_ifthenelse)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

const Bytes& layer()
{
    static Bytes l;
    if (l.empty()) {
        // A smooth picture layer: slow shading with a little noise.
        l.resize(std::size_t(kLayerWidth) * kLayerHeight * 3);
        std::mt19937 rng(3);
        for (int y = 0; y < kLayerHeight; ++y)
            for (int x = 0; x < kLayerWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    l[(std::size_t(y) * kLayerWidth + std::size_t(x)) * 3 + std::size_t(c)] =
                        static_cast<unsigned char>((x / 8 + y / 11 + 60 * c + int(rng() % 7)) & 0xFF);
    }
    return l;
}

// The mask of the enlargements, twice the layer's size.
const std::vector<std::vector<bool>>& enlarge_mask()
{
    static const std::vector<std::vector<bool>> m = text_mask(kA3Width, 2 * kLayerHeight);
    return m;
}

void BM_ours_maskref_enlarge(benchmark::State& state)
{
    const int method = int(state.range(0));
    const int mask_height = 2 * kLayerHeight;
    static const Bytes bits = pack_bits(kA3Width, mask_height, enlarge_mask());
    for (auto _ : state) {
        RstRead* image = new PageReader(layer(), rsttest::rgb_header(kLayerWidth, kLayerHeight));
        RstRead* mask =
            new PageReader(bits, rsttest::raster_header(kA3Width, mask_height, 1, 1, rst_color_type_gray()));
        drain(RstScaleMaskRef::create(image, mask, method), state);
    }
    pages_done(state, std::size_t(kA3Width) * std::size_t(mask_height));
}
BENCHMARK(BM_ours_maskref_enlarge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_vips_resize_cubic(benchmark::State& state)
{
    VipsImage* in = vips_memory(layer(), kLayerWidth, kLayerHeight, 3);
    for (auto _ : state) {
        VipsImage* out = nullptr;
        vips_resize(in, &out, 2.0, "kernel", VIPS_KERNEL_CUBIC, nullptr);
        vips_finish(out, state);
    }
    g_object_unref(in);
    pages_done(state, std::size_t(kA3Width) * std::size_t(2 * kLayerHeight));
}
BENCHMARK(BM_vips_resize_cubic)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The check of our mask-referenced enlargement against its own definition, libvips' cubic resize being
// another operation: every output sample is an interpolation of layer samples around its position, so it
// lies within the range of the 5 x 5 layer samples around (x / 2, y / 2) (a superset of the 2 x 2 linear and
// 4 x 4 cubic taps under any half-pixel convention; a class's substituted cells come from the same taps),
// +-1 for rounding; the cubic kernel may overshoot that range, by at most 0.65 of its width (the negative
// lobes of a cubic kernel with a down to -1), again +-1.
std::string check_enlarged(int method, Bytes out)
{
    spoil_for_self_test(out, std::size_t(kA3Width) * 3, 3);
    const std::size_t row = std::size_t(kA3Width) * 3;
    const int height = 2 * kLayerHeight;
    if (out.size() != row * std::size_t(height))
        return "our output has " + std::to_string(out.size()) + " bytes, not " + std::to_string(row * height);
    // The 5 x 5 minimum and maximum of every layer sample, rows then columns.
    const std::size_t n = layer().size();
    Bytes lo_v(n), hi_v(n), lo(n), hi(n);
    const auto at = [](int x, int y, int c) { return (std::size_t(y) * kLayerWidth + std::size_t(x)) * 3 + std::size_t(c); };
    for (int y = 0; y < kLayerHeight; ++y)
        for (int x = 0; x < kLayerWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                unsigned char a = 255, b = 0;
                for (int yy = std::max(0, y - 2); yy <= std::min(kLayerHeight - 1, y + 2); ++yy) {
                    a = std::min(a, layer()[at(x, yy, c)]);
                    b = std::max(b, layer()[at(x, yy, c)]);
                }
                lo_v[at(x, y, c)] = a;
                hi_v[at(x, y, c)] = b;
            }
    for (int y = 0; y < kLayerHeight; ++y)
        for (int x = 0; x < kLayerWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                unsigned char a = 255, b = 0;
                for (int xx = std::max(0, x - 2); xx <= std::min(kLayerWidth - 1, x + 2); ++xx) {
                    a = std::min(a, lo_v[at(xx, y, c)]);
                    b = std::max(b, hi_v[at(xx, y, c)]);
                }
                lo[at(x, y, c)] = a;
                hi[at(x, y, c)] = b;
            }
    std::size_t outside = 0, first = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kA3Width; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = at(std::min(x / 2, kLayerWidth - 1), y / 2, c);
                const int slack = 1 + (method == 1 ? (hi[i] - lo[i]) * 65 / 100 : 0);
                const int v = out[std::size_t(y) * row + std::size_t(x) * 3 + std::size_t(c)];
                if (v < lo[i] - slack || v > hi[i] + slack) {
                    if (outside++ == 0)
                        first = std::size_t(y) * row + std::size_t(x) * 3 + std::size_t(c);
                }
            }
    if (outside != 0)
        return std::to_string(outside) + " of " + std::to_string(out.size()) +
               " bytes outside the range of the layer samples around them, first at byte " + std::to_string(first);
    // Ours against the layer's plain linear enlargement computed here in double (sample centres aligned:
    // layer position (x + 0.5) / 2 - 0.5, edges repeated). The linear method interpolates plainly wherever
    // the mask under its 2 x 2 layer pixels is of one class: there, within 1 in every sample and at most
    // kLinearOff of the samples off the value rounded (the Q12 weights); the rest is not checked here. The
    // cubic one differs from the linear by its kernel: over the page, within kCubicMean on average. Both
    // without bias beyond kEnlargedBias (+1 on a tenth of the samples is 0.1), every row matching its own.
    ReferenceBounds bounds;
    bounds.bias = kEnlargedBias;
    bounds.rows = ReferenceBounds::kLevels;
    if (method == 0) {
        bounds.worst = 1;
        bounds.off_share = kLinearOff;
    } else {
        bounds.mean = kCubicMean;
    }
    // Per layer pixel, the class of the 2 x 2 mask pixels over it: 0 or 1 when all alike, 2 when mixed.
    std::vector<unsigned char> cls(std::size_t(kLayerWidth) * kLayerHeight);
    const auto& mask = enlarge_mask();
    for (int y = 0; y < kLayerHeight; ++y)
        for (int x = 0; x < kLayerWidth; ++x) {
            const int set = mask[std::size_t(2 * y)][std::size_t(2 * x)] + mask[std::size_t(2 * y)][std::size_t(2 * x + 1)] +
                            mask[std::size_t(2 * y + 1)][std::size_t(2 * x)] + mask[std::size_t(2 * y + 1)][std::size_t(2 * x + 1)];
            cls[std::size_t(y) * kLayerWidth + std::size_t(x)] = set == 0 ? 0 : set == 4 ? 1 : 2;
        }
    const auto one_class = [&](int x0, int x1, int y0, int y1) {
        const unsigned char c = cls[std::size_t(y0) * kLayerWidth + std::size_t(x0)];
        return c != 2 && cls[std::size_t(y0) * kLayerWidth + std::size_t(x1)] == c &&
               cls[std::size_t(y1) * kLayerWidth + std::size_t(x0)] == c && cls[std::size_t(y1) * kLayerWidth + std::size_t(x1)] == c;
    };
    const auto tap = [](int i, int size, double& f) {
        const double p = std::max(0.0, (i + 0.5) / 2 - 0.5);
        const int a = int(p);
        f = a + 1 < size ? p - a : 0;
        return a;
    };
    return check_against_reference(
        out, row,
        [&](std::size_t y, double* ref) {
            double fy = 0;
            const int y0 = tap(int(y), kLayerHeight, fy), y1 = std::min(y0 + 1, kLayerHeight - 1);
            for (int x = 0; x < kA3Width; ++x) {
                double fx = 0;
                const int x0 = tap(x, kLayerWidth, fx), x1 = std::min(x0 + 1, kLayerWidth - 1);
                if (method == 0 && !one_class(x0, x1, y0, y1)) {
                    ref = std::fill_n(ref, 3, std::nan(""));
                    continue;
                }
                for (int c = 0; c < 3; ++c)
                    *ref++ = (1 - fy) * ((1 - fx) * layer()[at(x0, y0, c)] + fx * layer()[at(x1, y0, c)]) +
                             fy * ((1 - fx) * layer()[at(x0, y1, c)] + fx * layer()[at(x1, y1, c)]);
            }
        },
        bounds,
        std::string("another filter than libvips'; every byte of ours within the range of the 5 x 5 layer samples "
                    "around it") +
            (method == 1 ? " widened by 0.65 of its width" : "") + ", +-1; against the layer's linear enlargement" +
            (method == 0 ? " where the mask is of one class" : ""));
}

// Our enlarged page, taken from the output page (which is cleared for the next run).
Bytes enlarged_output()
{
    const std::size_t bytes = std::size_t(kA3Width) * 3 * std::size_t(2 * kLayerHeight);
    unsigned char* p = output(bytes);
    Bytes taken(p, p + bytes);
    std::memset(p, 0, bytes);
    return taken;
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    init_vips_single_threaded(argv[0]);
    benchmark::Initialize(&argc, argv);
    plane(0);
    plane(1);
    mask_bytes();
    page_bits();
    layer();
    // drain() asks for row bytes x the shared page height: touch that much once, before any timing.
    output(std::size_t(kA3Width) * 3 * std::size_t(bench::kHeight));
    const std::size_t page = kA3Pixels * 3;
    const int status = bench::run_and_print_ratios({
        {"BM_ours_select_mask1/process_time/real_time", "BM_vips_ifthenelse/process_time/real_time", "plane selection, 1-bit mask, ours/libvips",
         page_check("BM_ours_select_mask1/process_time/real_time", "BM_vips_ifthenelse/process_time/real_time", page)},
        {"BM_ours_select_mask8/process_time/real_time", "BM_vips_ifthenelse/process_time/real_time", "plane selection, byte mask, ours/libvips",
         page_check("BM_ours_select_mask8/process_time/real_time", "BM_vips_ifthenelse/process_time/real_time", page)},
        {"BM_ours_masked_drawing/process_time/real_time", "BM_vips_ifthenelse/process_time/real_time", "masked drawing, ours/libvips",
         page_check("BM_ours_masked_drawing/process_time/real_time", "BM_vips_ifthenelse/process_time/real_time", page)},
        {"BM_copy_floor/process_time/real_time", "BM_vips_ifthenelse/process_time/real_time", "copy of the output (floor), copy/libvips"},
        {"BM_ours_maskref_enlarge/0/process_time/real_time", "BM_vips_resize_cubic/process_time/real_time",
         "mask-referenced x2, linear, ours/libvips cubic",
         check_after_run("BM_ours_maskref_enlarge/0/process_time/real_time", enlarged_output,
                         [](const Bytes& out) { return check_enlarged(0, out); })},
        {"BM_ours_maskref_enlarge/1/process_time/real_time", "BM_vips_resize_cubic/process_time/real_time",
         "mask-referenced x2, cubic, ours/libvips cubic",
         check_after_run("BM_ours_maskref_enlarge/1/process_time/real_time", enlarged_output,
                         [](const Bytes& out) { return check_enlarged(1, out); })},
    });
    benchmark::Shutdown();
    vips_shutdown();
    return status;
}
