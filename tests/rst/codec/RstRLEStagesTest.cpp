/*
 * Checks the stages that turn packed bilevel lines into black-run lists and back, and the one that
 * makes such lists from 16-bit numbers of type RST_ENCODE_EDMICS_RLC. A stage sits on a BlockRead
 * or on another stage and is read line by line until read returns 0. Results are compared with
 * hand-worked runs or with a pixel-by-pixel laying, and filler bytes behind the line show whether
 * a stage wrote too far. Damaged runs and data that end early have to stay confined to the line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "codec/RstDecodeRLCToRLE.h"
#include "codec/RstDecodeRLE.h"
#include "codec/RstEncodeRLE.h"
#include "codec/RstRLELine.h"
#include "rst/support/CodecTestSupport.h"

using namespace codec_test;

namespace {

using Runs = std::vector<std::int32_t>;

// Copies the runs in the machine's own byte order, as the stages hand them on. The guard keeps
// memcpy from being given the null pointer an empty vector may have.
Bytes runs_bytes(const Runs& r)
{
    Bytes b(r.size() * 4);
    if (!b.empty())
        std::memcpy(b.data(), r.data(), b.size());
    return b;
}

// memcpy lets p be unaligned, which the read into buf + 1 needs. A remainder of less than 4 bytes
// is dropped.
Runs bytes_runs(const unsigned char* p, int n)
{
    Runs r(static_cast<std::size_t>(n) / 4);
    if (!r.empty())
        std::memcpy(r.data(), p, r.size() * 4);
    return r;
}

// Reads every line of a stage; the byte counts returned and the bytes.
std::vector<Bytes> read_all(RstRead* stage)
{
    std::vector<Bytes> out;
    Bytes buf(static_cast<std::size_t>(stage->row_bytes()) + 8, 0xCD);
    // A count of 0 ends the loop, so a line with no runs has to come back as its 8-byte end mark
    // and not as 0 bytes.
    for (;;) {
        int n = stage->read(buf.data());
        if (n == 0)
            break;
        out.emplace_back(buf.begin(), buf.begin() + n);
    }
    return out;
}

Bytes be16(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v) {
        b.push_back(static_cast<unsigned char>(x >> 8));
        b.push_back(static_cast<unsigned char>(x));
    }
    return b;
}

} // namespace

// Packed lines with pad bits set go to runs and back: the decoded lines equal the input with the pad
// bits cleared, and the caller's lines are untouched.
TEST(RstEncodeRLE, RoundTripThroughDecodeAtAwkwardWidths)
{
    std::mt19937 rng(61);
    for (int width : {1, 7, 8, 9, 31, 32, 33, 63, 64, 65}) {
        SCOPED_TRACE(width);
        const std::size_t nbytes = static_cast<std::size_t>(width + 7) / 8;
        std::vector<Bytes> lines;
        for (int k = 0; k < 6; ++k) {
            Bytes line(nbytes);
            for (auto& b : line)
                b = static_cast<unsigned char>(k == 0 ? 0x00 : k == 1 ? 0xFF : k == 2 ? 0xAA : rng());
            if (width & 7)
                line.back() |= 0xFF >> (width & 7);
            lines.push_back(line);
        }
        const std::vector<Bytes> given = lines;
        auto* in = new BlockRead(make_header(width, 6, 1, 1, RST_ENCODE_RAW), lines);
        RstRead* enc = RstEncodeRLE::create(in);
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(enc->row_bytes(), static_cast<int>(rst_rle_line_bytes64(width)));
        EXPECT_EQ(RstHeader(enc).encode_type, RST_ENCODE_RLE);
        RstRead* dec = RstDecodeRLE::create(enc);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(RstHeader(dec).encode_type, RST_ENCODE_RAW);
        EXPECT_EQ(dec->row_bytes(), static_cast<int>(nbytes));
        std::vector<Bytes> out = read_all(dec);
        ASSERT_EQ(out.size(), 6u);
        for (std::size_t k = 0; k < out.size(); ++k) {
            // Runs carry no pad bits, so these come back as 0. At width 9 the mask is 0xFF << 7,
            // of which 0x80 is left for the last byte.
            Bytes expect = given[k];
            if (width & 7)
                expect.back() &= static_cast<unsigned char>(0xFF << (8 - (width & 7)));
            EXPECT_EQ(out[k], expect) << "line " << k;
        }
        dec->end();
    }
}

TEST(RstEncodeRLE, LineCountsWhiteLinesShortLinesAndSkip)
{
    auto* in = new BlockRead(make_header(20, 4, 1, 1, RST_ENCODE_RAW),
                             {{0, 0, 0}, {0xFF, 0xFF, 0xF0}, {0x01, 0x80, 0x00}, {0x00, 0x00}}, 3);
    RstRead* enc = RstEncodeRLE::create(in);
    ASSERT_NE(enc, nullptr);
    alignas(4) unsigned char buf[256];
    EXPECT_EQ(enc->read(buf), 8);
    EXPECT_EQ(bytes_runs(buf, 8), (Runs{-1, -1}));
    EXPECT_EQ(enc->skip(0), 0);
    // Passes over the all-black line, so the next read delivers the line with pixels 7 and 8.
    EXPECT_EQ(enc->skip(1), 1);
    // A caller's buffer that is not aligned for int32 gets the same bytes.
    EXPECT_EQ(enc->read(buf + 1), 16);
    EXPECT_EQ(bytes_runs(buf + 1, 16), (Runs{7, 8, -1, -1}));
    EXPECT_EQ(enc->read(buf), 0); // short upstream line
    // reset is passed on to the input, as its counter shows, and reading starts again with the
    // white line.
    enc->reset();
    EXPECT_EQ(in->resets, 1);
    EXPECT_EQ(enc->read(buf), 8);
    enc->end();
}

TEST(RstDecodeRLE, LaysNamedRunsAndConfinesDamagedOnes)
{
    struct Case {
        const char* name;
        int width;
        Runs runs;
        int row_bytes; // upstream's; 0 = the size of the runs given
        Bytes expect;
    };
    // Runs are clipped to the line or dropped: 10..400 at width 12 leaves pixels 10 and 11, 0x30
    // in byte 1, while 12..20 starts one past the last pixel and 5..2 is reversed. A start of -1
    // ends the list, but -7 is clipped to 0. The last case fills all 56 bytes with runs, so the
    // byte count alone has to stop the decoder.
    const Case cases[] = {
        {"two runs", 24, {0, 7, 16, 23, -1, -1}, 0, {0xFF, 0x00, 0xFF}},
        {"one pixel", 8, {3, 3, -1, -1}, 0, {0x10}},
        {"touching runs", 16, {0, 3, 4, 9, -1, -1}, 0, {0xFF, 0xC0}},
        {"beyond the width", 12, {10, 400, -1, -1}, 0, {0x00, 0x30}},
        {"before the start", 12, {-7, 2, -1, -1}, 0, {0xE0, 0x00}},
        {"wholly outside", 12, {12, 20, 100000, 200000, -1, -1}, 0, {0x00, 0x00}},
        {"end before start", 12, {5, 2, 8, 8, -1, -1}, 0, {0x00, 0x80}},
        {"no end mark inside the line", 12, {0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 11, 11}, 0,
         {0xAA, 0xB0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* in = new BlockRead(make_header(c.width, 1, 1, 1, RST_ENCODE_RLE), {runs_bytes(c.runs)}, c.row_bytes);
        RstRead* dec = RstDecodeRLE::create(in);
        ASSERT_NE(dec, nullptr);
        std::vector<Bytes> out = read_all(dec);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.expect);
        dec->end();
    }
}

// Random run lists, unsorted, overlapping, reversed or outside the line, of any byte count: read
// writes every byte of the line as a pixel-by-pixel laying over a white line would and nothing past
// it; lay_runs ORs the same pixels into what the line holds.
TEST(RstDecodeRLE, MatchesPixelByPixelLaying)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const int width = 1 + static_cast<int>(rng() % 400);
        const int row = (width + 7) / 8;
        Runs runs;
        const bool sorted = rng() % 2 == 0;
        for (int x = 0, n = static_cast<int>(rng() % 40); n > 0; --n) {
            std::int32_t start, end;
            // Sorted runs keep at least one white pixel between them. Unsorted ones start anywhere
            // from 20 before the line to 19 past its width, and about one in eight is empty, with
            // its end before its start.
            if (sorted) {
                start = x + static_cast<int>(rng() % 40);
                end = start + static_cast<int>(rng() % 70);
                x = end + 2;
            } else {
                start = static_cast<int>(rng() % (width + 40)) - 20;
                end = rng() % 8 == 0 ? start - 1 : start + static_cast<int>(rng() % 150);
            }
            runs.push_back(start);
            runs.push_back(end);
        }
        // About a quarter of the lists get no end mark, and about a quarter are then cut at any
        // byte, even inside a number.
        if (rng() % 4 != 0) {
            runs.push_back(-1);
            runs.push_back(-1);
        }
        Bytes coded = runs_bytes(runs);
        if (rng() % 4 == 0 && coded.size() > 1)
            coded.resize(1 + rng() % (coded.size() - 1));
        if (coded.empty())
            coded = runs_bytes({-1, -1});

        Bytes expect(static_cast<std::size_t>(row), 0);
        // Takes whole pairs alone, so a pair cut short is ignored. A random start of -1 counts as
        // the end mark, as it does in the decoder, and a reversed run lays nothing because its
        // loop doesn't start.
        for (std::size_t i = 0; i + 8 <= coded.size(); i += 8) {
            const Runs r = bytes_runs(coded.data() + i, 8);
            if (r[0] == -1)
                break;
            for (std::int64_t x = std::max(r[0], 0); x <= std::min(r[1], width - 1); ++x)
                expect[static_cast<std::size_t>(x >> 3)] |= static_cast<unsigned char>(0x80 >> (x & 7));
        }

        auto* in = new BlockRead(make_header(width, 1, 1, 1, RST_ENCODE_RLE), {coded},
                                 static_cast<int>(coded.size()) + 8);
        RstRead* dec = RstDecodeRLE::create(in);
        ASSERT_NE(dec, nullptr);
        // The line is not blank beforehand, so read has to write the white bytes too, and the 16
        // bytes behind it reveal an overrun.
        Bytes line(static_cast<std::size_t>(row) + 16, 0xCD);
        ASSERT_EQ(dec->read(line.data()), row);
        EXPECT_EQ(Bytes(line.begin(), line.begin() + row), expect);
        EXPECT_EQ(Bytes(line.begin() + row, line.end()), Bytes(16, 0xCD));
        dec->end();

        Bytes kept(static_cast<std::size_t>(row) + 16);
        for (auto& b : kept)
            b = static_cast<unsigned char>(rng() % 3 == 0 ? rng() : 0);
        Bytes ored = kept;
        for (int i = 0; i < row; ++i)
            ored[static_cast<std::size_t>(i)] |= expect[static_cast<std::size_t>(i)];
        // lay_runs takes int32 values, so the bytes are moved to an array aligned for them. The
        // byte count passed is still the uncut one, and an incomplete last pair has to be left
        // alone.
        Runs aligned = bytes_runs(coded.data(), static_cast<int>(coded.size()));
        RstDecodeRLE::lay_runs(aligned.data(), static_cast<int>(coded.size()), width, kept.data());
        EXPECT_EQ(kept, ored);
    }
}

TEST(RstRLEStages, CreateRefusesUnsuitableInputAndLeavesItAlive)
{
    struct Case {
        const char* name;
        std::function<RstRead*(RstRead*)> create;
        RstHeader header;
        const char* message;
    };
    const Case cases[] = {
        {"encode: 8 bits", RstEncodeRLE::create, make_header(8, 1, 8, 1, RST_ENCODE_RAW), "RstEncodeRLE::create()"},
        {"encode: 2 samples", RstEncodeRLE::create, make_header(8, 1, 1, 2, RST_ENCODE_RAW), "RstEncodeRLE::create()"},
        {"encode: coded", RstEncodeRLE::create, make_header(8, 1, 1, 1, RST_ENCODE_RLE), "RstEncodeRLE::create()"},
        {"decode: 8 bits", RstDecodeRLE::create, make_header(8, 1, 8, 1, RST_ENCODE_RLE), "RstDecodeRLE::create()"},
        {"decode: raw", RstDecodeRLE::create, make_header(8, 1, 1, 1, RST_ENCODE_RAW), "RstDecodeRLE::create()"},
        {"rlc: raw", RstDecodeRLCToRLE::create, make_header(8, 1, 1, 1, RST_ENCODE_RAW), "RstDecodeRLCToRLE::create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRecorder status;
        EXPECT_EQ(c.create(nullptr), nullptr);
        EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, c.message));
        auto* in = new BlockRead(c.header, {{0}});
        EXPECT_EQ(c.create(in), nullptr);
        EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, c.message));
        // A refusing create must not attach itself to the input: it has no users afterwards, and
        // the test still has to end it.
        EXPECT_EQ(in->users().size(), 0u);
        in->end();
    }
    // With the default observer the refusal is thrown.
    EXPECT_THROW(RstEncodeRLE::create(nullptr), RstStatus);
}

TEST(RstDecodeRLCToRLE, DecodesCountsAndPairs)
{
    // A line starts with its number of runs, followed by pairs of start and end. The end is
    // exclusive in the code and inclusive in the runs, so 5 9 gives 5..8 and 20 32 gives 20..31.
    Bytes code = be16({0});
    Bytes more = be16({2, 5, 9, 20, 32});
    code.insert(code.end(), more.begin(), more.end());
    // Blocks of 3 bytes split the 16-bit numbers across refills.
    auto* in = new BlockRead(make_header(40, 3, 1, 1, RST_ENCODE_EDMICS_RLC), blocks_of(code, 3));
    RstRead* dec = RstDecodeRLCToRLE::create(in);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(RstHeader(dec).encode_type, RST_ENCODE_RLE);
    EXPECT_EQ(dec->row_bytes(), static_cast<int>(rst_rle_line_bytes64(40)));
    StatusRecorder status;
    std::vector<Bytes> out = read_all(dec);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(bytes_runs(out[0].data(), 8), (Runs{-1, -1}));
    EXPECT_EQ(bytes_runs(out[1].data(), 24), (Runs{5, 8, 20, 31, -1, -1}));
    // The third line finds no data: an empty line with the warning.
    EXPECT_EQ(out[2].size(), 8u);
    EXPECT_EQ(status.count(RST_WARN_RESYNC, "RstDecodeRLCToRLE::read()"), 1);

    // The data have run out by now, so reset has to clear that state too for the second pass to
    // give the same lines.
    dec->reset();
    out = read_all(dec);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(bytes_runs(out[1].data(), 24), (Runs{5, 8, 20, 31, -1, -1}));
    dec->end();
}

TEST(RstDecodeRLCToRLE, BrokenDataKeepsRunsReadThenEmptyLinesEachWithWarning)
{
    // Five runs announced; the data end inside the third pair.
    Bytes code = be16({5, 0, 2, 4, 6, 8});
    // High byte of a number whose low byte never comes. The pairs 0 2 and 4 6 are complete and
    // stay as 0..1 and 4..5; the line is closed with an end mark and still warns, as do the three
    // after it.
    code.push_back(0);
    auto* in = new BlockRead(make_header(64, 4, 1, 1, RST_ENCODE_EDMICS_RLC), {code});
    RstRead* dec = RstDecodeRLCToRLE::create(in);
    ASSERT_NE(dec, nullptr);
    StatusRecorder status;
    std::vector<Bytes> out = read_all(dec);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(bytes_runs(out[0].data(), 24), (Runs{0, 1, 4, 5, -1, -1}));
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(bytes_runs(out[k].data(), static_cast<int>(out[k].size())), (Runs{-1, -1}));
    EXPECT_EQ(status.count(RST_WARN_RESYNC, "RstDecodeRLCToRLE::read()"), 4);
    dec->end();
}

// Pairs from a file cannot make a line overflow its buffer or leave the line: too many pairs are read
// and dropped (the next line stays in step), runs are clipped to the width, empty or reversed runs go.
TEST(RstDecodeRLCToRLE, ConfinesHostilePairs)
{
    const int width = 9; // RLE lines hold 5 runs
    Bytes code = be16({8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    // 7 3 is reversed, 5 5 and 0 0 are empty, and 2 65535 is clipped to 2..8, the one run left.
    Bytes line2 = be16({4, 7, 3, 5, 5, 2, 65535, 0, 0});
    Bytes line3 = be16({1, 1, 2});
    code.insert(code.end(), line2.begin(), line2.end());
    code.insert(code.end(), line3.begin(), line3.end());
    auto* in = new BlockRead(make_header(width, 3, 1, 1, RST_ENCODE_EDMICS_RLC), {code});
    RstRead* dec = RstDecodeRLCToRLE::create(in);
    ASSERT_NE(dec, nullptr);
    StatusRecorder status;
    Bytes buf(static_cast<std::size_t>(dec->row_bytes()) + 64, 0xCD);
    // Five runs and the mark take 48 bytes, the full row_bytes. The three pairs from 10 on lie
    // outside the width but must still be consumed, or the next line would begin at the wrong
    // number.
    EXPECT_EQ(dec->read(buf.data()), 48);
    EXPECT_EQ(bytes_runs(buf.data(), 48), (Runs{0, 0, 2, 2, 4, 4, 6, 6, 8, 8, -1, -1}));
    EXPECT_EQ(buf[static_cast<std::size_t>(dec->row_bytes())], 0xCD);
    EXPECT_EQ(dec->read(buf.data()), 16);
    EXPECT_EQ(bytes_runs(buf.data(), 16), (Runs{2, 8, -1, -1}));
    EXPECT_EQ(dec->read(buf.data()), 16);
    EXPECT_EQ(bytes_runs(buf.data(), 16), (Runs{1, 1, -1, -1}));
    // Clipped and dropped runs go unreported, unlike data that run out.
    EXPECT_TRUE(status.messages.empty());
    dec->end();
}
