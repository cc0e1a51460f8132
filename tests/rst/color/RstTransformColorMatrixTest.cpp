/*
 * Checks the colour-matrix transformers and the row stage that runs them: which class is built for
 * a matrix, that results are rounded and clamped as expected, and that unfit input is refused.
 * Matrices come from mat(), become transformers through make8() or the library's factories, and
 * are applied to pixels by run(). The later tests put RstTransformColorMatrix on a VectorReader
 * and read whole rows. Stages are raw pointers, so a test ends the reader when creation is refused
 * and the resulting stage otherwise, but not both.
 */
#include "color/RstTransformColorMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "color/CtMatrix.h"
#include "color/RstColorAdjustment.h"
#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"

using colortest::Bytes;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

using U8 = UIntNBit<8>;
using U16 = UIntNBit<16>;
using C88 = CtMatrixComposer<U8, U8>;
using C1616 = CtMatrixComposer<U16, U16>;
using C168 = CtMatrixComposer<U16, U8>;
using C816 = CtMatrixComposer<U8, U16>;

// Values go row by row; in an affine matrix the last column holds the offsets and the last row is
// 0 ... 0 1. Just the list's pointer is passed on, so v must hold r * c values.
RstNumMatrixD mat(unsigned r, unsigned c, std::initializer_list<double> v, bool affine = false)
{
    return RstNumMatrixD(r, c, std::data(v), affine);
}

// The offset column is not an input channel: m.affine() counts as 1, so a 4 x 4 affine matrix
// takes three channels.
std::unique_ptr<ColorTransformer> make8(const RstNumMatrixD& m)
{
    return std::unique_ptr<ColorTransformer>(rst_matrix_transformer(RstColorAttributes(8, m.cols() - m.affine(), 0), m));
}

// In and Out must match the transformer's own sample types, which t does not reveal at compile
// time. The pixel count is rounded down, so values after the last whole pixel are not converted.
template <class In, class Out>
std::vector<typename CtSampleTraits<Out>::storage> run(ColorTransformer& t,
                                                       std::vector<typename CtSampleTraits<In>::storage> in)
{
    const unsigned pixels = unsigned(in.size()) / unsigned(t.input_channels());
    std::vector<typename CtSampleTraits<Out>::storage> out(pixels * unsigned(t.channels()));
    t.transform(in.data(), out.data(), pixels);
    return out;
}

} // namespace

TEST(CtMatrix, KindAndShapeChoice)
{
    const RstNumMatrixD luma = mat(1, 3, {0.299, 0.587, 0.114});
    EXPECT_TRUE(rst_matrix_is_reducible(luma));
    auto t = make8(luma);
    auto* reduce = dynamic_cast<CtReduceMatrixLinearMToN<U8, U8, 3, 1, FixedQ12, C88>*>(t.get());
    ASSERT_NE(reduce, nullptr);
    // Q12 stores the coefficient times 4096 with the fraction cut off: 0.299 * 4096 = 1224.7 gives
    // 1224. The three sum to 4094, yet white stays 255 because the output is rounded: 255 * 4094 /
    // 4096 = 254.9. The second pixel gives 335800 / 4096 = 81.98, hence 82.
    EXPECT_EQ(reduce->source()(0, 0).value, 1224);
    EXPECT_EQ(reduce->source()(0, 1).value, 2404);
    EXPECT_EQ(reduce->source()(0, 2).value, 466);
    EXPECT_EQ((run<U8, U8>(*t, {255, 255, 255, 100, 50, 200, 0, 0, 0})), (Bytes{255, 82, 0}));

    // A gain of 1.5 can leave the sample range, so the reducing class does not fit and the output
    // has to clamp: 200 * 1.5 = 300 becomes 255.
    auto gain = make8(mat(1, 1, {1.5}));
    EXPECT_NE((dynamic_cast<CtMatrixLinear<U8, U8, FixedQ12, C88>*>(gain.get())), nullptr);
    EXPECT_EQ((dynamic_cast<CtReduceMatrixLinear<U8, U8, FixedQ12, C88>*>(gain.get())), nullptr);
    EXPECT_EQ((run<U8, U8>(*gain, {100, 200})), (Bytes{150, 255}));

    // Offsets are in units of full scale, so -x + 1 means 255 - x on 8-bit samples and 100 becomes
    // 155.
    auto negate = make8(mat(2, 2, {-1, 1, 0, 1}, true));
    EXPECT_NE((dynamic_cast<CtMatrixAffine<U8, U8, FixedQ12, C88>*>(negate.get())), nullptr);
    EXPECT_EQ((run<U8, U8>(*negate, {0, 255, 100})), (Bytes{255, 0, 155}));

    auto gray_to_rgb = make8(mat(3, 1, {1, 1, 1}));
    EXPECT_NE((dynamic_cast<CtReduceMatrixLinearMToN<U8, U8, 1, 3, FixedQ12, C88>*>(gray_to_rgb.get())), nullptr);
    EXPECT_EQ((run<U8, U8>(*gray_to_rgb, {9, 200})), (Bytes{9, 9, 9, 200, 200, 200}));

    struct Case {
        RstNumMatrixD m;
        bool reducible;
    };
    // Reducible means no offsets, no negative coefficient and no row summing above 1, so an output
    // cannot leave the sample range: 0.5 + 0.6 = 1.1 fails, 0.2 + 0.3 and 1.0 + 0.0 pass, and a
    // matrix without rows passes too.
    const Case cases[] = {
        {mat(1, 2, {0.5, 0.6}), false},
        {mat(2, 2, {0.2, 0.3, 1.0, 0.0}), true},
        {mat(1, 2, {-0.1, 0.5}), false},
        {mat(2, 2, {0.2, 0.3, 0, 1}, true), false},
        {RstNumMatrixD(0, 0), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rst_matrix_is_reducible(c.m), c.reducible);
}

TEST(CtMatrix, WrittenOutShapesEqualTheGenericLoop)
{
    // The same coefficients through the 3 -> 3 class and through the generic class on random pixels.
    const RstNumMatrixD m = mat(3, 3, {0.299, 0.587, 0.114, -0.1687, -0.3313, 0.5, 0.5, -0.4187, -0.0813});
    const RstNumMatrixD a = mat(4, 4, {0.9, 0.1, 0, 0.5, -0.2, 1.2, 0, 0.1, 0, 0, 1, -0.25, 0, 0, 0, 1}, true);
    const Bytes px = colortest::random_bytes(3 * 999, 5);
    for (const RstNumMatrixD* s : {&m, &a}) {
        std::unique_ptr<ColorTransformer> fast(ct_make_matrix_transformer<U8, U8>(rst_matrix_to_q12(*s), false));
        std::unique_ptr<ColorTransformer> plain;
        if (s->affine())
            plain.reset(new CtMatrixAffine<U8, U8, FixedQ12, C88>(rst_matrix_to_q12(*s)));
        else
            plain.reset(new CtMatrixLinear<U8, U8, FixedQ12, C88>(rst_matrix_to_q12(*s)));
        EXPECT_EQ((run<U8, U8>(*fast, px)), (run<U8, U8>(*plain, px)));
        std::unique_ptr<ColorTransformer> copy(fast->clone());
        // typeid gives the dynamic class through a reference to a polymorphic object; on the
        // pointers it would just compare the declared type. A clone must keep the written-out
        // class, not fall back to the generic one.
        const ColorTransformer& copied = *copy;
        const ColorTransformer& original = *fast;
        EXPECT_EQ(typeid(copied), typeid(original));
        EXPECT_EQ((run<U8, U8>(*copy, px)), (run<U8, U8>(*plain, px)));
    }
}

TEST(CtMatrix, SixteenBitPairsAndInverses)
{
    std::unique_ptr<ColorTransformer> to8(rst_matrix_transformer_to8(RstColorAttributes(16, 1, 0), mat(1, 1, {1.0})));
    ASSERT_TRUE(to8);
    EXPECT_EQ(to8->bits(), 8);
    EXPECT_EQ(to8->input_bits(), 16);
    // Going from 16 to 8 bits divides by 257 and rounds: 32896 / 257 is exactly 128, and 128 / 257
    // = 0.498 falls to 0.
    EXPECT_EQ((run<U16, U8>(*to8, {65535, 32896, 128})), (Bytes{255, 128, 0}));

    const RstNumMatrixD d2 = mat(3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 2});
    std::unique_ptr<ColorTransformer> t(rst_matrix_transformer(RstColorAttributes(16, 3, 0), d2));
    // inverse() hands over a new transformer as a raw pointer. inv is reused below, so each result
    // must go into a unique_ptr before the next assignment.
    CtInverseResult inv = t->inverse();
    ASSERT_EQ(inv.status, 0);
    std::unique_ptr<ColorTransformer> half(inv.transformer);
    auto* lin = dynamic_cast<CtMatrixLinearMToN<U16, U16, 3, 3, double, C1616>*>(half.get());
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(lin->source()(0, 0), 0.5);
    // Halves round up: 1001 / 2 = 500.5 gives 501 and 65535 / 2 = 32767.5 gives 32768.
    EXPECT_EQ((run<U16, U16>(*half, {1000, 1001, 65535})), (std::vector<std::uint16_t>{500, 501, 32768}));
    inv = half->inverse();
    std::unique_ptr<ColorTransformer> twice(inv.transformer);
    auto* back = dynamic_cast<CtMatrixLinearMToN<U16, U16, 3, 3, double, C1616>*>(twice.get());
    ASSERT_NE(back, nullptr);
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(back->source().values()[i], d2.values()[i]);

    // 3 -> 1 and 1 -> 3 are never square: not invertible.
    EXPECT_EQ(make8(mat(1, 3, {0.299, 0.587, 0.114}))->inverse().status, 2);
    EXPECT_EQ(make8(mat(3, 1, {1, 1, 1}))->inverse().status, 2);
    // Square but singular: the first two rows are equal, so the determinant is 0.
    EXPECT_EQ(make8(mat(3, 3, {1, 1, 1, 1, 1, 1, 0, 0, 1}))->inverse().status, 2);

    // A 16 -> 8 affine transformer inverts to an 8 -> 16 one whose outputs reach 65535.
    const RstNumMatrixD aff = mat(4, 4, {0.5, 0, 0, 0.5, 0, 0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true);
    std::unique_ptr<ColorTransformer> a168(rst_matrix_transformer_to8(RstColorAttributes(16, 3, 0), aff));
    inv = a168->inverse();
    ASSERT_EQ(inv.status, 0);
    std::unique_ptr<ColorTransformer> a816(inv.transformer);
    ASSERT_NE((dynamic_cast<CtMatrixAffineMToN<U8, U16, 3, 3, double, C816>*>(a816.get())), nullptr);
    // Inverted, red is 2x - 1, green 2x and blue x in units of full scale. White gives 1, 2
    // clamped to 1, and 1; red 128 gives 2 * 128 / 255 - 1 = 1 / 255, which is 65535 / 255 = 257.
    EXPECT_EQ((run<U8, U16>(*a816, {255, 255, 255, 128, 0, 0})),
              (std::vector<std::uint16_t>{65535, 65535, 65535, 257, 0, 0}));
    // The Q12 inverse of an 8-bit matrix stays 8 -> 8.
    std::unique_ptr<ColorTransformer> q(make8(d2));
    inv = q->inverse();
    std::unique_ptr<ColorTransformer> qi(inv.transformer);
    EXPECT_EQ((run<U8, U8>(*qi, {200, 100, 7})), (Bytes{100, 50, 4}));
    EXPECT_NE((dynamic_cast<CtMatrixLinearMToN<U8, U8, 3, 3, FixedQ12, C88>*>(qi.get())), nullptr);
    (void)sizeof(C168);
}

TEST(RstTransformColorMatrix, CreateChecks)
{
    RecordingStatus rec;
    auto* rgb = new VectorReader(rsttest::rgb_header(2, 1), {Bytes{10, 20, 30, 40, 50, 60}});
    // An identity of matching size needs no stage, so create() returns the reader itself and there
    // is one object to end. The 2 x 2 identity does not match three channels.
    EXPECT_EQ(RstTransformColorMatrix::create(rgb, RstNumMatrixD::identity(3), nullptr), rgb);
    EXPECT_EQ(RstTransformColorMatrix::create(rgb, RstNumMatrixD::identity(2), nullptr), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstTransformColorMatrix::create()"));
    EXPECT_EQ(RstTransformColorMatrix::create(nullptr, RstNumMatrixD::identity(3), nullptr), nullptr);
    rgb->end();

    auto* bits1 = new VectorReader(raster_header(8, 1, 1, 3, rst_color_type_rgb()), {Bytes(3)});
    EXPECT_EQ(RstTransformColorMatrix::create(bits1, mat(1, 3, {0.3, 0.3, 0.3}), nullptr), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstTransformColorMatrix::create()"));
    bits1->end();

    // Two pixels of three 32-bit samples take 24 bytes. The identity is accepted even at this
    // depth because nothing has to be computed.
    RstHeader fh = rsttest::rgb_header(2, 1);
    fh.bits_per_sample = 32;
    fh.sample_format = 2;
    auto* real = new VectorReader(fh, {Bytes(24)});
    EXPECT_EQ(RstTransformColorMatrix::create(real, RstNumMatrixD::identity(3), nullptr), real);
    EXPECT_EQ(RstTransformColorMatrix::create(real, mat(1, 3, {0.3, 0.3, 0.3}), nullptr), nullptr);
    EXPECT_TRUE(rec.has(-50, "RstTransformColorMatrix::create()"));
    real->end();
}

TEST(RstTransformColorMatrix, RunsRows)
{
    auto* rgb = new VectorReader(rsttest::rgb_header(2, 2), {Bytes{255, 255, 255, 100, 50, 200}, Bytes{0, 0, 0, 1, 2, 3}});
    RstRead* s = RstTransformColorMatrix::create(rgb, mat(1, 3, {0.299, 0.587, 0.114}), rst_color_type_gray());
    ASSERT_NE(s, nullptr);
    RstHeader h(*s);
    EXPECT_EQ(h.samples_per_pixel, 1);
    EXPECT_EQ(h.color_type, rst_color_type_gray());
    // The last pixel shows the rounding on small values: (1, 2, 3) gives 7430 / 4096 = 1.81, hence
    // 2.
    EXPECT_EQ(colortest::read_all(s), (Bytes{255, 82, 0, 2}));
    s->end();
}

// Doubles from outside: a coefficient that is not finite is refused with -2 on every path, also through the
// gray adjustment; a finite one too large for Q12 is held at the 32-bit limit and clamps the output as the
// double-precision paths do.
TEST(RstTransformColorMatrix, NonFiniteRefusedAndLargeSaturated)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(FixedQ12(1e12).value, INT32_MAX);
    EXPECT_EQ(FixedQ12(-1e12).value, INT32_MIN);
    // A NaN turns into an ordinary 0, so the factories have to test the doubles themselves; after
    // conversion it could not be told from a zero coefficient.
    EXPECT_EQ(FixedQ12(nan).value, 0);
    EXPECT_EQ(FixedQ12(-0.1687).value, -690);

    using Make = RstRead* (*)(RstRead*, const RstNumMatrixD&);
    const Make matrix = [](RstRead* r, const RstNumMatrixD& m) { return RstTransformColorMatrix::create(r, m, nullptr); };
    const Make gray = [](RstRead* r, const RstNumMatrixD& m) { return RstColorAdjustment::create_for_gray(r, m); };
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const RstHeader h = raster_header(3, 1, bits, 1, rst_color_type_gray());
        // The 16-bit row holds 0, 1 and 60000, low byte first.
        const Bytes row = bits == 8 ? Bytes{0, 1, 200} : Bytes{0, 0, 1, 0, 0x60, 0xEA};
        struct Case {
            Make make;
            RstNumMatrixD m;
            Bytes out; // empty: refused with -2
        };
        // 3000 in Q12 is 12288000, and 200 times that is 2457600000, more than a signed 32-bit sum
        // can hold. On 16 bits 1 * 3000 is 0x0BB8 and fits, while 60000 * 3000 clamps to 0xFFFF.
        const Case cases[] = {
            {matrix, mat(1, 1, {nan}), {}},
            {matrix, mat(1, 1, {inf}), {}},
            {matrix, mat(2, 2, {1, -inf, 0, 1}, true), {}},
            {gray, mat(2, 2, {inf, 0, 0, 1}, true), {}},
            {matrix, mat(1, 1, {1e12}), bits == 8 ? Bytes{0, 255, 255} : Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
            {matrix, mat(1, 1, {-1e12}), Bytes(row.size(), 0)},
            {gray, mat(2, 2, {1e12, 0, 0, 1}, true), bits == 8 ? Bytes{0, 255, 255} : Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
            {matrix, mat(2, 2, {0, 1e9, 0, 1}, true), Bytes(row.size(), 0xFF)},
            // Q12 sums beyond 32 bits clamp instead of wrapping.
            {matrix, mat(1, 1, {3000}), bits == 8 ? Bytes{0, 255, 255} : Bytes{0, 0, 0xB8, 0x0B, 0xFF, 0xFF}},
        };
        for (const Case& c : cases) {
            RecordingStatus rec;
            RstEndPtr<RstRead> up(new VectorReader(h, {row}));
            RstRead* s = c.make(up.get(), c.m);
            // A refusal is recorded once, and under the matrix factory's name even when the gray
            // adjustment was called.
            if (c.out.empty()) {
                EXPECT_EQ(s, nullptr);
                ASSERT_EQ(rec.observed.size(), 1u);
                EXPECT_TRUE(rec.has(-2, "RstTransformColorMatrix::create()"));
                continue;
            }
            ASSERT_NE(s, nullptr);
            // From here on the new stage ends the reader too, so up has to let go first or the
            // reader would be ended twice.
            up.release();
            RstEndPtr<RstRead> chain(s);
            EXPECT_EQ(colortest::read_all(s), c.out) << c.m(0, 0);
        }
    }
}
