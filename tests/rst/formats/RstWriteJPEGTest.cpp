// JPEG writers: the push writer's checks and APP segment choice, the pulling JPEG and JFIF writers with
// their colour conversion and chroma low-pass, checked by djpeg, cjpeg's tables and ImageMagick; writers
// keep their quantisation tables to themselves, also on two threads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "core/RstPtr.h"
#include "core/RstReadCode.h"
#include "formats/RstReadJPEG.h"
#include "formats/RstWriteJPEG.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "rst/tarvel/jpeg_test_support.h"
#include "support/oracle.h"
#include "tarvel/RstPushWriteJPEG.h"

using namespace jpeg_test;

namespace {

// A source of the picture's lines.
RstRead* source(int w, int h, int comps, RstColorType* type, const Bytes& pixels)
{
    std::vector<Bytes> lines;
    const std::size_t row = static_cast<std::size_t>(w) * comps;
    for (int y = 0; y < h; ++y)
        lines.emplace_back(pixels.begin() + static_cast<long>(row * y), pixels.begin() + static_cast<long>(row * (y + 1)));
    return new rsttest::VectorReader(rsttest::raster_header(w, h, 8, comps, type), std::move(lines));
}

using Make = RstWrite* (*)(RstRead*, OutputStorage*, const RstWriteJPEGOption*, int);

// Drives a pulling writer to its end; the bytes written, empty when the writer could not be made.
Bytes write_all(Make make, RstRead* src, const RstWriteJPEGOption* option)
{
    rsttest::MemoryOutput out;
    RstWrite* w = make(src, &out, option, 0);
    if (!w) {
        src->end();
        return {};
    }
    while (w->write() > 0) {
    }
    w->end();
    return out.bytes;
}

// Pushes every line through the push writer.
Bytes push_all(const RstHeader& h, const Bytes& pixels, const RstWriteJPEGOption* option)
{
    rsttest::MemoryOutput out;
    RstPushWrite* w = RstPushWriteJPEG::create(&out, h, option);
    if (!w)
        return {};
    const std::size_t row = static_cast<std::size_t>(h.width) * h.samples_per_pixel;
    for (int y = 0; y < h.height; ++y)
        EXPECT_EQ(w->write(pixels.data() + row * y), static_cast<int>(row));
    w->end();
    return out.bytes;
}

// The tables of a stream's DQT and DHT segments: quantisation by number (values as stored), Huffman by
// class and number (counts and values).
struct Tables {
    std::map<int, std::vector<int>> q;
    std::map<std::pair<int, int>, Bytes> huffman;
};

Tables tables_of(const Bytes& b)
{
    Tables t;
    std::size_t i = 2;
    while (i + 3 < b.size() && b[i] == 0xFF && b[i + 1] != 0xDA) {
        const int m = b[i + 1];
        const std::size_t len = static_cast<std::size_t>(b[i + 2] << 8 | b[i + 3]);
        std::size_t p = i + 4;
        const std::size_t end = i + 2 + len;
        while (m == 0xDB && p < end) {
            const int pq = b[p] >> 4, tq = b[p] & 15;
            std::vector<int>& v = t.q[tq];
            v.clear();
            for (int k = 0; k < 64; ++k)
                v.push_back(pq ? b[p + 1 + 2 * k] << 8 | b[p + 2 + 2 * k] : b[p + 1 + k]);
            p += pq ? 129 : 65;
        }
        while (m == 0xC4 && p < end) {
            std::size_t n = 0;
            for (int k = 0; k < 16; ++k)
                n += b[p + 1 + k];
            t.huffman[{b[p] >> 4, b[p] & 15}] = Bytes(b.begin() + static_cast<long>(p + 1),
                                                       b.begin() + static_cast<long>(p + 17 + n));
            p += 17 + n;
        }
        i = end;
    }
    return t;
}

// cjpeg over a picture.
Bytes cjpeg(int w, int h, int comps, const std::vector<std::string>& options)
{
    return independent_jpeg(w, h, comps, options);
}

std::string identify(const Bytes& jpeg)
{
    scan_test::TempDir dir;
    scan_test::write_file(dir.path("a.jpg"), jpeg);
    return scan_test::run_tool({"identify", "-verbose", dir.path("a.jpg")}).out;
}

} // namespace

TEST(RstPushWriteJPEG, RefusedHeadersAndOutputs)
{
    RecordingStatus status;
    rsttest::MemoryOutput out;
    struct Case {
        const char* name;
        RstHeader header;
        bool closed;
        int code;
    };
    rsttest::MemoryOutput closed;
    closed.close();
    RstHeader mapped = rsttest::raster_header(8, 8, 8, 1, rst_color_type_rgb());
    mapped.set_colormap(RstColormapPtr(new RstColormap(8, 3, 256)));
    const Case cases[] = {
        {"1-bit", rsttest::raster_header(8, 8, 1, 1, rst_color_type_gray_reverse()), false, RST_UNSUPPORTED_INPUT},
        {"CMYK", rsttest::raster_header(8, 8, 8, 4, rst_color_type_cmyk()), false, RST_UNSUPPORTED_INPUT},
        {"16-bit", rsttest::raster_header(8, 8, 16, 1, rst_color_type_gray()), false, RST_UNSUPPORTED_INPUT},
        {"coded", rsttest::raster_header(8, 8, 8, 1, rst_color_type_gray(), RST_ENCODE_JPEG), false,
         RST_UNSUPPORTED_INPUT},
        {"colormap", mapped, false, RST_UNSUPPORTED_INPUT},
        {"closed output", rsttest::gray_header(8, 8), true, RST_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status.messages.clear();
        EXPECT_EQ(RstPushWriteJPEG::create(c.closed ? &closed : &out, c.header), nullptr);
        EXPECT_TRUE(status.has(c.code, "RstPushWriteJPEG::create()"));
    }
    EXPECT_EQ(RstPushWriteJPEG::create(nullptr, rsttest::gray_header(8, 8)), nullptr);

    // A sampling code outside the four fails the encoder's set-up; gray ignores it.
    RstWriteJPEGOption odd(200, 200, 75, 0x13301110);
    EXPECT_EQ(RstPushWriteJPEG::create(&out, rsttest::rgb_header(8, 8), &odd), nullptr);
    EXPECT_FALSE(push_all(rsttest::gray_header(8, 8), picture(8, 8, 1), &odd).empty());
}

TEST(RstPushWriteJPEG, ApplicationSegmentByColourType)
{
    RstWriteJPEGOption plain;
    RstWriteJPEGOption to_ycc;
    to_ycc.target_color_type = rst_color_type_ycbcr();
    RstWriteJPEGOption off;
    off.write_app_segment = false;
    struct Case {
        const RstWriteJPEGOption* option;
        RstColorType* type;
        int app, convert;
    };
    const Case cases[] = {
        {&plain, rst_color_type_gray(), JPC_APP_JFIF, 0},   {&plain, rst_color_type_ycbcr(), JPC_APP_JFIF, 0},
        {&plain, rst_color_type_itu_lab(), JPC_APP_G3FAX, 0}, {&plain, rst_color_type_lstar(), JPC_APP_G3FAX, 0},
        {&to_ycc, rst_color_type_rgb(), JPC_APP_JFIF, 1},   {&plain, rst_color_type_rgb(), JPC_APP_NONE, 0},
        {&plain, rst_color_type_gray_reverse(), JPC_APP_NONE, 0}, {&plain, nullptr, JPC_APP_NONE, 0},
        {&off, rst_color_type_gray(), JPC_APP_NONE, 0},
    };
    for (const Case& c : cases) {
        int app = -1, convert = -1;
        RstPushWriteJPEG::choose_app_segment(*c.option, c.type, app, convert);
        EXPECT_EQ(app, c.app) << (c.type ? c.type->channels() : -1);
        EXPECT_EQ(convert, c.convert);
    }

    // The encoder's record: resolutions, the quality negated, the divisors of the sampling code.
    RstWriteJPEGOption q90(300, 150, 90, RstJPEGTypes::kSampling411);
    const RstWriteJPEGTarvelHeader record(rsttest::rgb_header(8, 8), q90);
    ASSERT_NE(record.c_header(), nullptr);
    EXPECT_EQ(record.c_header()->quality_level, -90);
    EXPECT_EQ(record.c_header()->x_resolution, 300);
    EXPECT_EQ(record.c_header()->y_resolution, 150);
    const std::uint8_t divisors[6] = {1, 4, 4, 1, 1, 1};
    EXPECT_EQ(Bytes(record.c_header()->divisors, record.c_header()->divisors + 6), Bytes(divisors, divisors + 6));

    // A Lab image gets the G3FAX segment with its resolution.
    const Bytes lab = push_all(rsttest::raster_header(16, 16, 8, 3, rst_color_type_itu_lab()), picture(16, 16, 3),
                               &q90);
    const Bytes g3 = segment(lab, 0xE1);
    ASSERT_GE(g3.size(), 10u);
    EXPECT_EQ(std::string(g3.begin(), g3.begin() + 5), "G3FAX");
    EXPECT_EQ(g3[8] << 8 | g3[9], 300);
}

TEST(RstWriteJPEG, RgbWithoutTargetIsMarkedAdobeRgb)
{
    SCAN_REQUIRE_TOOL("djpeg");
    RecordingStatus status;
    const Bytes pixels = picture(32, 16, 3);
    RstWriteJPEGOption best(200, 200, 100, RstJPEGTypes::kSampling444);
    const Bytes jpeg = write_all(RstWriteJPEG::create, source(32, 16, 3, rst_color_type_rgb(), pixels), &best);
    ASSERT_FALSE(jpeg.empty());
    const Bytes adobe = segment(jpeg, 0xEE);
    ASSERT_GE(adobe.size(), 12u);
    EXPECT_EQ(adobe[11], 0); // transform 0: R, G, B
    EXPECT_TRUE(segment(jpeg, 0xE0).empty());

    const Decoded ref = djpeg(jpeg);
    ASSERT_EQ(ref.exit_code, 0) << ref.err;
    EXPECT_GT(psnr(ref.image.pixels, pixels), 40.0);
    ByteArrayInputStorage in(jpeg);
    RstEndPtr<RstRead> back(RstReadJPEG::create(&in));
    ASSERT_TRUE(back);
    RstHeader h;
    back->header(h);
    EXPECT_EQ(h.color_type, rst_color_type_rgb());
}

TEST(RstWriteJFIF, GrayAndRgbAgainstTheIndependentCodec)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    SCAN_REQUIRE_TOOL("identify");
    const int w = 48, h = 40;
    for (int comps : {1, 3}) {
        SCOPED_TRACE(comps);
        RecordingStatus status;
        const Bytes pixels = picture(w, h, comps);
        const RstWriteJPEGOption option(300, 300, 75, RstJPEGTypes::kSampling420);
        const Bytes jpeg = write_all(RstWriteJFIF::create,
                                     source(w, h, comps, comps == 1 ? rst_color_type_gray() : rst_color_type_rgb(), pixels),
                                     &option);
        ASSERT_FALSE(jpeg.empty());
        EXPECT_TRUE(status.observed.empty());
        const Bytes jfif = segment(jpeg, 0xE0);
        ASSERT_GE(jfif.size(), 5u);
        EXPECT_EQ(std::string(jfif.begin(), jfif.begin() + 4), "JFIF");

        const Decoded ref = djpeg(jpeg);
        ASSERT_EQ(ref.exit_code, 0);
        EXPECT_EQ(ref.err, "");
        EXPECT_GT(psnr(ref.image.pixels, pixels), 28.0);

        // The tables are cjpeg's at the same quality, the Huffman tables those of T.81 Annex K.
        const Tables ours = tables_of(jpeg);
        const Tables theirs = tables_of(cjpeg(w, h, comps, {"-quality", "75", "-baseline"}));
        EXPECT_EQ(ours.q, theirs.q);
        EXPECT_EQ(ours.huffman, theirs.huffman);

        const std::string info = identify(jpeg);
        EXPECT_NE(info.find("Resolution: 300x300"), std::string::npos) << info;
        EXPECT_NE(info.find("Units: PixelsPerInch"), std::string::npos);
    }
}

TEST(RstWriteJFIF, SamplingCodesAndTheChromaLowPass)
{
    SCAN_REQUIRE_TOOL("djpeg");
    SCAN_REQUIRE_TOOL("identify");
    const int w = 64, h = 48;
    const Bytes pixels = picture(w, h, 3);
    struct Case {
        std::uint32_t sampling;
        const char* factors;
    };
    const Case cases[] = {{0x11101110, "1x1,1x1,1x1"},
                          {0x12201110, "2x1,1x1,1x1"},
                          {0x12201220, "2x2,1x1,1x1"},
                          {0x14401110, "4x1,1x1,1x1"}};
    for (const Case& c : cases) {
        Bytes plain;
        for (int filter : {1, 2}) {
            SCOPED_TRACE(std::string(c.factors) + " filter " + std::to_string(filter));
            RecordingStatus status;
            RstWriteJPEGOption option(200, 200, 90, c.sampling);
            option.filter_mode = filter;
            const Bytes jpeg = write_all(RstWriteJFIF::create, source(w, h, 3, rst_color_type_rgb(), pixels), &option);
            ASSERT_FALSE(jpeg.empty());
            EXPECT_TRUE(status.observed.empty());
            const Decoded ref = djpeg(jpeg);
            ASSERT_EQ(ref.exit_code, 0);
            EXPECT_EQ(ref.err, "");
            EXPECT_GT(psnr(ref.image.pixels, pixels), 24.0);
            if (filter == 1) {
                EXPECT_NE(identify(jpeg).find("sampling-factor: " + std::string(c.factors)), std::string::npos);
                plain = jpeg;
            } else {
                // The low-pass changes the chroma of sub-sampled codes only.
                EXPECT_EQ(jpeg == plain, c.sampling == 0x11101110);
            }
        }
    }
}

TEST(RstWriteJPEG, ConversionsAndRefusals)
{
    SCAN_REQUIRE_TOOL("djpeg");
    RecordingStatus status;
    const Bytes cmyk = picture(16, 16, 4);
    // CMYK: the JPEG writer without a target passes it to the push writer, which refuses 4 samples; the
    // JFIF writer converts it to YCbCr first.
    EXPECT_TRUE(write_all(RstWriteJPEG::create, source(16, 16, 4, rst_color_type_cmyk(), cmyk), nullptr).empty());
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstPushWriteJPEG::create()"));
    const Bytes jfif = write_all(RstWriteJFIF::create, source(16, 16, 4, rst_color_type_cmyk(), cmyk), nullptr);
    ASSERT_FALSE(jfif.empty());
    EXPECT_EQ(djpeg(jfif).exit_code, 0);

    // Gray reversed becomes gray in a JFIF file: the darkest source value is the lightest coded one.
    const Bytes dark(16 * 16, 255);
    const Bytes reversed = write_all(RstWriteJFIF::create, source(16, 16, 1, rst_color_type_gray_reverse(), dark), nullptr);
    const Decoded d = djpeg(reversed);
    ASSERT_EQ(d.exit_code, 0);
    EXPECT_LE(d.image.pixels[0], 2);

    // A target the router cannot reach fails the create and leaves the source with its holder.
    RstWriteJPEGOption lab;
    lab.target_color_type = rst_color_type_itu_lab();
    RstRead* src = source(16, 16, 3, rst_color_type_rgb(), picture(16, 16, 3));
    rsttest::MemoryOutput out;
    EXPECT_EQ(RstWriteJPEG::create(src, &out, &lab), nullptr);
    EXPECT_EQ(rsttest::read_line(src).size(), 48u);
    src->end();

    // Code readers, null sources and closed outputs.
    const Bytes code(100, 0);
    ByteArrayInputStorage storage(code);
    RstRead* coded = RstReadCode::create(&storage, rsttest::raster_header(8, 8, 8, 1, rst_color_type_gray(),
                                                                          RST_ENCODE_JPEG), false);
    ASSERT_TRUE(coded);
    EXPECT_EQ(RstWriteJPEG::create(coded, &out), nullptr);
    EXPECT_TRUE(status.has(RST_NOT_SUPPORTED, "RstWriteJPEG::create()"));
    EXPECT_EQ(RstWriteJFIF::create(coded, &out), nullptr);
    EXPECT_TRUE(status.has(RST_NOT_SUPPORTED, "RstWriteJFIF::create()"));
    coded->end();
    EXPECT_EQ(RstWriteJPEG::create(nullptr, &out), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstWriteJPEG::create()"));
    EXPECT_EQ(RstWriteJFIF::create(nullptr, &out), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstWriteJFIF::create()"));
}

namespace {

// A table set with a luminance table of all `value` and no chrominance table.
RstJPEGTableSet luminance_only_set(unsigned value)
{
    std::uint8_t v[64];
    std::fill(v, v + 64, static_cast<std::uint8_t>(value));
    RstJPEGTableSet set;
    set.q_tables.emplace_back(new RstJPEGQTable(v, false));
    return set;
}

} // namespace

TEST(RstPushWriteJPEG, EachWriterKeepsItsOwnTables)
{
    const Bytes pixels = picture(64, 64, 3);
    const RstHeader h = rsttest::raster_header(64, 64, 8, 3, rst_color_type_ycbcr());
    RstWriteJPEGOption standard(200, 200, 50, RstJPEGTypes::kSampling420);
    const Bytes alone = push_all(h, pixels, &standard);

    // A writer with a table set of a luminance table only: its chrominance table is the standard one.
    const RstJPEGTableSet set = luminance_only_set(20);
    RstWriteJPEGOption custom(200, 200, 50, RstJPEGTypes::kSampling420);
    custom.tables = RstCountedPtr<RstJPEGTableSet>(new RstJPEGTableSet(set));
    const Tables t = tables_of(push_all(h, pixels, &custom));
    EXPECT_EQ(t.q.at(0), std::vector<int>(64, 20));
    EXPECT_EQ(t.q.at(1), tables_of(alone).q.at(1));
    // ... and a writer made after it takes nothing of it.
    EXPECT_EQ(push_all(h, pixels, &standard), alone);

    // Two writers of different qualities and tables on two threads give the bytes each gives alone.
    RstWriteJPEGOption other(300, 300, 90, RstJPEGTypes::kSampling444);
    other.tables = custom.tables;
    const Bytes other_alone = push_all(h, pixels, &other);
    for (int round = 0; round < 4; ++round) {
        Bytes a, b;
        std::thread ta([&] { a = push_all(h, pixels, &standard); });
        std::thread tb([&] { b = push_all(h, pixels, &other); });
        ta.join();
        tb.join();
        EXPECT_EQ(a, alone);
        EXPECT_EQ(b, other_alone);
    }
}
