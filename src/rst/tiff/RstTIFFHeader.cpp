#include "tiff/RstTIFFHeader.h"

#include <new>
#include <tuple>

#include "core/RstColorType.h"
#include "core/RstStatus.h"

bool RstTIFFGlobalParameters::equals(const RstTIFFGlobalParameters& o) const
{
    return coding_methods == o.coding_methods && mode_number == o.mode_number && fax_profile == o.fax_profile &&
           profile_type == o.profile_type && version_year == o.version_year;
}

RstTIFF6Header::RstTIFF6Header(std::uint32_t order) : byte_order(order) {}

void RstTIFF6Header::set_defaults()
{
    // Members that keep their values across a reset.
    std::uint32_t order = byte_order;
    int kept_status = status;
    std::uint32_t kept_subfile = subfile_type;
    std::uint8_t kept_repair = jpeg_length_repaired;
    RstCountedPtr<RstTileSpecArray> specs = tile_specs_;
    RstCountedPtr<RstCodingOption> option = coding_option_;
    RstColormapPtr map = colormap_;
    RstHeader cached = cached_header;
    *this = RstTIFF6Header(order);
    status = kept_status;
    subfile_type = kept_subfile;
    jpeg_length_repaired = kept_repair;
    tile_specs_ = specs;
    coding_option_ = option;
    colormap_ = map;
    cached_header = cached;
}

std::uint32_t RstTIFF6Header::rows_per_strip()
{
    if (rows_per_strip_field == 0)
        rows_per_strip_field = image_length;
    return rows_per_strip_field;
}

std::uint32_t RstTIFF6Header::strip_count(std::uint32_t, std::uint32_t length)
{
    std::uint32_t r = rows_per_strip();
    if (r == 0)
        return 0;
    return static_cast<std::uint32_t>((std::uint64_t(length) + r - 1) / r);
}

std::uint32_t RstTIFF6Header::page_strip_count()
{
    if (image_length == UNKNOWN_LENGTH)
        return 1;
    return strip_count(image_width, image_length);
}

bool RstTIFF6Header::strip_rows(std::vector<std::uint32_t>& rows)
{
    std::uint32_t r = rows_per_strip();
    std::size_t n = strip_offsets.size();
    try {
        rows.assign(n, r);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstReadTIFFHeader::tile_specs()");
        return false;
    }
    if (n > 0) {
        std::uint64_t before = std::uint64_t(r) * (n - 1);
        rows.back() = before >= image_length ? 0 : static_cast<std::uint32_t>(image_length - before);
    }
    return true;
}

std::uint32_t RstTIFF6Header::row_bytes() const
{
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < bits_per_sample.size() && i < samples_per_pixel; ++i)
        bits += bits_per_sample[i];
    return (image_width * bits + 7) / 8;
}

int RstTIFF6Header::encode_type() const
{
    switch (compression_field) {
    case 1:
        return RST_ENCODE_RAW;
    case 2:
        return RST_ENCODE_MH;
    case 3:
        return (t4_options & 1) ? RST_ENCODE_MR : RST_ENCODE_MH;
    case 4:
        return RST_ENCODE_MMR;
    case 5:
        return RST_ENCODE_LZW_TIFF;
    case 6:
    case 7:
        return RST_ENCODE_JPEG;
    case 9:
        return RST_ENCODE_JBIG;
    case 10:
        return RST_ENCODE_JBIG_T43;
    case 32773:
        return RST_ENCODE_PACKBITS;
    default:
        rst_report(RST_WARN_PASSED_OVER, "RstTIFFHeader::encode_type() - unknown compression");
        return -1;
    }
}

RstColorType* RstTIFF6Header::rst_header() const
{
    switch (photometric_interpretation) {
    case 0:
        return rst_color_type_gray_reverse();
    case 1:
    case 4:
        return rst_color_type_gray();
    case 2:
    case 3:
        return rst_color_type_rgb();
    case 5:
        return samples_per_pixel == 4 ? rst_color_type_cmyk() : rst_color_type_cmy();
    case 6:
        return rst_color_type_ycbcr();
    case 8:
    case 9:
        return (samples_per_pixel != 1 || !color_map.empty()) ? rst_color_type_lab() : rst_color_type_lstar();
    case 10:
        return (samples_per_pixel != 1 || !color_map.empty()) ? rst_color_type_itu_lab()
                                                               : rst_color_type_lstar();
    default:
        rst_report(RST_COLOR_TYPE, "RstReadTIFFHeader::rst_header()");
        return nullptr;
    }
}

void RstTIFF6Header::rst_header(RstHeader& h)
{
    std::uint16_t first = bits_per_sample.empty() ? 0 : bits_per_sample[0];
    for (std::size_t i = 1; i < bits_per_sample.size(); ++i)
        if (bits_per_sample[i] != first)
            rst_report(RST_HEADER_CONVERSION, "RstTIFFHeader::rst_header() - can't convert TIFFHeader to RstHeader");
    h.width = static_cast<std::int32_t>(image_width);
    h.height = static_cast<std::int32_t>(image_length);
    h.bits_per_sample = first;
    h.samples_per_pixel = static_cast<std::int32_t>(samples_per_pixel);
    h.sample_format = 0;
    h.encode_type = encode_type();
    h.color_type = rst_header();
    if (!h.color_type || h.color_type == rst_color_type_gray() || h.color_type == rst_color_type_gray_reverse() ||
        samples_per_pixel >= 3)
        h.set_colormap(RstColormapPtr());
    else
        h.set_colormap(rst_colormap());
}

const RstHeader& RstTIFF6Header::cached_rst_header()
{
    rst_header(cached_header);
    return cached_header;
}

int RstTIFF6Header::photometric_of(const RstHeader& h)
{
    RstColorType* c = h.color_type;
    if (c == rst_color_type_rgb())
        return h.colormap ? 3 : 2;
    if (c == rst_color_type_cmyk() || c == rst_color_type_cmy())
        return 5;
    if (c == rst_color_type_ycbcr())
        return 6;
    if (c == rst_color_type_lstar() || c == rst_color_type_itu_lab())
        return 10;
    if (c == rst_color_type_lab())
        return 9;
    if (c == rst_color_type_gray())
        return 1;
    if (c == rst_color_type_gray_reverse())
        return 0;
    return -1;
}

int RstTIFF6Header::photometric(const RstHeader& h)
{
    int p = photometric_of(h);
    if (p >= 0)
        return p;
    rst_report(RST_COLOR_TYPE, "RstTIFFHeader::encode_type()");
    return 2;
}

RstCountedPtr<RstCodingOption> RstTIFF6Header::coding_option()
{
    RstCodingOption* made = nullptr;
    bool wanted = true;
    switch (compression_field) {
    case 2:
        made = new (std::nothrow) RstMHOption(0, 0, 0, 0, 1);
        break;
    case 3: {
        int u = (t4_options >> 1) & 1;
        int f = (t4_options >> 2) & 1;
        if (t4_options & 1) {
            int k = y_resolution.value() <= 98.0 ? 2 : 4;
            made = new (std::nothrow) RstMROption(1, u, 0, f, k);
        } else {
            made = new (std::nothrow) RstMHOption(1, u, 1, 0, f);
        }
        break;
    }
    case 4:
        made = new (std::nothrow) RstMMROption(1, (t6_options >> 1) & 1, 0);
        break;
    case 6:
        // Old-style JPEG: the stream carries its tables; a repaired length limits the lines to a strip's.
        made = new (std::nothrow) RstJPEGOption(nullptr, rst_header(), 0,
                                                jpeg_length_repaired ? static_cast<std::int32_t>(rows_per_strip()) : 0);
        break;
    case 7:
        // Strips may be abbreviated streams whose tables are those of JPEGTables.
        made = new (std::nothrow) RstJPEGOption(jpeg_table_set.get(), rst_header(), 0, 0);
        break;
    default:
        wanted = false;
        break;
    }
    coding_option_.reset();
    if (wanted && !made) {
        rst_report(RST_NO_MEMORY, "RstTIFFHeader::coding_option()");
        return coding_option_;
    }
    coding_option_ = RstCountedPtr<RstCodingOption>(made);
    if (made && !coding_option_)
        rst_report(RST_NO_MEMORY, "RstTIFFHeader::coding_option()");
    return coding_option_;
}

RstColormapPtr RstTIFF6Header::rst_colormap()
{
    if (colormap_)
        return colormap_;
    std::size_t n = color_map.size() / 3;
    if (n == 0)
        return colormap_;
    RstColormap* map = new (std::nothrow) RstColormap(8, 3, static_cast<int>(n));
    RstColormapPtr held(map);
    if (!held || !held->entries()) {
        rst_report(RST_NO_MEMORY, "RstTIFFHeader::rst_colormap()");
        return RstColormapPtr();
    }
    unsigned char* e = held->entries();
    for (std::size_t i = 0; i < n; ++i) {
        e[3 * i] = static_cast<unsigned char>(color_map[i] >> 8);
        e[3 * i + 1] = static_cast<unsigned char>(color_map[n + i] >> 8);
        e[3 * i + 2] = static_cast<unsigned char>(color_map[2 * n + i] >> 8);
    }
    colormap_ = held;
    return colormap_;
}

void RstTIFF6Header::rst_colormap(const RstColormapPtr& map)
{
    colormap_ = map;
    color_map.clear();
    if (!map)
        return;
    if (bits_per_sample.empty()) {
        rst_report(RST_NOT_SUPPORTED, "RstTIFFHeader::rst_colormap() - bits_per_sample must be set before.");
        return;
    }
    if (map->bits_per_component() != 8 || map->components_per_entry() < 3 || !map->entries()) {
        rst_report(RST_UNSUPPORTED_OPTION, "RstTIFFHeader::rst_colormap()");
        return;
    }
    unsigned bits = bits_per_sample[0];
    if (bits > 16) {
        // No ColorMap can describe more than 16-bit indices.
        rst_report(RST_UNSUPPORTED_OPTION, "RstTIFFHeader::rst_colormap()");
        return;
    }
    std::size_t a = std::size_t(1) << bits;
    try {
        color_map.assign(3 * a, 0);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstTIFFHeader::rst_colormap()");
        return;
    }
    // Entries beyond 2^BitsPerSample have no place in ColorMap and are left out.
    std::size_t n = std::min<std::size_t>(a, static_cast<std::size_t>(std::max(0, map->entry_count())));
    int comps = map->components_per_entry();
    const unsigned char* e = map->entries();
    for (std::size_t i = 0; i < n; ++i) {
        color_map[i] = static_cast<std::uint16_t>(e[comps * i] * 257);
        color_map[a + i] = static_cast<std::uint16_t>(e[comps * i + 1] * 257);
        color_map[2 * a + i] = static_cast<std::uint16_t>(e[comps * i + 2] * 257);
    }
}

RstCountedPtr<RstTileSpecArray> RstTIFF6Header::tile_specs()
{
    if (tile_specs_)
        return tile_specs_;
    RstTileSpecArray* list = nullptr;
    if (compression_field == 6) {
        list = new (std::nothrow) RstTileSpecArray();
        if (list) {
            try {
                list->push_back(RstTileSpec{jpeg_interchange_format_length, image_width, image_length,
                                            jpeg_interchange_format});
            } catch (const std::bad_alloc&) {
                delete list;
                list = nullptr;
            }
        }
        tile_specs_ = RstCountedPtr<RstTileSpecArray>(list);
        if (!tile_specs_)
            rst_report(RST_NO_MEMORY, "RstTIFF6Header::tile_specs()");
        return tile_specs_;
    }
    if (is_tiled()) {
        rst_report(RST_UNSUPPORTED_OPTION, "RstTIFF6Header::tile_specs() - tiling is not supported");
        return tile_specs_;
    }
    std::vector<std::uint32_t> rows;
    if (!strip_rows(rows))
        return tile_specs_;
    try {
        list = new (std::nothrow) RstTileSpecArray(strip_offsets, strip_byte_counts, image_width, rows);
    } catch (const std::bad_alloc&) {
        list = nullptr;
    }
    RstCountedPtr<RstTileSpecArray> held(list);
    if (!held) {
        rst_report(RST_NO_MEMORY, "RstReadTIFFHeader::tile_specs()");
        return tile_specs_;
    }
    if (held->size() != strip_offsets.size()) {
        rst_report(RST_NO_MEMORY, "RstTileSpecArray::RstTileSpecArray()");
        return tile_specs_;
    }
    tile_specs_ = held;
    return tile_specs_;
}

namespace {

// The fields the TIFF 6.0 comparison looks at.
auto compared_fields(const RstTIFF6Header& h)
{
    return std::tie(h.image_width, h.image_length, h.samples_per_pixel, h.jpeg_interchange_format,
                    h.compression_field, h.photometric_interpretation, h.image_description, h.model,
                    h.ycbcr_sub_sampling, h.bits_per_sample, h.min_sample_value, h.document_name, h.make,
                    h.strip_byte_counts, h.max_sample_value, h.tile_byte_counts, h.new_subfile_type, h.cell_width,
                    h.cell_length, h.rows_per_strip_field, h.free_byte_counts, h.free_offsets, h.t4_options,
                    h.t6_options, h.predictor, h.tile_width, h.tile_length, h.ink_set, h.number_of_inks,
                    h.jpeg_interchange_format_length, h.jpeg_restart_interval, h.jpeg_tables,
                    h.gray_response_unit, h.jpeg_proc, h.planar_configuration, h.orientation, h.fill_order,
                    h.threshholding, h.ycbcr_positioning, h.resolution_unit, h.x_resolution, h.y_resolution,
                    h.x_position, h.reference_black_white_values, h.software, h.artist, h.copyright,
                    h.ink_names, h.host_computer, h.date_time, h.primary_chromaticities, h.white_point,
                    h.ycbcr_coefficients, h.jpeg_lossless_predictors, h.sample_format, h.dot_range, h.color_map,
                    h.transfer_function, h.gray_response_curve, h.page_name, h.s_min_sample_value,
                    h.jpeg_point_transforms, h.transfer_range, h.extra_samples, h.halftone_hints, h.page_number,
                    h.s_max_sample_value);
}

} // namespace

bool RstTIFF6Header::equals(const RstTIFF6Header& other) const
{
    return compared_fields(*this) == compared_fields(other);
}

RstTIFFFXHeader::RstTIFFFXHeader(std::uint32_t order) : RstTIFF6Header(order) {}

std::uint32_t RstTIFFFXHeader::strip_count(std::uint32_t width, std::uint32_t length)
{
    if (!strip_row_counts.empty())
        return static_cast<std::uint32_t>(strip_row_counts.size());
    return RstTIFF6Header::strip_count(width, length);
}

void RstTIFFFXHeader::set_defaults()
{
    RstTIFF6Header::set_defaults();
    decode.clear();
    default_image_color.clear();
    strip_row_counts.clear();
    image_layer.clear();
    bad_fax_lines = -1;
    consecutive_bad_fax_lines = -1;
    clean_fax_data = -1;
    indexed = 0;
    global_parameters_ifd = 0;
}

bool RstTIFFFXHeader::is_mrc_mask_layer() const
{
    return (new_subfile_type & 0x10) && image_layer.size() >= 2 && image_layer[0] == 2;
}

bool RstTIFFFXHeader::is_mrc_background_layer() const
{
    return image_layer.size() == 2 && image_layer[0] == 1;
}

bool RstTIFFFXHeader::is_mrc_foreground_layer() const
{
    return image_layer.size() == 2 && image_layer[0] == 3;
}

bool RstTIFFFXHeader::equals(const RstTIFFFXHeader& o) const
{
    if (!RstTIFF6Header::equals(o))
        return false;
    if (decode != o.decode || default_image_color != o.default_image_color ||
        strip_row_counts != o.strip_row_counts || image_layer != o.image_layer || bad_fax_lines != o.bad_fax_lines ||
        consecutive_bad_fax_lines != o.consecutive_bad_fax_lines || clean_fax_data != o.clean_fax_data ||
        indexed != o.indexed)
        return false;
    if (!global_parameters_ || !o.global_parameters_)
        return false;
    return global_parameters_->equals(*o.global_parameters_);
}
