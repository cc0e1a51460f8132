#include <gtest/gtest.h>

#include <random>
#include <string>

#include "color/RstSelectPlaneMask.h"
#include "rst/geometry/geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

Image plane(int width, int height, int channels, unsigned seed)
{
    return random_image(width, height, 8, channels, seed);
}

// A mask whose selected pixels come in runs (so whole empty and full bytes occur); 8-bit masks use 255 and
// other non-zero values for "selected", 1-bit masks carry pad bits set to 1.
Image mask_image(int width, int height, int bits, unsigned seed, std::vector<std::vector<bool>>& selected)
{
    Image m{rsttest::raster_header(width, height, bits, 1, rst_color_type_gray()), {}};
    std::mt19937 rng(seed);
    selected.assign(std::size_t(height), std::vector<bool>(std::size_t(width)));
    for (int y = 0; y < height; ++y) {
        Bytes row(std::size_t(m.header.line_bytes()));
        bool on = rng() & 1;
        for (int x = 0; x < width;) {
            const int run = 1 + int(rng() % 20);
            for (int i = 0; i < run && x < width; ++i, ++x) {
                selected[y][x] = on;
                if (bits == 8)
                    row[std::size_t(x)] = on ? (rng() % 3 ? 255 : static_cast<unsigned char>(1 + rng() % 254)) : 0;
                else if (on)
                    row[std::size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
            on = !on;
        }
        if (bits == 1 && width % 8)
            row.back() |= static_cast<unsigned char>(0xFF >> (width % 8));
        m.rows.push_back(row);
    }
    return m;
}

std::vector<Bytes> select(const Image& mask, const Image& p0, const Image& p1)
{
    const std::vector<RstRead*> v{mask.reader(), p0.reader(), p1.reader()};
    RstRead* r = RstSelectPlaneMask::create(v);
    if (!r)
        return {};
    return drain(r);
}

std::string pnm(const char* magic, int width, int height, const std::vector<Bytes>& rows)
{
    std::string s = std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (const Bytes& r : rows)
        s.append(r.begin(), r.end());
    return s;
}

} // namespace

// ImageMagick's composite takes plane 1 where its mask is white; it works pixel by pixel, so the cases of
// one mask depth and channel count go to it side by side in one image. Four-channel planes go to it as gray
// images four times as wide, the mask widened alike.
TEST(RstSelectPlaneMask, MatchesImageMagickComposite)
{
    SCAN_REQUIRE_TOOL("composite");
    std::vector<int> widths;
    for (int w = 1; w <= 17; ++w)
        widths.push_back(w);
    widths.push_back(2481);
    const int height = 3;
    scan_test::TempDir dir;
    unsigned seed = 1;
    for (const int bits : {1, 8})
        for (const int channels : {1, 3, 4}) {
            const int factor = channels == 4 ? 4 : 1;
            std::vector<Bytes> mrows(height), p0rows(height), p1rows(height), got(height);
            int total = 0;
            for (const int width : widths) {
                std::vector<std::vector<bool>> selected;
                const Image m = mask_image(width, height, bits, seed++, selected);
                const Image p0 = plane(width, height, channels, seed++);
                const Image p1 = plane(width, height, channels, seed++);
                const std::vector<Bytes> out = select(m, p0, p1);
                ASSERT_EQ(out.size(), std::size_t(height));
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x)
                        mrows[y].insert(mrows[y].end(), factor, selected[y][x] ? 255 : 0);
                    p0rows[y].insert(p0rows[y].end(), p0.rows[y].begin(), p0.rows[y].end());
                    p1rows[y].insert(p1rows[y].end(), p1.rows[y].begin(), p1.rows[y].end());
                    got[y].insert(got[y].end(), out[y].begin(), out[y].end());
                }
                total += width * factor;
            }
            const char* magic = channels == 3 ? "P6" : "P5";
            scan_test::write_file(dir.path("m.pgm"), pnm("P5", total, height, mrows));
            scan_test::write_file(dir.path("p0.pnm"), pnm(magic, total, height, p0rows));
            scan_test::write_file(dir.path("p1.pnm"), pnm(magic, total, height, p1rows));
            const auto r = scan_test::run_tool(
                {"composite", dir.path("p1.pnm"), dir.path("p0.pnm"), dir.path("m.pgm"), dir.path("out.pnm")});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const Bytes file = scan_test::read_file(dir.path("out.pnm"));
            const std::size_t size = std::size_t(total) * height * (channels == 3 ? 3 : 1);
            ASSERT_GE(file.size(), size);
            const Bytes want(file.end() - std::ptrdiff_t(size), file.end());
            Bytes flat;
            for (const Bytes& row : got)
                flat.insert(flat.end(), row.begin(), row.end());
            ASSERT_EQ(flat, want) << bits << "-bit mask, " << channels << " channels";
        }
}

TEST(RstSelectPlaneMask, MaskBytesSelectTheirPixels)
{
    struct Case {
        int width;
        Bytes mask;
        std::string want; // '1' plane 1, '0' plane 0, per pixel
    };
    const Case cases[] = {
        {13, {0x00, 0xA8}, "0000000010101"},
        {13, {0x00, 0xAF}, "0000000010101"}, // pad bits set: never selected
        {8, {0x81}, "10000001"},
        {16, {0xFF, 0x00}, "1111111100000000"},
        {3, {0xE0}, "111"},
    };
    for (const Case& c : cases) {
        Image m{rsttest::raster_header(c.width, 1, 1, 1, rst_color_type_gray()), {c.mask}};
        const Image p0{rsttest::gray_header(c.width, 1), {Bytes(std::size_t(c.width), 10)}};
        const Image p1{rsttest::gray_header(c.width, 1), {Bytes(std::size_t(c.width), 200)}};
        const std::vector<Bytes> got = select(m, p0, p1);
        ASSERT_EQ(got.size(), 1u);
        std::string s;
        for (const unsigned char b : got[0])
            s += b == 200 ? '1' : '0';
        EXPECT_EQ(s, c.want) << c.width;
    }
}

TEST(RstSelectPlaneMask, SkippingThenReadingEqualsReadingThrough)
{
    for (const int bits : {1, 8}) {
        std::vector<std::vector<bool>> selected;
        const Image m = mask_image(21, 9, bits, 7, selected);
        const Image p0 = plane(21, 9, 3, 8), p1 = plane(21, 9, 3, 9);
        const std::vector<Bytes> through = select(m, p0, p1);
        ASSERT_EQ(through.size(), 9u);
        const std::vector<RstRead*> v{m.reader(), p0.reader(), p1.reader()};
        RstRead* r = RstSelectPlaneMask::create(v);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->skip(0), 0);
        EXPECT_EQ(r->skip(4), 4);
        EXPECT_EQ(rsttest::read_line(r), through[4]);
        r->reset();
        EXPECT_EQ(rsttest::read_line(r), through[0]);
        EXPECT_EQ(r->skip(20), 8);
        EXPECT_TRUE(rsttest::read_line(r).empty());
        r->end();
    }
}

TEST(RstSelectPlaneMask, ShortRowEndsTheImage)
{
    std::vector<std::vector<bool>> selected;
    Image m = mask_image(10, 4, 8, 3, selected);
    Image p1 = plane(10, 4, 1, 4);
    p1.rows[2].pop_back();
    const std::vector<Bytes> got = select(m, plane(10, 4, 1, 5), p1);
    EXPECT_EQ(got.size(), 2u);
}

TEST(RstSelectPlaneMask, RefusalsLeaveTheInputsToTheirHolder)
{
    using Make = RstRead* (*)(const std::vector<RstRead*>*);
    struct Case {
        const char* what;
        Make make;
        int mask_bits, mask_channels, plane_channels, plane1_channels;
        bool rgb_plane1, coded_plane0, wide_rows_plane0, short_mask;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"planes of 2 channels", RstSelectPlaneMask::create, 8, 1, 2, 2, false, false, false, false, -50,
         "RstSelectPlaneMask8::create()"},
        {"planes of 2 channels, 1-bit mask", RstSelectPlaneMask::create, 1, 1, 2, 2, false, false, false, false, -50,
         "RstSelectPlaneMask1::create()"},
        {"mask of 2 channels", RstSelectPlaneMask::create, 8, 2, 1, 1, false, false, false, false, -3,
         "RstSelectPlaneMask::create()"},
        {"planes of other colour types", RstSelectPlaneMask::create, 8, 1, 1, 1, true, false, false, false, -3,
         "RstSelectPlaneMask::create()"},
        {"mask of 4 bits", RstSelectPlaneMask::create, 4, 1, 1, 1, false, false, false, false, -50,
         "RstSelectPlaneMask::create()"},
        {"unequal channels", RstSelectPlaneMask::create, 8, 1, 3, 4, false, false, false, false, -3,
         "RstSelectPlaneMask::create()"},
        {"coded plane 0", RstSelectPlaneMask::create, 8, 1, 1, 1, false, true, false, false, -3,
         "RstSelectPlaneMask::create()"},
        {"plane 0 rows wider than its line", RstSelectPlaneMask::create, 1, 1, 1, 1, false, false, true, false, -3,
         "RstSelectPlaneMask::create()"},
        {"mask of another height", RstSelectPlaneMask::create, 8, 1, 1, 1, false, false, false, true, -3,
         "RstSelectPlaneMask::create()"},
        {"8-bit mask to the 1-bit family", RstSelectPlaneMask1::create, 8, 1, 1, 1, false, false, false, false, -3,
         "RstSelectPlaneMask1::create()"},
        {"leaf of another channel count", RstSelectPlane24Mask1::create, 1, 1, 1, 1, false, false, false, false, -3,
         "RstSelectPlane24Mask1::create()"},
        {"leaf of another mask depth", RstSelectPlane8Mask8::create, 1, 1, 1, 1, false, false, false, false, -3,
         "RstSelectPlane8Mask8::create()"},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        Image m{rsttest::raster_header(9, c.short_mask ? 2 : 3, c.mask_bits, c.mask_channels, rst_color_type_gray()), {}};
        Image p0 = plane(9, 3, c.plane_channels, 1);
        Image p1 = plane(9, 3, c.plane1_channels, 2);
        if (c.rgb_plane1)
            p1.header.color_type = rst_color_type_gray_reverse();
        if (c.coded_plane0)
            p0.header.encode_type = RST_ENCODE_PACKBITS;
        bool gone[3] = {false, false, false};
        rsttest::VectorReader* r[3] = {m.reader(), p0.reader(), p1.reader()};
        if (c.wide_rows_plane0)
            r[1]->set_row_bytes(p0.header.line_bytes() + 8);
        for (int i = 0; i < 3; ++i)
            r[i]->deleted = &gone[i];
        const std::vector<RstRead*> v{r[0], r[1], r[2]};
        EXPECT_EQ(c.make(&v), nullptr) << c.what;
        EXPECT_TRUE(status.has(c.code, c.text)) << c.what;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(gone[i]) << c.what;
            r[i]->end();
            EXPECT_TRUE(gone[i]) << c.what;
        }
    }
    RecordingStatus status;
    const Image p = plane(4, 1, 1, 3);
    RstRead* a = p.reader();
    const std::vector<RstRead*> two{a, p.reader()};
    EXPECT_EQ(RstSelectPlaneMask::create(two), nullptr);
    const std::vector<RstRead*> with_null{a, nullptr, two[1]};
    EXPECT_EQ(RstSelectPlaneMask::create(with_null), nullptr);
    EXPECT_EQ(RstSelectPlaneMask::create(nullptr), nullptr);
    EXPECT_EQ(status.count(-2, "RstSelectPlaneMask()"), 3);
    a->end();
    two[1]->end();
}
