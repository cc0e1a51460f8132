// PNG decoding of two A3 pages at 300 dpi (3,508 x 4,961 pixels), as a scanner's user stores them: a colour
// page (paper with grain, lines of text, a photograph, sensor noise) and a 16-bit gray page of the same
// content. Our path (RstReadRaster over the file in memory, every row read) runs beside libpng read directly
// (png_read_row into one row buffer, 16-bit samples stripped to 8 bits as ours delivers them): the same
// library, so that ratio is what our pipeline adds. ImageMagick's convert to 8-bit PPM or PGM on one thread
// (a process per run, its output thrown away, its processor time counted) is the other path a user would
// pick. Before timing, every row of ours is checked equal to libpng's, and to convert's (written to a file
// for the check); ImageMagick reduces 16-bit samples to 8 by rounding where ours drops the low byte, so on
// the gray page the two do different operations: that pair's outputs are not compared, ours is checked
// against libpng's samples with the low byte dropped and convert's within 1 of ours. Ratio = our time /
// theirs.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstRead.h"
#include "formats/RstReadRaster.h"
#include "ratio_report.h"
#include "scratch_dir.h"

namespace {

constexpr int kWidth = 3508;
constexpr int kHeight = 4961;

using Bytes = std::vector<unsigned char>;

// The page's gray level at (x, y), 0..65535: paper with grain, text lines, a photograph with shading.
class ScanContent {
public:
    ScanContent() : rng_(300)
    {
        for (auto& g : grain_)
            g = static_cast<int>(rng_() % 1200);
    }
    int level(int x, int y, int channel)
    {
        int v = 60000 - grain_[static_cast<std::size_t>((x * 31 + y * 17) & 4095)];
        const bool photo = x > 400 && x < 3100 && y > 2800 && y < 4500;
        if (photo) {
            const double fx = x / 3508.0, fy = y / 4961.0;
            v = static_cast<int>(30000 + 18000 * std::sin(9 * fx + 3 * channel) * std::cos(7 * fy) +
                                 6000 * std::sin((x + y) * 0.05 + channel));
        } else if (y % 60 < 28 && y > 300 && y < 2700 && x > 300 && x < 3200) {
            // A text line: strokes of a few pixels, gaps between words.
            const int glyph = (x / 23) * 7919 + (y / 60) * 104729;
            const int dx = x % 23, dy = y % 60;
            if ((glyph % 11) != 0 && ((dx + glyph) % 7 < 2 || (dy + glyph) % 9 < 2) && dx < 18)
                v = 6000 + (glyph % 5) * 1500 + channel * 800;
        }
        v += static_cast<int>(rng_() % 1024) - 512; // sensor noise
        return v < 0 ? 0 : v > 65535 ? 65535 : v;
    }

private:
    std::mt19937 rng_;
    int grain_[4096];
};

struct MemoryWriter {
    static void write(png_structp png, png_bytep data, size_t n)
    {
        auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
        out->insert(out->end(), data, data + n);
    }
    static void flush(png_structp) {}
};

// The page coded by libpng with its default filters and compression: RGB at 8 bits or gray at 16 bits.
Bytes make_png(bool colour)
{
    ScanContent content;
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "libpng could not write the page\n");
        std::exit(1);
    }
    png_set_write_fn(png, &out, MemoryWriter::write, MemoryWriter::flush);
    png_set_IHDR(png, info, kWidth, kHeight, colour ? 8 : 16, colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    Bytes row(static_cast<std::size_t>(kWidth) * (colour ? 3 : 2));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            if (colour) {
                for (int c = 0; c < 3; ++c)
                    row[static_cast<std::size_t>(3 * x + c)] = static_cast<unsigned char>(content.level(x, y, c) >> 8);
            } else {
                const int v = content.level(x, y, 0);
                row[static_cast<std::size_t>(2 * x)] = static_cast<unsigned char>(v >> 8);
                row[static_cast<std::size_t>(2 * x + 1)] = static_cast<unsigned char>(v);
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes g_pages[2];
std::string g_files[2];
const char* const kNames[] = {"colour", "gray16"};

// Our reader over the file in memory; the sum of each row's first byte, so that no row is left unread.
// Each row is added to `rows` when given.
unsigned read_ours(const Bytes& file, Bytes& row, bench::RowDigest* rows = nullptr, Bytes* page = nullptr)
{
    ByteArrayInputStorage storage(file.data(), static_cast<int>(file.size()));
    RstEndPtr<RstRead> r(RstReadRaster::create(&storage, 1));
    if (!r)
        return 0;
    row.resize(static_cast<std::size_t>(r->row_bytes()));
    unsigned sum = 0;
    while (r->read(row.data()) > 0) {
        if (rows)
            rows->add(row.data(), row.size());
        if (page)
            page->insert(page->end(), row.begin(), row.end());
        sum += row[0];
    }
    return sum;
}

struct MemoryReader {
    const Bytes* file;
    std::size_t at;
    static void read(png_structp png, png_bytep out, size_t n)
    {
        auto* m = static_cast<MemoryReader*>(png_get_io_ptr(png));
        if (m->file->size() - m->at < n)
            png_error(png, "input ended");
        std::memcpy(out, m->file->data() + m->at, n);
        m->at += n;
    }
};

unsigned read_libpng(const Bytes& file, Bytes& row, bench::RowDigest* rows = nullptr)
{
    MemoryReader m{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    unsigned sum = 0;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_set_read_fn(png, &m, MemoryReader::read);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        if (rows)
            rows->add(row.data(), row.size());
        sum += row[0];
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return sum;
}

void BM_ours(benchmark::State& state)
{
    const Bytes& file = g_pages[state.range(0)];
    Bytes row;
    for (auto _ : state)
        if (read_ours(file, row) == 0) {
            state.SkipWithError("our reader");
            break;
        }
}

void BM_libpng(benchmark::State& state)
{
    const Bytes& file = g_pages[state.range(0)];
    Bytes row;
    for (auto _ : state)
        if (read_libpng(file, row) == 0) {
            state.SkipWithError("libpng");
            break;
        }
}

// convert's command for page i, writing to `to`.
std::string convert_command(int i, const std::string& to)
{
    return "MAGICK_THREAD_LIMIT=1 convert -limit thread 1 '" + g_files[i] + "' -depth 8 " + (i == 0 ? "ppm:" : "pgm:") +
           to;
}

void BM_convert(benchmark::State& state)
{
    const std::string command = convert_command(static_cast<int>(state.range(0)), "/dev/null");
    const bench::ChildCpu child;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("convert");
            break;
        }
    child.report(state);
}

std::string check_libpng(int i)
{
    Bytes row;
    bench::RowDigest ours, theirs;
    read_ours(g_pages[i], row, &ours);
    read_libpng(g_pages[i], row, &theirs);
    return ours.difference(theirs);
}

std::string check_convert(int i, const std::string& dir)
{
    const std::string file = dir + "/convert.pnm";
    if (std::system(convert_command(i, "'" + file + "'").c_str()) != 0)
        return "convert failed";
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    Bytes theirs(static_cast<std::size_t>(kWidth) * kHeight * (i == 0 ? 3 : 1));
    in.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(theirs.size()));
    const bool read = in && w == kWidth && h == kHeight && max == 255;
    std::remove(file.c_str());
    if (!read)
        return "convert's file is not the page as 8-bit samples";
    Bytes row, ours;
    read_ours(g_pages[i], row, nullptr, &ours);
    if (i == 0 || ours.size() != theirs.size())
        return bench::first_difference(ours, theirs);
    // 16-bit samples: ours drops the low byte where convert rounds, another operation. Ours is checked
    // against libpng's samples with the low byte dropped, convert's against ours within 1.
    bench::RowDigest ours_rows, libpng_rows;
    for (std::size_t at = 0; at + kWidth <= ours.size(); at += kWidth)
        ours_rows.add(ours.data() + at, kWidth);
    read_libpng(g_pages[i], row, &libpng_rows);
    const std::string d = ours_rows.difference(libpng_rows);
    if (!d.empty())
        return "ours beside libpng's samples with the low byte dropped: " + d;
    std::size_t differ = 0;
    for (std::size_t k = 0; k < ours.size(); ++k) {
        if (std::abs(int(ours[k]) - int(theirs[k])) > 1)
            return "convert's rounded samples off ours by more than 1 at byte " + std::to_string(k);
        differ += ours[k] != theirs[k];
    }
    return bench::not_compared("convert rounds 16-bit samples, ours drops the low byte: ours equal to libpng's "
                               "samples with the low byte dropped, convert's within 1 of ours (" +
                               std::to_string(differ) + " of " + std::to_string(ours.size()) + " bytes differ)");
}

BENCHMARK(BM_ours)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_libpng)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_convert)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    const std::string dir = bench::make_scratch_dir("/tmp/bench_png_XXXXXX");
    for (int i = 0; i < 2; ++i) {
        g_pages[i] = make_png(i == 0);
        g_files[i] = dir + "/" + kNames[i] + ".png";
        FILE* f = std::fopen(g_files[i].c_str(), "wb");
        if (!f || std::fwrite(g_pages[i].data(), 1, g_pages[i].size(), f) != g_pages[i].size())
            return 1;
        std::fclose(f);
        std::printf("%s page: %zu bytes of PNG\n", kNames[i], g_pages[i].size());
    }
    const int status = bench::run_and_print_ratios({
        {"BM_ours/0", "BM_libpng/0", "A3 300 dpi colour PNG, ours/libpng", [] { return check_libpng(0); }},
        {"BM_ours/1", "BM_libpng/1", "A3 300 dpi 16-bit gray PNG, ours/libpng", [] { return check_libpng(1); }},
        {"BM_ours/0", "BM_convert/0/iterations:3", "A3 300 dpi colour PNG, ours/convert to PPM",
         [dir] { return check_convert(0, dir); }},
        {"BM_ours/1", "BM_convert/1/iterations:3", "A3 300 dpi 16-bit gray PNG, ours/convert to 8-bit PGM",
         [dir] { return check_convert(1, dir); }},
    });
    bench::remove_scratch_dir(dir);
    benchmark::Shutdown();
    return status;
}
