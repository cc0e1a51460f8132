// Baseline JPEG encoding of an A3 page at 600 dpi (7,016 x 9,921 pixels, photograph-like: shading with
// fine texture and noise), ours beside libjpeg-turbo on the same page in the same run: colour at 4:2:0
// (argument 0) and 4:4:4 (1), and gray (2), quality 75. Both sides write to memory with the Annex K
// Huffman tables, one restart interval per MCU row and the integer DCT; ours takes the page line by line.
// Prints the ratio of our time to libjpeg-turbo's (below 1: ours is faster) and the peak memory our
// encoder allocates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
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
using bench::page;

constexpr int kQuality = 75;

struct Variant {
    int components;
    int sampling; // ours
    int h0, v0;   // libjpeg-turbo's luminance factors
};

Variant variant(int arg)
{
    switch (arg) {
    case 0: return {3, 0x221111, 2, 2};
    case 1: return {3, 0x111111, 1, 1};
    default: return {1, 0x111111, 1, 1};
    }
}

// Memory sink of our encoder's callbacks, counting what the encoder allocates (the codec hands its user
// data to both).
struct Sink {
    Bytes bytes;
    std::size_t size = 0;
    std::size_t current = 0, peak = 0;
    static std::size_t write(void* h, const void* b, std::size_t n)
    {
        Sink* s = static_cast<Sink*>(h);
        if (s->size + n > s->bytes.size())
            s->bytes.resize((s->size + n) * 2);
        std::memcpy(s->bytes.data() + s->size, b, n);
        s->size += n;
        return n;
    }
    static int putc(void* h, int b)
    {
        const unsigned char c = static_cast<unsigned char>(b);
        return write(h, &c, 1) == 1;
    }
    static long tell(void* h) { return static_cast<long>(static_cast<Sink*>(h)->size); }
    static int seek(void* h, long p)
    {
        static_cast<Sink*>(h)->size = static_cast<std::size_t>(p);
        return 0;
    }
};

struct Counting {
    static void* alloc(void* u, std::size_t n)
    {
        auto* c = static_cast<Sink*>(u);
        auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
        if (!p)
            return nullptr;
        *p = n;
        c->current += n;
        if (c->current > c->peak)
            c->peak = c->current;
        return reinterpret_cast<char*>(p) + 16;
    }
    static void free(void* u, void* q)
    {
        auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - 16);
        static_cast<Sink*>(u)->current -= *p;
        std::free(p);
    }
};

std::size_t encode_ours(const Bytes& pixels, const Variant& v, Sink& sink)
{
    JpcIoOps io{};
    io.putc = Sink::putc;
    io.write = Sink::write;
    io.tell = Sink::tell;
    io.seek = Sink::seek;
    const JpcAllocator allocator{Counting::alloc, Counting::free};
    sink.size = 0;
    JpcContext* ctx = jpc_encoder_new(&io, &allocator, &sink, nullptr);
    jpc_encoder_setup(ctx, kWidth, kHeight, v.components, 8, v.sampling, kQuality);
    jpc_set_color_convert(ctx, 1);
    jpc_encoder_start(ctx, nullptr, nullptr);
    const std::size_t row = static_cast<std::size_t>(kWidth) * v.components;
    for (int y = 0; y < kHeight; ++y)
        jpc_encoder_write_line(ctx, pixels.data() + row * y);
    return jpc_encoder_finish(ctx) == 1 ? sink.size : 0;
}

std::size_t encode_turbo(const Bytes& pixels, const Variant& v, unsigned char*& out, unsigned long& out_size)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = v.components;
    cinfo.in_color_space = v.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = FALSE;
    cinfo.restart_in_rows = 1; // one MCU row
    cinfo.comp_info[0].h_samp_factor = v.h0;
    cinfo.comp_info[0].v_samp_factor = v.v0;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t row = static_cast<std::size_t>(kWidth) * v.components;
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        int n = 0;
        for (; n < 16 && cinfo.next_scanline + n < cinfo.image_height; ++n)
            rows[n] = const_cast<unsigned char*>(pixels.data()) + row * (cinfo.next_scanline + n);
        jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return out_size;
}

void BM_ours(benchmark::State& state)
{
    const Variant v = variant(static_cast<int>(state.range(0)));
    const Bytes& pixels = page(v.components);
    Sink sink;
    sink.bytes.resize(pixels.size() / 4); // touched once, outside the timing
    std::size_t size = 0;
    for (auto _ : state)
        size = encode_ours(pixels, v, sink);
    if (size == 0)
        state.SkipWithError("encoding failed");
    state.counters["kB_out"] = static_cast<double>(size) / 1024;
    state.counters["peak_kB"] = static_cast<double>(sink.peak) / 1024;
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_turbo(benchmark::State& state)
{
    const Variant v = variant(static_cast<int>(state.range(0)));
    const Bytes& pixels = page(v.components);
    // A buffer that holds the whole stream, as our sink does, so that neither side grows one while timed.
    const unsigned long capacity = static_cast<unsigned long>(pixels.size() / 4);
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    std::memset(buffer, 0, capacity);
    std::size_t size = 0;
    for (auto _ : state) {
        unsigned char* out = buffer;
        unsigned long out_size = capacity;
        size = encode_turbo(pixels, v, out, out_size);
        if (out != buffer) {
            std::free(out);
            state.SkipWithError("the stream outgrew the buffer");
        }
    }
    std::free(buffer);
    state.counters["kB_out"] = static_cast<double>(size) / 1024;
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

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::run_and_print_ratios({
        {"BM_ours/0/min_time:2.000", "BM_turbo/0/min_time:2.000", "A3 600 dpi colour 4:2:0 q75, ours/libjpeg-turbo"},
        {"BM_ours/1/min_time:2.000", "BM_turbo/1/min_time:2.000", "A3 600 dpi colour 4:4:4 q75, ours/libjpeg-turbo"},
        {"BM_ours/2/min_time:2.000", "BM_turbo/2/min_time:2.000", "A3 600 dpi gray q75, ours/libjpeg-turbo"},
    });
    benchmark::Shutdown();
    return 0;
}
