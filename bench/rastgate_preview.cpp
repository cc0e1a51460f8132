// A bilevel A0 page at 600 dpi (19866 x 28087 pixels), stored as scangate stores it (an MMR TIFF written
// line by line by the raster library's TIFF writer, the simulated scanner's picture), previewed into a
// 1024 x 1024 box through librastgate.so's RSTHelperPreviewTransfer beside libvips' vips_thumbnail on the
// same file, one thread each. Every run checks the preview's size. The two reduce the page with filters of
// their own, so the previews are not compared: before timing, the check makes both and checks ours against
// the same ink-keeping reduction computed here in double (check_against_reduction). Ratio = our time /
// libvips'.
//
// Peak memory: each path runs once more in a fresh process of this program on the whole page and on a
// page of half its height; the counter is the growth of that process's resident high-water mark over its
// resident set before the call. Ours holds the reduced bitmap and a few rows, so the two pages must come out within a small
// constant of each other.
#include "output_check.h"
#include "ratio_report.h"
#include "resident.h"
#include "vips_single_thread.h"

#include "PagePattern.h"
#include "core/FileStorage.h"
#include "core/RstColorType.h"
#include "rastgate.h"
#include "tiff/RstPushWriteTIFF.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t kWidth = 19866;
constexpr std::uint32_t kHeight = 28087;
constexpr int kBox = 1024;

std::string page_path(std::uint32_t height)
{
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("rastgate_preview_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir + "/a0-" + std::to_string(height) + ".tif";
}

// The page file, made once per height with the writer scangate uses.
const std::string& page(std::uint32_t height)
{
    static std::string made[2];
    std::string& path = made[height == kHeight ? 0 : 1];
    if (!path.empty())
        return path;
    path = page_path(height);
    FileOutputStorage out(path);
    RstHeader h;
    h.width = kWidth;
    h.height = height;
    h.bits_per_sample = 1;
    h.samples_per_pixel = 1;
    h.color_type = rst_color_type_gray_reverse();
    RstWriteTIFFOption option(600, 600, RST_ENCODE_MMR, 0, nullptr);
    RstPushWrite* w = RstPushWriteTIFF::create(&out, h, &option);
    std::vector<unsigned char> line((kWidth + 7) / 8);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(line.begin(), line.end(), 0);
        for (std::uint32_t x = 0; x < kWidth; ++x)
            if (sim::pattern_black(x, y))
                line[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
        w->write(line.data());
    }
    w->end();
    return path;
}

struct Rastgate {
    decltype(&RSTHelperPreviewTransfer) preview;
    decltype(&GlobalSize) size;
    decltype(&GlobalFree) free_block;
    decltype(&GlobalLock) lock;
    decltype(&GlobalUnlock) unlock;

    Rastgate()
    {
        void* m = dlopen(SCAN_RASTGATE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!m) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
        preview = reinterpret_cast<decltype(preview)>(dlsym(m, "RSTHelperPreviewTransfer"));
        size = reinterpret_cast<decltype(size)>(dlsym(m, "GlobalSize"));
        free_block = reinterpret_cast<decltype(free_block)>(dlsym(m, "GlobalFree"));
        lock = reinterpret_cast<decltype(lock)>(dlsym(m, "GlobalLock"));
        unlock = reinterpret_cast<decltype(unlock)>(dlsym(m, "GlobalUnlock"));
        if (!preview || !size || !free_block || !lock || !unlock)
            std::abort();
    }
};

Rastgate& gate()
{
    static Rastgate g;
    return g;
}

int go_on(int) { return 0; }

// Our preview; the block's size, 0 on failure.
std::size_t ours(const std::string& path)
{
    HGLOBAL block = nullptr;
    if (gate().preview(go_on, path.c_str(), &block, kBox, kBox) != 0)
        return 0;
    std::size_t n = gate().size(block);
    gate().free_block(block);
    return n;
}

// libvips' thumbnail of the file, computed into memory; its byte count, 0 on failure.
std::size_t theirs(const std::string& path)
{
    VipsImage* out = nullptr;
    if (vips_thumbnail(path.c_str(), &out, kBox, "height", kBox, nullptr) != 0)
        return 0;
    size_t size = 0;
    void* mem = vips_image_write_to_memory(out, &size);
    g_free(mem);
    g_object_unref(out);
    return size;
}

// The bounds of check_against_reduction beside the rounding's (within
// bench::BilevelPreviewReference::kRoundingWorst of the exact ink in every sample): the two roundings of
// halves up leave ours kRoundingMean off the exact ink on average (seen: 0.265), without bias beyond
// kRoundingBias (seen: -0.001; +1 on a tenth of the samples adds 0.1), and at most kRoundingOff of the
// samples off the exact ink rounded (seen: 18.9 %); correlated with it by at least kCorrelation (seen:
// 0.9999).
constexpr double kRoundingMean = 0.3;
constexpr double kRoundingBias = 0.02;
constexpr double kRoundingOff = 0.2;
constexpr double kCorrelation = 0.999;

// Our preview (gray, 255 white) against the same reduction computed here in double from the page read
// back with libtiff (bench::BilevelPreviewReference), as ink (255 black), rows matched by level
// (bench::check_against_reference).
std::string check_against_reduction(const std::string& path, int w, int h, std::vector<unsigned char> ours)
{
    bench::spoil_for_self_test(ours, std::size_t(w > 0 ? w : 0));
    // The box fit our preview must have: both sides scaled by the smaller ratio, truncated, at least 1.
    const double ratio = std::min(double(kBox) / kWidth, double(kBox) / kHeight);
    const int want_w = std::max(1, int(kWidth * ratio)), want_h = std::max(1, int(kHeight * ratio));
    if (w != want_w || h != want_h || ours.size() != std::size_t(w) * std::size_t(h))
        return "our preview is " + std::to_string(ours.size()) + " bytes for " + std::to_string(w) + " x " +
               std::to_string(h) + ", not " + std::to_string(want_w) + " x " + std::to_string(want_h);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return "libtiff cannot open the page";
    std::uint32_t width = 0, height = 0;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    bench::BilevelPreviewReference reference(width, height, std::size_t(w), std::size_t(h),
                                             photometric == PHOTOMETRIC_MINISWHITE ? 1 : 0);
    if (!reference.refused().empty()) {
        TIFFClose(t);
        return "the page's preview is not the OR chain's: " + reference.refused();
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(t, row.data(), y, 0) < 0) {
            TIFFClose(t);
            return "libtiff cannot read row " + std::to_string(y) + " of the page";
        }
        reference.add_row(row.data());
    }
    TIFFClose(t);
    std::vector<unsigned char> ink(ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        ink[i] = static_cast<unsigned char>(255 - ours[i]);
    bench::ReferenceBounds bounds;
    bounds.worst = bench::BilevelPreviewReference::kRoundingWorst;
    bounds.mean = kRoundingMean;
    bounds.bias = kRoundingBias;
    bounds.off_share = kRoundingOff;
    bounds.correlation = kCorrelation;
    bounds.rows = bench::ReferenceBounds::kLevels;
    return bench::check_against_reference(ink, reference.ink(), std::size_t(w), bounds,
                                          "other filters than libvips'; its ink against the same reduction "
                                          "computed here");
}

std::string check()
{
    const std::string& path = page(kHeight);
    HGLOBAL block = nullptr;
    if (gate().preview(go_on, path.c_str(), &block, kBox, kBox) != 0)
        return "no preview of ours";
    std::vector<unsigned char> ours;
    std::int32_t w = 0, h = 0;
    const std::size_t size = gate().size(block);
    const auto* dib = static_cast<const unsigned char*>(gate().lock(block));
    if (dib && size >= 40 + 1024) {
        std::memcpy(&w, dib + 4, 4);
        std::memcpy(&h, dib + 8, 4);
        const std::size_t stride = (static_cast<std::size_t>(w) + 3) & ~std::size_t(3);
        const bool bottom_up = h > 0;
        h = h < 0 ? -h : h;
        if (w > 0 && 40 + 1024 + stride * static_cast<std::size_t>(h) <= size)
            for (std::int32_t y = 0; y < h; ++y) {
                const unsigned char* row = dib + 40 + 1024 + stride * static_cast<std::size_t>(bottom_up ? h - 1 - y : y);
                for (std::int32_t x = 0; x < w; ++x)
                    ours.push_back(dib[40 + 4 * row[x]]); // the palette entry's blue, the gray level
            }
    }
    gate().unlock(block);
    gate().free_block(block);
    VipsImage* out = nullptr;
    if (vips_thumbnail(path.c_str(), &out, kBox, "height", kBox, nullptr) != 0)
        return "no preview of libvips";
    std::size_t n = 0;
    auto* mem = static_cast<unsigned char*>(vips_image_write_to_memory(out, &n));
    const std::vector<unsigned char> theirs(mem, mem + n);
    const int tw = out->Xsize, th = out->Ysize;
    g_free(mem);
    g_object_unref(out);
    if (ours.empty())
        return "our preview could not be read";
    if (theirs.empty() || tw < 1 || th < 1)
        return "no preview of libvips";
    return check_against_reduction(path, w, h, ours);
}

std::string g_self;

// Runs one path on the page in a fresh process of this program (--peak ours|theirs FILE); its peak growth.
double peak_growth_mib(const char* which, const std::string& file)
{
    return bench::peak_growth_in_child(g_self, std::string("--peak ") + which + " '" + file + "'");
}

void measure(benchmark::State& state, std::size_t (*path)(const std::string&), const char* which, std::size_t want)
{
    const std::string& whole = page(kHeight);
    const std::string& half = page(kHeight / 2);
    for (auto _ : state) {
        std::size_t n = path(whole);
        if (n == 0 || (want && n != want))
            state.SkipWithError("no preview or a preview of the wrong size");
    }
    double a = peak_growth_mib(which, whole), b = peak_growth_mib(which, half);
    state.counters["peak_MiB_A0"] = a;
    state.counters["peak_MiB_half"] = b;
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// 724 x 1024 pixels of 8-bit gray, rows padded to 4 bytes, after the 40-byte header and 256 palette entries.
void BM_rastgate_preview(benchmark::State& state) { measure(state, ours, "ours", 40 + 1024 + 724 * 1024); }
void BM_vips_thumbnail(benchmark::State& state) { measure(state, theirs, "theirs", 0); }

BENCHMARK(BM_rastgate_preview)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_vips_thumbnail)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd(bench::kAlsoLoadedLibraries);
    bench::init_vips_single_threaded(argv[0]);
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        std::size_t (*path)(const std::string&) = std::strcmp(argv[2], "ours") == 0 ? ours : theirs;
        const std::string file = argv[3];
        std::printf("%.1f\n", bench::own_peak_growth_mib([&] { return path(file) != 0; }));
        return 0;
    }
    g_self = argv[0];
    benchmark::Initialize(&argc, argv);
    const int status = bench::run_and_print_ratios({{"BM_rastgate_preview/iterations:3/process_time", "BM_vips_thumbnail/iterations:3/process_time",
                                                     "A0 600 dpi MMR page preview into 1024 x 1024", check}});
    std::filesystem::remove_all(std::filesystem::path(page_path(kHeight)).parent_path());
    return status;
}
