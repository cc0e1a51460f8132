// JPEG strips of the TIFF writers (Compression 7 and the one-stream Compression 6, and a JPEG file copied
// into a page by the code writer): libtiff's tiff2rgba reads every page as djpeg decodes its strips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tiffio.h>

#include "core/ByteArrayStorage.h"
#include "core/FileStorage.h"
#include "core/RstColorType.h"
#include "core/RstReadCode.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "rst/tarvel/jpeg_test_support.h"
#include "support/oracle.h"
#include "tarvel/RstJPEGOption.h"
#include "tiff/RstPushWriteTIFF.h"

using namespace jpeg_test;

namespace {

// What libtiff makes of a file: its fields, the raw strips, and the RGB pixels tiff2rgba writes.
struct Read {
    std::uint16_t compression = 0, photometric = 0, sub_h = 0, sub_v = 0;
    std::uint32_t rows_per_strip = 0;
    std::vector<Bytes> strips;
    Bytes rgb;
    std::string err;
};

// Reads the file twice: first through libtiff's directory for the fields and raw strips, then
// through tiff2rgba for pixels. A failed step returns what has been gathered so far, with rgb left
// empty, so the callers' checks on the strip count and pixels report the failure.
Read read_back(const scan_test::TempDir& dir, const std::string& name)
{
    Read r;
    TIFF* t = TIFFOpen(dir.path(name).c_str(), "r");
    if (!t)
        return r;
    // TIFFGetField leaves its variables alone when a field is absent, so the zeros from Read mean
    // that the directory has no such field. The cases without YCbCrSubSampling rely on this.
    TIFFGetField(t, TIFFTAG_COMPRESSION, &r.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &r.photometric);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &r.rows_per_strip);
    TIFFGetField(t, TIFFTAG_YCBCRSUBSAMPLING, &r.sub_h, &r.sub_v);
    const toff_t* offsets = nullptr;
    const toff_t* counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    // The strips are cut out of the file's own bytes, so no codec touches them. A strip that would
    // run past the file's end is dropped, which makes the strip count come out too small. The two
    // arrays belong to the TIFF handle, so this has to happen before TIFFClose.
    const Bytes file = scan_test::read_file(dir.path(name));
    for (tstrile_t s = 0; offsets && counts && s < TIFFNumberOfStrips(t); ++s)
        if (offsets[s] + counts[s] <= file.size())
            r.strips.emplace_back(file.begin() + static_cast<long>(offsets[s]),
                                  file.begin() + static_cast<long>(offsets[s] + counts[s]));
    TIFFClose(t);

    // With -n the tool drops the alpha sample and with -c none it stores the rows uncompressed, so
    // the result has three bytes per pixel and compares directly with djpeg's RGB.
    const scan_test::ToolResult tool =
        scan_test::run_tool({"tiff2rgba", "-n", "-c", "none", dir.path(name), dir.path("rgba.tif")});
    r.err = tool.err;
    if (tool.exit_code != 0)
        return r;
    TIFF* o = TIFFOpen(dir.path("rgba.tif").c_str(), "r");
    if (!o)
        return r;
    const tmsize_t row = TIFFScanlineSize(o);
    std::uint32_t length = 0;
    TIFFGetField(o, TIFFTAG_IMAGELENGTH, &length);
    r.rgb.resize(static_cast<std::size_t>(row) * length);
    for (std::uint32_t y = 0; y < length; ++y)
        TIFFReadScanline(o, r.rgb.data() + static_cast<std::size_t>(row) * y, y, 0);
    TIFFClose(o);
    return r;
}

// djpeg's pixels of the strips one after another, as RGB (gray widened).
Bytes djpeg_strips(const std::vector<Bytes>& strips, const std::vector<std::string>& options = {})
{
    // Strips span the full page width, so appending their decoded rows in strip order gives the
    // whole page from top to bottom.
    Bytes out;
    for (const Bytes& s : strips) {
        const Decoded d = djpeg(s, options);
        EXPECT_EQ(d.exit_code, 0) << d.err;
        EXPECT_EQ(d.err, "");
        // Steps by whole pixels: a gray sample g is pushed as g, g, g, while a three-component
        // pixel is pushed unchanged.
        for (std::size_t i = 0; i < d.image.pixels.size(); i += d.image.components)
            for (int c = 0; c < 3; ++c)
                out.push_back(d.image.pixels[i + (d.image.components == 3 ? c : 0)]);
    }
    return out;
}

struct Case {
    const char* name;
    int samples;
    RstColorType* (*type)();
    unsigned compression;
    // 0 asks for no division, so the page is a single strip.
    unsigned rows_per_strip;
    int quality;          // 0: no coding option
    std::uint32_t sampling;
    std::uint16_t sub_h, sub_v; // the directory's YCbCrSubSampling (0: none)
};

} // namespace

TEST(RstPushWriteTIFF, JpegStripsReadByLibtiffAsDjpegDecodesThem)
{
    SCAN_REQUIRE_TOOL("tiff2rgba");
    SCAN_REQUIRE_TOOL("djpeg");
    const Case cases[] = {
        {"gray strips", 1, rst_color_type_gray, 7, 16, 0, 0, 0, 0},
        {"rgb strips", 3, rst_color_type_rgb, 7, 16, 0, 0, 0, 0},
        {"ycbcr 4:2:0", 3, rst_color_type_ycbcr, 7, 16, 0, 0, 2, 2},
        {"ycbcr 4:2:2 quality 90", 3, rst_color_type_ycbcr, 7, 24, 90, 0x12201110, 2, 1},
        {"ycbcr one stream", 3, rst_color_type_ycbcr, 6, 0, 0, 0, 2, 2},
        {"gray one stream", 1, rst_color_type_gray, 6, 0, 0, 0, 1, 1},
    };
    // The height is no multiple of either strip size, so last strips are short: 16 rows per strip
    // gives (40 + 15) / 16 = 3 strips of 16, 16 and 8 lines, and 24 gives 2 strips of 24 and 16
    // lines.
    const int w = 56, h = 40;
    for (const Case& c : cases)
        for (const int variant : {0, 1, 2}) {
            // 1: length unknown; 2: FillOrder 2, which leaves JPEG strips most significant bit first.
            const bool unknown_length = variant == 1;
            // The two extra variants run only for the 16-row cases, which makes 3 * 3 + 3 = 12
            // pages in all.
            if (variant != 0 && c.rows_per_strip != 16)
                continue;
            SCOPED_TRACE(std::string(c.name) + (unknown_length ? ", length unknown" : variant == 2 ? ", FillOrder 2" : ""));
            RecordingStatus status;
            scan_test::TempDir dir;
            const Bytes pixels = picture(w, h, c.samples);
            const RstEncodeJPEGOption coding(c.quality, c.sampling);
            RstWriteTIFFOption option(300, 300, RST_ENCODE_JPEG, c.rows_per_strip, c.quality ? &coding : nullptr);
            option.compression_field = c.compression;
            option.fill_order = variant == 2 ? 2 : 1;
            {
                // The block ends the storage's life before read_back opens the same path.
                FileOutputStorage out(dir.path("a.tif"));
                // A header height of 0 announces an unknown length; all 40 lines are still pushed,
                // and the length is known only at end().
                RstPushWrite* writer =
                    RstPushWriteTIFF::create(&out, rsttest::raster_header(w, unknown_length ? 0 : h, 8, c.samples, c.type()), &option);
                ASSERT_NE(writer, nullptr);
                for (int y = 0; y < h; ++y)
                    ASSERT_GT(writer->write(pixels.data() + static_cast<std::size_t>(w) * c.samples * y), 0);
                writer->end();
            }
            EXPECT_TRUE(status.observed.empty());
            const Read r = read_back(dir, "a.tif");
            EXPECT_EQ(r.compression, c.compression);
            EXPECT_EQ(r.sub_h, c.sub_h);
            EXPECT_EQ(r.sub_v, c.sub_v);
            // A page of unknown length is one strip.
            ASSERT_EQ(r.strips.size(), c.rows_per_strip && !unknown_length ? (h + c.rows_per_strip - 1) / c.rows_per_strip : 1u);
            // libtiff warns of every Compression 6 page, whoever wrote it.
            if (c.compression == 6)
                EXPECT_NE(r.err.find("Deprecated and troublesome old-style JPEG"), std::string::npos) << r.err;
            else
                EXPECT_EQ(r.err, "");
            // 56 * 40 * 3 = 6720 bytes. The assertion stops here if tiff2rgba failed, since the
            // comparisons below need a full picture.
            ASSERT_EQ(r.rgb.size(), static_cast<std::size_t>(w) * h * 3);
            // Photometric YCbCr: the strips' components are Y, Cb, Cr, which djpeg converts like libtiff;
            // RGB strips carry R, G, B as they were given.
            if (c.compression == 7) {
                // Equality to the byte is asked for here, while the one-stream branch accepts a
                // small difference because two separate colour conversions are compared there.
                EXPECT_EQ(r.rgb, djpeg_strips(r.strips));
            } else {
                // libtiff converts a one-stream page's YCbCr itself, replicating the chroma samples.
                const Bytes ref = djpeg_strips(r.strips, {"-nosmooth"});
                EXPECT_LE(max_difference(r.rgb, w, h, ref, w, h, 3), 2);
            }
            // Both decoders could agree on wrong pixels, so the result is also held against the
            // source. YCbCr cases are left out because their source holds Y, Cb and Cr while the
            // result is RGB.
            if (c.type() != rst_color_type_ycbcr()) {
                Bytes given;
                for (std::size_t i = 0; i < pixels.size(); i += c.samples)
                    for (int k = 0; k < 3; ++k)
                        given.push_back(pixels[i + (c.samples == 3 ? k : 0)]);
                // JPEG is lossy, so closeness is measured as a signal-to-noise ratio and not as
                // equality.
                EXPECT_GT(psnr(r.rgb, given), 28.0);
            }
        }
}

TEST(RstWriteTIFFCode, JpegFileCopiedIntoAPage)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("tiff2rgba");
    RecordingStatus status;
    scan_test::TempDir dir;
    const int w = 48, h = 32;
    // The 2x2 sampling chosen here has to agree with the ycbcr_sub_sampling given to the TIFF
    // option below, since the directory describes a stream that is not coded again.
    const Bytes jpeg = independent_jpeg(w, h, 3, {"-sample", "2x2"});
    ByteArrayInputStorage in(jpeg);
    RstHeader coded = rsttest::raster_header(w, h, 8, 3, rst_color_type_ycbcr(), RST_ENCODE_JPEG);
    RstRead* reader = RstReadCode::create(&in, coded, static_cast<int>(jpeg.size()), false);
    ASSERT_NE(reader, nullptr);
    RstWriteTIFFOption option(200, 200, RST_ENCODE_JPEG, 0, nullptr);
    // One byte count for the one strip: the size of the whole JPEG file, the same number the code
    // reader is given.
    option.strip_byte_counts = {static_cast<std::uint32_t>(jpeg.size())};
    option.ycbcr_sub_sampling = {2, 2};
    {
        FileOutputStorage out(dir.path("c.tif"));
        RstWriteTIFFCode* w2 = RstWriteTIFFCode::create(reader, &out, &option);
        ASSERT_NE(w2, nullptr);
        // Each call copies some coded data and a result above 0 asks for another, so the body is
        // empty. end() follows only after the loop.
        while (w2->write() > 0) {
        }
        w2->end();
    }
    const Read r = read_back(dir, "c.tif");
    EXPECT_EQ(r.compression, 7);
    ASSERT_EQ(r.strips.size(), 1u);
    // The strip is the source file byte for byte, which shows that the data was copied and not
    // decoded and coded again.
    EXPECT_EQ(r.strips[0], jpeg);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.rgb, djpeg_strips(r.strips));
}
