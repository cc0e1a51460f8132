// Scaling strategies and resolution conversion: ratios to sizes, the chains each strategy builds, and
// the resolution converter against ImageMagick's resize.
#include <gtest/gtest.h>

#include <cmath>

#include "color/RstConvertBits.h"
#include "geometry/RstScale.h"
#include "geometry/RstScaleCommand.h"
#include "geometry/RstScaleIAR.h"
#include "geometry/RstScaleIRE.h"
#include "geometry/RstScalePP.h"
#include "geometry/RstScaleRescon.h"
#include "geometry_test_util.h"

using namespace geomtest;

namespace {

// A strategy that records the size it is asked for and hands the input back.
class Recording : public RstScale::ScaleCommand {
public:
    // Returning the input unchanged lets a test compare it with the result of create, and leaves
    // the reader with the test to end.
    RstRead* scale(RstRead* input, int width, unsigned height) override
    {
        w = width;
        h = height;
        return input;
    }
    // The copy starts with sizes of zero; what this object recorded is not carried over.
    ScaleCommand* clone() const override { return new Recording; }
    int w = 0;
    unsigned h = 0;
};

// The stages from r down to its source, last first.
std::vector<RstRead*> chain_of(RstRead* r)
{
    // Only links are followed, nothing is owned: ending the last stage stays the caller's job. The
    // cast holds as long as every link in the chain is a reader.
    std::vector<RstRead*> out;
    for (RstRoot* s = r; s; s = s->input())
        out.push_back(static_cast<RstRead*>(s));
    return out;
}

double psnr(const Bytes& a, const Bytes& b)
{
    // Zero makes a failed tool run, which yields no matching bytes, fall below any useful
    // threshold. Equal images get 99 below, which avoids dividing by a zero error.
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
}

} // namespace

TEST(RstScaleCommand, RatiosBecomeSizes)
{
    struct Case {
        int width, height;
        double x, y;
        int want_width;
        unsigned want_height;
    };
    // Halves round away from zero: 101 * 0.5 = 50.5 gives 51, and -50.5 gives -51. A negative x
    // ratio is allowed and keeps its sign in the width.
    const Case cases[] = {{101, 101, 0.5, 0.5, 51, 51}, {101, 7, -0.5, 1, -51, 7}, {100, 100, 2.5, 0.25, 250, 25}};
    for (const Case& c : cases) {
        Recording s;
        RstRead* in = rsttest::VectorReader::gray(c.width, c.height);
        EXPECT_EQ(s.create(in, c.x, c.y), in);
        EXPECT_EQ(s.w, c.want_width);
        EXPECT_EQ(s.h, c.want_height);
        in->end();
    }
    struct Bad {
        double x, y;
    };
    // The first ratio gives 100 * 0.001 = 0.1, which rounds to no pixels; the last gives 1e14, too
    // large for an int. Unlike x, a negative y is refused.
    for (const Bad& b : {Bad{0.001, 1}, Bad{0, 1}, Bad{1, 0}, Bad{1, -1}, Bad{1, std::nan("")}, Bad{1e12, 1}}) {
        RecordingStatus status;
        Recording s;
        auto* in = rsttest::VectorReader::gray(100, 100);
        bool deleted = false;
        in->deleted = &deleted;
        EXPECT_EQ(s.create(in, b.x, b.y), nullptr);
        EXPECT_TRUE(status.has(-2, "RstScale::ScaleCommand::create()"));
        EXPECT_FALSE(deleted);
        in->end();
    }
}

TEST(RstScaleCommand, ResconKeepsBilevelEnlargementsBilevel)
{
    SCAN_REQUIRE_TOOL("pamenlarge");
    const Image im = random_image(100, 100, 1, 1, 11);
    RstRead* r = RstScaleRescon::create(im.reader(), 400, 200);
    ASSERT_TRUE(r);
    // Every stage is checked, not just the last, because a detour through bytes could end in one
    // bit again and still hide here.
    for (RstRead* s : chain_of(r))
        EXPECT_EQ(RstHeader(s).bits_per_sample, 1);
    EXPECT_EQ(concat(drain(r)), run_pnm_tool({"pamenlarge", "-xscale", "4", "-yscale", "2", "{0}"}, {&im}));

    // A reduction goes through bytes and ends in error diffusion.
    r = RstScaleRescon::create(random_image(300, 300, 1, 1, 12).reader(), 200, 200);
    // 300 to 200 is no whole-number enlargement, so the type of the last stage shows which route
    // was taken.
    ASSERT_TRUE(dynamic_cast<RstConvertBits8To1EDType1*>(r));
    const RstHeader h(r);
    EXPECT_EQ(h.bits_per_sample, 1);
    EXPECT_EQ(h.width, 200);
    EXPECT_EQ(drain(r).size(), 200u);
}

TEST(RstScaleCommand, ResconChains)
{
    // 1000 to 997: enlarge by 7, reduce by 8 to 875, project to 997 (widths); heights alike.
    RstRead* r = RstScaleRescon::create(rsttest::VectorReader::gray(1000, 1000), 997, 997);
    ASSERT_TRUE(r);
    std::vector<std::string> kinds;
    // Reading from the end, the widths are finished before the heights begin, so the height stages
    // work on rows of 997 pixels. Only headers are looked at, and no pixel is scaled.
    for (RstRead* s : chain_of(r)) {
        const RstHeader h(s);
        kinds.push_back(std::to_string(h.width) + "x" + std::to_string(h.height));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"997x997", "997x875", "997x7000", "997x1000", "875x1000",
                                                "7000x1000", "1000x1000"}));
    r->end();
    // 1300 to 300: reduce by 4 to 325, project to 300.
    r = RstScaleRescon::create(rsttest::VectorReader::gray(1300, 10), 300, 10);
    // The height stays at 10, so no height stage follows and the width projection comes last, with
    // the reduction by 4 directly before it.
    ASSERT_TRUE(dynamic_cast<RstScaleWidthPPR*>(r));
    EXPECT_TRUE(dynamic_cast<RstScaleWidthIAR*>(static_cast<RstProcess*>(r)->upstream()));
    r->end();
}

TEST(RstScaleCommand, StrategiesPrepareThenScale)
{
    // Rescon: a colormapped bilevel image is refused by the resolution converter; colour goes by projection.
    {
        // The recorder lives in its own block, so a report from one strategy cannot satisfy the
        // check of another.
        RecordingStatus status;
        RstHeader h = rsttest::raster_header(16, 4, 1, 1, nullptr);
        h.colormap = RstColormapPtr(new RstColormap(8, 3, 2));
        auto* in = new rsttest::VectorReader(h, {});
        // The refusal comes back through the strategy as null, and the input still belongs to the
        // test.
        EXPECT_EQ(RstScale::Rescon().scale(in, 8, 2), nullptr);
        EXPECT_TRUE(status.has(-3, "RstScaleRescon::create()"));
        in->end();
    }
    const Image rgb = random_image(30, 20, 8, 3, 13);
    EXPECT_EQ(drain(RstScale::Rescon().scale(rgb.reader(), 13, 7)), drain(RstScalePP::create(rgb.reader(), 13, 7)));
    // Linear: a colormapped bilevel image is refused by the 1-to-8 conversion.
    {
        RecordingStatus status;
        RstHeader h = rsttest::raster_header(16, 4, 1, 1, nullptr);
        h.colormap = RstColormapPtr(new RstColormap(8, 3, 2));
        auto* in = new rsttest::VectorReader(h, {});
        EXPECT_EQ(RstScale::Linear().scale(in, 8, 2), nullptr);
        EXPECT_TRUE(status.has(-2, "RstConvertBits1To8::create()"));
        in->end();
    }
    // Bilevel data become bytes of 0 and 255 before interpolating.
    const Image bits{rsttest::raster_header(2, 1, 1, 1, rst_color_type_gray_reverse()), {{0x40}}};
    // The bits 0 and 1 become 0 and 255. The four output centres fall at -0.25, 0.25, 0.75 and
    // 1.25 of the source: the outer two take the edge values, the inner ones 63.75 and 191.25,
    // rounded.
    EXPECT_EQ(drain(RstScale::Linear().scale(bits.reader(), 4, 1)), std::vector<Bytes>{(Bytes{0, 64, 191, 255})});
    // The temporary strategy is gone after this statement, so the copy must stand alone, and the
    // caller deletes it.
    RstScale::ScaleCommand* copy = RstScale::Projection().clone();
    ASSERT_TRUE(dynamic_cast<RstScale::Projection*>(copy));
    delete copy;
}

TEST(RstScaleCommand, ResconOfASmoothPageFollowsImageMagick)
{
    SCAN_REQUIRE_TOOL("convert");
    Image im{rsttest::gray_header(800, 600), {}};
    // The values stay between about 20 and 252, since the wave adds at most 60 and the slope
    // between -48 and 64; the cast to a byte therefore never wraps.
    for (int y = 0; y < 600; ++y) {
        Bytes row(800);
        for (int x = 0; x < 800; ++x)
            row[static_cast<std::size_t>(x)] =
                static_cast<unsigned char>(128 + 60 * std::sin(x / 37.0) * std::cos(y / 23.0) + 0.08 * (x - y));
        im.rows.push_back(row);
    }
    const Bytes ours = concat(drain(RstScale::Rescon().scale(im.reader(), 400, 300)));
    // The exclamation mark forces exactly 400x300, whatever the aspect ratio.
    const Bytes theirs = run_pnm_tool({"convert", "{0}", "-resize", "400x300!", "-depth", "8", "pgm:-"}, {&im});
    // The two use different filters, so equality is not required: 30 dB allows a mean squared
    // error of 65, about 8 gray levels.
    EXPECT_GE(psnr(ours, theirs), 30.0);
}
