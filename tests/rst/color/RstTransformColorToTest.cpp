#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "color/RstTransformColorHSL.h"
#include "color/RstTransformColorTo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RstTransformColorTo, HslExamples8Bit)
{
    struct Case {
        Bytes rgb, hsl;
    };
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
    const Case cases[] = {{rst_color_type_gray(), {255}},           {rst_color_type_gray_reverse(), {0}},
                          {rst_color_type_rgb(), {255, 255, 255}},  {rst_color_type_cmy(), {0, 0, 0}},
                          {rst_color_type_cmyk(), {0, 0, 0, 0}},    {rst_color_type_hsl(), {0, 0, 255}}};
    for (const Case& c : cases)
        EXPECT_EQ(RstWhiteBlackPixel(c.type).white(), c.white) << c.type->channels();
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

} // namespace
