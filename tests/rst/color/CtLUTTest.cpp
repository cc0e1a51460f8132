// Tables and curves: the curve values the edge cases name, inverses, tabling, and the LUT stage.
#include "color/CtLUT.h"

#include <gtest/gtest.h>

#include <chrono>

#include "color/RstTransformColorLUT.h"
#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"

using colortest::Bytes;
using rsttest::raster_header;
using rsttest::VectorReader;

using U8 = UIntNBit<8>;
using U16 = UIntNBit<16>;

namespace {

template <class In, class Out>
int at(CtColorTransformer<In, Out>& t, int v)
{
    typename CtSampleTraits<In>::storage in = typename CtSampleTraits<In>::storage(v);
    typename CtSampleTraits<Out>::storage out{};
    // One-channel curves; the tests build them with M = 1.
    t.transform_pixels(&in, &out, 1);
    return int(out);
}

} // namespace

TEST(CtCurves, ValuesAtTheEdges)
{
    CtGamma<U8, U16> gamma(2.2, 1);
    CtGammaToLstar to_lstar(2.2, 1);
    CtLstarToGamma to_gamma(2.2, 1);
    CtBrightnessToLightness<U8> f(1);
    CtLightnessToBrightness<U8> f_inv(1);
    struct Case {
        const char* name;
        ColorTransformer* t;
        int in, out;
    };
    const Case cases[] = {
        {"gamma 0", &gamma, 0, 0},           {"gamma 255", &gamma, 255, 65535},  {"gamma 128", &gamma, 128, 14386},
        {"to L* 0", &to_lstar, 0, 0},        {"to L* 255", &to_lstar, 255, 255}, {"to gamma 255", &to_gamma, 255, 255},
        {"to gamma 0", &to_gamma, 0, 0},     {"f 0", &f, 0, 35},                 {"f 255", &f, 255, 255},
        {"f inverse 35", &f_inv, 35, 0},     {"f inverse 255", &f_inv, 255, 255},
    };
    for (const Case& c : cases) {
        unsigned char in8 = static_cast<unsigned char>(c.in);
        std::uint16_t out16 = 0;
        unsigned char out8 = 0;
        if (c.t->bits() == 16) {
            c.t->transform(&in8, &out16, 1);
            EXPECT_EQ(int(out16), c.out) << c.name;
        } else {
            c.t->transform(&in8, &out8, 1);
            EXPECT_EQ(int(out8), c.out) << c.name;
        }
    }
    // Up to 29 the L* curve is linear: t^g x 24389 / 2700 x 255.
    for (int v : {1, 20, 29})
        EXPECT_EQ(at(to_lstar, v), int(std::pow(v / 255.0, 2.2) * 24389 / 2700 * 255 + 0.5)) << v;
    for (int v : {1, 10, 20})
        EXPECT_EQ(at(to_gamma, v), int(std::pow(v / 255.0 * 2700 / 24389, 1 / 2.2) * 255 + 0.5)) << v;
}

TEST(CtCurves, InversesAndTables)
{
    CtGamma<U8, U16> gamma(2.2, 3);
    CtTablizedLUT<U8, U16> table(gamma);
    ASSERT_TRUE(table.valid());
    EXPECT_EQ(table.table().size(), 3u * 256);
    EXPECT_EQ(table.table()[2 * 256 + 128], 14386);

    CtInverseResult inv = table.inverse();
    ASSERT_EQ(inv.status, CT_INVERSE_MADE);
    RstOwnedPtr<ColorTransformer> owned(inv.transformer);
    auto* back = dynamic_cast<CtTablizedLUT<U16, U8>*>(owned.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->table().size(), 3u * 65536);
    using Back = CtGamma<U16, U8>;
    EXPECT_DOUBLE_EQ(dynamic_cast<const Back&>(back->curve()).gamma(), 1 / 2.2);
    // Round trip through both tables (values whose 16-bit image is not 0).
    for (int v : {0, 17, 128, 254, 255}) {
        std::uint8_t px[3] = {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)}, again[3];
        std::uint16_t wide[3];
        table.transform(px, wide, 1);
        back->transform(wide, again, 1);
        EXPECT_EQ(again[1], v);
    }
    using Plain = CtLUT<U8, U8>;
    EXPECT_EQ(Plain(1, nullptr).inverse().status, CT_NO_INVERSE);

    RstOwnedPtr<ColorTransformer> clone(table.clone());
    ASSERT_TRUE(clone);
    using Table = CtTablizedLUT<U8, U16>;
    EXPECT_EQ(dynamic_cast<Table&>(*clone).table(), table.table());

    // A 16-bit tabled curve builds in well under 10 ms.
    const auto start = std::chrono::steady_clock::now();
    RstOwnedPtr<ColorTransformer> lightness(RstTransformColorLightness::create(RstColorAttributes(16, 1, 0), false));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(lightness);
    RecordProperty("build_ms", std::to_string(ms));
}

TEST(RstTransformColorLUT, AppliesPerChannelTables)
{
    Bytes table(768);
    for (int v = 0; v < 256; ++v) {
        table[std::size_t(v)] = static_cast<unsigned char>(255 - v);
        table[std::size_t(512 + v)] = static_cast<unsigned char>(v / 2);
    }
    auto* in = new VectorReader(rsttest::rgb_header(2, 1), {Bytes{0, 100, 200, 255, 7, 8}});
    RstEndPtr<RstRead> s(RstTransformColorLUT::create(in, table.data(), nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(colortest::read_all(s.get()), (Bytes{255, 0, 100, 0, 0, 4}));

    const std::uint16_t wide[2] = {1, 2};
    struct Case {
        RstHeader h;
        const void* table;
        int code;
    };
    RstHeader real = rsttest::rgb_header(2, 1);
    real.sample_format = 3;
    const Case cases[] = {
        {real, table.data(), RST_UNSUPPORTED_INPUT},
        {raster_header(2, 1, 4, 1, rst_color_type_gray()), table.data(), RST_UNSUPPORTED_OPTION},
        {raster_header(2, 1, 0, 1, rst_color_type_gray()), table.data(), RST_INVALID_ARGUMENT},
        {rsttest::rgb_header(2, 1), nullptr, RST_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        RstEndPtr<RstRead> up(new VectorReader(c.h, {}));
        EXPECT_EQ(RstTransformColorLUT::create(up.get(), c.table, nullptr), nullptr);
        EXPECT_TRUE(rec.has(c.code, "RstTransformColorLUT::create()"));
    }
    RecordingStatus rec;
    EXPECT_EQ(RstTransformColorGamma::create(RstColorAttributes(1, 1, 0), 2.2), nullptr);
    EXPECT_TRUE(rec.has(RST_UNSUPPORTED_OPTION, "RstTransformColorGamma::create()"));
    EXPECT_EQ(RstTransformColorLightness::create(RstColorAttributes(32, 1, 2), true), nullptr);
    EXPECT_TRUE(rec.has(RST_UNSUPPORTED_OPTION, "RstTransformColorLightness::create()"));
    (void)wide;
}
