// The colour stages beside ImageMagick and netpbm on random pages: luminance by a 1 x 3 matrix stage,
// photometric reversal of gray, RGB and bilevel run lines, and the chroma low-pass kernels.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codec/RstDecodeRLE.h"
#include "codec/RstEncodeRLE.h"
#include "color/RstConvolutionFilter.h"
#include "color/RstReverseGray.h"
#include "color/RstTransformColorMatrix.h"
#include "color/RstTransformColorTo.h"
#include "color_test_util.h"
#include "support/oracle.h"

using colortest::Bytes;
using colortest::read_all;
using rsttest::raster_header;

namespace {

constexpr int kWidth = 173;
constexpr int kHeight = 61;

// A binary netpbm file: P4 (bits 1), P5 (one channel) or P6 (three channels) of 8-bit samples.
Bytes pnm(const Bytes& pixels, int width, int height, int channels, int bits = 8)
{
    const char* magic = bits == 1 ? "P4" : channels == 1 ? "P5" : "P6";
    std::string head = std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    if (bits != 1)
        head += "255\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// The pixel bytes of a binary netpbm file (the header's fields skipped, comments not expected).
Bytes pnm_pixels(const Bytes& file, int fields)
{
    std::size_t i = 0;
    for (int f = 0; f < fields && i < file.size(); ++f) {
        while (i < file.size() && std::isspace(file[i]))
            ++i;
        while (i < file.size() && !std::isspace(file[i]))
            ++i;
    }
    return Bytes(file.begin() + std::ptrdiff_t(std::min(i + 1, file.size())), file.end());
}

int max_difference(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size())
        return 1000;
    int d = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

} // namespace

TEST(RstColorOracle, LuminanceRowBesideImageMagick)
{
    SCAN_REQUIRE_TOOL("convert");
    const Bytes rgb = colortest::random_bytes(std::size_t(kWidth) * kHeight * 3, 21);
    scan_test::TempDir dir;
    scan_test::write_file(dir.path("in.ppm"), pnm(rgb, kWidth, kHeight, 3));
    const auto r = scan_test::run_tool(
        {"convert", dir.path("in.ppm"), "-grayscale", "Rec709Luma", "-depth", "8", dir.path("out.pgm")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes theirs = pnm_pixels(scan_test::read_file(dir.path("out.pgm")), 4);
    ASSERT_EQ(theirs.size(), std::size_t(kWidth) * kHeight);

    const double row[] = {0.21264952610441767, 0.7151686934404285, 0.07218178045515392};
    RstRead* s = RstTransformColorMatrix::create(colortest::image_reader(rsttest::rgb_header(kWidth, kHeight), rgb),
                                                 RstNumMatrixD(1, 3, row), rst_color_type_gray());
    ASSERT_NE(s, nullptr);
    const Bytes ours = read_all(s);
    s->end();
    EXPECT_LE(max_difference(ours, theirs), 1);

    // The router's RGB to gray route gives the same within one code.
    RstRead* routed = RstTransformColorTo::create(colortest::image_reader(rsttest::rgb_header(kWidth, kHeight), rgb),
                                                  rst_color_type_gray());
    ASSERT_NE(routed, nullptr);
    EXPECT_LE(max_difference(read_all(routed), theirs), 1);
    routed->end();
}

TEST(RstColorOracle, ReversalBesidePnminvert)
{
    SCAN_REQUIRE_TOOL("pnminvert");
    scan_test::TempDir dir;
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const Bytes page = colortest::random_bytes(std::size_t(kWidth) * kHeight * channels, 30 + channels);
        scan_test::write_file(dir.path("in.pnm"), pnm(page, kWidth, kHeight, channels));
        const auto r = scan_test::run_tool({"sh", "-c", "pnminvert " + dir.path("in.pnm") + " > " + dir.path("out.pnm")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const RstHeader h = channels == 1 ? rsttest::gray_header(kWidth, kHeight) : rsttest::rgb_header(kWidth, kHeight);
        RstRead* in = colortest::image_reader(h, page);
        RstRead* s = channels == 1 ? RstReverseGray::create(in, nullptr) : RstReverseRGB::create(in, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(read_all(s), pnm_pixels(scan_test::read_file(dir.path("out.pnm")), 4));
        s->end();
    }

    // A bilevel page handed on as run lines, reversed as runs and decoded again.
    const int row = (kWidth + 7) / 8;
    Bytes bits = colortest::random_bytes(std::size_t(row) * kHeight, 40);
    for (int y = 0; y < kHeight; ++y) {
        if (y % 7 == 0) // some lines all white or all black
            std::fill(bits.begin() + std::ptrdiff_t(y) * row, bits.begin() + std::ptrdiff_t(y + 1) * row, y % 2 ? 0xFF : 0);
        bits[std::size_t(y) * row + row - 1] &= static_cast<unsigned char>(0xFF << (8 - kWidth % 8));
    }
    scan_test::write_file(dir.path("in.pbm"), pnm(bits, kWidth, kHeight, 1, 1));
    const auto r = scan_test::run_tool({"sh", "-c", "pnminvert " + dir.path("in.pbm") + " > " + dir.path("out.pbm")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    RstRead* packed = colortest::image_reader(raster_header(kWidth, kHeight, 1, 1, rst_color_type_gray_reverse()), bits);
    RstRead* runs = RstEncodeRLE::create(packed);
    ASSERT_NE(runs, nullptr);
    RstRead* reversed = RstReverseGray::create(runs, nullptr);
    ASSERT_NE(reversed, nullptr);
    EXPECT_EQ(RstHeader(*reversed).color_type, rst_color_type_gray());
    RstRead* decoded = RstDecodeRLE::create(reversed);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(read_all(decoded), pnm_pixels(scan_test::read_file(dir.path("out.pbm")), 3));
    decoded->end();
}

TEST(RstColorOracle, ChromaKernelsBesideImageMagick)
{
    SCAN_REQUIRE_TOOL("convert");
    struct Case {
        const char* what;
        RstKernel kernel;
        const char* im_kernel;
    };
    const int k31[] = {1024, 2048, 1024};
    const int k33[] = {0, 682, 0, 682, 1365, 682, 0, 682, 0};
    const Case cases[] = {
        {"3 x 1", RstKernel(3, 1, 1, 0, k31), "3x1: 0.25,0.5,0.25"},
        {"3 x 3", RstKernel(3, 3, 1, 1, k33),
         "3x3: 0,0.166503906,0  0.166503906,0.333251953,0.166503906  0,0.166503906,0"},
    };
    scan_test::TempDir dir;
    const Bytes plane = colortest::random_bytes(std::size_t(kWidth) * kHeight, 50);
    scan_test::write_file(dir.path("in.pgm"), pnm(plane, kWidth, kHeight, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = scan_test::run_tool({"convert", dir.path("in.pgm"), "-virtual-pixel", "edge", "-morphology",
                                            "Convolve", c.im_kernel, "-depth", "8", dir.path("out.pgm")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Bytes theirs = pnm_pixels(scan_test::read_file(dir.path("out.pgm")), 4);
        ASSERT_EQ(theirs.size(), plane.size());
        RstRead* f = RstConvolutionFilter::create(colortest::image_reader(rsttest::gray_header(kWidth, kHeight), plane),
                                                  c.kernel, false);
        ASSERT_NE(f, nullptr);
        EXPECT_LE(max_difference(read_all(f), theirs), 1);
        f->end();
    }
}
