// JBIG T.85 encode and decode of the text-like A0 600 dpi page (19,900 x 28,100 pixels), ours beside
// jbigkit's libjbig85, memory to memory, same header (L0 128, MX 0, TPBON), without (argument 0) and with
// (argument 1) LRLTWO. Ours goes through RstPushWriteT85 and RstReadJBIGT85. Ratio = our time / theirs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <jbig85.h>
}

#include "a0_text_page.h"
#include "ratio_report.h"
#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "rst/support/pipeline_util.h"
#include "tarvel/RstJBIG.h"

namespace {

using Bytes = std::vector<unsigned char>;
using bench::kA0Height;
using bench::kA0Row;
using bench::kA0Width;

const Bytes& page()
{
    static const Bytes p = bench::a0_text_page();
    return p;
}

int options_of(int lrltwo)
{
    return 0x08 | (lrltwo ? 0x40 : 0);
}

Bytes our_encode(const Bytes& p, int lrltwo)
{
    rsttest::MemoryOutput sink;
    sink.bytes.reserve(p.size() / 8);
    const RstEncodeJBIGT85Option option(128, 0, options_of(lrltwo));
    RstPushWrite* w = RstPushWriteT85::create(
        &sink, rsttest::raster_header(kA0Width, kA0Height, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RAW),
        &option);
    for (int y = 0; y < kA0Height; ++y)
        w->write(p.data() + static_cast<std::size_t>(y) * kA0Row);
    w->end();
    return std::move(sink.bytes);
}

std::size_t our_decode(const Bytes& code, Bytes& out)
{
    ByteArrayInputStorage in(code.data(), static_cast<int>(code.size()));
    RstRead* r = RstReadJBIGT85::create(&in);
    std::size_t lines = 0;
    unsigned char* p = out.data();
    while (lines < static_cast<std::size_t>(kA0Height) && r->read(p) > 0) {
        p += kA0Row;
        ++lines;
    }
    r->end();
    return lines;
}

void sink_out(unsigned char* start, size_t len, void* file)
{
    auto* b = static_cast<Bytes*>(file);
    b->insert(b->end(), start, start + len);
}

Bytes their_encode(const Bytes& p, int lrltwo)
{
    Bytes out;
    out.reserve(p.size() / 8);
    jbg85_enc_state s;
    jbg85_enc_init(&s, kA0Width, kA0Height, sink_out, &out);
    jbg85_enc_options(&s, options_of(lrltwo), 128, 0);
    auto* base = const_cast<unsigned char*>(p.data());
    for (int y = 0; y < kA0Height; ++y) {
        unsigned char* line = base + static_cast<std::size_t>(y) * kA0Row;
        jbg85_enc_lineout(&s, line, y > 0 ? line - kA0Row : nullptr, y > 1 ? line - 2 * kA0Row : nullptr);
    }
    return out;
}

struct TheirDecode {
    Bytes* out;
    std::size_t lines = 0;
};

int line_out(const jbg85_dec_state*, unsigned char* start, size_t len, unsigned long y, void* file)
{
    auto* d = static_cast<TheirDecode*>(file);
    std::memcpy(d->out->data() + y * len, start, len);
    ++d->lines;
    return 0;
}

std::size_t their_decode(const Bytes& code, Bytes& out)
{
    TheirDecode d{&out};
    std::vector<unsigned char> buf(3 * static_cast<std::size_t>(kA0Row));
    jbg85_dec_state s;
    jbg85_dec_init(&s, buf.data(), buf.size(), line_out, &d);
    size_t used = 0;
    jbg85_dec_in(&s, const_cast<unsigned char*>(code.data()), code.size(), &used);
    jbg85_dec_end(&s);
    return d.lines;
}

void encode_ours(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(our_encode(page(), static_cast<int>(state.range(0))).size());
}

void encode_jbigkit(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(their_encode(page(), static_cast<int>(state.range(0))).size());
}

void decode_ours(benchmark::State& state)
{
    const Bytes code = their_encode(page(), static_cast<int>(state.range(0)));
    Bytes out(page().size());
    for (auto _ : state)
        benchmark::DoNotOptimize(our_decode(code, out));
    if (out != page())
        state.SkipWithError("our decode differs from the page");
}

void decode_jbigkit(benchmark::State& state)
{
    const Bytes code = our_encode(page(), static_cast<int>(state.range(0)));
    Bytes out(page().size());
    for (auto _ : state)
        benchmark::DoNotOptimize(their_decode(code, out));
    if (out != page())
        state.SkipWithError("jbigkit's decode of our code differs from the page");
}

BENCHMARK(encode_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(encode_jbigkit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(decode_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(decode_jbigkit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    page(); // made once before any timing: the first benchmark would otherwise include it
    bench::run_and_print_ratios({
        {"encode_ours/0/min_time:1.000", "encode_jbigkit/0/min_time:1.000", "T.85 encode, three-line template"},
        {"encode_ours/1/min_time:1.000", "encode_jbigkit/1/min_time:1.000", "T.85 encode, LRLTWO"},
        {"decode_ours/0/min_time:1.000", "decode_jbigkit/0/min_time:1.000", "T.85 decode, three-line template"},
        {"decode_ours/1/min_time:1.000", "decode_jbigkit/1/min_time:1.000", "T.85 decode, LRLTWO"},
    });
    return 0;
}
