// Bytes passed over between the scans of a progressive JPEG page, ours beside libjpeg-turbo on the same streams in
// the same run: a gray page of 8 x 65,000 pixels, progressive, made by libjpeg-turbo, with 32 MiB of junk after its
// first scan's data, of five shapes: C4 bytes (argument 0), DB bytes (1), "FF 00 DB" (2), "FF FF FF 00" (3) and random
// bytes without FF (4); the page without junk (5) is the floor. Both sides read the stream from memory and deliver
// every gray line into one line buffer, with the fast integer (AAN) IDCT. Our decoder looks at every byte passed for
// the table segment it may have been, libjpeg-turbo only for the next FF. Before timing, our lines are checked to be
// the page's without junk, within 1 of libjpeg-turbo's (the two fast IDCTs round differently). Prints the ratio of
// our time to libjpeg-turbo's (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg_bench.h"
#include "ratio_report.h"

namespace {

using bench::Bytes;

constexpr int kPageWidth = 8;
constexpr int kPageHeight = 65000;
constexpr std::size_t kJunk = std::size_t{32} << 20;
constexpr int kShapes = 6;

const char* const kShapeNames[kShapes] = {"C4", "DB", "FF 00 DB", "FF FF FF 00", "random bytes without FF",
                                          "none"};

// The page, progressive, made once by libjpeg-turbo at quality 75.
const Bytes& whole_page()
{
    static Bytes stream;
    if (!stream.empty())
        return stream;
    Bytes pixels(static_cast<std::size_t>(kPageWidth) * kPageHeight);
    for (int y = 0; y < kPageHeight; ++y)
        for (int x = 0; x < kPageWidth; ++x)
            pixels[static_cast<std::size_t>(y) * kPageWidth + x] = static_cast<unsigned char>(
                128 + 100 * std::sin(y * 0.01 + x * 0.3) + ((x * 7 + y * 13) % 17) - 8);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    bench::encode_turbo(pixels, {1, 1, 1, 75, 0, true, kPageWidth, kPageHeight}, out, size);
    stream.assign(out, out + size);
    std::free(out);
    return stream;
}

// The page with junk of shape `shape` before the first marker after its first scan's data.
const Bytes& stream(int shape)
{
    static Bytes streams[kShapes];
    Bytes& s = streams[shape];
    if (!s.empty())
        return s;
    const Bytes& page = whole_page();
    if (shape == kShapes - 1)
        return s = page;
    std::size_t at = 2;
    while (!(page[at] == 0xFF && page[at + 1] == 0xDA))
        ++at;
    at += 2 + static_cast<std::size_t>(page[at + 2] << 8 | page[at + 3]);
    while (!(page[at] == 0xFF && page[at + 1] != 0x00 && page[at + 1] != 0xFF))
        ++at;
    Bytes junk(kJunk);
    const char* const pattern = shape == 2 ? "\xFF\x00\xDB" : "\xFF\xFF\xFF\x00";
    const std::size_t period = shape == 2 ? 3 : 4;
    std::uint32_t seed = 2463534242u;
    for (std::size_t i = 0; i < kJunk; ++i) {
        switch (shape) {
        case 0: junk[i] = 0xC4; break;
        case 1: junk[i] = 0xDB; break;
        case 2:
        case 3: junk[i] = static_cast<unsigned char>(pattern[i % period]); break;
        default:
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            junk[i] = static_cast<unsigned char>(seed % 255); // never FF
        }
    }
    s.reserve(page.size() + kJunk);
    s.assign(page.begin(), page.begin() + static_cast<long>(at));
    s.insert(s.end(), junk.begin(), junk.end());
    s.insert(s.end(), page.begin() + static_cast<long>(at), page.end());
    return s;
}

void BM_ours(benchmark::State& state)
{
    const Bytes& jpeg = stream(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> line(kPageWidth);
    bench::Source src;
    unsigned sum = 0;
    for (auto _ : state)
        sum = bench::decode_ours(jpeg, src, line);
    benchmark::DoNotOptimize(sum);
    state.counters["MiB_in"] = static_cast<double>(jpeg.size()) / (1 << 20);
    state.counters["peak_kB"] = static_cast<double>(src.peak) / 1024;
}

void BM_turbo(benchmark::State& state)
{
    const Bytes& jpeg = stream(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> line(kPageWidth);
    unsigned sum = 0;
    for (auto _ : state)
        sum = bench::decode_turbo(jpeg, line);
    benchmark::DoNotOptimize(sum);
}

// Our lines with junk are the page's without it; libjpeg-turbo's, the same with and without junk, are within 1 of
// ours.
std::string check(int shape)
{
    std::vector<std::uint8_t> line(kPageWidth);
    bench::Source src;
    bench::RowDigest ours, ours_whole, theirs, theirs_whole;
    bench::decode_ours(stream(shape), src, line, &ours);
    bench::decode_ours(whole_page(), src, line, &ours_whole);
    bench::decode_turbo(stream(shape), line, &theirs);
    bench::decode_turbo(whole_page(), line, &theirs_whole);
    std::string d = ours.difference(ours_whole);
    if (!d.empty())
        return "our lines with junk differ from the page's: " + d;
    d = theirs.difference(theirs_whole);
    if (!d.empty())
        return "libjpeg-turbo's lines with junk differ from the page's: " + d;
    d = bench::decoder_difference(whole_page(), 1);
    return d.empty() ? bench::equivalent("our lines the page's, within 1 of libjpeg-turbo's") : d;
}

} // namespace

BENCHMARK(BM_ours)->DenseRange(0, kShapes - 1)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_turbo)->DenseRange(0, kShapes - 1)->Unit(benchmark::kMillisecond)->MinTime(0.5);

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    std::vector<bench::Ratio> ratios;
    for (int shape = 0; shape < kShapes; ++shape) {
        const std::string arg = std::to_string(shape) + "/min_time:0.500";
        ratios.push_back({"BM_ours/" + arg, "BM_turbo/" + arg,
                          std::string("8 x 65,000 gray progressive, 32 MiB of junk between scans: ") +
                              kShapeNames[shape] + ", ours/libjpeg-turbo",
                          [shape] { return check(shape); }});
    }
    ratios.back().what = "8 x 65,000 gray progressive, no junk, ours/libjpeg-turbo";
    const int status = bench::run_and_print_ratios(ratios);
    benchmark::Shutdown();
    return status;
}
