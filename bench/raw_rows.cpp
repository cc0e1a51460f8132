// Uncompressed rows of a colour page (3999 x 2000 RGB, rows padded to 4 bytes): reading them bottom-up
// from a file and writing them to a file with this library's raw reader and writer, beside libtiff's
// scanline reading and writing of the same page as an uncompressed TIFF; and copying a code stream from
// file to file with the code reader and writer, beside a plain stdio copy in 8192-byte blocks. Both sides
// read their files with read() (libtiff without mapping them) into a row buffer allocated per run, and
// write theirs with write(). The row pairs differ in their file layout only (raw rows bottom-up against a
// TIFF in 8-row strips); before timing, both sides' rows are checked equal, as are both copies. Prints the
// ratio of each of our times to the other's (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/FileStorage.h"
#include "core/RstReadCode.h"
#include "core/RstReadRaw.h"
#include "core/RstWriteCode.h"
#include "core/RstWriteRaw.h"
#include "ratio_report.h"
#include "scratch_dir.h"
#include "rst/support/pipeline_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kWidth = 3999;
constexpr int kHeight = 2000;
constexpr int kRowBytes = kWidth * 3;
constexpr int kStride = (kRowBytes + 3) & ~3;

RstHeader page_header() { return rsttest::rgb_header(kWidth, kHeight); }

const Bytes& page()
{
    static const Bytes data = [] {
        Bytes p(static_cast<std::size_t>(kRowBytes) * kHeight);
        std::uint32_t x = 7;
        for (auto& b : p) {
            x = x * 1103515245u + 12345u;
            b = static_cast<unsigned char>(x >> 20);
        }
        return p;
    }();
    return data;
}

std::string temp_path(const char* name)
{
    return std::string("/tmp/rst-bench-") + std::to_string(getpid()) + "-" + name;
}

// The page stored bottom-up with padded rows, and as an uncompressed TIFF.
struct Files {
    std::string raw = temp_path("page.raw");
    std::string tiff = temp_path("page.tif");
    std::string out = temp_path("out.bin");
    Files()
    {
        // Written 8 rows at a time, as libtiff writes the TIFF's strips: how a file was written decides how
        // the page cache holds it, and so what reading it back costs.
        Bytes rows(static_cast<std::size_t>(kStride) * 8, 0);
        FILE* f = std::fopen(raw.c_str(), "wb");
        std::setvbuf(f, nullptr, _IONBF, 0);
        for (int y = kHeight - 1, k = 0; y >= 0; --y) {
            std::memcpy(rows.data() + static_cast<std::size_t>(k) * kStride,
                        page().data() + static_cast<std::size_t>(y) * kRowBytes, kRowBytes);
            if (++k == 8 || y == 0) {
                std::fwrite(rows.data(), 1, static_cast<std::size_t>(k) * kStride, f);
                k = 0;
            }
        }
        std::fclose(f);
        write_tiff(tiff);
    }
    ~Files()
    {
        std::remove(raw.c_str());
        std::remove(tiff.c_str());
        std::remove(out.c_str());
    }
    static void write_tiff(const std::string& path)
    {
        TIFF* t = TIFFOpen(path.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
        for (int y = 0; y < kHeight; ++y)
            TIFFWriteScanline(t, const_cast<unsigned char*>(page().data()) + static_cast<std::size_t>(y) * kRowBytes,
                              static_cast<uint32_t>(y), 0);
        TIFFClose(t);
    }
};

Files& files()
{
    static Files f;
    return f;
}

// The page's rows from memory, as a pipeline source.
class PageRead : public RstRead {
public:
    void header(RstHeader& h) override { h = page_header(); }
    int read(unsigned char* line) override
    {
        if (y_ >= kHeight)
            return 0;
        std::memcpy(line, page().data() + static_cast<std::size_t>(y_++) * kRowBytes, kRowBytes);
        return kRowBytes;
    }
    void reset() override { y_ = 0; }
    int row_bytes() override { return kRowBytes; }

private:
    int y_ = 0;
};

// The rows of a raw file (bottom-up with `stride` bytes a row), each added to `rows` when given.
void read_raw(const std::string& path, bool bottom_up, Bytes& row, bench::RowDigest* rows = nullptr)
{
    FileInputStorage in(path);
    RstReadRaw* r = RstReadRaw::create(&in, page_header(), kStride, bottom_up, false);
    while (r->read(row.data()) > 0) {
        if (rows)
            rows->add(row.data(), row.size());
        benchmark::DoNotOptimize(row.data());
    }
    r->end();
}

// The rows of a TIFF file, read without mapping the file.
void read_tiff(const std::string& path, Bytes& row, bench::RowDigest* rows = nullptr)
{
    TIFF* t = TIFFOpen(path.c_str(), "rm");
    for (int y = 0; y < kHeight; ++y) {
        TIFFReadScanline(t, row.data(), static_cast<uint32_t>(y), 0);
        if (rows)
            rows->add(row.data(), row.size());
    }
    TIFFClose(t);
}

void BM_ours_raw_read_bottom_up(benchmark::State& state)
{
    Bytes row(kRowBytes);
    for (auto _ : state)
        read_raw(files().raw, true, row);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes * kHeight);
}
BENCHMARK(BM_ours_raw_read_bottom_up)->Unit(benchmark::kMillisecond);

void BM_libtiff_read_scanlines(benchmark::State& state)
{
    Bytes row(kRowBytes);
    for (auto _ : state)
        read_tiff(files().tiff, row);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes * kHeight);
}
BENCHMARK(BM_libtiff_read_scanlines)->Unit(benchmark::kMillisecond);

void write_raw(const std::string& path)
{
    FileOutputStorage out(path);
    RstWriteRaw* w = RstWriteRaw::create(new PageRead, &out, kStride, false, false);
    while (w->write() > 0) {
    }
    w->end();
}

void BM_ours_raw_write(benchmark::State& state)
{
    for (auto _ : state)
        write_raw(files().out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes * kHeight);
}
BENCHMARK(BM_ours_raw_write)->Unit(benchmark::kMillisecond);

void BM_libtiff_write_scanlines(benchmark::State& state)
{
    for (auto _ : state)
        Files::write_tiff(files().out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes * kHeight);
}
BENCHMARK(BM_libtiff_write_scanlines)->Unit(benchmark::kMillisecond);

void copy_ours(const std::string& path)
{
    RstHeader h;
    h.encode_type = RST_ENCODE_PACKBITS;
    FileInputStorage in(files().raw);
    in.seek(100);
    FileOutputStorage out(path);
    RstWriteCode* w = RstWriteCode::create(RstReadCode::create(&in, h, false), &out, false);
    while (w->write() > 0) {
    }
    w->end();
}

void copy_stdio(const std::string& path)
{
    unsigned char buf[8192];
    FILE* in = std::fopen(files().raw.c_str(), "rb");
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fseek(in, 100, SEEK_SET);
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        std::fwrite(buf, 1, n, out);
    std::fclose(in);
    std::fclose(out);
}

void BM_ours_code_copy(benchmark::State& state)
{
    for (auto _ : state)
        copy_ours(files().out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kStride * kHeight - 100));
}
BENCHMARK(BM_ours_code_copy)->Unit(benchmark::kMillisecond);

void BM_stdio_copy(benchmark::State& state)
{
    for (auto _ : state)
        copy_stdio(files().out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kStride * kHeight - 100));
}
BENCHMARK(BM_stdio_copy)->Unit(benchmark::kMillisecond);

std::string check_read()
{
    Bytes row(kRowBytes);
    bench::RowDigest ours, theirs;
    read_raw(files().raw, true, row, &ours);
    read_tiff(files().tiff, row, &theirs);
    return ours.difference(theirs);
}

// Both written files read back: our raw rows beside libtiff's TIFF rows.
std::string check_write()
{
    const std::string raw = temp_path("check.raw"), tiff = temp_path("check.tif");
    write_raw(raw);
    Files::write_tiff(tiff);
    Bytes row(kRowBytes);
    bench::RowDigest ours, theirs;
    read_raw(raw, false, row, &ours);
    read_tiff(tiff, row, &theirs);
    std::remove(raw.c_str());
    std::remove(tiff.c_str());
    return ours.difference(theirs);
}

std::string check_copy()
{
    return bench::compare_written_files(temp_path("copy.ours"), temp_path("copy.stdio"), copy_ours, copy_stdio);
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    TIFFSetWarningHandler(nullptr);
    files();
    const int status = bench::run_and_print_ratios({
        {"BM_ours_raw_read_bottom_up", "BM_libtiff_read_scanlines", "raw rows read, ours/libtiff", check_read},
        {"BM_ours_raw_write", "BM_libtiff_write_scanlines", "raw rows write, ours/libtiff", check_write},
        {"BM_ours_code_copy", "BM_stdio_copy", "code copy, ours/stdio", check_copy},
    });
    benchmark::Shutdown();
    return status;
}
