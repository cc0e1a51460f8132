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
#include "rst/support/RecordingStatus.h"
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
    const char* dct; // the independent decoder's transform matching ours
};

} // namespace

TEST(RstReadJPEG, IndependentFilesReadAsTheIndependentDecoderDecodesThem)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    const Case cases[] = {
        {"444", 3, {"-sample", "1x1"}, "int"},
        {"422", 3, {"-sample", "2x1"}, "int"},
        {"420", 3, {"-sample", "2x2"}, "int"},
        {"411", 3, {"-sample", "4x1"}, "int"},
        {"gray", 1, {"-grayscale"}, "int"},
        {"restarts", 3, {"-restart", "1", "-sample", "2x2"}, "int"},
        {"progressive", 3, {"-progressive"}, "fast"},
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

        const Decoded ref = djpeg(jpeg, {"-nosmooth", "-dct", c.dct});
        ASSERT_EQ(ref.exit_code, 0) << ref.err;
        const Bytes mine = c.comps == 3 ? to_rgb(ours) : ours;
        // Colour is compared after the independent decoder's own YCbCr equations; the fast transform
        // of the progressive path stays within 2 per sample, widened to 4 by those equations.
        const bool fast = c.dct == std::string("fast");
        EXPECT_LE(max_difference(mine, w, h, ref.image.pixels, w, h, c.comps), fast ? 4 : 0);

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
