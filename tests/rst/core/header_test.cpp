#include <gtest/gtest.h>

#include "core/RstColorType.h"
#include "core/RstColormap.h"
#include "core/RstHeader.h"
#include "core/RstRational.h"
#include "rst/support/RecordingStatus.h"

TEST(RstHeader, CopiesShareTheColormap)
{
    RstHeader a;
    a.width = 10;
    a.height = 3;
    a.bits_per_sample = 8;
    a.samples_per_pixel = 1;
    a.color_type = rst_color_type_rgb();
    a.set_colormap(RstColormapPtr(new RstColormap(8, 3, 256)));
    EXPECT_EQ(a.colormap.use_count(), 1);
    {
        RstHeader b(a);
        EXPECT_EQ(b.colormap.get(), a.colormap.get());
        EXPECT_EQ(a.colormap.use_count(), 2);
        EXPECT_EQ(b.width, 10);
        EXPECT_EQ(b.color_type, rst_color_type_rgb());
        RstHeader& same = b;
        b = same; // self-assignment changes nothing
        EXPECT_EQ(a.colormap.use_count(), 2);
    }
    EXPECT_EQ(a.colormap.use_count(), 1);
    RstHeader empty;
    a = empty; // releases the colormap
    EXPECT_TRUE(a.colormap.empty());
    EXPECT_EQ(a.color_type, nullptr);
}

TEST(RstHeader, LineBytesIn64Bits)
{
    RstHeader h;
    h.width = 1001;
    h.bits_per_sample = 1;
    h.samples_per_pixel = 1;
    EXPECT_EQ(h.line_bytes(), 126);
    h.width = 0x7FFFFFFF;
    h.bits_per_sample = 16;
    h.samples_per_pixel = 4;
    EXPECT_EQ(h.line_bytes64(), (std::int64_t(0x7FFFFFFF) * 64 + 7) / 8);
    EXPECT_EQ(h.line_bytes(), -1); // does not fit a 32-bit row size
    h.width = -1;
    EXPECT_EQ(h.line_bytes64(), -1);
}

// Sizes whose factors multiply beyond 64 bits are refused before they overflow (UBSan checks the
// arithmetic): a line of INT_MAX pixels of 3 samples of INT_MAX bits, a colormap of 2^22 entries of 2^22
// components of 2^22 bits.
TEST(RstHeader, SizeGuardsDoNotOverflow)
{
    struct Case {
        std::int64_t a, b, c;
        std::int64_t line_bytes;
    } cases[] = {
        {0x7FFFFFFF, 3, 0x7FFFFFFF, -1},
        {1 << 22, 1 << 22, 1 << 22, -1},
        {0x7FFFFFFF, 0x7FFFFFFF, 2, (std::int64_t(0x7FFFFFFF) * 0x7FFFFFFF * 2 + 7) / 8},
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rst_line_bytes64(c.a, c.b, c.c), c.line_bytes) << c.a << " " << c.b << " " << c.c;
        RstHeader h;
        h.width = static_cast<std::int32_t>(c.a);
        h.samples_per_pixel = static_cast<std::int32_t>(c.b);
        h.bits_per_sample = static_cast<std::int32_t>(c.c);
        EXPECT_EQ(h.line_bytes(), -1);
        EXPECT_EQ(h.row_bytes(), 0);
    }
    RecordingStatus rec;
    RstColormap big(1 << 22, 1 << 22, 1 << 22);
    EXPECT_TRUE(rec.has(-1, "RstColormap::init()"));
    EXPECT_EQ(big.entries(), nullptr);
    EXPECT_EQ(big.packed_size(), 0);
    RstColormap same(1 << 22, 1 << 22, 1 << 22);
    EXPECT_TRUE(big == same);
}

TEST(RstColorType, SingletonsAndQueries)
{
    struct Case {
        RstColorType* t;
        int channels;
        bool gray, gray_reverse, rgb, lab, lstar;
    } cases[] = {
        {rst_color_type_unknown(), 0, false, false, false, false, false},
        {rst_color_type_gray(), 1, true, false, false, false, false},
        {rst_color_type_gray_reverse(), 1, false, true, false, false, false},
        {rst_color_type_rgb(), 3, false, false, true, false, false},
        {rst_color_type_cmy(), 3, false, false, false, false, false},
        {rst_color_type_cmyk(), 4, false, false, false, false, false},
        {rst_color_type_ycbcr(), 3, false, false, false, false, false},
        {rst_color_type_hsl(), 3, false, false, false, false, false},
        {rst_color_type_lab(), 3, false, false, false, true, false},
        {rst_color_type_itu_lab(), 3, false, false, false, true, false},
        {rst_color_type_lstar(), 1, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.t->channels(), c.channels);
        EXPECT_EQ(c.t->is_gray(), c.gray);
        EXPECT_EQ(c.t->is_gray_reverse(), c.gray_reverse);
        EXPECT_EQ(c.t->is_rgb(), c.rgb);
        EXPECT_EQ(c.t->is_lab(), c.lab);
        EXPECT_EQ(c.t->is_lstar(), c.lstar);
    }
    EXPECT_NE(rst_color_type_lab(), rst_color_type_itu_lab());
    EXPECT_EQ(rst_color_type_gray(), rst_color_type_gray());
    EXPECT_TRUE(rst_color_type_cmyk()->is_cmyk());
    EXPECT_TRUE(rst_color_type_ycbcr()->is_ycbcr());
    EXPECT_TRUE(rst_color_type_hsl()->is_hsl());
    EXPECT_TRUE(rst_color_type_cmy()->is_cmy());
}

TEST(RstColormap, EqualityComparesOnlyUsedBits)
{
    // 3 entries of 3 components at 1 bit: 9 bits in 2 bytes.
    const unsigned char a_bytes[] = {0xA5, 0x80};
    const unsigned char b_bytes[] = {0xA5, 0xFF};
    const unsigned char c_bytes[] = {0xA5, 0x00};
    RstColormap a(1, 3, 3, a_bytes), b(1, 3, 3, b_bytes), c(1, 3, 3, c_bytes);
    EXPECT_EQ(a.packed_size(), 2);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a == a);

    // Any differing count makes them unequal even with equal bytes.
    const unsigned char same[] = {1, 2, 3, 4, 5, 6};
    RstColormap d(8, 3, 2, same), e(8, 2, 3, same), f(8, 3, 2, same);
    EXPECT_FALSE(d == e);
    EXPECT_TRUE(d == f);

    RstColormap zeroed(8, 3, 2);
    EXPECT_EQ(zeroed.entries()[5], 0);
}

TEST(RstCountedPtr, EmptyHolderReleasesOnAssignment)
{
    static int deleted = 0;
    struct Counted {
        virtual ~Counted() { ++deleted; }
    };
    RstCountedPtr<Counted> empty(nullptr);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.use_count(), 0);
    RstCountedPtr<Counted> a(new Counted);
    RstCountedPtr<Counted> b = a;
    EXPECT_EQ(a.use_count(), 2);
    a = empty;
    EXPECT_EQ(deleted, 0);
    b = empty;
    EXPECT_EQ(deleted, 1);
}

TEST(RstRational, ReduceAndValue)
{
    struct Case {
        unsigned n, d, rn, rd;
    } cases[] = {{6, 4, 3, 2}, {0, 7, 0, 1}, {5, 0, 1, 0}, {0, 0, 0, 0}, {1, 9, 1, 9}, {9, 1, 9, 1}, {300, 1200, 1, 4}};
    for (const Case& c : cases) {
        RstRational r(c.n, c.d);
        r.reduce();
        EXPECT_EQ(r.numerator, c.rn) << c.n << "/" << c.d;
        EXPECT_EQ(r.denominator, c.rd) << c.n << "/" << c.d;
    }
    EXPECT_DOUBLE_EQ(RstRational(3, 2).value(), 1.5);
    // No value without a denominator: never inf or NaN.
    EXPECT_FALSE(RstRational(5, 0).has_value());
    EXPECT_EQ(RstRational(5, 0).value(), 0.0);
    RstRational none(0, 0);
    none.reduce();
    EXPECT_FALSE(none.has_value()); // 0/0 keeps no value
    EXPECT_EQ(rst_gcd(12, 18), 6u);
}

TEST(RstAngle, Normalisation)
{
    struct Case {
        int in, positive, sign;
    } cases[] = {{0, 0, 0}, {90, 90, 90}, {180, 180, -180}, {-90, 270, -90}, {359, 359, -1},
                 {360, 0, 0}, {-720, 0, 0}, {725, 5, 5}, {-181, 179, 179}};
    for (const Case& c : cases) {
        EXPECT_EQ(rst_angle_positive(c.in), c.positive) << c.in;
        EXPECT_EQ(rst_angle_signed(c.in), c.sign) << c.in;
        EXPECT_EQ(RstAngle(c.in).normalized(), c.positive);
    }
}
