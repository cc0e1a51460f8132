/*
 * Checks run-length coding of raster lines in both directions: a PackBits encoder with its
 * push-write sink, and decoders for PackBits and for RST_ENCODE_SUN_RLE codes. Hand-made or random
 * codes reach a decoder through a BlockRead that cuts them into blocks, so groups straddle
 * refills, and the lines are read back and compared. A live StatusRecorder collects the warnings
 * and refusals to be counted. After a successful create the test ends the decoder alone; an input
 * that create refused it ends itself.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "codec/RstByteDecode.h"
#include "codec/RstPackBits.h"
#include "codec/RstUnPackBits.h"
#include "core/MemoryStorage.h"
#include "core/RstReadCode.h"
#include "rst/support/CodecTestSupport.h"

using namespace codec_test;

namespace {

// The area gets the size rst_packbits_max_size allows for and is then cut to the count the encoder
// returns. An empty line has a one-byte area and comes back empty.
Bytes encode(const Bytes& line)
{
    Bytes area(static_cast<std::size_t>(rst_packbits_max_size(static_cast<int>(line.size()))));
    RstEncodeBuffer out(area.data(), static_cast<int>(area.size()));
    unsigned n = rst_packbits_encode(out, line.data(), static_cast<unsigned>(line.size()));
    area.resize(n);
    return area;
}

Bytes repeat(int n, unsigned char b) { return Bytes(static_cast<std::size_t>(n), b); }

Bytes distinct(int n)
{
    Bytes b(static_cast<std::size_t>(n));
    std::iota(b.begin(), b.end(), static_cast<unsigned char>(0));
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reads up to `lines` lines; each entry is what read returned and the line.
std::vector<std::pair<int, Bytes>> read_lines(RstRead* stage, int lines)
{
    std::vector<std::pair<int, Bytes>> out;
    const std::size_t rb = static_cast<std::size_t>(stage->row_bytes());
    for (int i = 0; i < lines; ++i) {
        // Bytes the stage leaves alone keep 0xEE and show up in a comparison. A read past the last
        // line returns 0 but still gets an entry, so callers can ask for height + 1 lines to check
        // the end.
        Bytes buf(rb, 0xEE);
        int n = stage->read(buf.data());
        out.emplace_back(n, buf);
    }
    return out;
}

} // namespace

TEST(RstPackBits, MaxSize)
{
    // The values agree with n + n / 3 + 1, as in 300 + 100 + 1 = 401. The third allows for a lone
    // byte followed by a pair, where 3 line bytes take 4 code bytes.
    EXPECT_EQ(rst_packbits_max_size(1), 2);
    EXPECT_EQ(rst_packbits_max_size(3), 5);
    EXPECT_EQ(rst_packbits_max_size(300), 401);
    EXPECT_EQ(rst_packbits_max_size(0), 1);
}

TEST(RstPackBits, EncodesTheCodeTable)
{
    const unsigned char b = 0x5A;
    struct Case {
        const char* name;
        Bytes line;
        Bytes codes;
    };
    // A header below 0x80 announces header + 1 literal bytes, one above it 257 - header copies of
    // the next byte. Groups end at 128 bytes, so 129 equal bytes give 0x81 (257 - 128) and a
    // literal of one, while 130 leave a pair, coded as 0xFF (257 - 2). A pair also breaks up a
    // literal, as A B B C shows.
    const Case cases[] = {
        {"one byte", {b}, {0x00, b}},
        {"two equal", repeat(2, b), {0xFF, b}},
        {"128 equal", repeat(128, b), {0x81, b}},
        {"129 equal", repeat(129, b), {0x81, b, 0x00, b}},
        {"130 equal", repeat(130, b), {0x81, b, 0xFF, b}},
        {"128 distinct", distinct(128), cat({{0x7F}, distinct(128)})},
        {"129 distinct", distinct(129), cat({{0x7F}, distinct(128), {0x00, 128}})},
        {"A B B C", {'A', 'B', 'B', 'C'}, {0x00, 'A', 0xFF, 'B', 0x00, 'C'}},
        {"literal then run", {1, 2, 3, 3, 3}, {0x01, 1, 2, 0xFE, 3}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.line), c.codes);
    }
}

TEST(RstPackBits, WorstCaseFitsTheWorkBufferAndAFullWindowDrops)
{
    // A B B C D D ...: two code bytes for every one or two line bytes.
    Bytes line;
    // Each round adds three bytes and costs four code bytes, 0x00 A 0xFF B, because no byte equals
    // its neighbour in the next round. 100 rounds make 400 code bytes against a limit of 401.
    for (int i = 0; line.size() < 300; ++i) {
        line.push_back(static_cast<unsigned char>(3 * i));
        if (line.size() < 300) {
            line.push_back(static_cast<unsigned char>(3 * i + 1));
            line.push_back(static_cast<unsigned char>(3 * i + 1));
        }
    }
    line.resize(300);
    EXPECT_LE(encode(line).size(), static_cast<std::size_t>(rst_packbits_max_size(300)));

    // Ten distinct bytes need 11 code bytes, but the window has 3. The header still says 9, for
    // ten literals: codes in a full window are cut off, not made to fit, and the return value
    // counts what was stored.
    unsigned char area[3] = {};
    RstEncodeBuffer out(area, 3);
    EXPECT_EQ(rst_packbits_encode(out, distinct(10).data(), 10), 3u);
    EXPECT_EQ(area[0], 9);
}

TEST(RstPushWritePackBits, WritesHeightLinesThenDropsSurplus)
{
    MemoryOutput out;
    RstHeader h = make_header(12, 2, 8, 1, RST_ENCODE_RAW);
    RstPushWrite* w = RstPushWritePackBits::create(&out, h, 0);
    ASSERT_NE(w, nullptr);
    RstHeader got;
    w->header(got);
    EXPECT_EQ(got.encode_type, RST_ENCODE_PACKBITS);
    const Bytes line1 = repeat(12, 7);
    const Bytes line2 = cat({distinct(4), repeat(8, 9)});
    // write returns the line bytes taken, not the code bytes made: 12, although the first line
    // shrinks to 0xF5 (257 - 12) and its value. The header's height of 2 is the limit, so a third
    // line returns 0 and adds nothing to the output.
    EXPECT_EQ(w->write(line1.data()), 12);
    EXPECT_EQ(w->write(line2.data()), 12);
    EXPECT_EQ(w->write(line1.data()), 0);
    w->end();
    EXPECT_EQ(out.bytes, cat({{0xF5, 7}, {0x03}, distinct(4), {0xF9, 9}}));
}

TEST(RstPushWritePackBits, RefusesAndReportsShortWrites)
{
    // Has to exist before the first refusal: with no recorder in place a refusal is thrown as an
    // RstStatus instead of being recorded and answered with null.
    StatusRecorder status;
    RstHeader h = make_header(12, 2, 8, 1, RST_ENCODE_RAW);
    EXPECT_EQ(RstPushWritePackBits::create(nullptr, h, 0), nullptr);
    MemoryOutput closed;
    closed.close();
    EXPECT_EQ(RstPushWritePackBits::create(&closed, h, 0), nullptr);
    EXPECT_EQ(status.count(RST_INVALID_ARGUMENT, "RstPushWritePackBits::create()"), 2);
    MemoryOutput out;
    h.encode_type = RST_ENCODE_MMR;
    EXPECT_EQ(RstPushWritePackBits::create(&out, h, 0), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstPushWritePackBits::create()"));

    // Back to raw lines, or create would refuse before a write is tried. The 12 distinct bytes
    // need 13 code bytes, which the output does not take in full with accept at 1.
    h.encode_type = RST_ENCODE_RAW;
    out.accept = 1;
    RstPushWrite* w = RstPushWritePackBits::create(&out, h, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->write(distinct(12).data()), 0);
    EXPECT_TRUE(status.has(RST_IO, "RstPushWritePackBits::write() - cannot write data."));
    w->end();
}

TEST(RstUnPackBits, DecodesGroupsAcrossLinesAndBlocks)
{
    // Three lines of 5 bytes: a run crossing the first line end, a no-op header, a literal crossing
    // the second line end.
    const Bytes codes = {0xF9, 0x11, 0x80, 0x03, 1, 2, 3, 4, 0xFD, 0x22};
    // The run of eight gives five bytes to line one and three to line two, which ends with
    // literals 1 and 2. The last header, 0xFD, stands for four copies, but three lines hold 15
    // bytes, so the fourth copy is never asked for.
    const Bytes expect = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 1, 2, 3, 4, 0x22, 0x22, 0x22};
    for (std::size_t block : {1, 3, 1024}) {
        SCOPED_TRACE(block);
        auto* in = new BlockRead(make_header(5, 3, 8, 1, RST_ENCODE_PACKBITS), blocks_of(codes, block));
        RstRead* dec = RstUnPackBits::create(in);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(RstHeader(dec).encode_type, RST_ENCODE_RAW);
        EXPECT_EQ(dec->row_bytes(), 5);
        StatusRecorder status;
        auto lines = read_lines(dec, 4);
        Bytes all;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(lines[static_cast<std::size_t>(i)].first, 5);
            all.insert(all.end(), lines[static_cast<std::size_t>(i)].second.begin(),
                       lines[static_cast<std::size_t>(i)].second.end());
        }
        EXPECT_EQ(all, expect);
        EXPECT_EQ(lines[3].first, 0);
        EXPECT_TRUE(status.messages.empty());

        // One copy of 0x22 is still pending here, so reset has to drop the unfinished run as well
        // as take the input back to its start, or the first line would open with 0x22.
        dec->reset();
        auto again = read_lines(dec, 1);
        EXPECT_EQ(again[0].second, Bytes(expect.begin(), expect.begin() + 5));
        dec->end();
    }
}

// Codes that run out never let bytes of an earlier line through: the rest of the line is white, and
// that line and every later one report warning 4.
TEST(RstUnPackBits, TruncatedCodesFillWhiteAndWarnEveryLine)
{
    struct Case {
        const char* name;
        Bytes codes;
        int bits;
        Bytes first_line;
    };
    // Each code stops at another point: a literal with 3 of its 6 bytes, a finished run with no
    // header after it, a run header with no value, and a bilevel literal of one byte.
    const Case cases[] = {
        {"inside a literal", {0x05, 1, 2, 3}, 8, {1, 2, 3, 0xFF}},
        {"before a header", {0xFD, 7}, 8, {7, 7, 7, 7}},
        {"before a run value", {0x01, 5, 6, 0xFE}, 8, {5, 6, 0xFF, 0xFF}},
        {"bilevel", {0x00, 0xF0}, 1, {0xF0, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = c.bits == 1 ? 32 : 4;
        auto* in = new BlockRead(make_header(width, 3, c.bits, 1, RST_ENCODE_PACKBITS), {c.codes});
        RstRead* dec = RstUnPackBits::create(in);
        ASSERT_NE(dec, nullptr);
        StatusRecorder status;
        auto lines = read_lines(dec, 4);
        const unsigned char white = c.bits == 1 ? 0x00 : 0xFF;
        // The run of four 7s fills its line, so that case warns on lines two and three alone and
        // the others on all three. The fourth read returns 0 and adds no warning.
        const bool first_whole = c.first_line == Bytes{7, 7, 7, 7};
        EXPECT_EQ(lines[0].second, c.first_line);
        EXPECT_EQ(lines[1].second, Bytes(4, white));
        EXPECT_EQ(lines[2].second, Bytes(4, white));
        EXPECT_EQ(lines[2].first, 4);
        EXPECT_EQ(lines[3].first, 0);
        EXPECT_EQ(status.count(RST_WARN_RESYNC, "RstUnPackBits::read()"), first_whole ? 2 : 3);
        dec->end();
    }
}

// Random codes in random block sizes, lines of random length: the lines equal the byte stream a plain
// decoder makes from the whole code, white after its end, with warning 4 on each line it does not
// fill. Groups of every length fall across block ends and line ends at every offset, and lines long
// enough for whole groups to be moved as fixed blocks meet groups of every length too.
TEST(RstUnPackBits, MatchesAPlainDecoderAcrossBlockAndLineEnds)
{
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Bytes codes;
        const int groups = static_cast<int>(rng() % 60);
        for (int g = 0; g < groups; ++g) {
            const unsigned kind = rng() % 8;
            if (kind == 0) {
                codes.push_back(0x80);
            } else if (kind < 4) {
                const int n = rng() % 4 == 0 ? 128 : 1 + static_cast<int>(rng() % (rng() % 3 ? 20 : 128));
                codes.push_back(static_cast<unsigned char>(n - 1));
                for (int i = 0; i < n; ++i)
                    codes.push_back(static_cast<unsigned char>(rng()));
            } else {
                // Runs have 2 to 128 copies, so 257 - n stays between 0x81 and 0xFF and can't turn
                // into the no-op 0x80.
                const int n = rng() % 4 == 0 ? 128 : 2 + static_cast<int>(rng() % (rng() % 3 ? 20 : 127));
                codes.push_back(static_cast<unsigned char>(257 - n));
                codes.push_back(static_cast<unsigned char>(rng()));
            }
        }
        // Cuts off at least one byte, so the code may end inside a literal, between a run header
        // and its value, or be left empty.
        if (rng() % 3 == 0 && !codes.empty())
            codes.resize(rng() % codes.size());

        Bytes stream;
        // A literal yields as many bytes as are left, a run header with no value yields none, and
        // 0x80 falls through both branches. Lines and blocks play no part here, which makes the
        // stream a yardstick for the stage.
        for (std::size_t i = 0; i < codes.size();) {
            const int c = codes[i++];
            if (c < 0x80) {
                for (int k = 0; k <= c && i < codes.size(); ++k)
                    stream.push_back(codes[i++]);
            } else if (c > 0x80 && i < codes.size()) {
                stream.insert(stream.end(), static_cast<std::size_t>(257 - c), codes[i++]);
            }
        }

        std::vector<Bytes> blocks;
        for (std::size_t i = 0; i < codes.size();) {
            const std::size_t n = std::min<std::size_t>(codes.size() - i, 1 + rng() % (rng() % 2 ? 8 : 300));
            blocks.emplace_back(codes.begin() + static_cast<long>(i), codes.begin() + static_cast<long>(i + n));
            i += n;
        }
        const int width = 1 + static_cast<int>(rng() % (rng() % 2 ? 200 : 700));
        const int height = 1 + static_cast<int>(rng() % 12);
        auto* in = new BlockRead(make_header(width, height, 8, 1, RST_ENCODE_PACKBITS), blocks, 300);
        RstRead* dec = RstUnPackBits::create(in);
        ASSERT_NE(dec, nullptr);
        StatusRecorder status;
        auto lines = read_lines(dec, height + 1);
        int short_lines = 0;
        for (int y = 0; y < height; ++y) {
            const std::size_t from = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            Bytes expect(static_cast<std::size_t>(width), 0xFF);
            for (std::size_t i = 0; i < expect.size() && from + i < stream.size(); ++i)
                expect[i] = stream[from + i];
            short_lines += from + expect.size() > stream.size();
            EXPECT_EQ(lines[static_cast<std::size_t>(y)].first, width);
            EXPECT_EQ(lines[static_cast<std::size_t>(y)].second, expect) << "line " << y;
        }
        EXPECT_EQ(lines[static_cast<std::size_t>(height)].first, 0);
        EXPECT_EQ(status.count(RST_WARN_RESYNC, "RstUnPackBits::read()"), short_lines);
        EXPECT_EQ(status.messages.size(), static_cast<std::size_t>(short_lines));
        dec->end();
    }
}

TEST(RstByteDecode, DecodesEscapesRunsAndPads)
{
    struct Case {
        const char* name;
        int row_bytes;
        int height;
        Bytes codes;
        Bytes decoded; // all rows
    };
    // 0x80 n v stands for n + 1 copies of v, 0x80 0x00 for a single 0x80, and any other byte for
    // itself. An odd row is followed by a pad byte that is decoded and dropped: 0x80 0x03 0x41
    // gives three bytes to the row and the fourth to the pad. In the next case the run of three
    // starts as the pad of row one, fills row two and ends as its pad.
    const Case cases[] = {
        {"escaped 0x80", 2, 1, {0x80, 0x00, 0x41}, {0x80, 0x41}},
        {"run of three", 4, 1, {0x80, 0x02, 0x41, 0x42}, {0x41, 0x41, 0x41, 0x42}},
        {"odd row: pad inside the run", 3, 2, {0x80, 0x03, 0x41, 0x01, 0x02, 0x03, 0x09}, {0x41, 0x41, 0x41, 1, 2, 3}},
        {"odd row: pad is a run's first copy", 1, 2, {0x07, 0x80, 0x02, 0x33}, {0x07, 0x33}},
        {"odd row: pad is an escaped 0x80", 1, 2, {0x07, 0x80, 0x00, 0x05, 0x00}, {0x07, 0x05}},
        {"run across rows", 2, 3, {0x80, 0x05, 0x66}, {0x66, 0x66, 0x66, 0x66, 0x66, 0x66}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* in = new BlockRead(make_header(c.row_bytes, c.height, 8, 1, RST_ENCODE_SUN_RLE), blocks_of(c.codes, 2));
        RstRead* dec = RstByteDecode::create(in);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(RstHeader(dec).encode_type, RST_ENCODE_RAW);
        StatusRecorder status;
        auto lines = read_lines(dec, c.height + 1);
        Bytes all;
        for (int i = 0; i < c.height; ++i) {
            EXPECT_EQ(lines[static_cast<std::size_t>(i)].first, c.row_bytes);
            all.insert(all.end(), lines[static_cast<std::size_t>(i)].second.begin(),
                       lines[static_cast<std::size_t>(i)].second.end());
        }
        EXPECT_EQ(all, c.decoded);
        EXPECT_EQ(lines.back().first, 0);
        EXPECT_TRUE(status.messages.empty());
        dec->reset();
        EXPECT_EQ(read_lines(dec, 1)[0].second, Bytes(c.decoded.begin(), c.decoded.begin() + c.row_bytes));
        dec->end();
    }
}

TEST(RstByteDecode, EndOfCodesIsReported)
{
    StatusRecorder status;
    // Ends inside the second row's run value.
    auto* in = new BlockRead(make_header(3, 3, 8, 1, RST_ENCODE_SUN_RLE), {{1, 2, 3, 4, 5, 0x80, 0x04}});
    RstRead* dec = RstByteDecode::create(in);
    ASSERT_NE(dec, nullptr);
    auto lines = read_lines(dec, 2);
    // Row one is 1 2 3 with 4 as its pad. Row two gets 5 and then a run with no value, so read
    // returns 1, the bytes it could decode, where RstUnPackBits would fill up with white.
    EXPECT_EQ(lines[0].first, 3);
    EXPECT_EQ(lines[1].first, 1);
    EXPECT_EQ(lines[1].second[0], 5);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstByteDecode::read()"));
    dec->end();

    // Ends at the pad: the row is whole.
    StatusRecorder status2;
    in = new BlockRead(make_header(3, 1, 8, 1, RST_ENCODE_SUN_RLE), {{1, 2, 3}});
    dec = RstByteDecode::create(in);
    ASSERT_NE(dec, nullptr);
    // The missing pad doesn't shorten the count, yet the end of the codes is still reported.
    EXPECT_EQ(read_lines(dec, 1)[0].first, 3);
    EXPECT_TRUE(status2.has(RST_UNSUPPORTED_INPUT, "RstByteDecode::read()"));
    dec->end();
}

TEST(RstByteDecodeAndUnPackBits, CreateRefusesUnsuitableInput)
{
    StatusRecorder status;
    EXPECT_EQ(RstUnPackBits::create(nullptr), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstUnPackBits::create()"));
    EXPECT_EQ(RstByteDecode::create(nullptr), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstByteDecode::create()"));
    // Each decoder is handed the other's code type. create returns null without taking the input
    // over, so the test has to end it.
    auto* in = new BlockRead(make_header(3, 1, 8, 1, RST_ENCODE_SUN_RLE), {{1}});
    EXPECT_EQ(RstUnPackBits::create(in), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstUnPackBits::create()"));
    in->end();
    in = new BlockRead(make_header(3, 1, 8, 1, RST_ENCODE_PACKBITS), {{1}});
    EXPECT_EQ(RstByteDecode::create(in), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstByteDecode::create()"));
    in->end();
}

// Through the real sink and source: bit-reversed codes written to a memory storage come back through
// a bit-reversing code reader with small blocks, line for line.
TEST(RstPackBits, RoundTripThroughStoragesWithBitReversal)
{
    std::vector<Bytes> lines = {repeat(40, 0x01), cat({distinct(17), repeat(23, 0x80)}), distinct(40)};
    MemoryOutputStorage storage;
    RstHeader h = make_header(40, 3, 8, 1, RST_ENCODE_RAW);
    RstPushWrite* w = RstPushWritePackBits::create(&storage, h, 1);
    ASSERT_NE(w, nullptr);
    for (const Bytes& l : lines)
        ASSERT_EQ(w->write(l.data()), 40);
    w->end();
    // The first line's codes, bit-reversed: 0xD9 0x01 -> 0x9B 0x80.
    RstOwnedPtr<InputStorage> input(storage.create_input_storage());
    // input->get() takes a byte from the storage, while input.get() further down hands out the
    // pointer itself.
    EXPECT_EQ(input->get(), 0x9B);
    EXPECT_EQ(input->get(), 0x80);
    // Two bytes were taken for the check; without going back the decoder would miss the first
    // line's codes.
    input->rewind();

    // h still says raw from the writing side, and RstUnPackBits refuses input whose header doesn't
    // announce PackBits.
    h.encode_type = RST_ENCODE_PACKBITS;
    RstRead* dec = RstUnPackBits::create(RstReadCode::create(input.get(), 7, h, true));
    ASSERT_NE(dec, nullptr);
    auto got = read_lines(dec, 4);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(got[i].first, 40);
        EXPECT_EQ(got[i].second, lines[i]);
    }
    EXPECT_EQ(got[3].first, 0);
    dec->end();
}
