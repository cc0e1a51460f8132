#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>

#include "color/RstConformAttribute.h"
#include "color/RstPixelConditionalOperation.h"
#include "rst/geometry/geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

using Command = RstPixelConditionalOPCommand<RstPixelOperator::Opaque>;

// A 1-bit mask with runs of set bits; the pad bits of each row are set and must never select.
struct Mask {
    Image image;
    std::vector<std::vector<bool>> set;
};

Mask bit_mask(int width, int height, unsigned seed)
{
    Mask m{{rsttest::raster_header(width, height, 1, 1, rst_color_type_gray()), {}}, {}};
    std::mt19937 rng(seed);
    m.set.assign(std::size_t(height), std::vector<bool>(std::size_t(width)));
    for (int y = 0; y < height; ++y) {
        Bytes row(std::size_t(m.image.header.line_bytes()));
        for (int x = 0; x < width; ++x) {
            // Whole empty and full bytes as well as mixed ones.
            const int kind = (x / 8 + y) % 3;
            const bool on = kind == 0 ? false : kind == 1 ? true : (rng() & 1) != 0;
            m.set[y][x] = on;
            if (on)
                row[std::size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
        if (width % 8)
            row.back() |= static_cast<unsigned char>(0xFF >> (width % 8));
        m.image.rows.push_back(row);
    }
    return m;
}

std::vector<Bytes> draw(const Image& base, const Image& mask, const Image& fg, int x, int y)
{
    Command command;
    RstRead* r = RstPixelConditionalOperation::create(base.reader(), mask.reader(), fg.reader(), command, x, y);
    if (!r)
        return {};
    return drain(r);
}

std::string pnm_header(const char* magic, int width, int height, bool maxval = true)
{
    return std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
           (maxval ? "255\n" : "");
}

std::string pnm(const char* magic, const Image& im, bool maxval = true)
{
    std::string s = pnm_header(magic, im.width(), im.height(), maxval);
    for (const Bytes& r : im.rows)
        s.append(r.begin(), r.end());
    return s;
}

struct Placement {
    int mask_width, mask_height, fg_extra_width, x, y;
};

std::vector<Placement> placements(int base_width, int base_height)
{
    std::vector<Placement> p;
    for (const int w : {1, 7, 8, 9, 13, 17})
        for (const int x : {0, 3, 8, 13})
            p.push_back({w, 5, 3, x, 2});
    const int W = base_width, H = base_height;
    p.push_back({16, 8, 0, -4, 2});             // left, down to the last row
    p.push_back({11, 4, 9, 5, 1});              // foreground far wider than the mask
    p.push_back({13, 5, 2, -5, 3});             // partly left
    p.push_back({9, 5, 3, W - 4, 0});           // partly right
    p.push_back({17, 5, 1, 6, -3});             // partly above
    p.push_back({8, 5, 2, 10, H - 2});          // partly below
    p.push_back({17, 6, 2, -4, -2});            // top-left corner
    p.push_back({12, 6, 3, W - 5, H - 3});      // bottom-right corner
    p.push_back({W + 6, H + 4, 0, -3, -2});     // over every edge
    p.push_back({13, 5, 0, -13, 2});            // wholly outside on each side
    p.push_back({13, 5, 0, W, 2});
    p.push_back({13, 5, 0, 3, H});
    p.push_back({13, 5, 0, 3, -5});
    return p;
}

} // namespace

// ImageMagick draws each placement onto its own band of one tall canvas, the mask widened to the canvas
// and white where a bit is set.
TEST(RstPixelConditionalOperation, MatchesImageMagickCompositeOn8BitBases)
{
    SCAN_REQUIRE_TOOL("convert");
    const int W = 40, H = 10;
    for (const int channels : {1, 3}) {
        const std::vector<Placement> cases = placements(W, H);
        scan_test::TempDir dir;
        const char* magic = channels == 3 ? "P6" : "P5";
        Image canvas{rsttest::raster_header(W, H * int(cases.size()), 8, channels,
                                            channels == 3 ? rst_color_type_rgb() : rst_color_type_gray()),
                     {}};
        std::vector<Bytes> ours;
        std::vector<std::string> args{"convert", dir.path("base.pnm")};
        unsigned seed = 10;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Placement& c = cases[i];
            const Image base = random_image(W, H, 8, channels, seed++);
            const Mask mask = bit_mask(c.mask_width, c.mask_height, seed++);
            const Image fg = random_image(c.mask_width + c.fg_extra_width, c.mask_height + 1, 8, channels, seed++);
            const std::vector<Bytes> got = draw(base, mask.image, fg, c.x, c.y);
            ASSERT_EQ(got.size(), std::size_t(H)) << i;
            ours.insert(ours.end(), got.begin(), got.end());
            canvas.rows.insert(canvas.rows.end(), base.rows.begin(), base.rows.end());

            const int band = H * int(i);
            Image wide{rsttest::gray_header(W, canvas.height()), {}};
            wide.rows.assign(std::size_t(canvas.height()), Bytes(std::size_t(W)));
            for (int my = 0; my < c.mask_height; ++my)
                for (int mx = 0; mx < c.mask_width; ++mx) {
                    const int bx = c.x + mx, by = c.y + my;
                    if (mask.set[my][mx] && bx >= 0 && bx < W && by >= 0 && by < H)
                        wide.rows[std::size_t(band + by)][std::size_t(bx)] = 255;
                }
            const std::string n = std::to_string(i);
            scan_test::write_file(dir.path("fg" + n + ".pnm"), pnm(magic, fg));
            scan_test::write_file(dir.path("m" + n + ".pgm"), pnm("P5", wide));
            char geometry[32];
            std::snprintf(geometry, sizeof geometry, "%+d%+d", c.x, band + c.y);
            for (const std::string& a : {dir.path("fg" + n + ".pnm"), dir.path("m" + n + ".pgm"),
                                         std::string("-geometry"), std::string(geometry), std::string("-composite")})
                args.push_back(a);
        }
        scan_test::write_file(dir.path("base.pnm"), pnm(magic, canvas));
        args.push_back(dir.path("out.pnm"));
        const auto r = scan_test::run_tool(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Bytes file = scan_test::read_file(dir.path("out.pnm"));
        const std::size_t row = std::size_t(W) * channels;
        ASSERT_GE(file.size(), row * ours.size());
        const unsigned char* want = file.data() + file.size() - row * ours.size();
        for (std::size_t y = 0; y < ours.size(); ++y) {
            const Placement& c = cases[y / H];
            ASSERT_EQ(ours[y], Bytes(want + y * row, want + (y + 1) * row))
                << channels << " channels, mask " << c.mask_width << "x" << c.mask_height << " at " << c.x << ","
                << c.y << ", band row " << y % H;
        }
    }
}

// netpbm's pamcomp draws the foreground through an alpha image of its own size.
TEST(RstPixelConditionalOperation, MatchesPamcompOn1BitBases)
{
    SCAN_REQUIRE_TOOL("pamcomp");
    const int W = 45, H = 10;
    scan_test::TempDir dir;
    unsigned seed = 100;
    for (const Placement& c : placements(W, H)) {
        const Image base = random_image(W, H, 1, 1, seed++);
        const Mask mask = bit_mask(c.mask_width, c.mask_height, seed++);
        const Image fg = random_image(c.mask_width + c.fg_extra_width, c.mask_height + 1, 1, 1, seed++);
        const std::vector<Bytes> got = draw(base, mask.image, fg, c.x, c.y);
        ASSERT_EQ(got.size(), std::size_t(H));

        Image alpha{rsttest::gray_header(fg.width(), fg.height()), {}};
        alpha.rows.assign(std::size_t(fg.height()), Bytes(std::size_t(fg.width())));
        for (int my = 0; my < c.mask_height; ++my)
            for (int mx = 0; mx < c.mask_width; ++mx)
                alpha.rows[std::size_t(my)][std::size_t(mx)] = mask.set[my][mx] ? 255 : 0;
        scan_test::write_file(dir.path("base.pbm"), pnm("P4", base, false));
        scan_test::write_file(dir.path("fg.pbm"), pnm("P4", fg, false));
        scan_test::write_file(dir.path("alpha.pgm"), pnm("P5", alpha));
        const auto r = scan_test::run_tool({"pamcomp", "-xoff=" + std::to_string(c.x), "-yoff=" + std::to_string(c.y),
                                            "-alpha=" + dir.path("alpha.pgm"), dir.path("fg.pbm"),
                                            dir.path("base.pbm")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Bytes file(r.out.begin(), r.out.end());
        const std::size_t row = std::size_t(base.header.line_bytes());
        ASSERT_GE(file.size(), row * H);
        const unsigned char* want = file.data() + file.size() - row * H;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int bit = 0x80 >> (x % 8);
                ASSERT_EQ(got[y][std::size_t(x / 8)] & bit, want[std::size_t(y) * row + std::size_t(x / 8)] & bit)
                    << "mask " << c.mask_width << "x" << c.mask_height << " at " << c.x << "," << c.y << ": pixel "
                    << x << "," << y;
            }
    }
}

TEST(RstPixelConditionalOperation, DrawWhollyOutsideReturnsTheBaseAndEndsMaskAndForeground)
{
    struct Case {
        int x, y;
    };
    const Case cases[] = {{-13, 0}, {40, 0}, {0, 10}, {0, -5}, {INT_MIN, 0}, {0, INT_MIN}, {INT_MAX - 2, 0},
                          {0, INT_MAX}, {INT_MIN, INT_MIN}};
    for (const Case& c : cases) {
        const Image base = random_image(40, 10, 8, 1, 1);
        const Mask mask = bit_mask(13, 5, 2);
        const Image fg = random_image(20, 9, 8, 1, 3);
        RstRead* b = base.reader();
        rsttest::VectorReader* m = mask.image.reader();
        rsttest::VectorReader* f = fg.reader();
        bool mask_gone = false, fg_gone = false;
        m->deleted = &mask_gone;
        f->deleted = &fg_gone;
        Command command;
        EXPECT_EQ(RstPixelConditionalOperation::create(b, m, f, command, c.x, c.y), b) << c.x << "," << c.y;
        EXPECT_TRUE(mask_gone && fg_gone) << c.x << "," << c.y;
        EXPECT_EQ(drain(b), base.rows);
    }
}

TEST(RstPixelConditionalOperation, ConformingMakesBaseAndForegroundAgree)
{
    // An 8-bit gray base under an RGB foreground is drawn in RGB.
    {
        const Image base = random_image(12, 3, 8, 1, 1);
        const Image fg = random_image(12, 3, 8, 3, 2);
        Image all{rsttest::raster_header(12, 3, 1, 1, rst_color_type_gray()), {}};
        all.rows.assign(3, Bytes{0xFF, 0x00});
        Command command;
        RstRead* r = RstPixelConditionalOperation::create(base.reader(), all.reader(), fg.reader(), command, 0, 0);
        ASSERT_TRUE(r);
        const RstHeader h(r);
        EXPECT_EQ(h.samples_per_pixel, 3);
        EXPECT_EQ(h.color_type, rst_color_type_rgb());
        const std::vector<Bytes> rows = drain(r);
        ASSERT_EQ(rows.size(), 3u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 12; ++x)
                for (int s = 0; s < 3; ++s)
                    ASSERT_EQ(rows[y][3 * x + s], x < 8 ? fg.rows[y][3 * x + s] : base.rows[y][x]) << x << "," << y;
    }
    // A 1-bit gray foreground on an 8-bit gray base becomes 0 and 255.
    {
        const Image base = random_image(10, 2, 8, 1, 3);
        Image fg{rsttest::raster_header(10, 2, 1, 1, rst_color_type_gray()), {Bytes{0xA5, 0xC0}, Bytes{0x0F, 0x40}}};
        Image all{rsttest::raster_header(10, 2, 1, 1, rst_color_type_gray()), {}};
        all.rows.assign(2, Bytes{0xFF, 0xC0});
        const std::vector<Bytes> rows = draw(base, all, fg, 0, 0);
        ASSERT_EQ(rows.size(), 2u);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_EQ(rows[y][x], (fg.rows[y][x / 8] & (0x80 >> (x % 8))) ? 255 : 0) << x << "," << y;
    }
    // Base and foreground with equal colormaps are both expanded through them.
    {
        const unsigned char entries[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
        RstColormapPtr a(new RstColormap(8, 3, 4, entries));
        RstColormapPtr b(new RstColormap(8, 3, 4, entries));
        Image base{rsttest::raster_header(4, 1, 8, 1, rst_color_type_rgb()), {Bytes{0, 1, 2, 3}}};
        base.header.colormap = a;
        Image fg{rsttest::raster_header(4, 1, 8, 1, rst_color_type_rgb()), {Bytes{3, 3, 3, 3}}};
        fg.header.colormap = b;
        Image mask{rsttest::raster_header(4, 1, 1, 1, rst_color_type_gray()), {Bytes{0x50}}};
        const std::vector<Bytes> rows = draw(base, mask, fg, 0, 0);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], (Bytes{10, 20, 30, 100, 110, 120, 70, 80, 90, 100, 110, 120}));
    }
}

TEST(RstPixelConditionalOperation, RefusalsLeaveTheInputsToTheirHolder)
{
    const RstHeader gray8 = rsttest::gray_header(16, 4);
    const RstHeader gray1 = rsttest::raster_header(16, 4, 1, 1, rst_color_type_gray());
    RstHeader base16 = gray8;
    base16.bits_per_sample = 16;
    const RstHeader rle1 = rsttest::raster_header(16, 4, 1, 1, rst_color_type_gray(), RST_ENCODE_RLE);
    struct Case {
        const char* what;
        RstHeader base, mask, fg;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"16-bit base", base16, gray1, gray8, -50, "RstConformAttribute::conform()"},
        // Rows of runs that already match a 1-bit target stay coded and are refused before any row.
        {"run-coded foreground on a 1-bit base", gray1, gray1, rle1, -2, "RstPixelConditionalOP1<OPBin>::create()"},
        {"run-coded mask", gray8, rle1, gray8, -2, "RstPixelConditionalOP8<OPBin>::create()"},
        {"8-bit mask", gray8, gray8, gray8, -2, "RstPixelConditionalOP8<OPBin>::create()"},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        const auto blank = [](const RstHeader& h) {
            return new rsttest::VectorReader(h, std::vector<Bytes>(4, Bytes(std::size_t(h.row_bytes()))));
        };
        rsttest::VectorReader* r[3] = {blank(c.base), blank(c.mask), blank(c.fg)};
        bool gone[3] = {false, false, false};
        for (int i = 0; i < 3; ++i)
            r[i]->deleted = &gone[i];
        Command command;
        EXPECT_EQ(RstPixelConditionalOperation::create(r[0], r[1], r[2], command, 1, 1), nullptr) << c.what;
        EXPECT_TRUE(status.has(c.code, c.text)) << c.what;
        EXPECT_EQ(r[0]->reads + r[1]->reads + r[2]->reads, 0) << c.what;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(gone[i]) << c.what;
            r[i]->end();
            EXPECT_TRUE(gone[i]) << c.what;
        }
    }
    RecordingStatus status;
    const Image base = random_image(8, 2, 8, 1, 1);
    RstRead* b = base.reader();
    Command command;
    EXPECT_EQ(RstPixelConditionalOperation::create(b, nullptr, b, command, 0, 0), nullptr);
    EXPECT_TRUE(status.has(-2, "RstPixelConditionalOperation::create()"));
    std::vector<RstRead*> two{b, b};
    EXPECT_EQ(command.create(&two, 0, 0, true), nullptr);
    EXPECT_TRUE(status.has(-2, "RstPixelConditionalOPCommand<OPBin>::create()"));
    EXPECT_EQ(RstPixelConditionalOP<RstPixelOperator::Opaque>::create(&two, 0, 0), nullptr);
    EXPECT_TRUE(status.has(-2, "RstPixelConditionalOP<OPBin>::create()"));
    b->end();
}

TEST(RstConformAttribute, TargetsAndStrategy)
{
    RecordingStatus status;
    RstBinarize::EDFloyd floyd;
    RstConformAttribute conforming(&floyd);
    {
        RstRead* r = random_image(9, 2, 8, 1, 1).reader();
        RstRead* const original = r;
        RstHeader target = rsttest::raster_header(9, 2, 1, 1, rst_color_type_gray());
        target.colormap = RstColormapPtr(new RstColormap(8, 3, 2));
        EXPECT_FALSE(conforming.conform(r, target, 3));
        EXPECT_TRUE(status.has(-2, "RstConformAttribute::conform()"));
        target.colormap.reset();
        target.bits_per_sample = 4;
        EXPECT_FALSE(conforming.conform(r, target, 3));
        EXPECT_TRUE(status.has(-50, "RstConformAttribute::conform()"));
        EXPECT_EQ(r, original);
        r->end();
    }
    {
        // 8-bit gray against a 1-bit target is binarised; mode 1 then codes it as rows of runs.
        RstRead* r = random_image(9, 2, 8, 1, 1).reader();
        const RstHeader target = rsttest::raster_header(9, 2, 1, 1, rst_color_type_gray());
        ASSERT_TRUE(conforming.conform(r, target, 1));
        const RstHeader h(r);
        EXPECT_EQ(h.bits_per_sample, 1);
        EXPECT_EQ(h.encode_type, RST_ENCODE_RLE);
        r->end();
    }
    {
        // A 1-bit gray image and an 8-bit RGB image meet at 8-bit RGB.
        std::vector<RstRead*> v{random_image(9, 2, 1, 1, 1).reader(), nullptr, random_image(9, 2, 8, 3, 2).reader()};
        ASSERT_TRUE(conforming.conform_all(v, 0, 3));
        for (RstRead* r : {v[0], v[2]}) {
            const RstHeader h(r);
            EXPECT_EQ(h.bits_per_sample, 8);
            EXPECT_EQ(h.samples_per_pixel, 3);
            EXPECT_EQ(h.color_type, rst_color_type_rgb());
            r->end();
        }
    }
    {
        // An 8-bit target with a colormap takes indices into that colormap: black and white entries,
        // a gray ramp split at its middle.
        const unsigned char bw[] = {0, 0, 0, 255, 255, 255};
        RstHeader target = rsttest::raster_header(4, 1, 8, 1, rst_color_type_rgb());
        target.colormap = RstColormapPtr(new RstColormap(8, 3, 2, bw));
        const Bytes ramp = {0, 0, 0, 60, 60, 60, 200, 200, 200, 255, 255, 255};
        RstRead* r = new rsttest::VectorReader(rsttest::rgb_header(4, 1), {ramp});
        ASSERT_TRUE(conforming.conform(r, target, 3));
        const RstHeader h(r);
        EXPECT_EQ(h.samples_per_pixel, 1);
        ASSERT_TRUE(h.colormap);
        EXPECT_EQ(rsttest::read_line(r), (Bytes{0, 0, 1, 1}));
        r->end();
    }
    RstConformAttribute without(nullptr);
    EXPECT_TRUE(status.has(-2, "RstConformAttribute::RstConformAttribute()"));
}

TEST(RstPixelConditionalOperation, SkipAndResetFollowTheMaskRows)
{
    for (const int bits : {1, 8}) {
        const Image base = random_image(30, 12, bits, bits == 8 ? 3 : 1, 1);
        const Mask mask = bit_mask(17, 5, 2);
        const Image fg = random_image(17, 5, bits, bits == 8 ? 3 : 1, 3);
        const std::vector<Bytes> through = draw(base, mask.image, fg, 5, 4);
        ASSERT_EQ(through.size(), 12u);
        for (const unsigned first : {1u, 4u, 6u, 9u}) {
            Command command;
            RstRead* r =
                RstPixelConditionalOperation::create(base.reader(), mask.image.reader(), fg.reader(), command, 5, 4);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->skip(first), int(first));
            std::vector<Bytes> rest = drain(r);
            ASSERT_EQ(rest.size(), 12u - first);
            for (std::size_t i = 0; i < rest.size(); ++i)
                EXPECT_EQ(rest[i], through[first + i]) << bits << "-bit, skip " << first << ", row " << i;
        }
        Command command;
        RstRead* r =
            RstPixelConditionalOperation::create(base.reader(), mask.image.reader(), fg.reader(), command, 5, 4);
        ASSERT_TRUE(r);
        for (int i = 0; i < 7; ++i)
            rsttest::read_line(r);
        r->reset();
        EXPECT_EQ(drain(r), through);
    }
}
