// The JPEG pipeline stages on the A3 colour page at 600 dpi: the JFIF writer (a source of RGB lines,
// the push-pull bridge and the push writer, coding 4:2:0 at quality 75 with the encoder's own RGB-to-YCbCr
// conversion) and the pipeline reader (Y, Cb, Cr lines of that stream), each beside the bare codec
// doing the same work through its entry points and beside libjpeg-turbo (same settings as the codec
// benchmarks); and the page as a user gets RGB rows from it (the reader followed by the conversion to
// RGB, 4:2:0 and 4:4:4 streams) beside libjpeg-turbo decoding to RGB lines (accurate integer IDCT, chroma
// replicated as ours is). Every reading side delivers its lines into one line buffer of its run's own.
// Before timing, the written streams are checked to decode to the same pixels and the read lines to be
// equal. Prints the ratios of the stages' time to the bare codec's (the wrappers' overhead) and to
// libjpeg-turbo's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "a3_page.h"
#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstColorType.h"
#include "core/RstRead.h"
#include "color/RstTransformColorTo.h"
#include "formats/RstReadJPEG.h"
#include "formats/RstWriteJPEG.h"
#include "jpeg_bench.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"

namespace {

using bench::Bytes;
using bench::kHeight;
using bench::kWidth;

constexpr int kQuality = 75;

// The page's RGB lines, copied out of memory one by one as a pipeline source delivers them.
class PageReader : public RstRead {
public:
    explicit PageReader(const Bytes& pixels) : pixels_(pixels) {}
    void header(RstHeader& out) override
    {
        out = RstHeader();
        out.width = kWidth;
        out.height = kHeight;
        out.bits_per_sample = 8;
        out.samples_per_pixel = 3;
        out.color_type = rst_color_type_rgb();
    }
    int read(unsigned char* line) override
    {
        if (y_ >= kHeight)
            return 0;
        std::memcpy(line, pixels_.data() + kRow * y_++, kRow);
        return static_cast<int>(kRow);
    }
    void reset() override { y_ = 0; }
    int row_bytes() override { return static_cast<int>(kRow); }

private:
    static constexpr std::size_t kRow = static_cast<std::size_t>(kWidth) * 3;
    const Bytes& pixels_;
    int y_ = 0;
};

// Writes the page through the JFIF writer; the stream's size (0 on failure).
std::size_t write_stages(const Bytes& pixels, OutputStorage& out, std::uint32_t sampling = RstJPEGTypes::kSampling420)
{
    const RstWriteJPEGOption option(200, 200, kQuality, sampling);
    RstWrite* w = RstWriteJFIF::create(new PageReader(pixels), &out, &option);
    if (!w)
        return 0;
    while (w->write() > 0) {
    }
    w->end();
    return static_cast<std::size_t>(out.tell());
}

// The stream the stages write at a sampling, made once.
const Bytes& stream(std::uint32_t sampling = RstJPEGTypes::kSampling420)
{
    static std::map<std::uint32_t, Bytes> streams;
    Bytes& s = streams[sampling];
    if (s.empty()) {
        MemoryOutputStorage out(1 << 20);
        write_stages(bench::page(3), out, sampling);
        s.resize(static_cast<std::size_t>(out.size()));
        InputStorage* in = out.create_input_storage();
        in->read(s.data(), static_cast<int>(s.size()));
        delete in;
    }
    return s;
}

void BM_write_stages(benchmark::State& state)
{
    const Bytes& pixels = bench::page(3);
    // Memory that holds the whole stream, touched once outside the timing as the codec's sink is.
    rsttest::MemoryOutput out;
    out.bytes.reserve(pixels.size() / 4);
    out.bytes.resize(pixels.size() / 4);
    std::size_t size = 0;
    for (auto _ : state) {
        out.bytes.clear();
        size = write_stages(pixels, out);
    }
    if (size == 0)
        state.SkipWithError("writing failed");
    state.counters["kB_out"] = static_cast<double>(size) / 1024;
}

void BM_write_codec(benchmark::State& state)
{
    const Bytes& pixels = bench::page(3);
    bench::Sink sink;
    sink.bytes.resize(pixels.size() / 4);
    std::size_t size = 0;
    for (auto _ : state)
        size = bench::encode_ours(pixels, 3, 0x221111, kQuality, sink);
    state.counters["kB_out"] = static_cast<double>(size) / 1024;
}

void BM_write_turbo(benchmark::State& state)
{
    const Bytes& pixels = bench::page(3);
    const std::size_t size = bench::time_turbo_encoding(state, pixels, {3, 2, 2, kQuality, 1});
    state.counters["kB_out"] = static_cast<double>(size) / 1024;
}

// Reads the stream through the reader, and on to RGB when asked, line by line as a user does; each line is
// added to `rows` when given. False when the reader could not be made.
bool read_stages(const Bytes& jpeg, bool to_rgb, std::vector<unsigned char>& line, bench::RowDigest* rows = nullptr)
{
    ByteArrayInputStorage in(jpeg.data(), static_cast<int>(jpeg.size()));
    RstRead* r = RstReadJPEG::create(&in);
    if (r && to_rgb)
        r = RstTransformColorTo::create(r, rst_color_type_rgb());
    if (!r)
        return false;
    int n = 0;
    while ((n = r->read(line.data())) > 0) {
        if (rows)
            rows->add(line.data(), static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(line.data());
    }
    r->end();
    return true;
}

void time_reader(benchmark::State& state, const Bytes& jpeg, bool to_rgb)
{
    std::vector<unsigned char> line(static_cast<std::size_t>(kWidth) * 3);
    for (auto _ : state)
        if (!read_stages(jpeg, to_rgb, line)) {
            state.SkipWithError("reading failed");
            break;
        }
}

void BM_read_stages(benchmark::State& state)
{
    time_reader(state, stream(), false);
}

void BM_read_codec(benchmark::State& state)
{
    const Bytes& jpeg = stream();
    std::vector<std::uint8_t> line(static_cast<std::size_t>(kWidth) * 3);
    bench::Source src;
    unsigned sum = 0;
    for (auto _ : state)
        sum = bench::decode_ours(jpeg, src, line);
    benchmark::DoNotOptimize(sum);
}

void BM_read_turbo(benchmark::State& state)
{
    const Bytes& jpeg = stream();
    std::vector<std::uint8_t> line(static_cast<std::size_t>(kWidth) * 3);
    unsigned sum = 0;
    for (auto _ : state)
        sum = bench::decode_turbo(jpeg, line);
    benchmark::DoNotOptimize(sum);
}

// RGB rows of the page as a user gets them (4:2:0 stream for argument 0, 4:4:4 for 1): the reader, then
// the conversion to RGB.
const Bytes& rgb_stream(int arg)
{
    return arg == 0 ? stream() : stream(RstJPEGTypes::kSampling444);
}

void BM_rgb_rows_stages(benchmark::State& state)
{
    time_reader(state, rgb_stream(static_cast<int>(state.range(0))), true);
}

void BM_rgb_rows_turbo(benchmark::State& state)
{
    const Bytes& jpeg = rgb_stream(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> line(static_cast<std::size_t>(kWidth) * 3);
    unsigned sum = 0;
    for (auto _ : state)
        sum = bench::decode_turbo(jpeg, line, nullptr, true);
    benchmark::DoNotOptimize(sum);
}

// The stream the stages write, the codec's and libjpeg-turbo's, decoded and compared.
std::string check_write_codec()
{
    bench::Sink sink;
    sink.bytes.resize(bench::encode_ours(bench::page(3), 3, 0x221111, kQuality, sink));
    return bench::stream_difference(stream(), sink.bytes);
}

std::string check_write_turbo()
{
    unsigned char* out = nullptr;
    unsigned long size = 0;
    bench::encode_turbo(bench::page(3), {3, 2, 2, kQuality, 1}, out, size);
    const Bytes theirs(out, out + size);
    std::free(out);
    return bench::stream_difference(stream(), theirs);
}

// The lines of the stages' reader beside the codec's or libjpeg-turbo's on the same stream.
std::string check_read(bool turbo)
{
    std::vector<std::uint8_t> line(static_cast<std::size_t>(kWidth) * 3);
    bench::RowDigest ours, theirs;
    read_stages(stream(), false, line, &ours);
    if (turbo) {
        bench::decode_turbo(stream(), line, &theirs);
    } else {
        bench::Source src;
        bench::decode_ours(stream(), src, line, &theirs);
    }
    return ours.difference(theirs);
}

std::string check_rgb_rows(int arg)
{
    std::vector<std::uint8_t> line(static_cast<std::size_t>(kWidth) * 3);
    bench::RowDigest ours, theirs;
    read_stages(rgb_stream(arg), true, line, &ours);
    bench::decode_turbo(rgb_stream(arg), line, &theirs, true);
    return ours.difference(theirs);
}

} // namespace

// Each group runs back to back, so that the sides of a ratio see the same machine load.
BENCHMARK(BM_write_stages)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_write_codec)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_write_turbo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_read_stages)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_read_codec)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_read_turbo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_rgb_rows_stages)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_rgb_rows_turbo)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_rgb_rows_stages)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_rgb_rows_turbo)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    const int status = bench::run_and_print_ratios({
        {"BM_write_stages/min_time:2.000", "BM_write_codec/min_time:2.000", "A3 colour JFIF writer 4:2:0 q75, stages/codec",
         check_write_codec},
        {"BM_write_stages/min_time:2.000", "BM_write_turbo/min_time:2.000",
         "A3 colour JFIF writer 4:2:0 q75, ours/libjpeg-turbo", check_write_turbo},
        {"BM_read_stages/min_time:2.000", "BM_read_codec/min_time:2.000", "A3 colour JPEG reader 4:2:0, stages/codec",
         [] { return check_read(false); }},
        {"BM_read_stages/min_time:2.000", "BM_read_turbo/min_time:2.000", "A3 colour JPEG reader 4:2:0, ours/libjpeg-turbo",
         [] { return check_read(true); }},
        {"BM_rgb_rows_stages/0/min_time:2.000", "BM_rgb_rows_turbo/0/min_time:2.000",
         "A3 JPEG 4:2:0 to RGB rows, ours/libjpeg-turbo", [] { return check_rgb_rows(0); }},
        {"BM_rgb_rows_stages/1/min_time:2.000", "BM_rgb_rows_turbo/1/min_time:2.000",
         "A3 JPEG 4:4:4 to RGB rows, ours/libjpeg-turbo", [] { return check_rgb_rows(1); }},
    });
    bench::print_codec_set();
    benchmark::Shutdown();
    return status;
}
