/*
 * Checks how packed bilevel lines become lists of black runs and how such lists are walked,
 * copied, joined and searched. A list holds int32 pairs, the first and last pixel of a run, closed
 * by a pair of -1; lengths and positions count bytes, 8 to a pair. Converted lines are compared
 * with a slow pixel scan, and the containers are driven directly on small arrays to reach their
 * limits. Two byte buffers, one for output and one for input, are checked last.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/RstEncodeBuffer.h"
#include "codec/RstPackedToRLE.h"
#include "codec/RstRLELine.h"
#include "core/RstCodeBuffer.h"
#include "rst/support/CodecTestSupport.h"

using namespace codec_test;

namespace {

using Runs = std::vector<std::int32_t>;

// Pixel by pixel: the maximal black runs of the first `width` pixels, end mark included.
Runs reference_runs(const Bytes& line, int width)
{
    Runs out;
    // -1 means no run is open. Pixels go from the high bit down, so x = 10 tests 0x20 in byte 1,
    // and as the scan stops at width the pad bits never count.
    int start = -1;
    for (int x = 0; x < width; ++x) {
        bool black = line[x >> 3] & (0x80 >> (x & 7));
        if (black && start < 0)
            start = x;
        if (!black && start >= 0) {
            out.insert(out.end(), {start, x - 1});
            start = -1;
        }
    }
    if (start >= 0)
        out.insert(out.end(), {start, width - 1});
    out.insert(out.end(), {-1, -1});
    return out;
}

Runs convert(const Bytes& line, int width)
{
    RstPackedToRLE c(width);
    // The filler would show up in the result if convert counted a slot it had not written. The
    // count is in bytes and includes the end mark, so it divides by 8.
    Runs buf(static_cast<std::size_t>(c.max_line_bytes()) / 4, 0x5a5a5a5a);
    int n = c.convert(line.data(), buf.data());
    EXPECT_EQ(n % 8, 0);
    buf.resize(static_cast<std::size_t>(n) / 4);
    return buf;
}

} // namespace

TEST(RstPackedToRLE, SizesAndMasks)
{
    // Seven pixels hold at most 4 separate runs, which makes 4 * 8 bytes and 8 for the end mark.
    // The mask keeps the 7 high bits of the last byte; at width 64 that byte is full.
    RstPackedToRLE c(7);
    EXPECT_EQ(c.last_mask, 0xFE);
    EXPECT_EQ(c.last_index, 0);
    EXPECT_EQ(c.max_line_bytes(), 4 * 8 + 8);
    c.set_width(64);
    EXPECT_EQ(c.last_mask, 0xFF);
    EXPECT_EQ(c.last_index, 7);
    c.set_width(0);
    EXPECT_EQ(c.max_line_bytes(), 8);
    EXPECT_EQ(convert({}, 0), (Runs{-1, -1}));
}

TEST(RstPackedToRLE, NamedLines)
{
    EXPECT_EQ(convert(Bytes(3, 0x00), 20), (Runs{-1, -1}));
    EXPECT_EQ(convert({0x80}, 1), (Runs{0, 0, -1, -1}));
    EXPECT_EQ(convert(Bytes(5, 0xFF), 33), (Runs{0, 32, -1, -1}));
    EXPECT_EQ(convert({0xFE}, 7), (Runs{0, 6, -1, -1}));
    EXPECT_EQ(convert({0xFF}, 7), (Runs{0, 6, -1, -1}));
    // 0x55 sets pixels 1, 3, 5 and 7 and 0xAA sets 8, 10, 12 and 14, so 7 and 8 meet across the
    // byte boundary and form one run.
    EXPECT_EQ(convert({0x55, 0xAA}, 16), (Runs{1, 1, 3, 3, 5, 5, 7, 8, 10, 10, 12, 12, 14, 14, -1, -1}));
    // A run crossing a 64-pixel word boundary stays one run.
    Bytes line(16, 0);
    line[7] = 0x01;
    line[8] = 0x80;
    EXPECT_EQ(convert(line, 128), (Runs{63, 64, -1, -1}));
}

// Random lines, dense and sparse, with every pad bit set: the runs equal the pixel-by-pixel ones, the
// caller's line is unchanged, and alternate pixels (the most runs a line can have) fit the line size.
TEST(RstPackedToRLE, MatchesPixelScanAtAwkwardWidths)
{
    std::mt19937 rng(6);
    for (int width : {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 129, 1000, 20001}) {
        const std::size_t nbytes = static_cast<std::size_t>(width + 7) / 8;
        for (int density : {0, 1, 50, 99, 100, -1}) {
            Bytes line(nbytes);
            for (std::size_t i = 0; i < nbytes * 8; ++i) {
                bool bit = density < 0 ? (i & 1) : static_cast<int>(rng() % 100) < density;
                if (bit)
                    line[i >> 3] |= 0x80 >> (i & 7);
            }
            if (width & 7)
                line.back() |= 0xFF >> (width & 7);
            const Bytes before = line;
            SCOPED_TRACE(::testing::Message() << "width " << width << " density " << density);
            EXPECT_EQ(convert(line, width), reference_runs(line, width));
            EXPECT_EQ(line, before);
        }
    }
}

TEST(RstRLELine, PutNextAndCopyStayInsideTheBuffer)
{
    // 24 bytes hold two runs and the end mark. put keeps room for the mark, so the third run is
    // refused while put_end still succeeds.
    std::int32_t buf[6];
    RstRLELine line(buf, 0, sizeof buf);
    EXPECT_TRUE(line.put(2, 4));
    EXPECT_TRUE(line.put(8, 9));
    EXPECT_FALSE(line.put(12, 13)); // no room left for the end mark after it
    EXPECT_TRUE(line.put_end());
    EXPECT_EQ(line.length, 24);
    EXPECT_FALSE(line.put_end());

    std::int32_t s, e;
    line.position = 0;
    ASSERT_TRUE(line.next(s, e));
    EXPECT_EQ(s, 2);
    EXPECT_EQ(e, 4);
    ASSERT_TRUE(line.next(s, e));
    // next stops in front of the end mark without stepping over it, so position stays at 16, two
    // pairs in.
    EXPECT_FALSE(line.next(s, e));
    EXPECT_EQ(line.position, 16);

    // Room for one run and the mark: copy keeps the first run and closes the list where the second
    // would have stood.
    std::int32_t small[4] = {};
    RstRLELine cut(small, 0, sizeof small);
    line.position = 0;
    cut.copy(line);
    EXPECT_EQ(cut.length, 16);
    EXPECT_EQ(small[0], 2);
    EXPECT_EQ(small[2], -1);

    RstRLELine none(small, 0, sizeof small);
    line.length = 0;
    none.copy(line);
    EXPECT_EQ(none.length, 0);
}

TEST(RstRLELineEx, AppendJoinsAtTheSeamShiftsAndWidens)
{
    struct Case {
        const char* name;
        Runs left;
        int left_width;
        Runs right;
        int right_width;
        Runs joined;
    };
    // A run ending at 9, the last pixel of a left part 10 wide, joins one starting at 0.
    // Right-hand runs shift by 10, so 0..3 extends 2..9 to 2..13 and 6..6 becomes 16..16.
    const Case cases[] = {
        {"join", {2, 9, -1, -1}, 10, {0, 3, 6, 6, -1, -1}, 8, {2, 13, 16, 16, -1, -1}},
        {"no join: gap at seam", {2, 8, -1, -1}, 10, {0, 3, -1, -1}, 8, {2, 8, 10, 13, -1, -1}},
        {"no join: right starts white", {2, 9, -1, -1}, 10, {1, 3, -1, -1}, 8, {2, 9, 11, 13, -1, -1}},
        {"empty left", {-1, -1}, 10, {0, 3, -1, -1}, 8, {10, 13, -1, -1}},
        {"empty right", {2, 9, -1, -1}, 10, {-1, -1}, 8, {2, 9, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RstRLELineEx dest(nullptr, 64, 0);
        ASSERT_NE(dest.runs, nullptr);
        std::copy(c.left.begin(), c.left.end(), dest.runs);
        // The test sets the runs and the width but no length, so append has to find the end of the
        // left part by its mark.
        dest.width = c.left_width;
        Runs right = c.right;
        right.resize(static_cast<std::size_t>(rst_rle_line_bytes64(c.right_width) / 4), 0);
        RstRLELineEx other(right.data(), c.right_width, 8);
        other.position = 8;
        EXPECT_TRUE(dest.append(other));
        EXPECT_EQ(dest.width, c.left_width + c.right_width);
        EXPECT_EQ(other.position, 0);
        EXPECT_EQ(other.length, 0);
        if (c.right[0] != -1) {
            EXPECT_EQ(dest.length, static_cast<int>(c.joined.size() * 4));
            EXPECT_EQ(Runs(dest.runs, dest.runs + c.joined.size()), c.joined);
        } else {
            EXPECT_EQ(Runs(dest.runs, dest.runs + c.left.size()), c.left);
        }
    }
}

TEST(RstRLELineEx, AppendBeyondTheCapacityDropsRunsAndStaysTerminated)
{
    RstRLELineEx dest(nullptr, 4, 0); // room for two runs and the mark
    Runs right{1, 1, 3, 3, 5, 5, -1, -1};
    RstRLELineEx other(right.data(), 7, 0);
    // Shifted by 4 the runs start at 5, 7 and 9, and the last finds no room. The width still grows
    // to 4 + 7 = 11 although a run is lost.
    EXPECT_FALSE(dest.append(other));
    EXPECT_EQ(dest.length, 24);
    EXPECT_EQ(Runs(dest.runs, dest.runs + 6), (Runs{5, 5, 7, 7, -1, -1}));
    EXPECT_EQ(dest.width, 11);

    RstRLELineEx copy(nullptr, 11, 0);
    copy.copy(dest);
    EXPECT_EQ(copy.width, 11);
    EXPECT_EQ(copy.length, 24);
}

TEST(RstCPList, FindsChangingElementsForwardAndBack)
{
    // Reference line of width 20: black 3..5 and 10..10.
    const std::int32_t ref[] = {3, 5, 10, 10, -1, -1};
    RstCPList list(ref, 20);
    int b1, b2;
    // The colour changes at 3, 6, 10 and 11. With 0 as second argument b1 is the next start of a
    // black run after the given position, with 1 the next pixel after a run's end, and b2 is the
    // change that follows. Where none is left the width stands in.
    list.find(-1, 0, b1, b2);
    EXPECT_EQ(b1, 3);
    EXPECT_EQ(b2, 6);
    list.find(3, 1, b1, b2);
    EXPECT_EQ(b1, 6);
    EXPECT_EQ(b2, 10);
    list.find(6, 0, b1, b2);
    EXPECT_EQ(b1, 10);
    EXPECT_EQ(b2, 11);
    list.find(12, 0, b1, b2);
    EXPECT_EQ(b1, 20);
    EXPECT_EQ(b2, 20);
    list.find(0, 0, b1, b2); // a0 moved back
    EXPECT_EQ(b1, 3);
    list.find(7, 1, b1, b2);
    EXPECT_EQ(b1, 11);
    EXPECT_EQ(b2, 20);
    EXPECT_EQ(list.found, 11);

    const std::int32_t white[] = {-1, -1};
    RstCPList empty(white, 9);
    empty.find(-1, 0, b1, b2);
    EXPECT_EQ(b1, 9);
    EXPECT_EQ(b2, 9);
}

TEST(RstRLELineN, AppendGrowsOwnedArraysAndRefusesTheCallersBuffer)
{
    RstRLELineN owned;
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(owned.append(static_cast<std::uint32_t>(i), 16, 2 * i, 2 * i));
    // The end mark takes one record beyond the 300, which is why bytes() gives 301 * 12.
    EXPECT_EQ(owned.count, 300);
    EXPECT_EQ(owned.capacity, 384);
    EXPECT_EQ(RstRLELineN::value_of(owned.records[299], 16), 299u);
    EXPECT_EQ(owned.records[300].start, -1);
    EXPECT_EQ(RstRLELineN::value_of(owned.records[300], 32), 0u);
    EXPECT_EQ(owned.bytes(), 301 * 12);

    // Three records for a capacity of two leave a place for the end mark. The array is the
    // caller's, so it can't be grown and a third append fails.
    RstRLENRecord buf[3];
    RstRLELineN fixed(buf, 2);
    EXPECT_TRUE(fixed.append(0xAB, 8, 0, 1));
    EXPECT_TRUE(fixed.append(0xFFFFFFFFu, 32, 3, 4));
    EXPECT_FALSE(fixed.append(7, 8, 6, 7));
    EXPECT_FALSE(fixed.expand_buf());
    EXPECT_EQ(fixed.count, 2);
    EXPECT_EQ(buf[0].value[0], 0xAB);
    EXPECT_EQ(RstRLELineN::value_of(buf[1], 32), 0xFFFFFFFFu);
    EXPECT_EQ(buf[2].start, -1);
    EXPECT_EQ(buf[2].end, -1);
}

TEST(RstEncodeBuffer, DropsBytesBeyondTheCapacity)
{
    unsigned char area[2] = {};
    RstEncodeBuffer out(area, 2);
    EXPECT_TRUE(out.put(1));
    EXPECT_TRUE(out.put(2));
    EXPECT_FALSE(out.put(3));
    EXPECT_EQ(out.length, 2);
    EXPECT_EQ(area[1], 2);
}

TEST(RstCodeBuffer, RefillsAcrossBlocksAndEnds)
{
    RstHeader h = make_header(8, 1, 1, 1, RST_ENCODE_PACKBITS);
    BlockRead in(h, {{1, 2}, {3}}, 4);
    RstCodeBuffer buf(&in);
    EXPECT_EQ(buf.capacity(), 4);
    EXPECT_EQ(buf.get(), 1);
    EXPECT_EQ(buf.get(), 2);
    EXPECT_EQ(buf.get(), 3);
    EXPECT_EQ(buf.get(), -1);
    EXPECT_EQ(buf.get(), -1);
    // Both calls are needed: reset takes the input back to its first block, and clear makes the
    // buffer forget the end it has met.
    in.reset();
    buf.clear();
    EXPECT_EQ(buf.get(), 1);
}
