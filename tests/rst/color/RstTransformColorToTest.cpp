/*
 * Checks conversion between colour types on single pixels, rows and colormaps. The HSL
 * transformers and the luminance row are tested on their own first; RstPixelColorUInt then sends
 * one pixel from a source type to a target type. RstTransformColorTo is checked for its refusals,
 * for handing back an upstream that already has the target type, and for converting just the map
 * of an image with a colormap.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "color/RstTransformColorHSL.h"
#include "color/RstTransformColorTo.h"
#include "color/RstTransformColormapTo.h"
#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"

using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RstTransformColorTo, HslExamples8Bit)
{
    struct Case {
        Bytes rgb, hsl;
    };
    // Hue has 256 steps a turn: blue at two thirds is 170.67, hence 171. (255, 0, 5) lies at
    // 255.2, just short of a full turn, while (255, 0, 1) reaches 255.8, rounds to 256 and has to
    // wrap to 0. Lightness is the mean of the largest and smallest channel, for pure red 127.5
    // rounded to 128.
    const Case cases[] = {{{255, 0, 0}, {0, 255, 128}},   {{0, 255, 0}, {85, 255, 128}},
                          {{0, 0, 255}, {171, 255, 128}}, {{128, 64, 32}, {14, 153, 80}},
                          {{100, 100, 100}, {0, 0, 100}}, {{255, 0, 5}, {255, 255, 128}},
                          {{255, 0, 1}, {0, 255, 128}}};
    CtRGBToHSL<UIntNBit<8>> to;
    for (const Case& c : cases) {
        Bytes out(3);
        to.transform_pixels(c.rgb.data(), out.data(), 1);
        EXPECT_EQ(out, c.hsl) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
    }
    CtHSLToRGB<UIntNBit<8>> back;
    // Here hsl is the input and rgb the expected result. Pure red does not come back exactly:
    // lightness 128 is a little over one half, so the smaller channels become 1 instead of 0.
    const Case inverse[] = {{{128, 64, 32}, {14, 153, 80}}, {{77, 77, 77}, {0, 0, 77}}, {{255, 1, 1}, {0, 255, 128}}};
    for (const Case& c : inverse) {
        Bytes out(3);
        back.transform_pixels(c.hsl.data(), out.data(), 1);
        EXPECT_EQ(out, c.rgb);
    }
}

TEST(RstTransformColorTo, HslExamples16Bit)
{
    const std::uint16_t rgb[3] = {65535, 65535, 0};
    std::uint16_t hsl[3];
    CtRGBToHSL<UIntNBit<16>>().transform_pixels(rgb, hsl, 1);
    // Yellow lies a sixth of a turn from red: 65536 / 6 = 10922.7, hence 10923.
    EXPECT_EQ(hsl[0], 10923);
    EXPECT_EQ(hsl[1], 65535);
    EXPECT_EQ(hsl[2], 32768);
    const std::uint16_t red[3] = {0, 65535, 32768};
    std::uint16_t out[3];
    CtHSLToRGB<UIntNBit<16>>().transform_pixels(red, out, 1);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 1);
}

TEST(RstTransformColorTo, LuminanceRow)
{
    const RstNumMatrixD& y = rst_luminance_row();
    // The three weights sum to 1, so white keeps full luminance and a pixel with equal channels
    // keeps its value.
    EXPECT_NEAR(y(0, 0), 0.2126495261, 1e-9);
    EXPECT_NEAR(y(0, 1), 0.7151686934, 1e-9);
    EXPECT_NEAR(y(0, 2), 0.0721817805, 1e-9);
}

TEST(RstTransformColorTo, WhitePixels)
{
    struct Case {
        RstColorType* type;
        Bytes white;
    };
    // For reversed gray and the ink types white is 0 throughout; HSL white is full lightness
    // without saturation.
    const Case cases[] = {{rst_color_type_gray(), {255}},           {rst_color_type_gray_reverse(), {0}},
                          {rst_color_type_rgb(), {255, 255, 255}},  {rst_color_type_cmy(), {0, 0, 0}},
                          {rst_color_type_cmyk(), {0, 0, 0, 0}},    {rst_color_type_hsl(), {0, 0, 255}}};
    for (const Case& c : cases)
        EXPECT_EQ(RstWhiteBlackPixel(c.type).white(), c.white) << c.type->channels();
    // Black is the fourth ink alone, not all four together.
    EXPECT_EQ(RstWhiteBlackPixel(rst_color_type_cmyk()).black(), (Bytes{0, 0, 0, 255}));
}

TEST(RstTransformColorTo, PixelRoutes)
{
    struct Case {
        RstColorType* from;
        Bytes in;
        RstColorType* to;
        Bytes out;
    };
    // RGB to CMYK moves all common gray into K: K = 255 - max(200, 100, 50) = 55, and each ink is
    // the maximum less its channel, so 0, 100 and 150. The way back is 255 - K - ink, which
    // returns this pixel exactly.
    const Case cases[] = {
        {rst_color_type_gray(), {77}, rst_color_type_rgb(), {77, 77, 77}},
        {rst_color_type_gray(), {77}, rst_color_type_cmyk(), {0, 0, 0, 178}},
        {rst_color_type_gray_reverse(), {10}, rst_color_type_gray(), {245}},
        {rst_color_type_rgb(), {255, 0, 0}, rst_color_type_hsl(), {0, 255, 128}},
        {rst_color_type_hsl(), {0, 0, 77}, rst_color_type_gray(), {77}},
        {rst_color_type_cmy(), {0, 255, 255}, rst_color_type_rgb(), {255, 0, 0}},
        {rst_color_type_rgb(), {200, 100, 50}, rst_color_type_cmyk(), {0, 100, 150, 55}},
        {rst_color_type_cmyk(), {0, 100, 150, 55}, rst_color_type_rgb(), {200, 100, 50}},
    };
    for (const Case& c : cases) {
        RstPixelColorUInt p(c.from, 8, c.in);
        EXPECT_EQ(p.transform_to(c.to), c.out) << c.from->channels() << "->" << c.to->channels();
    }
}

TEST(RstTransformColorTo, RefusedInputs)
{
    struct Case {
        RstHeader h;
        RstColorType* target;
        int code;
    };
    // An unknown target counts as a bad argument, an unknown source as a colour type error. The
    // lstar type is refused at 16 bits both as target and as source.
    const Case cases[] = {
        {raster_header(2, 1, 8, 3, rst_color_type_rgb()), nullptr, RST_INVALID_ARGUMENT},
        {raster_header(2, 1, 8, 3, rst_color_type_rgb()), rst_color_type_unknown(), RST_INVALID_ARGUMENT},
        {raster_header(2, 1, 8, 3, rst_color_type_unknown()), rst_color_type_gray(), RST_COLOR_TYPE},
        {raster_header(2, 1, 16, 1, rst_color_type_gray()), rst_color_type_lstar(), RST_UNSUPPORTED_OPTION},
        {raster_header(2, 1, 16, 1, rst_color_type_lstar()), rst_color_type_rgb(), RST_UNSUPPORTED_OPTION},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        // The readers have no rows, so the refusal has to come from the header alone.
        RstEndPtr<RstRead> up(new VectorReader(c.h, {}));
        EXPECT_EQ(RstTransformColorTo::create(up.get(), c.target), nullptr);
        EXPECT_TRUE(rec.has(c.code, "RstTransformColorTo::create()")) << c.code;
    }
    RecordingStatus rec;
    EXPECT_EQ(RstTransformColorTo::create(nullptr, rst_color_type_gray()), nullptr);
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstTransformColorTo::create()"));
    // A constructor has no return value to refuse with, so the recorded status shows it: 1-bit RGB
    // is unsupported, and three bytes are too few for a CMYK pixel.
    RstPixelColorUInt deep(rst_color_type_rgb(), 1, {0, 0, 0});
    EXPECT_TRUE(rec.has(RST_UNSUPPORTED_OPTION, "RstPixelColorUInt::RstPixelColorUInt()"));
    RstPixelColorUInt shorter(rst_color_type_cmyk(), 8, {0, 0, 0});
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstPixelColorUInt::RstPixelColorUInt()"));
    RstPixelColorUInt fine(rst_color_type_rgb(), 8, {1, 2, 3});
    EXPECT_TRUE(fine.transform_to(nullptr).empty());
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstPixelColorUInt::transform_to()"));
}

TEST(RstTransformColorTo, SameTypeGivesTheUpstream)
{
    RstRead* up = new VectorReader(raster_header(2, 1, 8, 3, rst_color_type_rgb()), {Bytes(6, 7)});
    RstRead* s = RstTransformColorTo::create(up, rst_color_type_rgb());
    // The result is the reader itself, so a single end() covers both pointers.
    EXPECT_EQ(s, up);
    s->end();
}

TEST(RstTransformColorTo, CmykToGrayInOneMatrix)
{
    // The one-matrix route keeps the negative red that a route through RGB clips.
    RstPixelColorUInt direct(rst_color_type_cmyk(), 8, {255, 0, 0, 128});
    const Bytes one = direct.transform_to(rst_color_type_gray());
    RstPixelColorUInt rgb(rst_color_type_cmyk(), 8, {255, 0, 0, 128});
    RstPixelColorUInt gray(rst_color_type_rgb(), 8, rgb.transform_to(rst_color_type_rgb()));
    ASSERT_EQ(one.size(), 1u);
    // With full cyan and K 128, red is 127 - 255 = -128. Kept negative, it pulls gray down to 127
    // - 0.2126 * 255 = 72.8; clipped to 0 on the way through RGB, it leaves 0.7874 * 127 = 100.
    EXPECT_NE(one, gray.transform_to(rst_color_type_gray()));
    const RstNumMatrixD& y = rst_luminance_row();
    const double k = 128.0 / 255, c = 1.0;
    const double expected = (y(0, 0) + y(0, 1) + y(0, 2)) * (1 - k) - y(0, 0) * c;
    EXPECT_NEAR(one[0], expected * 255, 1.0);
    RstPixelColorUInt rev(rst_color_type_cmyk(), 8, {255, 0, 0, 128});
    EXPECT_NEAR(rev.transform_to(rst_color_type_gray_reverse())[0], 255 - expected * 255, 1.0);
}

TEST(RstTransformColorTo, LstarRoundTrip)
{
    RstPixelColorUInt p(rst_color_type_gray(), 8, {255});
    EXPECT_EQ(p.transform_to(rst_color_type_lstar()), Bytes{255});
    RstPixelColorUInt z(rst_color_type_lstar(), 8, {0});
    EXPECT_EQ(z.transform_to(rst_color_type_rgb()), (Bytes{0, 0, 0}));
    // The single pixel sits in the highest bit of the byte, and the result has 8 bits a sample
    // whatever the input depth.
    RstPixelColorUInt bit(rst_color_type_gray(), 1, {0x80});
    EXPECT_EQ(bit.transform_to(rst_color_type_rgb()), (Bytes{255, 255, 255}));
    EXPECT_EQ(bit.transform_to(rst_color_type_rgb()), (Bytes{255, 255, 255})); // reused chain
}

} // namespace

TEST(RstTransformColormapTo, ConvertsTheColormapOnly)
{
    // One 8-bit index per pixel, while the colour type describes the map's entries: white, black
    // and green.
    RstHeader h = raster_header(3, 1, 8, 1, rst_color_type_rgb());
    const Bytes entries{255, 255, 255, 0, 0, 0, 0, 255, 0};
    h.set_colormap(RstColormapPtr(new RstColormap(8, 3, 3, entries.data())));
    const Bytes rows{2, 0, 1};
    RstRead* s = RstTransformColorTo::create(new VectorReader(h, {rows}), rst_color_type_gray());
    ASSERT_NE(s, nullptr);
    const RstHeader out(s);
    EXPECT_EQ(out.color_type, rst_color_type_gray());
    EXPECT_EQ(out.bits_per_sample, 8);
    ASSERT_NE(out.colormap.get(), nullptr);
    EXPECT_EQ(out.colormap->components_per_entry(), 1);
    EXPECT_EQ(out.colormap->entry_count(), 3);
    const unsigned char* map = out.colormap->entries();
    EXPECT_EQ(map[0], 255);
    EXPECT_EQ(map[1], 0);
    EXPECT_NEAR(map[2], 0.7151686934 * 255, 1.0);
    // Just the map was converted, so the indices must pass through unchanged. Its green entry is
    // now 0.7152 * 255 = 182.4.
    EXPECT_EQ(colortest::read_all(s), rows);
    s->end();

    RecordingStatus rec;
    // Called directly on an image without a colormap, the stage has nothing to convert and
    // refuses.
    RstEndPtr<RstRead> plain(new VectorReader(raster_header(2, 1, 8, 3, rst_color_type_rgb()), {}));
    EXPECT_EQ(RstTransformColormapTo::create(plain.get(), rst_color_type_gray()), nullptr);
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstTransformColormapTo::create()"));
}
