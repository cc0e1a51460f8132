#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/RstScaleMaskRef.h"
#include "rst/geometry/geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

using Make = RstRead* (*)(RstRead*, RstRead*, std::uint32_t, std::uint32_t);

Image gray_mask(int width, int height, unsigned char (*value)(int x, int y))
{
    Image m{rsttest::gray_header(width, height), {}};
    for (int y = 0; y < height; ++y) {
        Bytes row(static_cast<std::size_t>(width), 0);
        for (int x = 0; x < width; ++x)
            row[std::size_t(x)] = value(x, y);
        m.rows.push_back(row);
    }
    return m;
}

// Pixels of the class (mask value `cls`) hold `constant`, the others random values.
Image constant_on_class(const Image& mask, int channels, unsigned char cls, unsigned char constant, unsigned seed)
{
    Image im = random_image(mask.width(), mask.height(), 8, channels, seed);
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            if (mask.rows[y][x] == cls)
                for (int s = 0; s < channels; ++s)
                    im.rows[y][std::size_t(x * channels + s)] = constant;
    return im;
}

std::string pgm(const Image& im)
{
    std::string s = "P5\n" + std::to_string(im.width()) + " " + std::to_string(im.height()) + "\n255\n";
    for (const Bytes& r : im.rows)
        s.append(r.begin(), r.end());
    return s;
}

} // namespace

// Every window of the cubic family holds a mask-0 cell (mask 0 on even columns of even rows), every window
// of the linear family a 255 cell (255 on even columns, the width odd so the right border is one): an image
// constant on that class scales to exactly the constant.
TEST(RstScaleMaskRef, ImageConstantOnTheClassScalesToTheConstant)
{
    struct Family {
        const char* name;
        Make make;
        unsigned char cls;
        unsigned char (*mask)(int x, int y);
    };
    const Family families[] = {
        {"cubic", RstScaleMaskRefCC::create, 0,
         [](int x, int y) -> unsigned char { return x % 2 == 0 && y % 2 == 0 ? 0 : 255; }},
        {"linear", RstScaleMaskRefLI::create, 255,
         [](int x, int) -> unsigned char { return x % 2 == 0 ? 255 : 0; }},
    };
    const int W = 11, H = 7;
    for (const Family& f : families)
        for (const int channels : {1, 3, 4})
            for (const double factor : {2.0, 2.5, 3.0}) {
                const Image mask = gray_mask(W, H, f.mask);
                const Image image = constant_on_class(mask, channels, f.cls, 77, 5);
                const auto tw = std::uint32_t(W * factor), th = std::uint32_t(H * factor);
                RstRead* r = f.make(image.reader(), mask.reader(), tw, th);
                ASSERT_TRUE(r);
                const std::vector<Bytes> rows = drain(r);
                ASSERT_EQ(rows.size(), th);
                for (std::uint32_t y = 0; y < th; ++y)
                    for (std::uint32_t i = 0; i < tw * std::uint32_t(channels); ++i)
                        ASSERT_EQ(rows[y][i], 77) << f.name << ", " << channels << " channels, x" << factor
                                                  << ": byte " << i << " of row " << y;
            }
}

// Through the pairing: a 1-bit mask that is the class pattern enlarged twice is brought back to the
// image's size (nearest neighbour for the cubic method, the linear self-reduction for the linear one).
TEST(RstScaleMaskRef, PairingBringsABilevelMaskToTheImage)
{
    const int W = 11, H = 7;
    for (const int method : {0, 1}) {
        const unsigned char cls = method == 1 ? 0 : 255;
        const Image coarse = gray_mask(W, H, method == 1 ? [](int x, int y) -> unsigned char {
            return x % 2 == 0 && y % 2 == 0 ? 0 : 255;
        } : [](int x, int) -> unsigned char { return x % 2 == 0 ? 255 : 0; });
        Image fine{rsttest::raster_header(2 * W, 2 * H, 1, 1, rst_color_type_gray()), {}};
        for (int y = 0; y < 2 * H; ++y) {
            Bytes row(static_cast<std::size_t>(fine.header.line_bytes()), 0);
            for (int x = 0; x < 2 * W; ++x)
                if (coarse.rows[y / 2][x / 2])
                    row[std::size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            fine.rows.push_back(row);
        }
        const Image image = constant_on_class(coarse, 3, cls, 77, 6);
        RstRead* r = RstScaleMaskRef::create(image.reader(), fine.reader(), method);
        ASSERT_TRUE(r);
        const std::vector<Bytes> rows = drain(r);
        ASSERT_EQ(rows.size(), std::size_t(2 * H));
        for (const Bytes& row : rows)
            EXPECT_EQ(row, Bytes(std::size_t(2 * W * 3), 77)) << "method " << method;
    }
}

// With a mask wholly of the class the linear family is plain bilinear interpolation.
TEST(RstScaleMaskRef, AllClassLinearMatchesImageMagickBilinear)
{
    SCAN_REQUIRE_TOOL("convert");
    const int W = 23, H = 17;
    Image image{rsttest::gray_header(W, H), {}};
    for (int y = 0; y < H; ++y) {
        Bytes row(static_cast<std::size_t>(W), 0);
        for (int x = 0; x < W; ++x)
            row[std::size_t(x)] = static_cast<unsigned char>(128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.25));
        image.rows.push_back(row);
    }
    scan_test::TempDir dir;
    scan_test::write_file(dir.path("in.pgm"), pgm(image));
    for (const int factor : {2, 3}) {
        Image mask{rsttest::raster_header(W * factor, H * factor, 1, 1, rst_color_type_gray()), {}};
        mask.rows.assign(std::size_t(H * factor), Bytes(std::size_t(mask.header.line_bytes()), 0xFF));
        RstRead* r = RstScaleMaskRef::create(image.reader(), mask.reader(), 0);
        ASSERT_TRUE(r);
        const std::vector<Bytes> rows = drain(r);
        ASSERT_EQ(rows.size(), std::size_t(H * factor));
        const auto t = scan_test::run_tool({"convert", dir.path("in.pgm"), "-interpolate", "bilinear",
                                            "-interpolative-resize", std::to_string(factor * 100) + "%", "pgm:-"});
        ASSERT_EQ(t.exit_code, 0) << t.err;
        const std::size_t size = std::size_t(W * factor) * std::size_t(H * factor);
        ASSERT_GE(t.out.size(), size);
        const unsigned char* want = reinterpret_cast<const unsigned char*>(t.out.data()) + t.out.size() - size;
        for (int y = 0; y < H * factor; ++y)
            for (int x = 0; x < W * factor; ++x)
                ASSERT_NEAR(rows[y][x], want[std::size_t(y) * std::size_t(W * factor) + std::size_t(x)], 1)
                    << "x" << factor << " pixel " << x << "," << y;
    }
}

TEST(RstScaleMaskRef, LinearSelfReductionOfABilevelMaskKeepsEverySetPixel)
{
    const int W = 9, H = 6;
    const Image fine = gray_mask(2 * W, 2 * H, [](int x, int y) -> unsigned char {
        return (x * 7 + y * 3) % 11 == 0 ? 255 : 0;
    });
    RstRead* r = RstScaleMaskRefLI::create(fine.reader(), fine.reader(), W, H);
    ASSERT_TRUE(r);
    const std::vector<Bytes> rows = drain(r);
    ASSERT_EQ(rows.size(), std::size_t(H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool any = fine.rows[2 * y][2 * x] || fine.rows[2 * y][2 * x + 1] || fine.rows[2 * y + 1][2 * x] ||
                             fine.rows[2 * y + 1][2 * x + 1];
            EXPECT_EQ(rows[y][x], any ? 255 : 0) << x << "," << y;
        }
}

TEST(RstScaleMaskRef, CubicOvershootIsLimitedNotWrapped)
{
    Image image{rsttest::gray_header(8, 2), {}};
    image.rows.assign(2, Bytes{0, 0, 0, 0, 255, 255, 255, 255});
    const Image mask = gray_mask(8, 2, [](int, int) -> unsigned char { return 0; });
    const std::vector<Bytes> rows = drain(RstScaleMaskRefCC::create(image.reader(), mask.reader(), 24, 6));
    ASSERT_EQ(rows.size(), 6u);
    for (const Bytes& row : rows) {
        EXPECT_EQ(row.front(), 0);
        EXPECT_EQ(row.back(), 255);
        for (std::size_t i = 1; i < row.size(); ++i)
            EXPECT_GE(row[i], row[i - 1]) << i;
    }
}

TEST(RstScaleMaskRef, OneRowImagesResetAndEqualSizes)
{
    for (const Make make : {Make(RstScaleMaskRefCC::create), Make(RstScaleMaskRefLI::create)}) {
        const Image image = random_image(10, 1, 8, 3, 3);
        const Image mask = gray_mask(10, 1, [](int x, int) -> unsigned char { return x < 5 ? 0 : 255; });
        RstRead* r = make(image.reader(), mask.reader(), 25, 4);
        ASSERT_TRUE(r);
        std::vector<Bytes> first;
        for (int i = 0; i < 4; ++i)
            first.push_back(rsttest::read_line(r));
        EXPECT_TRUE(rsttest::read_line(r).empty());
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(first[i], first[0]);
        r->reset();
        EXPECT_EQ(drain(r), first);

        RstRead* in = image.reader();
        auto* m = mask.reader();
        bool gone = false;
        m->deleted = &gone;
        EXPECT_EQ(make(in, m, 10, 1), in);
        EXPECT_TRUE(gone);
        in->end();
    }
    const Image image = random_image(6, 5, 8, 1, 4);
    Image same{rsttest::raster_header(6, 5, 1, 1, rst_color_type_gray()), {}};
    same.rows.assign(5, Bytes{0xA0});
    RstRead* in = image.reader();
    EXPECT_EQ(RstScaleMaskRef::create(in, same.reader(), 1), in);
    EXPECT_EQ(drain(in), image.rows);
}

TEST(RstScaleMaskRef, RefusalsLeaveTheInputsToTheirHolder)
{
    using Pair = RstRead* (*)(RstRead*, RstRead*);
    struct Case {
        const char* what;
        RstHeader image, mask;
        Pair make;
        int code;
        const char* text;
    };
    const RstHeader gray = rsttest::gray_header(8, 6);
    const RstHeader big_mask = rsttest::raster_header(16, 12, 1, 1, rst_color_type_gray());
    const RstHeader wide = rsttest::gray_header(600000, 2);
    RstHeader two = gray;
    two.samples_per_pixel = 2;
    RstHeader coded = gray;
    coded.encode_type = RST_ENCODE_PACKBITS;
    const Case cases[] = {
        {"method 2", gray, big_mask, [](RstRead* i, RstRead* m) { return RstScaleMaskRef::create(i, m, 2); }, -2,
         "RstScaleMaskRef::create()"},
        {"mask smaller than the image", big_mask, gray,
         [](RstRead* i, RstRead* m) { return RstScaleMaskRef::create(i, m, 1); }, -3, "RstScaleMaskRef::create()"},
        {"image of 2 samples", two, big_mask, [](RstRead* i, RstRead* m) { return RstScaleMaskRef::create(i, m, 0); },
         -3, "RstScaleMaskRef::create()"},
        {"image beyond the design", wide, rsttest::gray_header(600000, 4),
         [](RstRead* i, RstRead* m) { return RstScaleMaskRef::create(i, m, 1); }, -2, "RstScaleMaskRef::create()"},
        {"family mask of another size", gray, rsttest::gray_header(16, 12),
         [](RstRead* i, RstRead* m) { return RstScaleMaskRefCC::create(i, m, 16, 12); }, -3,
         "RstScaleMaskRefCC::create()"},
        {"family mask of 1 bit", gray, rsttest::raster_header(8, 6, 1, 1, rst_color_type_gray()),
         [](RstRead* i, RstRead* m) { return RstScaleMaskRefLI::create(i, m, 16, 12); }, -3,
         "RstScaleMaskRefLI::create()"},
        {"coded image", coded, gray, [](RstRead* i, RstRead* m) { return RstScaleMaskRefLI24::create(i, m, 16, 12); },
         -3, "RstScaleMaskRefLI24::create()"},
        {"leaf zero size", gray, gray, [](RstRead* i, RstRead* m) { return RstScaleMaskRefCC8::create(i, m, 0, 12); },
         -2, "RstScaleMaskRefCC8::create()"},
        {"family beyond the design", wide, rsttest::gray_header(600000, 2),
         [](RstRead* i, RstRead* m) { return RstScaleMaskRefCC::create(i, m, 700000, 4); }, -2,
         "RstScaleMaskRefCC::create()"},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        auto* image = new rsttest::VectorReader(c.image, {});
        auto* mask = new rsttest::VectorReader(c.mask, {});
        bool gone[2] = {false, false};
        image->deleted = &gone[0];
        mask->deleted = &gone[1];
        EXPECT_EQ(c.make(image, mask), nullptr) << c.what;
        EXPECT_TRUE(status.has(c.code, c.text)) << c.what;
        EXPECT_FALSE(gone[0] || gone[1]) << c.what;
        image->end();
        mask->end();
        EXPECT_TRUE(gone[0] && gone[1]) << c.what;
    }
}
