// Rotation by 90 degrees of an A0 page at 600 dpi (19866 x 28087 pixels) held in memory, bilevel and
// text-like as packed rows (band rotation, and the whole-image rotation the entry takes when bands are not
// allowed) and as run lines (run-line rotation), and in 8-bit gray (bands and whole image), and of an A3
// page at 600 dpi in colour (7016 x 9921, 24-bit, bands and whole image), beside Leptonica (pixRotate90)
// and libvips (vips_rot, one thread, cache off) on the same pixels, with a plain copy of the rotated image's
// bytes into a new image as the floor. Every packed path writes a whole new output image every round: our
// stages, the copy and libvips into a FreshImage made inside the timing, Leptonica into an image from the
// same allocator; our stages' held images come from it too. The run-line path reads its output lines one
// by one into one line buffer and makes no image. Before the timings the two sides of every pair but the
// copy are checked equal once. The processor time printed is the whole process's (libvips computes on its worker
// thread).
//
// The first touch of fresh memory can cost more than the rotation into it, so the ratios are printed for
// two kinds of memory: 2 MiB pages (the allocator asks for them) and ordinary 4 KiB pages (transparent
// huge pages switched off for the process, both sides alike). The line before each set says how much of a
// touched test image the kernel really gave in 2 MiB pages.
//
// After the timings the program prints the peak resident memory of each path, one path per fresh process
// of this program: the growth of the resident high-water mark while the stage is created and read line by
// line (the held image and the working buffers; the source page is made before the measurement starts).
//
// Layouts differ where the libraries' own do: Leptonica keeps RGB as 32 bits a pixel, libvips keeps a
// bilevel page as one byte a pixel.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codec/RstDecodeRLE.h"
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

// Reads every line of the stage into `image` (packed rows back to back, room for the stage's whole
// output), or line by line into one line buffer when `image` is null (run lines); the bytes read.
std::size_t drain(RstRead* stage, unsigned char* image)
{
    const int rb = stage->row_bytes();
    Bytes line(image ? 0 : static_cast<std::size_t>(rb));
    std::size_t at = 0;
    int n = 0;
    while ((n = stage->read(image ? image + at : line.data())) > 0)
        at += static_cast<std::size_t>(image ? rb : n);
    stage->end();
    return at;
}

// The band rotation (the entry's choice), or the whole-image rotation with `whole`.
RstRead* turn(RstRead* src, bool whole)
{
    return whole ? RstRotate90::create(src, 90, false) : RstRotate::create(src, 90, nullptr, 0);
}

// Bytes of the page turned by 90 degrees: W rows of H pixels.
std::size_t turned_bytes(const Page& p)
{
    const int bits = p.bits == 24 ? 8 : p.bits;
    return static_cast<std::size_t>(p.width) * static_cast<std::size_t>(rst_line_bytes64(p.height, p.bits == 24 ? 3 : 1, bits));
}

void run_ours(benchmark::State& state, bool whole)
{
    const Page& p = page(static_cast<int>(state.range(0)));
    const std::size_t bytes = turned_bytes(p);
    for (auto _ : state) {
        const FreshImage out(bytes);
        RstRead* stage = turn(new PageReader(p), whole);
        if (stage && !out.data)
            stage->end();
        if (!stage || !out.data || drain(stage, out.data) != bytes) {
            state.SkipWithError("short output");
            break;
        }
        benchmark::DoNotOptimize(out.data);
    }
}

// The floor: the rotated image's bytes copied from the page into a new image.
void BM_copy_rot90(benchmark::State& state)
{
    const Page& p = page(static_cast<int>(state.range(0)));
    const std::size_t bytes = turned_bytes(p);
    const std::size_t from_page = std::min(bytes, p.data.size());
    for (auto _ : state) {
        const FreshImage out(bytes);
        std::memcpy(out.data, p.data.data(), from_page);
        std::memcpy(out.data + from_page, p.data.data(), bytes - from_page);
        benchmark::DoNotOptimize(out.data);
    }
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
ROTATE_BENCH(BM_copy_rot90)->Arg(1)->Arg(8)->Arg(24);

// Each side's rotated page in our layout (packed rows, RGB three bytes a pixel), for the check made once
// before the timings.
Bytes ours_turned(int bits, bool whole)
{
    Bytes out(turned_bytes(page(bits)));
    RstRead* r = turn(new PageReader(page(bits)), whole);
    if (!r || drain(r, out.data()) != out.size())
        out.clear();
    return out;
}

Bytes runs_turned()
{
    const Page& p = page(1);
    const std::size_t rb = static_cast<std::size_t>((p.height + 7) / 8);
    Bytes out(rb * static_cast<std::size_t>(p.width));
    RstRead* r = RstRotate::create(new RunLineReader, 90, nullptr, 0);
    if (!r)
        return {};
    std::vector<std::int32_t> line(static_cast<std::size_t>(r->row_bytes()) / 4 + 1);
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.width); ++y) {
        const int n = r->read(reinterpret_cast<unsigned char*>(line.data()));
        if (n <= 0) {
            out.clear();
            break;
        }
        RstDecodeRLE::lay_runs(line.data(), n, p.height, out.data() + y * rb);
    }
    r->end();
    return out;
}

Bytes leptonica_turned(int bits)
{
    const Page& p = page(bits);
    PIX* out = pixRotate90(lept(bits), 1);
    Bytes rows(turned_bytes(p));
    if (!out)
        return {};
    const std::size_t rb = rows.size() / static_cast<std::size_t>(p.width);
    const l_uint32* data = pixGetData(out);
    const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(out));
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.width); ++y) {
        const l_uint32* line = data + wpl * y;
        unsigned char* row = rows.data() + rb * y;
        if (bits == 1) {
            for (std::size_t i = 0; i < rb; ++i)
                row[i] = static_cast<unsigned char>(line[i / 4] >> (24 - 8 * (i % 4)));
            row[rb - 1] &= static_cast<unsigned char>(0xFF << (8 * rb - static_cast<std::size_t>(p.height)));
        } else
            for (std::size_t x = 0; x < static_cast<std::size_t>(p.height); ++x)
                for (int c = 0; c < 3; ++c)
                    row[3 * x + static_cast<std::size_t>(c)] = static_cast<unsigned char>(line[x] >> (24 - 8 * c));
    }
    pixDestroy(&out);
    return rows;
}

Bytes vips_turned(int bits)
{
    const Page& p = page(bits);
    const Bytes& px = vips_pixels(bits);
    const int bands = bits == 24 ? 3 : 1;
    VipsImage* in = vips_image_new_from_memory(px.data(), px.size(), p.width, p.height, bands, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    Bytes pixels(px.size());
    VipsImage* target = vips_rot(in, &out, VIPS_ANGLE_D90, nullptr) == 0
                            ? vips_image_new_from_memory(pixels.data(), pixels.size(), p.height, p.width, bands,
                                                         VIPS_FORMAT_UCHAR)
                            : nullptr;
    const bool written = target && vips_image_write(out, target) == 0;
    if (target)
        g_object_unref(target);
    if (out)
        g_object_unref(out);
    g_object_unref(in);
    if (!written)
        return {};
    if (bits != 1)
        return pixels;
    const std::size_t rb = static_cast<std::size_t>((p.height + 7) / 8);
    Bytes rows(rb * static_cast<std::size_t>(p.width), 0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.width); ++y)
        for (std::size_t x = 0; x < static_cast<std::size_t>(p.height); ++x)
            if (pixels[y * static_cast<std::size_t>(p.height) + x])
                rows[y * rb + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return rows;
}

// The rotated page a benchmark makes, by its name ("BM_ours_rot90/8", "BM_leptonica_rot90/1", ...); empty
// for the plain copy, a floor whose output is not compared.
Bytes turned_by(const std::string& name)
{
    const std::size_t slash = name.find('/');
    const int bits = slash == std::string::npos ? 1 : std::atoi(name.c_str() + slash + 1);
    const std::string base = name.substr(0, slash);
    if (base == "BM_ours_rot90")
        return ours_turned(bits, false);
    if (base == "BM_ours_rot90_whole")
        return ours_turned(bits, true);
    if (base == "BM_ours_rot90_runs")
        return runs_turned();
    if (base == "BM_leptonica_rot90")
        return leptonica_turned(bits);
    if (base == "BM_vips_rot90")
        return vips_turned(bits);
    return {};
}

// The check of a pair: both sides' rotated pages equal. The copy floor is not compared. Each pair is
// compared once, whatever the kind of memory it is timed in.
bench::OutputCheck turned_pages_equal(const std::string& ours, const std::string& theirs)
{
    if (theirs.rfind("BM_copy_rot90", 0) == 0)
        return {};
    return [ours, theirs] {
        static std::map<std::string, std::string> found;
        const std::string key = ours + " " + theirs;
        const auto known = found.find(key);
        if (known != found.end())
            return known->second;
        const Bytes a = turned_by(ours);
        const Bytes b = turned_by(theirs);
        std::string result = a.empty() ? "our side made no page" : bench::first_difference(a, b);
        return found[key] = result;
    };
}

// The process's anonymous memory in 2 MiB pages, in KiB (-1 when the kernel does not say).
long anon_huge_kib()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string key; rollup >> key;) {
        long kib = -1;
        if (key == "AnonHugePages:" && rollup >> kib)
            return kib;
    }
    return -1;
}

// Of a 64 MiB image from the allocator, touched once, the MiB the kernel gave in 2 MiB pages.
long huge_mib_of_fresh_image()
{
    const std::size_t bytes = std::size_t{64} << 20;
    const FreshImage probe(bytes);
    if (!probe.data)
        return -1;
    const long before = anon_huge_kib();
    std::memset(probe.data, 1, bytes);
    benchmark::DoNotOptimize(probe.data);
    const long after = anon_huge_kib();
    return before < 0 || after < 0 ? -1 : (after - before) / 1024;
}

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
    bench::limit_simd();
    bench::init_vips_single_threaded(argv[0]);
    bench::lept_use_fresh_images();
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        std::printf("%.1f\n", own_peak(argv[2], std::atoi(argv[3])));
        vips_shutdown();
        return 0;
    }
    const std::string self = argv[0];
    benchmark::Initialize(&argc, argv);
    struct Pair {
        const char* ours;
        const char* theirs;
        const char* what;
    };
    static const Pair pairs[] = {
        {"BM_ours_rot90/1", "BM_leptonica_rot90/1", "rot90 A0 1-bit bands, ours/leptonica"},
        {"BM_ours_rot90/1", "BM_vips_rot90/1", "rot90 A0 1-bit bands, ours/libvips"},
        {"BM_ours_rot90/1", "BM_copy_rot90/1", "rot90 A0 1-bit bands, ours/copy"},
        {"BM_ours_rot90_whole/1", "BM_ours_rot90/1", "rot90 A0 1-bit whole image / bands"},
        {"BM_ours_rot90_whole/1", "BM_copy_rot90/1", "rot90 A0 1-bit whole image, ours/copy"},
        // The run-line side makes no output image.
        {"BM_ours_rot90_runs", "BM_leptonica_rot90/1", "rot90 A0 run lines (no image), ours/leptonica"},
        {"BM_ours_rot90_runs", "BM_vips_rot90/1", "rot90 A0 run lines (no image), ours/libvips"},
        {"BM_ours_rot90/8", "BM_vips_rot90/8", "rot90 A0 8-bit bands, ours/libvips"},
        {"BM_ours_rot90/8", "BM_copy_rot90/8", "rot90 A0 8-bit bands, ours/copy"},
        {"BM_ours_rot90_whole/8", "BM_ours_rot90/8", "rot90 A0 8-bit whole image / bands"},
        {"BM_ours_rot90_whole/8", "BM_copy_rot90/8", "rot90 A0 8-bit whole image, ours/copy"},
        {"BM_ours_rot90/24", "BM_leptonica_rot90/24", "rot90 A3 24-bit bands, ours/leptonica"},
        {"BM_ours_rot90/24", "BM_vips_rot90/24", "rot90 A3 24-bit bands, ours/libvips"},
        {"BM_ours_rot90/24", "BM_copy_rot90/24", "rot90 A3 24-bit bands, ours/copy"},
        {"BM_ours_rot90_whole/24", "BM_ours_rot90/24", "rot90 A3 24-bit whole image / bands"},
        {"BM_ours_rot90_whole/24", "BM_copy_rot90/24", "rot90 A3 24-bit whole image, ours/copy"},
    };
    // The same pairs in each kind of memory; the ratio lines carry the kind.
    int status = 0;
    for (const bool ordinary : {false, true}) {
        const char* kind = ordinary ? "4 KiB pages" : "2 MiB pages";
        if (ordinary && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0)
            std::printf("transparent huge pages could not be switched off\n");
        std::printf("\nmemory: %s (of a fresh 64 MiB image, %ld MiB came in 2 MiB pages)\n", kind,
                    huge_mib_of_fresh_image());
        bench::RatioPairs ratios;
        for (const Pair& pair : pairs)
            ratios.pair(std::string(pair.what) + ", " + kind, std::string(pair.ours) + "/min_time:3.000/process_time",
                        std::string(pair.theirs) + "/min_time:3.000/process_time",
                        turned_pages_equal(pair.ours, pair.theirs));
        status |= ratios.run_and_print();
    }
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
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
    return status;
}
