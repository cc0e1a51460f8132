// JBIG T.85 encode and decode, ours beside jbigkit's libjbig85, memory to memory, same header (L0 128, MX 0,
// TPBON), three-line template and LRLTWO, on the rendered text (A0), the clustered-dot halftone (A0) and the
// Floyd-Steinberg dither (A3) at 600 dpi (bilevel_pages.h). Ours goes through RstPushWriteT85 and
// RstReadJBIGT85. Both encoders write into an output reserved for an eighth of the page every round; both
// decoders decode jbigkit's code into a page allocated once per run. Before timing, both sides' code is
// checked equal (but for the 0x00 bytes jbigkit's coder may leave at a stripe's end, see check_encode), and both
// decoders' pages equal to each other and to the page. Ratio = our time / theirs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <jbig85.h>
}

#include "bilevel_pages.h"
#include "ratio_report.h"
#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "rst/support/jbig_stream.h"
#include "rst/support/pipeline_util.h"
#include "tarvel/RstJBIG.h"

namespace {

using Bytes = std::vector<unsigned char>;
using bench::BilevelPage;

int options_of(int lrltwo)
{
    return 0x08 | (lrltwo ? 0x40 : 0);
}

Bytes our_encode(const BilevelPage& p, int lrltwo)
{
    rsttest::MemoryOutput sink;
    sink.bytes.reserve(p.data.size() / 8);
    const RstEncodeJBIGT85Option option(128, 0, options_of(lrltwo));
    RstPushWrite* w = RstPushWriteT85::create(
        &sink, rsttest::raster_header(p.width, p.height, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RAW),
        &option);
    for (int y = 0; y < p.height; ++y)
        w->write(p.data.data() + static_cast<std::size_t>(y) * p.row);
    w->end();
    return std::move(sink.bytes);
}

std::size_t our_decode(const BilevelPage& page, const Bytes& code, Bytes& out)
{
    ByteArrayInputStorage in(code.data(), static_cast<int>(code.size()));
    RstRead* r = RstReadJBIGT85::create(&in);
    std::size_t lines = 0;
    unsigned char* p = out.data();
    while (lines < static_cast<std::size_t>(page.height) && r->read(p) > 0) {
        p += page.row;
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

Bytes their_encode(const BilevelPage& p, int lrltwo)
{
    Bytes out;
    out.reserve(p.data.size() / 8);
    jbg85_enc_state s;
    jbg85_enc_init(&s, p.width, p.height, sink_out, &out);
    jbg85_enc_options(&s, options_of(lrltwo), 128, 0);
    auto* base = const_cast<unsigned char*>(p.data.data());
    for (int y = 0; y < p.height; ++y) {
        unsigned char* line = base + static_cast<std::size_t>(y) * p.row;
        jbg85_enc_lineout(&s, line, y > 0 ? line - p.row : nullptr, y > 1 ? line - 2 * p.row : nullptr);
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

std::size_t their_decode(const BilevelPage& page, const Bytes& code, Bytes& out)
{
    TheirDecode d{&out};
    std::vector<unsigned char> buf(3 * static_cast<std::size_t>(page.row));
    jbg85_dec_state s;
    jbg85_dec_init(&s, buf.data(), buf.size(), line_out, &d);
    size_t used = 0;
    jbg85_dec_in(&s, const_cast<unsigned char*>(code.data()), code.size(), &used);
    jbg85_dec_end(&s);
    return d.lines;
}

void encode_ours(benchmark::State& state, int kind, int lrltwo)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(our_encode(p, lrltwo).size());
}

void encode_jbigkit(benchmark::State& state, int kind, int lrltwo)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(their_encode(p, lrltwo).size());
}

void decode_ours(benchmark::State& state, int kind, int lrltwo)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    const Bytes code = their_encode(p, lrltwo);
    Bytes out(p.data.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(our_decode(p, code, out));
}

void decode_jbigkit(benchmark::State& state, int kind, int lrltwo)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    const Bytes code = their_encode(p, lrltwo);
    Bytes out(p.data.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(their_decode(p, code, out));
}

// Both codes, byte for byte. jbigkit's coder ends some stripes' coded data with 0x00 bytes (at the end, the
// byte its coder holds back, when that is 0x00, goes out though nothing but zeros would follow it), where ours
// leaves out every 0x00 that would end a stripe's coded data, as decoders supply zeros past SDNORM. Codes that
// differ only by such bytes in jbigkit's are equivalent, once jbigkit has decoded ours to the page.
std::string check_encode(int kind, int lrltwo)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    const Bytes ours = our_encode(p, lrltwo), theirs = their_encode(p, lrltwo);
    const std::string d = bench::first_difference(ours, theirs);
    if (d.empty())
        return d;
    std::size_t zeros = 0;
    if (bench::first_difference(ours, rsttest::jbig_without_stripe_end_zeros(theirs, &zeros)).empty()) {
        Bytes page(p.data.size(), 0);
        their_decode(p, ours, page);
        if (page == p.data)
            return bench::equivalent("the same but for " + std::to_string(zeros) +
                                     " 0x00 bytes that end stripes' coded data in jbigkit's code and not in ours "
                                     "(decoders supply them), and jbigkit decodes ours to the page: " + d);
        return "jbigkit does not decode ours to the page: " + d;
    }
    return d;
}

std::string check_decode(int kind, int lrltwo)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    const Bytes code = their_encode(p, lrltwo);
    Bytes ours(p.data.size(), 0), theirs(p.data.size(), 0);
    our_decode(p, code, ours);
    their_decode(p, code, theirs);
    const std::string d = bench::first_difference(ours, theirs);
    if (!d.empty())
        return d;
    return ours == p.data ? std::string() : "both differ from the page";
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    bench::RatioPairs pairs;
    for (int kind : {bench::kText, bench::kHalftone, bench::kFloydSteinberg}) {
        const std::string page = bench::bilevel_name(kind);
        for (int lrltwo : {0, 1}) {
            const std::string tmpl = lrltwo ? "LRLTWO" : "three-line template";
            for (int decode : {0, 1}) {
                const std::string what = decode ? "decode" : "encode";
                const std::string ours = "T.85 " + what + " ours/" + page + "/" + tmpl;
                const std::string theirs = "T.85 " + what + " jbigkit/" + page + "/" + tmpl;
                bench::OutputCheck check;
                if (decode) {
                    pairs.add(ours, [kind, lrltwo](benchmark::State& s) { decode_ours(s, kind, lrltwo); }, 1.0);
                    pairs.add(theirs, [kind, lrltwo](benchmark::State& s) { decode_jbigkit(s, kind, lrltwo); }, 1.0);
                    check = [kind, lrltwo] { return check_decode(kind, lrltwo); };
                } else {
                    pairs.add(ours, [kind, lrltwo](benchmark::State& s) { encode_ours(s, kind, lrltwo); }, 1.0);
                    pairs.add(theirs, [kind, lrltwo](benchmark::State& s) { encode_jbigkit(s, kind, lrltwo); }, 1.0);
                    check = [kind, lrltwo] { return check_encode(kind, lrltwo); };
                }
                pairs.pair("T.85 " + what + ", " + page + ", " + tmpl + ", ours/jbigkit", ours, theirs, check);
            }
        }
    }
    const int status = pairs.run_and_print();
    benchmark::Shutdown();
    return status;
}
