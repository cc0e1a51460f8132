/*
 * Checks the affine readers and RstRotate on small images made in memory, with matrices in which
 * 4096 stands for 1. A test wraps a source with create(), reads what it needs from the header or
 * the frame, and then hands the reader to drain(), after which it is not touched again. Results
 * are compared with RstRotate90, with frames and weights worked out by hand, or with ImageMagick.
 * When create() returns null or the source itself, the source still belongs to the test, which
 * ends it once.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/RstAffine.h"
#include "geometry/RstAffineInterpolate.h"
#include "geometry/RstRotate.h"
#include "geometry/RstRotate90.h"
#include "geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

using Create = RstRead* (*)(RstRead*, const int*, const unsigned char*);

const unsigned char kBlack[4] = {0, 0, 0, 0};

// A smooth 8-bit image: slow waves, so that sampling phase and kernel differences stay small.
Image smooth_image(int w, int h, int samples)
{
    Image im{rsttest::raster_header(w, h, 8, samples, samples == 3 ? rst_color_type_rgb() : rst_color_type_gray()), {}};
    for (int y = 0; y < h; ++y) {
        Bytes row(static_cast<std::size_t>(w * samples));
        // The two waves add at most 60 and 30 to 128, so values stay within 38 to 218 and the cast
        // cannot wrap. The period depends on s, so the channels differ.
        for (int x = 0; x < w; ++x)
            for (int s = 0; s < samples; ++s)
                row[static_cast<std::size_t>(x * samples + s)] = static_cast<unsigned char>(
                    128 + 60 * std::sin(x / (6.0 + s)) * std::cos(y / 8.0) + 30 * std::sin((x + y) / 11.0));
        im.rows.push_back(row);
    }
    return im;
}

} // namespace

// A quarter-turn matrix through any affine family gives the quarter turn itself: samples fall on pixel
// centres, so nearest and interpolating sampling both take them unchanged.
TEST(RstAffine, QuarterTurnMatricesEqualRstRotate90)
{
    struct Turn {
        int angle;
        int m[4];
    };
    // The entries are cos, -sin, sin, cos times 4096: at 90 degrees the cosine is 0 and the sine
    // 1, which gives {0, -4096, 4096, 0}.
    const Turn turns[] = {{90, {0, -4096, 4096, 0}}, {180, {-4096, 0, 0, -4096}}, {270, {0, 4096, -4096, 0}}};
    struct Layout {
        int bits, samples;
    };
    for (const Layout l : {Layout{1, 1}, Layout{8, 1}, Layout{8, 3}, Layout{8, 4}}) {
        const Image im = random_image(23, 11, l.bits, l.samples, static_cast<unsigned>(l.bits * 3 + l.samples));
        for (const Turn& t : turns) {
            const auto want = drain(RstRotate90::create(im.reader(), t.angle, false));
            std::vector<Create> creates = {RstAffineNN::create};
            // RstAffineLI and RstAffineCC refuse 1-bit input, see RefusalsAndIdentity, so bilevel
            // images go through RstAffineNN alone.
            if (l.bits == 8)
                creates.insert(creates.end(), {RstAffineLI::create, RstAffine2D::create, RstAffineCC::create});
            for (std::size_t i = 0; i < creates.size(); ++i) {
                RstRead* r = creates[i](im.reader(), t.m, kBlack);
                ASSERT_TRUE(r);
                EXPECT_EQ(drain(r), want) << l.bits << "x" << l.samples << " " << t.angle << " family " << i;
            }
        }
    }
}

TEST(RstAffine, FrameOfA45DegreeTurn)
{
    Image im{rsttest::gray_header(100, 50), std::vector<Bytes>(50, Bytes(100, 200))};
    RstRead* r = RstRotate::create(im.reader(), 45, kBlack, 0);
    ASSERT_TRUE(r);
    auto* affine = dynamic_cast<RstAffine*>(r);
    ASSERT_TRUE(affine);
    EXPECT_EQ(affine->output_width(), 106);
    EXPECT_EQ(affine->output_height(), 106);
    // The span is half-open: 35 to 36 is a single pixel, as the comparison with first confirms.
    EXPECT_EQ(affine->span(0)[0], 35);
    EXPECT_EQ(affine->span(0)[1], 36);
    const std::vector<Bytes> out = drain(r);
    ASSERT_EQ(out.size(), 106u);
    Bytes first(106, 0);
    first[35] = 200;
    EXPECT_EQ(out[0], first);
    // Every line shows the image on one span of columns, background around it.
    for (const Bytes& row : out) {
        const auto a = std::find(row.begin(), row.end(), 200);
        const auto b = std::find(a, row.end(), 0);
        EXPECT_TRUE(a != row.end() && std::find(b, row.end(), 200) == row.end());
    }
}

// xf is the position between two pixels in steps of 1/4096. The four weights add up to 4096 in the
// cases below, so a flat area keeps its value. Halfway, at 2048, they are -0.125 and 0.625 of
// 4096: cubic convolution with a = -1, where Catmull-Rom would give -256 and 2304.
TEST(RstAffine, CubicWeights)
{
    struct Case {
        std::int32_t xf;
        std::int32_t w[4];
    };
    const Case cases[] = {{0, {0, 4096, 0, 0}}, {1, {0, 4095, 1, 0}}, {2048, {-512, 2560, 2560, -512}}, {4095, {0, 1, 4095, 0}}};
    for (const Case& c : cases) {
        std::int32_t w[4];
        rst_cubic_weights(c.xf, w);
        EXPECT_EQ(std::vector<std::int32_t>(w, w + 4), std::vector<std::int32_t>(c.w, c.w + 4)) << c.xf;
    }
}

TEST(RstAffine, RefusalsAndIdentity)
{
    // Both rows are equal, so the determinant 4096 * 4096 - 4096 * 4096 is 0 and the matrix has no
    // inverse.
    const int singular[4] = {4096, 4096, 4096, 4096};
    const int identity[4] = {4096, 0, 0, 4096};
    const std::pair<Create, const char*> families[] = {{RstAffineNN::create, "RstAffineNN::create()"},
                                                       {RstAffineLI::create, "RstAffineLI::create()"},
                                                       {RstAffine2D::create, "RstAffine2D::create()"},
                                                       {RstAffineCC::create, "RstAffineCC::create()"},
                                                       {RstAffineCCC::create, "RstAffineCCC::create()"}};
    for (const auto& [create, text] : families) {
        RecordingStatus status;
        RstRead* src = rsttest::VectorReader::gray(8, 8);
        EXPECT_EQ(create(src, singular, kBlack), nullptr);
        EXPECT_TRUE(status.has(-2, text)) << text;
        // The refused call left src alive, so it can be used again. An identity matrix adds no
        // reader: src comes back, and one end() is enough.
        EXPECT_EQ(create(src, identity, kBlack), src);
        src->end();
    }
    struct Case {
        int bits, samples, angle, method;
        bool colormap;
        int code;
        const char* text;
    };
    // Methods 1, 2 and 3 reach RstAffineLI, RstAffine2D and RstAffineCC, as the expected texts
    // show, while 4 is refused by RstRotate itself. Two samples per pixel are refused in
    // link_affine(), with -50 rather than -3.
    const Case cases[] = {
        {8, 1, 30, 4, false, -2, "RstRotate::create()"},
        {8, 2, 30, 4, false, -50, "RstRotate::link_affine()"},
        {1, 1, 30, 1, false, -3, "RstAffineLI::create()"},
        {1, 1, 30, 3, false, -3, "RstAffineCC::create()"},
        {8, 1, 30, 2, true, -3, "RstAffine2D::create()"},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        RstHeader h = rsttest::raster_header(6, 4, c.bits, c.samples, nullptr);
        if (c.colormap)
            h.set_colormap(RstColormapPtr(new RstColormap(8, 3, 256)));
        auto* src = new rsttest::VectorReader(h, std::vector<Bytes>(4, Bytes(static_cast<std::size_t>(h.line_bytes()))));
        EXPECT_EQ(RstRotate::create(src, c.angle, nullptr, c.method), nullptr);
        EXPECT_TRUE(status.has(c.code, c.text)) << c.text;
        src->end();
    }
    RecordingStatus status;
    EXPECT_EQ(RstRotate::create(nullptr, 30, nullptr, 0), nullptr);
    EXPECT_TRUE(status.has(-2, "RstRotate::create()"));
    for (int angle : {0, 360, -360}) {
        RstRead* src = rsttest::VectorReader::gray(8, 8);
        EXPECT_EQ(RstRotate::create(src, angle, nullptr, 0), src);
        src->end();
    }
}

// create() already reads the source, so a missing line shows up there: the call returns null, the
// error names the family's initiate(), and the source stays with the test. The matrix is about 30
// degrees, since 3547 / 4096 = 0.866.
TEST(RstAffine, ShortSourcesFailEveryFamily)
{
    const int m[4] = {3547, -2047, 2047, 3547};
    const std::pair<Create, const char*> families[] = {{RstAffineNN::create, "RstAffineNN::initiate()"},
                                                       {RstAffineLI::create, "RstAffineLI::initiate()"},
                                                       {RstAffine2D::create, "RstAffine2D::initiate()"},
                                                       {RstAffineCC::create, "RstAffineCC::initiate()"}};
    for (const auto& [create, text] : families) {
        RecordingStatus status;
        Image im = random_image(20, 10, 8, 3, 1);
        im.header.height = 11;
        RstRead* src = im.reader();
        EXPECT_EQ(create(src, m, kBlack), nullptr);
        EXPECT_TRUE(status.has(-3, text)) << text;
        src->end();
    }
}

// The background of a 1-bit image is a pixel value that has to be spread over whole bytes: 1
// becomes 0xFF, not 0x01. The turned 30 x 20 image has its top corner about 20 * sin 30 = 10
// columns from the left, beyond the 8 pixels of the first byte.
TEST(RstAffine, BilevelBackground)
{
    const Image im = random_image(30, 20, 1, 1, 3);
    for (unsigned char bg : {0, 1}) {
        const std::vector<Bytes> out = drain(RstRotate::create(im.reader(), 30, &bg, 0));
        ASSERT_FALSE(out.empty());
        // The first line's first byte lies left of the turned image: all background.
        EXPECT_EQ(out[0][0], bg ? 0xFF : 0x00);
    }
}

// Matrices far from a rotation (strong shrink, enlargement, shear, mirror) keep every lookup inside the
// copy; the sanitizers watch the reads.
TEST(RstAffine, AnyMatrixStaysInsideTheSource)
{
    const int matrices[][4] = {{409, 0, 0, 409},      {40960, 0, 0, 20480}, {4096, 8192, 0, 4096},
                               {-4096, 0, 0, 4096},   {4096, 0, 0, -4096},  {100, 4000, -4000, 100},
                               {-3000, 2000, -1000, -5000}};
    const std::vector<Create> creates = {RstAffineNN::create, RstAffineLI::create, RstAffine2D::create, RstAffineCC::create};
    for (const auto& m : matrices) {
        for (int samples : {1, 3}) {
            const Image im = random_image(17, 9, 8, samples, 2);
            for (Create create : creates) {
                RstRead* r = create(im.reader(), m, kBlack);
                ASSERT_TRUE(r);
                // The header is copied while r is still alive. The height it promises must be the
                // number of lines delivered, however small or large the frame gets.
                const RstHeader h(r);
                EXPECT_EQ(drain(r).size(), static_cast<std::size_t>(h.height));
            }
        }
        const Image bits = random_image(17, 9, 1, 1, 2);
        EXPECT_FALSE(drain(RstAffineNN::create(bits.reader(), m, kBlack)).empty());
    }
}

// Against ImageMagick's rotation about the centre with edge pixels repeated: the same frame of the same
// size cannot be asked for, so our frame is laid over its output at the best whole-pixel offset.
TEST(RstAffine, ThirtyDegreesMatchImageMagickInTheInterior)
{
    SCAN_REQUIRE_TOOL("convert");
    struct Case {
        int method, samples;
        const char* interpolate;
        double min_psnr;
    };
    // As a mean squared error, 48 dB allows about 65025 / 10^4.8 = 1.03 and 45 dB about 2.06.
    const Case cases[] = {{1, 1, "bilinear", 48}, {1, 3, "bilinear", 48}, {3, 1, "catrom", 45}, {3, 3, "catrom", 45},
                          {2, 1, "catrom", 45}};
    // 82 x 82 turned by 30 degrees: the frame's centre lies 15 pixels right and down of ImageMagick's.
    const int size = 82;
    for (const Case& c : cases) {
        const Image im = smooth_image(size, size, c.samples);
        scan_test::TempDir dir;
        scan_test::write_file(dir.path("in.pnm"), to_pnm(im));
        const scan_test::ToolResult r =
            scan_test::run_tool({"convert", dir.path("in.pnm"), "-virtual-pixel", "edge", "-interpolate", c.interpolate,
                                 "-filter", "point", "-distort", "SRT", "30", dir.path("out.pnm")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string file(reinterpret_cast<const char*>(scan_test::read_file(dir.path("out.pnm")).data()),
                               scan_test::read_file(dir.path("out.pnm")).size());
        const Bytes theirs = pnm_payload(file);
        ASSERT_EQ(theirs.size(), static_cast<std::size_t>(size * size * c.samples));
        RstRead* turned = RstRotate::create(im.reader(), 30, kBlack, c.method);
        ASSERT_TRUE(turned);
        const int ow = RstHeader(turned).width;
        const std::vector<Bytes> ours = drain(turned);
        double best = 0;
        // The frame is 82 * (0.866 + 0.5) = 112 pixels wide, so the centres differ by (112 - 82) /
        // 2 = 15. Offsets up to 3 pixels either side are tried and the best one counts.
        for (int dy = 12; dy <= 18; ++dy) {
            for (int dx = 12; dx <= 18; ++dx) {
                double se = 0;
                int n = 0;
                // Rows and columns 20 to 61 are compared. The corners of that window lie about 29
                // pixels from the centre, within the radius of 41 that stays inside the image at
                // any angle, so neither background nor repeated edge pixels enter the sum.
                for (int y = 20; y < size - 20; ++y)
                    for (int x = 20; x < size - 20; ++x)
                        for (int s = 0; s < c.samples; ++s) {
                            const int oy = y + dy, ox = x + dx;
                            if (oy >= static_cast<int>(ours.size()) || ox >= ow)
                                continue;
                            const double d = double(ours[static_cast<std::size_t>(oy)][static_cast<std::size_t>(ox * c.samples + s)]) -
                                             theirs[static_cast<std::size_t>((y * size + x) * c.samples + s)];
                            se += d * d;
                            ++n;
                        }
                // The floor of 1e-9 keeps identical windows from dividing by zero and gives about
                // 138 dB. With no overlapping pixel, n is 0 and the offset counts as no match.
                const double psnr = n ? 10 * std::log10(255.0 * 255.0 / std::max(se / n, 1e-9)) : 0;
                best = std::max(best, psnr);
            }
        }
        EXPECT_GE(best, c.min_psnr) << c.method << " " << c.samples << " " << best;
    }
}
