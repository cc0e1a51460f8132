// The tag set: the in-memory form of one TIFF image file directory, one field per tag, each at its default
// until a reader fills it or a caller sets it.
//
// RstTIFF6Header holds the TIFF 6.0 tags, RstTIFFFXHeader adds the TIFF-FX ones and the global parameters.
// The conversions to and from the rest of the library (Compression and encode type, RstHeader, colormap,
// coding option for the decoders, resolutions) act on any tag set; their failure texts name
// "RstTIFFHeader::". Fields are named after their tags; Compression and RowsPerStrip are held as
// compression_field and rows_per_strip_field because compression() and rows_per_strip() give them with
// their rules applied.
//
// Counted members (strip list, coding option, colormap, global parameters) are shared by copies of a tag
// set; everything else is copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/RstCCITTOption.h"
#include "core/RstColormap.h"
#include "core/RstHeader.h"
#include "core/RstPtr.h"
#include "core/RstRational.h"
#include "tarvel/RstJPEGOption.h"
#include "tiff/RstTIFFTypes.h"

// A Compression value with the tests the readers and writers ask.
class RstTIFFCompression {
public:
    RstTIFFCompression() = default;
    explicit RstTIFFCompression(std::int32_t v) : value_(v) {}
    std::int32_t value() const { return value_; }
    bool is_uncompressed() const { return value_ == 1; }
    bool is_modified_huffman() const { return value_ == 2; }
    bool is_ccitt() const { return value_ >= 2 && value_ <= 4; }
    bool is_jpeg() const { return value_ == 6 || value_ == 7; }
    bool is_jbig_t85() const { return value_ == 9; }
    bool is_jbig_t43() const { return value_ == 10; }

private:
    std::int32_t value_ = 1;
};

// One Decode range (TIFF-FX): two SRATIONALs.
struct RstTIFFDecodeRange {
    std::int32_t min_numerator = 0;
    std::int32_t min_denominator = 0;
    std::int32_t max_numerator = 0;
    std::int32_t max_denominator = 0;
    bool operator==(const RstTIFFDecodeRange&) const = default;
};

// The TIFF-FX global parameters directory.
class RstTIFFGlobalParameters : public RstTIFFFXTypes, public RstTIFF6Types {
public:
    RstTIFFGlobalParameters() = default;
    RstTIFFGlobalParameters(const RstTIFFGlobalParameters&) = default;
    RstTIFFGlobalParameters& operator=(const RstTIFFGlobalParameters&) = default;
    virtual ~RstTIFFGlobalParameters() = default;

    bool equals(const RstTIFFGlobalParameters& other) const;
    bool differs(const RstTIFFGlobalParameters& other) const { return !equals(other); }

    std::uint32_t coding_methods = 0;
    std::uint32_t fax_profile = 0;
    std::int32_t mode_number = -1; // -1: absent
    std::uint32_t profile_type = 0;
    std::vector<std::uint8_t> version_year; // four bytes when set
};

class RstTIFF6Header : public RstPrivateHeader, public RstTIFFTypes, public RstTIFF6Types {
public:
    explicit RstTIFF6Header(std::uint32_t byte_order = LITTLE_ENDIAN_WORD);
    RstTIFF6Header(const RstTIFF6Header&) = default;
    // Copies every field; the strip list, coding option and colormap are shared.
    RstTIFF6Header& operator=(const RstTIFF6Header&) = default;
    ~RstTIFF6Header() override = default;

    // Strips of a page of the given length: (length + r - 1) / r with r = rows_per_strip().
    virtual std::uint32_t strip_count(std::uint32_t width, std::uint32_t length);
    // One value per StripOffsets value, each rows_per_strip(), the last one what is left of ImageLength;
    // -1 "RstReadTIFFHeader::tile_specs()" and false when the list cannot be sized.
    virtual bool strip_rows(std::vector<std::uint32_t>& rows);

    // Every tag field back to its default; byte_order, status, SubfileType, the repair flag and the
    // counted members stay.
    void set_defaults();

    RstTIFFCompression compression() const { return RstTIFFCompression(compression_field); }
    // Stores any value unchecked.
    void set_compression(std::int32_t value) { compression_field = value; }
    // RowsPerStrip; a 0 found there is first replaced by ImageLength, for good.
    std::uint32_t rows_per_strip();
    bool is_tiled() const { return tile_width != 0; }
    // True when ImageWidth and ImageLength fit the 31-bit width and height of a raster header.
    bool size_fits_raster() const { return image_width <= 0x7FFFFFFFu && image_length <= 0x7FFFFFFFu; }
    // (ImageWidth x the bits of all samples + 7) / 8, in unsigned 32-bit arithmetic.
    std::uint32_t row_bytes() const;
    // 1 for a page of unknown length, else strip_count(ImageWidth, ImageLength).
    std::uint32_t page_strip_count();
    bool is_little_endian() const { return byte_order == LITTLE_ENDIAN_WORD; }

    // Encode type of the Compression (MR or MH by T4Options bit 0 for Compression 3); warning 14
    // "RstTIFFHeader::encode_type() - unknown compression" and -1 for a Compression without one.
    int encode_type() const;
    // The tag set as an RstHeader (-303 when BitsPerSample values differ, -304 for an unknown
    // PhotometricInterpretation).
    void rst_header(RstHeader& header);
    // The colour type of PhotometricInterpretation; -304 "RstReadTIFFHeader::rst_header()" and null when it
    // has none.
    RstColorType* rst_header() const;
    // Refreshes the held RstHeader from the tags and returns it.
    const RstHeader& cached_rst_header();
    // The PhotometricInterpretation of a header's colour type; -304 "RstTIFFHeader::encode_type()" and 2
    // when there is none.
    static int photometric(const RstHeader& header);
    // The same without a report: -1 for a colour type without one.
    static int photometric_of(const RstHeader& header);
    // A new decoder option for the Compression, held (replacing the last) and returned; empty for a
    // Compression without one.
    RstCountedPtr<RstCodingOption> coding_option();
    // The colormap of ColorMap, built on the first call and held.
    RstColormapPtr rst_colormap();
    // Holds the colormap and rewrites ColorMap from it (8-bit components only, at most 2^BitsPerSample
    // entries are kept).
    void rst_colormap(const RstColormapPtr& colormap);
    unsigned x_dpi() const { return rst_tiff_resolution_dpi(resolution_unit, x_resolution); }
    unsigned y_dpi() const { return rst_tiff_resolution_dpi(resolution_unit, y_resolution); }
    // The strip list, built on the first call and held; empty after a report when it cannot be built.
    RstCountedPtr<RstTileSpecArray> tile_specs();

    // Every tag compared except SubfileType, StripOffsets, TileOffsets, SubIFDs, YPosition, the rational
    // ReferenceBlackWhite, TargetPrinter, the JPEG table offsets and the ICC profile.
    bool equals(const RstTIFF6Header& other) const;

    std::uint32_t image_width = 0;
    std::uint32_t image_length = 0; // UNKNOWN_LENGTH while a page's length is not known
    std::uint32_t samples_per_pixel = 1;
    std::uint32_t jpeg_interchange_format = 0;
    std::int32_t compression_field = 1;
    std::int32_t photometric_interpretation = 0;
    std::vector<std::uint32_t> sub_ifds;
    std::vector<std::uint32_t> strip_offsets;
    std::vector<std::uint32_t> tile_offsets;
    std::string image_description;
    std::string model;
    std::vector<std::uint16_t> ycbcr_sub_sampling;
    std::vector<std::uint16_t> bits_per_sample{1};
    std::vector<std::uint16_t> min_sample_value;
    std::string document_name;
    std::string make;
    std::vector<std::uint32_t> strip_byte_counts;
    std::vector<std::uint16_t> max_sample_value;
    std::vector<std::uint32_t> tile_byte_counts;
    std::uint32_t new_subfile_type = 0;
    std::uint32_t subfile_type = 0; // as read; used by nothing
    std::uint32_t cell_width = 0;
    std::uint32_t cell_length = 0;
    std::uint32_t rows_per_strip_field = 0; // 0: not set
    std::uint32_t free_byte_counts = 0;
    std::uint32_t free_offsets = 0;
    std::uint32_t t4_options = 0; // bit 0 2-D coding, bit 1 uncompressed mode, bit 2 fill bits before EOL
    std::uint32_t t6_options = 0; // bit 1 uncompressed mode
    std::uint16_t predictor = 0;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_length = 0;
    std::uint16_t ink_set = 0;
    std::uint32_t number_of_inks = 0;
    std::uint32_t jpeg_interchange_format_length = 0;
    std::uint32_t jpeg_restart_interval = 0;
    std::uint32_t jpeg_tables = 0; // file offset of the tag's value
    std::uint32_t byte_order = LITTLE_ENDIAN_WORD;
    std::uint32_t gray_response_unit = 2;
    std::uint32_t jpeg_proc = 1;
    std::uint32_t planar_configuration = 1;
    std::uint32_t orientation = 1;
    std::uint32_t fill_order = 1;
    std::uint32_t threshholding = 1;
    std::uint32_t ycbcr_positioning = 1;
    std::uint32_t resolution_unit = 2; // 2 inch, 3 centimetre
    RstCountedPtr<RstTileSpecArray> tile_specs_;
    std::uint8_t jpeg_length_repaired = 0;
    RstCountedPtr<RstJPEGTableSet> jpeg_table_set; // parsed from JPEGTables by the reader; may be null
    RstHeader cached_header;
    RstCountedPtr<RstCodingOption> coding_option_;
    RstColormapPtr colormap_;
    std::vector<std::uint32_t> jpeg_q_tables;
    std::vector<std::uint32_t> jpeg_dc_tables;
    std::vector<std::uint32_t> jpeg_ac_tables;
    RstRational x_resolution{0, 1};
    RstRational y_resolution{0, 1};
    RstRational x_position{0, 1};
    RstRational y_position{0, 1};
    std::vector<RstRational> reference_black_white;
    std::vector<std::uint32_t> reference_black_white_values;
    std::string software;
    std::string artist;
    std::string target_printer;
    std::string copyright;
    std::string ink_names;
    std::string host_computer;
    std::string date_time;
    std::vector<RstRational> primary_chromaticities;
    std::vector<RstRational> white_point;
    std::vector<RstRational> ycbcr_coefficients;
    std::vector<std::uint16_t> jpeg_lossless_predictors;
    std::vector<std::uint16_t> sample_format;
    std::vector<std::uint16_t> dot_range;
    std::vector<std::uint16_t> color_map; // all red, then all green, then all blue
    std::vector<std::uint16_t> transfer_function;
    std::vector<std::uint16_t> gray_response_curve;
    std::string page_name;
    std::vector<std::uint32_t> s_min_sample_value;
    std::vector<std::uint16_t> jpeg_point_transforms;
    std::vector<std::uint16_t> transfer_range;
    std::vector<std::uint16_t> extra_samples;
    std::vector<std::uint16_t> halftone_hints;
    std::vector<std::uint16_t> page_number; // page, page count
    std::vector<std::uint32_t> s_max_sample_value;
    int status = 1; // outcome of reading the directory
    std::vector<std::uint8_t> icc_profile;
};

class RstTIFFFXHeader : public RstTIFF6Header, public RstTIFFFXTypes {
public:
    explicit RstTIFFFXHeader(std::uint32_t byte_order = LITTLE_ENDIAN_WORD);
    RstTIFFFXHeader(const RstTIFFFXHeader&) = default;
    // Also copies the TIFF-FX fields and shares the global parameters.
    RstTIFFFXHeader& operator=(const RstTIFFFXHeader&) = default;

    // The number of StripRowCounts values when there are any, else the TIFF 6.0 rule.
    std::uint32_t strip_count(std::uint32_t width, std::uint32_t length) override;
    // A new global-parameters record owned by the caller; none for a tag set that is not written.
    virtual RstTIFFGlobalParameters* new_global_parameters() { return nullptr; }

    void set_defaults();

    bool is_mrc_mask_layer() const;
    bool is_mrc_background_layer() const;
    bool is_mrc_foreground_layer() const;
    bool is_mrc_layer() const
    {
        return is_mrc_mask_layer() || is_mrc_background_layer() || is_mrc_foreground_layer();
    }
    bool is_t85_page() const { return !is_mrc_layer() && compression_field == 9; }
    bool is_t43_page() const { return !is_mrc_layer() && compression_field == 10; }
    bool is_jpeg7_page() const { return !is_mrc_layer() && compression_field == 7; }
    bool is_ccitt_2d_page() const
    {
        return !is_mrc_layer() && ((compression_field == 3 && (t4_options & 1)) || compression_field == 4);
    }
    bool is_ccitt_1d_page() const { return !is_mrc_layer() && compression_field == 3 && !(t4_options & 1); }
    RstTIFFGlobalParameters* global_parameters() const { return global_parameters_.get(); }

    // The TIFF 6.0 comparison and the TIFF-FX tags; both must hold equal global parameters, so a tag set
    // without them equals none.
    bool equals(const RstTIFFFXHeader& other) const;
    bool differs(const RstTIFFFXHeader& other) const { return !equals(other); }

    std::uint32_t global_parameters_ifd = 0;
    std::vector<std::uint32_t> image_layer; // layer kind (1 background, 2 mask, 3 foreground), second value
    std::vector<std::uint32_t> strip_row_counts;
    RstCountedPtr<RstTIFFGlobalParameters> global_parameters_;
    std::int32_t bad_fax_lines = -1; // -1: absent
    std::int32_t consecutive_bad_fax_lines = -1;
    std::int32_t clean_fax_data = -1;
    std::uint32_t indexed = 0;
    std::vector<std::uint16_t> default_image_color;
    std::vector<RstTIFFDecodeRange> decode;
};
