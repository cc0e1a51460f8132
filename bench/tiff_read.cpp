// Reading TIFF pages line by line, ours beside libtiff on the same files in the same run: an A0 page at
// 600 dpi (19,866 x 28,087) bilevel in Group 4 and in PackBits (strips of 256 rows), read by ours as packed
// lines and by libtiff through TIFFReadEncodedStrip; an A4 page at 600 dpi (4,960 x 7,016) in 8-bit gray
// LZW with predictor (when the LZW reader is built in) and in uncompressed RGB, the RGB one read by libtiff
// through its scanline API as well. The files are written once by libtiff and read from the page cache.
//
// The counter peak_kib of our benchmarks is the growth of the process's peak resident size over one read
// of the page: one strip's decoding state plus constant, never the page.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "core/FileStorage.h"
#include "formats/RstReadTIFF.h"

namespace {

struct Shape {
    const char* name;
    int width, height, bits, samples;
    std::uint16_t compression, predictor, rows_per_strip;
};

const Shape shapes[] = {
    {"g4", 19866, 28087, 1, 1, COMPRESSION_CCITTFAX4, 1, 256},
    {"packbits", 19866, 28087, 1, 1, COMPRESSION_PACKBITS, 1, 256},
    {"lzw_gray", 4960, 7016, 8, 1, COMPRESSION_LZW, 2, 32},
    {"rgb", 4960, 7016, 8, 3, COMPRESSION_NONE, 1, 16},
};

// Text-like bilevel content, smooth gray with noise, or an RGB gradient.
void fill_line(const Shape& s, int y, std::vector<unsigned char>& line, std::mt19937& rng)
{
    std::fill(line.begin(), line.end(), 0);
    if (s.bits == 1) {
        if (y % 100 < 60 && y > 300)
            for (int x = 400; x + 40 < s.width - 400; x += 30 + static_cast<int>(rng() % 20))
                for (int i = 0; i < 4 + static_cast<int>(rng() % 6); ++i)
                    line[static_cast<std::size_t>((x + i) >> 3)] |= static_cast<unsigned char>(0x80 >> ((x + i) & 7));
        return;
    }
    for (std::size_t i = 0; i < line.size(); ++i)
        line[i] = static_cast<unsigned char>((i / s.samples) / 20 + y / 30 + (rng() & 3));
}

std::string file_of(const Shape& s)
{
    static std::map<std::string, std::string> made;
    auto it = made.find(s.name);
    if (it != made.end())
        return it->second;
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bench_tiff_read_" +
                       s.name + "_" + std::to_string(getpid()) + ".tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.samples == 3 ? PHOTOMETRIC_RGB
                                         : s.bits == 1  ? PHOTOMETRIC_MINISWHITE
                                                        : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    if (s.predictor != 1)
        TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 600.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 600.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
    std::mt19937 rng(3);
    for (int y = 0; y < s.height; ++y) {
        fill_line(s, y, line, rng);
        TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(t);
    made[s.name] = path;
    std::atexit([] {
        for (auto& [name, p] : made)
            std::remove(p.c_str());
    });
    return path;
}

long status_kib(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word)
        if (word == key) {
            long v = 0;
            in >> v;
            return v;
        }
    return 0;
}

// Our lines of the whole page; the number of lines.
int read_ours(const std::string& path, std::vector<unsigned char>& line)
{
    FileInputStorage storage(path);
    RstRead* reader = nullptr;
    try {
        reader = RstReadTIFF::create(&storage, static_cast<const RstReadTIFFHeader*>(nullptr));
    } catch (const RstStatus&) {
        // A coding this build does not decode.
    }
    if (!reader)
        return 0;
    int lines = 0;
    try {
        line.resize(static_cast<std::size_t>(reader->row_bytes()));
        while (reader->read(line.data()) > 0)
            ++lines;
    } catch (const RstStatus&) {
        lines = 0;
    }
    reader->end();
    return lines;
}

void BM_Ours(benchmark::State& state, const Shape* s)
{
    std::string path = file_of(*s);
    std::vector<unsigned char> line;
    {
        // The peak over one read, from a reset high-water mark.
        std::ofstream("/proc/self/clear_refs") << "5";
        long before = status_kib("VmRSS:");
        if (read_ours(path, line) != s->height) {
            state.SkipWithError("page not read");
            return;
        }
        state.counters["peak_kib"] = static_cast<double>(status_kib("VmHWM:") - before);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(read_ours(path, line));
}

// libtiff's strips, decoded into one strip buffer.
void BM_LibtiffStrips(benchmark::State& state, const Shape* s)
{
    std::string path = file_of(*s);
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state) {
        TIFF* t = TIFFOpen(path.c_str(), "r");
        std::vector<unsigned char> strip(static_cast<std::size_t>(TIFFStripSize(t)));
        tstrip_t n = TIFFNumberOfStrips(t);
        for (tstrip_t i = 0; i < n; ++i)
            benchmark::DoNotOptimize(TIFFReadEncodedStrip(t, i, strip.data(), -1));
        TIFFClose(t);
    }
}

void BM_LibtiffScanlines(benchmark::State& state, const Shape* s)
{
    std::string path = file_of(*s);
    for (auto _ : state) {
        TIFF* t = TIFFOpen(path.c_str(), "r");
        std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
        for (int y = 0; y < s->height; ++y)
            benchmark::DoNotOptimize(TIFFReadScanline(t, line.data(), static_cast<std::uint32_t>(y), 0));
        TIFFClose(t);
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (const Shape& s : shapes) {
        benchmark::RegisterBenchmark((std::string("ours/") + s.name).c_str(), BM_Ours, &s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("libtiff_strips/") + s.name).c_str(), BM_LibtiffStrips, &s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("libtiff_scanlines/rgb", BM_LibtiffScanlines, &shapes[3])
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    bench::run_and_print_ratios({
        {"ours/g4/real_time", "libtiff_strips/g4/real_time", "A0 600 dpi bilevel G4 / TIFFReadEncodedStrip"},
        {"ours/packbits/real_time", "libtiff_strips/packbits/real_time", "A0 600 dpi bilevel PackBits / TIFFReadEncodedStrip"},
        {"ours/lzw_gray/real_time", "libtiff_strips/lzw_gray/real_time", "A4 600 dpi gray LZW predictor / TIFFReadEncodedStrip"},
        {"ours/rgb/real_time", "libtiff_strips/rgb/real_time", "A4 600 dpi RGB uncompressed / TIFFReadEncodedStrip"},
        {"ours/rgb/real_time", "libtiff_scanlines/rgb/real_time", "A4 600 dpi RGB uncompressed / TIFFReadScanline"},
    });
    benchmark::Shutdown();
    return 0;
}
