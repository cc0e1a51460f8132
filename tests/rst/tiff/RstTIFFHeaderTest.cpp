// The tag set: defaults, strip arithmetic, the conversions to encode types, coding options, headers,
// colormaps and resolutions, comparison and the write option.
#include <gtest/gtest.h>

#include "core/RstColorType.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "tiff/RstWriteTIFFHeader.h"

namespace {

// A fresh tag set must be usable without any parsing, and set_defaults() must bring a used one
// back to that state.
TEST(RstTIFFHeader, NewTagSetHoldsTheDefaults)
{
    RstTIFF6Header t;
    EXPECT_EQ(t.compression().value(), 1);
    EXPECT_EQ(t.encode_type(), RST_ENCODE_RAW);
    EXPECT_EQ(t.samples_per_pixel, 1u);
    EXPECT_EQ(t.bits_per_sample, std::vector<std::uint16_t>{1});
    EXPECT_EQ(t.resolution_unit, 2u);
    EXPECT_EQ(t.x_resolution, RstRational(0, 1));
    EXPECT_EQ(t.y_resolution, RstRational(0, 1));
    EXPECT_TRUE(t.is_little_endian());
    EXPECT_FALSE(RstTIFF6Header(0x4D4D).is_little_endian());
    // 0x1234 is neither the "II" nor the "MM" mark, yet it counts as little-endian; 0x4D4D ("MM")
    // is big-endian.
    EXPECT_TRUE(rst_tiff_is_little_endian(0x1234));
    t.image_length = 100;
    // With no strip height set, the accessor answers with the image length and also stores it in
    // the field, so this call has to come before the check of the field.
    EXPECT_EQ(t.rows_per_strip(), 100u);
    EXPECT_EQ(t.rows_per_strip_field, 100u);

    RstTIFFFXHeader fx;
    // The fax fields start at -1 because 0 is a valid tag value and could not mean "absent".
    EXPECT_EQ(fx.bad_fax_lines, -1);
    EXPECT_EQ(fx.clean_fax_data, -1);
    EXPECT_EQ(fx.global_parameters(), nullptr);
    fx.artist = "x";
    fx.bad_fax_lines = 3;
    // The byte order is the one field here that set_defaults() must leave alone, while the artist
    // and the fax count are reset.
    fx.byte_order = 0x4D4D;
    fx.set_defaults();
    EXPECT_TRUE(fx.artist.empty());
    EXPECT_EQ(fx.bad_fax_lines, -1);
    EXPECT_EQ(fx.byte_order, 0x4D4Du);
}

TEST(RstTIFFHeader, FieldSizesAndEntries)
{
    // Indexed by TIFF field type: SHORT (3) takes 2 bytes, RATIONAL (5) takes 8. Types 0 and 14
    // lie outside the known range and give 0.
    const unsigned sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0};
    for (unsigned type = 0; type < 15; ++type)
        EXPECT_EQ(rst_tiff_field_size(type), sizes[type]) << type;
    RstTIFFIFDEntry e;
    e.type = RstTIFFTypes::SHORT;
    // Two SHORTs make 4 bytes, which just fill the value field of the entry, so no offset is
    // needed.
    e.count = 2;
    EXPECT_FALSE(e.is_out_of_line());
    // Doubled, this count is 0x100000002; cut to 32 bits it would be 2 and look as if it fitted.
    e.count = 0x80000001u; // the product does not fit 32 bits and must not wrap into an in-line size
    EXPECT_TRUE(e.is_out_of_line());
}

TEST(RstTIFFHeader, StripArithmetic)
{
    RstTIFF6Header t;
    t.image_length = 1000;
    t.rows_per_strip_field = 64;
    // 1000 / 64 leaves a remainder, so the count rounds up: 15 full strips hold 960 rows and the
    // sixteenth holds the last 40.
    EXPECT_EQ(t.page_strip_count(), 16u);
    t.strip_offsets.assign(16, 0);
    std::vector<std::uint32_t> rows;
    ASSERT_TRUE(t.strip_rows(rows));
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0], 64u);
    EXPECT_EQ(rows[14], 64u);
    EXPECT_EQ(rows[15], 40u);

    // An unknown length can't be divided, so the page counts as one strip even though the strip
    // height is still 64.
    t.image_length = RstTIFFTypes::UNKNOWN_LENGTH;
    EXPECT_EQ(t.page_strip_count(), 1u);

    RstTIFFFXHeader fx;
    fx.image_length = 30;
    // Explicit row counts decide the number of strips here; no strip height is set.
    fx.strip_row_counts = {10, 10, 10};
    EXPECT_EQ(fx.page_strip_count(), 3u);

    t.image_width = 9;
    t.samples_per_pixel = 3;
    t.bits_per_sample = {8, 8, 8};
    // 9 pixels of 24 bits are 216 bits, or 27 bytes.
    EXPECT_EQ(t.row_bytes(), 27u);
}

TEST(RstTIFFHeader, CompressionAndEncodeTypeBothWays)
{
    RecordingStatus status;
    // Compression 3 depends on the T4 options: bit 0 selects two-dimensional coding, so 5 gives
    // type 2 and 0 gives type 1. Both JPEG schemes, 6 and 7, read as type 4, and the unknown 8
    // yields -1 and the status checked after the loop.
    struct Case {
        std::int32_t compression;
        std::uint32_t t4;
        int encode;
    } cases[] = {{1, 0, 0}, {2, 0, 1}, {3, 0, 1}, {3, 5, 2}, {4, 0, 3}, {5, 0, 12}, {6, 0, 4}, {7, 0, 4},
                 {9, 0, 6}, {10, 0, 7}, {32773, 0, 10}, {8, 0, -1}};
    for (const Case& c : cases) {
        RstTIFF6Header t;
        t.compression_field = c.compression;
        t.t4_options = c.t4;
        EXPECT_EQ(t.encode_type(), c.encode) << c.compression;
    }
    EXPECT_TRUE(status.has(14, "RstTIFFHeader::encode_type() - unknown compression"));

    RstWriteTIFFHeader w;
    w.t4_options = 5;
    EXPECT_TRUE(w.set_encode_type(1));
    EXPECT_EQ(w.compression_field, 3);
    // Only the two-dimensional bit is cleared, 5 to 4; the fill bit survives, and choosing type 2
    // then sets bit 0 again.
    EXPECT_EQ(w.t4_options, 4u);
    EXPECT_TRUE(w.set_encode_type(2));
    EXPECT_EQ(w.t4_options, 5u);
    // The mapping is not symmetric: type 11 is written as compression 5, which reads back as type
    // 12.
    EXPECT_TRUE(w.set_encode_type(11));
    EXPECT_EQ(w.compression_field, 5);
    EXPECT_EQ(w.encode_type(), 12);
    EXPECT_TRUE(w.set_encode_type(4));
    EXPECT_EQ(w.compression_field, 7);
    // A refused type returns false, reports -2 and leaves the earlier compression in place.
    EXPECT_FALSE(w.set_encode_type(5));
    EXPECT_EQ(w.compression_field, 7);
    EXPECT_TRUE(status.has(-2, "RstWriteRasterOptionTIFF"));
}

TEST(RstTIFFHeader, CodingOptionsForTheDecoders)
{
    RstTIFF6Header t;
    t.compression_field = 3;
    t.t4_options = 5;
    struct Case {
        RstRational y;
        // The K factor follows the vertical resolution: 98 gives 2, 196 gives 4, and a missing
        // resolution falls back to 2.
        int k;
    } cases[] = {{{98, 1}, 2}, {{196, 1}, 4}, {{0, 1}, 2}};
    for (const Case& c : cases) {
        t.y_resolution = c.y;
        auto o = t.coding_option();
        auto* mr = dynamic_cast<RstMROption*>(o.get());
        ASSERT_NE(mr, nullptr);
        EXPECT_EQ(mr->k, c.k);
        EXPECT_EQ(mr->end_marker, 1);
        EXPECT_EQ(mr->byte_align, 1); // the fill bit
    }
    // Only the uncompressed-mode bit is set, so without bit 0 the same compression 3 now yields a
    // one-dimensional option.
    t.t4_options = 2;
    auto mh = t.coding_option();
    auto* h = dynamic_cast<RstMHOption*>(mh.get());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->coding(), RST_ENCODE_MH);
    EXPECT_EQ(h->uncompressed_mode, 1);
    EXPECT_EQ(h->eol, 1);
    t.compression_field = 2;
    h = dynamic_cast<RstMHOption*>(t.coding_option().get());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->end_marker, 0);
    EXPECT_EQ(h->byte_align, 1);
    t.compression_field = 4;
    EXPECT_EQ(t.coding_option()->coding(), RST_ENCODE_MMR);
    // Uncompressed data has no coding parameters, so the result is null and callers must test for
    // it.
    t.compression_field = 1;
    EXPECT_FALSE(t.coding_option());
}

TEST(RstTIFFHeader, HeadersAndColourTypes)
{
    RecordingStatus status;
    RstTIFF6Header t;
    t.image_width = 10;
    t.image_length = 4;
    // Photometric 8 is split by sample count: one sample is L* alone, three are Lab.
    t.photometric_interpretation = 8;
    RstHeader h;
    t.rst_header(h);
    EXPECT_EQ(h.color_type, rst_color_type_lstar());
    t.samples_per_pixel = 3;
    t.bits_per_sample = {8, 8, 8};
    t.rst_header(h);
    EXPECT_EQ(h.color_type, rst_color_type_lab());
    EXPECT_EQ(h.width, 10);
    EXPECT_EQ(h.bits_per_sample, 8);

    t.samples_per_pixel = 1;
    t.bits_per_sample = {8};
    t.photometric_interpretation = 3;
    // The TIFF map is planar, 256 reds, then greens, then blues, so indexes 1 and 257 are the red
    // and green of entry 1. The converted map is interleaved, which puts them at bytes 3 and 4.
    // Only the high byte is kept: 0xFF00 becomes 0xFF and 0x00FF becomes 0.
    t.color_map.assign(3 * 256, 0);
    t.color_map[1] = 0xFF00;
    t.color_map[256 + 1] = 0x00FF;
    t.rst_header(h);
    EXPECT_EQ(h.color_type, rst_color_type_rgb());
    ASSERT_TRUE(h.colormap);
    EXPECT_EQ(h.colormap->entry_count(), 256);
    EXPECT_EQ(h.colormap->entries()[3], 0xFF);
    EXPECT_EQ(h.colormap->entries()[4], 0x00);

    t.bits_per_sample = {8, 8, 16};
    t.rst_header(h);
    EXPECT_TRUE(status.has(-303, "RstTIFFHeader::rst_header() - can't convert TIFFHeader to RstHeader"));
    t.photometric_interpretation = 7;
    // The form without an argument signals failure by a null result as well as by a status.
    EXPECT_EQ(t.rst_header(), nullptr);
    EXPECT_TRUE(status.has(-304, "RstReadTIFFHeader::rst_header()"));

    EXPECT_EQ(RstTIFF6Header::photometric(rsttest::raster_header(1, 1, 1, 1, rst_color_type_gray_reverse())), 0);
    // L* is written as 10, although 8 with one sample is also read as L*.
    EXPECT_EQ(RstTIFF6Header::photometric(rsttest::raster_header(1, 1, 8, 1, rst_color_type_lstar())), 10);
    // HSL has no mapping of its own: the result falls back to 2 (RGB) and a status is reported.
    EXPECT_EQ(RstTIFF6Header::photometric(rsttest::raster_header(1, 1, 8, 3, rst_color_type_hsl())), 2);
    EXPECT_TRUE(status.has(-304, "RstTIFFHeader::encode_type()"));
}

TEST(RstTIFFHeader, WriteTagSetFromHeader)
{
    RecordingStatus status;
    RstWriteTIFFHeader w;
    ASSERT_TRUE(w.rst_header(rsttest::raster_header(100, 0, 8, 3, rst_color_type_ycbcr()), true));
    // A height of 0 means the length is not known yet and is stored as the unknown-length mark,
    // not as zero rows.
    EXPECT_EQ(w.image_length, RstTIFFTypes::UNKNOWN_LENGTH);
    EXPECT_EQ(w.bits_per_sample, (std::vector<std::uint16_t>{8, 8, 8}));
    EXPECT_EQ(w.photometric_interpretation, 6);
    EXPECT_EQ(w.ycbcr_sub_sampling, (std::vector<std::uint16_t>{1, 1}));
    // Unlike the static photometric(), which falls back to RGB for HSL, filling a tag set refuses
    // it.
    EXPECT_FALSE(w.rst_header(rsttest::raster_header(100, 10, 8, 3, rst_color_type_hsl()), true));
    EXPECT_TRUE(status.has(-50, "RstWriteTIFFHeader::rst_header() - not supported color type."));

    // A colormap is written as 16-bit components, red 255 as 65535.
    RstColormapPtr map(new RstColormap(8, 3, 2));
    map->entries()[3] = 255;
    RstHeader h = rsttest::raster_header(4, 4, 2, 1, rst_color_type_rgb());
    h.set_colormap(map);
    ASSERT_TRUE(w.rst_header(h, true));
    EXPECT_EQ(w.photometric_interpretation, 3);
    // Two-bit samples give 4 entries of 3 components. The planes are 4 long, so index 1 is the red
    // of entry 1 and index 5 its green.
    ASSERT_EQ(w.color_map.size(), 12u);
    EXPECT_EQ(w.color_map[1], 65535);
    EXPECT_EQ(w.color_map[4 + 1], 0);
}

TEST(RstTIFFHeader, ResolutionsAsRationalsAndDpi)
{
    // Fractions come out in lowest terms, for example 72.5 as 145/2 and 64.25 as 257/4.
    struct Case {
        double x;
        RstRational r;
    } cases[] = {{300, {300, 1}}, {0, {0, 1}}, {72.5, {145, 2}}, {0.5, {1, 2}}, {1.5, {3, 2}}, {64.25, {257, 4}}};
    for (const Case& c : cases)
        EXPECT_EQ(RstRational::from_double(c.x), c.r) << c.x;
    EXPECT_EQ(rst_log_base(2, 64), 6.0);
    // Base 0 has no logarithm; the function returns 0 for it.
    EXPECT_EQ(rst_log_base(0, 1), 0.0);

    RstTIFF6Header t;
    t.x_resolution = {118, 1};
    t.resolution_unit = 3;
    // Unit 3 is the centimetre: 118 * 2.54 = 299.72, rounded to 300. Unit 1 has no absolute
    // measure, so the dpi is 0.
    EXPECT_EQ(t.x_dpi(), 300u);
    t.resolution_unit = 1;
    EXPECT_EQ(t.x_dpi(), 0u);
}

TEST(RstTIFFHeader, StripListOfAReadTagSet)
{
    RecordingStatus status;
    RstTIFF6Header tiled;
    // A tile width alone is enough to have the tag set refused.
    tiled.tile_width = 256;
    EXPECT_FALSE(tiled.tile_specs());
    EXPECT_TRUE(status.has(-50, "RstTIFF6Header::tile_specs() - tiling is not supported"));

    RstTIFF6Header jpeg;
    // With no strip offsets, old-style JPEG is described by its interchange offset and length,
    // which become a single spec.
    jpeg.compression_field = 6;
    jpeg.jpeg_interchange_format = 500;
    jpeg.jpeg_interchange_format_length = 77;
    auto specs = jpeg.tile_specs();
    ASSERT_TRUE(specs);
    ASSERT_EQ(specs->size(), 1u);
    EXPECT_EQ((*specs)[0].offset, 500u);
    EXPECT_EQ((*specs)[0].byte_count, 77u);

    RstTIFF6Header strips;
    strips.image_length = 10;
    strips.rows_per_strip_field = 4;
    strips.strip_offsets = {8, 20, 40};
    strips.strip_byte_counts = {12, 20}; // one short: refused, not overread
    EXPECT_FALSE(strips.tile_specs());
    EXPECT_TRUE(status.has(-1, "RstTileSpecArray::RstTileSpecArray()"));
    // With offsets and byte counts equal in number the same call succeeds; 10 rows in strips of 4
    // leave 2 for the third.
    strips.strip_byte_counts.push_back(5);
    specs = strips.tile_specs();
    ASSERT_TRUE(specs);
    EXPECT_EQ((*specs)[2].rows, 2u);
    EXPECT_EQ((*specs)[2].offset, 40u);
}

TEST(RstTIFFHeader, ComparisonNeedsGlobalParameters)
{
    RstTIFFFXHeader a, b;
    // Two default headers are not equal while they lack global parameters.
    EXPECT_FALSE(a.equals(b));
    // Each header gets its own object, so the equality that follows rests on content and not on a
    // shared pointer.
    a.global_parameters_ = RstCountedPtr<RstTIFFGlobalParameters>(new RstTIFFGlobalParameters());
    b.global_parameters_ = RstCountedPtr<RstTIFFGlobalParameters>(new RstTIFFGlobalParameters());
    EXPECT_TRUE(a.equals(b));
    b.strip_offsets = {1, 2}; // not compared
    b.y_position = {3, 1};
    EXPECT_TRUE(a.equals(b));
    // The horizontal position does take part in the comparison, unlike the vertical one just
    // changed.
    b.x_position = {3, 1};
    EXPECT_TRUE(a.differs(b));
    b = a;
    b.global_parameters_->mode_number = 2; // shared by the copy
    EXPECT_TRUE(a.equals(b));
}

TEST(RstTIFFHeader, WriteOptionChecksItsArguments)
{
    RecordingStatus status;
    RstWriteTIFFOption no_y(200, 0, 0, 0, nullptr);
    EXPECT_TRUE(status.has(-2, "RstWriteTIFFOption::RstWriteTIFFOption()"));
    // The given x of 200 is not stored either: a refused constructor call leaves the defaults.
    EXPECT_EQ(no_y.x_resolution, RstRational(0, 1));
    RstMMROption mmr;
    // The next check expects the same code and text, so a message left from the previous case
    // would satisfy it wrongly.
    status.messages.clear();
    // Encode type 1 does not match the kind of the MMR option passed with it, and the pair is
    // refused.
    RstWriteTIFFOption other_kind(200, 200, 1, 0, &mmr);
    EXPECT_TRUE(status.has(-2, "RstWriteTIFFOption::RstWriteTIFFOption()"));
    status.messages.clear();
    RstWriteTIFFOption bad_type(200, 200, 5, 0, nullptr);
    EXPECT_TRUE(status.has(-2, "RstWriteTIFFOption::RstWriteTIFFOption()"));

    // Type 3 agrees with the MMR option, so everything is taken over and the compression becomes
    // 4.
    RstWriteTIFFOption ok(300, 150, 3, 64, &mmr);
    EXPECT_EQ(ok.compression_field, 4);
    EXPECT_EQ(ok.x_resolution, RstRational(300, 1));
    EXPECT_EQ(ok.y_resolution, RstRational(150, 1));
    EXPECT_EQ(ok.rows_per_strip_field, 64u);
    ASSERT_TRUE(ok.write_coding_option());
    // The write option holds an object of its own, not the caller's local one.
    EXPECT_NE(ok.write_coding_option().get(), &mmr);
}

} // namespace
