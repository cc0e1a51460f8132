// The YCbCr, bit-depth, colormap and table stages on a 7200 x 5100 page, ours beside the library a user
// would pick instead, on the same samples in the same run, single-threaded, each writing into a buffer
// touched beforehand: the YCbCr-to-RGB row primitive beside libjpeg-turbo's converter
// (tjDecodeYUVPlanes, 4:4:4), 1 -> 8 expansion, thresholding and Floyd-Steinberg beside Leptonica, and
// palette expansion and per-channel tables beside vips_maplut. Leptonica's thresholding and dithering
// return a new image each time, so ours writes into a page allocated for each run there too. Before
// timing, both sides' pages are checked equal; Leptonica's dither spreads the error with weights of its
// own (3/8 right, 3/8 down, 1/4 diagonal), so that pair's pages are not compared: ours is checked against
// the gray page (check_floyd_steinberg). Ratio = our time / theirs (below 1: ours is faster). The tabled 16-bit curves are timed alone.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <turbojpeg.h>
#include <vips/vips.h>

#include <cstring>
#include <random>
#include <vector>

#include "color/RstApplyColormap.h"
#include "color/RstConvertBits.h"
#include "color/RstTransformColorLUT.h"
#include "color/RstTransformColorYCbCrToRGBByIPP.h"
#include "output_check.h"
#include "page_bench.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"
#include "tarvel/JpcPrimitives.h"

namespace {

using namespace bench;

// Three 8-bit planes (Y, Cb, Cr) and the same samples interleaved, an 8-bit gray page with a smooth
// content for the binarisers, a 1-bit page and an RGB page.
struct Pages {
    Bytes planes[3];
    Bytes ycc;
    Bytes gray;
    Bytes bilevel;
    Bytes rgb;
    Pages()
    {
        for (int k = 0; k < 3; ++k)
            planes[k] = random_page(kPixels, unsigned(k + 1));
        ycc.resize(kPixels * 3);
        for (std::size_t i = 0; i < kPixels; ++i)
            for (int k = 0; k < 3; ++k)
                ycc[3 * i + std::size_t(k)] = planes[k][i];
        gray.resize(kPixels);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                gray[std::size_t(y) * kWidth + std::size_t(x)] = static_cast<unsigned char>((x / 7 + y / 5) ^ (x * y >> 9));
        bilevel = random_page(std::size_t(kWidth / 8) * kHeight, 7);
        rgb = random_page(kPixels * 3, 9);
    }
};

const Pages& pages()
{
    static const Pages p;
    return p;
}

// ---- YCbCr to RGB ----

void BM_ours_ycbcr_to_rgb(benchmark::State& state)
{
    rst_ipp_init_once();
    const Pages& p = pages();
    const auto row = jpc_primitives().ycbcr_to_rgb_row;
    state.SetLabel(jpc_primitives().name);
    unsigned char* out = output(kPixels * 3);
    for (auto _ : state) {
        for (std::size_t y = 0; y < std::size_t(kHeight); ++y) {
            const std::size_t o = y * kWidth;
            row(p.planes[0].data() + o, p.planes[1].data() + o, p.planes[2].data() + o, out + 3 * o, kWidth);
        }
        benchmark::DoNotOptimize(out);
    }
    done(state);
}
BENCHMARK(BM_ours_ycbcr_to_rgb)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_turbo_ycbcr_to_rgb(benchmark::State& state)
{
    const Pages& p = pages();
    tjhandle tj = tjInitDecompress();
    const unsigned char* src[3] = {p.planes[0].data(), p.planes[1].data(), p.planes[2].data()};
    const int strides[3] = {kWidth, kWidth, kWidth};
    unsigned char* out = output(kPixels * 3);
    for (auto _ : state)
        if (tjDecodeYUVPlanes(tj, src, strides, TJSAMP_444, out, kWidth, kWidth * 3, kHeight, TJPF_RGB, 0))
            state.SkipWithError(tjGetErrorStr2(tj));
    tjDestroy(tj);
    done(state);
}
BENCHMARK(BM_turbo_ycbcr_to_rgb)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The whole stage over interleaved YCbCr rows (plane split included).
void BM_ours_ycbcr_stage(benchmark::State& state)
{
    const Pages& p = pages();
    for (auto _ : state)
        drain(RstTransformColorYCbCrToRGBByIPP::create(
                  new PageReader(p.ycc, rsttest::raster_header(kWidth, kHeight, 8, 3, rst_color_type_ycbcr())),
                  rst_color_type_rgb()),
              state);
    done(state);
}
BENCHMARK(BM_ours_ycbcr_stage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Cross-check of libjpeg-turbo's converter: a 4:4:4 JPEG decoded to RGB and to planes; the difference
// of the two is its colour conversion.
const Bytes& jpeg444()
{
    static Bytes jpeg = [] {
        // A smooth page: entropy decoding of random pixels would hide the conversion.
        Bytes rgb(kPixels * 3);
        const Bytes& g = pages().gray;
        for (std::size_t i = 0; i < kPixels; ++i) {
            rgb[3 * i] = g[i];
            rgb[3 * i + 1] = static_cast<unsigned char>(g[i] ^ 0x55);
            rgb[3 * i + 2] = static_cast<unsigned char>(i % kWidth);
        }
        tjhandle tj = tjInitCompress();
        unsigned char* buf = nullptr;
        unsigned long size = 0;
        tjCompress2(tj, rgb.data(), kWidth, kWidth * 3, kHeight, TJPF_RGB, &buf, &size, TJSAMP_444, 90, 0);
        Bytes b(buf, buf + size);
        tjFree(buf);
        tjDestroy(tj);
        return b;
    }();
    return jpeg;
}

void BM_turbo_decompress_rgb(benchmark::State& state)
{
    const Bytes& j = jpeg444();
    tjhandle tj = tjInitDecompress();
    unsigned char* out = output(kPixels * 3);
    for (auto _ : state)
        tjDecompress2(tj, j.data(), j.size(), out, kWidth, kWidth * 3, kHeight, TJPF_RGB, 0);
    tjDestroy(tj);
    done(state);
}
BENCHMARK(BM_turbo_decompress_rgb)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_turbo_decompress_planes(benchmark::State& state)
{
    const Bytes& j = jpeg444();
    tjhandle tj = tjInitDecompress();
    unsigned char* out = output(kPixels * 3);
    unsigned char* planes[3] = {out, out + kPixels, out + 2 * kPixels};
    int strides[3] = {kWidth, kWidth, kWidth};
    for (auto _ : state)
        tjDecompressToYUVPlanes(tj, j.data(), j.size(), planes, kWidth, strides, kHeight, 0);
    tjDestroy(tj);
    done(state);
}
BENCHMARK(BM_turbo_decompress_planes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// ---- bit depth ----

// A Leptonica image of the page's pixels (the page's rows fill whole words).
PIX* lept_page(const Bytes& data, int depth)
{
    PIX* pix = pixCreate(kWidth, kHeight, depth);
    std::memcpy(pixGetData(pix), data.data(), std::min(data.size(), std::size_t(pixGetWpl(pix)) * 4 * kHeight));
    pixEndianByteSwap(pix);
    return pix;
}

// A Leptonica image's rows as our stages deliver them.
Bytes lept_bytes(PIX* pix)
{
    PIX* c = pixCopy(nullptr, pix);
    pixEndianByteSwap(c);
    const std::size_t row = (std::size_t(pixGetWidth(c)) * std::size_t(pixGetDepth(c)) + 7) / 8;
    const std::size_t wpl_bytes = std::size_t(pixGetWpl(c)) * 4;
    Bytes out(row * std::size_t(pixGetHeight(c)));
    const auto* data = reinterpret_cast<const unsigned char*>(pixGetData(c));
    for (std::size_t y = 0; y < std::size_t(pixGetHeight(c)); ++y)
        std::memcpy(out.data() + y * row, data + y * wpl_bytes, row);
    pixDestroy(&c);
    return out;
}

// Our stage's rows.
Bytes our_bytes(RstRead* r)
{
    if (!r)
        return {};
    Bytes out(std::size_t(r->row_bytes()) * kHeight);
    drain_into(r, out.data());
    return out;
}

void BM_ours_1_to_8(benchmark::State& state)
{
    for (auto _ : state)
        drain(RstConvertBits1To8::create(
                  new PageReader(pages().bilevel, rsttest::raster_header(kWidth, kHeight, 1, 1, rst_color_type_gray())),
                  0, 255),
              state);
    done(state);
}
BENCHMARK(BM_ours_1_to_8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_lept_1_to_8(benchmark::State& state)
{
    PIX* in = lept_page(pages().bilevel, 1);
    PIX* out = pixCreate(kWidth, kHeight, 8);
    std::memset(pixGetData(out), 0, std::size_t(pixGetWpl(out)) * 4 * kHeight);
    for (auto _ : state)
        pixConvert1To8(out, in, 0, 255);
    pixDestroy(&out);
    pixDestroy(&in);
    done(state);
}
BENCHMARK(BM_lept_1_to_8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

RstHeader gray8() { return rsttest::raster_header(kWidth, kHeight, 8, 1, rst_color_type_gray()); }

void BM_ours_threshold(benchmark::State& state)
{
    for (auto _ : state)
        drain_fresh(RstConvertBits8To1Threshold::create(new PageReader(pages().gray, gray8()), 127), state);
    done(state);
}
BENCHMARK(BM_ours_threshold)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_lept_threshold(benchmark::State& state)
{
    PIX* in = lept_page(pages().gray, 8);
    for (auto _ : state) {
        PIX* out = pixThresholdToBinary(in, 128);
        pixDestroy(&out);
    }
    pixDestroy(&in);
    done(state);
}
BENCHMARK(BM_lept_threshold)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ours_floyd_steinberg(benchmark::State& state)
{
    for (auto _ : state)
        drain_fresh(RstConvertBits8To1EDType1::create(new PageReader(pages().gray, gray8())), state);
    done(state);
}
BENCHMARK(BM_ours_floyd_steinberg)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_lept_floyd_steinberg(benchmark::State& state)
{
    PIX* in = lept_page(pages().gray, 8);
    for (auto _ : state) {
        PIX* out = pixDitherToBinary(in);
        pixDestroy(&out);
    }
    pixDestroy(&in);
    done(state);
}
BENCHMARK(BM_lept_floyd_steinberg)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// ---- palette and tables ----

const Bytes& palette()
{
    static const Bytes p = random_page(768, 11);
    return p;
}

void vips_maplut_bench(benchmark::State& state, const Bytes& page, int bands, const Bytes& table)
{
    VipsImage* in = vips_memory(page, kWidth, kHeight, bands);
    VipsImage* lut = vips_memory(table, 256, 1, 3);
    for (auto _ : state) {
        VipsImage* out = nullptr;
        vips_maplut(in, &out, lut, nullptr);
        vips_finish(out, state);
    }
    g_object_unref(lut);
    g_object_unref(in);
    done(state);
}

void BM_ours_palette(benchmark::State& state)
{
    RstHeader h = gray8();
    h.color_type = rst_color_type_rgb();
    h.set_colormap(RstColormapPtr(new RstColormap(8, 3, 256, palette().data())));
    for (auto _ : state)
        drain(RstApplyColormap::create(new PageReader(pages().gray, h)), state);
    done(state);
}
BENCHMARK(BM_ours_palette)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_vips_palette(benchmark::State& state)
{
    vips_maplut_bench(state, pages().gray, 1, palette());
}
BENCHMARK(BM_vips_palette)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Three per-channel tables, channel-major for ours and interleaved (a 3-band 256 x 1 image) for libvips.
const Bytes& channel_tables()
{
    static const Bytes t = random_page(768, 13);
    return t;
}

void BM_ours_lut(benchmark::State& state)
{
    for (auto _ : state)
        drain(RstTransformColorLUT::create(
                  new PageReader(pages().rgb, rsttest::raster_header(kWidth, kHeight, 8, 3, rst_color_type_rgb())),
                  channel_tables().data(), nullptr),
              state);
    done(state);
}
BENCHMARK(BM_ours_lut)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_vips_lut(benchmark::State& state)
{
    Bytes interleaved(768);
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 3; ++c)
            interleaved[std::size_t(3 * v + c)] = channel_tables()[std::size_t(c * 256 + v)];
    vips_maplut_bench(state, pages().rgb, 3, interleaved);
}
BENCHMARK(BM_vips_lut)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// ---- building 16-bit tables ----

void BM_ours_tablize_lightness16(benchmark::State& state)
{
    for (auto _ : state)
        delete RstTransformColorLightness::create(RstColorAttributes(16, 1, 0), false);
}
BENCHMARK(BM_ours_tablize_lightness16)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ours_tablize_gamma16x3(benchmark::State& state)
{
    for (auto _ : state)
        delete RstTransformColorGamma::create(RstColorAttributes(16, 3, 0), 2.2);
}
BENCHMARK(BM_ours_tablize_gamma16x3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// ---- checks of the pairs whose sides do not share the output page ----

RstRead* bilevel_reader()
{
    return new PageReader(pages().bilevel, rsttest::raster_header(kWidth, kHeight, 1, 1, rst_color_type_gray()));
}

std::string check_1_to_8()
{
    PIX* in = lept_page(pages().bilevel, 1);
    PIX* out = pixCreate(kWidth, kHeight, 8);
    pixConvert1To8(out, in, 0, 255);
    const std::string d = first_difference(our_bytes(RstConvertBits1To8::create(bilevel_reader(), 0, 255)), lept_bytes(out));
    pixDestroy(&out);
    pixDestroy(&in);
    return d;
}

std::string check_threshold()
{
    PIX* in = lept_page(pages().gray, 8);
    PIX* out = pixThresholdToBinary(in, 128);
    Bytes theirs = lept_bytes(out);
    pixDestroy(&out);
    pixDestroy(&in);
    const Bytes ours = our_bytes(RstConvertBits8To1Threshold::create(new PageReader(pages().gray, gray8()), 127));
    const std::string d = first_difference(ours, theirs);
    if (d.empty())
        return d;
    // Leptonica sets the dark pixels, our gray page the light ones.
    for (unsigned char& b : theirs)
        b = static_cast<unsigned char>(~b);
    return first_difference(ours, theirs).empty() ? equivalent("the same pixels, Leptonica's bits inverted") : d;
}

std::size_t set_bits(const Bytes& b)
{
    std::size_t n = 0;
    for (unsigned char c : b)
        n += std::size_t(__builtin_popcount(c));
    return n;
}

// Seen: 0.62.
constexpr double kDitherCorrelation = 0.4;

std::string check_floyd_steinberg()
{
    PIX* in = lept_page(pages().gray, 8);
    PIX* out = pixDitherToBinary(in);
    const Bytes theirs = lept_bytes(out);
    pixDestroy(&out);
    pixDestroy(&in);
    Bytes ours = our_bytes(RstConvertBits8To1EDType1::create(new PageReader(pages().gray, gray8())));
    spoil_bilevel_for_self_test(ours, std::size_t(kWidth));
    if (ours.size() != theirs.size())
        return first_difference(ours, theirs);
    // Other error weights than Leptonica's: another operation. Error diffusion keeps the page's lightness,
    // on the whole and in every neighbourhood, so ours (set bits white, Leptonica's black) is checked
    // against the lightness computed from the gray page: within 1 point on the page, within 2 points on
    // average over its 16 x 16 blocks.
    const Bytes& gray = pages().gray;
    const std::size_t row = (std::size_t(kWidth) + 7) / 8;
    double light = 0, off = 0;
    std::size_t blocks = 0;
    for (int by = 0; by + 16 <= kHeight; by += 16)
        for (int bx = 0; bx + 16 <= kWidth; bx += 16) {
            double want = 0, got = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx; x < bx + 16; ++x) {
                    want += gray[std::size_t(y) * kWidth + std::size_t(x)];
                    got += ours[std::size_t(y) * row + std::size_t(x / 8)] >> (7 - x % 8) & 1;
                }
            off += std::abs(want / (255.0 * 256) - got / 256);
            ++blocks;
        }
    off /= double(blocks);
    for (unsigned char v : gray)
        light += v;
    light /= 255.0 * double(gray.size());
    const double a = double(set_bits(ours)) / double(kPixels), b = 1 - double(set_bits(theirs)) / double(kPixels);
    const std::string note = "white pixels " + std::to_string(a * 100) + "% (ours), " + std::to_string(b * 100) +
                             "% (Leptonica), the page's lightness " + std::to_string(light * 100) +
                             "%, ours off the 16 x 16 blocks' lightness by " + std::to_string(off * 100) +
                             " points on average";
    if (std::abs(a - light) > 0.01 || off > 0.02)
        return note + ", beyond 1 and 2";
    // Pixel by pixel, ours (white 255) follows the gray page: correlated with it, and its rows with their
    // own gray rows rather than their neighbours' (by shape: bench::check_against_reference).
    Bytes levels(kPixels);
    for (std::size_t i = 0; i < kPixels; ++i)
        levels[i] = (ours[i / kWidth * row + i % kWidth / 8] >> (7 - i % kWidth % 8) & 1) ? 255 : 0;
    ReferenceBounds bounds;
    bounds.correlation = kDitherCorrelation;
    bounds.rows = ReferenceBounds::kShape;
    return check_against_reference(
        levels, kWidth,
        [&gray](std::size_t y, double* out) {
            std::copy_n(gray.data() + y * std::size_t(kWidth), std::size_t(kWidth), out);
        },
        bounds, "other error weights than Leptonica's; " + note + " (within 1 and 2); pixels against the gray page");
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    init_vips_single_threaded(argv[0]);
    benchmark::Initialize(&argc, argv);
    pages();
    output(kPixels * 3);
    const std::size_t rgb = kPixels * 3;
    const int status = bench::run_and_print_ratios({
        {"BM_ours_ycbcr_to_rgb/process_time/real_time", "BM_turbo_ycbcr_to_rgb/process_time/real_time", "YCbCr -> RGB row, ours/libjpeg-turbo",
         page_check("BM_ours_ycbcr_to_rgb/process_time/real_time", "BM_turbo_ycbcr_to_rgb/process_time/real_time", rgb)},
        {"BM_ours_ycbcr_stage/process_time/real_time", "BM_turbo_ycbcr_to_rgb/process_time/real_time", "YCbCr -> RGB stage, ours/libjpeg-turbo",
         page_check("BM_ours_ycbcr_stage/process_time/real_time", "BM_turbo_ycbcr_to_rgb/process_time/real_time", rgb)},
        {"BM_ours_1_to_8/process_time/real_time", "BM_lept_1_to_8/process_time/real_time", "1 -> 8 expansion, ours/Leptonica", check_1_to_8},
        {"BM_ours_threshold/process_time/real_time", "BM_lept_threshold/process_time/real_time", "threshold, ours/Leptonica", check_threshold},
        {"BM_ours_floyd_steinberg/process_time/real_time", "BM_lept_floyd_steinberg/process_time/real_time",
         "error diffusion, other weights, ours/Leptonica", check_floyd_steinberg},
        {"BM_ours_palette/process_time/real_time", "BM_vips_palette/process_time/real_time", "palette expansion, ours/libvips",
         page_check("BM_ours_palette/process_time/real_time", "BM_vips_palette/process_time/real_time", rgb)},
        {"BM_ours_lut/process_time/real_time", "BM_vips_lut/process_time/real_time", "per-channel LUT, ours/libvips",
         page_check("BM_ours_lut/process_time/real_time", "BM_vips_lut/process_time/real_time", rgb)},
        {"BM_turbo_decompress_rgb/process_time/real_time", "BM_turbo_decompress_planes/process_time/real_time",
         "libjpeg-turbo decode to RGB / decode to planes"},
    });
    benchmark::Shutdown();
    vips_shutdown();
    return status;
}
