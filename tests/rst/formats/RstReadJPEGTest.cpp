// JPEG streams through the pipeline reader: files of the independent encoder against the independent
// decoder, damaged streams, and the abbreviated strips of a libtiff JPEG TIFF decoded with its JPEGTables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "core/RstPtr.h"
#include "core/RstReadProcessBridge.h"
#include "color/RstTransformColorTo.h"
#include "formats/RstReadJPEG.h"
#include "formats/RstReadRaster.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/heap_in_use.h"
#include "rst/support/pipeline_util.h"
#include "rst/tarvel/jpeg_test_support.h"
#include "rst/tiff/tiff_test_support.h"
#include "support/oracle.h"

using namespace jpeg_test;
using tiff_test::JpegTiff;
using tiff_test::read_jpeg_tiff;

namespace {

struct Released {
    void operator()(RstReadJPEGHeader* h) const { h->release(); }
};
using HeaderPtr = std::unique_ptr<RstReadJPEGHeader, Released>;

// Every line of a reader, one after another.
Bytes drain(RstRead* r, int lines)
{
    Bytes out;
    for (int y = 0; y < lines; ++y) {
        const Bytes line = rsttest::read_line(r);
        EXPECT_EQ(static_cast<int>(line.size()), r->row_bytes()) << "line " << y;
        out.insert(out.end(), line.begin(), line.end());
    }
    EXPECT_EQ(rsttest::read_line(r).size(), 0u);
    return out;
}

struct Case {
    const char* name;
    int comps;
    std::vector<std::string> cjpeg;
    int within; // per sample from djpeg's accurate transform: 1 on the progressive path (an exact fast one)
};

Bytes fixture(const std::string& name)
{
    return scan_test::read_file(std::string(SCAN_TEST_DATA) + "/jpeg/" + name);
}

// Offset of the first marker `code` after SOI (0 when there is none).
std::size_t marker_at(const Bytes& b, int code)
{
    for (std::size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code)
            return i;
    return 0;
}

} // namespace

TEST(RstReadJPEG, IndependentFilesReadAsTheIndependentDecoderDecodesThem)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    const Case cases[] = {
        {"444", 3, {"-sample", "1x1"}, 0},
        {"422", 3, {"-sample", "2x1"}, 0},
        {"420", 3, {"-sample", "2x2"}, 0},
        {"411", 3, {"-sample", "4x1"}, 0},
        {"gray", 1, {"-grayscale"}, 0},
        {"restarts", 3, {"-restart", "1", "-sample", "2x2"}, 0},
        {"progressive", 3, {"-progressive"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 45, h = 29;
        const Bytes jpeg = independent_jpeg(w, h, c.comps, c.cjpeg);
        RecordingStatus status;
        ByteArrayInputStorage in(jpeg);
        RstEndPtr<RstRead> r(RstReadJPEG::create(&in));
        ASSERT_TRUE(r);
        RstHeader head;
        r->header(head);
        EXPECT_EQ(head.width, w);
        EXPECT_EQ(head.height, h);
        EXPECT_EQ(head.samples_per_pixel, c.comps);
        EXPECT_EQ(head.bits_per_sample, 8);
        EXPECT_EQ(head.encode_type, RST_ENCODE_RAW);
        EXPECT_EQ(head.color_type, c.comps == 1 ? rst_color_type_gray() : rst_color_type_ycbcr());
        const Bytes ours = drain(r.get(), h);
        EXPECT_TRUE(status.observed.empty());

        const Decoded ref = djpeg(jpeg, {"-nosmooth", "-dct", "int"});
        ASSERT_EQ(ref.exit_code, 0) << ref.err;
        const Bytes mine = c.comps == 3 ? to_rgb(ours) : ours;
        // Colour is compared after the independent decoder's own YCbCr equations, which widen the
        // progressive path's 1 per sample to 3.
        EXPECT_LE(max_difference(mine, w, h, ref.image.pixels, w, h, c.comps),
                  c.comps == 3 ? 3 * c.within : c.within);

        // reset starts the image again.
        r->reset();
        EXPECT_EQ(drain(r.get(), h), ours);
    }
}

TEST(RstReadJPEG, RgbRowsComeAsTheIndependentDecoderGivesThem)
{
    // The RGB converter behind the reader takes the decoder's plane rows: every sampling (chroma
    // replicated), widths around the vector lengths, a progressive stream and a stream cut in its scan
    // give the lines of the reader converted one by one, and the baseline ones djpeg's RGB exactly.
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    struct RgbCase {
        const char* name;
        int w, h;
        std::vector<std::string> cjpeg;
        bool exact; // baseline: djpeg's islow RGB bit for bit
        bool cut;   // the stream ends half-way through its scan
    };
    const RgbCase cases[] = {
        {"444", 45, 29, {"-sample", "1x1"}, true, false},
        {"422", 77, 18, {"-sample", "2x1"}, true, false},
        {"420", 131, 33, {"-sample", "2x2"}, true, false},
        {"411", 65, 9, {"-sample", "4x1"}, true, false},
        {"420 one pixel", 1, 1, {"-sample", "2x2"}, true, false},
        {"420 restarts", 97, 40, {"-sample", "2x2", "-restart", "1"}, true, false},
        {"progressive 420", 63, 31, {"-progressive", "-sample", "2x2"}, false, false},
        {"420 cut", 64, 64, {"-sample", "2x2"}, false, true},
    };
    for (const RgbCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes jpeg = independent_jpeg(c.w, c.h, 3, c.cjpeg);
        if (c.cut) {
            std::size_t scan = 2;
            while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA))
                ++scan;
            jpeg.resize((scan + jpeg.size()) / 2);
        }
        RecordingStatus status;
        ByteArrayInputStorage plain_in(jpeg);
        RstEndPtr<RstRead> plain(RstReadJPEG::create(&plain_in));
        ASSERT_TRUE(plain);
        const Bytes expected = to_rgb(drain(plain.get(), c.h));

        ByteArrayInputStorage in(jpeg);
        RstEndPtr<RstRead> r(RstTransformColorTo::create(RstReadJPEG::create(&in), rst_color_type_rgb()));
        ASSERT_TRUE(r);
        EXPECT_EQ(RstHeader(*r).color_type, rst_color_type_rgb());
        const Bytes rgb = drain(r.get(), c.h);
        EXPECT_EQ(rgb, expected);
        r->reset();
        EXPECT_EQ(drain(r.get(), c.h), rgb);
        if (c.exact) {
            const Decoded ref = djpeg(jpeg, {"-nosmooth", "-dct", "int", "-rgb"});
            ASSERT_EQ(ref.exit_code, 0) << ref.err;
            EXPECT_EQ(max_difference(rgb, c.w, c.h, ref.image.pixels, ref.image.width, ref.image.height, 3), 0);
        }
    }
}

TEST(RstReadJPEG, FlavoursAndOutputs)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    RecordingStatus status;
    // An Adobe RGB file delivers R, G, B as coded.
    const Bytes pixels = picture(16, 8, 3);
    const Bytes rgb = independent_jpeg(16, 8, 3, {"-rgb", "-quality", "100"});
    ByteArrayInputStorage in(rgb);
    RstEndPtr<RstRead> r(RstReadJPEG::create(&in));
    ASSERT_TRUE(r);
    RstHeader head;
    r->header(head);
    EXPECT_EQ(head.color_type, rst_color_type_rgb());
    EXPECT_GT(psnr(drain(r.get(), 8), pixels), 35.0);

    // RstReadJFIF refuses a stream without a JFIF segment, reads one with it.
    ByteArrayInputStorage adobe(rgb);
    EXPECT_EQ(RstReadJFIF::create(&adobe), nullptr);
    EXPECT_TRUE(status.has(RST_NOT_THIS_FORMAT, "RstReadJFIF::create()"));
    const Bytes jfif = independent_jpeg(16, 8, 3, {});
    ByteArrayInputStorage jin(jfif);
    RstEndPtr<RstRead> j(RstReadJFIF::create(&jin));
    ASSERT_TRUE(j);
    EXPECT_EQ(drain(j.get(), 8).size(), 16u * 8 * 3);
    EXPECT_EQ(RstReadJFIF::create(nullptr), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstReadJFIF::create()"));
    EXPECT_EQ(RstReadJPEG::create(nullptr), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstReadJPEG::create()"));

    // The decoder's own options: luminance only and a scaled image.
    RstReadJPEG23Option gray;
    gray.output_color_type = rst_color_type_gray();
    gray.scale = 2;
    ByteArrayInputStorage gin(jfif);
    RstEndPtr<RstRead> g(RstReadJPEG23::create(&gin, nullptr, &gray));
    ASSERT_TRUE(g);
    g->header(head);
    EXPECT_EQ(head.samples_per_pixel, 1);
    EXPECT_EQ(head.width, 8);
    EXPECT_EQ(head.height, 4);

    // Through the memory-copying bridge, from a source of coded blocks.
    rsttest::CodeBlockReader* code =
        new rsttest::CodeBlockReader(rsttest::raster_header(16, 8, 8, 3, nullptr, RST_ENCODE_JPEG), jfif.data(),
                                     jfif.size(), 100);
    RstEndPtr<RstRead> bridged(RstReadProcessBridge<RstReadJPEG>::create(code, RstReadJPEGCreator()));
    ASSERT_TRUE(bridged);
    ByteArrayInputStorage again(jfif);
    RstEndPtr<RstRead> direct(RstReadJPEG::create(&again));
    EXPECT_EQ(drain(bridged.get(), 8), drain(direct.get(), 8));
}

TEST(RstReadJPEG, DamagedStreams)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    const Bytes jpeg = independent_jpeg(64, 64, 3, {});
    {
        // Cut in the middle of the scan: every line still comes, the missing ones with a warning.
        RecordingStatus status;
        std::size_t scan = 2;
        while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA))
            ++scan;
        ByteArrayInputStorage in(Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>((scan + jpeg.size()) / 2)));
        RstEndPtr<RstRead> r(RstReadJPEG::create(&in));
        ASSERT_TRUE(r);
        drain(r.get(), 64);
        EXPECT_TRUE(status.observed.empty());
        EXPECT_FALSE(status.messages.empty());
    }
    {
        // Not a JPEG stream, and a header that ends before its scan: the create fails with a report.
        RecordingStatus status;
        const Bytes junk(100, 0x41);
        ByteArrayInputStorage in(junk);
        EXPECT_EQ(RstReadJPEG::create(&in), nullptr);
        EXPECT_FALSE(status.observed.empty());
        ByteArrayInputStorage cut(Bytes(jpeg.begin(), jpeg.begin() + 40));
        EXPECT_EQ(RstReadJPEG::create(&cut), nullptr);
    }
}

TEST(RstReadJPEG, AbbreviatedTiffStripsWithJpegTables)
{
    SCAN_REQUIRE_TOOL("tiffcp");
    SCAN_REQUIRE_TOOL("djpeg");
    scan_test::TempDir dir;
    const int w = 40, h = 40;
    ASSERT_TRUE(tiff_test::write_uncompressed_tiff(dir.path("a.tif"), w, h, 3, picture(w, h, 3)));
    const scan_test::ToolResult cp =
        scan_test::run_tool({"tiffcp", "-c", "jpeg", "-r", "16", dir.path("a.tif"), dir.path("j.tif")});
    ASSERT_EQ(cp.exit_code, 0) << cp.err;
    const JpegTiff tiff = read_jpeg_tiff(dir.path("j.tif"));
    ASSERT_FALSE(tiff.tables.empty());
    ASSERT_EQ(tiff.strips.size(), 3u);

    // The tables stream (SOI DQT DHT EOI) is a header of its own; its option carries the tables.
    RecordingStatus status;
    ByteArrayInputStorage tables(tiff.tables);
    RstReadJPEGHeader header(&tables, false);
    ASSERT_EQ(*header.status(), RST_OK);
    std::unique_ptr<RstJPEGOption> option(header.create_option(nullptr));
    ASSERT_TRUE(option);
    ASSERT_TRUE(option->tables);
    EXPECT_FALSE(option->tables->q_tables.empty());

    for (std::size_t s = 0; s < tiff.strips.size(); ++s) {
        SCOPED_TRACE("strip " + std::to_string(s));
        const Bytes& strip = tiff.strips[s];
        const int rows = std::min(tiff.rows_per_strip, h - static_cast<int>(s) * tiff.rows_per_strip);
        ByteArrayInputStorage in(strip);
        RstEndPtr<RstRead> r(RstReadJPEG::create(&in, nullptr, option.get()));
        ASSERT_TRUE(r);
        const Bytes ours = drain(r.get(), rows);

        // The independent decoder reads the strip completed with the tables in front.
        Bytes whole(tiff.tables.begin(), tiff.tables.end() - 2);
        whole.insert(whole.end(), strip.begin() + 2, strip.end());
        const Decoded ref = djpeg(whole, {"-nosmooth"});
        ASSERT_EQ(ref.exit_code, 0) << ref.err;
        EXPECT_LE(max_difference(to_rgb(ours), w, rows, ref.image.pixels, ref.image.width, ref.image.height, 3), 0);

        // Without the tables the strip cannot be decoded.
        ByteArrayInputStorage bare(strip);
        EXPECT_EQ(RstReadJPEG::create(&bare), nullptr);
    }
    EXPECT_TRUE(status.observed.size() == tiff.strips.size()) << status.observed.size();
}

TEST(RstReadJPEG, LinesAfterAFailureAreBlackInEveryOutput)
{
    // A run of 0xFF data bytes (an invalid code) two thirds into the scan: the decoder fails there and
    // every later line is blank. Blank is black in the type each output delivers: YCbCr lines are
    // Y 0, Cb 128, Cr 128, so that the colour stage makes them black and not green.
    SCAN_REQUIRE_TOOL("cjpeg");
    const int w = 64, h = 64;
    Bytes jpeg = independent_jpeg(w, h, 3, {"-sample", "2x2,1x1,1x1"});
    const std::size_t sos = marker_at(jpeg, 0xDA);
    ASSERT_GT(sos, 0u);
    const std::size_t bad = sos + (jpeg.size() - sos) * 2 / 3;
    for (std::size_t i = bad; i < bad + 8; i += 2) {
        jpeg[i] = 0xFF;
        jpeg[i + 1] = 0x00;
    }
    RstReadJPEG23Option rgb, gray;
    rgb.output_color_type = rst_color_type_rgb();
    gray.output_color_type = rst_color_type_gray();
    struct Output {
        const char* name;
        RstRead* (*make)(InputStorage* in, const RstReadJPEG23Option& rgb, const RstReadJPEG23Option& gray);
        Bytes black; // one pixel
    };
    const Output outputs[] = {
        {"YCbCr", [](InputStorage* in, const RstReadJPEG23Option&, const RstReadJPEG23Option&) {
             return RstReadJPEG::create(in);
         }, {0, 128, 128}},
        {"YCbCr to RGB", [](InputStorage* in, const RstReadJPEG23Option&, const RstReadJPEG23Option&) {
             return RstTransformColorTo::create(RstReadJPEG::create(in), rst_color_type_rgb());
         }, {0, 0, 0}},
        {"YCbCr to gray", [](InputStorage* in, const RstReadJPEG23Option&, const RstReadJPEG23Option&) {
             return RstTransformColorTo::create(RstReadJPEG::create(in), rst_color_type_gray());
         }, {0}},
        {"gray from the decoder", [](InputStorage* in, const RstReadJPEG23Option&, const RstReadJPEG23Option& o) {
             return RstReadJPEG23::create(in, nullptr, &o);
         }, {0}},
    };
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.name);
        RecordingStatus status;
        ByteArrayInputStorage in(jpeg);
        RstEndPtr<RstRead> r(o.make(&in, rgb, gray));
        ASSERT_TRUE(r);
        const Bytes all = drain(r.get(), h);
        const std::size_t row = static_cast<std::size_t>(w) * o.black.size();
        ASSERT_EQ(all.size(), row * h);
        EXPECT_TRUE(status.has_code(RST_WARN_RESYNC));
        // The first lines are image, the last ones black.
        Bytes black_row;
        for (int x = 0; x < w; ++x)
            black_row.insert(black_row.end(), o.black.begin(), o.black.end());
        EXPECT_NE(Bytes(all.begin(), all.begin() + static_cast<long>(row)), black_row);
        for (int y = h - 16; y < h; ++y)
            EXPECT_EQ(Bytes(all.begin() + static_cast<long>(row * y), all.begin() + static_cast<long>(row * (y + 1))),
                      black_row)
                << "line " << y;
    }
}

TEST(RstReadJPEG, CutFilesWarnFromTheFirstLineThatLacksData)
{
    // Files cut inside their scan: the lines before the first one whose MCU row needs bits the cut took
    // away come without a report, that line carries warning 3, and no cut is a failure.
    struct Cut {
        const char* file;
        std::size_t bytes;
        int first_warning;
    };
    const Cut cuts[] = {
        {"jpeg-text-68x33-420-q87.jpg", 892, 0},  {"jpeg-text-68x33-420-q87.jpg", 893, 0},
        {"jpeg-photo-64x5-444-q48.jpg", 448, 0},  {"jpeg-photo-64x5-444-q48.jpg", 450, 0},
        {"jpeg-photo-10x34-411-q79.jpg", 427, 8},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(c.bytes));
        const Bytes whole = fixture(c.file);
        ASSERT_GT(whole.size(), c.bytes);
        ByteArrayInputStorage full_in(whole);
        RstEndPtr<RstRead> full(RstReadJPEG::create(&full_in));
        ASSERT_TRUE(full);
        const int h = RstHeader(*full).height;
        const Bytes expected = drain(full.get(), h);

        RecordingStatus status;
        ByteArrayInputStorage in(Bytes(whole.begin(), whole.begin() + static_cast<long>(c.bytes)));
        RstEndPtr<RstRead> r(RstReadJPEG::create(&in));
        ASSERT_TRUE(r);
        const std::size_t row = static_cast<std::size_t>(r->row_bytes());
        int first_warning = -1;
        for (int y = 0; y < h; ++y) {
            const std::size_t before = status.messages.size();
            const Bytes line = rsttest::read_line(r.get());
            ASSERT_EQ(line.size(), row);
            if (status.messages.size() > before && first_warning < 0) {
                first_warning = y;
                EXPECT_EQ(status.messages[before].code, RST_WARN_DATA_ENDED);
            }
            if (first_warning < 0) {
                EXPECT_TRUE(std::equal(line.begin(), line.end(), expected.begin() + static_cast<long>(row * y)))
                    << "line " << y;
            }
        }
        EXPECT_EQ(first_warning, c.first_warning);
        EXPECT_TRUE(status.observed.empty());
    }
}

TEST(RstReadJPEG, ABrokenFrameIsReportedOnce)
{
    // 255 components in the frame: every flavour of the probe fails on it, and the failure is reported
    // once, by the probe and by the format dispatch alike.
    const Bytes jpeg = fixture("jpeg-255-components.jpg");
    {
        RecordingStatus status;
        ByteArrayInputStorage in(jpeg);
        EXPECT_EQ(RstReadJPEG::private_header(&in), nullptr);
        ASSERT_EQ(status.messages.size(), 1u);
        EXPECT_EQ(status.messages[0].code, RST_INCONSISTENT);
    }
    {
        RecordingStatus status;
        ByteArrayInputStorage in(jpeg);
        EXPECT_EQ(RstReadRaster::create(&in, 1), nullptr);
        ASSERT_EQ(status.messages.size(), 1u);
        EXPECT_EQ(status.messages[0].code, RST_INCONSISTENT);
    }
}

TEST(RstReadJPEG, RepeatedTableSegmentsKeepOnlyTheLatestTables)
{
    // A stream whose tables are defined again and again in front of its scan: the header keeps the same
    // memory for 4,000 repetitions as for one, and the image reads as without the repetitions.
    SCAN_REQUIRE_TOOL("cjpeg");
    const int w = 64, h = 48;
    const Bytes jpeg = independent_jpeg(w, h, 3, {"-sample", "2x2,1x1,1x1"});
    const std::size_t dht = marker_at(jpeg, 0xC4), sos = marker_at(jpeg, 0xDA);
    ASSERT_TRUE(dht > 0 && sos > dht);
    const Bytes tables(jpeg.begin() + static_cast<long>(dht), jpeg.begin() + static_cast<long>(sos));
    auto repeated = [&](int n) {
        Bytes b(jpeg.begin(), jpeg.begin() + static_cast<long>(sos));
        for (int i = 1; i < n; ++i)
            b.insert(b.end(), tables.begin(), tables.end());
        b.insert(b.end(), jpeg.begin() + static_cast<long>(sos), jpeg.end());
        return b;
    };
    ByteArrayInputStorage plain_in(jpeg);
    RstEndPtr<RstRead> plain(RstReadJPEG::create(&plain_in));
    const Bytes expected = drain(plain.get(), h);
    std::size_t held[2] = {};
    const int counts[2] = {1, 4000};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(counts[i]);
        const Bytes stream = repeated(counts[i]);
        ByteArrayInputStorage in(stream);
        const std::size_t before = rsttest::heap_in_use();
        HeaderPtr header(RstReadJPEG::private_header(&in));
        held[i] = rsttest::heap_in_use() - before;
        ASSERT_TRUE(header);
        ASSERT_TRUE(header->dc_tables() && header->ac_tables() && header->q_tables());
        EXPECT_TRUE(header->dc_tables()->tables[0] && header->ac_tables()->tables[1]);
        RecordingStatus status;
        RstEndPtr<RstRead> r(RstReadJPEG::create(&in, header.get()));
        ASSERT_TRUE(r);
        EXPECT_EQ(drain(r.get(), h), expected);
        EXPECT_TRUE(status.observed.empty());
    }
    EXPECT_LT(held[1], held[0] + 4096) << held[0] << " bytes for one table segment, " << held[1] << " for 4,000";
}
