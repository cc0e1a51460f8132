/*
 * Turns images by multiples of 90 degrees and requires all the ways of doing so to agree: holding
 * the whole image, working in bands, and turning run lines. The pamflip tool serves as outside
 * reference where present; elsewhere the whole-image rotation or small hand-worked images give the
 * expected rows. Each path gets a fresh reader from the same image, because a rotation takes over
 * its input and draining uses it up. A refused or failed create returns null and leaves the input
 * to the test, which must end it.
 */
#include <gtest/gtest.h>

#include "codec/RstDecodeCCITT.h"
#include "geometry/RstRotate.h"
#include "geometry/RstRotate90.h"
#include "geometry/RstRotate90Block.h"
#include "geometry/RstRotate90RLE.h"
#include "geometry/RstRunWalk.h"
#include "geometry_test_util.h"
#include "rst/codec/ccitt_support.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

const char* pamflip_option(int angle)
{
    // Positive angles turn clockwise, so 90 is -cw. Whatever is neither 90 nor 180 falls through
    // to -ccw, so callers must pass 270 and not -90.
    return angle == 90 ? "-cw" : angle == 180 ? "-r180" : "-ccw";
}

// Every path that turns this image by this angle, by name: whole image, bands of several heights, run lines.
std::vector<std::pair<std::string, std::vector<Bytes>>> all_paths(const Image& im, int angle)
{
    std::vector<std::pair<std::string, std::vector<Bytes>>> out;
    const RstHeader& h = im.header;
    out.emplace_back("whole", drain(RstRotate90::create(im.reader(), angle, false)));
    out.emplace_back("entry", drain(RstRotate::create(im.reader(), angle, nullptr, 0)));
    if (angle != 180 && h.samples_per_pixel != 4) {
        // A band of N lines holds N x N tiles: the largest band only on small images.
        const std::vector<unsigned> bands = h.bits_per_sample == 1 ? std::vector<unsigned>{8, 13, 32}
                                            : im.width() < 100     ? std::vector<unsigned>{8, 13, 200, 4096}
                                                                   : std::vector<unsigned>{8, 13, 200};
        for (unsigned n : bands)
            out.emplace_back("band " + std::to_string(n), drain(RstRotate90Block::create(im.reader(), angle, n)));
    }
    if (h.bits_per_sample == 1) {
        // A quarter turn swaps the sides, so the output width is the source height. Run lines hold
        // only positions, so the width must be given to unpack them.
        const int out_width = angle == 180 ? im.width() : im.height();
        out.emplace_back("runs", unpack_rle(drain(RstRotate90::create(im.rle_reader(), angle, true)), out_width));
    }
    return out;
}

} // namespace

TEST(RstRotate90, EveryPathMatchesPamflip)
{
    SCAN_REQUIRE_TOOL("pamflip");
    struct Size {
        int w, h;
    };
    struct Layout {
        int bits, samples;
    };
    // The sizes leave partial bytes at one bit: 1000 x 333 turned by 90 has rows of 333 pixels, 42
    // bytes with three padding bits. These bits must be clear, since whole bytes are compared.
    for (const Size s : {Size{1, 1}, Size{5, 3}, Size{13, 5}, Size{1000, 333}, Size{37, 1100}}) {
        for (const Layout l : {Layout{1, 1}, Layout{8, 1}, Layout{8, 3}, Layout{8, 4}}) {
            const Image im = random_image(s.w, s.h, l.bits, l.samples, static_cast<unsigned>(s.w * 31 + l.samples));
            for (int angle : {90, 180, 270}) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + std::to_string(l.bits) + "x" +
                             std::to_string(l.samples) + " " + std::to_string(angle));
                const Bytes want = run_pnm_tool({"pamflip", pamflip_option(angle), "{0}"}, {&im});
                for (const auto& [name, rows] : all_paths(im, angle))
                    EXPECT_TRUE(concat(rows) == want) << name;
            }
        }
    }
}

TEST(RstRotate90, RunLinesOfAG4PageEqualTheRasterRotation)
{
    SCAN_REQUIRE_TOOL("tiffcp");
    const ccitt_test::Page page = ccitt_test::text_page(1728, 300);
    const Bytes code = ccitt_test::g4_strip_of(page);
    ASSERT_FALSE(code.empty());
    Image im{rsttest::raster_header(page.width, page.height, 1, 1, rst_color_type_gray_reverse()), {}};
    // The reference raster is copied from the same page that was encoded, so a difference can come
    // from the decoder as well as from the rotation.
    for (int y = 0; y < page.height; ++y)
        im.rows.emplace_back(page.line(y), page.line(y) + page.row());
    for (int angle : {90, 180, 270}) {
        // The decoder hands run lines straight to the rotation, with no raster in between; the
        // result is therefore unpacked before it is compared.
        RstRead* mmr = RstDecodeMMR::create(
            new rsttest::CodeBlockReader(ccitt_test::bilevel_header(page.width, page.height, RST_ENCODE_MMR), code, 512));
        ASSERT_TRUE(mmr);
        RstRead* turned = RstRotate90::create(mmr, angle, true);
        ASSERT_TRUE(turned);
        // The width is taken first because draining is the last use of the reader.
        const int width = RstHeader(turned).width;
        EXPECT_TRUE(unpack_rle(drain(turned), width) == drain(RstRotate90::create(im.reader(), angle, true))) << angle;
    }
}

TEST(RstRotate90, FourQuarterTurnsGiveTheSource)
{
    for (int bits : {1, 8}) {
        for (int samples : {1, 3}) {
            // Three samples of one bit are a layout that create refuses, so there is nothing to
            // turn.
            if (bits == 1 && samples == 3)
                continue;
            const Image im = random_image(77, 45, bits, samples, static_cast<unsigned>(bits + samples));
            for (bool blocks : {false, true}) {
                RstRead* r = im.reader();
                // Each turn reads from the one before, giving 77x45, 45x77, 77x45 and so on.
                // Neither side is a multiple of 8, so at one bit a stray padding bit could move
                // into the picture on a later turn.
                for (int i = 0; i < 4; ++i)
                    r = RstRotate90::create(r, 90, blocks);
                EXPECT_EQ(drain(r), im.rows) << bits << "x" << samples << " " << blocks;
            }
            if (bits == 1) {
                RstRead* r = im.rle_reader();
                // Four turns of 270 make 1080 degrees, three full circles, so the width is 77
                // again when the runs are unpacked.
                for (int i = 0; i < 4; ++i)
                    r = RstRotate90RLE::create(r, 270);
                EXPECT_EQ(unpack_rle(drain(r), 77), im.rows);
            }
        }
    }
}

TEST(RstRotate90, EveryBandHeightEqualsTheWholeImageRotation)
{
    // No side is a multiple of 8, so the smallest band height already leaves a partial tile: 37
    // and 21 both have 5 over, 19 and 11 have 3.
    const Image gray = random_image(37, 21, 8, 1, 5);
    const Image rgb = random_image(19, 11, 8, 3, 6);
    const Image bits = random_image(70, 45, 1, 1, 7);
    for (int angle : {90, 270}) {
        const auto g = drain(RstRotate90::create(gray.reader(), angle, false));
        const auto c = drain(RstRotate90::create(rgb.reader(), angle, false));
        const auto b = drain(RstRotate90::create(bits.reader(), angle, false));
        // Every height from 8 to 300 is tried, then 923 and 2792; the next step, 8399, ends the
        // loop. The large values are far taller than the images.
        for (unsigned n = 8; n <= 4096; n = n < 300 ? n + 1 : n * 3 + 23) {
            ASSERT_EQ(drain(RstRotate90Block::create(gray.reader(), angle, n)), g) << n;
            ASSERT_EQ(drain(RstRotate90Block::create(rgb.reader(), angle, n)), c) << n;
        }
        // The one-bit stage is called directly here, since the general entry would quietly use the
        // whole image for a height it does not take.
        for (unsigned n = 8; n <= 32; ++n)
            ASSERT_EQ(drain(RstRotate90Block_1::create(bits.reader(), angle, n)), b) << n;
    }
}

TEST(RstRotate90, SmallCases)
{
    const Image im{rsttest::raster_header(3, 2, 8, 1, rst_color_type_gray()), {{'a', 'b', 'c'}, {'d', 'e', 'f'}}};
    struct Case {
        int angle;
        std::vector<Bytes> want;
    };
    // Angles are reduced to one circle before a stage is chosen: 450 - 360 = 90, and -450 + 720 =
    // 270. For 90 the left column, read from bottom to top, becomes the first row, "da".
    const Case cases[] = {{90, {{'d', 'a'}, {'e', 'b'}, {'f', 'c'}}},
                          {-270, {{'d', 'a'}, {'e', 'b'}, {'f', 'c'}}},
                          {450, {{'d', 'a'}, {'e', 'b'}, {'f', 'c'}}},
                          {270, {{'c', 'f'}, {'b', 'e'}, {'a', 'd'}}},
                          {-90, {{'c', 'f'}, {'b', 'e'}, {'a', 'd'}}},
                          {630, {{'c', 'f'}, {'b', 'e'}, {'a', 'd'}}},
                          {-450, {{'c', 'f'}, {'b', 'e'}, {'a', 'd'}}},
                          {180, {{'f', 'e', 'd'}, {'c', 'b', 'a'}}}};
    for (const Case& c : cases)
        EXPECT_EQ(drain(RstRotate90::create(im.reader(), c.angle, true)), c.want) << c.angle;
    for (int angle : {0, 360, -360}) {
        RstRead* r = im.reader();
        // With nothing to turn, create hands back the input itself and adds no stage, so ending r
        // ends the source.
        EXPECT_EQ(RstRotate90::create(r, angle, true), r);
        r->end();
    }
    // Ten pixels turned by 180: the reversed bits, then six clear bits.
    const Image ten{rsttest::raster_header(10, 1, 1, 1, nullptr), {{0xC1, 0x40}}};
    // The pixels 1100000101 reversed are 1010000011, packed as A0 C0. Reversing the two bytes
    // alone would leave the padding in front, so the row also has to be shifted by six bits.
    EXPECT_EQ(drain(RstRotate90::create(ten.reader(), 180, true)), (std::vector<Bytes>{{0xA0, 0xC0}}));
    // Five lines turned by a quarter: one byte a line, low three bits clear.
    const Image five{rsttest::raster_header(2, 5, 1, 1, nullptr), {{0xC0}, {0xC0}, {0x40}, {0xC0}, {0xC0}}};
    // The left column is 1,1,0,1,1 and the right one all ones. A clockwise turn puts the left
    // column first, giving D8 then F8; the other direction swaps the two lines.
    EXPECT_EQ(drain(RstRotate90_1::create(five.reader(), 90)), (std::vector<Bytes>{{0xD8}, {0xF8}}));
    EXPECT_EQ(drain(RstRotate90_1::create(five.reader(), 270)), (std::vector<Bytes>{{0xF8}, {0xD8}}));
}

// The whole-image stages make their output lines a block of source columns at a time: lines taken out of
// order, across blocks and back, equal the lines read in order.
TEST(RstRotate90, WholeImageLinesReadInAnyOrder)
{
    // Zero stands for the one-bit layout; the other values are samples of eight bits.
    for (const int samples : {0, 1, 3, 4}) {
        const Image im = random_image(1100, 37, samples == 0 ? 1 : 8, samples == 0 ? 1 : samples, 11);
        for (int angle : {90, 270}) {
            const std::vector<Bytes> want = drain(RstRotate90::create(im.reader(), angle, false));
            // The 1100 source columns become 1100 output lines, enough to pass through several
            // blocks.
            ASSERT_EQ(want.size(), 1100u);
            RstRead* r = RstRotate90::create(im.reader(), angle, false);
            Bytes line(static_cast<std::size_t>(r->row_bytes()));
            // The order jumps to the last line, back to the start, and across the pairs 511/512
            // and 127/128, where a block may end. A stage that kept a stale block after reset
            // would return lines of the wrong columns.
            for (const int at : {0, 1099, 600, 5, 511, 512, 127, 128}) {
                r->reset();
                ASSERT_EQ(r->skip(static_cast<unsigned>(at)), at);
                ASSERT_GT(r->read(line.data()), 0);
                EXPECT_EQ(line, want[static_cast<std::size_t>(at)]) << samples << " " << angle << " " << at;
            }
            r->end();
        }
    }
}

TEST(RstRotate90, SkipAndResetReplayTheHeldImage)
{
    const Image im = random_image(9, 7, 8, 3, 3);
    const Image bits = random_image(40, 33, 1, 1, 4);
    // The three stages are the whole-image, the band and the run-line rotation, and all are
    // created before the loop body runs first.
    for (RstRead* r : {RstRotate90::create(im.reader(), 90, false), RstRotate90::create(im.reader(), 90, true),
                       RstRotate90::create(bits.rle_reader(), 270, true)}) {
        ASSERT_TRUE(r);
        const int lines = RstHeader(r).height;
        Bytes line(static_cast<std::size_t>(r->row_bytes()));
        Bytes first;
        ASSERT_GT(r->read(line.data()), 0);
        first = line;
        EXPECT_EQ(r->skip(0), 0);
        // Skip returns the lines really passed, not the number asked for. One line has been read,
        // so the nine-line results give 8.
        EXPECT_EQ(r->skip(1000), lines - 1);
        EXPECT_EQ(r->read(line.data()), 0);
        r->reset();
        // The buffer is cleared so that the comparison cannot pass on old content. It was also
        // zero before the first read, so bytes that a short run line leaves unwritten match too.
        std::fill(line.begin(), line.end(), 0);
        ASSERT_GT(r->read(line.data()), 0);
        EXPECT_EQ(line, first);
        r->end();
    }
}

TEST(RstRotate90, RefusalsLeaveTheInputWithItsHolder)
{
    struct Case {
        int bits, samples, encode, angle;
        bool blocks;
        int code;
        const char* text;
    };
    // The code tells who refused: -2 is a bad angle and -50 a layout or encoding for which no
    // stage is chosen. The JPEG case gets past that choice, and the eight-bit stage then refuses
    // it with -3.
    const Case cases[] = {
        {8, 1, RST_ENCODE_RAW, 45, true, -2, "RstRotate90::create()"},
        {8, 1, RST_ENCODE_RAW, 100, true, -2, "RstRotate90::create()"},
        {8, 2, RST_ENCODE_RAW, 90, true, -50, "RstRotate90::create()"},
        {4, 1, RST_ENCODE_RAW, 90, true, -50, "RstRotate90::create()"},
        {1, 3, RST_ENCODE_RAW, 90, true, -50, "RstRotate90::create()"},
        {8, 1, RST_ENCODE_JPEG, 90, true, -3, "RstRotate90_8::create()"},
        {1, 1, RST_ENCODE_MMR, 180, true, -50, "RstRotate90::create()"},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        auto* src = new rsttest::VectorReader(rsttest::raster_header(6, 4, c.bits, c.samples, nullptr, c.encode), {});
        bool deleted = false;
        src->deleted = &deleted;
        EXPECT_EQ(RstRotate90::create(src, c.angle, c.blocks), nullptr);
        EXPECT_TRUE(status.has(c.code, c.text)) << c.text << " " << c.code;
        EXPECT_FALSE(deleted);
        src->end();
    }
    RecordingStatus status;
    // A null input must be reported as -2 before its header is read.
    EXPECT_EQ(RstRotate90_8_90::create(nullptr), nullptr);
    EXPECT_TRUE(status.has(-2, "RstRotate90_8_90::create"));
    auto* rgb = new rsttest::VectorReader(rsttest::rgb_header(4, 4), {});
    EXPECT_EQ(RstRotate90_24_270::create(rgb), nullptr);
    // This must stand before the gray call, which records that very report. The rgb source has the
    // right layout but no lines, so its create fails later than the layout check.
    EXPECT_FALSE(status.has(-3, "RstRotate90_24_270::create()"));
    auto* gray = new rsttest::VectorReader(rsttest::gray_header(4, 4), {});
    EXPECT_EQ(RstRotate90_24_270::create(gray), nullptr);
    EXPECT_TRUE(status.has(-3, "RstRotate90_24_270::create()"));
    gray->end();
    rgb->end();
    // The values lie just outside the accepted heights 8 to 32.
    for (unsigned n : {7u, 33u}) {
        RstRead* src = random_image(9, 9, 1, 1, 1).reader();
        EXPECT_EQ(RstRotate90Block_1::create(src, 90, n), nullptr);
        src->end();
        // Outside the 1-bit band heights the entry falls back to the whole image.
        EXPECT_EQ(drain(RstRotate90Block::create(random_image(9, 9, 1, 1, 1).reader(), 90, n)),
                  drain(RstRotate90::create(random_image(9, 9, 1, 1, 1).reader(), 90, false)));
    }
    // One report for each height: the fallback above must choose the whole image without first
    // trying the one-bit band stage, or the count would be 4.
    EXPECT_EQ(status.count(-2, "RstRotate90Block_1::create()"), 2);
}

// An upstream that stops before its height fails every path with -3; the input is ended once, by its holder.
TEST(RstRotate90, ShortSourcesFailEveryPath)
{
    struct Case {
        int bits, samples, angle;
        bool rle, blocks;
        const char* text;
    };
    // A half turn reports the whole-image stage even with bands asked for, since bands serve
    // quarter turns only. Run-line input goes to the run-line stage for both kinds of turn.
    const Case cases[] = {
        {8, 1, 90, false, false, "RstRotate90::initiate()"},     {1, 1, 180, false, true, "RstRotate90::initiate()"},
        {8, 1, 90, false, true, "RstRotate90Block::initiate()"}, {8, 3, 270, false, true, "RstRotate90Block::initiate()"},
        {1, 1, 90, false, true, "RstRotate90Block::initiate()"}, {1, 1, 270, false, true, "RstRotate90Block::initiate()"},
        {1, 1, 90, true, true, "RstRotate90RLE::initiate()"},    {1, 1, 180, true, true, "RstRotate90RLE::initiate()"},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        Image im = random_image(50, 40, c.bits, c.samples, 9);
        RstHeader tall = im.header;
        // The image keeps its 40 lines while the header promises 41, so the source runs dry on the
        // last one. The stages read their input during create, which is why the failure shows
        // there and not at the first read.
        tall.height = 41;
        im.header = tall;
        RstRead* src = c.rle ? im.rle_reader() : im.reader();
        EXPECT_EQ(RstRotate90::create(src, c.angle, c.blocks), nullptr) << c.text;
        EXPECT_TRUE(status.has(-3, c.text)) << c.text;
        src->end();
    }
}

TEST(RstRotate90RLE, RunCases)
{
    const RstHeader h = rsttest::raster_header(3, 2, 1, 1, nullptr, RST_ENCODE_RLE);
    struct Case {
        int angle;
        std::vector<std::vector<std::int32_t>> want;
    };
    // Runs are pairs of first and last pixel, both included, and -1, -1 ends a line. The source is
    // X.. over XXX: turned by 90, its left column gives the run 0 to 1, while the other two
    // columns hold only the lower pixel, now at position 0.
    const Case cases[] = {
        {90, {{0, 1, -1, -1}, {0, 0, -1, -1}, {0, 0, -1, -1}}},
        {270, {{1, 1, -1, -1}, {1, 1, -1, -1}, {0, 1, -1, -1}}},
        {180, {{0, 2, -1, -1}, {2, 2, -1, -1}}},
    };
    for (const Case& c : cases) {
        auto* src = new rsttest::VectorReader(h, {rle_line({0, 0}), rle_line({0, 2})});
        RstRead* r = RstRotate90RLE::create(src, c.angle);
        ASSERT_TRUE(r);
        std::vector<std::vector<std::int32_t>> got;
        for (const Bytes& l : drain(r))
            got.push_back(runs_of(l));
        EXPECT_EQ(got, c.want) << c.angle;
    }
    // A vertical bar one pixel wide gives a single run; an all-clear image lines of the end mark alone.
    std::vector<Bytes> bar(9, rle_line({1, 1}));
    RstRead* r = RstRotate90RLE::create(new rsttest::VectorReader(rsttest::raster_header(3, 9, 1, 1, nullptr, RST_ENCODE_RLE), bar), 90);
    const std::vector<Bytes> out = drain(r);
    ASSERT_EQ(out.size(), 3u);
    // Nine runs of one pixel each, one from each source line, must merge into the single run 0 to
    // 8.
    EXPECT_EQ(runs_of(out[1]), (std::vector<std::int32_t>{0, 8, -1, -1}));
    EXPECT_EQ(runs_of(out[0]), (std::vector<std::int32_t>{-1, -1}));
}

// Runs from a damaged file: past the width, reversed, overlapping, without an end mark.
TEST(RstRotate90RLE, HostileRunsAreCutOrDropped)
{
    // The second line is written as bytes: on a little-endian machine it reads 0, 5, 9, 200, with
    // no end mark, so only its length of 16 bytes can stop a reader.
    const std::vector<Bytes> lines = {
        rle_line({0, 3, 2, 4, 8, 7, 10, 99, -4, 1}),
        Bytes{0, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 200, 0, 0, 0},
        rle_line({1 << 30, 1 << 30, -9, -5}),
        rle_line({11, 11}),
    };
    const RstHeader h = rsttest::raster_header(12, 4, 1, 1, nullptr, RST_ENCODE_RLE);
    std::vector<Bytes> painted;
    for (const Bytes& l : lines) {
        Bytes row(2);
        std::int32_t s, e;
        // The expected picture comes from the run walker itself, so the test requires the rotation
        // to read damaged runs just as the walker does. The two-byte row relies on the walker
        // keeping s and e within 0 to 11.
        RstRunWalk walk(reinterpret_cast<const std::int32_t*>(l.data()), static_cast<int>(l.size()), 12);
        while (walk.next(s, e))
            for (int x = s; x <= e; ++x)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
        painted.push_back(row);
    }
    const Image raster{rsttest::raster_header(12, 4, 1, 1, nullptr), painted};
    for (int angle : {90, 180, 270}) {
        auto* src = new rsttest::VectorReader(h, lines);
        // The row size is set by hand to leave room for the longest line: its ten values take 40
        // bytes, and the end mark adds to that.
        src->set_row_bytes(80);
        RstRead* r = RstRotate90RLE::create(src, angle);
        ASSERT_TRUE(r);
        const int width = RstHeader(r).width;
        EXPECT_EQ(unpack_rle(drain(r), width), drain(RstRotate90::create(raster.reader(), angle, false))) << angle;
    }
}
