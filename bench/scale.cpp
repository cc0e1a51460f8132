// Previews of A0 pages into a 1024 x 768 box, one thread for every path:
// - bilevel, 600 dpi (19866 x 28087), a text page and a dense-noise page as packed rows in memory, through
//   the bilevel preview chain (run lines, nearest neighbour to 7000 pixels on the long side, OR-reduction
//   to four times the box, back to bytes, integer area reduction by 4 on both axes), beside Leptonica's
//   pixScaleToGray on the same rows and libvips' vips_thumbnail_image on them as bytes of 0 and 255;
// - 8-bit gray, 600 dpi, through the resolution-conversion strategy (RstScale::Rescon), and 24-bit RGB,
//   300 dpi (9933 x 14043), through RstScale::Projection, beside vips_resize (linear kernel),
//   vips_thumbnail_image and Leptonica's pixScaleAreaMap.
// Every run checks the output size; the PSNR of our preview against libvips' thumbnail and the peak
// resident memory of the process so far are reported as counters. The bilevel chain's OR-reduction keeps
// every black pixel of a cell of about 2.3 x 2.3 pixels of the 7000-pixel image, so its previews carry
// far more ink than libvips' area average (about 3 times on the text page, nearly all on the noise page)
// and their PSNR against it is low by design; for them `same_as_runs` (1 or 0) checks the preview
// against the same chain with the scaled lines laid out run by run. The filters differ from side to side,
// so the previews are not compared: before timing, each pair's check makes both previews and checks ours
// against its reference (the same ink-keeping reduction computed here in double for bilevel pages, the
// plain area average of the page for the others), within the tolerances check_against_reference states.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <sys/resource.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "codec/RstDecodeRLE.h"
#include "codec/RstEncodeRLE.h"
#include "color/RstConvertBits.h"
#include "geometry/RstScale.h"
#include "geometry/RstScaleCommand.h"
#include "geometry/RstScaleIAR.h"
#include "ratio_report.h"
#include "bench_page.h"
#include "output_check.h"
#include "vips_single_thread.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kBoxWidth = 1024;
constexpr int kBoxHeight = 768;

using bench::Page;
using bench::PageReader;

// The bounds of the previews' checks (check_against_reference). The RGB projection averages each cell as
// the reference does (cell borders in Q12 steps: within 1.3 of it, 4.4 % of the samples off its rounded
// value); the gray resolution conversion gets there through integer reductions (0.33 off on average, 12.7 %
// off; up to 35 in a few samples). The bilevel previews come within the rounding of the same reduction
// computed here (bench::BilevelPreviewReference::kRoundingWorst in every sample): on the text and noise
// pages 0.27 and 0.01 off on average, bias +0.17 and -0.01, 8.2 % and 0 % of the samples off its rounded
// value, correlated by 1.0000.
constexpr double kProjectionWorst = 1.5;
constexpr double kProjectionOff = 0.08;
constexpr double kResconMean = 0.5;
constexpr double kResconOff = 0.18;
constexpr double kSmoothBias = 0.08;
constexpr double kBilevelMean = 0.3;
constexpr double kBilevelBias = 0.2;
constexpr double kBilevelOff = 0.1;
constexpr double kBilevelCorrelation = 0.999;

// A text-like page: rows of glyph strokes on white, black = 1.
Page text_page()
{
    Page p{1, 19866, 28087, (19866 + 7) / 8, {}};
    p.data.assign(static_cast<std::size_t>(p.row_bytes) * p.height, 0);
    std::mt19937 rng(7);
    for (int top = 200; top + 48 < p.height - 200; top += 72) {
        for (int x = 300; x + 40 < p.width - 300;) {
            const int gw = 14 + static_cast<int>(rng() % 20);
            if (rng() % 7 == 0) {
                x += gw + 18;
                continue;
            }
            const unsigned shape = rng();
            for (int y = top; y < top + 44; ++y)
                for (int s = 0; s < 4; ++s)
                    if (shape >> ((y - top) / 11 * 4 + s) & 1)
                        for (int k = x + s * gw / 4; k < x + s * gw / 4 + 4; ++k)
                            p.data[static_cast<std::size_t>(p.row_bytes) * y + k / 8] |=
                                static_cast<unsigned char>(0x80 >> (k % 8));
            x += gw + 6;
        }
    }
    return p;
}

Page noise_page()
{
    Page p{1, 19866, 28087, (19866 + 7) / 8, {}};
    p.data.resize(static_cast<std::size_t>(p.row_bytes) * p.height);
    std::mt19937 rng(3);
    for (auto& b : p.data)
        b = static_cast<unsigned char>(rng());
    for (int y = 0; y < p.height; ++y)
        p.data[static_cast<std::size_t>(p.row_bytes) * y + p.row_bytes - 1] &= 0xFC; // 19866 % 8 = 2
    return p;
}

// A smooth page with some detail: gradients and a ripple.
Page smooth_page(int width, int height, int samples)
{
    Page p{8 * samples, width, height, width * samples, {}};
    p.data.resize(static_cast<std::size_t>(p.row_bytes) * height);
    std::vector<double> wave(static_cast<std::size_t>(width) * samples);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < samples; ++c)
            wave[static_cast<std::size_t>(x) * samples + c] = 40 * std::sin((x + c * 100) / 300.0);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = p.data.data() + static_cast<std::size_t>(p.row_bytes) * y;
        const double across = std::cos(y / 500.0);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c)
                row[x * samples + c] = static_cast<unsigned char>(
                    (x * 255 / width + y * 255 / height) / 2 + wave[static_cast<std::size_t>(x) * samples + c] * across + 20);
    }
    return p;
}

const Page& page(int which)
{
    static const Page text = text_page();
    static const Page noise = noise_page();
    static const Page gray = smooth_page(19866, 28087, 1);
    static const Page rgb = smooth_page(9933, 14043, 3);
    switch (which) {
    case 0:
        return text;
    case 1:
        return noise;
    case 2:
        return gray;
    default:
        return rgb;
    }
}

// The box fit of the preview: both sides scaled by the smaller ratio, at least 1.
void fit(const Page& p, int& w, int& h)
{
    const double r = std::min(double(kBoxWidth) / p.width, double(kBoxHeight) / p.height);
    w = std::max(1, static_cast<int>(p.width * r));
    h = std::max(1, static_cast<int>(p.height * r));
}


// The bilevel preview chain into the box; with `runs` the run decoder gets the scaled lines as runs.
RstRead* bilevel_preview(const Page& p, int w, int h, bool runs = false)
{
    RstRead* r = RstEncodeRLE::create(new PageReader(p));
    const int longer = std::max(p.width, p.height);
    if (longer > 7000) {
        const double ratio = 7000.0 / longer;
        r = RstScaleNN::create(r, static_cast<int>(p.width * ratio), static_cast<unsigned>(p.height * ratio));
    }
    r = RstScaleOR::create(r, 4 * w, static_cast<unsigned>(4 * h));
    if (runs)
        r = new RstReadDecorator(r);
    r = RstConvertBits1To8::create(RstDecodeRLE::create(r), 0, 255);
    if (p.width < p.height)
        return RstScaleHeightIAR::create(RstScaleWidthIAR::create(r, 4), 4);
    return RstScaleWidthIAR::create(RstScaleHeightIAR::create(r, 4), 4);
}

RstRead* ours(const Page& p, int w, int h, bool runs = false)
{
    if (p.bits == 1)
        return bilevel_preview(p, w, h, runs);
    if (p.bits == 8)
        return RstScale::Rescon().scale(new PageReader(p), w, static_cast<unsigned>(h));
    return RstScale::Projection().scale(new PageReader(p), w, static_cast<unsigned>(h));
}

double peak_mb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

double psnr(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// The page as libvips bytes (bilevel as 0 or 255, black = 255 as in our preview).
const Bytes& vips_bytes(int which)
{
    static Bytes cache[2];
    const Page& p = page(which);
    if (p.bits != 1)
        return p.data;
    if (cache[which].empty())
        cache[which] = bench::vips_bilevel(p);
    return cache[which];
}

Bytes vips_run(int which, int mode, int w, int h)
{
    const Page& p = page(which);
    const Bytes& px = vips_bytes(which);
    VipsImage* in = vips_image_new_from_memory(px.data(), px.size(), p.width, p.height, p.bits == 24 ? 3 : 1,
                                               VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    int rc = 0;
    if (mode == 0)
        rc = vips_thumbnail_image(in, &out, kBoxWidth, "height", kBoxHeight, nullptr);
    else
        rc = vips_resize(in, &out, double(w) / p.width, "vscale", double(h) / p.height, "kernel", VIPS_KERNEL_LINEAR,
                         nullptr);
    Bytes result;
    if (rc == 0) {
        size_t size = 0;
        void* mem = vips_image_write_to_memory(out, &size);
        result.assign(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + size);
        g_free(mem);
        g_object_unref(out);
    }
    g_object_unref(in);
    return result;
}

Bytes ours_run(int which, int w, int h, bool runs = false)
{
    RstRead* r = ours(page(which), w, h, runs);
    if (!r)
        return {};
    const int rb = r->row_bytes();
    Bytes out(static_cast<std::size_t>(rb) * h + static_cast<std::size_t>(rb));
    std::size_t at = 0;
    while (at + static_cast<std::size_t>(rb) <= out.size() && r->read(out.data() + at) == rb)
        at += static_cast<std::size_t>(rb);
    r->end();
    out.resize(at);
    return out;
}

void BM_ours(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    int w = 0, h = 0;
    fit(page(which), w, h);
    const std::size_t want = static_cast<std::size_t>(w) * h * (page(which).bits == 24 ? 3 : 1);
    Bytes out;
    for (auto _ : state) {
        out = ours_run(which, w, h);
        if (out.size() != want)
            state.SkipWithError("wrong output size");
    }
    const Bytes theirs = vips_run(which, 0, w, h);
    state.counters["psnr_vs_vips_thumbnail"] = psnr(out, theirs);
    if (page(which).bits == 1)
        state.counters["same_as_runs"] = out == ours_run(which, w, h, true);
    state.counters["peak_MB"] = peak_mb();
}

void BM_vips_thumbnail(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    int w = 0, h = 0;
    fit(page(which), w, h);
    for (auto _ : state)
        if (vips_run(which, 0, w, h).empty())
            state.SkipWithError(vips_error_buffer());
    state.counters["peak_MB"] = peak_mb();
}

void BM_vips_resize(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    int w = 0, h = 0;
    fit(page(which), w, h);
    for (auto _ : state)
        if (vips_run(which, 1, w, h).empty())
            state.SkipWithError(vips_error_buffer());
    state.counters["peak_MB"] = peak_mb();
}

PIX* lept(int which)
{
    static PIX* pages[4] = {};
    if (!pages[which])
        pages[which] = bench::lept_page(page(which));
    return pages[which];
}

void BM_leptonica(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    PIX* pix = lept(which);
    int w = 0, h = 0;
    fit(page(which), w, h);
    const float scale = static_cast<float>(std::min(double(kBoxWidth) / page(which).width, double(kBoxHeight) / page(which).height));
    for (auto _ : state) {
        PIX* out = page(which).bits == 1 ? pixScaleToGray(pix, scale) : pixScaleAreaMap(pix, scale, scale);
        if (!out)
            state.SkipWithError("leptonica failed");
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    state.counters["peak_MB"] = peak_mb();
}

// Leptonica's preview in our layout (8-bit gray, or 3 bytes a pixel), with its width and height.
Bytes lept_run(int which, int& w, int& h)
{
    const float scale =
        static_cast<float>(std::min(double(kBoxWidth) / page(which).width, double(kBoxHeight) / page(which).height));
    PIX* out = page(which).bits == 1 ? pixScaleToGray(lept(which), scale) : pixScaleAreaMap(lept(which), scale, scale);
    Bytes result;
    if (!out)
        return result;
    w = pixGetWidth(out);
    h = pixGetHeight(out);
    const int depth = pixGetDepth(out);
    for (int y = 0; y < h; ++y) {
        const l_uint32* line = pixGetData(out) + static_cast<std::size_t>(pixGetWpl(out)) * y;
        for (int x = 0; x < w; ++x) {
            if (depth == 8) {
                result.push_back(static_cast<unsigned char>(GET_DATA_BYTE(line, x)));
            } else {
                result.push_back(static_cast<unsigned char>(line[x] >> 24));
                result.push_back(static_cast<unsigned char>(line[x] >> 16));
                result.push_back(static_cast<unsigned char>(line[x] >> 8));
            }
        }
    }
    pixDestroy(&out);
    return result;
}

// The independent preview our previews are checked against: the page's area average over each preview
// pixel's cell, in double (bench::AreaAverage), bilevel black counted as 255 as in our previews.
std::vector<double> compute_area_average(const Page& p, int w, int h)
{
    const std::size_t samples = p.bits == 24 ? 3 : 1;
    bench::AreaAverage average(std::size_t(p.width), std::size_t(p.height), std::size_t(w), std::size_t(h), samples);
    Bytes levels(static_cast<std::size_t>(p.width));
    for (int y = 0; y < p.height; ++y) {
        const unsigned char* row = p.data.data() + static_cast<std::size_t>(y) * p.row_bytes;
        if (p.bits == 1) {
            for (int x = 0; x < p.width; ++x)
                levels[static_cast<std::size_t>(x)] = (row[x / 8] >> (7 - x % 8) & 1) ? 255 : 0;
            row = levels.data();
        }
        average.add_row(row);
    }
    return average.averages();
}

// The area average of page `which` into its box, made once.
const std::vector<double>& area_average(int which)
{
    static std::vector<double> made[4];
    if (made[which].empty()) {
        int w = 0, h = 0;
        fit(page(which), w, h);
        made[which] = compute_area_average(page(which), w, h);
    }
    return made[which];
}

// The same ink-keeping reduction as the bilevel preview chain computed here in double
// (bench::BilevelPreviewReference) from page `which`, made once.
const std::vector<double>& bilevel_reduction(int which, int w, int h)
{
    static std::vector<double> made[2];
    if (made[which].empty()) {
        const Page& p = page(which);
        bench::BilevelPreviewReference reference(std::size_t(p.width), std::size_t(p.height), std::size_t(w),
                                                 std::size_t(h), 1);
        if (!reference.refused().empty())
            return made[which];
        for (int y = 0; y < p.height; ++y)
            reference.add_row(p.data.data() + static_cast<std::size_t>(y) * p.row_bytes);
        made[which] = reference.ink();
    }
    return made[which];
}

// Our preview against its reference (bench::check_against_reference): never one level throughout, no row
// repeating the one above where the reference's differ, rows matched by level. Gray and RGB, whose
// reductions average: against the page's area average, close to it sample by sample (bounds above),
// without bias beyond kSmoothBias (+1 on a tenth of the samples is 0.1). Bilevel, whose chain keeps every
// black pixel that its nearest-neighbour step samples in each OR cell and so carries more ink than the
// average: against the same reduction computed here in double, within its rounding (bounds above).
std::string check_against_reference(int which, int w, int h, Bytes ours)
{
    const Page& p = page(which);
    const std::size_t row_samples = static_cast<std::size_t>(w) * (p.bits == 24 ? 3 : 1);
    bench::spoil_for_self_test(ours, row_samples, p.bits == 24 ? 3 : 1);
    const std::vector<double>& ref = p.bits == 1 ? bilevel_reduction(which, w, h) : area_average(which);
    if (ours.size() != ref.size())
        return "our preview has " + std::to_string(ours.size()) + " bytes, the reference " +
               std::to_string(ref.size());
    bench::ReferenceBounds bounds;
    bounds.rows = bench::ReferenceBounds::kLevels;
    if (p.bits == 1) {
        bounds.worst = bench::BilevelPreviewReference::kRoundingWorst;
        bounds.mean = kBilevelMean;
        bounds.bias = kBilevelBias;
        bounds.off_share = kBilevelOff;
        bounds.correlation = kBilevelCorrelation;
        return bench::check_against_reference(ours, ref, row_samples, bounds,
                                              "other filters than theirs, checked against the same reduction "
                                              "computed here");
    }
    if (p.bits == 24) {
        bounds.worst = kProjectionWorst;
        bounds.off_share = kProjectionOff;
    } else {
        bounds.mean = kResconMean;
        bounds.off_share = kResconOff;
    }
    bounds.bias = kSmoothBias;
    return bench::check_against_reference(ours, ref, row_samples, bounds,
                                          "other filters than theirs, checked against the page's area average");
}

// Both previews made once: theirs must exist; ours is checked against the page's area average.
// side: 0 libvips' thumbnail, 1 libvips' resize, 2 Leptonica.
std::string check(int which, int side)
{
    int w = 0, h = 0;
    fit(page(which), w, h);
    const Bytes ours = ours_run(which, w, h);
    int tw = w, th = h;
    const Bytes theirs = side == 2 ? lept_run(which, tw, th) : vips_run(which, side, w, h);
    if (ours.empty() || theirs.empty())
        return ours.empty() ? "no preview of ours" : "no preview of theirs";
    return check_against_reference(which, w, h, ours);
}

#define SCALE_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()
SCALE_BENCH(BM_ours)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
SCALE_BENCH(BM_leptonica)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
SCALE_BENCH(BM_vips_thumbnail)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
SCALE_BENCH(BM_vips_resize)->Arg(2)->Arg(3);

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    bench::init_vips_single_threaded(argv[0]);
    benchmark::Initialize(&argc, argv);
    const int status = bench::run_and_print_ratios({
        {"BM_ours/0/iterations:3/process_time", "BM_vips_thumbnail/0/iterations:3/process_time", "bilevel text page preview, ours/libvips thumbnail", [] { return check(0, 0); }},
        {"BM_ours/0/iterations:3/process_time", "BM_leptonica/0/iterations:3/process_time", "bilevel text page preview, ours/leptonica pixScaleToGray", [] { return check(0, 2); }},
        {"BM_ours/1/iterations:3/process_time", "BM_vips_thumbnail/1/iterations:3/process_time", "bilevel noise page preview, ours/libvips thumbnail", [] { return check(1, 0); }},
        {"BM_ours/1/iterations:3/process_time", "BM_leptonica/1/iterations:3/process_time", "bilevel noise page preview, ours/leptonica pixScaleToGray", [] { return check(1, 2); }},
        {"BM_ours/2/iterations:3/process_time", "BM_vips_resize/2/iterations:3/process_time", "gray rescon preview, ours/libvips resize", [] { return check(2, 1); }},
        {"BM_ours/2/iterations:3/process_time", "BM_vips_thumbnail/2/iterations:3/process_time", "gray rescon preview, ours/libvips thumbnail", [] { return check(2, 0); }},
        {"BM_ours/2/iterations:3/process_time", "BM_leptonica/2/iterations:3/process_time", "gray rescon preview, ours/leptonica pixScaleAreaMap", [] { return check(2, 2); }},
        {"BM_ours/3/iterations:3/process_time", "BM_vips_resize/3/iterations:3/process_time", "rgb projection preview, ours/libvips resize", [] { return check(3, 1); }},
        {"BM_ours/3/iterations:3/process_time", "BM_vips_thumbnail/3/iterations:3/process_time", "rgb projection preview, ours/libvips thumbnail", [] { return check(3, 0); }},
        {"BM_ours/3/iterations:3/process_time", "BM_leptonica/3/iterations:3/process_time", "rgb projection preview, ours/leptonica pixScaleAreaMap", [] { return check(3, 2); }},
    });
    benchmark::Shutdown();
    vips_shutdown();
    return status;
}
