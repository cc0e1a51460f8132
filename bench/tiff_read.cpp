// Reading TIFF pages line by line, ours beside libtiff (TIFFReadEncodedStrip into one strip buffer) on the
// same files in the same run, at every strip layout a scanner or a converter writes:
//   G4 of rendered text, A4 600 dpi (4,960 x 7,016, cut from the text page of bilevel_pages.h), in 1-row
//   and 16-row strips and in one strip;
//   JPEG YCbCr 4:2:0 (libtiff's quality 75) of the photograph-like page (a3_page.h), A4 at 300 and 600 dpi,
//   16-row strips; libtiff delivers the coded YCbCr data units, ours the YCbCr lines;
//   uncompressed RGB and gray of that page, A4 600 dpi, in 1-row and 16-row strips;
//   LZW gray and RGB of that page, A4 300 dpi, 64-row strips, with and without the horizontal predictor.
// The files are written once by libtiff and read from the page cache.
//
// The counter peak_kib of our benchmarks is the growth of the process's peak resident size over one read
// of the page: one strip's decoding state plus constant, never the page.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "a3_page.h"
#include "bilevel_pages.h"
#include "ratio_report.h"
#include "core/FileStorage.h"
#include "formats/RstReadTIFF.h"

namespace {

enum Source { kText, kPhoto };

struct Case {
    const char* name;
    Source source;
    int dpi;
    int samples;
    std::uint16_t compression, predictor;
    std::uint32_t rows_per_strip; // 0: one strip
};

const Case cases[] = {
    {"G4 text A4 600 dpi, 1-row strips", kText, 600, 1, COMPRESSION_CCITTFAX4, 1, 1},
    {"G4 text A4 600 dpi, 16-row strips", kText, 600, 1, COMPRESSION_CCITTFAX4, 1, 16},
    {"G4 text A4 600 dpi, one strip", kText, 600, 1, COMPRESSION_CCITTFAX4, 1, 0},
    {"JPEG YCbCr A4 300 dpi, 16-row strips", kPhoto, 300, 3, COMPRESSION_JPEG, 1, 16},
    {"JPEG YCbCr A4 600 dpi, 16-row strips", kPhoto, 600, 3, COMPRESSION_JPEG, 1, 16},
    {"uncompressed RGB A4 600 dpi, 1-row strips", kPhoto, 600, 3, COMPRESSION_NONE, 1, 1},
    {"uncompressed RGB A4 600 dpi, 16-row strips", kPhoto, 600, 3, COMPRESSION_NONE, 1, 16},
    {"uncompressed gray A4 600 dpi, 1-row strips", kPhoto, 600, 1, COMPRESSION_NONE, 1, 1},
    {"uncompressed gray A4 600 dpi, 16-row strips", kPhoto, 600, 1, COMPRESSION_NONE, 1, 16},
    {"LZW gray A4 300 dpi, 64-row strips", kPhoto, 300, 1, COMPRESSION_LZW, 1, 64},
    {"LZW gray predictor A4 300 dpi, 64-row strips", kPhoto, 300, 1, COMPRESSION_LZW, 2, 64},
    {"LZW RGB A4 300 dpi, 64-row strips", kPhoto, 300, 3, COMPRESSION_LZW, 1, 64},
    {"LZW RGB predictor A4 300 dpi, 64-row strips", kPhoto, 300, 3, COMPRESSION_LZW, 2, 64},
};

int width_of(const Case& c)
{
    return c.dpi == 600 ? 4960 : 2480;
}
int height_of(const Case& c)
{
    return c.dpi == 600 ? 7016 : 3508;
}

// Row y of the page: an A4 cut of the text page (packed, 1 = black), or of the photograph-like page,
// every other pixel of every other row at 300 dpi.
void fill_line(const Case& c, int y, std::vector<unsigned char>& line)
{
    const int w = width_of(c);
    if (c.source == kText) {
        const bench::BilevelPage& p = bench::bilevel_page(bench::kText);
        const std::size_t at = static_cast<std::size_t>(y + 1500) * p.row + 200;
        std::copy(p.data.begin() + static_cast<long>(at), p.data.begin() + static_cast<long>(at + line.size()),
                  line.begin());
        return;
    }
    const bench::Bytes& photo = bench::page(3);
    const int step = c.dpi == 600 ? 1 : 2;
    const unsigned char* row = photo.data() + static_cast<std::size_t>(y) * step * bench::kWidth * 3;
    for (int x = 0; x < w; ++x) {
        const unsigned char* px = row + static_cast<std::size_t>(x) * step * 3;
        if (c.samples == 3) {
            line[static_cast<std::size_t>(x) * 3] = px[0];
            line[static_cast<std::size_t>(x) * 3 + 1] = px[1];
            line[static_cast<std::size_t>(x) * 3 + 2] = px[2];
        } else {
            line[static_cast<std::size_t>(x)] = static_cast<unsigned char>((px[0] * 3 + px[1] * 6 + px[2]) / 10);
        }
    }
}

std::string file_of(const Case& c)
{
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bench_tiff_read_" +
                       std::to_string(&c - cases) + "_" + std::to_string(getpid()) + ".tif";
    static std::vector<std::string> made;
    for (const std::string& m : made)
        if (m == path)
            return path;
    const int w = width_of(c), h = height_of(c);
    const bool bilevel = c.source == kText;
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    if (c.compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 75);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.samples == 3 ? PHOTOMETRIC_RGB
                                             : bilevel      ? PHOTOMETRIC_MINISWHITE
                                                            : PHOTOMETRIC_MINISBLACK);
    }
    if (c.predictor != 1)
        TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rows_per_strip ? c.rows_per_strip : static_cast<std::uint32_t>(h));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<double>(c.dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<double>(c.dpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<unsigned char> line(static_cast<std::size_t>(bilevel ? (w + 7) / 8 : w * c.samples));
    for (int y = 0; y < h; ++y) {
        fill_line(c, y, line);
        TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(t);
    if (made.empty())
        std::atexit([] {
            for (const std::string& p : made)
                std::remove(p.c_str());
        });
    made.push_back(path);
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

void ours(benchmark::State& state, const Case& c)
{
    const std::string path = file_of(c);
    std::vector<unsigned char> line;
    {
        // The peak over one read, from a reset high-water mark.
        std::ofstream("/proc/self/clear_refs") << "5";
        long before = status_kib("VmRSS:");
        if (read_ours(path, line) != height_of(c)) {
            state.SkipWithError("page not read");
            return;
        }
        state.counters["peak_kib"] = static_cast<double>(status_kib("VmHWM:") - before);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(read_ours(path, line));
}

// libtiff's strips, decoded into one strip buffer.
void libtiff_read(const std::string& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "r");
    std::vector<unsigned char> strip(static_cast<std::size_t>(TIFFStripSize(t)));
    tstrip_t n = TIFFNumberOfStrips(t);
    for (tstrip_t i = 0; i < n; ++i)
        benchmark::DoNotOptimize(TIFFReadEncodedStrip(t, i, strip.data(), -1));
    TIFFClose(t);
}

void libtiff_strips(benchmark::State& state, const Case& c)
{
    const std::string path = file_of(c);
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state)
        libtiff_read(path);
}

} // namespace

int main(int argc, char** argv)
{
    // --once N ours|libtiff [K]: K reads (1) of case N's page by one side, for profilers.
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--once") {
        const int repeat = argc == 5 ? std::atoi(argv[4]) : 1;
        const Case& c = cases[std::atoi(argv[2]) % std::size(cases)];
        const std::string path = file_of(c);
        for (int k = 1; k < repeat; ++k) {
            std::vector<unsigned char> line;
            if (std::string(argv[3]) == "ours")
                read_ours(path, line);
            else
                libtiff_read(path);
        }
        if (std::string(argv[3]) != "ours") {
            libtiff_read(path);
            return 0;
        }
        std::vector<unsigned char> line;
        std::printf("%s: %d lines\n", c.name, read_ours(path, line));
        if (std::getenv("BENCH_KEEP_FILE")) {
            // The page stays for other tools to read.
            std::printf("%s\n", path.c_str());
            std::fflush(stdout);
            _exit(0);
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    bench::RatioPairs pairs;
    for (const Case& c : cases) {
        const std::string ours_name = std::string("ours/") + c.name;
        const std::string theirs_name = std::string("libtiff/") + c.name;
        pairs.add(ours_name, [&c](benchmark::State& s) { ours(s, c); }, 0.5);
        pairs.add(theirs_name, [&c](benchmark::State& s) { libtiff_strips(s, c); }, 0.5);
        pairs.pair(std::string(c.name) + " / TIFFReadEncodedStrip", ours_name, theirs_name);
    }
    pairs.run_and_print();
    benchmark::Shutdown();
    return 0;
}
