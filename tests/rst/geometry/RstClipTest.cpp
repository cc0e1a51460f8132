/*
 * Checks the clipping readers: RstClip for a rectangle, RstClipWidth for columns and RstClipHeight
 * for lines, on raster data and on run lengths. Raster clips are held against pamcut and against
 * reference_clip(). Clips of 1-bit run lines are unpacked and held against the raster clip of the
 * same rectangle, so those tests rest on the raster ones. Further tests feed damaged runs, and
 * check that a clip of the whole image is the input itself and that a refused input still belongs
 * to the caller.
 */
#include <gtest/gtest.h>

#include "codec/RstDecodeCCITT.h"
#include "geometry/RstClip.h"
#include "geometry/RstClipWidth.h"
#include "geometry/RstClipWidthRLE.h"
#include "g4_page.h"
#include "geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

// The rectangle of im, rows and pixels copied one by one.
std::vector<Bytes> reference_clip(const Image& im, int x, int y, int w, int h)
{
    // Bits of a whole pixel. One-bit pixels are copied singly, most significant bit first; the
    // other branch needs pixels of whole bytes, so that x = 3 in 24-bit RGB starts at byte 3 * 24
    // / 8 = 9.
    const int bits = im.header.bits_per_sample * im.header.samples_per_pixel;
    std::vector<Bytes> out;
    for (int r = y; r < y + h; ++r) {
        // Rounded up to whole bytes and filled with 0, so a clip that leaves source bits behind
        // the last pixel fails the comparison.
        Bytes row(static_cast<std::size_t>((std::int64_t{w} * bits + 7) / 8));
        const Bytes& src = im.rows[static_cast<std::size_t>(r)];
        if (bits == 1) {
            for (int i = 0; i < w; ++i)
                if (src[static_cast<std::size_t>((x + i) / 8)] & (0x80 >> ((x + i) % 8)))
                    row[static_cast<std::size_t>(i / 8)] |= static_cast<unsigned char>(0x80 >> (i % 8));
        } else {
            std::memcpy(row.data(), src.data() + static_cast<std::size_t>(x) * bits / 8, row.size());
        }
        out.push_back(row);
    }
    return out;
}

// Cuts off the closing -1, -1, which is two 32-bit values or 8 bytes. The line must hold at least
// that much.
Bytes no_end_mark(Bytes line)
{
    line.erase(line.end() - 8, line.end());
    return line;
}

} // namespace

TEST(RstClip, MatchesPamcut)
{
    SCAN_REQUIRE_TOOL("pamcut");
    struct Case {
        int width, height, bits, samples, x, y, w, h;
    };
    // Starts at 3 and 13 fall inside a byte, while 8 sits on a byte boundary. With x = 3 and w =
    // 7, pixels 3 to 9 come from two source bytes.
    const Case cases[] = {
        {29, 7, 1, 1, 0, 0, 1, 7},   {29, 7, 1, 1, 3, 1, 7, 5},   {29, 7, 1, 1, 8, 0, 8, 7},
        {29, 7, 1, 1, 13, 2, 9, 3},  {29, 7, 1, 1, 3, 0, 26, 7},  {29, 7, 1, 1, 13, 3, 16, 4},
        {29, 7, 1, 1, 8, 0, 21, 2},  {2481, 3, 1, 1, 13, 0, 2000, 3}, {20, 6, 8, 1, 5, 2, 7, 4},
        {20, 6, 8, 3, 3, 1, 17, 5},  {20, 6, 8, 4, 19, 5, 1, 1},  {20, 6, 16, 1, 4, 0, 9, 6},
    };
    for (const Case& c : cases) {
        const Image im = random_image(c.width, c.height, c.bits, c.samples, 17u * c.x + c.w);
        const Bytes want = run_pnm_tool({"pamcut", "-left", std::to_string(c.x), "-top", std::to_string(c.y), "-width",
                                         std::to_string(c.w), "-height", std::to_string(c.h), "{0}"},
                                        {&im});
        // Asked past the right and bottom edges, the clip stops at them.
        RstRead* clip = RstClip::create(im.reader(), c.x, c.y, c.w + (c.x + c.w == c.width ? 5 : 0),
                                        c.h + (c.y + c.h == c.height ? 3 : 0));
        ASSERT_TRUE(clip);
        const RstHeader h(clip);
        EXPECT_EQ(h.width, c.w);
        EXPECT_EQ(h.height, c.h);
        const std::vector<Bytes> got = drain(clip);
        EXPECT_TRUE(concat(got) == want) << c.width << "x" << c.height << " bits " << c.bits << "x" << c.samples
                                     << " at " << c.x << "," << c.y;
        EXPECT_TRUE(got == reference_clip(im, c.x, c.y, c.w, c.h));
    }
}

TEST(RstClip, RunLinesEqualTheRasterClip)
{
    const Image im = random_image(1731, 40, 1, 1, 5);
    struct Case {
        int x, y, w, h;
    };
    for (const Case c : {Case{0, 0, 1731, 40}, Case{0, 3, 100, 10}, Case{13, 0, 1000, 40}, Case{1, 1, 1730, 39},
                         Case{800, 20, 5000, 50}, Case{1730, 39, 1, 1}, Case{7, 5, 1, 3}}) {
        RstRead* rle = RstClip::create(im.rle_reader(), c.x, c.y, c.w, c.h);
        ASSERT_TRUE(rle);
        const RstHeader h(rle);
        EXPECT_EQ(h.encode_type, RST_ENCODE_RLE);
        // A caller sizes its buffer by row_bytes(), so no line may be longer. It is read before
        // drain() uses up the clip.
        const int rb = rle->row_bytes();
        const std::vector<Bytes> lines = drain(rle);
        for (const Bytes& l : lines)
            EXPECT_LE(static_cast<int>(l.size()), rb);
        EXPECT_EQ(unpack_rle(lines, h.width), drain(RstClip::create(im.reader(), c.x, c.y, c.w, c.h)))
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

// The first case keeps columns 3 to 12: the run 0 to 4 is cut to 3 to 4 and moves to 0 to 1, and
// 10 to 20 becomes 7 to 9. In the second, columns 5 to 9 lie in the gap, which leaves just the end
// mark. The third asks for 100 columns from 1 and gets the 99 there are.
TEST(RstClip, RunLineCases)
{
    struct Case {
        Bytes in;
        int width, x, w;
        std::vector<std::int32_t> want;
        int want_width;
    };
    // In the damaged line, 2 to 6 and 4 to 9 merge into 2 to 9, which is 1 to 8 after the shift by
    // 1. The run 1 to 3 goes backwards and 12 to 11 is reversed, so both are dropped; 15 to 400 is
    // cut at column 28, which becomes 27.
    const Case cases[] = {
        {rle_line({0, 4, 10, 20}), 30, 3, 10, {0, 1, 7, 9, -1, -1}, 10},
        {rle_line({0, 4, 10, 20}), 30, 5, 5, {-1, -1}, 5},
        {rle_line({0, 99}), 100, 1, 100, {0, 98, -1, -1}, 99},
        // Runs from a damaged file: overlapping, descending, reversed, past the width, no end mark.
        {rle_line({2, 6, 4, 9, 1, 3, 12, 11, 15, 400}), 30, 1, 28, {1, 8, 14, 27, -1, -1}, 28},
        {no_end_mark(rle_line({3, 5, 8, 9})), 12, 2, 8, {1, 3, 6, 7, -1, -1}, 8},
        {rle_line({-5, 2, 2000000000, 2100000000}), 30, 1, 5, {0, 1, -1, -1}, 5},
    };
    for (const Case& c : cases) {
        const RstHeader h = rsttest::raster_header(c.width, 1, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RLE);
        auto* src = new rsttest::VectorReader(h, {c.in});
        // The size is set to the bytes really present, so in the line without an end mark only the
        // length tells where the runs stop.
        src->set_row_bytes(static_cast<int>(c.in.size()));
        RstRead* clip = RstClipWidth::create(src, static_cast<unsigned>(c.x), static_cast<unsigned>(c.w));
        ASSERT_TRUE(clip);
        EXPECT_EQ(RstHeader(clip).width, c.want_width);
        const int rb = clip->row_bytes();
        const std::vector<Bytes> out = drain(clip);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_LE(static_cast<int>(out[0].size()), rb);
        EXPECT_EQ(runs_of(out[0]), c.want);
    }
}

TEST(RstClip, RunLinesWithValues)
{
    // Records {value, start, end} of 8-, 16- and 32-bit values keep their values and are cut at both edges.
    for (int bits : {8, 16, 32}) {
        RstRLELineN line;
        // Masked to the width of the value: 0x44 for 8 bits, 0x3344 for 16 and the whole number
        // for 32.
        line.append(0x11223344u & (bits == 32 ? 0xFFFFFFFFu : bits == 16 ? 0xFFFFu : 0xFFu), bits, 0, 4);
        line.append(7, bits, 6, 6);
        line.append(0xABu, bits, 8, 19);
        line.terminate();
        Bytes in(reinterpret_cast<unsigned char*>(line.records),
                 reinterpret_cast<unsigned char*>(line.records) + line.bytes());
        RstHeader h = rsttest::raster_header(20, 3, bits, 1, rst_color_type_gray(), RST_ENCODE_RLE_N);
        auto* src = new rsttest::VectorReader(h, {in, in, in});
        // Room for the longest line of 20 pixels: 20 one-pixel records and the end mark, 12 bytes
        // each.
        src->set_row_bytes(21 * 12);
        RstRead* clip = RstClip::create(src, 3, 1, 8, 5);
        ASSERT_TRUE(clip);
        EXPECT_EQ(RstHeader(clip).width, 8);
        EXPECT_EQ(RstHeader(clip).height, 2);
        const std::vector<Bytes> out = drain(clip);
        ASSERT_EQ(out.size(), 2u);
        ASSERT_EQ(out[0].size(), 4u * 12);
        RstRLENRecord r[4];
        std::memcpy(r, out[0].data(), sizeof r);
        EXPECT_EQ(RstRLELineN::value_of(r[0], bits), RstRLELineN::value_of(line.records[0], bits)) << bits;
        EXPECT_EQ(r[0].start, 0);
        EXPECT_EQ(r[0].end, 1);
        EXPECT_EQ(RstRLELineN::value_of(r[1], bits), 7u);
        EXPECT_EQ(r[1].start, 3);
        EXPECT_EQ(r[2].start, 5);
        EXPECT_EQ(r[2].end, 7);
        EXPECT_EQ(r[3].start, -1);
    }
}

TEST(RstClip, VerticalClipSkipsOnceAndResets)
{
    auto* src = rsttest::VectorReader::gray(4, 30);
    RstRead* clip = RstClipHeight::create(src, 10, 5);
    ASSERT_TRUE(clip);
    EXPECT_EQ(RstHeader(clip).height, 5);
    Bytes line(4);
    ASSERT_EQ(clip->read(line.data()), 4);
    EXPECT_EQ(line[0], static_cast<unsigned char>(10 * 16));
    EXPECT_EQ(clip->skip(10), 4);
    EXPECT_EQ(clip->read(line.data()), 0);
    clip->reset();
    ASSERT_EQ(clip->read(line.data()), 4);
    EXPECT_EQ(line[0], static_cast<unsigned char>(10 * 16));
    clip->end();
}

TEST(RstClip, WholeImageIsTheInput)
{
    const Image im = random_image(20, 6, 8, 1, 1);
    for (int rle = 0; rle < 2; ++rle) {
        RstRead* in = rle ? random_image(20, 6, 1, 1, 1).rle_reader() : im.reader();
        EXPECT_EQ(RstClipWidth::create(in, 0, 20), in);
        EXPECT_EQ(RstClipHeight::create(in, 0, 6 + 5), in);
        EXPECT_EQ(RstClip::create(in, 0, 0, 20, 6), in);
        in->end();
    }
}

TEST(RstClip, Refusals)
{
    struct Case {
        int bits, encode, x, y, w, h;
        int code;
        const char* text;
    };
    // The first two cases start just past the edges of a 20 x 6 image. Negative numbers have to be
    // caught in RstClip::create(), because RstClipWidth::create() is given unsigned values, and
    // there -1 would be 4294967295.
    const Case cases[] = {
        {8, 0, 20, 0, 1, 1, -2, "RstClipWidth::create()"},
        {8, 0, 0, 6, 1, 1, -2, "RstClipHeight::create()"},
        {8, 0, 1, 1, 0, 3, -2, "RstClipWidth::create()"},
        {8, 0, 1, 1, 3, 0, -2, "RstClipHeight::create()"},
        {8, 0, -1, 0, 3, 3, -2, "RstClip::create()"},
        {8, 0, 0, -1, 3, 3, -2, "RstClip::create()"},
        {8, 0, 0, 0, -3, 3, -2, "RstClip::create()"},
        {8, 0, 0, 0, 3, -3, -2, "RstClip::create()"},
        {1, 15, 20, 0, 1, 1, -2, "RstClipWidthRLE::create()"},
        {4, 16, 1, 1, 3, 3, -3, "RstClip::create()"},
        {2, 0, 1, 1, 3, 3, -50, "RstClipWidth::create()"},
        {8, 3, 1, 1, 3, 3, -3, "RstClipHeight::create()"},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        const RstHeader h = rsttest::raster_header(20, 6, c.bits, 1, rst_color_type_gray(), c.encode);
        auto* src = new rsttest::VectorReader(h, {});
        bool deleted = false;
        src->deleted = &deleted;
        EXPECT_EQ(RstClip::create(src, c.x, c.y, c.w, c.h), nullptr);
        EXPECT_TRUE(status.has(c.code, c.text)) << c.text << " " << c.code;
        // The input, and whatever was built over it, stay the holder's; one end frees them.
        EXPECT_FALSE(deleted);
        src->end();
        EXPECT_TRUE(deleted);
    }
    RecordingStatus status;
    EXPECT_EQ(RstClipHeightRLE::create(nullptr, 0, 1), nullptr);
    EXPECT_TRUE(status.has(-2, "RstClipHeightRLE::create()"));
}

TEST(RstClip, ByteCopyAndBitShiftEdges)
{
    // 20 pixels at x = 3, width 10: pixels 3..12, the last 6 bits 0; at x = 8, width 12 only 4 pixels of
    // the second byte.
    const Image im{rsttest::raster_header(20, 1, 1, 1, rst_color_type_gray_reverse()), {{0xFF, 0xFF, 0xF0}}};
    // Ten set pixels give eight bits in the first byte and two in the second, 0xC0. Pixel 19 alone
    // moves to the top bit, 0x80.
    EXPECT_EQ(drain(RstClipWidth::create(im.reader(), 3, 10)), (std::vector<Bytes>{{0xFF, 0xC0}}));
    EXPECT_EQ(drain(RstClipWidth::create(im.reader(), 8, 12)), (std::vector<Bytes>{{0xFF, 0xF0}}));
    EXPECT_EQ(drain(RstClipWidth::create(im.reader(), 19, 1)), std::vector<Bytes>{{0x80}});
    const Image rgb = random_image(100, 2, 8, 3, 3);
    RstRead* c = RstClipWidth::create(rgb.reader(), 90, 50);
    EXPECT_EQ(RstHeader(c).width, 10);
    EXPECT_EQ(c->row_bytes(), 30);
    c->end();
}

TEST(RstClip, RunLinesOfAG4PageEqualTheRasterClip)
{
    SCAN_REQUIRE_TOOL("tiffcp");
    const G4Page g4 = g4_text_page();
    ASSERT_FALSE(g4.code.empty());
    struct Case {
        int x, y, w, h;
    };
    for (const Case c : {Case{0, 0, 1728, 300}, Case{13, 40, 1000, 200}, Case{64, 0, 1700, 10}, Case{1727, 299, 4, 4}}) {
        RstRead* mmr = g4.runs();
        ASSERT_TRUE(mmr);
        RstRead* clip = RstClip::create(mmr, c.x, c.y, c.w, c.h);
        ASSERT_TRUE(clip);
        // Taken from the clip and not from c.w, since a clip that reaches the right edge comes out
        // narrower than asked.
        const int width = RstHeader(clip).width;
        EXPECT_TRUE(unpack_rle(drain(clip), width) == drain(RstClip::create(g4.image.reader(), c.x, c.y, c.w, c.h)))
            << c.x << "," << c.y;
    }
}
