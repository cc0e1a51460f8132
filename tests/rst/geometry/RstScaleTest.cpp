// One-axis and two-axis raster scaling: the Q12 cases worked out by hand, dispatch, refusals and the
// failure handling of each family.
#include <gtest/gtest.h>

#include "geometry/RstScale.h"
#include "geometry/RstScaleHeight0D.h"
#include "geometry/RstScaleIAR.h"
#include "geometry/RstScaleIRE.h"
#include "geometry/RstScaleLI.h"
#include "geometry/RstScalePP.h"
#include "geometry/RstScaleRLE.h"
#include "geometry/RstScaleRescon.h"
#include "geometry/RstScaleWidthNN.h"
#include "geometry/RstScaleWidthOR.h"
#include "geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

// One image line of 8-bit samples.
Image line_image(const Bytes& line, int samples = 1)
{
    // A line holds interleaved samples, so the pixel count is the byte count over samples: the six
    // bytes of the three-sample cases make an image 2 pixels wide. The byte count has to be a
    // multiple of samples, or the division drops the remainder.
    const int width = static_cast<int>(line.size()) / samples;
    return Image{rsttest::raster_header(width, 1, 8, samples, samples == 3 ? rst_color_type_rgb() : rst_color_type_gray()),
                 {line}};
}

// A column of one-byte lines.
Image column_image(const Bytes& values)
{
    Image im{rsttest::gray_header(1, static_cast<int>(values.size())), {}};
    for (unsigned char v : values)
        im.rows.push_back({v});
    return im;
}

// Takes the first byte of each line, undoing column_image for one-pixel output. The checked at()
// throws on an empty line, so such a line fails the test instead of reading outside the vector.
Bytes column_of(const std::vector<Bytes>& rows)
{
    Bytes out;
    for (const Bytes& r : rows)
        out.push_back(r.at(0));
    return out;
}

// Bilevel lines of width 16 where line y has only pixel y black, so an output line shows which source
// lines it took as its bits.
Image marked_lines(int lines)
{
    // Sixteen pixels give room for at most 16 source lines. A larger count would index past the
    // two bytes of a row.
    Image im{rsttest::raster_header(16, lines, 1, 1, rst_color_type_gray_reverse()), {}};
    for (int y = 0; y < lines; ++y) {
        Bytes row(2);
        row[static_cast<std::size_t>(y / 8)] = static_cast<unsigned char>(0x80 >> (y % 8));
        im.rows.push_back(row);
    }
    return im;
}

std::vector<unsigned> marks_of(const std::vector<Bytes>& rows)
{
    std::vector<unsigned> out;
    for (const Bytes& r : rows)
        out.push_back(static_cast<unsigned>(r.at(0)) << 8 | r.at(1));
    return out;
}

unsigned mark(std::initializer_list<int> lines)
{
    unsigned m = 0;
    for (int y : lines)
        m |= 0x8000u >> y;
    return m;
}

} // namespace

TEST(RstScale, WidthCases)
{
    using Make = RstRead* (*)(RstRead*, int);
    // The sign of target carries the direction: -2 asks for two pixels, mirrored. The
    // integer-factor cases fix their factor inside the lambda and ignore target, which is why it
    // is 0 there.
    struct Case {
        const char* what;
        Make make;
        Bytes in;
        int samples, target;
        Bytes want;
    };
    // The nearest case takes the pixel under each output centre: 4 to 2 has centres at 1.0 and
    // 3.0, hence pixels 1 and 3. Projection weighs by overlap: 3 to 2 gives (0 + 90/2) / 1.5 = 30
    // and (90/2 + 180) / 1.5 = 150. Linear doubling samples a quarter and three quarters of the
    // way between the two centres, so 63.75 and 191.25 round to 64 and 191, while the outer pixels
    // repeat the edge values. The factor 2 reduction of seven samples makes three pairs, and the
    // trailing 200 reaches no output.
    const Case cases[] = {
        {"NN centre rule", RstScaleWidthNN::create, {10, 20, 30, 40}, 1, 2, {20, 40}},
        {"NN mirrored", RstScaleWidthNN::create, {10, 20, 30, 40}, 1, -2, {40, 20}},
        {"NN -W", RstScaleWidthNN::create, {10, 20, 30, 40}, 1, -4, {40, 30, 20, 10}},
        {"NN 2W", RstScaleWidthNN::create, {10, 20}, 1, 4, {10, 10, 20, 20}},
        {"NN24", RstScaleWidthNN::create, {1, 2, 3, 4, 5, 6}, 3, -2, {4, 5, 6, 1, 2, 3}},
        {"PPR", RstScaleWidthPP::create, {0, 90, 180}, 1, 2, {30, 150}},
        {"PPR mirrored", RstScaleWidthPP::create, {0, 90, 180}, 1, -2, {150, 30}},
        {"PPR -W", RstScaleWidthPP::create, {10, 20, 30, 40}, 1, -4, {40, 30, 20, 10}},
        {"PPE straddling", RstScaleWidthPP::create, {0, 200}, 1, 3, {0, 100, 200}},
        {"PPE mirrored", RstScaleWidthPP::create, {0, 200}, 1, -3, {200, 100, 0}},
        {"PPE -W", RstScaleWidthPPE::create, {10, 20, 30}, 1, -3, {30, 20, 10}},
        {"PPR24", RstScaleWidthPP::create, {0, 0, 0, 90, 9, 30, 180, 18, 60}, 3, 2, {30, 3, 10, 150, 15, 50}},
        {"IAR halves up", RstScaleWidthPP::create, {10, 11}, 1, 1, {11}},
        {"IAR drops the rest", [](RstRead* r, int) { return RstScaleWidthIAR::create(r, 2); },
         {1, 3, 5, 7, 9, 11, 200}, 1, 0, {2, 6, 10}},
        {"LI doubling", RstScaleWidthLI::create, {0, 255}, 1, 4, {0, 64, 191, 255}},
        {"LI 1 to N", RstScaleWidthLI::create, {77}, 1, 5, {77, 77, 77, 77, 77}},
        {"LI -W", RstScaleWidthLI::create, {1, 2, 3, 4, 5}, 1, -5, {5, 4, 3, 2, 1}},
        {"LI24 keeps channel order", RstScaleWidthLI::create, {0, 100, 200, 255, 0, 100}, 3, 4,
         {0, 100, 200, 64, 75, 175, 191, 25, 125, 255, 0, 100}},
        {"IRE", [](RstRead* r, int) { return RstScaleWidthIRE::create(r, 3); }, {1, 2}, 1, 0, {1, 1, 1, 2, 2, 2}},
        {"IRE24", [](RstRead* r, int) { return RstScaleWidthIRE::create(r, 2); }, {1, 2, 3, 4, 5, 6}, 3, 0,
         {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingStatus status;
        RstRead* r = c.make(line_image(c.in, c.samples).reader(), c.target);
        ASSERT_TRUE(r);
        // The expected bytes count samples, so the announced width is multiplied back. Checking it
        // before draining catches a header that disagrees with the line the scaler then delivers.
        EXPECT_EQ(RstHeader(r).width * c.samples, static_cast<int>(c.want.size()));
        const std::vector<Bytes> out = drain(r);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.want);
    }
}

TEST(RstScale, BilevelWidthCases)
{
    using Make = RstRead* (*)(RstRead*, int);
    // Width is given separately because packed bytes do not determine it: two bytes hold anything
    // from 9 to 16 pixels, and the bits after the last pixel are only fill.
    struct Case {
        const char* what;
        Make make;
        int width;
        Bytes in;
        int target;
        Bytes want;
    };
    // Worked in bits, 0x46 is 01 00 01 10, whose pairs OR to 1011, or 0xB0, and mirrored to 1101,
    // or 0xD0. The ten pixels 1100000001 reversed are 1000000011, stored as 0x80, 0xC0, so
    // mirroring has to realign across the byte border. Tripling 101 gives 111000111, whose ninth
    // pixel opens a second byte.
    const Case cases[] = {
        // OR of pairs (0,1), (2,3), ...; mirrored the first output pixel is the last pair's.
        {"OR halving", RstScaleWidthOR::create, 8, {0x46}, 4, {0xB0}},
        {"OR mirrored", RstScaleWidthOR::create, 8, {0x46}, -4, {0xD0}},
        {"OR enlarging is NN", RstScaleWidthOR::create, 4, {0xA0}, 8, {0xCC}},
        {"NN1 -W", RstScaleWidthNN::create, 10, {0xC0, 0x40}, -10, {0x80, 0xC0}},
        {"IRE1 by 3", [](RstRead* r, int) { return RstScaleWidthIRE::create(r, 3); }, 3, {0xA0}, 0, {0xE3, 0x80}},
        // The fill bits of the last source byte are masked before the expansion.
        {"IRE1 fill bits", [](RstRead* r, int) { return RstScaleWidthIRE::create(r, 2); }, 9, {0x00, 0xFF},
         0, {0x00, 0x00, 0xC0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image im{rsttest::raster_header(c.width, 1, 1, 1, rst_color_type_gray_reverse()), {c.in}};
        RstRead* r = c.make(im.reader(), c.target);
        ASSERT_TRUE(r);
        EXPECT_EQ(drain(r), std::vector<Bytes>{c.want});
    }
}

TEST(RstScale, HeightCases)
{
    // Target is an output height for the OR and 0D cases but a repeat factor for the IRE case,
    // where two lines by 2 give four.
    struct Case {
        const char* what;
        RstRead* (*make)(RstRead*, unsigned);
        int lines;
        unsigned target;
        std::vector<unsigned> want;
    };
    const Case cases[] = {
        {"OR 10 to 3", RstScaleHeightOR::create, 10, 3, {mark({0, 1, 2}), mark({3, 4, 5, 6}), mark({7, 8, 9})}},
        {"OR enlarging repeats", RstScaleHeightOR::create, 2, 4, {mark({0}), mark({0}), mark({1}), mark({1})}},
        {"0D 2 to 4", [](RstRead* r, unsigned t) { return RstScaleHeight0D::create(r, t); }, 2, 4,
         {mark({0}), mark({0}), mark({1}), mark({1})}},
        {"0D 4 to 2 centred", [](RstRead* r, unsigned t) { return RstScaleHeight0D::create(r, t); }, 4, 2,
         {mark({1}), mark({3})}},
        {"0D 4 to 2 phase 1", [](RstRead* r, unsigned t) { return RstScaleHeight0D::create(r, t, 1); }, 4, 2,
         {mark({0}), mark({2})}},
        {"IRE by 2", RstScaleHeightIRE::create, 2, 2, {mark({0}), mark({0}), mark({1}), mark({1})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RstRead* r = c.make(marked_lines(c.lines).reader(), c.target);
        ASSERT_TRUE(r);
        EXPECT_EQ(marks_of(drain(r)), c.want);
    }
}

TEST(RstScale, GrayHeightCases)
{
    struct Case {
        const char* what;
        RstRead* (*make)(RstRead*, unsigned);
        Bytes in;
        unsigned target;
        Bytes want;
    };
    const Case cases[] = {
        {"PPR", RstScaleHeightPP::create, {0, 90, 180}, 2, {30, 150}},
        {"PPE", RstScaleHeightPP::create, {0, 200}, 3, {0, 100, 200}},
        {"IAR by 2", RstScaleHeightPP::create, {10, 11, 0, 3}, 2, {11, 2}},
        {"LI 1 to N", RstScaleHeightLI::create, {9}, 3, {9, 9, 9}},
        {"LI doubling", RstScaleHeightLI::create, {0, 255}, 4, {0, 64, 191, 255}},
        {"LI reducing", RstScaleHeightLI::create, {0, 10, 20, 30, 40, 50, 60, 70, 80}, 3, {10, 40, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RstRead* r = c.make(column_image(c.in).reader(), c.target);
        ASSERT_TRUE(r);
        EXPECT_EQ(column_of(drain(r)), c.want);
    }
}

TEST(RstScale, ReductionsBeyondThe32BitSumsAreExact)
{
    // Halving an odd width projects: a span of 2,056.5 pixels or more weighs more than 32 bits hold.
    for (int width : {4113, 5001, 300001}) {
        Bytes line(static_cast<std::size_t>(width), 255);
        // The black pixel lowers the first average to 255 * 2055.5 / 2056.5, about 254.88, which
        // rounds to 255. A sum that lost its high bits would land far from that.
        line[0] = 0;
        RstRead* r = RstScaleWidthPP::create(line_image(line).reader(), 2);
        // An odd width has no whole factor to 2, so create takes the projecting reduction. The
        // cast makes sure the wide sums are really exercised and that no other branch produced the
        // result.
        ASSERT_TRUE(dynamic_cast<RstScaleWidthPPR*>(r));
        // One black pixel in thousands still rounds to 255.
        EXPECT_EQ(drain(r), std::vector<Bytes>{(Bytes{255, 255})}) << width;
    }
    // A constant column averages to its own value whatever the weights are, provided that they add
    // up to exactly the divisor used.
    RstRead* r = RstScaleHeightPP::create(column_image(Bytes(5001, 200)).reader(), 2);
    ASSERT_TRUE(dynamic_cast<RstScaleHeightPPR*>(r));
    EXPECT_EQ(column_of(drain(r)), (Bytes{200, 200}));
}

TEST(RstScale, ZeroOrderSkipAndResetRepeatTheLines)
{
    // Ten lines to 3 and 7 cover dropping lines, and to 16 repeating them. All targets are above
    // 2, so the skip below leaves at least one line to compare.
    for (unsigned target : {3u, 7u, 16u}) {
        const Image im = marked_lines(10);
        const std::vector<unsigned> all = marks_of(drain(RstScaleHeight0D::create(im.reader(), target)));
        RstRead* r = RstScaleHeight0D::create(im.reader(), target);
        // Skipping counts output lines, not source lines: what follows must be the full output
        // from its third line on, even where a source line is repeated across the skip.
        ASSERT_EQ(r->skip(2), 2);
        std::vector<unsigned> rest = marks_of(drain(r, 100));
        EXPECT_EQ(rest, std::vector<unsigned>(all.begin() + 2, all.end())) << target;

        r = RstScaleHeight0D::create(im.reader(), target);
        Bytes buf(2);
        r->read(buf.data());
        // One line is read first so that reset has progress to undo. The scaler has to restart its
        // own line position together with the source, or the sequence would come out shifted.
        r->reset();
        EXPECT_EQ(marks_of(drain(r)), all);
    }
}

TEST(RstScale, RunLinesRepeatWithTheirOwnLength)
{
    // The second line has no runs, so the two source lines differ in length and a repeat that
    // reused the wrong length would show.
    const RstHeader h = rsttest::raster_header(20, 2, 1, 1, nullptr, RST_ENCODE_RLE);
    const std::vector<Bytes> lines = {rle_line({1, 2, 5, 9}), rle_line({})};
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and the braced list could not be deduced. Two lines to height 4 and two
    // lines by factor 2 must give the same output.
    for (auto make : {+[](RstRead* r) { return RstScaleHeight0D::create(r, 4); },
                      +[](RstRead* r) { return RstScaleHeightIRE::create(r, 2); }}) {
        auto* src = new rsttest::VectorReader(h, lines);
        // The row size is set for a 20-pixel run line in general, while the lines delivered keep
        // their own, different lengths.
        src->set_row_bytes(static_cast<int>(rst_rle_line_bytes64(20)));
        EXPECT_EQ(drain(make(src)), (std::vector<Bytes>{lines[0], lines[0], lines[1], lines[1]}));
    }
}

TEST(RstScale, ChoosesTheBranch)
{
    RecordingStatus status;
    auto* gray = rsttest::VectorReader::gray(600, 2);
    // At the source's own width create hands back its input and adds no stage, so gray stays the
    // reader to end at the bottom of the test.
    EXPECT_EQ(RstScaleWidthPP::create(gray, 600), gray);
    struct Case {
        int width, target;
        bool iar, ppr;
    };
    // 600 / 200 is exactly 3 and takes the integer area branch; 600 / 250 = 2.4 needs projection.
    // A mirrored target of -200 also projects although its factor is whole.
    for (const Case& c : {Case{600, 200, true, false}, Case{600, 250, false, true}, Case{600, -200, false, true}}) {
        RstRead* r = RstScaleWidthPP::create(rsttest::VectorReader::gray(c.width, 2), c.target);
        EXPECT_EQ(dynamic_cast<RstScaleWidthIAR*>(r) != nullptr, c.iar) << c.target;
        EXPECT_EQ(dynamic_cast<RstScaleWidthPPR*>(r) != nullptr, c.ppr) << c.target;
        r->end();
    }
    // The same choice holds for lines: 1000 to 500 is a factor of 2, 1000 to 400 is 2.5.
    RstRead* h = RstScaleHeightPP::create(rsttest::VectorReader::gray(4, 1000), 500);
    EXPECT_TRUE(dynamic_cast<RstScaleHeightIAR*>(h));
    EXPECT_EQ(RstHeader(h).height, 500);
    h->end();
    h = RstScaleHeightPP::create(rsttest::VectorReader::gray(4, 1000), 400);
    EXPECT_TRUE(dynamic_cast<RstScaleHeightPPR*>(h));
    h->end();
    gray->end();
}

TEST(RstScale, TwoAxesReduceHeightFirstAndEnlargeWidthFirst)
{
    struct Case {
        int width;
        unsigned height;
        bool height_first;
    };
    // Halving the height first leaves 1500 lines to narrow instead of 3000; doubling the width
    // first widens 3000 lines instead of 6000. The stage returned is the last one applied, so a
    // width scaler on the outside means the height went first.
    for (const Case& c : {Case{1000, 1500, true}, Case{4000, 6000, false}}) {
        auto* src = rsttest::VectorReader::gray(2000, 3000);
        RstRead* r = RstScaleNN::create(src, c.width, c.height);
        ASSERT_TRUE(r);
        auto* last = static_cast<RstProcess*>(r);
        EXPECT_EQ(dynamic_cast<RstScaleWidthNN*>(last) != nullptr, c.height_first);
        // Two steps upstream reach the source, which shows that the chain has exactly one stage
        // for each axis.
        EXPECT_EQ(static_cast<RstProcess*>(last->upstream())->upstream(), src);
        const RstHeader h(r);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, static_cast<int>(c.height));
        r->end();
    }
    // The source's own size: the input itself.
    const Image bits = random_image(9, 4, 1, 1, 3);
    // Pointer equality shows that no stage was made, so ending the input once is enough.
    for (auto make : {RstScaleNN::create, RstScaleOR::create, RstScalePP::create}) {
        RstRead* in = bits.reader();
        EXPECT_EQ(make(in, 9, 4), in);
        in->end();
    }
}

TEST(RstScale, CubicWeights)
{
    struct Case {
        std::int32_t f;
        std::int32_t w[4];
    };
    // Weights are in units of 1/4096 and add up to 4096 in each row, so flat areas keep their
    // value. Halfway between pixels they are -0.125 and 0.625, that is -512 and 2560. The rows for
    // 1 and 4095 mirror each other and keep the exact sum despite rounding.
    const Case cases[] = {{0, {0, 4096, 0, 0}}, {2048, {-512, 2560, 2560, -512}}, {1, {-1, 4096, 2, -1}},
                          {4095, {-1, 2, 4096, -1}}};
    // A source of 1 pixel to 4096 pixels steps by 1/4096: pixel j sits at 6144 + j (step / 2 = 0).
    std::vector<std::int32_t> cubic;
    ASSERT_TRUE(RstScaleWidthCC::make_table(1, 4096, 3, cubic));
    for (const Case& c : cases) {
        // Finds the output pixel whose position has the fraction f. The position 6144 + j has
        // (2048 + j) % 4096 as its low 12 bits, so f = 0 needs j = 2048 (position 8192) and f =
        // 2048 needs j = 0.
        const std::int32_t j = (c.f + 2048) % 4096;
        // Each output pixel owns five table entries: a source offset followed by its four weights.
        const std::int32_t* e = cubic.data() + 5 * j;
        // The offset is the whole part of the position less one, scaled by the 3 samples and by
        // 4096. It is 0 for j = 0 and 12288 for j = 2048.
        EXPECT_EQ(e[0], (((6144 + j) >> 12) - 1) * 3 * 4096);
        EXPECT_EQ(std::vector<std::int32_t>(e + 1, e + 5), std::vector<std::int32_t>(c.w, c.w + 4)) << c.f;
    }
    std::vector<std::int32_t> table;
    // Two pixels to four step by 2048, half a pixel. With 4096 as the centre of the first pixel,
    // 5120 lies a quarter of the way to the second, which fits the 64 of the linear doubling case.
    ASSERT_TRUE(RstScaleWidthLI::make_table(2, 4, 1, table));
    EXPECT_EQ(table, (std::vector<std::int32_t>{3072, 5120, 7168, 9216}));
}

TEST(RstScale, ShortLinesEndTheOutput)
{
    // Line 0 of a linear height scaler short: nothing is delivered, also when every output line would
    // come from it.
    for (unsigned target : {1u, 3u, 5u}) {
        // The line has 3 bytes where the header promises 4. For target 1 the header declares two
        // lines, so that the request is a real reduction and not the source's own height.
        const Image im{rsttest::gray_header(4, target == 1 ? 2 : 1), {{1, 2, 3}}};
        RstRead* r = RstScaleHeightLI::create(im.reader(), target);
        ASSERT_TRUE(r);
        EXPECT_TRUE(drain(r).empty()) << target;
    }
    using Make = RstRead* (*)(RstRead*);
    const Make makes[] = {
        [](RstRead* r) { return RstScaleWidthNN::create(r, 3); },
        [](RstRead* r) { return RstScaleWidthPP::create(r, 3); },
        [](RstRead* r) { return RstScaleWidthPP::create(r, 9); },
        [](RstRead* r) { return RstScaleWidthLI::create(r, 9); },
        [](RstRead* r) { return RstScaleWidthIRE::create(r, 2); },
        [](RstRead* r) { return RstScaleHeightPP::create(r, 2); },
        [](RstRead* r) { return RstScaleHeightPP::create(r, 9); },
        [](RstRead* r) { return RstScaleHeightPP::create(r, 3); },
        [](RstRead* r) { return RstScaleHeightLI::create(r, 9); },
    };
    for (Make make : makes) {
        Image im = random_image(6, 6, 8, 1, 5);
        // Rows 0 and 1 are whole and may still produce output. Row 2 lacks one byte, and a scaler
        // must stop there: a width scaler would otherwise deliver all six lines, and an enlarging
        // height scaler nine.
        im.rows[2].resize(5);
        const std::size_t lines = drain(make(im.reader())).size();
        EXPECT_LT(lines, 6u);
    }
}

TEST(RstScale, Refusals)
{
    using Make = RstRead* (*)(RstRead*);
    struct Case {
        const char* what;
        RstHeader h;
        Make make;
        int code;
        // The text names the class that made the check, often a more specific one than the create
        // called: RstScaleWidthPP::create is refused in the name of RstScaleWidthPPR, and a width
        // too large in that of RstScaleWidthNN8.
        const char* text;
    };
    RstHeader mapped = rsttest::gray_header(8, 8);
    // With a colormap the samples are indexes, and averaging indexes gives unrelated colours. The
    // linear case asks for the source's own width of 8 and is still refused, so the layout check
    // comes before the shortcut that returns the input.
    mapped.colormap = RstColormapPtr(new RstColormap(8, 3, 256));
    const RstHeader gray = rsttest::gray_header(8, 8);
    // Layouts and encodings a scaler cannot handle give -3, sizes out of range -2. In Q12 a width
    // of 524288 becomes 2^19 * 2^12 = 2^31, one more than a signed 32-bit value holds, and a
    // height of 1048576 becomes 2^32. Four samples times 0x7FFFFFFF pixels exceed an int as a line
    // size, and 8 lines by 0x10000000 make 2^31 output lines.
    const Case cases[] = {
        {"colormapped PP", mapped, [](RstRead* r) { return RstScaleWidthPP::create(r, 3); }, -3,
         "RstScaleWidthPPR::create()"},
        {"4-bit PP", rsttest::raster_header(8, 8, 4, 1, nullptr), [](RstRead* r) { return RstScaleWidthPP::create(r, 3); },
         -3, "RstScaleWidthPPR::create()"},
        {"1-bit 3 samples NN", rsttest::raster_header(8, 8, 1, 3, nullptr),
         [](RstRead* r) { return RstScaleWidthNN::create(r, 8); }, -3, "RstScaleWidthNN::create()"},
        {"8-bit 2 samples NN", rsttest::raster_header(8, 8, 8, 2, nullptr),
         [](RstRead* r) { return RstScaleWidthNN::create(r, 3); }, -3, "RstScaleWidthNN::create()"},
        {"4-bit NN", rsttest::raster_header(8, 8, 4, 1, nullptr), [](RstRead* r) { return RstScaleWidthNN::create(r, 3); },
         -3, "RstScaleWidthNN::create()"},
        {"coded 0D", rsttest::raster_header(8, 8, 1, 1, nullptr, RST_ENCODE_MMR),
         [](RstRead* r) { return RstScaleHeight0D::create(r, 3); }, -3, "RstScaleHeight0D::create()"},
        {"NN on wide run lines", rsttest::raster_header(8, 8, 8, 1, nullptr, RST_ENCODE_RLE_N),
         [](RstRead* r) { return RstScaleNN::create(r, 3, 3); }, -3, "RstScaleNN::create()"},
        {"LI layout even at its own width", mapped, [](RstRead* r) { return RstScaleWidthLI::create(r, 8); }, -3,
         "RstScaleWidthLI::create()"},
        {"width 0", gray, [](RstRead* r) { return RstScalePP::create(r, 0, 3); }, -2, "RstScalePP::create()"},
        {"height 0", gray, [](RstRead* r) { return RstScaleLI::create(r, 3, 0); }, -2, "RstScaleLI::create()"},
        {"PPE below the width", gray, [](RstRead* r) { return RstScaleWidthPPE::create(r, 3); }, -2,
         "RstScaleWidthPPE::create()"},
        {"0DR above the height", gray, [](RstRead* r) { return RstScaleHeight0DR::create(r, 9, 0); }, -2,
         "RstScaleHeight0DR::create()"},
        // Sizes beyond the Q12 design.
        {"width 524288", rsttest::gray_header(524288, 2), [](RstRead* r) { return RstScaleWidthNN::create(r, 3); }, -2,
         "RstScaleWidthNN8::create()"},
        {"height 1048576", rsttest::gray_header(2, 1048576), [](RstRead* r) { return RstScaleHeightPP::create(r, 3); },
         -2, "RstScaleHeightPPR::create()"},
        {"output line past an int", rsttest::raster_header(8, 2, 8, 4, nullptr),
         [](RstRead* r) { return RstScaleWidthNN::create(r, 0x7FFFFFFF); }, -2, "RstScaleWidthNN32::create()"},
        {"IRE height past an int", gray, [](RstRead* r) { return RstScaleHeightIRE::create(r, 0x10000000); }, -2,
         "RstScaleHeightIRE::create()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(c.h, c.make, c.code, c.text);
    }
    RecordingStatus status;
    // A null input is reported with -2 and yields null, for the two-axis entry point as well as
    // for a single-axis one.
    EXPECT_EQ(RstScaleNN::create(nullptr, 3, 3), nullptr);
    EXPECT_EQ(RstScaleHeightLI::create(nullptr, 3), nullptr);
    EXPECT_TRUE(status.has(-2, "RstScaleNN::create()"));
    EXPECT_TRUE(status.has(-2, "RstScaleHeightLI::create()"));
}

// Every scaler takes a source up to 524,287 pixels wide and refuses a wider one with -2, reported once.
TEST(RstScale, WidestSourceOfEveryScaler)
{
    enum Layout { gray, rgb, bits, runs };
    using Make = RstRead* (*)(RstRead*);
    struct Case {
        const char* what;
        Layout layout;
        Make make;
    };
    const Case cases[] = {
        {"NN", gray, [](RstRead* r) { return RstScaleWidthNN::create(r, 1000); }},
        {"NN mirrored at full width", gray, [](RstRead* r) { return RstScaleWidthNN::create(r, -524287); }},
        {"NN mirrored bits", bits, [](RstRead* r) { return RstScaleWidthNN::create(r, -1000); }},
        {"OR", bits, [](RstRead* r) { return RstScaleWidthOR::create(r, 1000); }},
        {"OR mirrored", bits, [](RstRead* r) { return RstScaleWidthOR::create(r, -1000); }},
        {"NN two axes", gray, [](RstRead* r) { return RstScaleNN::create(r, 1000, 1); }},
        {"OR two axes", bits, [](RstRead* r) { return RstScaleOR::create(r, 1000, 1); }},
        {"LI", gray, [](RstRead* r) { return RstScaleWidthLI::create(r, 1000); }},
        {"LI RGB mirrored", rgb, [](RstRead* r) { return RstScaleWidthLI::create(r, -1000); }},
        {"LI two axes", rgb, [](RstRead* r) { return RstScaleLI::create(r, 1000, 1); }},
        {"PP two axes", gray, [](RstRead* r) { return RstScalePP::create(r, 1000, 1); }},
        {"integer area reduction", gray, [](RstRead* r) { return RstScaleWidthIAR::create(r, 2); }},
        {"run lines NN two axes", runs, [](RstRead* r) { return RstScaleRLENN::create(r, 1000, 1); }},
        {"run lines OR", runs, [](RstRead* r) { return RstScaleWidthRLEOR::create(r, 1000); }},
        {"run lines NN mirrored", runs, [](RstRead* r) { return RstScaleWidthRLENN::create(r, -1000); }},
        // Height scalers hold and fill lines of the source width.
        {"zero order", gray, [](RstRead* r) { return RstScaleHeight0D::create(r, 1); }},
        {"zero order enlarging bits", bits, [](RstRead* r) { return RstScaleHeight0D::create(r, 4); }},
        {"LI height", rgb, [](RstRead* r) { return RstScaleHeightLI::create(r, 3); }},
        {"PP height", gray, [](RstRead* r) { return RstScaleHeightPP::create(r, 3); }},
        {"OR height", bits, [](RstRead* r) { return RstScaleHeightOR::create(r, 1); }},
        {"integer area reduction of lines", gray, [](RstRead* r) { return RstScaleHeightIAR::create(r, 2); }},
        {"integer enlargement of lines", gray, [](RstRead* r) { return RstScaleHeightIRE::create(r, 2); }},
        {"run lines OR height", runs, [](RstRead* r) { return RstScaleHeightRLEOR::create(r, 1); }},
        {"run lines NN height", runs, [](RstRead* r) { return RstScaleHeightRLENN::create(r, 3); }},
    };
    const auto source = [](Layout layout, int width) {
        // The bits and runs layouts share one header and differ only in the encoding.
        const RstHeader h = layout == gray ? rsttest::gray_header(width, 2)
                            : layout == rgb ? rsttest::rgb_header(width, 2)
                                            : rsttest::raster_header(width, 2, 1, 1, rst_color_type_gray_reverse(),
                                                                     layout == runs ? RST_ENCODE_RLE : RST_ENCODE_RAW);
        // The run line touches column 0 and column width - 1, so the largest coordinate of the
        // source goes through the scaling arithmetic.
        const Bytes line = layout == runs ? rle_line({0, 0, width - 1, width - 1})
                                          : Bytes(static_cast<std::size_t>(h.line_bytes()), 0x5A);
        return new rsttest::VectorReader(h, {line, line});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingStatus status;
        RstRead* widest = c.make(source(c.layout, 524287));
        ASSERT_NE(widest, nullptr);
        // Creating the stage is not enough: a line is pulled so that buffers and tables of the
        // full width are used as well.
        EXPECT_GT(rsttest::read_line(widest).size(), 0u);
        widest->end();
        EXPECT_TRUE(status.observed.empty());
        RstRead* input = source(c.layout, 524288);
        // The refused create leaves its input to the caller, which ends it below. The accepted run
        // left the status list empty, so the single entry checked next belongs to this refusal.
        EXPECT_EQ(c.make(input), nullptr);
        ASSERT_EQ(status.observed.size(), 1u);
        // Only the code is compared, since the reporting class differs from case to case; the
        // message is printed when the check fails.
        EXPECT_EQ(status.observed[0].code, -2) << status.observed[0].message;
        input->end();
    }
}

TEST(RstScale, ResconFactors)
{
    struct Case {
        std::uint32_t s, t;
        int kind;
        std::uint32_t p, q;
    };
    // p over q stands for target over source. The enlargements keep the exact ratio in lowest
    // terms, as 300 / 200 = 3/2 or 1001/1000, with kind 1 for the factor 4 but kind 2 for 12. The
    // reductions settle on a simple fraction: 0.6 stays 3/5, while 0.78 becomes 4/5, 0.701 becomes
    // 3/4 and 0.421 becomes 1/2, each the next larger one. 0.997 goes down to 7/8, and equal sizes
    // give 1/1 with kind 3.
    const Case cases[] = {{200, 300, 2, 3, 2},    {300, 200, 3, 2, 3},    {100, 400, 1, 4, 1}, {1000, 997, 3, 7, 8},
                          {1300, 300, 3, 1, 4},   {1000, 1001, 2, 1001, 1000}, {100, 100, 3, 1, 1},
                          {1000, 500, 3, 1, 2},   {100, 1200, 2, 12, 1},  {1000, 780, 3, 4, 5}, {1000, 701, 3, 3, 4},
                          {1000, 600, 3, 3, 5},   {1000, 421, 3, 1, 2}};
    for (const Case& c : cases) {
        const RstResconFactors f = rst_rescon_factors(c.s, c.t);
        EXPECT_EQ(f.kind, c.kind) << c.s << " to " << c.t;
        EXPECT_EQ(f.p, c.p) << c.s << " to " << c.t;
        EXPECT_EQ(f.q, c.q) << c.s << " to " << c.t;
    }
}
