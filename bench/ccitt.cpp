// CCITT fax coding of whole pages, ours beside libtiff's fax codec, on the same pages in the same run:
// rendered text (A0), a clustered-dot halftone (A0), a Floyd-Steinberg dither (A3) and a Bayer dither
// (A4), all at 600 dpi (bilevel_pages.h).
//
// Decoding starts from the code libtiff wrote (Group 4 for MMR, Group 3 one- and two-dimensional for MH
// and MR), held in memory, and ends in packed lines written into one output page that both sides share;
// ours goes through RstDecodeMMR / RstDecodeMH / RstDecodeMR and RstDecodeRLE, as a reader of such a file
// does. Before timing, both sides' decoded pages are checked equal to each other and to the page, and both
// sides' MMR code checked equal. Encoding goes from the packed page to MMR code in memory on both sides.
// Prints our time / libtiff's for each pair (below 1: ours is faster). MMR decoding to run lines alone
// (what our decoder delivers to the raster pipeline) has no counterpart in libtiff; its time is printed
// without a ratio.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bilevel_pages.h"
#include "codec/RstDecodeCCITT.h"
#include "codec/RstDecodeRLE.h"
#include "codec/RstPushWriteCCITT.h"
#include "core/RstColorType.h"
#include "mem_tiff.h"
#include "ratio_report.h"
#include "rst/support/pipeline_util.h"

namespace {

using Bytes = std::vector<unsigned char>;
using bench::BilevelPage;
using bench::MemTiff;

// A fax coding as libtiff names it and as our decoders take it.
struct Coding {
    const char* name;
    int compression;
    std::uint32_t group3_options;
    std::int32_t encode_type;
};

const Coding kMMR{"MMR", COMPRESSION_CCITTFAX4, 0, RST_ENCODE_MMR};
const Coding kMH{"MH", COMPRESSION_CCITTFAX3, 0, RST_ENCODE_MH};
const Coding kMR{"MR", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, RST_ENCODE_MR};

RstHeader header(const BilevelPage& p, std::int32_t encode_type)
{
    return rsttest::raster_header(p.width, p.height, 1, 1, rst_color_type_gray_reverse(), encode_type);
}

// The page as one strip of the coding, written by libtiff into file.
void libtiff_encode(const BilevelPage& p, const Coding& coding, MemTiff& file)
{
    file.data.clear();
    TIFF* t = file.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    TIFFSetField(t, TIFFTAG_COMPRESSION, coding.compression);
    if (coding.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, coding.group3_options);
    TIFFWriteEncodedStrip(t, 0, const_cast<unsigned char*>(p.data.data()), static_cast<tmsize_t>(p.data.size()));
    TIFFClose(t);
}

// libtiff's file of the page in the coding, and the code of its strip.
struct Coded {
    MemTiff file;
    Bytes code;
};

const Coded& coded(int kind, const Coding& coding)
{
    static std::deque<std::pair<std::string, Coded>> cache;
    const std::string key = std::to_string(kind) + coding.name;
    for (auto& [k, c] : cache)
        if (k == key)
            return c;
    Coded& c = cache.emplace_back(key, Coded{}).second;
    libtiff_encode(bench::bilevel_page(kind), coding, c.file);
    TIFF* t = c.file.open("r");
    c.code.resize(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
    TIFFReadRawStrip(t, 0, c.code.data(), static_cast<tmsize_t>(c.code.size()));
    TIFFClose(t);
    return c;
}

// The output page both sides decode into: allocated and touched once.
Bytes& output(std::size_t bytes)
{
    static Bytes out;
    if (out.size() < bytes)
        out.assign(bytes, 0);
    return out;
}

void count_pixels(benchmark::State& state, const BilevelPage& p)
{
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(p.width) * p.height / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

constexpr int kCodeBlock = 4096;

RstRead* our_decoder(const BilevelPage& p, const Coding& coding, const Bytes& code)
{
    RstRead* source = new rsttest::CodeBlockReader(header(p, coding.encode_type), code, kCodeBlock);
    if (coding.encode_type == RST_ENCODE_MMR)
        return RstDecodeMMR::create(source);
    if (coding.encode_type == RST_ENCODE_MH)
        return RstDecodeMH::create(source);
    return RstDecodeMR::create(source);
}

// Code to packed lines in the page at out.
void decode_ours_once(const BilevelPage& p, const Coding& coding, const Bytes& code, unsigned char* out)
{
    RstRead* packed = RstDecodeRLE::create(our_decoder(p, coding, code));
    unsigned char* line = out;
    for (int y = 0; y < p.height && packed->read(line) > 0; ++y)
        line += p.row;
    packed->end();
}

void decode_libtiff_once(const BilevelPage& p, MemTiff& file, unsigned char* out)
{
    TIFF* t = file.open("r");
    TIFFReadEncodedStrip(t, 0, out, static_cast<tmsize_t>(p.data.size()));
    TIFFClose(t);
}

void decode_ours(benchmark::State& state, int kind, const Coding& coding)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    const Bytes& code = coded(kind, coding).code;
    unsigned char* out = output(p.data.size()).data();
    for (auto _ : state) {
        decode_ours_once(p, coding, code, out);
        benchmark::DoNotOptimize(out);
    }
    count_pixels(state, p);
}

void decode_libtiff(benchmark::State& state, int kind, const Coding& coding)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    MemTiff& file = const_cast<Coded&>(coded(kind, coding)).file;
    unsigned char* out = output(p.data.size()).data();
    for (auto _ : state) {
        decode_libtiff_once(p, file, out);
        benchmark::DoNotOptimize(out);
    }
    count_pixels(state, p);
}

// Both sides' pages from the coding, each into a zeroed page of its own, compared with each other and with
// the page coded.
std::string check_decode(int kind, const Coding& coding)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    Bytes ours(p.data.size(), 0), theirs(p.data.size(), 0);
    decode_ours_once(p, coding, coded(kind, coding).code, ours.data());
    decode_libtiff_once(p, const_cast<Coded&>(coded(kind, coding)).file, theirs.data());
    const std::string d = bench::first_difference(ours, theirs);
    if (!d.empty())
        return d;
    return bench::first_difference(ours, p.data).empty() ? std::string() : "both differ from the page";
}

// MMR to run lines only: what our decoder itself delivers to the raster pipeline.
void decode_ours_runs(benchmark::State& state, int kind)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    const Bytes& code = coded(kind, kMMR).code;
    for (auto _ : state) {
        RstRead* dec = our_decoder(p, kMMR, code);
        Bytes line(static_cast<std::size_t>(dec->row_bytes()));
        std::size_t bytes = 0;
        for (int y = 0; y < p.height; ++y) {
            const int n = dec->read(line.data());
            if (n <= 0)
                break;
            bytes += static_cast<std::size_t>(n);
        }
        dec->end();
        benchmark::DoNotOptimize(bytes);
    }
}

void encode_ours_once(const BilevelPage& p, rsttest::MemoryOutput& sink)
{
    sink.bytes.clear();
    RstPushWrite* w = RstPushWriteMMR::create(&sink, header(p, RST_ENCODE_RAW), nullptr, false);
    for (int y = 0; y < p.height; ++y)
        w->write(p.data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.row));
    w->end();
}

void encode_ours(benchmark::State& state, int kind)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    rsttest::MemoryOutput sink;
    for (auto _ : state)
        encode_ours_once(p, sink);
    state.counters["code_bytes"] = static_cast<double>(sink.bytes.size());
}

void encode_libtiff(benchmark::State& state, int kind)
{
    const BilevelPage& p = bench::bilevel_page(kind);
    MemTiff file;
    std::size_t bytes = 0;
    for (auto _ : state) {
        libtiff_encode(p, kMMR, file);
        bytes = file.data.size();
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

// Our MMR code of the page beside the code of libtiff's strip.
std::string check_encode(int kind)
{
    rsttest::MemoryOutput sink;
    encode_ours_once(bench::bilevel_page(kind), sink);
    return bench::first_difference(sink.bytes, coded(kind, kMMR).code);
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    TIFFSetWarningHandler(nullptr);
    bench::RatioPairs pairs;
    for (int kind = 0; kind < bench::kBilevelKinds; ++kind) {
        const std::string page = bench::bilevel_name(kind);
        for (const Coding* c : {&kMMR, &kMH, &kMR}) {
            const std::string ours = std::string(c->name) + " decode ours/" + page;
            const std::string theirs = std::string(c->name) + " decode libtiff/" + page;
            pairs.add(ours, [kind, c](benchmark::State& s) { decode_ours(s, kind, *c); }, 2.0);
            pairs.add(theirs, [kind, c](benchmark::State& s) { decode_libtiff(s, kind, *c); }, 2.0);
            pairs.pair(std::string(c->name) + " decode to packed, " + page + ", ours/libtiff", ours, theirs,
                       [kind, c] { return check_decode(kind, *c); });
        }
        pairs.add("MMR decode ours to runs, no ratio/" + page, [kind](benchmark::State& s) { decode_ours_runs(s, kind); },
                  2.0);
        const std::string ours = "MMR encode ours/" + page;
        const std::string theirs = "MMR encode libtiff/" + page;
        pairs.add(ours, [kind](benchmark::State& s) { encode_ours(s, kind); }, 2.0);
        pairs.add(theirs, [kind](benchmark::State& s) { encode_libtiff(s, kind); }, 2.0);
        pairs.pair("MMR encode, " + page + ", ours/libtiff", ours, theirs, [kind] { return check_encode(kind); });
    }
    const int status = pairs.run_and_print();
    benchmark::Shutdown();
    return status;
}
