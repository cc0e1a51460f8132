// Rotation by 90 degrees of an A0 page at 600 dpi (19866 x 28087 pixels) held in memory, bilevel and
// text-like as packed rows (band rotation, and the whole-image rotation the entry takes when bands are not
// allowed) and as run lines (run-line rotation), and in 8-bit gray (bands and whole image), and of an A3
// page at 600 dpi in colour (7016 x 9921, 24-bit, bands and whole image), beside Leptonica (pixRotate90)
// and libvips (vips_rot, one thread, cache off) on the same pixels. Every packed path writes a whole output
// image; the run-line path reads its output lines one by one. Each new image, our stages' held images and
// the libraries' output images alike, comes from one allocator inside the timing (bench::FreshImage), and
// the processor time printed is the whole process's (libvips computes on its worker thread).
//
// After the timings the program prints the peak resident memory of each path, one path per fresh process
// of this program: the growth of the resident high-water mark while the stage is created and read line by
// line (the held image and the working buffers; the source page is made before the measurement starts).
//
// Layouts differ where the libraries' own do: Leptonica keeps RGB as 32 bits a pixel, libvips keeps a
// bilevel page as one byte a pixel.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/RstRLELine.h"
#include "geometry/RstRotate.h"
#include "geometry/RstRotate90.h"
#include "bench_page.h"
#include "ratio_report.h"
#include "resident.h"
#include "rst/support/pipeline_util.h"
#include "vips_single_thread.h"

namespace {

using namespace bench;

constexpr int kA0Width = 19866, kA0Height = 28087, kA3Width = 7016, kA3Height = 9921;

// Text-like bilevel page: lines of glyph boxes with strokes between margins.
Page make_text_page()
{
    Page p{1, kA0Width, kA0Height, (kA0Width + 7) / 8, {}};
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

// Pixels of no particular content, one byte each.
void fill_noise(Page& p, std::uint32_t seed)
{
    p.data.resize(static_cast<std::size_t>(p.row_bytes) * p.height);
    std::uint32_t x = seed;
    for (auto& b : p.data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 20);
    }
}

Page make_gray_page()
{
    Page p{8, kA0Width, kA0Height, kA0Width, {}};
    fill_noise(p, 5);
    return p;
}

Page make_color_page()
{
    Page p{24, kA3Width, kA3Height, kA3Width * 3, {}};
    fill_noise(p, 9);
    return p;
}

// The A0 bilevel page (bits 1), the A0 gray page (8) or the A3 colour page (24), each made on first use.
const Page& page(int bits)
{
    if (bits == 1) {
        static const Page one = make_text_page();
        return one;
    }
    if (bits == 8) {
        static const Page gray = make_gray_page();
        return gray;
    }
    static const Page rgb = make_color_page();
    return rgb;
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

// The band rotation (the entry's choice), or the whole-image rotation with `whole`.
RstRead* turn(RstRead* src, bool whole)
{
    return whole ? RstRotate90::create(src, 90, false) : RstRotate::create(src, 90, nullptr, 0);
}

void run_ours(benchmark::State& state, bool whole)
{
    const Page& p = page(static_cast<int>(state.range(0)));
    Bytes out(p.data.size() + 16384);
    for (auto _ : state)
        benchmark::DoNotOptimize(drain(turn(new PageReader(p), whole), &out));
}

void BM_ours_rot90(benchmark::State& state)
{
    run_ours(state, false);
}

void BM_ours_rot90_whole(benchmark::State& state)
{
    run_ours(state, true);
}

void BM_ours_rot90_runs(benchmark::State& state)
{
    run_lines();
    for (auto _ : state) {
        RstRead* r = RstRotate::create(new RunLineReader, 90, nullptr, 0);
        benchmark::DoNotOptimize(drain(r, nullptr));
    }
}

PIX* lept(int bits)
{
    static PIX* one = nullptr;
    static PIX* rgb = nullptr;
    PIX*& pix = bits == 1 ? one : rgb;
    if (!pix)
        pix = lept_page(page(bits));
    return pix;
}

void BM_leptonica_rot90(benchmark::State& state)
{
    PIX* pix = lept(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        PIX* out = pixRotate90(pix, 1);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
}

const Bytes& vips_pixels(int bits)
{
    if (bits == 1) {
        static const Bytes one = vips_bilevel(page(1));
        return one;
    }
    return page(bits).data;
}

void BM_vips_rot90(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const Page& p = page(bits);
    const Bytes& px = vips_pixels(bits);
    run_vips(state, p, px, [](VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D90, nullptr); });
}

#define ROTATE_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime()
ROTATE_BENCH(BM_ours_rot90)->Arg(1)->Arg(8)->Arg(24);
ROTATE_BENCH(BM_ours_rot90_whole)->Arg(1)->Arg(8)->Arg(24);
ROTATE_BENCH(BM_leptonica_rot90)->Arg(1)->Arg(24);
ROTATE_BENCH(BM_vips_rot90)->Arg(1)->Arg(8)->Arg(24);
ROTATE_BENCH(BM_ours_rot90_runs);

// One path of the memory lines, run in a fresh process: "bands", "whole", "runs", "leptonica" or
// "libvips" on the page of `bits`. The growth of the resident high-water mark, in MiB.
double own_peak(const std::string& path, int bits)
{
    if (path == "runs")
        run_lines();
    const Page& p = page(bits);
    PIX* pix = path == "leptonica" ? lept(bits) : nullptr;
    const Bytes& px = path == "libvips" ? vips_pixels(bits) : p.data;
    return bench::own_peak_growth_mib([&] {
        if (pix) {
            PIX* out = pixRotate90(pix, 1);
            const bool made = out != nullptr;
            pixDestroy(&out);
            return made;
        }
        if (path == "libvips") {
            VipsImage* in = vips_image_new_from_memory(px.data(), px.size(), p.width, p.height, bits == 24 ? 3 : 1,
                                                       VIPS_FORMAT_UCHAR);
            VipsImage* out = nullptr;
            std::size_t size = 0;
            void* mem = vips_rot(in, &out, VIPS_ANGLE_D90, nullptr) == 0 ? vips_image_write_to_memory(out, &size) : nullptr;
            g_free(mem);
            if (out)
                g_object_unref(out);
            g_object_unref(in);
            return mem != nullptr;
        }
        RstRead* src = path == "runs" ? static_cast<RstRead*>(new RunLineReader) : new PageReader(p);
        RstRead* r = turn(src, path == "whole");
        return r && drain(r, nullptr) > 0;
    });
}

} // namespace

int main(int argc, char** argv)
{
    bench::init_vips_single_threaded(argv[0]);
    bench::lept_use_fresh_images();
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        std::printf("%.1f\n", own_peak(argv[2], std::atoi(argv[3])));
        vips_shutdown();
        return 0;
    }
    const std::string self = argv[0];
    benchmark::Initialize(&argc, argv);
    bench::run_and_print_ratios({
        {"BM_ours_rot90/1/min_time:3.000/process_time", "BM_leptonica_rot90/1/min_time:3.000/process_time", "rot90 A0 1-bit bands, ours/leptonica"},
        {"BM_ours_rot90/1/min_time:3.000/process_time", "BM_vips_rot90/1/min_time:3.000/process_time", "rot90 A0 1-bit bands, ours/libvips"},
        {"BM_ours_rot90_whole/1/min_time:3.000/process_time", "BM_ours_rot90/1/min_time:3.000/process_time", "rot90 A0 1-bit whole image / bands"},
        {"BM_ours_rot90_runs/min_time:3.000/process_time", "BM_leptonica_rot90/1/min_time:3.000/process_time", "rot90 A0 run lines, ours/leptonica"},
        {"BM_ours_rot90_runs/min_time:3.000/process_time", "BM_vips_rot90/1/min_time:3.000/process_time", "rot90 A0 run lines, ours/libvips"},
        {"BM_ours_rot90/8/min_time:3.000/process_time", "BM_vips_rot90/8/min_time:3.000/process_time", "rot90 A0 8-bit bands, ours/libvips"},
        {"BM_ours_rot90_whole/8/min_time:3.000/process_time", "BM_ours_rot90/8/min_time:3.000/process_time", "rot90 A0 8-bit whole image / bands"},
        {"BM_ours_rot90/24/min_time:3.000/process_time", "BM_leptonica_rot90/24/min_time:3.000/process_time", "rot90 A3 24-bit bands, ours/leptonica"},
        {"BM_ours_rot90/24/min_time:3.000/process_time", "BM_vips_rot90/24/min_time:3.000/process_time", "rot90 A3 24-bit bands, ours/libvips"},
        {"BM_ours_rot90_whole/24/min_time:3.000/process_time", "BM_ours_rot90/24/min_time:3.000/process_time", "rot90 A3 24-bit whole image / bands"},
    });
    // Memory, one path per process.
    struct Line {
        const char* what;
        const char* path;
        int bits;
    };
    const Line lines[] = {
        {"A0 1-bit bands", "bands", 1},     {"A0 1-bit whole image", "whole", 1}, {"A0 run lines", "runs", 1},
        {"A0 1-bit Leptonica", "leptonica", 1}, {"A0 8-bit bands", "bands", 8},   {"A0 8-bit whole image", "whole", 8},
        {"A0 8-bit libvips", "libvips", 8}, {"A3 24-bit bands", "bands", 24},     {"A3 24-bit whole image", "whole", 24},
        {"A3 24-bit libvips", "libvips", 24},
    };
    for (const Line& l : lines) {
        const int bits = l.bits;
        const double rotated = bits == 1 ? double(kA0Width) * ((kA0Height + 7) / 8)
                               : bits == 8 ? double(kA0Width) * kA0Height
                                           : double(kA3Width) * kA3Height * 3;
        std::printf("peak resident rot90 %-24s = %8.1f MiB (rotated page %.1f MiB)\n", l.what,
                    bench::peak_growth_in_child(self, std::string("--peak ") + l.path + " " + std::to_string(bits)),
                    rotated / (1 << 20));
    }
    benchmark::Shutdown();
    vips_shutdown();
    return 0;
}
