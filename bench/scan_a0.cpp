// Scanning a bilevel A0 page at 600 dpi (19866 x 28087 pixels) from the simulated scanner into an
// MMR TIFF file through libscangate.so's daiPolling, beside libtiff writing the same lines (drawn by
// the same line function the simulator uses) as an MMR TIFF with TIFFWriteScanline. Counters:
// megapixels per second and the peak growth of the resident set during the page, which stays the
// same whatever the page's height (the page is never held whole). Ratio = our time / libtiff's.
// The simulator's drawing of the page is reported apart, as its share of our time: it is the
// scanner's work, not the page path's (transfer, run lines, MMR, TIFF). Before timing, each pair's two
// files are read back by libtiff and their pages checked equal.
#include "ratio_report.h"

#include "PagePattern.h"
#include "scangate.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD kWidth = 19866;
constexpr DWORD kHeight = 28087;

std::uint64_t resident_bytes()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

struct Gate {
    decltype(&daiOpen) open;
    decltype(&daiClose) close;
    decltype(&daiLock) lock;
    decltype(&daiSetModeParam) set_mode;
    decltype(&daiSetWindowParam) set_window;
    decltype(&daiSetDataTransferParam) set_transfer;
    decltype(&daiScan) scan;
    decltype(&daiPolling) polling;
    decltype(&daiGetScanResult) result;
    decltype(&daiFreeMemory) free_memory;

    Gate()
    {
        void* m = dlopen(SCAN_SCANGATE_PATH, RTLD_NOW);
        if (!m) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
        auto get = [m](const char* name) {
            void* f = dlsym(m, name);
            if (!f) std::abort();
            return f;
        };
        open = reinterpret_cast<decltype(open)>(get("daiOpen"));
        close = reinterpret_cast<decltype(close)>(get("daiClose"));
        lock = reinterpret_cast<decltype(lock)>(get("daiLock"));
        set_mode = reinterpret_cast<decltype(set_mode)>(get("daiSetModeParam"));
        set_window = reinterpret_cast<decltype(set_window)>(get("daiSetWindowParam"));
        set_transfer = reinterpret_cast<decltype(set_transfer)>(get("daiSetDataTransferParam"));
        scan = reinterpret_cast<decltype(scan)>(get("daiScan"));
        polling = reinterpret_cast<decltype(polling)>(get("daiPolling"));
        result = reinterpret_cast<decltype(result)>(get("daiGetScanResult"));
        free_memory = reinterpret_cast<decltype(free_memory)>(get("daiFreeMemory"));
    }
};

std::string out_dir()
{
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("scan_a0_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

// While the output check runs, each side leaves its last file here instead of removing it.
bool g_keep = false;
std::string g_kept;

void done_with(const std::string& file)
{
    if (g_keep)
        g_kept = file;
    else
        std::remove(file.c_str());
}

// The page of the file kept last, as libtiff reads it (the file is removed).
std::vector<unsigned char> kept_page()
{
    std::vector<unsigned char> page;
    TIFF* t = TIFFOpen(g_kept.c_str(), "r");
    if (t) {
        std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
        std::uint32_t rows = 0;
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &rows);
        for (std::uint32_t y = 0; y < rows && TIFFReadScanline(t, line.data(), y, 0) == 1; ++y)
            page.insert(page.end(), line.begin(), line.end());
        TIFFClose(t);
    }
    std::remove(g_kept.c_str());
    g_kept.clear();
    return page;
}

bench::OutputCheck check(const std::string& ours, const std::string& theirs)
{
    return [ours, theirs] {
        g_keep = true;
        const std::string d = bench::compare_after_runs(ours, theirs, kept_page)();
        g_keep = false;
        return d;
    };
}

void scan_ours(benchmark::State& state)
{
    static Gate g;
    const DWORD height = static_cast<DWORD>(state.range(0));
    HDAI h = nullptr;
    if (g.open(u"TESSIVAR AIO", nullptr, 0, nullptr, &h) != DAI_OK || g.lock(h, 10000) != DAI_OK) {
        state.SkipWithError("scanner");
        return;
    }
    DAI_MODEPARAM mode{20, DAI_UNIT_PIXEL, 1, 600, 600};
    DAI_WINDOWPARAM w{};
    w.dwSize = sizeof w;
    w.byImageType = 1;
    w.dwResolutionX = w.dwResolutionY = 600;
    w.dwZoomX = w.dwZoomY = 1000;
    w.dwWidth = kWidth;
    w.dwLength01 = height;
    const std::string narrow = out_dir();
    std::u16string dir(narrow.begin(), narrow.end());
    if (g.set_mode(h, &mode) || g.set_window(h, &w) || g.set_transfer(h, DAI_SCANMODE_FILE, dir.c_str(), 5, 1)) {
        state.SkipWithError("parameters");
        return;
    }
    std::uint64_t peak = 0;
    for (auto _ : state) {
        const std::uint64_t base = resident_bytes();
        if (g.scan(h) != DAI_OK) {
            state.SkipWithError("scan");
            break;
        }
        DWORD r = DAI_CONTINUE;
        while (r == DAI_CONTINUE) {
            r = g.polling(h);
            std::uint64_t now = resident_bytes();
            if (now > base && now - base > peak) peak = now - base;
        }
        if (r != DAI_END_OF_PAGE) {
            std::fprintf(stderr, "daiPolling: %u\n", r);
            state.SkipWithError("polling");
            break;
        }
        DAI_SCANRESULT* result = nullptr;
        if (g.result(h, &result) != DAI_OK || !result) {
            state.SkipWithError("scan result");
            break;
        }
        std::string name;
        for (const char16_t* c = result->szFileName; *c; ++c) name += static_cast<char>(*c);
        for (char& c : name)
            if (c == '\\') c = '/';
        g.free_memory(reinterpret_cast<void**>(&result));
        done_with(name);
    }
    g.close(&h);
    state.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MiB"] = double(peak) / (1 << 20);
}

void scan_libtiff(benchmark::State& state)
{
    const DWORD height = static_cast<DWORD>(state.range(0));
    const std::string path = out_dir() + "/libtiff.tif";
    std::vector<unsigned char> line((kWidth + 7) / 8);
    std::uint64_t peak = 0;
    for (auto _ : state) {
        const std::uint64_t base = resident_bytes();
        TIFF* t = TIFFOpen(path.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 600.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 600.0);
        for (DWORD y = 0; y < height; ++y) {
            sim::pattern_bilevel_line(y, kWidth, line.data());
            TIFFWriteScanline(t, line.data(), y, 0);
            if ((y & 1023) == 0) {
                std::uint64_t now = resident_bytes();
                if (now > base && now - base > peak) peak = now - base;
            }
        }
        TIFFClose(t);
        done_with(path);
    }
    state.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MiB"] = double(peak) / (1 << 20);
}

// The simulator's drawing of the page alone: every line drawn as the simulator draws it.
void sim_drawing(benchmark::State& state)
{
    const DWORD height = static_cast<DWORD>(state.range(0));
    std::vector<unsigned char> line((kWidth + 7) / 8);
    for (auto _ : state) {
        for (DWORD y = 0; y < height; ++y) {
            sim::pattern_bilevel_line(y, kWidth, line.data());
            benchmark::DoNotOptimize(line.data());
            benchmark::ClobberMemory();
        }
    }
}

// A quarter of A0 and the whole page: the peak of ours must not grow with the height.
BENCHMARK(scan_ours)->Arg(kHeight / 4)->Arg(kHeight)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(scan_libtiff)->Arg(kHeight / 4)->Arg(kHeight)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(sim_drawing)->Arg(kHeight)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd(bench::kAlsoLoadedLibraries);
    benchmark::Initialize(&argc, argv);
    TIFFSetWarningHandler(nullptr);
    const int status = bench::run_and_print_ratios(
        {{"scan_ours/7021/iterations:1", "scan_libtiff/7021/iterations:1", "A0 quarter page to MMR TIFF",
          check("scan_ours/7021/iterations:1", "scan_libtiff/7021/iterations:1")},
         {"scan_ours/28087/iterations:1", "scan_libtiff/28087/iterations:1", "A0 600 dpi page to MMR TIFF",
          check("scan_ours/28087/iterations:1", "scan_libtiff/28087/iterations:1")},
         {"sim_drawing/28087/iterations:1", "scan_ours/28087/iterations:1",
          "A0 600 dpi page: simulator's drawing, share of ours"}});
    std::filesystem::remove_all(out_dir());
    return status;
}
