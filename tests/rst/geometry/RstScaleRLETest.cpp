// Scaling run lines as runs: the worked cases, the OR rule keeping every black pixel, height stepping,
// the union, and lines from damaged sources.
#include <gtest/gtest.h>

#include "geometry/RstScale.h"
#include "geometry/RstBitPick.h"
#include "geometry/RstScaleRLE.h"
#include "g4_page.h"
#include "geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

rsttest::VectorReader* run_lines(int width, const std::vector<Bytes>& lines)
{
    auto* r = new rsttest::VectorReader(rsttest::raster_header(width, static_cast<int>(lines.size()), 1, 1,
                                                               rst_color_type_gray_reverse(), RST_ENCODE_RLE),
                                        lines);
    r->set_row_bytes(static_cast<int>(rst_rle_line_bytes64(width)));
    return r;
}

std::vector<std::int32_t> one_line(RstRead* r)
{
    const std::vector<Bytes> out = drain(r);
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? std::vector<std::int32_t>{} : runs_of(out[0]);
}

bool bit(const Bytes& row, int x)
{
    return row[static_cast<std::size_t>(x / 8)] & (0x80 >> (x % 8));
}

} // namespace

TEST(RstScaleRLE, WidthCases)
{
    struct Case {
        const char* what;
        RstRead* (*make)(RstRead*, int);
        int width, target;
        Bytes in;
        std::vector<std::int32_t> want;
    };
    const Case cases[] = {
        {"NN x2", RstScaleWidthRLENN::create, 5, 10, rle_line({0, 0, 3, 4}), {0, 1, 6, 9, -1, -1}},
        {"OR x2", RstScaleWidthRLEOR::create, 5, 10, rle_line({0, 0, 3, 4}), {0, 1, 6, 9, -1, -1}},
        {"NN halving: even survives", RstScaleWidthRLENN::create, 10, 5, rle_line({0, 0}), {0, 0, -1, -1}},
        {"NN halving: odd vanishes", RstScaleWidthRLENN::create, 10, 5, rle_line({1, 1}), {-1, -1}},
        {"NN halving joins", RstScaleWidthRLENN::create, 10, 5, rle_line({0, 0, 2, 2}), {0, 1, -1, -1}},
        {"OR halving keeps", RstScaleWidthRLEOR::create, 10, 5, rle_line({1, 1}), {0, 0, -1, -1}},
        {"empty line", RstScaleWidthRLEOR::create, 10, 5, rle_line({}), {-1, -1}},
        // Ratio 4096 by truncation: the reducing branch, and the OR keeps each run's last pixel.
        {"NN 5000 to 5001", RstScaleWidthRLENN::create, 5000, 5001, rle_line({3, 7, 4990, 4999}),
         {3, 7, 4990, 4999, -1, -1}},
        {"OR 5000 to 5001", RstScaleWidthRLEOR::create, 5000, 5001, rle_line({3, 7, 4990, 4999}),
         {3, 7, 4990, 4999, -1, -1}},
        {"NN -W joins touching", RstScaleWidthRLENN::create, 10, -10, rle_line({0, 1, 2, 3, 7, 7}),
         {2, 2, 6, 9, -1, -1}},
        {"OR -W", RstScaleWidthRLEOR::create, 10, -10, rle_line({0, 3, 7, 7}), {2, 2, 6, 9, -1, -1}},
        // Every target up to the width limit is made, from any source width.
        {"NN 1 to the limit", RstScaleWidthRLENN::create, 1, 524287, rle_line({0, 0}), {0, 524286, -1, -1}},
        {"OR 1 to the limit", RstScaleWidthRLEOR::create, 1, 524287, rle_line({0, 0}), {0, 524286, -1, -1}},
        {"OR 1 to 262,144", RstScaleWidthRLEOR::create, 1, 262144, rle_line({0, 0}), {0, 262143, -1, -1}},
        {"NN 2 to the limit", RstScaleWidthRLENN::create, 2, 524287, rle_line({1, 1}), {262144, 524286, -1, -1}},
        {"NN 1 to the limit mirrored", RstScaleWidthRLENN::create, 1, -524287, rle_line({0, 0}), {0, 524286, -1, -1}},
        {"OR the limit to 1", RstScaleWidthRLEOR::create, 524287, 1, rle_line({524286, 524286}), {0, 0, -1, -1}},
        // From a damaged file: runs out of order, overlapping and past the line are read as RstRunWalk does.
        {"damaged", RstScaleWidthRLEOR::create, 10, 5, rle_line({4, 2, 0, 3, 2, 5, 9, 40, -7, 1}),
         {0, 2, 4, 4, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RstRead* r = c.make(run_lines(c.width, {c.in}), c.target);
        ASSERT_TRUE(r);
        EXPECT_EQ(RstHeader(r).width, std::abs(c.target));
        EXPECT_EQ(one_line(r), c.want);
    }
}

TEST(RstScaleRLE, OrReductionKeepsEveryBlackPixel)
{
    for (int width : {7, 64, 301, 2481}) {
        const Image im = random_image(width, 6, 1, 1, static_cast<unsigned>(width));
        for (int target : {width, width + 1, width - 1, width / 2 + 1, width / 3 + 1, 1}) {
            SCOPED_TRACE(std::to_string(width) + " to " + std::to_string(target));
            RstRead* r = RstScaleWidthRLEOR::create(im.rle_reader(), target);
            ASSERT_TRUE(r);
            const std::vector<Bytes> out = unpack_rle(drain(r), target);
            ASSERT_EQ(out.size(), im.rows.size());
            // Reducing, pixel x falls on output pixel floor(x ratio); enlarging, its run starts at near(x).
            const std::int64_t ratio = (std::int64_t{target} << 12) / width;
            const std::int64_t half = ratio > 4096 ? 2048 : 0;
            for (std::size_t y = 0; y < out.size(); ++y) {
                for (int x = 0; x < width; ++x) {
                    if (bit(im.rows[y], x)) {
                        ASSERT_TRUE(bit(out[y], static_cast<int>((x * ratio + half) >> 12))) << "x " << x;
                    }
                }
            }
        }
    }
}

TEST(RstScaleRLE, HeightCases)
{
    // Width 16, line y with the one run (y, y).
    auto marked = [](int lines) {
        std::vector<Bytes> v;
        for (int y = 0; y < lines; ++y)
            v.push_back(rle_line({y, y}));
        return run_lines(16, v);
    };
    struct Case {
        const char* what;
        RstRead* (*make)(RstRead*, unsigned);
        int lines;
        unsigned target;
        std::vector<Bytes> want;
    };
    const Case cases[] = {
        {"OR 10 to 3", RstScaleHeightRLEOR::create, 10, 3,
         {rle_line({0, 2}), rle_line({3, 6}), rle_line({7, 9})}},
        {"NN 4 to 2", RstScaleHeightRLENN::create, 4, 2, {rle_line({1, 1}), rle_line({3, 3})}},
        {"NN 2 to 4", RstScaleHeightRLENN::create, 2, 4,
         {rle_line({0, 0}), rle_line({0, 0}), rle_line({1, 1}), rle_line({1, 1})}},
        {"OR 2 to 4", RstScaleHeightRLEOR::create, 2, 4,
         {rle_line({0, 0}), rle_line({0, 0}), rle_line({1, 1}), rle_line({1, 1})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RstRead* r = c.make(marked(c.lines), c.target);
        ASSERT_TRUE(r);
        EXPECT_EQ(drain(r), c.want);
        // Reset gives the same lines again.
        r = c.make(marked(c.lines), c.target);
        Bytes buf(static_cast<std::size_t>(r->row_bytes()));
        r->read(buf.data());
        r->reset();
        EXPECT_EQ(drain(r), c.want);
    }
}

TEST(RstScaleRLE, Union)
{
    struct Case {
        Bytes a, b;
        std::vector<std::int32_t> want;
    };
    const Case cases[] = {
        {rle_line({0, 3}), rle_line({4, 6}), {0, 6, -1, -1}},
        {rle_line({0, 3}), rle_line({5, 6}), {0, 3, 5, 6, -1, -1}},
        {rle_line({}), rle_line({2, 4, 8, 9}), {2, 4, 8, 9, -1, -1}},
        {rle_line({1, 1, 5, 8}), rle_line({0, 2, 6, 6, 10, 10}), {0, 2, 5, 8, 10, 10, -1, -1}},
    };
    for (const Case& c : cases) {
        const std::vector<std::int32_t> a = runs_of(c.a);
        const std::vector<std::int32_t> b = runs_of(c.b);
        std::vector<std::int32_t> out(16, 0x55);
        const int n = rst_rle_union(a.data(), static_cast<int>(c.a.size()), b.data(), static_cast<int>(c.b.size()), 16,
                                    out.data(), 64);
        out.resize(static_cast<std::size_t>(n / 4));
        EXPECT_EQ(out, c.want);
    }
    // A full output buffer: runs are dropped, the line stays terminated inside it.
    const std::vector<std::int32_t> a = runs_of(rle_line({0, 0, 4, 4, 8, 8}));
    const std::vector<std::int32_t> b = runs_of(rle_line({2, 2, 6, 6}));
    std::vector<std::int32_t> out(6, 0x55);
    EXPECT_EQ(rst_rle_union(a.data(), 32, b.data(), 24, 16, out.data(), 24), 24);
    EXPECT_EQ(out, (std::vector<std::int32_t>{0, 0, 2, 2, -1, -1}));
}

TEST(RstScaleRLE, EqualsTheRasterScalersWhereTheyAgree)
{
    // Integer enlargements, and lines repeated or dropped, give the same pixels both ways. (Halving a width
    // differs by design: the raster centre rule takes the odd pixels, the run spans the even ones.)
    struct Case {
        int width, height, to_width;
        unsigned to_height;
    };
    for (const Case& c : {Case{37, 9, 74, 18}, Case{37, 9, 148, 27}, Case{64, 10, 64, 5}, Case{2481, 4, 4962, 2}}) {
        const Image im = random_image(c.width, c.height, 1, 1, static_cast<unsigned>(c.to_width));
        SCOPED_TRACE(std::to_string(c.to_width));
        const std::vector<Bytes> raster = drain(RstScaleNN::create(im.reader(), c.to_width, c.to_height));
        EXPECT_EQ(unpack_rle(drain(RstScaleNN::create(im.rle_reader(), c.to_width, c.to_height)), c.to_width), raster);
        if (c.to_width > c.width) {
            EXPECT_EQ(unpack_rle(drain(RstScaleOR::create(im.rle_reader(), c.to_width, c.to_height)), c.to_width),
                      drain(RstScaleOR::create(im.reader(), c.to_width, c.to_height)));
        }
    }
}

TEST(RstScaleRLE, Refusals)
{
    using Make = RstRead* (*)(RstRead*);
    struct Case {
        const char* what;
        RstHeader h;
        Make make;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"packed bits", rsttest::raster_header(8, 8, 1, 1, nullptr), [](RstRead* r) { return RstScaleWidthRLENN::create(r, 3); },
         -3, "RstScaleWidthRLENN::create()"},
        {"wide run lines", rsttest::raster_header(8, 8, 8, 1, nullptr, RST_ENCODE_RLE_N),
         [](RstRead* r) { return RstScaleHeightRLEOR::create(r, 3); }, -3, "RstScaleHeightRLEOR::create()"},
        {"height 0", rsttest::raster_header(8, 8, 1, 1, nullptr, RST_ENCODE_RLE),
         [](RstRead* r) { return RstScaleRLEOR::create(r, 3, 0); }, -2, "RstScaleRLEOR::create()"},
        // Targets past the width limit.
        {"target 2^20", rsttest::raster_header(8, 8, 1, 1, nullptr, RST_ENCODE_RLE),
         [](RstRead* r) { return RstScaleWidthRLEOR::create(r, 1 << 20); }, -2, "RstScaleWidthRLEOR::create()"},
        {"ratio times width", rsttest::raster_header(1000, 8, 1, 1, nullptr, RST_ENCODE_RLE),
         [](RstRead* r) { return RstScaleWidthRLENN::create(r, 600000); }, -2, "RstScaleWidthRLENN::create()"},
        {"height 2^20", rsttest::raster_header(8, 1 << 20, 1, 1, nullptr, RST_ENCODE_RLE),
         [](RstRead* r) { return RstScaleHeightRLENN::create(r, 3); }, -2, "RstScaleHeightRLENN::create()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(c.h, c.make, c.code, c.text, static_cast<int>(rst_rle_line_bytes64(c.h.width)));
    }
}

TEST(RstScaleRLE, RunLinesOfAG4Page)
{
    SCAN_REQUIRE_TOOL("tiffcp");
    const G4Page g4 = g4_text_page();
    ASSERT_FALSE(g4.code.empty());
    struct Case {
        int width;
        unsigned height;
    };
    for (const Case c : {Case{3456, 600}, Case{-1728, 300}, Case{1000, 997}, Case{432, 75}, Case{1729, 301}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const int w = std::abs(c.width);
        const std::vector<Bytes> nn = unpack_rle(drain(RstScaleNN::create(g4.runs(), c.width, c.height)), w);
        const std::vector<Bytes> ored = unpack_rle(drain(RstScaleOR::create(g4.runs(), c.width, c.height)), w);
        EXPECT_EQ(nn.size(), c.height);
        EXPECT_EQ(ored.size(), c.height);
        if (c.width == 3456 || c.width == -1728) {
            EXPECT_TRUE(nn == drain(RstScaleNN::create(g4.image.reader(), c.width, c.height)));
        }
        // OR keeps ink: never fewer black pixels per page than nearest neighbour.
        std::size_t nn_ink = 0, or_ink = 0;
        for (std::size_t y = 0; y < nn.size() && y < ored.size(); ++y) {
            for (std::size_t i = 0; i < nn[y].size(); ++i) {
                nn_ink += static_cast<std::size_t>(__builtin_popcount(nn[y][i]));
                or_ink += static_cast<std::size_t>(__builtin_popcount(ored[y][i]));
            }
        }
        EXPECT_GE(or_ink, nn_ink);
    }
}

namespace {

// Every line of a stage switched to packed lines, after passing over `skipped` lines; the stage is ended.
std::vector<Bytes> drain_packed(RstRead* r, int width, unsigned skipped = 0)
{
    std::vector<Bytes> out;
    auto* packed = dynamic_cast<RstPackedRunSource*>(r);
    EXPECT_TRUE(packed && packed->switch_to_packed());
    if (packed) {
        r->skip(skipped);
        Bytes row(static_cast<std::size_t>((width + 7) / 8));
        while (packed->read_packed(row.data()) == static_cast<int>(row.size()))
            out.push_back(row);
    }
    r->end();
    return out;
}

} // namespace

TEST(RstScaleRLE, PackedLinesAreTheRunsLaidOut)
{
    struct Case {
        const char* what;
        int width, height, to_width;
        unsigned to_height;
    };
    const Case cases[] = {
        {"preview reduction by 4", 1987, 90, 495, 22},
        {"OR spans of 2 and 3 pixels", 4951, 40, 2172, 17},
        {"enlarging", 37, 9, 101, 31},
        {"ratio 4096 by truncation", 5000, 3, 5001, 4},
        {"spans longer than shifted words", 3000, 20, 41, 3},
        {"ratio 0", 9000, 4, 2, 2},
        {"to one pixel", 77, 5, 1, 1},
        {"one pixel wide", 1, 3, 5, 7},
    };
    using Make = RstRead* (*)(RstRead*, int, unsigned);
    for (const Case& c : cases) {
        Image im = random_image(c.width, c.height, 1, 1, static_cast<unsigned>(c.to_width + c.width));
        // Pad bits set in the source rows: the packed lines must not take them.
        for (Bytes& row : im.rows)
            row.back() |= static_cast<unsigned char>(0xFF >> (((c.width - 1) & 7) + 1));
        for (const Make make : {Make{RstScaleRLENN::create}, Make{RstScaleRLEOR::create}}) {
            SCOPED_TRACE(std::string(c.what) + (make == Make{RstScaleRLENN::create} ? " NN" : " OR"));
            const std::vector<Bytes> want =
                unpack_rle(drain(make(im.rle_reader(), c.to_width, c.to_height)), c.to_width);
            ASSERT_EQ(want.size(), c.to_height);
            EXPECT_EQ(drain_packed(make(im.rle_reader(), c.to_width, c.to_height), c.to_width), want);
            // The decoder takes packed lines itself; skipping passes over the same lines.
            EXPECT_EQ(drain(RstDecodeRLE::create(make(im.rle_reader(), c.to_width, c.to_height))), want);
            EXPECT_EQ(drain_packed(make(im.rle_reader(), c.to_width, c.to_height), c.to_width, 2),
                      std::vector<Bytes>(want.begin() + std::min<std::size_t>(2, want.size()), want.end()));
        }
    }
}

TEST(RstScaleRLE, PackedLinesOfAG4Page)
{
    SCAN_REQUIRE_TOOL("tiffcp");
    const G4Page g4 = g4_text_page();
    ASSERT_FALSE(g4.code.empty());
    for (const int w : {1000, 431}) {
        SCOPED_TRACE(w);
        const unsigned h = static_cast<unsigned>(w) * 300 / 1728;
        EXPECT_EQ(drain_packed(RstScaleOR::create(g4.runs(), w, h), w),
                  unpack_rle(drain(RstScaleOR::create(g4.runs(), w, h)), w));
        EXPECT_EQ(drain_packed(RstScaleNN::create(g4.runs(), w, h), w),
                  unpack_rle(drain(RstScaleNN::create(g4.runs(), w, h)), w));
    }
}

TEST(RstBitPick, EqualsPixelByPixel)
{
    std::mt19937 rng(5);
    for (const int width : {1, 63, 64, 700, 4096}) {
        Bytes source(static_cast<std::size_t>(RstBitPick::source_buffer_bytes(width)));
        for (int i = 0; i < (width + 7) / 8; ++i)
            source[static_cast<std::size_t>(i)] = static_cast<unsigned char>(rng());
        if (width % 8)
            source[static_cast<std::size_t>(width / 8)] &= static_cast<unsigned char>(0xFF << (8 - width % 8));
        // Ascending positions with gaps of 1 to `gap` pixels, some past the width; then repeats.
        for (const unsigned gap : {1u, 4u, 9u, 0u}) {
            std::vector<std::uint32_t> at;
            for (std::uint32_t p = 0; p < static_cast<std::uint32_t>(width) + 20; p += gap ? 1 + rng() % gap : rng() % 2)
                at.push_back(p);
            SCOPED_TRACE(std::to_string(width) + " gap " + std::to_string(gap));
            RstBitPick pick;
            ASSERT_TRUE(pick.set(at.data(), static_cast<std::int64_t>(at.size()), width));
            Bytes fast(static_cast<std::size_t>(pick.output_bytes()), 0x5A), plain(fast.size(), 0xA5);
            pick.pick(source.data(), fast.data());
            pick.pick_plain(source.data(), plain.data());
            EXPECT_EQ(fast, plain);
            for (std::size_t x = 0; x < at.size(); ++x)
                ASSERT_EQ(bit(plain, static_cast<int>(x)), at[x] < static_cast<std::uint32_t>(width) && bit(source, static_cast<int>(at[x])));
        }
    }
}
