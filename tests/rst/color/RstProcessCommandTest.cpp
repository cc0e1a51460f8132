// The processing request: each builder's chain for the listed cases (walking the input links from the
// request's result down to its source), the request's checks and setters, and a smooth page reduced by
// resolution conversion beside ImageMagick's resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "color/RstProcessCommand.h"
#include "color/RstReverseChannel.h"
#include "rst/geometry/geometry_test_util.h"

using geomtest::Bytes;
using geomtest::Image;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

using Size = std::pair<int, int>;

// The sizes of the chain from its source up to r, each change of size once.
std::vector<Size> sizes_along(RstRead* r)
{
    std::vector<Size> down;
    for (RstRoot* s = r; s; s = s->input()) {
        const RstHeader h(*s);
        down.emplace_back(h.width, h.height);
    }
    std::vector<Size> up;
    for (auto it = down.rbegin(); it != down.rend(); ++it)
        if (up.empty() || up.back() != *it)
            up.push_back(*it);
    return up;
}

Image flat(const RstHeader& h, unsigned char value = 0x5A)
{
    Image im{h, {}};
    for (int y = 0; y < h.height; ++y)
        im.rows.emplace_back(std::size_t(h.line_bytes()), value);
    return im;
}

RstColormapPtr palette()
{
    const Bytes entries{0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};
    return RstColormapPtr(new RstColormap(8, 3, 4, entries.data()));
}

} // namespace

TEST(RstProcessCommand, ScalesInTheFixedOrder)
{
    struct Case {
        Size from;
        int angle;
        std::vector<Size> sizes;
    };
    const Case cases[] = {
        {{800, 600}, 0, {{800, 600}, {800, 300}, {400, 300}}},
        {{200, 150}, 0, {{200, 150}, {400, 150}, {400, 300}}},
        // Reduced to the target, turned; the enlarge step then compares with 300 x 400 and adds nothing.
        {{800, 600}, 90, {{800, 600}, {800, 300}, {400, 300}, {300, 400}}},
        {{800, 600}, -270, {{800, 600}, {800, 300}, {400, 300}, {300, 400}}},
    };
    for (const Case& c : cases) {
        RstProcessCommand request;
        ASSERT_TRUE(request.set_scale(400, 300, RstProcessCommand::ScaleRescon()));
        request.angle = c.angle;
        ASSERT_TRUE(request.valid());
        const Image im = flat(rsttest::gray_header(c.from.first, c.from.second));
        RstEndPtr<RstRead> r(RstProcessRasterEx::create(im.reader(), request));
        ASSERT_TRUE(r);
        EXPECT_EQ(sizes_along(r.get()), c.sizes) << c.from.first << " " << c.angle;
        const RstHeader h(*r);
        EXPECT_EQ(h.bits_per_sample, 8);
        EXPECT_EQ(h.color_type, rst_color_type_gray());
        EXPECT_EQ(geomtest::drain(r.release()).size(), std::size_t(c.sizes.back().second));
    }
}

TEST(RstProcessCommand, ChecksAndSetters)
{
    RecordingStatus status;
    RstProcessCommand request;
    EXPECT_TRUE(request.valid());
    EXPECT_FALSE(request.set_scale(0, 300, RstProcessCommand::ScaleRescon()));
    EXPECT_EQ(request.scale_command(), nullptr);
    request.angle = 45;
    EXPECT_FALSE(request.valid());
    auto* in = new VectorReader(rsttest::gray_header(4, 4), {});
    EXPECT_EQ(RstProcessRasterEx::create(in, request), nullptr);
    EXPECT_TRUE(status.has(-2, "RstProcessRasterEx::create()"));
    in->end();
    request.angle = -270;
    EXPECT_TRUE(request.valid());

    request.clip.reset(new RstRect{false, 5, 0, 4, 3});
    EXPECT_FALSE(request.valid());
    request.clip.reset();

    EXPECT_TRUE(request.reverse_channel());
    EXPECT_TRUE(request.reverse_channel());
    EXPECT_FALSE(request.channels_reversed());

    EXPECT_FALSE(request.set_colors({}, {255}));
    EXPECT_TRUE(request.set_colors({0}, {255}));

    // Invalid commands are reported when made and refused by the setters.
    const RstProcessCommand::Threshold at255(rst_color_type_gray(), 255);
    EXPECT_TRUE(status.has(-2, "RstProcessCommand::Threshold::Threshold()"));
    EXPECT_FALSE(request.set_convert_color(at255));
    const RstProcessCommand::Threshold rgb(rst_color_type_rgb(), 10);
    EXPECT_TRUE(status.has(-2, "RstProcessCommand::BinarizationCommand::BinarizationCommand()"));
    EXPECT_FALSE(request.set_binarization(rgb));
    const RstProcessCommand::NearestColor one_entry(rst_color_type_rgb(), RstColormapPtr(new RstColormap(8, 3, 1)));
    EXPECT_TRUE(status.has(-2, "RstProcessCommand::NearestColor::NearestColor()"));
    EXPECT_FALSE(request.set_index_color(one_entry));
    const RstProcessCommand::NearestColor unknown(rst_color_type_unknown(), palette());
    EXPECT_TRUE(status.has(-2, "RstProcessCommand::ConvertColorCommand::ConvertColorCommand()"));
    EXPECT_EQ(request.conversion(), nullptr);

    // A 16-bit gray input.
    auto* deep = new VectorReader(raster_header(4, 4, 16, 1, rst_color_type_gray()), {});
    EXPECT_EQ(RstProcessRasterEx::create(deep, request), nullptr);
    EXPECT_TRUE(status.has(-3, "RstProcessCommand::create()"));
    deep->end();
}

namespace {

// An adjustment that halves gray values and keeps colour.
struct HalfGray : RstProcessCommand::ColorAdjustmentCommand {
    using RstColorAdjustmentCommand::RstColorAdjustmentCommand;
    RstNumMatrixD color_matrix() const override { return RstNumMatrixD::identity(4, true); }
    RstNumMatrixD gray_matrix() const override
    {
        const double v[] = {0.5, 0, 0, 1};
        return RstNumMatrixD(2, 2, v, true);
    }
};

} // namespace

TEST(RstProcessCommand, ColourAdjustment)
{
    struct Case {
        int a, b, c;
        bool valid;
    };
    const Case cases[] = {{-45, -255, -135, true}, {45, 255, 45, true}, {46, 0, 0, false}, {0, -256, 0, false},
                          {0, 0, 46, false},       {0, 0, -136, false}};
    for (const Case& c : cases) {
        RstProcessCommand request;
        request.color_adjustment.reset(new HalfGray(c.a, c.b, c.c));
        EXPECT_EQ(request.valid(), c.valid) << c.a << " " << c.b << " " << c.c;
    }

    // Chained after the conversion steps: a gray page comes out halved.
    RstProcessCommand request;
    request.color_adjustment.reset(new HalfGray(0, 0, 0));
    const Image g{rsttest::gray_header(3, 1), {Bytes{200, 100, 0}}};
    RstEndPtr<RstRead> r(RstProcessRasterEx::create(g.reader(), request));
    ASSERT_TRUE(r);
    EXPECT_EQ(geomtest::drain(r.release()), std::vector<Bytes>{(Bytes{100, 50, 0})});
}

TEST(RstProcessCommand, ChannelsColoursAndBinarising)
{
    // Reversal: a three-sample image ends with it, a one-sample image does not.
    {
        RstProcessCommand request;
        request.reverse_channel();
        const Image rgb = flat(rsttest::rgb_header(3, 2));
        RstEndPtr<RstRead> r(RstProcessRasterEx::create(rgb.reader(), request));
        ASSERT_TRUE(r);
        EXPECT_NE(dynamic_cast<RstReverseChannel3UInt8*>(r.get()), nullptr);
        const Image g = flat(rsttest::gray_header(3, 2));
        auto* src = g.reader();
        RstEndPtr<RstRead> same(RstProcessRasterEx::create(src, request));
        EXPECT_EQ(same.get(), src);
    }
    // A bilevel input scaled by resolution conversion stays bilevel, with no threshold after it.
    {
        RstProcessCommand request;
        request.set_scale(8, 4, RstProcessCommand::ScaleRescon());
        const Image bw = geomtest::random_image(16, 8, 1, 1, 3);
        RstEndPtr<RstRead> r(RstProcessRasterEx::create(bw.reader(), request));
        ASSERT_TRUE(r);
        const RstHeader h(*r);
        EXPECT_EQ(h.bits_per_sample, 1);
        EXPECT_EQ(h.width, 8);
        EXPECT_EQ(h.height, 4);
        EXPECT_EQ(h.color_type, rst_color_type_gray_reverse());
    }
    // Colour to gray reverse by threshold: converted to one channel early, binarised, in the target type.
    {
        RstProcessCommand request;
        ASSERT_TRUE(request.set_convert_color(RstProcessCommand::Threshold(rst_color_type_gray_reverse(), 127)));
        const Image rgb{rsttest::rgb_header(4, 1), {Bytes{0, 0, 0, 255, 255, 255, 250, 250, 250, 10, 10, 10}}};
        RstEndPtr<RstRead> r(RstProcessRasterEx::create(rgb.reader(), request));
        ASSERT_TRUE(r);
        const RstHeader h(*r);
        EXPECT_EQ(h.bits_per_sample, 1);
        EXPECT_EQ(h.color_type, rst_color_type_gray_reverse());
        EXPECT_EQ(geomtest::drain(r.release()), std::vector<Bytes>{Bytes{0x90}});
    }
    // A bilevel gray-reverse page colourised to RGB with the request's colours.
    {
        RstProcessCommand request;
        ASSERT_TRUE(request.set_convert_color(RstProcessCommand::NearestColor(rst_color_type_rgb(), palette())));
        const Image bw{raster_header(3, 1, 1, 1, rst_color_type_gray_reverse()), {Bytes{0xA0}}};
        RstEndPtr<RstRead> r(RstProcessRasterEx::create(bw.reader(), request));
        ASSERT_TRUE(r);
        const RstHeader h(*r);
        EXPECT_EQ(h.bits_per_sample, 8);
        ASSERT_TRUE(h.colormap);
        EXPECT_TRUE(*h.colormap == *palette());
        // Black bits (set) take entry 0, white bits entry 1.
        EXPECT_EQ(geomtest::drain(r.release()), std::vector<Bytes>{(Bytes{0, 1, 0})});

        RstProcessCommand coloured;
        const RstColor8 red{255, 0, 0}, blue{0, 0, 255};
        ASSERT_TRUE(coloured.set_convert_color(RstProcessCommand::NearestColor(rst_color_type_rgb(), palette())));
        ASSERT_TRUE(coloured.set_colors(red, blue));
        RstEndPtr<RstRead> c(RstProcessRasterEx::create(bw.reader(), coloured));
        ASSERT_TRUE(c);
        EXPECT_EQ(geomtest::drain(c.release()), std::vector<Bytes>{(Bytes{3, 2, 3})});
    }
    // A colormapped image scaled by resolution conversion comes back to its own colormap.
    {
        RstProcessCommand request;
        request.set_scale(2, 2, RstProcessCommand::ScaleRescon());
        RstHeader h = raster_header(4, 4, 8, 1, rst_color_type_rgb());
        h.set_colormap(palette());
        const Image indexed = flat(h, 2);
        RstEndPtr<RstRead> r(RstProcessRasterEx::create(indexed.reader(), request));
        ASSERT_TRUE(r);
        const RstHeader out(*r);
        EXPECT_EQ(out.samples_per_pixel, 1);
        ASSERT_TRUE(out.colormap);
        EXPECT_TRUE(*out.colormap == *palette());
        EXPECT_EQ(geomtest::drain(r.release()), (std::vector<Bytes>{Bytes{2, 2}, Bytes{2, 2}}));
    }
}

TEST(RstProcessCommand, RunLines)
{
    const Image bw = geomtest::random_image(40, 12, 1, 1, 5);
    // Rotated as runs and left as runs when nothing else is asked.
    {
        RstProcessCommand request;
        request.angle = 90;
        RstEndPtr<RstRead> r(RstProcessRasterEx::create(bw.rle_reader(), request));
        ASSERT_TRUE(r);
        const RstHeader h(*r);
        EXPECT_EQ(h.encode_type, RST_ENCODE_RLE);
        EXPECT_EQ(h.width, 12);
        EXPECT_EQ(h.height, 40);
    }
    // Scaled: decoded and handed to the bilevel chain with the target as it stands after the turn.
    {
        RstProcessCommand request;
        request.angle = 270;
        request.set_scale(20, 6, RstProcessCommand::ScaleRescon());
        RstEndPtr<RstRead> r(RstProcessRasterEx::create(bw.rle_reader(), request));
        ASSERT_TRUE(r);
        const RstHeader h(*r);
        EXPECT_EQ(h.encode_type, RST_ENCODE_RAW);
        EXPECT_EQ(h.bits_per_sample, 1);
        EXPECT_EQ(h.width, 6);
        EXPECT_EQ(h.height, 20);
        // The turned runs (the quarter turn holds the page itself), then height and width reduced.
        const std::vector<Size> sizes = sizes_along(r.get());
        const std::vector<Size> expected{{12, 40}, {12, 20}, {6, 20}};
        ASSERT_GE(sizes.size(), 3u);
        EXPECT_EQ(std::vector<Size>(sizes.end() - 3, sizes.end()), expected);
    }
    // Converted to RGB: decoded and colourised.
    {
        RstProcessCommand request;
        ASSERT_TRUE(request.set_convert_color(RstProcessCommand::NearestColor(rst_color_type_rgb(), palette())));
        RstEndPtr<RstRead> r(RstProcessRasterEx::create(bw.rle_reader(), request));
        ASSERT_TRUE(r);
        EXPECT_EQ(RstHeader(*r).bits_per_sample, 8);
        EXPECT_EQ(geomtest::drain(r.release()).size(), 12u);
    }
}

TEST(RstProcessCommand, ResconReductionBesideImageMagick)
{
    SCAN_REQUIRE_TOOL("convert");
    // A smooth 800 x 600 page: gradients and a slow ripple.
    Image page{rsttest::gray_header(800, 600), {}};
    for (int y = 0; y < 600; ++y) {
        Bytes row(800);
        for (int x = 0; x < 800; ++x)
            row[std::size_t(x)] = static_cast<unsigned char>(
                std::min(255.0, (x * 255 / 800 + y * 255 / 600) / 2 + 40 * std::sin(x / 37.0) * std::cos(y / 53.0) + 50));
        page.rows.push_back(row);
    }
    RstProcessCommand request;
    request.set_scale(400, 300, RstProcessCommand::ScaleRescon());
    RstRead* r = RstProcessRasterEx::create(page.reader(), request);
    ASSERT_TRUE(r);
    const Bytes ours = geomtest::concat(geomtest::drain(r));
    const Bytes theirs =
        geomtest::run_pnm_tool({"convert", "{0}", "-resize", "400x300!", "-depth", "8", "pgm:-"}, {&page});
    ASSERT_EQ(ours.size(), theirs.size());
    double se = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        se += (double(ours[i]) - theirs[i]) * (double(ours[i]) - theirs[i]);
    const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(ours.size()) / se);
    EXPECT_GE(psnr, 30.0);
}
