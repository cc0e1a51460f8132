// The per-row colour stages and the convolution filter on a 7200 x 5100 8-bit page, ours beside libvips
// on the same pixels in the same run, both single-threaded and both writing the same output buffer: the
// Q12 matrix stages (3 -> 3 and 3 -> 1) beside vips_recomb and a cast to uchar, channel reversal beside
// vips_extract_band and vips_bandjoin, the merge of three planes beside vips_bandjoin, the complement
// beside vips_invert, and the 3 x 1 and 3 x 3 chroma kernels on one plane beside vips_conv with integer
// precision. Ratio = our time / libvips time (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "color/RstConvolutionFilter.h"
#include "color/RstMerge8bitPlanes.h"
#include "color/RstReverseChannel.h"
#include "color/RstReverseGray.h"
#include "color/RstTransformColorMatrix.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"

namespace {

constexpr int kWidth = 7200;
constexpr int kHeight = 5100;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

using Bytes = std::vector<unsigned char>;

const Bytes& page(int channels)
{
    static Bytes pages[4];
    Bytes& p = pages[channels];
    if (p.empty()) {
        p.resize(kPixels * std::size_t(channels));
        std::mt19937 rng{unsigned(channels)};
        for (std::size_t i = 0; i < p.size(); i += 4) {
            const std::uint32_t v = rng();
            std::memcpy(p.data() + i, &v, std::min<std::size_t>(4, p.size() - i));
        }
    }
    return p;
}

// Rows of a page held in memory.
class PageReader : public RstRead {
public:
    PageReader(const Bytes& data, int channels) : data_(data), channels_(channels) {}
    void header(RstHeader& out) override
    {
        out = rsttest::raster_header(kWidth, kHeight, 8, channels_,
                                     channels_ == 3 ? rst_color_type_rgb() : rst_color_type_gray());
    }
    int read(unsigned char* line) override
    {
        if (y_ >= kHeight)
            return 0;
        const std::size_t n = std::size_t(kWidth) * channels_;
        std::memcpy(line, data_.data() + n * std::size_t(y_++), n);
        return int(n);
    }
    void reset() override { y_ = 0; }

private:
    const Bytes& data_;
    int channels_;
    int y_ = 0;
};

// The output page of both sides, allocated and touched once: a fresh buffer's first-touch page faults
// would cost more than any stage here.
unsigned char* output(std::size_t bytes)
{
    static Bytes out;
    if (out.size() < bytes)
        out.assign(bytes, 0);
    return out.data();
}

// Every row of the stage into the output page; the stage is ended.
void drain(RstRead* r, benchmark::State& state)
{
    if (!r) {
        state.SkipWithError("stage not made");
        return;
    }
    const std::size_t row = std::size_t(r->row_bytes());
    unsigned char* p = output(row * kHeight);
    while (r->read(p) > 0)
        p += row;
    benchmark::DoNotOptimize(p);
    r->end();
}

void done(benchmark::State& state)
{
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPixels));
}

VipsImage* vips_page(int channels)
{
    const Bytes& p = page(channels);
    return vips_image_new_from_memory(p.data(), p.size(), kWidth, kHeight, channels, VIPS_FORMAT_UCHAR);
}

// Computes the image into the output page and releases it.
void vips_finish(VipsImage* image, benchmark::State& state)
{
    if (!image) {
        state.SkipWithError(vips_error_buffer());
        return;
    }
    const std::size_t size = VIPS_IMAGE_SIZEOF_IMAGE(image);
    VipsImage* target = vips_image_new_from_memory(output(size), size, image->Xsize, image->Ysize, image->Bands,
                                                   image->BandFmt);
    if (!target || vips_image_write(image, target))
        state.SkipWithError(vips_error_buffer());
    if (target)
        g_object_unref(target);
    g_object_unref(image);
}

const double kYCbCr[9] = {0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312};
const double kLuma[3] = {0.2126, 0.7152, 0.0722};

void BM_ours_matrix_3to3(benchmark::State& state)
{
    for (auto _ : state)
        drain(RstTransformColorMatrix::create(new PageReader(page(3), 3), RstNumMatrixD(3, 3, kYCbCr), nullptr), state);
    done(state);
}
BENCHMARK(BM_ours_matrix_3to3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ours_matrix_3to1(benchmark::State& state)
{
    for (auto _ : state)
        drain(RstTransformColorMatrix::create(new PageReader(page(3), 3), RstNumMatrixD(1, 3, kLuma),
                                              rst_color_type_gray()),
              state);
    done(state);
}
BENCHMARK(BM_ours_matrix_3to1)->Unit(benchmark::kMillisecond)->UseRealTime();

void vips_recomb_bench(benchmark::State& state, const double* m, int rows)
{
    VipsImage* in = vips_page(3);
    VipsImage* mask = vips_image_new_matrix_from_array(3, rows, m, 3 * rows);
    for (auto _ : state) {
        VipsImage* f = nullptr;
        VipsImage* u = nullptr;
        if (vips_recomb(in, &f, mask, nullptr) == 0) {
            vips_cast_uchar(f, &u, nullptr);
            g_object_unref(f);
        }
        vips_finish(u, state);
    }
    g_object_unref(mask);
    g_object_unref(in);
    done(state);
}

void BM_vips_recomb_3to3(benchmark::State& state) { vips_recomb_bench(state, kYCbCr, 3); }
BENCHMARK(BM_vips_recomb_3to3)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_vips_recomb_3to1(benchmark::State& state) { vips_recomb_bench(state, kLuma, 1); }
BENCHMARK(BM_vips_recomb_3to1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ours_reverse_channels(benchmark::State& state)
{
    for (auto _ : state)
        drain(RstReverseChannel::create(new PageReader(page(3), 3), nullptr), state);
    done(state);
}
BENCHMARK(BM_ours_reverse_channels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_vips_reverse_channels(benchmark::State& state)
{
    VipsImage* in = vips_page(3);
    for (auto _ : state) {
        VipsImage* b[3] = {};
        for (int i = 0; i < 3; ++i)
            vips_extract_band(in, &b[i], 2 - i, nullptr);
        VipsImage* out = nullptr;
        vips_bandjoin(b, &out, 3, nullptr);
        for (VipsImage* p : b)
            g_object_unref(p);
        vips_finish(out, state);
    }
    g_object_unref(in);
    done(state);
}
BENCHMARK(BM_vips_reverse_channels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ours_merge_planes(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<RstRead*> planes{new PageReader(page(1), 1), new PageReader(page(1), 1),
                                     new PageReader(page(1), 1)};
        drain(RstMerge8bitPlanes::create(planes, rst_color_type_rgb()), state);
    }
    done(state);
}
BENCHMARK(BM_ours_merge_planes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_vips_merge_planes(benchmark::State& state)
{
    VipsImage* planes[3] = {vips_page(1), vips_page(1), vips_page(1)};
    for (auto _ : state) {
        VipsImage* out = nullptr;
        vips_bandjoin(planes, &out, 3, nullptr);
        vips_finish(out, state);
    }
    for (VipsImage* p : planes)
        g_object_unref(p);
    done(state);
}
BENCHMARK(BM_vips_merge_planes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ours_complement(benchmark::State& state)
{
    for (auto _ : state)
        drain(RstReverseRGB::create(new PageReader(page(3), 3), nullptr), state);
    done(state);
}
BENCHMARK(BM_ours_complement)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_vips_invert(benchmark::State& state)
{
    VipsImage* in = vips_page(3);
    for (auto _ : state) {
        VipsImage* out = nullptr;
        vips_invert(in, &out, nullptr);
        vips_finish(out, state);
    }
    g_object_unref(in);
    done(state);
}
BENCHMARK(BM_vips_invert)->Unit(benchmark::kMillisecond)->UseRealTime();

const int k31[3] = {1024, 2048, 1024};
const int k33[9] = {0, 682, 0, 682, 1365, 682, 0, 682, 0};

void BM_ours_conv(benchmark::State& state)
{
    const bool square = state.range(0) == 3;
    const RstKernel k = square ? RstKernel(3, 3, 1, 1, k33) : RstKernel(3, 1, 1, 0, k31);
    for (auto _ : state)
        drain(RstConvolutionFilter::create(new PageReader(page(1), 1), k, false), state);
    done(state);
}
BENCHMARK(BM_ours_conv)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_vips_conv(benchmark::State& state)
{
    const bool square = state.range(0) == 3;
    const double m31[3] = {1024, 2048, 1024};
    const double m33[9] = {0, 682, 0, 682, 1365, 682, 0, 682, 0};
    VipsImage* mask = square ? vips_image_new_matrix_from_array(3, 3, m33, 9)
                             : vips_image_new_matrix_from_array(3, 1, m31, 3);
    vips_image_set_double(mask, "scale", 4096);
    vips_image_set_double(mask, "offset", 0);
    VipsImage* in = vips_page(1);
    for (auto _ : state) {
        VipsImage* out = nullptr;
        vips_conv(in, &out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
        vips_finish(out, state);
    }
    g_object_unref(in);
    g_object_unref(mask);
    done(state);
}
BENCHMARK(BM_vips_conv)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (VIPS_INIT(argv[0]))
        vips_error_exit(nullptr);
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    benchmark::Initialize(&argc, argv);
    page(1);
    page(3);
    output(kPixels * 3);
    bench::run_and_print_ratios({
        {"BM_ours_matrix_3to3/real_time", "BM_vips_recomb_3to3/real_time", "matrix 3 -> 3 (Q12), ours/libvips"},
        {"BM_ours_matrix_3to1/real_time", "BM_vips_recomb_3to1/real_time", "matrix 3 -> 1 (Q12), ours/libvips"},
        {"BM_ours_reverse_channels/real_time", "BM_vips_reverse_channels/real_time", "channel reversal, ours/libvips"},
        {"BM_ours_merge_planes/real_time", "BM_vips_merge_planes/real_time", "merge of three planes, ours/libvips"},
        {"BM_ours_complement/real_time", "BM_vips_invert/real_time", "complement, ours/libvips"},
        {"BM_ours_conv/1/real_time", "BM_vips_conv/1/real_time", "convolution 3 x 1, ours/libvips"},
        {"BM_ours_conv/3/real_time", "BM_vips_conv/3/real_time", "convolution 3 x 3, ours/libvips"},
    });
    benchmark::Shutdown();
    vips_shutdown();
    return 0;
}
