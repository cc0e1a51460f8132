#include <gtest/gtest.h>

#include "color/RstAppendChannelMaxValue.h"
#include "color/RstExtendChannel.h"
#include "color/RstMerge8bitPlanes.h"
#include "color/RstReverseChannel.h"
#include "color/RstSelectChannel.h"
#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"

using colortest::Bytes;
using colortest::read_all;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

VectorReader* reader(int width, int bits, int channels, std::vector<Bytes> rows, int sample_format = 0)
{
    RstHeader h = raster_header(width, int(rows.size()), bits, channels, nullptr);
    h.sample_format = sample_format;
    return new VectorReader(h, std::move(rows));
}

} // namespace

TEST(RstChannelStages, PassThroughWhenNothingChanges)
{
    auto* in = reader(1, 8, 4, {Bytes{1, 2, 3, 4}});
    EXPECT_EQ(RstSelectChannel::create(in, 0u, 4u, nullptr), in);
    EXPECT_EQ(RstExtendChannel::create(in, 0u, 4u, nullptr), in);
    in->end();
    auto* one = reader(1, 8, 1, {Bytes{5}});
    EXPECT_EQ(RstSelectChannel::create(one, 0, nullptr), one);
    EXPECT_EQ(RstReverseChannel::create(one, nullptr), one);
    one->end();
}

TEST(RstChannelStages, SelectAndExtend)
{
    struct Case {
        const char* what;
        int bits, channels;
        Bytes row;
        int width;
        RstRead* (*make)(RstRead*);
        Bytes want;
    };
    const Case cases[] = {
        {"select 2 from 2 of 4", 8, 4, {1, 2, 3, 4, 5, 6, 7, 8}, 2,
         [](RstRead* r) { return RstSelectChannel::create(r, 2u, 2u, nullptr); }, {3, 4, 7, 8}},
        {"select channel 1 of 3 (16-bit)", 16, 3, {1, 0, 2, 0, 3, 0, 4, 0, 5, 1, 6, 0}, 2,
         [](RstRead* r) { return RstSelectChannel::create(r, 1, nullptr); }, {2, 0, 5, 1}},
        {"extend 1 to 4 at 3", 8, 1, {7, 9}, 2,
         [](RstRead* r) { return RstExtendChannel::create(r, 3u, 4u, nullptr); }, {0, 0, 0, 7, 0, 0, 0, 9}},
        {"extend 1 to 3 at 1", 8, 1, {7}, 1,
         [](RstRead* r) { return RstExtendChannel::create(r, 1u, 3u, nullptr); }, {0, 7, 0}},
        // 1-bit three-channel pixels 101 110 011 (packed 10111001 1.......): channel 2 of each.
        {"select 1-bit channel 2 across bytes", 1, 3, {0xB9, 0x80}, 3,
         [](RstRead* r) { return RstSelectChannel::create(r, 2, nullptr); }, {0xA0}},
        {"select 1-bit channels 1..2", 1, 3, {0xB9, 0x80}, 3,
         [](RstRead* r) { return RstSelectChannel::create(r, 1u, 2u, nullptr); }, {0x6C}},
        // 1-bit one-channel 1 0 1 extended to three channels at 1: 010 000 010.
        {"extend 1-bit to 3 at 1", 1, 1, {0xA0}, 3,
         [](RstRead* r) { return RstExtendChannel::create(r, 1u, 3u, nullptr); }, {0x41, 0x00}},
        {"append max", 8, 3, {10, 200, 30}, 1,
         [](RstRead* r) { return RstAppendChannelMaxValue::create(r, nullptr); }, {10, 200, 30, 200}},
        // 1-bit 010 and 000: append gives 0101 0000.
        {"append 1-bit max", 1, 3, {0x40}, 2,
         [](RstRead* r) { return RstAppendChannelMaxValue::create(r, nullptr); }, {0x50}},
        {"reverse two 16-bit channels", 16, 2, {1, 2, 3, 4}, 1,
         [](RstRead* r) { return RstReverseChannel::create(r, nullptr); }, {3, 4, 1, 2}},
        {"reverse four channels", 8, 4, {1, 2, 3, 4, 5, 6, 7, 8}, 2,
         [](RstRead* r) { return RstReverseChannel::create(r, nullptr); }, {4, 3, 2, 1, 8, 7, 6, 5}},
        {"reverse five channels", 8, 5, {1, 2, 3, 4, 5}, 1,
         [](RstRead* r) { return RstReverseChannel::create(r, nullptr); }, {5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RstRead* s = c.make(reader(c.width, c.bits, c.channels, {c.row}));
        ASSERT_NE(s, nullptr);
        Bytes got = read_all(s);
        // Pad bits of 1-bit rows carry nothing.
        if (c.bits == 1 && !got.empty()) {
            RstHeader h(*s);
            const int used = (h.width * h.samples_per_pixel) % 8;
            if (used)
                got.back() &= static_cast<unsigned char>(0xFF << (8 - used));
        }
        EXPECT_EQ(got, c.want);
        s->end();
    }
}

TEST(RstChannelStages, ReverseThreeBytesInPlace)
{
    Bytes row(15);
    for (int i = 0; i < 15; ++i)
        row[std::size_t(i)] = static_cast<unsigned char>(i);
    auto* in = reader(5, 8, 3, {row});
    RstRead* s = RstReverseChannel::create(in, nullptr);
    ASSERT_NE(dynamic_cast<RstReverseChannel3UInt8*>(s), nullptr);
    EXPECT_EQ(read_all(s), (Bytes{2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12}));
    s->end();
}

TEST(RstChannelStages, Refusals)
{
    RecordingStatus rec;
    auto* four = reader(1, 8, 4, {Bytes(4)});
    EXPECT_EQ(RstSelectChannel::create(four, 3u, 2u, nullptr), nullptr);
    EXPECT_EQ(RstSelectChannel::create(four, 0u, 0u, nullptr), nullptr);
    EXPECT_EQ(RstSelectChannel::create(four, 0xFFFFFFFFu, 2u, nullptr), nullptr);
    EXPECT_EQ(rec.count(-2, "RstSelectChannel::create()"), 3);
    EXPECT_EQ(RstExtendChannel::create(four, 1u, 4u, nullptr), nullptr);
    EXPECT_EQ(RstExtendChannel::create(four, 0xFFFFFFFFu, 6u, nullptr), nullptr);
    EXPECT_EQ(rec.count(-2, "RstExtendChannel::create()"), 2);
    four->end();

    auto* bits1 = reader(2, 1, 3, {Bytes(1)});
    EXPECT_EQ(RstReverseChannel::create(bits1, nullptr), nullptr);
    EXPECT_TRUE(rec.has(-50, "RstReverseChannel::create()"));
    bits1->end();
    auto* real = reader(1, 32, 3, {Bytes(12)}, 2);
    EXPECT_EQ(RstSelectChannel::create(real, 0, nullptr), nullptr);
    EXPECT_TRUE(rec.has(-50, "RstSelectChannel::create()"));
    EXPECT_EQ(RstAppendChannelMaxValue::create(nullptr, nullptr), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstAppendChannelMaxValue::create()"));
    real->end();

    // Code bytes are never swapped as pixels, on the fast path or elsewhere.
    RstHeader jh = raster_header(4, 1, 8, 3, rst_color_type_rgb(), RST_ENCODE_JPEG);
    auto* jpeg = new VectorReader(jh, {Bytes{0xFF, 0xD8, 0xFF}});
    EXPECT_EQ(RstReverseChannel::create(jpeg, nullptr), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstReverseChannel3UInt8::create()"));
    jh.samples_per_pixel = 4;
    auto* jpeg4 = new VectorReader(jh, {Bytes{0xFF, 0xD8, 0xFF}});
    EXPECT_EQ(RstReverseChannel::create(jpeg4, nullptr), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstTransformColor::initiate()"));
    jpeg->end();
    jpeg4->end();
}

TEST(RstMerge8bitPlanes, InterleavesPlanes)
{
    std::vector<RstRead*> planes{reader(4, 8, 1, {Bytes{1, 2, 3, 4}}), reader(4, 8, 1, {Bytes{5, 6, 7, 8}}),
                                 reader(4, 8, 1, {Bytes{9, 10, 11, 12}})};
    RstRead* m = RstMerge8bitPlanes::create(planes, rst_color_type_rgb());
    ASSERT_NE(m, nullptr);
    RstHeader h(*m);
    EXPECT_EQ(h.samples_per_pixel, 3);
    EXPECT_EQ(h.color_type, rst_color_type_rgb());
    EXPECT_EQ(m->row_bytes(), 12);
    EXPECT_EQ(read_all(m), (Bytes{1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12}));
    m->end();

    // Two planes of which the second ends early: one merged row.
    std::vector<RstRead*> two{reader(2, 8, 1, {Bytes{1, 2}, Bytes{3, 4}}),
                              new VectorReader(raster_header(2, 2, 8, 1, nullptr), {Bytes{5, 6}})};
    m = RstMerge8bitPlanes::create(two, rst_color_type_gray());
    ASSERT_NE(m, nullptr);
    int rows = 0;
    EXPECT_EQ(read_all(m, &rows), (Bytes{1, 5, 2, 6}));
    EXPECT_EQ(rows, 1);
    m->end();

    std::vector<RstRead*> single{reader(2, 8, 1, {Bytes{1, 2}})};
    EXPECT_EQ(RstMerge8bitPlanes::create(single, rst_color_type_rgb()), single[0]);
    single[0]->end();
}

TEST(RstMerge8bitPlanes, Refusals)
{
    RecordingStatus rec;
    auto* a = reader(2, 8, 1, {Bytes{1, 2}});
    auto* tall = reader(2, 8, 1, {Bytes{1, 2}, Bytes{3, 4}});
    std::vector<RstRead*> v{a, tall};
    EXPECT_EQ(RstMerge8bitPlanes::create(v, rst_color_type_rgb()), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstMerge8bitPlanes::create()"));
    std::vector<RstRead*> with_null{a, nullptr};
    EXPECT_EQ(RstMerge8bitPlanes::create(with_null, rst_color_type_rgb()), nullptr);
    EXPECT_TRUE(rec.has(-1, "RstMerge8bitPlanes::create()"));
    EXPECT_EQ(RstMerge8bitPlanes::create(v, nullptr), nullptr);
    EXPECT_EQ(RstMerge8bitPlanes::create(nullptr, rst_color_type_rgb()), nullptr);
    EXPECT_EQ(rec.count(-2, "RstMerge8bitPlanes::create()"), 2);
    a->end();
    tall->end();
}
