// GIF and LZW decoding, ours beside giflib (DGifSlurp) and libtiff (TIFFReadEncodedStrip), on the same
// data in the same run:
//  - GIF argument 0: a 256-colour photo-like picture, 2000 x 1500; argument 1: a two-colour A4 document
//    page at 300 dpi (2480 x 3508). Ours reads the file through RstReadGIF23 row by row into an image
//    allocated for the read; giflib slurps the whole file from memory into the image it allocates.
//  - TIFF compression 5 (LZW, no predictor), A4 300 dpi pages in strips of 64 rows, argument 0 gray,
//    1 RGB, photo-like. Ours decodes each strip through RstReadLZW23 over the strip's bytes; libtiff
//    decodes each strip with TIFFReadEncodedStrip from an in-memory file opened once. Both write into a
//    page allocated and touched once per run.
// Before timing, both sides' pixels are checked equal (and, for TIFF, equal to the page coded).
// Ratio = our time / theirs (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <tiffio.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "formats/RstReadGIF23.h"
#include "formats/RstReadLZW23.h"
#include "mem_tiff.h"
#include "ratio_report.h"
#include "rst/formats/gif_test_support.h"
#include "rst/support/pipeline_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kA4Width = 2480, kA4Height = 3508;
constexpr int kStripRows = 64;

// Smooth gradients with grain, as a scanned photograph: levels 0..255 per sample.
Bytes photo(int w, int h, int spp, std::uint32_t seed)
{
    Bytes out(static_cast<std::size_t>(w) * h * spp);
    std::mt19937 rng(seed);
    std::size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                const int base = (x * (3 + c) / 16 + y / 12 + ((x / 200 + y / 150) % 3) * 40) & 0xFF;
                out[i++] = static_cast<unsigned char>((base + static_cast<int>(rng() % 5)) & 0xFF);
            }
    return out;
}

// Text lines on white: index 1 ink, 0 paper.
Bytes document(int w, int h)
{
    Bytes out(static_cast<std::size_t>(w) * h, 0);
    std::mt19937 rng(3);
    for (int top = 150; top + 40 < h - 150; top += 60)
        for (int x = 200; x + 30 < w - 200;) {
            const int gw = 12 + static_cast<int>(rng() % 20);
            if (rng() % 6 != 0)
                for (int y = top; y < top + 36; ++y)
                    for (int s = 0; s < 2; ++s) {
                        const int a = x + static_cast<int>(rng() % static_cast<unsigned>(gw));
                        for (int k = 0; k < 3 + static_cast<int>(rng() % 3); ++k)
                            out[static_cast<std::size_t>(y) * w + a + k] = 1;
                    }
            x += gw + 6;
        }
    return out;
}

const Bytes& gif_file(int which)
{
    static std::map<int, Bytes> files;
    auto it = files.find(which);
    if (it != files.end())
        return it->second;
    giftest::GifImage im;
    std::vector<giftest::Rgb> table;
    if (which == 0) {
        im.width = 2000;
        im.height = 1500;
        im.indices = photo(im.width, im.height, 1, 9);
        for (int i = 0; i < 256; ++i)
            table.push_back({static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                             static_cast<unsigned char>(i * 7)});
    } else {
        im.width = kA4Width;
        im.height = kA4Height;
        im.indices = document(im.width, im.height);
        im.code_size = 2;
        table = {{255, 255, 255}, {0, 0, 0}};
    }
    return files.emplace(which, giftest::gif_file(table, {im})).first->second;
}

// Our rows of the whole image, into an image allocated for the read as giflib's is; its size in bytes (0
// when the file is refused), and the image when `keep` is given.
std::size_t gif_ours(const Bytes& file, Bytes* keep = nullptr)
{
    ByteArrayInputStorage storage(file.data(), static_cast<int>(file.size()));
    RstRead* r = RstReadGIF23::create(&storage, nullptr);
    if (!r)
        return 0;
    RstHeader h;
    r->header(h);
    const std::size_t row = static_cast<std::size_t>(r->row_bytes());
    const std::size_t size = row * static_cast<std::size_t>(h.height);
    std::unique_ptr<unsigned char[]> image(new unsigned char[size]);
    for (int y = 0; y < h.height; ++y)
        r->read(image.get() + row * static_cast<std::size_t>(y));
    r->end();
    benchmark::DoNotOptimize(image.get());
    if (keep)
        keep->assign(image.get(), image.get() + size);
    return size;
}

void BM_gif_ours(benchmark::State& state)
{
    const Bytes& file = gif_file(static_cast<int>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state)
        if ((size = gif_ours(file)) == 0) {
            state.SkipWithError("our reader");
            break;
        }
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(size) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

struct GifSource {
    const Bytes* file;
    std::size_t pos;
};

int gif_read(GifFileType* g, GifByteType* buf, int n)
{
    auto* s = static_cast<GifSource*>(g->UserData);
    const std::size_t left = s->file->size() - s->pos;
    const std::size_t k = static_cast<std::size_t>(n) < left ? static_cast<std::size_t>(n) : left;
    std::memcpy(buf, s->file->data() + s->pos, k);
    s->pos += k;
    return static_cast<int>(k);
}

// giflib's image of the file; its pixel count (0 on failure), and the image when `keep` is given.
std::size_t gif_giflib(const Bytes& file, Bytes* keep = nullptr)
{
    GifSource src{&file, 0};
    int error = 0;
    GifFileType* g = DGifOpen(&src, gif_read, &error);
    if (!g)
        return 0;
    std::size_t pixels = 0;
    if (DGifSlurp(g) == GIF_OK && g->ImageCount > 0) {
        const SavedImage& im = g->SavedImages[0];
        pixels = static_cast<std::size_t>(im.ImageDesc.Width) * static_cast<std::size_t>(im.ImageDesc.Height);
        benchmark::DoNotOptimize(im.RasterBits);
        if (keep)
            keep->assign(im.RasterBits, im.RasterBits + pixels);
    }
    DGifCloseFile(g, &error);
    return pixels;
}

void BM_gif_giflib(benchmark::State& state)
{
    const Bytes& file = gif_file(static_cast<int>(state.range(0)));
    std::size_t pixels = 0;
    for (auto _ : state)
        if ((pixels = gif_giflib(file)) == 0) {
            state.SkipWithError("giflib failed");
            break;
        }
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

std::string check_gif(int which)
{
    Bytes ours, theirs;
    gif_ours(gif_file(which), &ours);
    gif_giflib(gif_file(which), &theirs);
    return bench::first_difference(ours, theirs);
}

struct TiffPage {
    bench::MemTiff file;
    Bytes pixels;
    int spp = 1;
    std::vector<std::pair<std::size_t, std::size_t>> strips; // offset, size
};

TiffPage& tiff_page(int which)
{
    static std::map<int, TiffPage> pages;
    auto it = pages.find(which);
    if (it != pages.end())
        return it->second;
    TiffPage& p = pages[which];
    p.spp = which == 0 ? 1 : 3;
    p.pixels = photo(kA4Width, kA4Height, p.spp, 21);
    TIFF* t = p.file.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kA4Width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kA4Height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kStripRows);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    const std::size_t line = static_cast<std::size_t>(kA4Width) * p.spp;
    for (int y = 0; y < kA4Height; ++y)
        TIFFWriteScanline(t, p.pixels.data() + line * static_cast<std::size_t>(y), static_cast<std::uint32_t>(y), 0);
    TIFFClose(t);
    t = p.file.open("r");
    uint64_t* offsets = nullptr;
    uint64_t* sizes = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s)
        p.strips.emplace_back(static_cast<std::size_t>(offsets[s]), static_cast<std::size_t>(sizes[s]));
    TIFFClose(t);
    return p;
}

// Every strip of the page through our LZW reader, into out.
void tiff_ours(const TiffPage& p, Bytes& out)
{
    const int line = kA4Width * p.spp;
    unsigned char* dst = out.data();
    for (std::size_t s = 0; s < p.strips.size(); ++s) {
        const int rows = std::min(kStripRows, kA4Height - static_cast<int>(s) * kStripRows);
        ByteArrayInputStorage storage(p.file.data.data() + p.strips[s].first, static_cast<int>(p.strips[s].second));
        const RstHeader h = rsttest::raster_header(kA4Width, rows, 8, p.spp,
                                                   p.spp == 3 ? rst_color_type_rgb() : rst_color_type_gray(),
                                                   RST_ENCODE_LZW_TIFF);
        RstRead* r = RstReadLZW23::create(&storage, h, line, 8, 0, true);
        for (int y = 0; y < rows; ++y, dst += line)
            r->read(dst);
        r->end();
    }
    benchmark::DoNotOptimize(out.data());
}

// Every strip of the page through libtiff's TIFFReadEncodedStrip, from the file opened as t, into out.
void tiff_libtiff(TIFF* t, int spp, Bytes& out)
{
    const std::size_t strip_bytes = static_cast<std::size_t>(kA4Width) * static_cast<std::size_t>(spp) * kStripRows;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        const std::size_t at = strip_bytes * s;
        TIFFReadEncodedStrip(t, s, out.data() + at, static_cast<tmsize_t>(std::min(strip_bytes, out.size() - at)));
    }
    benchmark::DoNotOptimize(out.data());
}

std::string check_tiff(int which)
{
    TiffPage& p = tiff_page(which);
    Bytes ours(p.pixels.size(), 0), theirs(p.pixels.size(), 0);
    tiff_ours(p, ours);
    TIFF* t = p.file.open("r");
    tiff_libtiff(t, p.spp, theirs);
    TIFFClose(t);
    const std::string d = bench::first_difference(ours, theirs);
    if (!d.empty())
        return d;
    return ours == p.pixels ? std::string() : "both differ from the page";
}

void BM_tiff_ours(benchmark::State& state)
{
    const TiffPage& p = tiff_page(static_cast<int>(state.range(0)));
    Bytes out(p.pixels.size());
    for (auto _ : state)
        tiff_ours(p, out);
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kA4Width) * kA4Height / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_tiff_libtiff(benchmark::State& state)
{
    TiffPage& p = tiff_page(static_cast<int>(state.range(0)));
    Bytes out(p.pixels.size());
    TIFF* t = p.file.open("r");
    for (auto _ : state)
        tiff_libtiff(t, p.spp, out);
    TIFFClose(t);
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kA4Width) * kA4Height / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Each pair runs back to back, so that both sides of a ratio see the same machine load.
BENCHMARK(BM_gif_ours)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_gif_giflib)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_gif_ours)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_gif_giflib)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_tiff_ours)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_tiff_libtiff)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_tiff_ours)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_tiff_libtiff)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    const int status = bench::run_and_print_ratios({
        {"BM_gif_ours/0/min_time:1.000", "BM_gif_giflib/0/min_time:1.000", "GIF 256-colour photo 2000x1500, ours/giflib",
         [] { return check_gif(0); }},
        {"BM_gif_ours/1/min_time:1.000", "BM_gif_giflib/1/min_time:1.000", "GIF two-colour A4 300 dpi page, ours/giflib",
         [] { return check_gif(1); }},
        {"BM_tiff_ours/0/min_time:1.000", "BM_tiff_libtiff/0/min_time:1.000", "TIFF LZW A4 300 dpi gray, ours/libtiff",
         [] { return check_tiff(0); }},
        {"BM_tiff_ours/1/min_time:1.000", "BM_tiff_libtiff/1/min_time:1.000", "TIFF LZW A4 300 dpi RGB, ours/libtiff",
         [] { return check_tiff(1); }},
    });
    benchmark::Shutdown();
    return status;
}
