// Rotation by 90 degrees of an A0 page at 600 dpi (19866 x 28087 pixels, bilevel, text-like) held in memory,
// as packed rows (band rotation) and as run lines (run-line rotation), and of an A3 page at 600 dpi in
// colour (7016 x 9921, 24-bit, band rotation), beside Leptonica (pixRotate90) and libvips (vips_rot, one
// thread, cache off) on the same pixels. Every packed path writes a whole output image; the run-line path
// reads its output lines one by one.
//
// After the timings the program prints the peak of the memory that our stages allocate while they are
// created and read, counted by operator new: the held image (the rotated page in the band stages, the
// source page in the whole-image stages, the runs of every output line in the run-line stage) plus the
// working buffers. The source and the caller's line buffer are not counted.
//
// Layouts differ where the libraries' own do: Leptonica keeps RGB as 32 bits a pixel, libvips keeps a
// bilevel page as one byte a pixel.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <vips/vips.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codec/RstRLELine.h"
#include "geometry/RstRotate.h"
#include "geometry/RstRotate90.h"
#include "bench_page.h"
#include "counting_new.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"
#include "vips_single_thread.h"

namespace {

using namespace bench;

// Text-like bilevel page: lines of glyph boxes with strokes between margins.
Page make_text_page()
{
    Page p{1, 19866, 28087, (19866 + 7) / 8, {}};
    p.data.assign(static_cast<std::size_t>(p.row_bytes) * p.height, 0);
    std::uint32_t x = 7;
    auto rnd = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
    auto set = [&p](int px, int py) {
        p.data[static_cast<std::size_t>(p.row_bytes) * py + px / 8] |= static_cast<unsigned char>(0x80 >> (px % 8));
    };
    for (int top = 600; top + 60 < p.height - 600; top += 100) {
        for (int left = 600; left + 40 < p.width - 600; left += 48) {
            if (rnd() % 7 == 0)
                continue;
            for (int s = 0; s < 3; ++s) {
                const bool vertical = rnd() & 1;
                const int at = static_cast<int>(rnd() % 36);
                for (int t = 0; t < 6; ++t)
                    for (int u = 0; u < 50; ++u)
                        vertical ? set(left + at + t, top + u) : set(left + u * 40 / 50, top + at + t);
            }
        }
    }
    return p;
}

Page make_color_page()
{
    Page p{24, 7016, 9921, 7016 * 3, {}};
    p.data.resize(static_cast<std::size_t>(p.row_bytes) * p.height);
    std::uint32_t x = 9;
    for (auto& b : p.data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 20);
    }
    return p;
}

const Page& page(int bits)
{
    static const Page one = make_text_page();
    static const Page rgb = make_color_page();
    return bits == 1 ? one : rgb;
}

// The bilevel page as run lines, encoded once.
const std::vector<std::vector<std::int32_t>>& run_lines()
{
    static const std::vector<std::vector<std::int32_t>> lines = [] {
        const Page& p = page(1);
        std::vector<std::vector<std::int32_t>> out;
        for (int y = 0; y < p.height; ++y) {
            const unsigned char* row = p.data.data() + static_cast<std::size_t>(p.row_bytes) * y;
            std::vector<std::int32_t> l;
            for (int x = 0; x < p.width;) {
                if (!(row[x / 8] & (0x80 >> (x % 8)))) {
                    ++x;
                    continue;
                }
                int e = x;
                while (e + 1 < p.width && (row[(e + 1) / 8] & (0x80 >> ((e + 1) % 8))))
                    ++e;
                l.push_back(x);
                l.push_back(e);
                x = e + 1;
            }
            l.push_back(-1);
            l.push_back(-1);
            out.push_back(std::move(l));
        }
        return out;
    }();
    return lines;
}

class RunLineReader : public RstRead {
public:
    void header(RstHeader& out) override { out = page_header(page(1), RST_ENCODE_RLE); }
    int read(unsigned char* line) override
    {
        const auto& lines = run_lines();
        if (row_ >= lines.size())
            return 0;
        const auto& l = lines[row_++];
        std::memcpy(line, l.data(), l.size() * 4);
        return static_cast<int>(l.size() * 4);
    }
    void reset() override { row_ = 0; }
    int row_bytes() override { return static_cast<int>(rst_rle_line_bytes64(page(1).width)); }

private:
    std::size_t row_ = 0;
};

// Reads every line of the stage into one output image (packed), or line by line (run lines).
std::size_t drain(RstRead* stage, Bytes* image)
{
    const int rb = stage->row_bytes();
    Bytes line(static_cast<std::size_t>(rb));
    std::size_t at = 0;
    int n = 0;
    while ((n = stage->read(image ? image->data() + at : line.data())) > 0)
        at += static_cast<std::size_t>(image ? rb : n);
    stage->end();
    return at;
}

void BM_ours_rot90(benchmark::State& state)
{
    const Page& p = page(static_cast<int>(state.range(0)));
    Bytes out(p.data.size() + 16384);
    for (auto _ : state) {
        RstRead* r = RstRotate::create(new PageReader(p), 90, nullptr, 0);
        benchmark::DoNotOptimize(drain(r, &out));
    }
}

void BM_ours_rot90_runs(benchmark::State& state)
{
    run_lines();
    for (auto _ : state) {
        RstRead* r = RstRotate::create(new RunLineReader, 90, nullptr, 0);
        benchmark::DoNotOptimize(drain(r, nullptr));
    }
}

void BM_leptonica_rot90(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    static PIX* one = nullptr;
    static PIX* rgb = nullptr;
    PIX*& pix = bits == 1 ? one : rgb;
    if (!pix)
        pix = lept_page(page(bits));
    for (auto _ : state) {
        PIX* out = pixRotate90(pix, 1);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
}

const Bytes& vips_pixels(int bits)
{
    static const Bytes one = vips_bilevel(page(1));
    return bits == 1 ? one : page(24).data;
}

void BM_vips_rot90(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const Page& p = page(bits);
    const Bytes& px = vips_pixels(bits);
    run_vips(state, p, px, [](VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D90, nullptr); });
}

#define ROTATE_BENCH(fn) BENCHMARK(fn)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->MinTime(3.0)
ROTATE_BENCH(BM_ours_rot90);
ROTATE_BENCH(BM_leptonica_rot90);
ROTATE_BENCH(BM_vips_rot90);
BENCHMARK(BM_ours_rot90_runs)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Peak bytes our stage allocates while it is created and read, source and output excluded.
double peak_mb(RstRead* (*make)(), bool whole_image)
{
    RstRead* src = make();
    const std::size_t base = peak_start();
    RstRead* r = whole_image ? RstRotate90::create(src, 90, false) : RstRotate::create(src, 90, nullptr, 0);
    drain(r, nullptr);
    return peak_mib_since(base);
}

} // namespace

int main(int argc, char** argv)
{
    bench::init_vips_single_threaded(argv[0]);
    benchmark::Initialize(&argc, argv);
    bench::run_and_print_ratios({
        {"BM_ours_rot90/1/min_time:3.000", "BM_leptonica_rot90/1/min_time:3.000", "rot90 A0 1-bit bands, ours/leptonica"},
        {"BM_ours_rot90/1/min_time:3.000", "BM_vips_rot90/1/min_time:3.000", "rot90 A0 1-bit bands, ours/libvips"},
        {"BM_ours_rot90_runs/min_time:3.000", "BM_leptonica_rot90/1/min_time:3.000", "rot90 A0 run lines, ours/leptonica"},
        {"BM_ours_rot90_runs/min_time:3.000", "BM_vips_rot90/1/min_time:3.000", "rot90 A0 run lines, ours/libvips"},
        {"BM_ours_rot90/24/min_time:3.000", "BM_leptonica_rot90/24/min_time:3.000", "rot90 A3 24-bit bands, ours/leptonica"},
        {"BM_ours_rot90/24/min_time:3.000", "BM_vips_rot90/24/min_time:3.000", "rot90 A3 24-bit bands, ours/libvips"},
    });
    const double page1 = double(page(1).data.size()) / (1 << 20), page24 = double(page(24).data.size()) / (1 << 20);
    run_lines();
    std::printf("peak memory rot90 A0 1-bit bands      = %8.1f MB (page %.1f MB)\n",
                peak_mb([]() -> RstRead* { return new PageReader(page(1)); }, false), page1);
    std::printf("peak memory rot90 A0 1-bit whole image = %8.1f MB\n",
                peak_mb([]() -> RstRead* { return new PageReader(page(1)); }, true));
    std::printf("peak memory rot90 A0 run lines         = %8.1f MB\n", peak_mb([]() -> RstRead* { return new RunLineReader; }, false));
    std::printf("peak memory rot90 A3 24-bit bands      = %8.1f MB (page %.1f MB)\n",
                peak_mb([]() -> RstRead* { return new PageReader(page(24)); }, false), page24);
    std::printf("peak memory rot90 A3 24-bit whole image = %8.1f MB\n",
                peak_mb([]() -> RstRead* { return new PageReader(page(24)); }, true));
    benchmark::Shutdown();
    vips_shutdown();
    return 0;
}
