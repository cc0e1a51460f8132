#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "color/RstLabEncoding.h"
#include "color/RstTransformColorLab.h"
#include "color/RstTransformColorTo.h"
#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"

using colortest::read_all;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

using Bytes = std::vector<std::uint8_t>;

void expect_near(const Bytes& got, const Bytes& want, int tolerance, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_LE(std::abs(int(got[i]) - int(want[i])), tolerance) << what << " channel " << i;
}

TEST(RstLabEncoding, DefaultMatrixAndConstants)
{
    const RstNumMatrixD m = rst_default_lab_encoding().matrix();
    EXPECT_TRUE(m.affine());
    EXPECT_DOUBLE_EQ(m(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(m(1, 1), 100.0 / 170);
    EXPECT_DOUBLE_EQ(m(2, 2), 0.5);
    EXPECT_DOUBLE_EQ(m(0, 3), 0.0);
    EXPECT_DOUBLE_EQ(m(1, 3), 128.0 / 255);
    EXPECT_DOUBLE_EQ(m(2, 3), 96.0 / 255);
    EXPECT_DOUBLE_EQ(m(3, 3), 1.0);
    const RstNumMatrixD xyz = rst_srgb_to_xyz_matrix();
    EXPECT_NEAR(xyz(1, 0), 0.21264952610441767, 1e-12);
    EXPECT_NEAR(xyz(1, 1), 0.7151686934404285, 1e-12);
    EXPECT_NEAR(xyz(1, 2), 0.07218178045515392, 1e-12);
    const RstNumMatrixD a = rst_adaptation_matrix(rst_white_point_d65(), rst_white_point_d50(), rst_cone_primaries());
    const double want[9] = {1.028218, 0.050102, -0.058014, 0.019715, 0.987177, -0.005432, -0.000233, 0.000687, 0.757112};
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_NEAR(a(i / 3, i % 3), want[i], 2e-6) << i;
}

TEST(RstLabEncoding, NonPositiveRangeCountsAsDefault)
{
    RstLabEncoding e = rst_default_lab_encoding();
    e.a.range = 0;
    e.b.range = -5;
    const RstNumMatrixD m = e.matrix();
    EXPECT_DOUBLE_EQ(m(1, 1), 100.0 / 170);
    EXPECT_DOUBLE_EQ(m(2, 2), 0.5);
}

TEST(RstTransformColorLab, WhiteAndBlackPixels)
{
    struct Case {
        Bytes rgb;
        RstColorType* to;
        Bytes lab;
    };
    const Case cases[] = {
        {{255, 255, 255}, rst_color_type_itu_lab(), {255, 128, 96}},
        {{255, 255, 255}, rst_color_type_lab(), {255, 128, 128}},
        {{0, 0, 0}, rst_color_type_itu_lab(), {0, 128, 96}},
        {{0, 0, 0}, rst_color_type_lab(), {0, 128, 128}},
    };
    for (const Case& c : cases) {
        RstPixelColorUInt p(rst_color_type_rgb(), 8, c.rgb);
        EXPECT_EQ(p.transform_to(c.to), c.lab) << int(c.rgb[0]);
    }
    EXPECT_EQ(RstWhiteBlackPixel(rst_color_type_lab()).white(), (Bytes{255, 128, 128}));
    EXPECT_EQ(RstWhiteBlackPixel(rst_color_type_itu_lab()).white(), (Bytes{255, 128, 96}));
}

TEST(RstTransformColorLab, LabToRgbRoutes)
{
    struct Case {
        RstColorType* from;
        Bytes in;
        RstColorType* to;
        Bytes out;
        int tolerance;
    };
    const Case cases[] = {
        {rst_color_type_itu_lab(), {255, 128, 96}, rst_color_type_rgb(), {255, 255, 255}, 1},
        {rst_color_type_itu_lab(), {0, 128, 96}, rst_color_type_rgb(), {0, 0, 0}, 1},
        {rst_color_type_lab(), {255, 128, 128}, rst_color_type_rgb(), {255, 255, 255}, 1},
        {rst_color_type_lab(), {200, 100, 150}, rst_color_type_lstar(), {200}, 0},
        {rst_color_type_rgb(), {255, 255, 255}, rst_color_type_lstar(), {255}, 0},
        {rst_color_type_itu_lab(), {255, 128, 96}, rst_color_type_gray(), {255}, 1},
        {rst_color_type_itu_lab(), {255, 128, 96}, rst_color_type_lab(), {255, 128, 128}, 1},
        {rst_color_type_gray(), {0}, rst_color_type_itu_lab(), {0, 128, 96}, 0},
    };
    for (const Case& c : cases) {
        RstPixelColorUInt p(c.from, 8, c.in);
        expect_near(p.transform_to(c.to), c.out, c.tolerance, "route");
    }
}

TEST(RstTransformColorLab, RoundTripThroughCieLab)
{

    RstHeader h = raster_header(216, 1, 8, 3, rst_color_type_rgb());
    Bytes rgb;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                rgb.insert(rgb.end(), {std::uint8_t(r * 51), std::uint8_t(g * 51), std::uint8_t(b * 51)});
    RstRead* s = RstTransformColorTo::create(colortest::image_reader(h, rgb), rst_color_type_lab());
    ASSERT_TRUE(s);
    s = RstTransformColorTo::create(s, rst_color_type_rgb());
    ASSERT_TRUE(s);
    RstEndPtr<RstRead> chain(s);
    const Bytes back = read_all(s);
    ASSERT_EQ(back.size(), rgb.size());
    // 8-bit Lab codes carry about half a code of error, which the power 1/2.2 steepens near 0: only
    // channels away from black come back within 4.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        if (rgb[i] >= 51)
            EXPECT_LE(std::abs(int(back[i]) - int(rgb[i])), 4) << i;
}

TEST(RstTransformColorLab, RefusedInputs)
{
    struct Case {
        RstHeader h;
        RstColorType* to;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {raster_header(2, 1, 16, 3, rst_color_type_itu_lab()), rst_color_type_rgb(), RST_UNSUPPORTED_OPTION,
         "RstTransformColorByMDLUT<T,MDLUT>::create()"},
        {raster_header(2, 1, 16, 3, rst_color_type_lab()), rst_color_type_rgb(), RST_UNSUPPORTED_OPTION,
         "RstTransformColorITULABToSRGB::create()"},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        RstEndPtr<RstRead> up(new VectorReader(c.h, {}));
        EXPECT_EQ(RstTransformColorTo::create(up.get(), c.to), nullptr);
        EXPECT_TRUE(rec.has(c.code, c.text)) << c.text;
    }
    RecordingStatus rec;
    RstEndPtr<RstRead> four(new VectorReader(raster_header(2, 1, 8, 4, rst_color_type_itu_lab()), {}));
    EXPECT_EQ(RstTransformColorByMDLUT::create(four.get(), rst_default_lab_encoding(), rst_white_point_d50(),
                                               rst_color_type_rgb(), 17),
              nullptr);
    EXPECT_TRUE(rec.has(RST_UNSUPPORTED_OPTION, "RstTransformColorByMDLUT<T,MDLUT>::create()"));
    RstEndPtr<RstRead> one(new VectorReader(raster_header(2, 1, 8, 3, rst_color_type_itu_lab()), {}));
    EXPECT_EQ(RstTransformColorByMDLUT::create(one.get(), rst_default_lab_encoding(), rst_white_point_d50(),
                                               rst_color_type_rgb(), 1),
              nullptr);
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstTransformColorByMDLUT<T,MDLUT>::create()"));
}

} // namespace
