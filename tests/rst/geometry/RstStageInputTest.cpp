// Geometry stages facing inputs that do not keep to their headers: lines longer than the header's line,
// images that end long before their height, and failures reported exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <limits>
#include <string>

#include "geometry/RstAffine.h"
#include "geometry/RstAffineInterpolate.h"
#include "geometry/RstClip.h"
#include "geometry/RstMirrorX.h"
#include "geometry/RstMirrorY.h"
#include "geometry/RstRotate.h"
#include "geometry/RstRotate90.h"
#include "geometry/RstRotate90Block.h"
#include "geometry/RstScale.h"
#include "geometry/RstScaleCommand.h"
#include "geometry/RstScaleHeight0D.h"
#include "geometry/RstScaleIAR.h"
#include "geometry/RstScaleIRE.h"
#include "geometry/RstScaleLI.h"
#include "geometry/RstScaleMaskRef.h"
#include "geometry/RstScalePP.h"
#include "geometry/RstScaleRLE.h"
#include "geometry/RstScaleRescon.h"
#include "geometry/RstScaleWidthNN.h"
#include "geometry/RstScaleWidthOR.h"
#include "geometry_test_util.h"
#include "rst/support/heap_in_use.h"

using namespace geomtest;

namespace {

using Make = RstRead* (*)(RstRead*);

struct Case {
    const char* what;
    RstHeader header;
    std::vector<Bytes> lines;
    int row_bytes; // 0: the header's own
    Make make;
    int code;
    const char* text;
};

// make over a reader of the case's lines fails with exactly one report, the case's, and leaves the reader
// alive for its holder.
void expect_one_report(const Case& c)
{
    SCOPED_TRACE(c.what);
    RecordingStatus status;
    auto* src = new rsttest::VectorReader(c.header, c.lines);
    if (c.row_bytes)
        src->set_row_bytes(c.row_bytes);
    bool deleted = false;
    src->deleted = &deleted;
    EXPECT_EQ(c.make(src), nullptr);
    std::string all;
    for (const RecordingStatus::Entry& e : status.observed)
        all += std::to_string(e.code) + " " + e.message + "; ";
    ASSERT_EQ(status.observed.size(), 1u) << all;
    EXPECT_EQ(status.observed[0].code, c.code);
    EXPECT_EQ(status.observed[0].message, c.text);
    EXPECT_FALSE(deleted);
    src->end();
}

std::vector<Bytes> lines_of(int count, int bytes)
{
    return std::vector<Bytes>(static_cast<std::size_t>(count), Bytes(static_cast<std::size_t>(bytes), 0xA5));
}

RstHeader layout(int width, int height, int bits, int samples)
{
    return rsttest::raster_header(width, height, bits, samples, samples == 1 ? rst_color_type_gray() : nullptr);
}

// A reader that notes the most heap in use whenever a line is asked of it: what a stage holds while it
// pulls the source.
class ProbingReader : public rsttest::VectorReader {
public:
    using VectorReader::VectorReader;
    int read(unsigned char* line) override
    {
        const int n = VectorReader::read(line);
        most = std::max(most, rsttest::heap_in_use());
        return n;
    }
    std::size_t most = 0;
};

} // namespace

// A reader whose lines are longer than its header's line: the stages that size their buffers from the header
// refuse it instead of letting it write past them.
TEST(RstStageInput, LinesLongerThanTheHeaderAreRefused)
{
    const Case cases[] = {
        {"mirror 8-bit", layout(10, 5, 8, 1), lines_of(5, 16), 16, RstMirrorX::create, -3, "RstMirrorX8::create()"},
        {"mirror 1-bit", layout(10, 5, 1, 1), lines_of(5, 16), 16, RstMirrorX::create, -3, "RstMirrorX1::create()"},
        {"mirror 3 samples", layout(10, 5, 8, 3), lines_of(5, 40), 40, RstMirrorX::create, -3,
         "RstMirrorX24::create()"},
        {"mirror 4 samples", layout(10, 5, 8, 4), lines_of(5, 48), 48, RstMirrorX::create, -3,
         "RstMirrorX32::create()"},
        {"mirror 2 samples", layout(10, 5, 8, 2), lines_of(5, 24), 24, RstMirrorX::create, -3,
         "RstMirrorXany::create()"},
        {"quarter turn by 180", layout(10, 5, 8, 1), lines_of(5, 16), 16,
         [](RstRead* r) { return RstRotate90::create(r, 180, true); }, -3, "RstRotate90::initiate()"},
        {"quarter turn leaf", layout(10, 5, 8, 1), lines_of(5, 16), 16,
         [](RstRead* r) { return RstRotate90_8::create(r, 90); }, -3, "RstRotate90::initiate()"},
        {"bands of 8-bit", layout(10, 5, 8, 1), lines_of(5, 16), 16,
         [](RstRead* r) { return RstRotate90::create(r, 90, true); }, -3, "RstRotate90Block::initiate()"},
        {"bands of 1-bit", layout(10, 5, 1, 1), lines_of(5, 16), 16,
         [](RstRead* r) { return RstRotate90::create(r, 270, true); }, -3, "RstRotate90Block::initiate()"},
        {"width 0, by 180", layout(0, 5, 8, 1), lines_of(5, 16), 16,
         [](RstRead* r) { return RstRotate90::create(r, 180, true); }, -3, "RstRotate90::initiate()"},
        {"width 0, bands", layout(0, 5, 8, 1), lines_of(5, 16), 16,
         [](RstRead* r) { return RstRotate90::create(r, 90, true); }, -3, "RstRotate90Block::initiate()"},
        {"any angle, nearest", layout(10, 5, 8, 1), lines_of(5, 16), 16,
         [](RstRead* r) { return RstRotate::create(r, 45, nullptr, 0); }, -3, "RstAffineNN::initiate()"},
        {"any angle, bilinear", layout(10, 5, 8, 3), lines_of(5, 40), 40,
         [](RstRead* r) { return RstRotate::create(r, 30, nullptr, 1); }, -3, "RstAffineLI::initiate()"},
    };
    for (const Case& c : cases)
        expect_one_report(c);
}

// A header of INT_MAX lines over an input that ends after three: the stages holding a whole image fail with
// -3 at once, having kept no more than the lines that came.
TEST(RstStageInput, WholeImageStoresGrowAsLinesArrive)
{
    const Bytes runs = rle_line({2, 5, 900, 901});
    const Case cases[] = {
        {"top-bottom", layout(1000, INT_MAX, 8, 1), lines_of(3, 1000), 0, RstMirrorY::create, -3,
         "RstMirrorY::initiate()"},
        {"top-bottom of run lines", rsttest::raster_header(1000, INT_MAX, 1, 1, nullptr, RST_ENCODE_RLE),
         {runs, runs, runs}, 0, RstMirrorY::create, -3, "RstMirrorYRLE::initiate()"},
    };
    for (const Case& c : cases)
        expect_one_report(c);
}

// With an observer that returns, a create whose inner stage failed ends with that failure's status alone.
TEST(RstStageInput, FailuresAreReportedOnce)
{
    const Bytes runs = rle_line({1, 3});
    const RstHeader run_lines = rsttest::raster_header(8, 5, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RLE);
    const Case cases[] = {
        {"quarter turn of short run lines", run_lines, {runs, runs}, 0,
         [](RstRead* r) { return RstRotate90::create(r, 90, true); }, -3, "RstRotate90RLE::initiate()"},
        {"rotation of short run lines", run_lines, {runs, runs}, 0,
         [](RstRead* r) { return RstRotate::create(r, 270, nullptr, 0); }, -3, "RstRotate90RLE::initiate()"},
        {"bands of a short image", layout(16, 5, 8, 1), lines_of(2, 16), 0,
         [](RstRead* r) { return RstRotate90Block::create(r, 90); }, -3, "RstRotate90Block::initiate()"},
        {"any angle of a short image", layout(16, 5, 8, 1), lines_of(2, 16), 0,
         [](RstRead* r) { return RstRotate::create(r, 45, nullptr, 3); }, -3, "RstAffineCC::initiate()"},
        {"affine family of a short image", layout(16, 5, 8, 1), lines_of(2, 16), 0,
         [](RstRead* r) {
             static const int matrix[4] = {2896, -2896, 2896, 2896};
             static const unsigned char background[1] = {0};
             return RstAffineNN::create(r, matrix, background);
         },
         -3, "RstAffineNN::initiate()"},
        {"clip beyond the width", layout(10, 5, 8, 1), lines_of(5, 10), 0,
         [](RstRead* r) { return RstClip::create(r, 12, 1, 3, 2); }, -2, "RstClipWidth::create()"},
    };
    for (const Case& c : cases)
        expect_one_report(c);
}

// An angle that is not a number of degrees is refused before any matrix is made from it.
TEST(RstStageInput, NonFiniteAnglesAreRefused)
{
    for (double angle : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(angle);
        RecordingStatus status;
        RstEndPtr<RstRead> src(new rsttest::VectorReader(layout(10, 5, 8, 1), lines_of(5, 10)));
        EXPECT_EQ(RstRotate::link_affine(src.get(), angle, nullptr, 0), nullptr);
        ASSERT_EQ(status.observed.size(), 1u);
        EXPECT_TRUE(status.has(-2, "RstRotate::create()"));
    }
}

// Results wider than 524,287 pixels, from narrow sources stretched or from tall or wide ones turned, are
// refused while the stage is created, with one -2 and before anything is read or the result's memory is
// made: the readers deliver no lines at all, so a stage that went on would fail with -3 instead.
TEST(RstStageInput, ResultsWiderThanTheWidthLimitAreRefused)
{
    constexpr int kHuge = 1 << 30;
    const RstHeader gray = layout(100, 2, 8, 1), bits = layout(100, 2, 1, 1);
    const RstHeader runs = rsttest::raster_header(100, 2, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RLE);
    const Case cases[] = {
        // Scalers: 100 pixels to 2^30 or INT_MAX columns.
        {"nearest", gray, {}, 0, [](RstRead* r) { return RstScaleWidthNN::create(r, kHuge); }, -2,
         "RstScaleWidthNN8::create()"},
        {"nearest mirrored", bits, {}, 0, [](RstRead* r) { return RstScaleWidthNN::create(r, -INT_MAX); }, -2,
         "RstScaleWidthNN1::create()"},
        {"nearest two axes", gray, {}, 0, [](RstRead* r) { return RstScaleNN::create(r, INT_MAX, 1); }, -2,
         "RstScaleWidthNN8::create()"},
        {"OR enlarging", bits, {}, 0, [](RstRead* r) { return RstScaleWidthOR::create(r, kHuge); }, -2,
         "RstScaleWidthNN1::create()"},
        {"OR two axes", bits, {}, 0, [](RstRead* r) { return RstScaleOR::create(r, kHuge, 4); }, -2,
         "RstScaleWidthNN1::create()"},
        {"linear", layout(100, 2, 8, 3), {}, 0, [](RstRead* r) { return RstScaleWidthLI::create(r, INT_MAX); }, -2,
         "RstScaleWidthLI24::create()"},
        {"linear two axes", gray, {}, 0, [](RstRead* r) { return RstScaleLI::create(r, kHuge, 1); }, -2,
         "RstScaleWidthLI8::create()"},
        {"projection", gray, {}, 0, [](RstRead* r) { return RstScaleWidthPP::create(r, INT_MAX); }, -2,
         "RstScaleWidthPPE8::create()"},
        {"projection two axes", gray, {}, 0, [](RstRead* r) { return RstScalePP::create(r, kHuge, 1); }, -2,
         "RstScaleWidthPPE8::create()"},
        {"integer enlargement", bits, {}, 0, [](RstRead* r) { return RstScaleWidthIRE::create(r, 1 << 23); }, -2,
         "RstScaleWidthIRE1::create()"},
        {"resolution conversion", bits, {}, 0, [](RstRead* r) { return RstScaleRescon::create(r, kHuge, 2); }, -2,
         "RstScaleWidthPPE8::create()"},
        {"scale command", gray, {}, 0,
         [](RstRead* r) { return RstScale::Linear().create(r, 1e7, 1.0); }, -2, "RstScaleWidthLI8::create()"},
        {"run lines nearest", runs, {}, 0, [](RstRead* r) { return RstScaleRLENN::create(r, kHuge, 2); }, -2,
         "RstScaleWidthRLENN::create()"},
        {"run lines OR", runs, {}, 0, [](RstRead* r) { return RstScaleWidthRLEOR::create(r, INT_MAX); }, -2,
         "RstScaleWidthRLEOR::create()"},
        // Any angle: wide sources turned, and a narrow one stretched by the matrix.
        {"any angle, 1-bit", layout(INT_MAX, 1, 1, 1), {}, 0,
         [](RstRead* r) { return RstRotate::create(r, 30, nullptr, 0); }, -2, "RstAffine::create_edge_list()"},
        {"any angle, bilinear", layout(1 << 28, 1, 8, 1), {}, 0,
         [](RstRead* r) { return RstRotate::create(r, 30, nullptr, 1); }, -2, "RstAffine::create_edge_list()"},
        {"any angle, quadratic", layout(1 << 28, 1, 8, 3), {}, 0,
         [](RstRead* r) { return RstRotate::create(r, 30, nullptr, 2); }, -2, "RstAffine::create_edge_list()"},
        {"any angle, cubic", layout(INT_MAX, 1, 8, 1), {}, 0,
         [](RstRead* r) { return RstRotate::create(r, 30, nullptr, 3); }, -2, "RstAffine::create_edge_list()"},
        {"nearest stretched", gray, {}, 0,
         [](RstRead* r) {
             static const int matrix[4] = {kHuge, 0, 0, 4096};
             static const unsigned char background[1] = {0};
             return RstAffineNN::create(r, matrix, background);
         },
         -2, "RstAffine::create_edge_list()"},
        {"cubic stretched", layout(100, 2, 8, 3), {}, 0,
         [](RstRead* r) {
             static const int matrix[4] = {INT_MAX, 0, 0, 4096};
             static const unsigned char background[3] = {0, 0, 0};
             return RstAffineCC::create(r, matrix, background);
         },
         -2, "RstAffine::create_edge_list()"},
        {"nearest, source past the limit shrunk into it", layout(1 << 28, 1, 8, 1), {}, 0,
         [](RstRead* r) {
             static const int matrix[4] = {1, 0, 0, 4096};
             static const unsigned char background[1] = {0};
             return RstAffineNN::create(r, matrix, background);
         },
         -2, "RstAffine::create_edge_list()"},
        // Quarter turns: the height becomes the width (and a half turn keeps a wide one).
        {"quarter turn, whole image", layout(100, kHuge, 8, 4), {}, 0,
         [](RstRead* r) { return RstRotate::create(r, 90, nullptr, 0); }, -2, "RstRotate90::initiate()"},
        {"quarter turn, whole image 1-bit", layout(100, INT_MAX, 1, 1), {}, 0,
         [](RstRead* r) { return RstRotate90::create(r, 270, false); }, -2, "RstRotate90::initiate()"},
        {"quarter turn, bands", layout(100, INT_MAX, 1, 1), {}, 0,
         [](RstRead* r) { return RstRotate90::create(r, 270, true); }, -2, "RstRotate90Block::initiate()"},
        {"quarter turn, bands of gray", layout(100, kHuge, 8, 1), {}, 0,
         [](RstRead* r) { return RstRotate90Block::create(r, 90); }, -2, "RstRotate90Block::initiate()"},
        {"half turn", layout(1 << 28, 2, 8, 1), {}, 0,
         [](RstRead* r) { return RstRotate::create(r, 180, nullptr, 0); }, -2, "RstRotate90::initiate()"},
        {"quarter turn of run lines", rsttest::raster_header(100, kHuge, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RLE),
         {}, 0, [](RstRead* r) { return RstRotate90::create(r, 90, true); }, -2, "RstRotate90RLE::initiate()"},
    };
    for (const Case& c : cases)
        expect_one_report(c);

    // A mask-referenced scaler takes its target from the mask.
    RecordingStatus status;
    RstEndPtr<RstRead> image(new rsttest::VectorReader(gray, {}));
    RstEndPtr<RstRead> mask(new rsttest::VectorReader(layout(kHuge, 2, 1, 1), {}));
    EXPECT_EQ(RstScaleMaskRef::create(image.get(), mask.get(), 1), nullptr);
    ASSERT_EQ(status.observed.size(), 1u);
    EXPECT_EQ(status.observed[0].code, -2) << status.observed[0].message;
}

// The widest result is made; one pixel more is refused.
TEST(RstStageInput, WidthLimitBoundary)
{
    static const unsigned char background[1] = {0};
    // Two source pixels stretched to 524,287 and to 524,288 columns.
    const int widest[4] = {(1 << 30) - 2048, 0, 0, 4096};
    const auto source = [] { return new rsttest::VectorReader(layout(2, 1, 8, 1), lines_of(1, 2)); };
    RecordingStatus status;
    RstRead* made = RstAffineNN::create(source(), widest, background);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(RstHeader(made).width, 524287);
    EXPECT_EQ(made->row_bytes(), 524287);
    made->end();
    EXPECT_TRUE(status.observed.empty());
    expect_one_report({"past the limit", layout(2, 1, 8, 1), lines_of(1, 2), 0,
                       [](RstRead* r) {
                           static const int m[4] = {1 << 30, 0, 0, 4096};
                           return RstAffineNN::create(r, m, background);
                       },
                       -2, "RstAffine::create_edge_list()"});

    RstRead* scaled = RstScaleWidthNN::create(new rsttest::VectorReader(layout(100, 1, 8, 1), lines_of(1, 100)), 524287);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(rsttest::read_line(scaled).size(), 524287u);
    scaled->end();
    expect_one_report({"scaled past the limit", layout(100, 1, 8, 1), lines_of(1, 100), 0,
                       [](RstRead* r) { return RstScaleWidthNN::create(r, 524288); }, -2, "RstScaleWidthNN8::create()"});
}

// Headers that declare far more than their readers deliver: a source wider than the width limit before a
// height scaler or a two-axis scaler, a tall source that ends after three lines before an affine transform
// or a half turn of run lines. Each create ends with one status, having asked for no line it would not
// use and held no memory in proportion to the declared size.
TEST(RstStageInput, DeclaredSizesCostWhatTheSourceDelivers)
{
    constexpr std::size_t kBudget = std::size_t{16} << 20;
    const RstHeader gray = layout(1 << 30, 4, 8, 1), bits = layout(INT_MAX, 4, 1, 1);
    const RstHeader runs = rsttest::raster_header(1 << 30, 4, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RLE);
    const RstHeader tall = layout(8, 1 << 27, 8, 1);
    const RstHeader tall_runs =
        rsttest::raster_header(8, 1 << 24, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RLE);
    const Bytes run_line = rle_line({1, 3});
    static const int twice[4] = {8192, 0, 0, 8192};
    static const unsigned char background[1] = {0};
    const Case cases[] = {
        // Height scalers refuse a source wider than the width limit.
        {"zero order, fewer lines", gray, {}, 0, [](RstRead* r) { return RstScaleHeight0D::create(r, 2); }, -2,
         "RstScaleHeight0D::create()"},
        {"zero order, more lines", gray, {}, 0, [](RstRead* r) { return RstScaleHeight0D::create(r, 9); }, -2,
         "RstScaleHeight0D::create()"},
        {"linear", gray, {}, 0, [](RstRead* r) { return RstScaleHeightLI::create(r, 8); }, -2,
         "RstScaleHeightLI::create()"},
        {"projection", gray, {}, 0, [](RstRead* r) { return RstScaleHeightPP::create(r, 3); }, -2,
         "RstScaleHeightPPR::create()"},
        {"projection enlarging", gray, {}, 0, [](RstRead* r) { return RstScaleHeightPP::create(r, 5); }, -2,
         "RstScaleHeightPPE::create()"},
        {"OR", bits, {}, 0, [](RstRead* r) { return RstScaleHeightOR::create(r, 2); }, -2,
         "RstScaleHeightOR::create()"},
        {"area reduction", gray, {}, 0, [](RstRead* r) { return RstScaleHeightIAR::create(r, 2); }, -2,
         "RstScaleHeightIAR::create()"},
        {"integer enlargement", gray, {}, 0, [](RstRead* r) { return RstScaleHeightIRE::create(r, 2); }, -2,
         "RstScaleHeightIRE::create()"},
        {"run lines nearest", runs, {}, 0, [](RstRead* r) { return RstScaleHeightRLENN::create(r, 2); }, -2,
         "RstScaleHeightRLENN::create()"},
        {"run lines OR", runs, {}, 0, [](RstRead* r) { return RstScaleHeightRLEOR::create(r, 8); }, -2,
         "RstScaleHeightRLEOR::create()"},
        {"linear command", layout(INT_MAX, 3, 8, 1), {}, 0,
         [](RstRead* r) { return RstScale::Linear().create(r, 1.0, 2.0); }, -2, "RstScaleLI::create()"},
        {"linear command over bits", layout(INT_MAX, 3, 1, 1), {}, 0,
         [](RstRead* r) { return RstScale::Linear().create(r, 1.0, 2.0); }, -2, "RstScaleLI::create()"},
        // Two-axis scalers refuse it before they build a stage for either axis.
        {"OR two axes", bits, {}, 0, [](RstRead* r) { return RstScaleOR::create(r, 1000, 2); }, -2,
         "RstScaleOR::create()"},
        {"nearest two axes", gray, {}, 0, [](RstRead* r) { return RstScaleNN::create(r, 1000, 2); }, -2,
         "RstScaleNN::create()"},
        {"resolution conversion of bits", bits, {}, 0, [](RstRead* r) { return RstScaleRescon::create(r, 1000, 2); },
         -2, "RstScaleRescon::create()"},
        {"resolution conversion, height only", bits, {}, 0,
         [](RstRead* r) { return RstScaleRescon::create(r, INT_MAX, 2); }, -2, "RstScaleRescon::create()"},
        // Whole-image stages over a tall header whose source ends after three lines.
        {"affine x2", tall, lines_of(3, 8), 0,
         [](RstRead* r) { return RstAffineNN::create(r, twice, background); }, -3, "RstAffineNN::initiate()"},
        {"affine x2 bilinear", tall, lines_of(3, 8), 0,
         [](RstRead* r) { return RstAffineLI::create(r, twice, background); }, -3, "RstAffineLI::initiate()"},
        {"half turn of run lines", tall_runs, {run_line, run_line, run_line}, 0,
         [](RstRead* r) { return RstRotate90::create(r, 180, true); }, -3, "RstRotate90RLE::initiate()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingStatus status;
        auto* src = new ProbingReader(c.header, c.lines);
        if (c.header.encode_type == RST_ENCODE_RLE)
            src->set_row_bytes(
                static_cast<int>(std::min<std::int64_t>(rst_rle_line_bytes64(c.header.width), 4096)));
        const std::size_t base = rsttest::heap_in_use();
        EXPECT_EQ(c.make(src), nullptr);
        std::string all;
        for (const RecordingStatus::Entry& e : status.observed)
            all += std::to_string(e.code) + " " + e.message + "; ";
        ASSERT_EQ(status.observed.size(), 1u) << all;
        EXPECT_EQ(status.observed[0].code, c.code);
        EXPECT_EQ(status.observed[0].message, c.text);
        // The source is read no further than its end.
        EXPECT_LE(src->reads, static_cast<int>(c.lines.size()) + (c.lines.empty() ? 0 : 1));
        EXPECT_LE(std::max(src->most, base) - base, kBudget);
        src->end();
    }
}
