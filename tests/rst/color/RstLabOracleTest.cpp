// Colorimetry, lookup-table interpolation and the router's CMYK and YCbCr steps beside independent
// implementations: lcms2, ImageMagick, libjpeg-turbo, and a plain double-precision evaluation of the
// formulas for Lab.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "color/RstTransformColorMDLUT.h"
#include "color/RstTransformColorTo.h"
#include "color_test_util.h"
#include "support/lcms_link.h"
#include "support/oracle.h"
#include "tarvel/MdlutModule.h"

using colortest::Bytes;
using colortest::read_all;
using rsttest::raster_header;

namespace {

Bytes convert(const Bytes& pixels, int width, RstColorType* from, RstColorType* to)
{
    const int channels = from->channels();
    RstRead* s = RstTransformColorTo::create(
        colortest::image_reader(raster_header(width, 1, 8, channels, from), pixels), to);
    EXPECT_TRUE(s);
    if (!s)
        return {};
    RstEndPtr<RstRead> chain(s);
    return read_all(s);
}

struct Lab {
    double L, a, b;
};

// Codes of the 8-bit CIE encoding (itu false) or the ITU default encoding.
Lab codes(const Lab& v, bool itu)
{
    if (itu)
        return {v.L * 255 / 100, v.a * 255 / 170 + 128, v.b * 255 / 200 + 96};
    return {v.L * 255 / 100, v.a + 128, v.b + 128};
}

void expect_codes(const std::uint8_t* ours, const Lab& want, double tolerance, const std::string& what)
{
    const double w[3] = {want.L, want.a, want.b};
    for (int c = 0; c < 3; ++c) {
        const double clipped = std::min(255.0, std::max(0.0, w[c]));
        EXPECT_LE(std::abs(ours[c] - clipped), tolerance) << what << " channel " << c << " want " << w[c];
    }
}

TEST(RstLabOracle, NeutralRampsBesideLcms2)
{
    cmsHTRANSFORM t = lcmslink::rgb_to_lab(TYPE_Lab_DBL, cmsFLAGS_NOCACHE);
    ASSERT_TRUE(t);
    Bytes ramp;
    for (int v = 0; v < 256; ++v)
        ramp.insert(ramp.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
    std::vector<cmsCIELab> theirs(256);
    cmsDoTransform(t, ramp.data(), theirs.data(), 256);
    cmsDeleteTransform(t);
    for (bool itu : {false, true}) {
        const Bytes ours = convert(ramp, 256, rst_color_type_rgb(), itu ? rst_color_type_itu_lab() : rst_color_type_lab());
        ASSERT_EQ(ours.size(), ramp.size());
        for (int v = 0; v < 256; ++v) {
            const cmsCIELab& l = theirs[std::size_t(v)];
            expect_codes(&ours[std::size_t(v) * 3], codes({l.L, l.a, l.b}, itu), 1.0, "gray " + std::to_string(v));
            EXPECT_EQ(ours[std::size_t(v) * 3 + 1], 128) << v;
            EXPECT_EQ(ours[std::size_t(v) * 3 + 2], itu ? 96 : 128) << v;
        }
    }
}

// The colorimetry evaluated directly in double: 3 x 3 matrices, the power 2.2, von Kries adaptation in
// the cone primaries, the CIE lightness function.
struct M3 {
    double m[3][3];
    M3 operator*(const M3& o) const
    {
        M3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    r.m[i][j] += m[i][k] * o.m[k][j];
        return r;
    }
    void apply(const double* v, double* out) const
    {
        for (int i = 0; i < 3; ++i)
            out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
    M3 inverse() const
    {
        const auto& a = m;
        const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        M3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                r.m[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
            }
        return r;
    }
};

// RGB of the primaries (chromaticities x, y) to XYZ with white w mapping from (1, 1, 1).
M3 rgb_to_xyz(const double (&p)[6], const double (&w)[3])
{
    M3 cols{};
    for (int k = 0; k < 3; ++k) {
        const double x = p[2 * k], y = p[2 * k + 1];
        cols.m[0][k] = x / y;
        cols.m[1][k] = 1;
        cols.m[2][k] = (1 - x - y) / y;
    }
    double s[3];
    cols.inverse().apply(w, s);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            cols.m[i][k] *= s[k];
    return cols;
}

Lab formula_lab(const std::uint8_t* rgb)
{
    const double srgb[6] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
    const double cones[6] = {0.7465, 0.2535, -5.9428, 6.914, 0.1748, 0.0044};
    const double d65[3] = {0.95045, 1.0, 1.08892}, d50[3] = {0.9642, 1.0, 0.8249};
    const M3 to_xyz = rgb_to_xyz(srgb, d65);
    // Cone responses of each white: the cone "RGB" of XYZ, each white mapping to (1, 1, 1).
    const M3 from_cones = rgb_to_xyz(cones, d65).inverse(), to_cones = rgb_to_xyz(cones, d50).inverse();
    const M3 adapt = to_cones.inverse() * from_cones;
    double lin[3], xyz[3], adapted[3];
    for (int c = 0; c < 3; ++c)
        lin[c] = std::pow(rgb[c] / 255.0, 2.2);
    to_xyz.apply(lin, xyz);
    adapt.apply(xyz, adapted);
    double f[3];
    for (int c = 0; c < 3; ++c) {
        const double t = adapted[c] / d50[c];
        f[c] = t > 216.0 / 24389 ? std::cbrt(t) : t * 841.0 / 108 + 4.0 / 29;
    }
    return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

TEST(RstLabOracle, ChromaticPointsBesideTheFormulas)
{
    const Bytes rgb = colortest::random_bytes(3 * 3000, 77);
    for (bool itu : {false, true}) {
        const Bytes ours = convert(rgb, 3000, rst_color_type_rgb(), itu ? rst_color_type_itu_lab() : rst_color_type_lab());
        ASSERT_EQ(ours.size(), rgb.size());
        for (std::size_t p = 0; p < 3000; ++p)
            expect_codes(&ours[p * 3], codes(formula_lab(&rgb[p * 3]), itu), 1.0,
                         "pixel " + std::to_string(p) + (itu ? " itu" : " cie"));
    }
}

TEST(RstLabOracle, LookupTablesBesideLcms2Tetrahedral)
{
    const Bytes pixels = colortest::random_bytes(3 * 20000, 5);
    struct Case {
        unsigned g;
        const char* path;
    };
    // The linear route and the generic module put node i at i x 255 / (g - 1), as lcms2 does; the shift
    // kernels agree with it at 2 points.
    for (const Case& c : {Case{18, "linear"}, Case{12, "linear"}, Case{12, "generic"}, Case{33, "generic"},
                          Case{2, "module"}}) {
        const Bytes table = colortest::random_bytes(std::size_t(c.g) * c.g * c.g * 3, c.g);
        cmsHTRANSFORM t = lcmslink::table_transform(3, 3, c.g, table.data(), cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        ASSERT_TRUE(t);
        Bytes theirs(pixels.size());
        cmsDoTransform(t, pixels.data(), theirs.data(), 20000);
        cmsDeleteTransform(t);
        Bytes ours;
        if (std::string(c.path) == "generic") {
            struct Source : CmodModule {
                const Bytes* data;
            };
            auto* up = cmod_allocate<Source>();
            up->status = 1;
            up->data = &pixels;
            up->header = [](CmodModule*, void* out) {
                *static_cast<CmodImageHeader*>(out) = {20000, 1, (24 << 16) | CMOD_COLOR_RGB, CMOD_ORDER_NORMAL, nullptr};
                return std::int32_t(1);
            };
            up->line = [](CmodModule* m, std::uint8_t* line) {
                const Bytes& d = *static_cast<Source*>(m)->data;
                std::copy(d.begin(), d.end(), line);
                return std::int32_t(1);
            };
            up->free = cmod_free_block;
            const MdlutTable d{228, 8, 3, 3, std::uint8_t(c.g), table.data()};
            CmodModule* m = mdlut_module_new_generic(up, &d, CMOD_COLOR_RGB);
            ASSERT_EQ(m->status, 1);
            ours.resize(pixels.size());
            EXPECT_EQ(m->line(m, ours.data()), 1);
            m->free(m);
        } else {
            RstRead* s = RstTransformColorMDLUTLinear::create(
                colortest::image_reader(raster_header(20000, 1, 8, 3, rst_color_type_rgb()), pixels), 3, c.g,
                table.data(), nullptr, true);
            ASSERT_TRUE(s);
            RstEndPtr<RstRead> chain(s);
            ours = read_all(s);
        }
        ASSERT_EQ(ours.size(), theirs.size());
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
        EXPECT_LE(worst, 1) << c.path << " g " << c.g;
    }
}

TEST(RstLabOracle, CmykBesideImageMagick)
{
    SCAN_REQUIRE_TOOL("convert");
    // ImageMagick scales C, M and Y by 1 - K: the models agree where K = 0 or C = M = Y = 0.
    std::mt19937 rng(9);
    Bytes rgb;
    for (int p = 0; p < 600; ++p) {
        std::uint8_t v[3] = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
        if (p % 2)
            v[1] = v[2] = v[0]; // gray: C = M = Y = 0
        else
            v[p % 3] = 255; // white in one channel: K = 0
        rgb.insert(rgb.end(), v, v + 3);
    }
    scan_test::TempDir dir;
    scan_test::write_file(dir.path("in.rgb"), rgb);
    const std::string size = "600x1";
    auto r = scan_test::run_tool({"convert", "-size", size, "-depth", "8", "rgb:" + dir.path("in.rgb"), "-colorspace",
                                  "CMYK", "-depth", "8", "cmyk:" + dir.path("out.cmyk")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes theirs = scan_test::read_file(dir.path("out.cmyk"));
    const Bytes ours = convert(rgb, 600, rst_color_type_rgb(), rst_color_type_cmyk());
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_LE(std::abs(int(ours[i]) - int(theirs[i])), 1) << i;
    // And back.
    r = scan_test::run_tool({"convert", "-size", size, "-depth", "8", "cmyk:" + dir.path("out.cmyk"), "-colorspace",
                             "sRGB", "-depth", "8", "rgb:" + dir.path("back.rgb")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes back = scan_test::read_file(dir.path("back.rgb"));
    const Bytes ours_back = convert(theirs, 600, rst_color_type_cmyk(), rst_color_type_rgb());
    ASSERT_EQ(ours_back.size(), back.size());
    for (std::size_t i = 0; i < back.size(); ++i)
        EXPECT_LE(std::abs(int(ours_back[i]) - int(back[i])), 1) << i;
    // Elsewhere CMYK to gray follows s (1 - K) - (y_r C + y_g M + y_b Y) in one step.
    const Bytes cmyk = colortest::random_bytes(4 * 2000, 10);
    const Bytes gray = convert(cmyk, 2000, rst_color_type_cmyk(), rst_color_type_gray());
    const RstNumMatrixD& y = rst_luminance_row();
    for (std::size_t p = 0; p < 2000; ++p) {
        const double c = cmyk[p * 4] / 255.0, m = cmyk[p * 4 + 1] / 255.0, ye = cmyk[p * 4 + 2] / 255.0,
                     k = cmyk[p * 4 + 3] / 255.0;
        const double s = y(0, 0) + y(0, 1) + y(0, 2);
        const double v = std::min(1.0, std::max(0.0, s * (1 - k) - (y(0, 0) * c + y(0, 1) * m + y(0, 2) * ye)));
        EXPECT_LE(std::abs(gray[p] - v * 255), 1.0) << p;
    }
}

TEST(RstLabOracle, YCbCrBesideTurboJpeg)
{
    const int width = 97, height = 13;
    const Bytes rgb = colortest::random_bytes(std::size_t(width) * height * 3, 31);
    tjhandle h = tjInitCompress();
    ASSERT_TRUE(h);
    std::vector<Bytes> planes(3, Bytes(std::size_t(width) * height));
    unsigned char* dst[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    int strides[3] = {width, width, width};
    ASSERT_EQ(tjEncodeYUVPlanes(h, rgb.data(), width, 0, height, TJPF_RGB, dst, strides, TJSAMP_444, 0), 0)
        << tjGetErrorStr2(h);
    tjDestroy(h);
    RstRead* s = RstTransformColorTo::create(colortest::image_reader(rsttest::rgb_header(width, height), rgb),
                                             rst_color_type_ycbcr());
    ASSERT_TRUE(s);
    RstEndPtr<RstRead> chain(s);
    const Bytes ours = read_all(s);
    ASSERT_EQ(ours.size(), rgb.size());
    for (std::size_t p = 0; p < std::size_t(width) * height; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(std::abs(int(ours[p * 3 + std::size_t(c)]) - int(planes[std::size_t(c)][p])), 1) << p << " " << c;
}

} // namespace
