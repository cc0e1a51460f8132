#include "color/RstPixelUnaryOperation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/RstDecodeRLE.h"
#include "color/RstReverseGray.h"
#include "color/RstUnpackPixel16To24.h"
#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"

using colortest::Bytes;
using colortest::read_all;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

Bytes runs(std::initializer_list<std::int32_t> v)
{
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}

VectorReader* rle_reader(int width, std::vector<Bytes> rows, RstColorType* type = rst_color_type_gray_reverse())
{
    const RstHeader h = raster_header(width, int(rows.size()), 1, 1, type, RST_ENCODE_RLE);
    auto* r = new VectorReader(h, std::move(rows));
    r->set_row_bytes(int(((width + 1) / 2) * 8 + 8));
    return r;
}

} // namespace

TEST(RstPixelNot, ComplementsEveryByte)
{
    // 16-bit gray: 65535 - v; 1-bit width 10: the pad bits flip too.
    auto* g16 = new VectorReader(raster_header(2, 1, 16, 1, rst_color_type_gray()), {Bytes{0x34, 0x12, 0, 0}});
    RstRead* s = RstPixelNot::create(g16);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s), (Bytes{0xCB, 0xED, 0xFF, 0xFF}));
    s->end();
    auto* b = new VectorReader(raster_header(10, 1, 1, 1, rst_color_type_gray()), {Bytes{0xF0, 0x40}});
    s = RstPixelNot::create(b);
    EXPECT_EQ(read_all(s), (Bytes{0x0F, 0xBF}));
    s->end();
}

TEST(RstPixelNotRLE, ComplementsRuns)
{
    struct Case {
        const char* what;
        Bytes in;
        Bytes want;
    };
    const Case cases[] = {
        {"two runs", runs({2, 5, 9, 9, -1, -1}), runs({0, 1, 6, 8, 10, 11, -1, -1})},
        {"all black", runs({0, 11, -1, -1}), runs({-1, -1})},
        {"all white", runs({-1, -1}), runs({0, 11, -1, -1})},
        {"from the first column", runs({0, 3, -1, -1}), runs({4, 11, -1, -1})},
        // Damaged lines: runs out of order, overlapping or past the line are read for what they cover.
        {"overlapping", runs({2, 6, 4, 5, 8, 30, -1, -1}), runs({0, 1, 7, 7, -1, -1})},
        {"no end mark", runs({3, 3}), runs({0, 2, 4, 11, -1, -1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RstRead* s = RstPixelNot::create(rle_reader(12, {c.in}));
        ASSERT_NE(dynamic_cast<RstPixelNotRLE*>(s), nullptr);
        EXPECT_EQ(read_all(s), c.want);
        s->end();
    }
}

TEST(RstReverseGray, RelabelsAndComplements)
{
    auto* g = new VectorReader(rsttest::gray_header(3, 1), {Bytes{0, 100, 255}});
    RstRead* s = RstReverseGray::create(g, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(RstHeader(*s).color_type, rst_color_type_gray_reverse());
    EXPECT_EQ(read_all(s), (Bytes{255, 155, 0}));
    s->end();

    g = new VectorReader(rsttest::gray_header(1, 1), {Bytes{10}});
    s = RstReverseGray::create(g, rst_color_type_gray());
    EXPECT_EQ(RstHeader(*s).color_type, rst_color_type_gray());
    EXPECT_EQ(read_all(s), (Bytes{245}));
    s->end();

    auto* lstar1 = new VectorReader(raster_header(8, 1, 1, 1, rst_color_type_lstar()), {Bytes{0x0F}});
    s = RstReverseGray::create(lstar1, nullptr);
    EXPECT_EQ(RstHeader(*s).color_type, rst_color_type_gray_reverse());
    EXPECT_EQ(read_all(s), (Bytes{0xF0}));
    s->end();

    // Run lines come out as complemented runs under the new type.
    RstRead* r = RstReverseGray::create(rle_reader(12, {runs({2, 5, -1, -1})}), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(RstHeader(*r).color_type, rst_color_type_gray());
    EXPECT_EQ(RstHeader(*r).encode_type, RST_ENCODE_RLE);
    EXPECT_EQ(read_all(r), runs({0, 1, 6, 11, -1, -1}));
    r->end();

    auto* rgb = new VectorReader(rsttest::rgb_header(1, 1), {Bytes{1, 2, 3}});
    s = RstReverseRGB::create(rgb, nullptr);
    EXPECT_EQ(RstHeader(*s).color_type, rst_color_type_cmy());
    EXPECT_EQ(read_all(s), (Bytes{254, 253, 252}));
    s->end();
}

TEST(RstReverseGray, ColormapsAreComplementedNotIndices)
{
    // A two-entry gray colormap (10, 200) over indices 0 1 1 0: the indices stay, the entries become
    // (245, 55), so every pixel takes the complement of its colour.
    for (bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "RGB" : "gray");
        RstHeader h = raster_header(4, 1, 8, 1, rgb ? rst_color_type_rgb() : rst_color_type_gray());
        const int comps = rgb ? 3 : 1;
        RstColormapPtr map(new RstColormap(8, comps, 2));
        for (int c = 0; c < comps; ++c) {
            map->entries()[c] = 10;
            map->entries()[comps + c] = 200;
        }
        h.set_colormap(map);
        auto* in = new VectorReader(h, {Bytes{0, 1, 1, 0}});
        RstRead* s = rgb ? RstReverseRGB::create(in, nullptr) : RstReverseGray::create(in, nullptr);
        ASSERT_NE(s, nullptr);
        RstHeader out(*s);
        ASSERT_TRUE(out.colormap);
        EXPECT_EQ(out.colormap->entries()[0], 245);
        EXPECT_EQ(out.colormap->entries()[comps], 55);
        EXPECT_EQ(map->entries()[0], 10); // the upstream's colormap is untouched
        EXPECT_EQ(read_all(s), (Bytes{0, 1, 1, 0}));
        s->end();
    }
}

TEST(RstReverseGray, Refusals)
{
    RecordingStatus rec;
    auto* g8 = new VectorReader(raster_header(2, 1, 8, 1, rst_color_type_lstar()), {Bytes{1, 2}});
    EXPECT_EQ(RstReverseGray::create(g8, nullptr), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstReverseGray::create() L* is supported only 1bit"));
    EXPECT_EQ(RstReverseGray::create(g8, rst_color_type_rgb()), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReverseGray::create()"));
    g8->end();
    auto* rgb = new VectorReader(rsttest::rgb_header(1, 1), {Bytes{1, 2, 3}});
    EXPECT_EQ(RstReverseGray::create(rgb, nullptr), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstReverseGray::create()"));
    EXPECT_FALSE(rec.has_code(-304));
    EXPECT_EQ(RstReverseRGB::create(rgb, rst_color_type_gray()), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReverseRGB::create()"));
    rgb->end();

    auto* jpeg = new VectorReader(raster_header(8, 1, 8, 1, rst_color_type_gray(), RST_ENCODE_JPEG), {Bytes(8)});
    EXPECT_EQ(RstReverseGray::create(jpeg, nullptr), nullptr);
    EXPECT_TRUE(rec.has(-50, "RstPixelNot::create()"));
    jpeg->end();
    auto* rle3 = new VectorReader(raster_header(8, 1, 1, 3, rst_color_type_rgb(), RST_ENCODE_RLE), {runs({-1, -1})});
    EXPECT_EQ(RstReverseRGB::create(rle3, nullptr), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstPixelNotRLE::create()"));
    rle3->end();
    auto* rle8 = new VectorReader(raster_header(8, 1, 8, 1, rst_color_type_gray(), RST_ENCODE_RLE), {runs({-1, -1})});
    EXPECT_EQ(RstPixelNotRLE::create(rle8), nullptr);
    rle8->end();
}

TEST(RstUnpackPixel16To24, Masks)
{
    struct Case {
        int r, g, b;
        std::uint16_t word;
        Bytes want;
    };
    const Case cases[] = {
        {0x7C00, 0x3E0, 0x1F, 0x7FFF, {248, 248, 248}},
        {0x7C00, 0x3E0, 0x1F, 0x0421, {8, 8, 8}},
        {0x7C00, 0x3E0, 0x1F, 0x7C00, {248, 0, 0}},
        {0xF800, 0x7E0, 0x1F, 0xFFFF, {248, 252, 248}},
        {0xF800, 0x7E0, 0x1F, 0x0820, {8, 4, 0}},
    };
    for (const Case& c : cases) {
        RstHeader h = raster_header(2, 1, 5, 3, rst_color_type_rgb());
        auto* in = new VectorReader(h, {Bytes{std::uint8_t(c.word), std::uint8_t(c.word >> 8), 0, 0}});
        in->set_row_bytes(4);
        RstRead* s = RstUnpackPixel16To24::create(in, c.r, c.g, c.b);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(RstHeader(*s).bits_per_sample, 8);
        Bytes got = read_all(s);
        ASSERT_EQ(got.size(), 6u);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), c.want) << std::hex << c.word;
        s->end();
    }
    RecordingStatus rec;
    auto* in = new VectorReader(raster_header(2, 1, 5, 3, rst_color_type_rgb()), {Bytes(4)});
    EXPECT_EQ(RstUnpackPixel16To24::create(in, 0x8000, 0x8000, 0x8000), nullptr);
    EXPECT_EQ(RstUnpackPixel16To24::create(in, 0, 0, 0x10000), nullptr);
    EXPECT_EQ(rec.count(-2, "RstUnpackPixel16To24::create"), 2);
    in->end();
    auto* gray = new VectorReader(raster_header(2, 1, 16, 1, rst_color_type_gray()), {Bytes(4)});
    EXPECT_EQ(RstUnpackPixel16To24::create(gray, 0x7C00, 0x3E0, 0x1F), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstUnpackPixel16To24::create"));
    gray->end();
}

TEST(RstPixelNotRLE, DamagedRunsStayWithinTheLine)
{
    // Random run data, any order or range: the complement is ascending, inside the line and ended.
    std::mt19937 rng(9);
    const int width = 37;
    for (int round = 0; round < 500; ++round) {
        const int pairs = int(rng() % 12);
        std::vector<std::int32_t> v;
        for (int i = 0; i < pairs; ++i) {
            v.push_back(std::int32_t(rng() % 60) - 5);
            v.push_back(std::int32_t(rng() % 60) - 5);
        }
        if (v.empty() || rng() % 2) {
            v.push_back(-1);
            v.push_back(-1);
        }
        Bytes row(v.size() * 4);
        std::memcpy(row.data(), v.data(), row.size());
        RstRead* s = RstPixelNotRLE::create(rle_reader(width, {row}));
        ASSERT_NE(s, nullptr);
        const Bytes out = read_all(s);
        ASSERT_GE(out.size(), 8u);
        ASSERT_LE(out.size(), std::size_t(s->row_bytes()));
        std::vector<std::int32_t> got(out.size() / 4);
        std::memcpy(got.data(), out.data(), out.size());
        std::int32_t previous_end = -2;
        for (std::size_t i = 0; i + 2 < got.size(); i += 2) {
            EXPECT_GT(got[i], previous_end + 1) << ::testing::PrintToString(v);
            EXPECT_LE(got[i], got[i + 1]);
            EXPECT_LT(got[i + 1], width);
            previous_end = got[i + 1];
        }
        EXPECT_EQ(got[got.size() - 2], -1);
        EXPECT_EQ(got.back(), -1);
        // As pixels: the complement of what the run decoder lays from the damaged line.
        Bytes before(8 + (width + 7) / 8, 0), after(before.size(), 0);
        RstDecodeRLE::lay_runs(v.data(), int(v.size() * 4), width, before.data());
        RstDecodeRLE::lay_runs(got.data(), int(out.size()), width, after.data());
        for (int x = 0; x < width; ++x)
            EXPECT_NE((before[x / 8] >> (7 - x % 8)) & 1, (after[x / 8] >> (7 - x % 8)) & 1)
                << x << " " << ::testing::PrintToString(v);
        s->end();
    }
}

TEST(RstUnpackPixel16To24, RowsLongerOrShorterThanTheWidth)
{
    // An upstream whose rows hold more bytes than one word a pixel, then a short row that ends the image.
    RstHeader h = raster_header(3, 2, 8, 3, rst_color_type_rgb());
    auto* in = new VectorReader(h, {Bytes(9, 0xFF), Bytes(4, 0xFF)});
    RstRead* s = RstUnpackPixel16To24::create(in, 0x7C00, 0x3E0, 0x1F);
    ASSERT_NE(s, nullptr);
    int rows = 0;
    const Bytes out = read_all(s, &rows);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(out, (Bytes{248, 248, 248, 248, 248, 248, 248, 248, 248}));
    s->end();
}
