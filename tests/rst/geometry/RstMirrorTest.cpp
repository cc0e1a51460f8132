/*
 * Checks the two mirrors: RstMirrorX reverses the pixels of a line and RstMirrorY the order of the
 * lines. Raster results are held against pamflip, and run-length results are unpacked and held
 * against the raster mirror. RstMirrorY takes in the whole image inside create() and then ends its
 * source, so a source with too few lines fails there, and the source stays with the caller only
 * when create() fails.
 */
#include <gtest/gtest.h>

#include "geometry/RstMirrorX.h"
#include "geometry/RstMirrorY.h"
#include "geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

TEST(RstMirror, MatchesPamflip)
{
    SCAN_REQUIRE_TOOL("pamflip");
    struct Case {
        int width, bits, samples;
    };
    // Widths that are no multiple of 8 need care: 13 pixels leave 3 unused bits at the end of the
    // line, which must not turn up at its start.
    const Case cases[] = {{1, 1, 1}, {8, 1, 1},  {13, 1, 1}, {16, 1, 1}, {17, 1, 1}, {2481, 1, 1},
                          {9, 8, 1}, {10, 8, 2}, {7, 8, 3},  {6, 8, 4},  {5, 16, 1}};
    for (const Case& c : cases) {
        const Image im = random_image(c.width, 5, c.bits, c.samples, static_cast<unsigned>(c.width * 7 + c.samples));
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.bits) + "x" + std::to_string(c.samples));
        // RstMirrorX refuses 16-bit samples, see Refusals. Two-sample images are not sent to
        // pamflip; AnySampleCountKeepsChannelOrder checks them instead.
        if (c.bits != 16 && c.samples != 2) {
            RstRead* x = RstMirrorX::create(im.reader());
            ASSERT_TRUE(x);
            EXPECT_TRUE(concat(drain(x)) == run_pnm_tool({"pamflip", "-lr", "{0}"}, {&im}));
        }
        RstRead* y = RstMirrorY::create(im.reader());
        ASSERT_TRUE(y);
        if (c.samples != 2)
            EXPECT_TRUE(concat(drain(y)) == run_pnm_tool({"pamflip", "-tb", "{0}"}, {&im}));
        else
            y->end();
    }
}

TEST(RstMirror, AnySampleCountKeepsChannelOrder)
{
    // Pixels change places but the samples inside them do not: (1, 2), (3, 4), (5, 6) becomes (5,
    // 6), (3, 4), (1, 2).
    const Image im{rsttest::raster_header(3, 1, 8, 2, nullptr), {{1, 2, 3, 4, 5, 6}}};
    EXPECT_EQ(drain(RstMirrorX::create(im.reader())), (std::vector<Bytes>{{5, 6, 3, 4, 1, 2}}));
    // Three bytes: the middle one is reversed once.
    const Image bits{rsttest::raster_header(24, 1, 1, 1, nullptr), {{0x80, 0x01, 0x0F}}};
    EXPECT_EQ(drain(RstMirrorX::create(bits.reader())), (std::vector<Bytes>{{0xF0, 0x80, 0x01}}));
}

TEST(RstMirror, RunLinesEqualTheRasterMirror)
{
    for (int width : {1, 12, 13, 300, 2481}) {
        const Image im = random_image(width, 9, 1, 1, static_cast<unsigned>(width));
        RstRead* x = RstMirrorX::create(im.rle_reader());
        ASSERT_TRUE(x);
        EXPECT_EQ(unpack_rle(drain(x), width), drain(RstMirrorX::create(im.reader()))) << width;
        RstRead* y = RstMirrorY::create(im.rle_reader());
        ASSERT_TRUE(y);
        EXPECT_EQ(unpack_rle(drain(y), width), drain(RstMirrorY::create(im.reader()))) << width;
    }
}

// In a line of 12 pixels a run from s to e becomes 11 - e to 11 - s, and the runs change order to
// stay ascending: 2 to 5 becomes 6 to 9 and now follows 9 to 9, which became 2 to 2. In the
// damaged line, 0 to 3 and 2 to 4 merge into 0 to 4, giving 7 to 11, and 10 to 99 is cut at 11,
// giving 0 to 1.
TEST(RstMirror, RunLineCases)
{
    struct Case {
        Bytes in;
        std::vector<std::int32_t> want;
    };
    const Case cases[] = {
        {rle_line({2, 5, 9, 9}), {2, 2, 6, 9, -1, -1}},
        {rle_line({}), {-1, -1}},
        // From a damaged file: overlapping, reversed and out-of-line runs are joined, dropped or cut.
        {rle_line({0, 3, 2, 4, 8, 7, 10, 99, -4, 1}), {0, 1, 7, 11, -1, -1}},
    };
    for (const Case& c : cases) {
        const RstHeader h = rsttest::raster_header(12, 1, 1, 1, nullptr, RST_ENCODE_RLE);
        auto* src = new rsttest::VectorReader(h, {c.in});
        src->set_row_bytes(static_cast<int>(c.in.size()));
        RstRead* x = RstMirrorX::create(src);
        ASSERT_TRUE(x);
        const std::vector<Bytes> out = drain(x);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(runs_of(out[0]), c.want);
    }
}

TEST(RstMirror, TopBottomServesFromMemory)
{
    auto* src = rsttest::VectorReader::gray(3, 6);
    bool deleted = false;
    src->deleted = &deleted;
    RstRead* y = RstMirrorY::create(src);
    ASSERT_TRUE(y);
    EXPECT_TRUE(deleted); // the upstream is ended once the image is held
    Bytes line(3);
    ASSERT_EQ(y->read(line.data()), 3);
    EXPECT_EQ(line[0], 5 * 16);
    // One of six lines is read, so five are left to skip. After reset() the last source line,
    // filled with 5 * 16 = 80, comes first again.
    EXPECT_EQ(y->skip(10), 5);
    EXPECT_EQ(y->read(line.data()), 0);
    y->reset();
    ASSERT_EQ(y->read(line.data()), 3);
    EXPECT_EQ(line[0], 5 * 16);
    y->end();

    // An image without lines is accepted, and its first read() already reports the end.
    RstRead* empty = RstMirrorY::create(rsttest::VectorReader::gray(3, 0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->read(line.data()), 0);
    empty->end();
}

TEST(RstMirror, Refusals)
{
    struct Case {
        bool top_bottom;
        int bits, samples, format, encode, lines;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {false, 16, 1, 0, 0, 1, -50, "RstMirrorX::create()"},
        {false, 2, 1, 0, 0, 1, -50, "RstMirrorX::create()"},
        {false, 1, 3, 0, 0, 1, -50, "RstMirrorX::create()"},
        {false, 1, 1, 0, 3, 1, -50, "RstMirrorX::create()"},
        {true, 8, 1, 2, 0, 4, -3, "RstMirrorY::create()"},
        {true, 8, 1, 0, 15, 4, -3, "RstMirrorY::create()"},
        {true, 8, 1, 0, 0, 3, -3, "RstMirrorY::initiate()"},
        // An RLE upstream that ends early: its missing lines would read as the end of the image.
        {true, 1, 1, 0, 15, 3, -3, "RstMirrorYRLE::initiate()"},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        RstHeader h = rsttest::raster_header(12, 4, c.bits, c.samples, nullptr, c.encode);
        h.sample_format = c.format;
        std::vector<Bytes> lines(static_cast<std::size_t>(c.lines),
                                 c.encode == 15 ? rle_line({1, 2}) : Bytes(static_cast<std::size_t>(h.line_bytes())));
        auto* src = new rsttest::VectorReader(h, lines);
        if (c.encode == 15)
            src->set_row_bytes(rst_rle_line_bytes64(12));
        bool deleted = false;
        src->deleted = &deleted;
        EXPECT_EQ(c.top_bottom ? RstMirrorY::create(src) : RstMirrorX::create(src), nullptr);
        EXPECT_TRUE(status.has(c.code, c.text)) << c.text;
        // A refusal must leave the source alive even when initiate() has already read lines from
        // it.
        EXPECT_FALSE(deleted);
        src->end();
        EXPECT_TRUE(deleted);
    }
    RecordingStatus status;
    EXPECT_EQ(RstMirrorX::create(nullptr), nullptr);
    EXPECT_EQ(RstMirrorYRLE::create(nullptr), nullptr);
    // Both codes are looked up in one status, so the second refusal must not replace the first.
    EXPECT_TRUE(status.has(-2, "RstMirrorX::create()"));
    EXPECT_TRUE(status.has(-2, "RstMirrorYRLE::create()"));
}
