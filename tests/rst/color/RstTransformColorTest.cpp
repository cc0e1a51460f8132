/*
 * Tests Q12 fixed-point arithmetic, the stage that runs channel transformers over rows, and the
 * inverses of channel operations. Readers with known rows feed RstTransformColor, through its
 * checking factory or, for a list, its constructor, and the tests compare the bytes written, the
 * returned byte count and the header. Ending the last stage ends the reader below it, while a
 * refused call leaves the reader to the test.
 */
#include "color/RstTransformColor.h"

#include <gtest/gtest.h>

#include "color/CtChannel.h"
#include "color/FixedReal.h"
#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"

using colortest::Bytes;
using rsttest::raster_header;
using rsttest::VectorReader;

TEST(FixedReal, ProductsAndConversions)
{
    struct Case {
        double a, b;
        std::int32_t product;
    };
    const Case cases[] = {
        {1.5, -2.0, -12288},
        {1.0 / 4096, 1.0 / 4096, 0},
        {-1.0 / 4096, 1.0 / 4096, -1}, // floor, not truncation
        {-3.25, -7.5, 99840},
        {100.0, 200.0, 81920000},
    };
    for (const Case& c : cases) {
        const FixedQ12 a(c.a), b(c.b);
        const std::int64_t exact = std::int64_t(a.value) * b.value;
        // Integer division cuts towards zero, so a negative product is negated, rounded up and
        // negated back: -1 gives -((1 + 4095) / 4096) = -1, where -1 / 4096 would give 0.
        const std::int64_t floor = exact >= 0 ? exact / 4096 : -((-exact + 4095) / 4096);
        EXPECT_EQ((a * b).value, floor) << c.a << " * " << c.b;
        EXPECT_EQ((a * b).value, c.product) << c.a << " * " << c.b;
    }
    // Conversion from double cuts towards zero, unlike the product: -0.9999 * 4096 = -4095.6
    // becomes -4095, not -4096.
    EXPECT_EQ(FixedQ12(-0.9999).value, -4095);
    EXPECT_EQ(FixedQ12(0.299).value, 1224);
    EXPECT_EQ(FixedQ12(-0.1687).value, -690);
    EXPECT_DOUBLE_EQ(FixedQ12::from_value(-6144).to_double(), -1.5);
    // Random operands whose product fits: the halves give the floor of the exact product.
    std::mt19937 rng(3);
    for (int i = 0; i < 10000; ++i) {
        // The random shifts spread the operands over many magnitudes. b loses at least 8 bits, so
        // the exact product stays within 2^54 and fits the 64-bit reference.
        const std::int32_t a = std::int32_t(rng()) >> (rng() % 24);
        const std::int32_t b = std::int32_t(rng()) >> (8 + rng() % 24);
        const std::int64_t exact = std::int64_t(a) * b;
        const std::int64_t floor = exact >= 0 ? exact / 4096 : -((-exact + 4095) / 4096);
        if (floor < INT32_MIN || floor > INT32_MAX)
            continue;
        ASSERT_EQ((FixedQ12::from_value(a) * FixedQ12::from_value(b)).value, floor) << a << " " << b;
    }
}

TEST(RstTransformColor, ConvertsWholeLinesWithinTheRow)
{
    // 3 -> 1 on 8-bit RGB: 300 bytes in, 100 out.
    RstHeader h = raster_header(100, 2, 8, 3, rst_color_type_rgb());
    auto* in = new VectorReader(h, {Bytes(300, 7), Bytes(300, 9)});
    RstRead* s = RstTransformColor::create(in, new CtSelectChannel<UIntNBit<8>>(3, 1, 2), rst_color_type_gray());
    ASSERT_NE(s, nullptr);
    RstHeader out(*s);
    EXPECT_EQ(out.samples_per_pixel, 1);
    EXPECT_EQ(out.color_type, rst_color_type_gray());
    EXPECT_EQ(out.width, 100);
    // The buffer is twice the output row and filled with a marker, so byte 100 shows whether the
    // stage writes past its own 100 bytes.
    Bytes line(200, 0xEE);
    EXPECT_EQ(s->read(line.data()), 100);
    EXPECT_EQ(line[99], 7);
    EXPECT_EQ(line[100], 0xEE);
    EXPECT_EQ(s->read(line.data()), 100);
    const int reads = in->reads;
    // At the end the stage asks the reader once more, gets nothing and returns 0.
    EXPECT_EQ(s->read(line.data()), 0);
    EXPECT_EQ(in->reads, reads + 1);
    s->end();
}

TEST(RstTransformColor, OneBitLinesStayInTheRow)
{
    // A 10-pixel 1-bit line widened to 4 channels: 2 bytes in, at most 5 bytes out (not 8 fill pixels' worth).
    auto* in = new VectorReader(raster_header(10, 1, 1, 1, rst_color_type_gray()), {Bytes{0xFF, 0xFF}});
    RstRead* s = RstTransformColor::create(in, new CtExtendChannel<UIntNBit<1>>(1, 4, 3), rst_color_type_cmyk());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->row_bytes(), 5);
    Bytes line(16, 0xAA);
    EXPECT_EQ(s->read(line.data()), 5);
    // The sample lands in the last of four channels and the others are 0, so a pixel is the bits
    // 0001 and two pixels make 0x11. Ten pixels are 40 bits, exactly 5 bytes.
    EXPECT_EQ(line[0], 0x11);
    EXPECT_EQ(line[4], 0x11);
    EXPECT_EQ(line[5], 0xAA);
    s->end();
}

TEST(RstTransformColor, RefusesBadArgumentsAndCodedLines)
{
    RecordingStatus rec;
    EXPECT_EQ(RstTransformColor::create(nullptr, new CtReverseChannel<UIntNBit<8>>(3), nullptr), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstTransformColor::create()"));
    // Rows of JPEG data hold no samples a transformer could work on, hence a code of its own. The
    // refusals leave the reader alone, so it is ended once below.
    auto* coded = new VectorReader(raster_header(8, 1, 8, 3, rst_color_type_rgb(), RST_ENCODE_JPEG), {Bytes(24)});
    EXPECT_EQ(RstTransformColor::create(coded, new CtReverseChannel<UIntNBit<8>>(3), nullptr), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstTransformColor::create()"));
    EXPECT_EQ(RstTransformColor::create(coded, nullptr, nullptr), nullptr);
    coded->end();
}

TEST(RstTransformColor, ChainsAList)
{
    auto* in = new VectorReader(rsttest::rgb_header(2, 1), {Bytes{1, 2, 3, 4, 5, 6}});
    ColorTransformerList one{RstCountedPtr<ColorTransformer>(new CtReverseChannel<UIntNBit<8>>(3))};
    // The last entry of a list belongs to the calling stage itself, so a list of one adds nothing
    // in front and the reader comes back.
    EXPECT_EQ(RstTransformColor::create_previous(in, one), in);

    ColorTransformerList three{
        RstCountedPtr<ColorTransformer>(new CtReverseChannel<UIntNBit<8>>(3)),
        RstCountedPtr<ColorTransformer>(new CtAppendChannelOperation<UIntNBit<8>>(3)),
        RstCountedPtr<ColorTransformer>(new CtSelectChannel<UIntNBit<8>>(4, 2, 2)),
    };
    auto* s = new RstTransformColor(in, three, nullptr);
    ASSERT_TRUE(s->ensure_initiated());
    // Two stages before this one: reverse, then append the maximum.
    ASSERT_EQ(s->inputs().size(), 1u);
    EXPECT_NE(s->upstream(), in);
    EXPECT_EQ(static_cast<RstProcess*>(s->upstream())->upstream()->input(), in);
    // (1, 2, 3) is reversed to (3, 2, 1), gains its maximum as (3, 2, 1, 3), and the two channels
    // from index 2 give (1, 3). Likewise (4, 5, 6) gives (4, 6).
    EXPECT_EQ(colortest::read_all(s), (Bytes{1, 3, 4, 6}));
    s->end();
}

TEST(ColorTransformer, InversesOfChannelOperations)
{
    CtExtendChannel<UIntNBit<8>> extend(1, 4, 3);
    // Extending put the sample into channel 3, so the inverse must pick that channel again. The
    // test owns the returned transformer and deletes it.
    CtInverseResult inv = extend.inverse();
    ASSERT_EQ(inv.status, 0);
    ASSERT_NE(inv.transformer, nullptr);
    EXPECT_EQ(inv.transformer->input_channels(), 4);
    EXPECT_EQ(inv.transformer->channels(), 1);
    const unsigned char px[4] = {0, 0, 0, 77};
    unsigned char back = 0;
    inv.transformer->transform(px, &back, 1);
    EXPECT_EQ(back, 77);
    delete inv.transformer;

    CtAppendChannelOperation<FixedQ12> append(2);
    EXPECT_EQ(append.bits(), 32);
    EXPECT_EQ(append.sample_format(), 2);
    // Both values are negative so that the appended maximum, -2, cannot be mistaken for a 0.
    const FixedQ12 in[2] = {FixedQ12::from_value(-5), FixedQ12::from_value(-2)};
    FixedQ12 out[3];
    append.transform(in, out, 1);
    EXPECT_EQ(out[2].value, -2);
    inv = append.inverse();
    ASSERT_EQ(inv.status, 0);
    EXPECT_EQ(inv.transformer->channels(), 2);
    delete inv.transformer;

    CtSelectChannel<UIntNBit<16>> select(3, 1, 0);
    // Two of three channels are lost and cannot be rebuilt: no transformer comes back, so there is
    // nothing to delete.
    EXPECT_EQ(select.inverse().status, 2);
    EXPECT_EQ(select.inverse().transformer, nullptr);
}
