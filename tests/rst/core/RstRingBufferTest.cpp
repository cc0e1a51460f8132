/*
 * Slides a window of lines over a small image and checks what stands where the window reaches past
 * the image. A constant-fill ring puts a given colour there, an outline-copy ring the nearest
 * image pixel. Each advance() moves the window down one line and must come before line() is read.
 * The test ends the input itself, after its last use of the ring.
 */
#include "core/RstRingBuffer.h"

#include <gtest/gtest.h>

#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"

using rsttest::VectorReader;

namespace {

// The pixel bytes of ring line i (margins excluded).
std::vector<unsigned char> pixels(const RstRingBuffer& r, int i)
{
    // The left margin is anchor_x pixels wide, so the image starts at byte 1 of a line in the {3,
    // 5, 1, 2} ring.
    const unsigned char* p = r.line(i) + r.params().anchor_x * r.samples();
    return std::vector<unsigned char>(p, p + r.width() * r.samples());
}

std::vector<unsigned char> image_line(int width, int y)
{
    std::vector<unsigned char> l(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        l[static_cast<std::size_t>(x)] = static_cast<unsigned char>(y * 16 + x);
    return l;
}

} // namespace

TEST(RstRingBuffer, ConstantFillAroundShortImage)
{
    VectorReader* in = VectorReader::gray(4, 3);
    const unsigned char fill = 0xEE;
    // A window 3 wide anchored at 1 adds one pixel on either side: 1 + 4 + 1 = 6 bytes.
    RstRingBufferConstantFill ring(in, {3, 5, 1, 2}, &fill);
    ASSERT_TRUE(ring.valid());
    EXPECT_EQ(ring.line_length(), 6);
    ASSERT_TRUE(ring.advance());
    const std::vector<unsigned char> fill_line(6, 0xEE);
    EXPECT_EQ(std::vector<unsigned char>(ring.line(0), ring.line(0) + 6), fill_line);
    EXPECT_EQ(std::vector<unsigned char>(ring.line(1), ring.line(1) + 6), fill_line);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(pixels(ring, i), image_line(4, i - 2));
        EXPECT_EQ(ring.line(i)[0], 0xEE);
        EXPECT_EQ(ring.line(i)[5], 0xEE);
    }
    ASSERT_TRUE(ring.advance());
    ASSERT_TRUE(ring.advance());
    EXPECT_EQ(pixels(ring, 2), image_line(4, 2));
    EXPECT_EQ(std::vector<unsigned char>(ring.line(3), ring.line(3) + 6), fill_line);
    EXPECT_EQ(std::vector<unsigned char>(ring.line(4), ring.line(4) + 6), fill_line);
    in->end();
}

TEST(RstRingBuffer, OutlineCopyRepeatsEdges)
{
    VectorReader* in = VectorReader::gray(4, 3);
    RstRingBufferOutlineCopy ring(in, {3, 5, 1, 2});
    ASSERT_TRUE(ring.advance());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pixels(ring, i), image_line(4, 0));
    EXPECT_EQ(ring.line(0)[0], image_line(4, 0)[0]);
    EXPECT_EQ(ring.line(0)[5], image_line(4, 0)[3]);
    EXPECT_EQ(pixels(ring, 3), image_line(4, 1));
    EXPECT_EQ(pixels(ring, 4), image_line(4, 2));
    ASSERT_TRUE(ring.advance());
    ASSERT_TRUE(ring.advance());
    EXPECT_EQ(pixels(ring, 2), image_line(4, 2));
    EXPECT_EQ(pixels(ring, 3), image_line(4, 2));
    EXPECT_EQ(pixels(ring, 4), image_line(4, 2));
    EXPECT_EQ(ring.line(4)[5], image_line(4, 2)[3]);
    // Restart refills from the first line.
    ring.restart();
    ASSERT_TRUE(ring.advance());
    EXPECT_EQ(pixels(ring, 2), image_line(4, 0));
    in->end();
}

TEST(RstRingBuffer, RefusesOtherDepthsAndShortLines)
{
    RecordingStatus rec;
    RstHeader h = rsttest::raster_header(4, 2, 16, 1, nullptr);
    auto* in16 = new VectorReader(h, {std::vector<unsigned char>(8), std::vector<unsigned char>(8)});
    RstRingBufferOutlineCopy ring16(in16, {3, 3, 1, 1});
    EXPECT_TRUE(rec.has(-3, "RstRingBuffer::RstRingBuffer()"));
    EXPECT_FALSE(ring16.advance());
    in16->end();

    h.bits_per_sample = 8;
    // The second line has 2 of its 4 bytes. A window of 3 rows anchored at 1 needs it for the very
    // first advance, which therefore fails.
    auto* shortin = new VectorReader(h, {std::vector<unsigned char>(4), std::vector<unsigned char>(2)});
    RstRingBufferOutlineCopy ring(shortin, {3, 3, 1, 1});
    EXPECT_FALSE(ring.advance());
    shortin->end();
}

TEST(RstRingBuffer, RgbFillColourInMargins)
{
    auto* in = new VectorReader(rsttest::raster_header(2, 1, 8, 3, nullptr), {{1, 2, 3, 4, 5, 6}});
    const unsigned char fill[3] = {7, 8, 9};
    RstRingBufferConstantFill ring(in, {5, 1, 2, 0}, fill);
    ASSERT_TRUE(ring.advance());
    const std::vector<unsigned char> want = {7, 8, 9, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 8, 9};
    EXPECT_EQ(std::vector<unsigned char>(ring.line(0), ring.line(0) + ring.line_length()), want);
    in->end();
}
