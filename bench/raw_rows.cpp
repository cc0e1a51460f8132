// Uncompressed rows of a colour page (3999 x 2000 RGB, rows padded to 4 bytes): reading them bottom-up
// from a file and writing them to a file with this library's raw reader and writer, beside libtiff's
// scanline reading and writing of the same page as an uncompressed TIFF; and copying a code stream from
// file to file with the code reader and writer, beside a plain stdio copy in 8192-byte blocks. Prints the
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
        FILE* f = std::fopen(raw.c_str(), "wb");
        Bytes row(kStride, 0);
        for (int y = kHeight - 1; y >= 0; --y) {
            std::memcpy(row.data(), page().data() + static_cast<std::size_t>(y) * kRowBytes, kRowBytes);
            std::fwrite(row.data(), 1, row.size(), f);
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

void BM_ours_raw_read_bottom_up(benchmark::State& state)
{
    Bytes row(kRowBytes);
    for (auto _ : state) {
        FileInputStorage in(files().raw);
        RstReadRaw* r = RstReadRaw::create(&in, page_header(), kStride, true, false);
        while (r->read(row.data()) > 0)
            benchmark::DoNotOptimize(row.data());
        r->end();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes * kHeight);
}
BENCHMARK(BM_ours_raw_read_bottom_up)->Unit(benchmark::kMillisecond);

void BM_libtiff_read_scanlines(benchmark::State& state)
{
    Bytes row(kRowBytes);
    for (auto _ : state) {
        TIFF* t = TIFFOpen(files().tiff.c_str(), "r");
        for (int y = 0; y < kHeight; ++y)
            TIFFReadScanline(t, row.data(), static_cast<uint32_t>(y), 0);
        TIFFClose(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes * kHeight);
}
BENCHMARK(BM_libtiff_read_scanlines)->Unit(benchmark::kMillisecond);

void BM_ours_raw_write(benchmark::State& state)
{
    for (auto _ : state) {
        FileOutputStorage out(files().out);
        RstWriteRaw* w = RstWriteRaw::create(new PageRead, &out, kStride, false, false);
        while (w->write() > 0) {
        }
        w->end();
    }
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

void BM_ours_code_copy(benchmark::State& state)
{
    RstHeader h;
    h.encode_type = RST_ENCODE_PACKBITS;
    for (auto _ : state) {
        FileInputStorage in(files().raw);
        in.seek(100);
        FileOutputStorage out(files().out);
        RstWriteCode* w = RstWriteCode::create(RstReadCode::create(&in, h, false), &out, false);
        while (w->write() > 0) {
        }
        w->end();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kStride * kHeight - 100));
}
BENCHMARK(BM_ours_code_copy)->Unit(benchmark::kMillisecond);

void BM_stdio_copy(benchmark::State& state)
{
    unsigned char buf[8192];
    for (auto _ : state) {
        FILE* in = std::fopen(files().raw.c_str(), "rb");
        FILE* out = std::fopen(files().out.c_str(), "wb");
        std::fseek(in, 100, SEEK_SET);
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
            std::fwrite(buf, 1, n, out);
        std::fclose(in);
        std::fclose(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kStride * kHeight - 100));
}
BENCHMARK(BM_stdio_copy)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TIFFSetWarningHandler(nullptr);
    files();
    bench::run_and_print_ratios({
        {"BM_ours_raw_read_bottom_up", "BM_libtiff_read_scanlines", "raw rows read, ours/libtiff"},
        {"BM_ours_raw_write", "BM_libtiff_write_scanlines", "raw rows write, ours/libtiff"},
        {"BM_ours_code_copy", "BM_stdio_copy", "code copy, ours/stdio"},
    });
    benchmark::Shutdown();
    return 0;
}
