// Colormap application: every index/entry depth pair, indices past the colormap's count, refusals, and
// the colormap read as a row.
#include "color/RstApplyColormap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"

using colortest::Bytes;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

RstHeader indexed(int width, int index_bits, int entry_bits, int components, int entries, const Bytes& packed)
{
    RstHeader h = raster_header(width, 1, index_bits, 1, rst_color_type_rgb());
    h.set_colormap(RstColormapPtr(new RstColormap(entry_bits, components, entries, packed.data())));
    return h;
}

Bytes words(std::initializer_list<std::uint16_t> v)
{
    Bytes b(v.size() * 2);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}

} // namespace

TEST(RstApplyColormap, ExpandsEveryDepthPairAndZeroesUnknownIndices)
{
    struct Case {
        const char* name;
        RstHeader h;
        Bytes row, expected;
    };
    // Entries: 8-bit RGB {10,20,30}, {40,50,60}; 16-bit gray {1000}, {65535}; 1-bit pairs {1,0}, {0,1}.
    const Bytes rgb8{10, 20, 30, 40, 50, 60};
    const Case cases[] = {
        {"1 -> 8 gray", indexed(8, 1, 8, 1, 2, {0, 255}), {0xA0}, {255, 0, 255, 0, 0, 0, 0, 0}},
        {"1 -> 8 rgb", indexed(2, 1, 8, 3, 2, rgb8), {0x40}, {10, 20, 30, 40, 50, 60}},
        {"1 -> 1", indexed(3, 1, 1, 2, 2, {0x90}), {0x40}, {0x98}},
        {"1 -> 16", indexed(2, 1, 16, 1, 2, words({1000, 65535})), {0x40}, words({1000, 65535})},
        {"8 -> 8 past the count", indexed(3, 8, 8, 3, 2, rgb8), {1, 0, 200}, {40, 50, 60, 10, 20, 30, 0, 0, 0}},
        {"8 -> 1", indexed(3, 8, 1, 2, 2, {0x90}), {1, 0, 7}, {0x60}},
        {"8 -> 16", indexed(2, 8, 16, 1, 2, words({1000, 65535})), {1, 9}, words({65535, 0})},
        {"16 -> 8 past the count", indexed(3, 16, 8, 3, 2, rgb8), words({1, 65535, 2}), {40, 50, 60, 0, 0, 0, 0, 0, 0}},
        {"16 -> 16", indexed(2, 16, 16, 1, 2, words({1000, 65535})), words({0, 1}), words({1000, 65535})},
        {"16 -> 1", indexed(2, 16, 1, 2, 2, {0x90}), words({0, 300}), {0x80}},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        RstEndPtr<RstRead> s(RstApplyColormap::create(new VectorReader(c.h, {c.row})));
        ASSERT_TRUE(s) << c.name;
        const RstHeader out(*s);
        EXPECT_FALSE(out.colormap) << c.name;
        EXPECT_EQ(out.bits_per_sample, c.h.colormap->bits_per_component()) << c.name;
        EXPECT_EQ(out.samples_per_pixel, c.h.colormap->components_per_entry()) << c.name;
        EXPECT_EQ(out.color_type, rst_color_type_rgb());
        EXPECT_EQ(s->row_bytes(), int(c.expected.size())) << c.name;
        EXPECT_EQ(colortest::read_all(s.get()), c.expected) << c.name;
        EXPECT_TRUE(rec.observed.empty()) << c.name;
    }
}

TEST(RstApplyColormap, PassesPlainImagesAndRefusesOtherDepths)
{
    auto* plain = new VectorReader(raster_header(4, 1, 4, 1, rst_color_type_gray()), {});
    RstEndPtr<RstRead> same(RstApplyColormap::create(plain));
    EXPECT_EQ(same.get(), plain);

    struct Case {
        RstHeader h;
        int code;
    };
    RstHeader two_samples = indexed(4, 8, 8, 3, 2, Bytes(6));
    two_samples.samples_per_pixel = 2;
    const Case cases[] = {
        {indexed(4, 4, 8, 3, 2, Bytes(6)), RST_UNSUPPORTED_OPTION},
        {indexed(4, 16, 4, 1, 2, Bytes(1)), RST_UNSUPPORTED_OPTION},
        {two_samples, RST_UNSUPPORTED_INPUT},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        RstEndPtr<RstRead> in(new VectorReader(c.h, {Bytes(16)}));
        EXPECT_EQ(RstApplyColormap::create(in.get()), nullptr);
        EXPECT_TRUE(rec.has(c.code, "RstApplyColormap::create()"));
    }
    RecordingStatus rec;
    EXPECT_EQ(RstApplyColormap::create(nullptr), nullptr);
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstApplyColormap::create()"));
    RstEndPtr<RstRead> in(new VectorReader(indexed(4, 8, 8, 3, 2, Bytes(6)), {}));
    EXPECT_EQ((RstApplyColormapNBit<8, 16>::create(in.get())), nullptr);
    EXPECT_TRUE(rec.has(RST_UNSUPPORTED_INPUT, "RstApplyColormapNBit::create()"));
}

TEST(RstReadColormap, DeliversTheEntriesAsOneRow)
{
    const Bytes entries = colortest::random_bytes(768, 4);
    const RstHeader h = indexed(1, 8, 8, 3, 256, entries);
    RstEndPtr<RstRead> r(RstReadColormap::create(h));
    ASSERT_TRUE(r);
    const RstHeader out(*r);
    EXPECT_EQ(out.width, 256);
    EXPECT_EQ(out.height, 1);
    EXPECT_FALSE(out.colormap);
    int rows = 0;
    EXPECT_EQ(colortest::read_all(r.get(), &rows), entries);
    EXPECT_EQ(rows, 1);

    RecordingStatus rec;
    EXPECT_EQ(RstReadColormap::create(raster_header(4, 1, 8, 1, rst_color_type_gray())), nullptr);
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstReadColormap::create()"));
}
