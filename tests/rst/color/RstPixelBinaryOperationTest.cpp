#include <gtest/gtest.h>

#include "color/RstPixelBinaryOperation.h"
#include "rst/geometry/geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

// Base pixel (x, y) = y * 16 + x, overlay pixels 200 + i: easy to tell apart.
Image plain(int width, int height, int first)
{
    Image im{rsttest::gray_header(width, height), {}};
    for (int y = 0; y < height; ++y) {
        Bytes row(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<unsigned char>(first + y * 16 + x);
        im.rows.push_back(row);
    }
    return im;
}

} // namespace

TEST(RstPixelBinaryOperation, OverlayMissingTheBaseIsEnded)
{
    struct Case {
        int x, y;
    };
    for (const Case c : {Case{60, 0}, Case{-20, 0}, Case{0, 40}, Case{0, -10}, Case{100, -100}}) {
        const Image base = plain(60, 40, 0);
        RstRead* b = base.reader();
        auto* o = plain(20, 10, 100).reader();
        bool gone = false;
        o->deleted = &gone;
        RstPixelOpaqueCommand command;
        EXPECT_EQ(RstPixelBinaryOperation::create(b, o, command, c.x, c.y), b);
        EXPECT_TRUE(gone) << c.x << "," << c.y;
        b->end();
    }
}

TEST(RstPixelBinaryOperation, OverlayIsCutToTheBase)
{
    struct Case {
        int ow, oh, x, y;
    };
    for (const Case c : {Case{100, 50, -30, -10}, Case{20, 20, 50, 30}, Case{5, 5, -2, 37}, Case{10, 3, 4, 4}}) {
        const Image base = plain(60, 40, 0);
        const Image overlay = plain(c.ow, c.oh, 128);
        RstPixelOpaqueCommand command;
        RstRead* r = RstPixelBinaryOperation::create(base.reader(), overlay.reader(), command, c.x, c.y);
        ASSERT_TRUE(r);
        const RstHeader h(r);
        EXPECT_EQ(h.width, 60);
        EXPECT_EQ(h.height, 40);
        const std::vector<Bytes> rows = drain(r);
        ASSERT_EQ(rows.size(), 40u);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                const int ox = x - c.x, oy = y - c.y;
                const bool covered = ox >= 0 && ox < c.ow && oy >= 0 && oy < c.oh;
                const unsigned char want = covered ? overlay.rows[oy][ox] : base.rows[y][x];
                ASSERT_EQ(rows[y][x], want) << "pixel " << x << "," << y << " overlay at " << c.x << "," << c.y;
            }
    }
}

TEST(RstPixelBinaryOperation, SharedColormapPastesIndices)
{
    RstColormapPtr map(new RstColormap(8, 3, 4));
    Image base = plain(8, 2, 0);
    Image overlay = plain(2, 2, 100);
    base.header.colormap = map;
    overlay.header.colormap = map;
    RstPixelOpaqueCommand command;
    const std::vector<Bytes> rows =
        drain(RstPixelBinaryOperation::create(base.reader(), overlay.reader(), command, 3, 0));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][3], 100);
    EXPECT_EQ(rows[1][4], 117);
}

TEST(RstPixelBinaryOperation, DepthsAndColourTypesAreBroughtTogether)
{
    struct Case {
        const char* what;
        RstHeader base;
        Bytes base_row;
        RstHeader overlay;
        Bytes overlay_row;
        int x;
        int bits, samples; // of the result
        RstColorType* type;
        Bytes want;
    };
    RstColorType* gray = rst_color_type_gray();
    RstColorType* reverse = rst_color_type_gray_reverse();
    RstColorType* rgb = rst_color_type_rgb();
    using rsttest::raster_header;
    const Case cases[] = {
        {"1-bit gray-reverse overlay on gray: complemented", raster_header(16, 1, 1, 1, gray), {0xF0, 0x0F},
         raster_header(8, 1, 1, 1, reverse), {0xAA}, 4, 1, 1, gray, {0xF5, 0x5F}},
        {"1-bit gray overlay on gray-reverse: complemented", raster_header(16, 1, 1, 1, reverse), {0x00, 0x00},
         raster_header(8, 1, 1, 1, gray), {0x0F}, 8, 1, 1, reverse, {0x00, 0xF0}},
        {"1-bit gray overlay on 8-bit RGB: white and black", raster_header(4, 1, 8, 3, rgb),
         {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}, raster_header(2, 1, 1, 1, gray), {0x80}, 1, 8, 3, rgb,
         {10, 20, 30, 255, 255, 255, 0, 0, 0, 10, 20, 30}},
        {"1-bit gray-reverse overlay on 8-bit gray", raster_header(3, 1, 8, 1, gray), {9, 9, 9},
         raster_header(2, 1, 1, 1, reverse), {0x80}, 1, 8, 1, gray, {9, 0, 255}},
        {"8-bit gray base under an RGB overlay", raster_header(3, 1, 8, 1, gray), {0, 128, 255},
         raster_header(1, 1, 8, 3, rgb), {1, 2, 3}, 1, 8, 3, rgb, {0, 0, 0, 1, 2, 3, 255, 255, 255}},
        {"1-bit gray-reverse base under an 8-bit gray overlay", raster_header(8, 1, 1, 1, reverse), {0xF0},
         raster_header(1, 1, 8, 1, gray), {77}, 0, 8, 1, gray, {77, 0, 0, 0, 255, 255, 255, 255}},
        {"8-bit gray overlay on a gray-reverse base", raster_header(2, 1, 8, 1, reverse), {0, 255},
         raster_header(1, 1, 8, 1, gray), {255}, 1, 8, 1, reverse, {0, 0}},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        RstPixelOpaqueCommand command;
        RstRead* r = RstPixelBinaryOperation::create(new rsttest::VectorReader(c.base, {c.base_row}),
                                                     new rsttest::VectorReader(c.overlay, {c.overlay_row}), command,
                                                     c.x, 0);
        ASSERT_TRUE(r) << c.what;
        const RstHeader h(r);
        EXPECT_EQ(h.bits_per_sample, c.bits) << c.what;
        EXPECT_EQ(h.samples_per_pixel, c.samples) << c.what;
        EXPECT_EQ(h.color_type, c.type) << c.what;
        const std::vector<Bytes> rows = drain(r);
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0], c.want) << c.what;
    }
}

TEST(RstPixelBinaryOperation, Refusals)
{
    struct Case {
        RstHeader base, overlay;
        int code;
        const char* text;
    };
    RstHeader rgb3 = rsttest::rgb_header(8, 4);
    RstHeader rgb4 = rsttest::raster_header(4, 4, 8, 4, rst_color_type_rgb());
    RstHeader two_bit = rsttest::raster_header(4, 4, 2, 1, rst_color_type_gray());
    const Case cases[] = {
        {rgb3, rgb4, -50, "RstPixelBinaryOperationCommand::unify_attribute()"},
        {rgb3, two_bit, -3, "RstPixelBinaryOperationCommand::unify_attribute()"},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        bool gone[2] = {false, false};
        auto* b = new rsttest::VectorReader(c.base, {});
        auto* o = new rsttest::VectorReader(c.overlay, {});
        b->deleted = &gone[0];
        o->deleted = &gone[1];
        RstPixelOpaqueCommand command;
        EXPECT_EQ(RstPixelBinaryOperation::create(b, o, command, 1, 0), nullptr);
        EXPECT_TRUE(status.has(c.code, c.text)) << c.text;
        EXPECT_FALSE(gone[0] || gone[1]);
        b->end();
        o->end();
    }
    RecordingStatus status;
    RstPixelOpaqueCommand command;
    RstRead* b = rsttest::VectorReader::gray(4, 4);
    EXPECT_EQ(RstPixelBinaryOperation::create(b, nullptr, command, 0, 0), nullptr);
    EXPECT_TRUE(status.has(-2, "RstPixelBinaryOperation::create()"));
    b->end();
}

TEST(RstPixelBinaryOperation, Predicates)
{
    const RstHeader base = rsttest::gray_header(60, 40);
    const RstHeader over = rsttest::gray_header(10, 10);
    EXPECT_TRUE(rst_fits_at(base, over, 50, 30));
    EXPECT_FALSE(rst_fits_at(base, over, 51, 30));
    // Sums that would wrap in 32 bits.
    EXPECT_FALSE(rst_fits_at(base, over, 0xFFFFFFF8u, 0));
    EXPECT_FALSE(rst_fits_at(base, over, 0, 0xFFFFFFFFu));
    EXPECT_TRUE(rst_same_size_at_origin(base, base, 0, 0));
    EXPECT_FALSE(rst_same_size_at_origin(base, base, 1, 0));
    EXPECT_TRUE(rst_same_pixel_format(base, over));
    EXPECT_FALSE(rst_same_pixel_format(base, rsttest::rgb_header(1, 1)));
    RstHeader coded = over;
    coded.encode_type = RST_ENCODE_MMR;
    EXPECT_FALSE(rst_same_pixel_format(coded, coded));
    const std::vector<RstRead*> pair(2, nullptr);
    EXPECT_TRUE(rst_is_reader_pair(&pair));
    EXPECT_FALSE(rst_is_reader_pair(nullptr));

    RstHeader a = base, b = base;
    EXPECT_TRUE(rst_same_colormap(a, b, false));
    a.colormap = RstColormapPtr(new RstColormap(8, 3, 2));
    EXPECT_FALSE(rst_same_colormap(a, b, true));
    b.colormap = RstColormapPtr(new RstColormap(8, 3, 2));
    EXPECT_TRUE(rst_same_colormap(a, b, true));
    EXPECT_FALSE(rst_same_colormap(a, b, false));
}
