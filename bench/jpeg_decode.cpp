// Baseline and progressive JPEG decoding of an A3 page at 600 dpi, ours beside libjpeg-turbo on the same
// streams in the same run: colour at 4:2:0 (argument 0) and 4:4:4 (1), gray (2), and a progressive copy of
// the 4:2:0 stream (3), all made by libjpeg-turbo at quality 75. Equal work: both sides read the stream
// from memory and deliver Y, Cb, Cr lines (libjpeg-turbo with YCbCr output, no fancy up-sampling, the
// accurate integer IDCT). Prints the ratio of our time to libjpeg-turbo's (below 1: ours is faster) and
// the peak memory our decoder allocates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// clang-format off
#include <cstddef>
#include <jpeglib.h>
// clang-format on

#include "a3_page.h"
#include "ratio_report.h"
#include "tarvel/JpcCodec.h"

namespace {

using bench::Bytes;
using bench::kHeight;
using bench::kWidth;

struct Variant {
    int components;
    int h0, v0;
    bool progressive;
};

Variant variant(int arg)
{
    switch (arg) {
    case 0: return {3, 2, 2, false};
    case 1: return {3, 1, 1, false};
    case 2: return {1, 1, 1, false};
    default: return {3, 2, 2, true};
    }
}

// The stream of a variant, made once by libjpeg-turbo.
const Bytes& stream(int arg)
{
    static Bytes streams[4];
    Bytes& s = streams[arg];
    if (!s.empty())
        return s;
    const Variant v = variant(arg);
    const Bytes& pixels = bench::page(v.components);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = v.components;
    cinfo.in_color_space = v.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    cinfo.comp_info[0].h_samp_factor = v.h0;
    cinfo.comp_info[0].v_samp_factor = v.v0;
    if (v.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t row = static_cast<std::size_t>(kWidth) * v.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = const_cast<unsigned char*>(pixels.data()) + row * cinfo.next_scanline;
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    s.assign(out, out + size);
    std::free(out);
    return s;
}

// The read side of our codec over memory, counting what the decoder allocates (the codec hands its user
// data to both).
struct Source {
    const Bytes* bytes = nullptr;
    std::size_t pos = 0;
    std::size_t current = 0, peak = 0;

    static Source* of(void* h) { return static_cast<Source*>(h); }
    static int getc(void* h)
    {
        Source* s = of(h);
        return s->pos < s->bytes->size() ? (*s->bytes)[s->pos++] : -1;
    }
    static std::size_t read(void* h, void* b, std::size_t n)
    {
        Source* s = of(h);
        n = std::min(n, s->bytes->size() - s->pos);
        std::memcpy(b, s->bytes->data() + s->pos, n);
        s->pos += n;
        return n;
    }
    static long tell(void* h) { return static_cast<long>(of(h)->pos); }
    static int seek(void* h, long p)
    {
        of(h)->pos = static_cast<std::size_t>(p);
        return 0;
    }
    static void* alloc(void* u, std::size_t n)
    {
        auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
        if (!p)
            return nullptr;
        *p = n;
        of(u)->current += n;
        of(u)->peak = std::max(of(u)->peak, of(u)->current);
        return reinterpret_cast<char*>(p) + 16;
    }
    static void free(void* u, void* q)
    {
        auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - 16);
        of(u)->current -= *p;
        std::free(p);
    }
};

// Decodes the stream; the sum of the first sample of every line (so that no line is left unread).
unsigned decode_ours(const Bytes& jpeg, Source& src, std::vector<std::uint8_t>& line)
{
    JpcIoOps io{};
    io.getc = Source::getc;
    io.read = Source::read;
    io.tell = Source::tell;
    io.seek = Source::seek;
    const JpcAllocator allocator{Source::alloc, Source::free};
    src.bytes = &jpeg;
    src.pos = 0;
    JpcContext* ctx = jpc_decoder_new(&io, &allocator, &src, nullptr);
    unsigned sum = 0;
    if (jpc_decoder_read_header(ctx, JPC_COLOR_AUTO, static_cast<std::int64_t>(jpeg.size()), nullptr) > 0 &&
        jpc_decoder_start(ctx) == 1) {
        const int h = jpc_get_height(ctx);
        for (int y = 0; y < h; ++y) {
            if (jpc_decoder_read_line(ctx, line.data()) < 1)
                break;
            sum += line[0];
        }
    }
    jpc_decoder_finish(ctx);
    return sum;
}

unsigned decode_turbo(const Bytes& jpeg, std::vector<std::uint8_t>& line)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = cinfo.num_components == 3 ? JCS_YCbCr : JCS_GRAYSCALE;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    unsigned sum = 0;
    JSAMPROW row = line.data();
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, &row, 1);
        sum += line[0];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return sum;
}

void BM_ours(benchmark::State& state)
{
    const int arg = static_cast<int>(state.range(0));
    const Bytes& jpeg = stream(arg);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(kWidth) * 3);
    Source src;
    unsigned sum = 0;
    for (auto _ : state)
        sum = decode_ours(jpeg, src, line);
    benchmark::DoNotOptimize(sum);
    state.counters["kB_in"] = static_cast<double>(jpeg.size()) / 1024;
    state.counters["peak_kB"] = static_cast<double>(src.peak) / 1024;
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_turbo(benchmark::State& state)
{
    const Bytes& jpeg = stream(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> line(static_cast<std::size_t>(kWidth) * 3);
    unsigned sum = 0;
    for (auto _ : state)
        sum = decode_turbo(jpeg, line);
    benchmark::DoNotOptimize(sum);
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Each pair runs back to back, so that both sides of a ratio see the same machine load.
BENCHMARK(BM_ours)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ours)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ours)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ours)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_turbo)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::run_and_print_ratios({
        {"BM_ours/0/min_time:2.000", "BM_turbo/0/min_time:2.000", "A3 600 dpi colour 4:2:0 q75, ours/libjpeg-turbo"},
        {"BM_ours/1/min_time:2.000", "BM_turbo/1/min_time:2.000", "A3 600 dpi colour 4:4:4 q75, ours/libjpeg-turbo"},
        {"BM_ours/2/min_time:2.000", "BM_turbo/2/min_time:2.000", "A3 600 dpi gray q75, ours/libjpeg-turbo"},
        {"BM_ours/3/min_time:2.000", "BM_turbo/3/min_time:2.000", "A3 600 dpi progressive 4:2:0, ours/libjpeg-turbo"},
    });
    benchmark::Shutdown();
    return 0;
}
