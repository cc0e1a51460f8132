#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "color/RstColorAdjustment.h"
#include "color/RstLabEncoding.h"
#include "color_test_util.h"
#include "core/RstColormap.h"
#include "rst/support/RecordingStatus.h"

using colortest::read_all;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An adjustment of fixed matrices.
class FixedAdjustment : public RstColorAdjustmentCommand {
public:
    FixedAdjustment(RstNumMatrixD color, RstNumMatrixD gray)
        : RstColorAdjustmentCommand(0, 0, 0), color_(std::move(color)), gray_(std::move(gray))
    {
    }
    RstNumMatrixD color_matrix() const override { return color_; }
    RstNumMatrixD gray_matrix() const override { return gray_; }

private:
    RstNumMatrixD color_, gray_;
};

RstNumMatrixD affine(unsigned n, std::initializer_list<double> v)
{
    return RstNumMatrixD(n, n, v.begin(), true);
}

// Keeps lightness, scales both chroma axes by k.
FixedAdjustment chroma_gain(double k)
{
    return FixedAdjustment(affine(4, {1, 0, 0, 0, 0, k, 0, 0, 0, 0, k, 0, 0, 0, 0, 1}), affine(2, {1, 0, 0, 1}));
}

Bytes run(RstRead* r)
{
    EXPECT_TRUE(r);
    if (!r)
        return {};
    RstEndPtr<RstRead> chain(r);
    return read_all(r);
}

TEST(RstConvertColorRange, RefusalsLeaveTheUpstreamToTheCaller)
{
    RecordingStatus rec;
    RstEndPtr<RstRead> up(new VectorReader(raster_header(1, 1, 8, 3, rst_color_type_lab()), {Bytes{1, 2, 3}}));
    const RstNumMatrixD four = RstNumMatrixD::identity(4, true), three = RstNumMatrixD::identity(3);
    EXPECT_EQ(RstConvertColorRange::create(up.get(), four, three, nullptr), nullptr);
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstConvertColorRange::create()\nInput and output channels must be same."));
    RstNumMatrixD singular = RstNumMatrixD::identity(4, true);
    singular.set(1, 1, 0);
    EXPECT_EQ(RstConvertColorRange::create(up.get(), singular, four, nullptr), nullptr);
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstConvertColorRange::create()\nInput matrix must be inversible."));
    // Equal ranges: nothing to do.
    const RstNumMatrixD lab = rst_default_lab_encoding().matrix();
    EXPECT_EQ(RstConvertColorRange::create(up.get(), lab, lab, nullptr), up.get());
    EXPECT_EQ(run(up.release()), (Bytes{1, 2, 3}));
}

TEST(RstConvertColorRange, ReencodesLabAndTrimsToTheChannels)
{
    // A file's 8-bit CIE-like ranges to the default encoding: white and neutral stay white and neutral.
    const RstNumMatrixD in = rst_cielab8_encoding().matrix(), out = rst_default_lab_encoding().matrix();
    const RstHeader h = raster_header(2, 1, 8, 3, rst_color_type_itu_lab());
    EXPECT_EQ(run(RstConvertColorRange::create(new VectorReader(h, {Bytes{255, 128, 128, 0, 200, 60}}), in, out,
                                               nullptr)),
              (Bytes{255, 128, 96, 0, 236, 9}));
    // One channel: the 2 x 2 corner with the L offset. L range 50 to 100: code v becomes 2v.
    RstLabEncoding half = rst_default_lab_encoding();
    half.L.range = 50;
    const RstHeader g = raster_header(2, 1, 8, 1, rst_color_type_lstar());
    EXPECT_EQ(run(RstConvertColorRange::create(new VectorReader(g, {Bytes{10, 100}}), half.matrix(),
                                               rst_default_lab_encoding().matrix(), nullptr)),
              (Bytes{5, 50}));
}

TEST(RstColorAdjustment, GrayRoutes)
{
    const FixedAdjustment lift(affine(4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), affine(2, {1, 0.1, 0, 1}));
    // Min-is-black: v + 25.5 (the 8-bit matrix stage truncates 0.1 in Q12); min-is-white: the same lift seen as black, so the stored value goes down.
    EXPECT_EQ(run(RstColorAdjustment::create(
                  new VectorReader(raster_header(2, 1, 8, 1, rst_color_type_gray()), {Bytes{100, 250}}), lift)),
              (Bytes{125, 255}));
    EXPECT_EQ(run(RstColorAdjustment::create(
                  new VectorReader(raster_header(2, 1, 8, 1, rst_color_type_gray_reverse()), {Bytes{100, 20}}),
                  lift)),
              (Bytes{75, 0}));
}

TEST(RstColorAdjustment, ThreeChannelRoutes)
{
    // RGB goes through YCbCr and comes back RGB: no chroma leaves the luma on every channel.
    const RstHeader rgb = raster_header(2, 1, 8, 3, rst_color_type_rgb());
    RstRead* s = RstColorAdjustment::create(new VectorReader(rgb, {Bytes{200, 100, 50, 10, 200, 30}}), chroma_gain(0));
    ASSERT_TRUE(s);
    EXPECT_EQ(RstHeader(*s).color_type, rst_color_type_rgb());
    const Bytes gray = run(s);
    ASSERT_EQ(gray.size(), 6u);
    EXPECT_LE(std::abs(gray[0] - gray[1]) + std::abs(gray[1] - gray[2]), 1);
    EXPECT_NEAR(gray[0], 0.298819 * 200 + 0.586814 * 100 + 0.114367 * 50, 1.5);
    const Bytes same = run(RstColorAdjustment::create(new VectorReader(rgb, {Bytes{200, 100, 50, 10, 200, 30}}),
                                                      chroma_gain(1)));
    const Bytes in{200, 100, 50, 10, 200, 30};
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_LE(std::abs(int(same[i]) - int(in[i])), 2) << i;
    // CIE Lab is adjusted in place, around its neutral 128.
    EXPECT_EQ(run(RstColorAdjustment::create(
                  new VectorReader(raster_header(1, 1, 8, 3, rst_color_type_lab()), {Bytes{90, 200, 20}}),
                  chroma_gain(0.5))),
              (Bytes{90, 164, 74}));
}

TEST(RstColorAdjustment, ColormapEntriesOnly)
{
    const unsigned char entries[6] = {90, 200, 20, 255, 128, 128};
    RstHeader h = raster_header(3, 1, 8, 1, rst_color_type_lab());
    h.set_colormap(RstColormapPtr(new RstColormap(8, 3, 2, entries)));
    RstRead* s = RstColorAdjustment::create(new VectorReader(h, {Bytes{1, 0, 1}}), chroma_gain(0));
    ASSERT_TRUE(s);
    RstEndPtr<RstRead> chain(s);
    const RstHeader out(*s);
    ASSERT_TRUE(out.colormap.get());
    const unsigned char* e = out.colormap->entries();
    EXPECT_EQ(Bytes(e, e + 6), (Bytes{90, 128, 128, 255, 128, 128}));
    EXPECT_EQ(read_all(s), (Bytes{1, 0, 1}));
}

TEST(RstColorAdjustment, Refusals)
{
    RecordingStatus rec;
    EXPECT_EQ(RstColorAdjustment::create(nullptr, chroma_gain(1)), nullptr);
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstColorAdjustment::create()"));
    RstEndPtr<RstRead> cmyk(new VectorReader(raster_header(1, 1, 8, 4, rst_color_type_cmyk()), {}));
    EXPECT_EQ(RstColorAdjustment::create(cmyk.get(), chroma_gain(1)), nullptr);
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstColorAdjustment::create() : channel No. must be 3 for color adjustment"));
    RstEndPtr<RstRead> rgb(new VectorReader(raster_header(1, 1, 8, 3, rst_color_type_rgb()), {}));
    const FixedAdjustment zero(RstNumMatrixD(4, 4, nullptr, true), affine(2, {1, 0, 0, 1}));
    EXPECT_EQ(RstColorAdjustment::create(rgb.get(), zero), nullptr);
    EXPECT_TRUE(rec.has(RST_NO_MEMORY, "RstColorAdjustment::create()"));
    const FixedAdjustment small(RstNumMatrixD::identity(3), affine(2, {1, 0, 0, 1}));
    EXPECT_EQ(RstColorAdjustment::create(rgb.get(), small), nullptr);
    EXPECT_TRUE(rec.has_code(RST_INVALID_ARGUMENT));
}

} // namespace
