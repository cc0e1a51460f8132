// Clipping and left-right mirroring of pages at 600 dpi held in memory: an A0 bilevel page (19866 x 28087
// pixels; clip at x mod 8 = 3, and mirror) and an A3 colour page (7016 x 9921, 24-bit; clip and mirror),
// beside Leptonica (pixClipRectangle, pixFlipLR) and libvips (vips_extract_area, vips_flip, one thread,
// cache off) on the same pixels, with a plain copy of the output bytes as the floor. Every path writes a
// whole new output image, allocated inside its timing by the same allocator on every side (FreshImage).
//
// Layouts differ where the libraries' own do: Leptonica keeps RGB as 32 bits a pixel (pixFlipLR has no
// 24-bit form), libvips keeps a bilevel page as one byte a pixel.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <vips/vips.h>

#include <cstring>
#include <memory>
#include <vector>

#include "geometry/RstClip.h"
#include "geometry/RstMirrorX.h"
#include "bench_page.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"
#include "vips_single_thread.h"

namespace {

using namespace bench;

constexpr int kWidth1 = 19866, kHeight1 = 28087, kWidth24 = 7016, kHeight24 = 9921;
// The clip keeps the page less a margin, starting inside a byte.
constexpr int kLeft = 1003;
constexpr int kTop = 1000;

Page make_page(int bits, int width, int height)
{
    Page p{bits, width, height, bits == 1 ? (width + 7) / 8 : width * 3, {}};
    p.data.resize(static_cast<std::size_t>(p.row_bytes) * height);
    std::uint32_t x = 7;
    for (auto& b : p.data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 20);
    }
    return p;
}

const Page& page(int bits)
{
    static const Page one = make_page(1, kWidth1, kHeight1);
    static const Page rgb = make_page(24, kWidth24, kHeight24);
    return bits == 1 ? one : rgb;
}

int clip_width(const Page& p) { return p.width - 2 * kLeft; }
int clip_height(const Page& p) { return p.height - 2 * kTop; }

// Reads the stage into one output image.
void run_stage(benchmark::State& state, RstRead* stage, std::size_t out_bytes)
{
    const int rb = stage->row_bytes();
    const FreshImage out(out_bytes + static_cast<std::size_t>(rb));
    std::size_t at = 0;
    while (out.data && stage->read(out.data + at) == rb)
        at += static_cast<std::size_t>(rb);
    benchmark::DoNotOptimize(out.data);
    stage->end();
    if (at != out_bytes)
        state.SkipWithError("short output");
}

void BM_ours_clip(benchmark::State& state)
{
    const Page& p = page(static_cast<int>(state.range(0)));
    const std::size_t out_bytes =
        static_cast<std::size_t>(rst_line_bytes64(clip_width(p), p.bits == 1 ? 1 : 3, p.bits == 1 ? 1 : 8)) *
        clip_height(p);
    for (auto _ : state)
        run_stage(state, RstClip::create(new PageReader(p), kLeft, kTop, clip_width(p), clip_height(p)), out_bytes);
}

void BM_ours_mirror(benchmark::State& state)
{
    const Page& p = page(static_cast<int>(state.range(0)));
    for (auto _ : state)
        run_stage(state, RstMirrorX::create(new PageReader(p)), p.data.size());
}

// The floor: the output bytes of the clip copied row by row.
void BM_copy_clip(benchmark::State& state)
{
    const Page& p = page(static_cast<int>(state.range(0)));
    const std::size_t rb = static_cast<std::size_t>(rst_line_bytes64(clip_width(p), p.bits == 1 ? 1 : 3, p.bits == 1 ? 1 : 8));
    for (auto _ : state) {
        const FreshImage out(rb * clip_height(p));
        for (int y = 0; y < clip_height(p); ++y)
            std::memcpy(out.data + rb * y, p.data.data() + static_cast<std::size_t>(p.row_bytes) * (y + kTop) + kLeft / 8, rb);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_copy_mirror(benchmark::State& state)
{
    const Page& p = page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const FreshImage out(p.data.size());
        std::memcpy(out.data, p.data.data(), p.data.size());
        benchmark::DoNotOptimize(out.data);
    }
}

PIX* lept(int bits)
{
    static PIX* one = lept_page(page(1));
    static PIX* rgb = lept_page(page(24));
    return bits == 1 ? one : rgb;
}

void BM_leptonica_clip(benchmark::State& state)
{
    const Page& p = page(static_cast<int>(state.range(0)));
    PIX* pix = lept(p.bits);
    BOX* box = boxCreate(kLeft, kTop, clip_width(p), clip_height(p));
    for (auto _ : state) {
        PIX* out = pixClipRectangle(pix, box, nullptr);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    boxDestroy(&box);
}

void BM_leptonica_mirror(benchmark::State& state)
{
    PIX* pix = lept(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        PIX* out = pixFlipLR(nullptr, pix);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
}

// The page as libvips pixels: one byte a pixel for bilevel (0 or 255), three for RGB.
const Bytes& vips_pixels(int bits)
{
    static const Bytes one = vips_bilevel(page(1));
    return bits == 1 ? one : page(24).data;
}

template <class Op>
void run_vips(benchmark::State& state, int bits, Op op)
{
    const Page& p = page(bits);
    bench::run_vips(state, p, vips_pixels(bits), [&p, &op](VipsImage* in, VipsImage** out) { return op(in, out, p); });
}

void BM_vips_clip(benchmark::State& state)
{
    run_vips(state, static_cast<int>(state.range(0)), [](VipsImage* in, VipsImage** out, const Page& p) {
        return vips_extract_area(in, out, kLeft, kTop, clip_width(p), clip_height(p), nullptr);
    });
}

void BM_vips_mirror(benchmark::State& state)
{
    run_vips(state, static_cast<int>(state.range(0)), [](VipsImage* in, VipsImage** out, const Page&) {
        return vips_flip(in, out, VIPS_DIRECTION_HORIZONTAL, nullptr);
    });
}

#define GEOMETRY_BENCH(fn) BENCHMARK(fn)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime()
GEOMETRY_BENCH(BM_ours_clip);
GEOMETRY_BENCH(BM_leptonica_clip);
GEOMETRY_BENCH(BM_vips_clip);
GEOMETRY_BENCH(BM_copy_clip);
GEOMETRY_BENCH(BM_ours_mirror);
GEOMETRY_BENCH(BM_leptonica_mirror);
GEOMETRY_BENCH(BM_vips_mirror);
GEOMETRY_BENCH(BM_copy_mirror);

} // namespace

int main(int argc, char** argv)
{
    bench::init_vips_single_threaded(argv[0]);
    bench::lept_use_fresh_images();
    benchmark::Initialize(&argc, argv);
    bench::run_and_print_ratios({
        {"BM_ours_clip/1/min_time:3.000/process_time", "BM_leptonica_clip/1/min_time:3.000/process_time", "clip A0 1-bit x%8=3, ours/leptonica"},
        {"BM_ours_clip/1/min_time:3.000/process_time", "BM_vips_clip/1/min_time:3.000/process_time", "clip A0 1-bit x%8=3, ours/libvips"},
        {"BM_ours_clip/1/min_time:3.000/process_time", "BM_copy_clip/1/min_time:3.000/process_time", "clip A0 1-bit x%8=3, ours/copy"},
        {"BM_ours_clip/24/min_time:3.000/process_time", "BM_leptonica_clip/24/min_time:3.000/process_time", "clip A3 24-bit, ours/leptonica"},
        {"BM_ours_clip/24/min_time:3.000/process_time", "BM_vips_clip/24/min_time:3.000/process_time", "clip A3 24-bit, ours/libvips"},
        {"BM_ours_clip/24/min_time:3.000/process_time", "BM_copy_clip/24/min_time:3.000/process_time", "clip A3 24-bit, ours/copy"},
        {"BM_ours_mirror/1/min_time:3.000/process_time", "BM_leptonica_mirror/1/min_time:3.000/process_time", "mirror A0 1-bit, ours/leptonica"},
        {"BM_ours_mirror/1/min_time:3.000/process_time", "BM_vips_mirror/1/min_time:3.000/process_time", "mirror A0 1-bit, ours/libvips"},
        {"BM_ours_mirror/1/min_time:3.000/process_time", "BM_copy_mirror/1/min_time:3.000/process_time", "mirror A0 1-bit, ours/copy"},
        {"BM_ours_mirror/24/min_time:3.000/process_time", "BM_leptonica_mirror/24/min_time:3.000/process_time", "mirror A3 24-bit, ours/leptonica"},
        {"BM_ours_mirror/24/min_time:3.000/process_time", "BM_vips_mirror/24/min_time:3.000/process_time", "mirror A3 24-bit, ours/libvips"},
        {"BM_ours_mirror/24/min_time:3.000/process_time", "BM_copy_mirror/24/min_time:3.000/process_time", "mirror A3 24-bit, ours/copy"},
    });
    benchmark::Shutdown();
    vips_shutdown();
    return 0;
}
