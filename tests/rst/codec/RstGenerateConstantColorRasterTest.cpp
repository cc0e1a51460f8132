/*
 * Checks a reader that yields lines of a single colour, both what it refuses to build and the run
 * lines it delivers. A refusal must give a null reader, and where a status is expected the
 * recorder must hold the code together with the name of the routine that reported it. Recorded
 * messages are cleared where an earlier report could be mistaken for the one under test.
 */
#include "codec/RstGenerateConstantColorRaster.h"

#include <gtest/gtest.h>

#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"

namespace {

RstHeader make_header(int width, int height, int bits, int samples)
{
    RstHeader h;
    h.width = width;
    h.height = height;
    h.bits_per_sample = bits;
    h.samples_per_pixel = samples;
    h.color_type = samples == 3 ? rst_color_type_rgb() : rst_color_type_gray();
    return h;
}

} // namespace

TEST(RstGenerateConstantColorRaster, Refusals)
{
    RecordingStatus rec;
    const unsigned char c[3] = {4, 0, 0};
    RstHeader h = make_header(4, 4, 8, 1);
    // With a colour map the colour byte is an index: this map of 4 entries refuses 4 and accepts
    // 3.
    h.colormap = RstColormapPtr(new RstColormap(8, 3, 4));
    EXPECT_EQ(RstGenerateConstantColorRaster(h, c), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstGenerateConstantColorRasterRaw::create()"));
    rec.messages.clear();
    const unsigned char ok = 3;
    RstRead* r = RstGenerateConstantColorRaster(h, &ok);
    ASSERT_NE(r, nullptr);
    r->end();

    h = make_header(4, 4, 8, 1);
    h.encode_type = RST_ENCODE_RLE;
    EXPECT_EQ(RstGenerateConstantColorRaster(h, c), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstGenerateConstantColorRaster::RstGenerateConstantColorRaster()"));
    rec.messages.clear();
    // This encoding is refused without a report, unlike run lines at 8 bits above.
    h.encode_type = RST_ENCODE_MMR;
    EXPECT_EQ(RstGenerateConstantColorRaster(h, c), nullptr);
    EXPECT_TRUE(rec.messages.empty());

    h = make_header(4, 4, 12, 1);
    EXPECT_EQ(RstGenerateConstantColorRaster(h, c), nullptr);
    EXPECT_TRUE(rec.has(-50, "RstGenerateConstantColorRasterRaw::create()"));
    // 2147483647 pixels of 3 samples at 16 bits need 12884901882 bytes a line, more than a 32-bit
    // int holds.
    h = make_header(0x7FFFFFFF, 4, 16, 3);
    EXPECT_EQ(RstGenerateConstantColorRaster(h, c), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstGenerateConstantColorRasterRaw::create()"));
    h = make_header(4, 4, 8, 1);
    h.color_type = nullptr;
    EXPECT_EQ(RstGenerateConstantColorRaster(h, c), nullptr);
    EXPECT_EQ(RstGenerateConstantColorRaster(make_header(4, 4, 8, 1), nullptr), nullptr);
}

TEST(RstGenerateConstantColorRaster, RunLinesForBilevelHeaders)
{
    for (unsigned char colour : {0, 1}) {
        RstHeader h = make_header(100, 3, 1, 1);
        h.color_type = rst_color_type_gray_reverse();
        h.encode_type = RST_ENCODE_RLE;
        RstRead* r = RstGenerateConstantColorRaster(h, &colour);
        ASSERT_NE(r, nullptr);
        RstHeader got(*r);
        EXPECT_EQ(got.encode_type, RST_ENCODE_RLE);
        EXPECT_EQ(got.width, 100);
        std::vector<unsigned char> line(static_cast<std::size_t>(r->row_bytes()));
        // One line of runs: 8 bytes of header and 8 per run; a black line is one run, a white one none.
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(r->read(line.data()), colour ? 16 : 8);
        // The header's height ends the data: after 3 lines the fourth read returns 0.
        EXPECT_EQ(r->read(line.data()), 0);
        r->end();
    }
    RecordingStatus rec;
    RstHeader h = make_header(100, 3, 1, 1);
    h.encode_type = RST_ENCODE_RLE;
    h.colormap = RstColormapPtr(new RstColormap(1, 3, 2));
    const unsigned char c = 1;
    // Calls the run-line class itself and not the general function, so the refusal is reported
    // under that class's own name.
    EXPECT_EQ(RstGenerateConstantColorRasterRLE::create(h, c), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstGenerateConstantColorRasterRLE::create()"));
}
