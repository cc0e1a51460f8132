// Reading TIFF pages line by line, ours beside libtiff (TIFFReadEncodedStrip into one strip buffer) on the
// same files in the same run, at every strip layout a scanner or a converter writes:
//   G4 of rendered text, A4 600 dpi (4,960 x 7,016, cut from the text page of bilevel_pages.h), in 1-row
//   and 16-row strips and in one strip;
//   JPEG YCbCr 4:2:0 (libtiff's quality 75) of the photograph-like page (a3_page.h), A4 at 300 and 600 dpi,
//   16-row strips, read as RGB lines on both sides: libtiff with TIFFTAG_JPEGCOLORMODE RGB, ours through
//   the YCbCr-to-RGB stage after the reader. libtiff's libjpeg up-samples the chroma with its smoothing
//   filter, ours replicates it, so the two differ: each side's lines are checked equal to libjpeg's own
//   decoding of every strip in the same manner instead;
//   uncompressed RGB and gray of that page, A4 600 dpi, in 1-row and 16-row strips;
//   LZW gray and RGB of that page, A4 300 dpi, 64-row strips, with and without the horizontal predictor.
// The files are written once by libtiff into memory, and both sides read them from there: ours through a
// storage over the bytes, libtiff through TIFFClientOpen with read and seek procedures (no mapping). Each
// read allocates its own line or strip buffer. Before timing, every row of both sides is checked equal.
//
// The counter peak_kib of our benchmarks is the growth of the process's peak resident size over one read
// of the page: one strip's decoding state plus constant, never the page.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "a3_page.h"
#include "bilevel_pages.h"
#include "color/RstTransformColorYCbCrToRGBByIPP.h"
#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "formats/RstReadTIFF.h"
#include "jpeg_bench.h"
#include "mem_tiff.h"
#include "ratio_report.h"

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

// The case's file, written once by libtiff into memory.
bench::MemTiff& file_of(const Case& c)
{
    static std::deque<bench::MemTiff> files(std::size(cases));
    bench::MemTiff& file = files[static_cast<std::size_t>(&c - cases)];
    if (!file.data.empty())
        return file;
    const int w = width_of(c), h = height_of(c);
    const bool bilevel = c.source == kText;
    TIFF* t = file.open("w");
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
    return file;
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

// Our lines of the whole page (RGB lines of a JPEG page), into a line buffer of the read's own, each given
// to `row`; the number of lines.
template <class Row>
int read_ours(const Case& c, Row&& row)
{
    const bench::MemTiff& file = file_of(c);
    ByteArrayInputStorage storage(file.data.data(), static_cast<int>(file.data.size()));
    RstRead* reader = nullptr;
    try {
        reader = RstReadTIFF::create(&storage, static_cast<const RstReadTIFFHeader*>(nullptr));
        if (reader && c.compression == COMPRESSION_JPEG)
            reader = RstTransformColorYCbCrToRGBByIPP::create(reader, rst_color_type_rgb());
    } catch (const RstStatus&) {
        // A coding this build does not decode.
    }
    if (!reader)
        return 0;
    int lines = 0;
    try {
        std::vector<unsigned char> line(static_cast<std::size_t>(reader->row_bytes()));
        while (reader->read(line.data()) > 0) {
            row(line.data(), line.size());
            ++lines;
        }
    } catch (const RstStatus&) {
        lines = 0;
    }
    reader->end();
    return lines;
}

int read_ours(const Case& c)
{
    return read_ours(c, [](const unsigned char* line, std::size_t) { benchmark::DoNotOptimize(line); });
}

void ours(benchmark::State& state, const Case& c)
{
    {
        // The peak over one read, from a reset high-water mark.
        std::ofstream("/proc/self/clear_refs") << "5";
        long before = status_kib("VmRSS:");
        if (read_ours(c) != height_of(c)) {
            state.SkipWithError("page not read");
            return;
        }
        state.counters["peak_kib"] = static_cast<double>(status_kib("VmHWM:") - before);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(read_ours(c));
}

// libtiff's strips (RGB for a JPEG page), decoded into a strip buffer of the read's own; `strip` is given
// each strip's bytes and its first row. The number of strips read.
template <class Strip>
int libtiff_read(const Case& c, Strip&& strip)
{
    TIFF* t = file_of(c).open("r");
    if (!t)
        return 0;
    if (c.compression == COMPRESSION_JPEG)
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(TIFFStripSize(t)));
    const int rows_per_strip = c.rows_per_strip ? static_cast<int>(c.rows_per_strip) : height_of(c);
    const tstrip_t n = TIFFNumberOfStrips(t);
    tstrip_t i = 0;
    for (; i < n; ++i) {
        const tmsize_t got = TIFFReadEncodedStrip(t, i, buffer.data(), -1);
        if (got < 0)
            break;
        strip(buffer.data(), static_cast<std::size_t>(got), static_cast<int>(i) * rows_per_strip);
    }
    TIFFClose(t);
    return static_cast<int>(i);
}

int libtiff_read(const Case& c)
{
    return libtiff_read(c, [](const unsigned char* data, std::size_t, int) { benchmark::DoNotOptimize(data); });
}

void libtiff_strips(benchmark::State& state, const Case& c)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(libtiff_read(c));
}

void add_rows(const Case& c, const unsigned char* data, std::size_t bytes, bench::RowDigest& rows)
{
    const std::size_t w = static_cast<std::size_t>(width_of(c));
    const std::size_t line = c.source == kText ? (w + 7) / 8 : w * static_cast<std::size_t>(c.samples);
    for (std::size_t at = 0; at + line <= bytes; at += line)
        rows.add(data + at, line);
}

// libjpeg's RGB lines of every strip of a JPEG page, decoded alone (the file's tables before the strip's
// code), with or without its smoothing up-sampler.
bench::RowDigest reference_rgb(const Case& c, bool smooth)
{
    bench::RowDigest rows;
    TIFF* t = file_of(c).open("r");
    std::uint32_t table_bytes = 0;
    void* tables = nullptr;
    if (!TIFFGetField(t, TIFFTAG_JPEGTABLES, &table_bytes, &tables) || table_bytes < 4) {
        TIFFClose(t);
        return rows;
    }
    std::vector<std::uint8_t> line(static_cast<std::size_t>(width_of(c)) * 3);
    for (tstrip_t i = 0; i < TIFFNumberOfStrips(t); ++i) {
        std::vector<unsigned char> code(static_cast<std::size_t>(TIFFRawStripSize(t, i)));
        if (code.size() < 2 || TIFFReadRawStrip(t, i, code.data(), static_cast<tmsize_t>(code.size())) < 0)
            break;
        // The tables without their EOI, the strip's code without its SOI.
        bench::Bytes jpeg(static_cast<unsigned char*>(tables), static_cast<unsigned char*>(tables) + table_bytes - 2);
        jpeg.insert(jpeg.end(), code.begin() + 2, code.end());
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        bench::open_turbo(cinfo, jerr, jpeg.data(), jpeg.size());
        cinfo.out_color_space = JCS_RGB;
        cinfo.do_fancy_upsampling = smooth ? TRUE : FALSE;
        jpeg_start_decompress(&cinfo);
        JSAMPROW row = line.data();
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, &row, 1);
            rows.add(line.data(), line.size());
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
    }
    TIFFClose(t);
    return rows;
}

// Every row of both sides, compared; for a JPEG page, each side's with libjpeg's in the same manner.
std::string check(const Case& c)
{
    bench::RowDigest ours_rows, theirs_rows;
    read_ours(c, [&](const unsigned char* line, std::size_t n) { ours_rows.add(line, n); });
    libtiff_read(c, [&](const unsigned char* data, std::size_t bytes, int) { add_rows(c, data, bytes, theirs_rows); });
    if (c.compression != COMPRESSION_JPEG)
        return ours_rows.difference(theirs_rows);
    const std::string ours = ours_rows.difference(reference_rgb(c, false));
    if (!ours.empty())
        return "ours beside libjpeg's replicated chroma: " + ours;
    const std::string theirs = theirs_rows.difference(reference_rgb(c, true));
    if (!theirs.empty())
        return "libtiff's beside libjpeg's smoothed chroma: " + theirs;
    // The two sides upsample the chroma differently: each is checked against libjpeg doing what it does.
    return bench::not_compared("ours equal to libjpeg with chroma replicated, libtiff's to libjpeg with chroma smoothed");
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    TIFFSetWarningHandler(nullptr);
    // --once N ours|libtiff [K]: K reads (1) of case N's page by one side, for profilers.
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--once") {
        const int repeat = argc == 5 ? std::atoi(argv[4]) : 1;
        const Case& c = cases[std::atoi(argv[2]) % std::size(cases)];
        const bool mine = std::string(argv[3]) == "ours";
        int lines = 0;
        for (int k = 0; k < repeat; ++k)
            lines = mine ? read_ours(c) : libtiff_read(c);
        std::printf("%s: %d %s\n", c.name, lines, mine ? "lines" : "strips");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    bench::RatioPairs pairs;
    for (const Case& c : cases) {
        const std::string ours_name = std::string("ours/") + c.name;
        const std::string theirs_name = std::string("libtiff/") + c.name;
        pairs.add(ours_name, [&c](benchmark::State& s) { ours(s, c); }, 0.5);
        pairs.add(theirs_name, [&c](benchmark::State& s) { libtiff_strips(s, c); }, 0.5);
        const std::string what = std::string(c.name) +
                                 (c.compression == COMPRESSION_JPEG ? " to RGB, chroma replicated / smoothed"
                                                                    : " / TIFFReadEncodedStrip");
        pairs.pair(what, ours_name, theirs_name, [&c] { return check(c); });
    }
    const int status = pairs.run_and_print();
    bench::print_codec_set();
    benchmark::Shutdown();
    return status;
}
