// YCbCr stages: the row primitive of every compiled processor variant against libjpeg-turbo's converter,
// the YCbCr-to-RGB stage's refusals, and the chroma upsamplers against libtiff's tiff2rgba.
#include <tiffio.h>
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "color/RstTransformColorYCbCrToRGBByIPP.h"
#include "color/RstUpsampleChroma.h"
#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"
#include "support/oracle.h"
#include "tarvel/JpcPrimitives.h"

using colortest::Bytes;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

RstHeader ycc_header(int width, int height)
{
    return raster_header(width, height, 8, 3, rst_color_type_ycbcr());
}

} // namespace

TEST(YCbCrToRgbRow, EverySetEqualsLibjpegTurbo)
{
    // Every (Y, Cb, Cr) triple once, then random rows of awkward widths.
    const int width = 4096, height = 4096 + 8;
    Bytes planes[3];
    for (auto& p : planes)
        p.resize(std::size_t(width) * height);
    // Bits 0 to 7 of i are Y, 8 to 15 Cb and 16 to 23 Cr, so the first 4096 * 4096 = 2^24 pixels
    // hold each triple exactly once.
    for (std::size_t i = 0; i < std::size_t(1) << 24; ++i) {
        planes[0][i] = static_cast<unsigned char>(i);
        planes[1][i] = static_cast<unsigned char>(i >> 8);
        planes[2][i] = static_cast<unsigned char>(i >> 16);
    }
    // In the counted part Cb stays the same over 256 pixels and Cr even longer, which could hide a
    // vector lane that takes its chroma from a neighbour. The eight random rows would show it.
    const Bytes tail = colortest::random_bytes(std::size_t(width) * 8 * 3, 19);
    for (int k = 0; k < 3; ++k)
        std::copy(tail.begin() + k * width * 8, tail.begin() + (k + 1) * width * 8,
                  planes[k].begin() + std::ptrdiff_t(width) * 4096);

    tjhandle tj = tjInitDecompress();
    ASSERT_NE(tj, nullptr);
    Bytes expected(std::size_t(width) * height * 3);
    const unsigned char* src[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const int strides[3] = {width, width, width};
    // With 4:4:4 planes there is no chroma to interpolate, so each expected pixel depends on its
    // own triple alone, as it must for a row converter.
    ASSERT_EQ(tjDecodeYUVPlanes(tj, src, strides, TJSAMP_444, expected.data(), width, width * 3, height, TJPF_RGB, 0),
              0)
        << tjGetErrorStr2(tj);
    tjDestroy(tj);

    // Without at least one set the loop below would pass without testing anything.
    ASSERT_GE(jpc_primitive_set_count(), 1);
    const int widths[] = {width, 1, 7, 31, 33, 63, 65, 4095};
    for (int s = 0; s < jpc_primitive_set_count(); ++s) {
        const JpcPrimitiveSet& set = jpc_primitive_set(s);
        Bytes out(expected.size());
        for (int y = 0; y < height; ++y) {
            const std::size_t o = std::size_t(y) * width;
            set.ycbcr_to_rgb_row(src[0] + o, src[1] + o, src[2] + o, out.data() + 3 * o, std::size_t(width));
        }
        ASSERT_EQ(out, expected) << set.name;
        // Short rows: the vector body and the scalar tail meet at every width.
        for (int w : widths) {
            // One byte more than the pixels need, as a marker against writes past the end.
            Bytes row(std::size_t(w) * 3 + 1, 0xEE);
            // Starts in the random rows at column 5, away from the start of a row. At width 4096
            // the run goes 5 pixels into the next row, which still compares correctly because the
            // planes and the expected output have no padding between rows and more rows follow.
            const std::size_t o = std::size_t(4096 + 3) * width + 5;
            set.ycbcr_to_rgb_row(src[0] + o, src[1] + o, src[2] + o, row.data(), std::size_t(w));
            ASSERT_TRUE(std::equal(row.begin(), row.end() - 1, expected.begin() + std::ptrdiff_t(3 * o)))
                << set.name << " width " << w;
            EXPECT_EQ(row.back(), 0xEE) << set.name;
            // Interleaved samples, into another row and in place.
            Bytes ycc(std::size_t(w) * 3);
            for (int i = 0; i < w; ++i)
                for (int k = 0; k < 3; ++k)
                    ycc[std::size_t(3 * i + k)] = src[k][o + std::size_t(i)];
            Bytes other(ycc.size());
            // The separate output has to be made first, because the in-place call overwrites its
            // own input.
            set.ycbcr_to_rgb_interleaved(ycc.data(), other.data(), std::size_t(w));
            set.ycbcr_to_rgb_interleaved(ycc.data(), ycc.data(), std::size_t(w));
            ASSERT_TRUE(std::equal(ycc.begin(), ycc.end(), row.begin())) << set.name << " in place, width " << w;
            ASSERT_EQ(other, ycc) << set.name << " width " << w;
        }
    }
}

TEST(RstYCbCrPrimitive, HalvedChromaRowsEqualTheFullRowsOfDoubledChroma)
{
    // Chroma at one sample per two pixels, as the JPEG decoder's rows hold it: every compiled set gives
    // the full-row conversion (checked against libjpeg-turbo above) of the chroma taken twice, at every
    // width around the vector lengths.
    const int width = 4096;
    Bytes y = colortest::random_bytes(std::size_t(width), 23);
    Bytes cb(std::size_t(width) / 2), cr(std::size_t(width) / 2);
    for (std::size_t i = 0; i < cb.size(); ++i) {
        // Cb counts through the byte values, and the i >> 8 term shifts Cr by one for each further
        // block of 256, so the 2048 chroma pairs are all different.
        cb[i] = static_cast<unsigned char>(i);
        cr[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    }
    // The static_cast keeps these two variables: Bytes cb2(std::size_t(width)) would be parsed as
    // a function declaration.
    Bytes cb2(static_cast<std::size_t>(width)), cr2(static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < cb2.size(); ++i) {
        // Pixel i takes chroma i / 2, so at an odd width the last chroma sample serves one pixel:
        // width 7 uses samples 0 to 3.
        cb2[i] = cb[i / 2];
        cr2[i] = cr[i / 2];
    }
    const JpcPrimitiveSet& ref = jpc_scalar_primitives();
    for (int s = 0; s < jpc_primitive_set_count(); ++s) {
        const JpcPrimitiveSet& set = jpc_primitive_set(s);
        for (int w : {width, 1, 2, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 97, 4095}) {
            Bytes expected(std::size_t(w) * 3), out(std::size_t(w) * 3 + 1, 0xEE);
            ref.ycbcr_to_rgb_row(y.data(), cb2.data(), cr2.data(), expected.data(), std::size_t(w));
            set.ycbcr_to_rgb_row_h2(y.data(), cb.data(), cr.data(), out.data(), std::size_t(w));
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << set.name << " width " << w;
            EXPECT_EQ(out.back(), 0xEE) << set.name << " width " << w;
        }
    }
}

TEST(RstTransformColorYCbCrToRGBByIPP, ConvertsRowsAndEndsWithTheUpstream)
{
    RstHeader h = ycc_header(2, 2);
    auto* in = new VectorReader(h, {Bytes{128, 128, 128, 255, 128, 128}, Bytes{76, 85, 255, 0, 128, 128}});
    // The end pointer holds the new stage, and ending that also ends in, so in is not ended
    // separately.
    RstEndPtr<RstRead> s(RstTransformColorYCbCrToRGBByIPP::create(in, rst_color_type_rgb()));
    ASSERT_TRUE(s);
    EXPECT_EQ(RstHeader(*s).color_type, rst_color_type_rgb());
    int rows = 0;
    // Chroma 128 is neutral, so Y passes straight through as gray. (76, 85, 255) is red: R = 76 +
    // 1.402 * 127 = 254.05, while G at 0.1 and B at -0.2 end at 0.
    EXPECT_EQ(colortest::read_all(s.get(), &rows), (Bytes{128, 128, 128, 255, 255, 255, 254, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rows, 2);
}

TEST(RstTransformColorYCbCrToRGBByIPP, RefusesWhatIsNotEightBitsTimesThree)
{
    struct Case {
        RstHeader h;
        int code;
    };
    // A wrong depth, sample count or sample format shares one code; coded rows get another, since
    // their header otherwise fits.
    const Case cases[] = {
        {raster_header(8, 1, 8, 1, rst_color_type_ycbcr()), RST_UNSUPPORTED_OPTION},
        {raster_header(8, 1, 16, 3, rst_color_type_ycbcr()), RST_UNSUPPORTED_OPTION},
        {raster_header(8, 1, 8, 4, rst_color_type_ycbcr()), RST_UNSUPPORTED_OPTION},
        {[] {
             RstHeader h = raster_header(8, 1, 8, 3, rst_color_type_ycbcr());
             h.sample_format = 2;
             return h;
         }(),
         RST_UNSUPPORTED_OPTION},
        {raster_header(8, 1, 8, 3, rst_color_type_ycbcr(), RST_ENCODE_JPEG), RST_UNSUPPORTED_INPUT},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        RstEndPtr<RstRead> in(new VectorReader(c.h, {Bytes(64, 1)}));
        EXPECT_EQ(RstTransformColorYCbCrToRGBByIPP::create(in.get(), rst_color_type_rgb()), nullptr);
        EXPECT_TRUE(rec.has(c.code, "RstTransformColorYCbCrToRGBByIPP::create()")) << c.h.samples_per_pixel;
    }
    RecordingStatus rec;
    EXPECT_EQ(RstTransformColorYCbCrToRGBByIPP::create(nullptr, rst_color_type_rgb()), nullptr);
    EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "RstTransformColorYCbCrToRGBByIPP::create()"));
}

TEST(RstUpsampleChroma, UnitsBecomeRowsAndTheStreamIsConsumedWhole)
{
    // 4:2:2 width 4: 8 bytes a row; 4:1:1 width 8: 12 bytes; 4:2:0 width 4: 12 bytes a pair of rows.
    struct Case {
        unsigned sampling;
        int width, height, bytes_per_read;
    };
    // A unit is the luma samples of its block followed by one Cb and one Cr. Two units cover each
    // of these widths: 2 + 2 bytes each in 4:2:2, 4 + 2 in 4:1:1, and 4 + 2 in 4:2:0, where they
    // serve two rows.
    const Case cases[] = {
        {RstUpsampleChroma::kSampling422, 4, 1, 8},
        {RstUpsampleChroma::kSampling411, 8, 1, 12},
        {RstUpsampleChroma::kSampling420, 4, 2, 12},
    };
    for (const Case& c : cases) {
        Bytes stream(64);
        // Each byte is its own index, so an output row shows directly which stream byte a sample
        // came from.
        for (std::size_t i = 0; i < stream.size(); ++i)
            stream[i] = static_cast<unsigned char>(i);
        auto* in = VectorReader::code_blocks(ycc_header(c.width, c.height * 4), stream, 1);
        RstEndPtr<RstRead> s(RstUpsampleChroma::create(in, c.sampling));
        ASSERT_TRUE(s);
        Bytes row(std::size_t(s->row_bytes()));
        ASSERT_EQ(s->read(row.data()), 3 * c.width);
        EXPECT_EQ(in->position(), std::size_t(c.bytes_per_read));
        if (c.height == 2) {
            ASSERT_EQ(s->read(row.data()), 3 * c.width);
            EXPECT_EQ(in->position(), std::size_t(c.bytes_per_read)) << "second row of the pair from the buffer";
            // A unit holds two luma samples for the upper row, two for the lower, then Cb and Cr.
            // The lower row thus takes Y 2 and 3 with chroma 4 and 5 from bytes 0 to 5, and Y 8
            // and 9 with chroma 10 and 11 from bytes 6 to 11.
            EXPECT_EQ(row, (Bytes{2, 4, 5, 3, 4, 5, 8, 10, 11, 9, 10, 11}));
        } else if (c.sampling == RstUpsampleChroma::kSampling422) {
            // Bytes 0 to 3 are Y, Y, Cb, Cr, so chroma 2 and 3 goes to both pixels of the unit.
            EXPECT_EQ(row, (Bytes{0, 2, 3, 1, 2, 3, 4, 6, 7, 5, 6, 7}));
        }
    }
    // No subsampling: the upstream itself.
    auto* in = new VectorReader(ycc_header(4, 1), {Bytes(12)});
    RstEndPtr<RstRead> same(RstUpsampleChroma::create(in, RstUpsampleChroma::kSampling444));
    EXPECT_EQ(same.get(), in);
}

TEST(RstUpsampleChroma, RefusesUnfitUpstreams)
{
    // With a colormap the samples are indices into it, so there is no chroma to widen.
    RstHeader mapped = ycc_header(4, 1);
    mapped.set_colormap(RstColormapPtr(new RstColormap(8, 3, 2)));
    struct Case {
        RstHeader h;
        unsigned sampling;
        int code;
    };
    const Case cases[] = {
        {mapped, RstUpsampleChroma::kSampling422, RST_UNSUPPORTED_INPUT},
        {raster_header(4, 1, 16, 3, rst_color_type_ycbcr()), RstUpsampleChroma::kSampling422, RST_UNSUPPORTED_INPUT},
        {raster_header(4, 1, 8, 1, rst_color_type_ycbcr()), RstUpsampleChroma::kSampling420, RST_UNSUPPORTED_INPUT},
        {ycc_header(4, 1), 0x12201221u, RST_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        RstEndPtr<RstRead> in(new VectorReader(c.h, {Bytes(12)}));
        EXPECT_EQ(RstUpsampleChroma::create(in.get(), c.sampling), nullptr);
        EXPECT_TRUE(rec.has(c.code, "RstUpsampleChroma::create()"));
    }
    RecordingStatus rec;
    RstEndPtr<RstRead> in(new VectorReader(raster_header(4, 1, 16, 3, rst_color_type_ycbcr()), {}));
    // The 4:2:0 class checks its input itself and reports under its own name, so calling it
    // directly is refused just as the general factory is.
    EXPECT_EQ(RstUpsampleChroma420::create(in.get()), nullptr);
    EXPECT_TRUE(rec.has(RST_UNSUPPORTED_INPUT, "RstUpsampleChroma420::create()"));
}

namespace {

// An uncoded YCbCr TIFF of the given subsampling holding `stream` (data units) in one strip.
bool write_ycbcr_tiff(const std::string& path, int width, int height, int h, int v, const Bytes& stream)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // The factors go in as horizontal, then vertical, and tell a reader the size of a unit: 2 and
    // 2 mean 4 + 2 bytes.
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, h, v);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    // A raw write puts the units into the strip byte for byte, without libtiff encoding them. The
    // result is kept until after TIFFClose() so that the handle is closed on failure as well.
    const bool ok = TIFFWriteRawStrip(t, 0, const_cast<unsigned char*>(stream.data()), tmsize_t(stream.size())) >= 0;
    TIFFClose(t);
    return ok;
}

// The RGB rows of the RGBA TIFF tiff2rgba wrote.
Bytes read_rgba_as_rgb(const std::string& path, int width, int height)
{
    // A file that cannot be opened or a row that cannot be read leaves the result short, which the
    // caller notices by its size.
    Bytes out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    Bytes line(std::size_t(TIFFScanlineSize(t)));
    // libtiff writes this tag through a pointer to 16 bits, so the variable must have exactly that
    // width.
    std::uint16_t spp = 0;
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    for (int y = 0; y < height; ++y) {
        if (TIFFReadScanline(t, line.data(), std::uint32_t(y)) < 0)
            break;
        for (int x = 0; x < width; ++x)
            out.insert(out.end(), line.begin() + x * spp, line.begin() + x * spp + 3);
    }
    TIFFClose(t);
    return out;
}

} // namespace

TEST(RstUpsampleChroma, MatchesTiff2rgbaOnCraftedStrips)
{
    SCAN_REQUIRE_TOOL("tiff2rgba");
    struct Case {
        int h, v, width, height;
    };
    const Case cases[] = {{2, 1, 8, 5}, {2, 1, 13, 5}, {2, 2, 8, 5}, {2, 2, 13, 7}, {4, 1, 8, 3}, {4, 1, 13, 5}};
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        // Partial units at the right and bottom edges are stored whole, so both counts round up:
        // 13 x 7 at 2 x 2 has 7 * 4 = 28 units of 6 bytes.
        const std::size_t units = std::size_t((c.width + c.h - 1) / c.h) * std::size_t((c.height + c.v - 1) / c.v);
        // Chroma near neutral so that no channel saturates differently in the two converters.
        Bytes stream = colortest::random_bytes(units * std::size_t(c.h * c.v + 2), seed++);
        for (std::size_t u = 0; u < units; ++u) {
            unsigned char* unit = stream.data() + u * std::size_t(c.h * c.v + 2);
            // Luma is folded into 40 to 209 and both chroma samples into 96 to 159, around the
            // neutral 128.
            for (int k = 0; k < c.h * c.v; ++k)
                unit[k] = static_cast<unsigned char>(40 + unit[k] % 170);
            unit[c.h * c.v] = static_cast<unsigned char>(96 + unit[c.h * c.v] % 64);
            unit[c.h * c.v + 1] = static_cast<unsigned char>(96 + unit[c.h * c.v + 1] % 64);
        }
        scan_test::TempDir dir;
        ASSERT_TRUE(write_ycbcr_tiff(dir.path("in.tif"), c.width, c.height, c.h, c.v, stream));
        const auto r = scan_test::run_tool({"tiff2rgba", "-c", "none", dir.path("in.tif"), dir.path("out.tif")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Bytes expected = read_rgba_as_rgb(dir.path("out.tif"), c.width, c.height);
        ASSERT_EQ(expected.size(), std::size_t(c.width * c.height * 3));

        // In this table two rows a unit occur just with 4:2:0, so v settles that case and h tells
        // 4:1:1 from 4:2:2.
        const unsigned sampling = c.v == 2 ? RstUpsampleChroma::kSampling420
                                           : (c.h == 4 ? RstUpsampleChroma::kSampling411 : RstUpsampleChroma::kSampling422);
        auto* in = VectorReader::code_blocks(ycc_header(c.width, c.height), stream, 7);
        RstRead* up = RstUpsampleChroma::create(in, sampling);
        ASSERT_NE(up, nullptr);
        RstEndPtr<RstRead> rgb(RstTransformColorYCbCrToRGBByIPP::create(up, rst_color_type_rgb()));
        ASSERT_TRUE(rgb);
        Bytes got, row(std::size_t(rgb->row_bytes()));
        for (int y = 0; y < c.height; ++y) {
            // A row is exactly 3 * width bytes also at width 13, where the surplus samples of the
            // last unit must be dropped.
            ASSERT_EQ(rgb->read(row.data()), 3 * c.width);
            got.insert(got.end(), row.begin(), row.end());
        }
        // Two levels of tolerance allow for different rounding in the two converters. What is
        // tested here is which chroma reaches which pixel; the exact arithmetic is compared with
        // libjpeg-turbo above.
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(int(got[i]), int(expected[i]), 2) << c.h << "x" << c.v << " width " << c.width << " byte " << i;
    }
}

TEST(RstUpsampleChroma, CutStripGivesWhiteRowsToTheHeightWithOneWarning)
{
    const unsigned codes[] = {RstUpsampleChroma::kSampling422, RstUpsampleChroma::kSampling420,
                              RstUpsampleChroma::kSampling411};
    for (unsigned sampling : codes) {
        RecordingStatus rec;
        const int width = 13, height = 9;
        // Two rows' worth of units, then nothing.
        const Bytes stream(60, 100);
        auto* in = VectorReader::code_blocks(ycc_header(width, height), stream, 16);
        RstRead* up = RstUpsampleChroma::create(in, sampling);
        ASSERT_NE(up, nullptr);
        RstEndPtr<RstRead> rgb(RstTransformColorYCbCrToRGBByIPP::create(up, rst_color_type_rgb()));
        Bytes row(std::size_t(rgb->row_bytes()));
        // Reads past the data still give full rows, so the promised height is kept. White is Y 255
        // with both chroma samples at 128; rows filled with plain 255 bytes would convert to about
        // (255, 121, 255).
        for (int y = 0; y < height; ++y)
            ASSERT_EQ(rgb->read(row.data()), 3 * width) << y;
        // The last row lies wholly past the data: white, not magenta.
        EXPECT_EQ(row, Bytes(std::size_t(3 * width), 255));
        // Several rows are missing, but the warning is given once and not again for each of them.
        EXPECT_EQ(rec.count(RST_WARN_DATA_ENDED, "RstUpsampleChroma::read() - the strip data ended before the last row."), 1);
        const int reads = in->reads;
        rgb->read(row.data());
        EXPECT_EQ(in->reads, reads) << "the ended upstream is not asked again";
    }
}

TEST(RstUpsampleChroma, ResetStartsTheStreamAgain)
{
    Bytes stream(36);
    // i * 7 stays below 256 up to i = 35, so all 36 bytes differ and a row from another place in
    // the stream cannot equal the first.
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<unsigned char>(i * 7);
    auto* in = VectorReader::code_blocks(ycc_header(4, 4), stream, 5);
    RstEndPtr<RstRead> s(RstUpsampleChroma::create(in, RstUpsampleChroma::kSampling420));
    ASSERT_TRUE(s);
    Bytes first(12), again(12), skipped(12);
    ASSERT_EQ(s->read(first.data()), 12);
    // The third read opens the second pair of rows, so the lower row of that pair is still
    // buffered when reset() comes. reset() has to drop it as well as rewind the upstream, or the
    // next read would return that row.
    s->read(skipped.data());
    s->read(skipped.data());
    s->reset();
    ASSERT_EQ(s->read(again.data()), 12);
    EXPECT_EQ(again, first);
}
