// Clipping and left-right mirroring of pages at 600 dpi held in memory: an A0 bilevel page (19866 x 28087
// pixels; clip at x mod 8 = 3, and mirror) and an A3 colour page (7016 x 9921, 24-bit; clip and mirror),
// beside Leptonica (pixClipRectangle, pixFlipLR) and libvips (vips_extract_area, vips_flip, one thread,
// cache off) on the same pixels, with a plain copy of the output bytes as the floor. Every path writes a
// whole new output image, allocated inside its timing by the same allocator on every side (FreshImage).
//
// Layouts differ where the libraries' own do: Leptonica keeps RGB as 32 bits a pixel (pixFlipLR has no
// 24-bit form), libvips keeps a bilevel page as one byte a pixel. Before timing, every side's image is
// brought to our layout and checked equal to ours; the copy is the floor of the cost only (the clip's
// bytes copied without the shift to x mod 8 = 3), so its output is not compared.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <vips/vips.h>

#include <cstring>
#include <memory>
#include <string>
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

// ---- the checks: each side's image in our layout (packed rows of 1 bit, or 3 bytes a pixel) ----

Bytes ours_output(RstRead* stage)
{
    Bytes out;
    if (!stage)
        return out;
    Bytes row(static_cast<std::size_t>(stage->row_bytes()));
    int n = 0;
    while ((n = stage->read(row.data())) > 0)
        out.insert(out.end(), row.begin(), row.begin() + n);
    stage->end();
    return out;
}

Bytes lept_output(PIX* pix)
{
    Bytes out;
    if (!pix)
        return out;
    const std::size_t w = static_cast<std::size_t>(pixGetWidth(pix)), h = static_cast<std::size_t>(pixGetHeight(pix));
    const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(pix));
    const l_uint32* data = pixGetData(pix);
    if (pixGetDepth(pix) == 1) {
        const std::size_t rb = (w + 7) / 8;
        out.resize(rb * h);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t i = 0; i < rb; ++i)
                out[y * rb + i] = static_cast<unsigned char>(data[y * wpl + i / 4] >> (24 - 8 * (i % 4)));
    } else {
        out.resize(w * h * 3);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const l_uint32 v = data[y * wpl + x];
                unsigned char* px = out.data() + (y * w + x) * 3;
                px[0] = static_cast<unsigned char>(v >> 24);
                px[1] = static_cast<unsigned char>(v >> 16);
                px[2] = static_cast<unsigned char>(v >> 8);
            }
    }
    pixDestroy(&pix);
    return out;
}

template <class Op>
Bytes vips_output(int bits, Op op)
{
    const Page& p = page(bits);
    const Bytes& pixels = vips_pixels(bits);
    VipsImage* in = vips_image_new_from_memory(pixels.data(), pixels.size(), p.width, p.height, bits == 24 ? 3 : 1,
                                               VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    Bytes result;
    if (in && op(in, &out, p) == 0) {
        std::size_t size = 0;
        auto* data = static_cast<unsigned char*>(vips_image_write_to_memory(out, &size));
        if (data && bits == 24) {
            result.assign(data, data + size);
        } else if (data) {
            // One byte a pixel, 255 for black, packed into bits.
            const std::size_t w = static_cast<std::size_t>(out->Xsize), h = static_cast<std::size_t>(out->Ysize);
            const std::size_t rb = (w + 7) / 8;
            result.assign(rb * h, 0);
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x)
                    if (data[y * w + x])
                        result[y * rb + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
        g_free(data);
        g_object_unref(out);
    }
    if (in)
        g_object_unref(in);
    return result;
}

std::string check_clip(int bits, bool vips)
{
    const Page& p = page(bits);
    const Bytes ours = ours_output(RstClip::create(new PageReader(p), kLeft, kTop, clip_width(p), clip_height(p)));
    if (vips)
        return first_difference(ours, vips_output(bits, [](VipsImage* in, VipsImage** out, const Page& q) {
                                    return vips_extract_area(in, out, kLeft, kTop, clip_width(q), clip_height(q), nullptr);
                                }));
    BOX* box = boxCreate(kLeft, kTop, clip_width(p), clip_height(p));
    const std::string d = first_difference(ours, lept_output(pixClipRectangle(lept(bits), box, nullptr)));
    boxDestroy(&box);
    return d;
}

std::string check_mirror(int bits, bool vips)
{
    const Bytes ours = ours_output(RstMirrorX::create(new PageReader(page(bits))));
    if (vips)
        return first_difference(ours, vips_output(bits, [](VipsImage* in, VipsImage** out, const Page&) {
                                    return vips_flip(in, out, VIPS_DIRECTION_HORIZONTAL, nullptr);
                                }));
    return first_difference(ours, lept_output(pixFlipLR(nullptr, lept(bits))));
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
    bench::limit_simd();
    bench::init_vips_single_threaded(argv[0]);
    bench::lept_use_fresh_images();
    benchmark::Initialize(&argc, argv);
    std::vector<bench::Ratio> ratios;
    for (const bool mirror : {false, true})
        for (const int bits : {1, 24}) {
            const std::string op = mirror ? "mirror" : "clip";
            const std::string arg = "/" + std::to_string(bits) + "/min_time:3.000/process_time";
            const std::string page = bits == 1 ? (mirror ? "A0 1-bit" : "A0 1-bit x%8=3") : "A3 24-bit";
            const std::string ours = "BM_ours_" + op + arg;
            const auto check = [mirror, bits](bool vips) {
                return [mirror, bits, vips] { return mirror ? check_mirror(bits, vips) : check_clip(bits, vips); };
            };
            ratios.emplace_back(ours, "BM_leptonica_" + op + arg, op + " " + page + ", ours/leptonica", check(false));
            ratios.emplace_back(ours, "BM_vips_" + op + arg, op + " " + page + ", ours/libvips", check(true));
            ratios.emplace_back(ours, "BM_copy_" + op + arg, op + " " + page + ", ours/copy (floor)");
        }
    const int status = bench::run_and_print_ratios(ratios);
    benchmark::Shutdown();
    vips_shutdown();
    return status;
}
