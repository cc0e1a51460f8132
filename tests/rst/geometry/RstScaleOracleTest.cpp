// Scaling against independent implementations: ImageMagick's box scaling and interpolative resize,
// netpbm's pamenlarge and pamflip. Each compares whole images made in the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "geometry/RstScale.h"
#include "geometry/RstScaleIAR.h"
#include "geometry/RstScaleIRE.h"
#include "geometry_test_util.h"

using namespace geomtest;

namespace {

std::string size_arg(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height) + "!";
}

const char* pnm_out(const Image& im)
{
    return im.header.samples_per_pixel == 3 ? "ppm:-" : "pgm:-";
}

// The largest difference between two byte strings of the same length (256 when the lengths differ).
int max_difference(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size())
        return 256;
    int d = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(int{a[i]} - int{b[i]}));
    return d;
}

// Samples that differ by more than 1.
std::size_t count_beyond_1(const Bytes& a, const Bytes& b)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += std::abs(int{a[i]} - int{b[i]}) > 1;
    return n;
}

// A smooth gray image from pgmramp (kind "-lr", "-tb", "-diagonal", "-ellipse").
Image ramp(const std::string& kind, int width, int height)
{
    const scan_test::ToolResult r = scan_test::run_tool({"pgmramp", kind, std::to_string(width), std::to_string(height)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Image im{rsttest::gray_header(width, height), {}};
    const Bytes pixels = pnm_payload(r.out);
    for (int y = 0; y < height; ++y)
        im.rows.emplace_back(pixels.begin() + static_cast<long>(y) * width,
                             pixels.begin() + static_cast<long>(y + 1) * width);
    return im;
}

} // namespace

TEST(RstScaleOracle, IntegerAreaReductionEqualsBoxScaling)
{
    SCAN_REQUIRE_TOOL("convert");
    for (int samples : {1, 3}) {
        for (unsigned k = 2; k <= 5; ++k) {
            const Image im = random_image(7 * static_cast<int>(k) + 1, 3 * static_cast<int>(k), 8, samples, k * samples);
            SCOPED_TRACE("k " + std::to_string(k) + " samples " + std::to_string(samples));
            const int w = im.width() / static_cast<int>(k);
            const int h = im.height() / static_cast<int>(k);
            // The odd column left over is not used: ImageMagick is given the whole groups only.
            Image whole = im;
            whole.header.width = w * static_cast<int>(k);
            for (Bytes& row : whole.rows)
                row.resize(static_cast<std::size_t>(whole.header.width * samples));
            // ImageMagick's 8-bit output truncates the mean: its 16-bit output is compared instead, each of
            // our samples within half a level (and the rounding of a 16-bit sample) of its mean.
            auto near_means = [](const Bytes& ours, const Bytes& wide) {
                if (wide.size() != 2 * ours.size())
                    return false;
                for (std::size_t i = 0; i < ours.size(); ++i) {
                    const int mean = wide[2 * i] << 8 | wide[2 * i + 1];
                    if (std::abs(ours[i] * 257 - mean) > 129)
                        return false;
                }
                return true;
            };
            const Bytes by_width = concat(drain(RstScaleWidthIAR::create(im.reader(), k)));
            EXPECT_TRUE(near_means(by_width, run_pnm_tool({"convert", "{0}", "-scale", size_arg(w, im.height()),
                                                           "-depth", "16", pnm_out(im)},
                                                          {&whole})));
            const Bytes by_height = concat(drain(RstScaleHeightIAR::create(im.reader(), k)));
            EXPECT_TRUE(near_means(by_height, run_pnm_tool({"convert", "{0}", "-scale", size_arg(im.width(), h),
                                                            "-depth", "16", pnm_out(im)},
                                                           {&im})));
            const Bytes both = concat(drain(RstScalePP::create(whole.reader(), w, static_cast<unsigned>(h))));
            EXPECT_LE(max_difference(both, run_pnm_tool({"convert", "{0}", "-scale", size_arg(w, h), "-depth", "8",
                                                         pnm_out(im)}, {&whole})),
                      1);
        }
    }
}

TEST(RstScaleOracle, ReplicationAndNearestNeighbourEqualPamenlarge)
{
    SCAN_REQUIRE_TOOL("pamenlarge");
    struct Case {
        int width, bits, samples;
    };
    for (const Case& c : {Case{13, 1, 1}, Case{64, 1, 1}, Case{11, 8, 1}, Case{9, 8, 3}}) {
        const Image im = random_image(c.width, 5, c.bits, c.samples, static_cast<unsigned>(c.width));
        for (int k : {2, 3, 4}) {
            SCOPED_TRACE(std::to_string(c.width) + " x" + std::to_string(k));
            const Bytes want = run_pnm_tool({"pamenlarge", "-xscale", std::to_string(k), "-yscale", std::to_string(k),
                                             "{0}"}, {&im});
            RstRead* ire = RstScaleWidthIRE::create(RstScaleHeightIRE::create(im.reader(), static_cast<unsigned>(k)), k);
            EXPECT_TRUE(concat(drain(ire)) == want);
            if (k == 3)
                continue; // the Q12 step of a third is inexact
            const unsigned h = static_cast<unsigned>(im.height() * k);
            EXPECT_TRUE(concat(drain(RstScaleNN::create(im.reader(), c.width * k, h))) == want);
            if (c.bits == 1) {
                EXPECT_EQ(unpack_rle(drain(RstScaleNN::create(im.rle_reader(), c.width * k, h)), c.width * k),
                          drain(RstScaleNN::create(im.reader(), c.width * k, h)));
            }
        }
    }
}

TEST(RstScaleOracle, MinusTheWidthEqualsPamflip)
{
    SCAN_REQUIRE_TOOL("pamflip");
    struct Case {
        int width, bits, samples;
    };
    for (const Case& c : {Case{13, 1, 1}, Case{300, 1, 1}, Case{11, 8, 1}, Case{9, 8, 3}, Case{6, 8, 4}}) {
        const Image im = random_image(c.width, 4, c.bits, c.samples, static_cast<unsigned>(c.width + 1));
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.samples));
        const Bytes want = run_pnm_tool({"pamflip", "-lr", "{0}"}, {&im});
        EXPECT_TRUE(concat(drain(RstScaleNN::create(im.reader(), -c.width, 4))) == want);
        if (c.bits == 1) {
            EXPECT_EQ(concat(drain(RstScaleOR::create(im.reader(), -c.width, 4))), want);
            for (auto make : {RstScaleRLENN::create, RstScaleRLEOR::create})
                EXPECT_EQ(concat(unpack_rle(drain(make(im.rle_reader(), -c.width, 4)), c.width)), want);
        }
    }
}

TEST(RstScaleOracle, ProjectionAndLinearFollowImageMagickOnRamps)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("pgmramp");
    // The worked examples: equal.
    const Image three{rsttest::gray_header(3, 1), {{0, 90, 180}}};
    EXPECT_EQ(concat(drain(RstScalePP::create(three.reader(), 2, 1))),
              run_pnm_tool({"convert", "{0}", "-scale", "2x1!", "-depth", "8", "pgm:-"}, {&three}));
    const Image two{rsttest::gray_header(2, 1), {{0, 200}}};
    EXPECT_EQ(concat(drain(RstScalePP::create(two.reader(), 3, 1))),
              run_pnm_tool({"convert", "{0}", "-scale", "3x1!", "-depth", "8", "pgm:-"}, {&two}));
    EXPECT_EQ(concat(drain(RstScaleLI::create(two.reader(), 4, 1))),
              run_pnm_tool({"convert", "{0}", "-interpolate", "bilinear", "-interpolative-resize", "4x1!", "-depth",
                            "8", "pgm:-"},
                           {&two}));
    struct Case {
        const char* kind;
        int width, height, to_width, to_height;
    };
    const Case cases[] = {{"-lr", 97, 61, 40, 25},     {"-tb", 64, 80, 150, 33},   {"-diagonal", 120, 90, 77, 200},
                          {"-ellipse", 200, 150, 61, 47}, {"-diagonal", 33, 21, 100, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " to " + size_arg(c.to_width, c.to_height));
        const Image im = ramp(c.kind, c.width, c.height);
        const auto h = static_cast<unsigned>(c.to_height);
        EXPECT_LE(max_difference(concat(drain(RstScalePP::create(im.reader(), c.to_width, h))),
                                 run_pnm_tool({"convert", "{0}", "-scale", size_arg(c.to_width, c.to_height), "-depth",
                                               "8", "pgm:-"},
                                              {&im})),
                  1);
        // Two one-axis passes round between them: at the ellipse's rim, a step in value, a rare sample
        // lands 2 away from the single two-dimensional blend.
        const Bytes ours = concat(drain(RstScaleLI::create(im.reader(), c.to_width, h)));
        const Bytes theirs = run_pnm_tool({"convert", "{0}", "-interpolate", "bilinear", "-interpolative-resize",
                                           size_arg(c.to_width, c.to_height), "-depth", "8", "pgm:-"},
                                          {&im});
        EXPECT_LE(max_difference(ours, theirs), 2);
        EXPECT_LE(count_beyond_1(ours, theirs), ours.size() / 1000);
    }
}
