/*
 * Checks RstAlignX, which places the lines of several readers side by side. Raster joins are
 * compared with pamcat, run-length joins with the raster result once unpacked, and the seam
 * between two inputs with runs worked out by hand. The inputs are passed as a pointer to a vector
 * of readers. Once a join is made the test only drains the join, while after a refusal it ends the
 * inputs itself.
 */
#include <gtest/gtest.h>

#include "geometry/RstAlignX.h"
#include "geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

std::vector<RstRead*> readers_of(const std::vector<Image>& images, bool rle)
{
    std::vector<RstRead*> v;
    for (const Image& im : images)
        v.push_back(rle ? im.rle_reader() : im.reader());
    return v;
}

} // namespace

TEST(RstAlignX, MatchesPamcat)
{
    SCAN_REQUIRE_TOOL("pamcat");
    // The widths decide where the seams fall inside a byte: 3 + 5 fills one byte from two inputs,
    // 12 + 12 starts the second input at bit 4, and 8 + 8 needs no shift.
    const std::vector<std::vector<int>> widths = {{3, 5}, {12, 12}, {1, 7, 9}, {8, 8}, {13, 2481, 6}};
    for (int bits : {1, 8}) {
        for (const auto& ws : widths) {
            std::vector<Image> images;
            std::vector<const Image*> files;
            std::vector<std::string> args = {"pamcat", "-leftright"};
            for (std::size_t i = 0; i < ws.size(); ++i)
                images.push_back(random_image(ws[i], 4, bits, bits == 1 ? 1 : 3, static_cast<unsigned>(ws[i] + i)));
            // Pointers into images are taken only once it is full, because push_back() could move
            // the elements.
            for (std::size_t i = 0; i < ws.size(); ++i) {
                files.push_back(&images[i]);
                args.push_back("{" + std::to_string(i) + "}");
            }
            const std::vector<RstRead*> in = readers_of(images, false);
            RstRead* join = RstAlignX::create(&in);
            ASSERT_TRUE(join);
            const std::vector<Bytes> packed = drain(join);
            EXPECT_TRUE(concat(packed) == run_pnm_tool(args, files)) << bits << " bits, " << ws.size() << " inputs";
            if (bits == 1) {
                const std::vector<RstRead*> runs = readers_of(images, true);
                RstRead* rle = RstAlignX::create(&runs);
                ASSERT_TRUE(rle);
                const RstHeader h(rle);
                EXPECT_EQ(h.encode_type, RST_ENCODE_RLE);
                EXPECT_EQ(unpack_rle(drain(rle), h.width), packed);
            }
        }
    }
}

// Runs are inclusive start and end columns, closed by -1, -1. The right input moves by the left
// width of 3: {0, 1} becomes {3, 4} and touches {0, 2}, giving {0, 4}, while {1, 1} becomes {4, 4}
// and stays apart from {0, 1}.
TEST(RstAlignX, RunsJoinAtTheSeam)
{
    struct Case {
        Bytes left, right;
        std::vector<std::int32_t> want;
    };
    const Case cases[] = {
        {rle_line({0, 2}), rle_line({0, 1}), {0, 4, -1, -1}},
        {rle_line({0, 1}), rle_line({1, 1}), {0, 1, 4, 4, -1, -1}},
        // Damaged runs of the left input stay inside its 3 pixels.
        {rle_line({1, 90, 0, 0}), rle_line({0, 0, 2, 1}), {1, 3, -1, -1}},
    };
    for (const Case& c : cases) {
        const RstHeader h = rsttest::raster_header(3, 1, 1, 1, nullptr, RST_ENCODE_RLE);
        auto* a = new rsttest::VectorReader(h, {c.left});
        auto* b = new rsttest::VectorReader(h, {c.right});
        a->set_row_bytes(static_cast<int>(c.left.size()));
        b->set_row_bytes(static_cast<int>(c.right.size()));
        const std::vector<RstRead*> in = {a, b};
        RstRead* join = RstAlignX::create(&in);
        ASSERT_TRUE(join);
        EXPECT_EQ(RstHeader(join).width, 6);
        const std::vector<Bytes> out = drain(join);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(runs_of(out[0]), c.want);
    }
}

TEST(RstAlignX, OneReaderAndRefusals)
{
    RstRead* one = rsttest::VectorReader::gray(4, 2);
    const std::vector<RstRead*> single = {one};
    EXPECT_EQ(RstAlignX::create(&single), one);
    one->end();

    struct Case {
        int height2, bits, width2;
        int code;
        const char* text;
    };
    // The last case overflows int: 32 + 0x7FFFFFF0 is 2147483664, 17 above the largest value. The
    // sources have no rows, so the refusals must come from the headers alone.
    const Case cases[] = {
        {3, 8, 4, -3, "RstAlignX::create()"},
        {2, 4, 4, -3, "RstAlignX::create()"},
        {2, 8, 0x7FFFFFF0, -2, "RstAlignX8bits::create()"},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        bool gone[2] = {false, false};
        auto* a = new rsttest::VectorReader(rsttest::raster_header(0x20, 2, c.bits, 1, nullptr), {});
        auto* b = new rsttest::VectorReader(rsttest::raster_header(c.width2, c.height2, c.bits, 1, nullptr), {});
        a->deleted = &gone[0];
        b->deleted = &gone[1];
        const std::vector<RstRead*> in = {a, b};
        EXPECT_EQ(RstAlignX::create(&in), nullptr);
        EXPECT_TRUE(status.has(c.code, c.text)) << c.text;
        EXPECT_FALSE(gone[0] || gone[1]);
        a->end();
        b->end();
    }
    RecordingStatus status;
    EXPECT_EQ(RstAlignX::create(nullptr), nullptr);
    EXPECT_TRUE(status.has(-2, "RstAlignX::create()"));
}
