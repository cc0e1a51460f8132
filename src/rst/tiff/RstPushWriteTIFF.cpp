#include "tiff/RstPushWriteTIFF.h"

#include <climits>
#include <new>

#include "codec/RstPackBits.h"
#include "codec/RstPushWriteCCITT.h"
#include "core/DataStream.h"
#include "core/RstColorType.h"
#include "core/RstPushWriteRaw.h"
#include "core/RstWriteCode.h"
#include "tarvel/RstJBIG.h"
#include "tarvel/RstPushWriteJPEG.h"

namespace {

const char* const patch_failed_text = "RstWriteTIFFBase::finish_strip() - can't patch strip.";

// Strip rows as a header height: rows no int can hold (a page of unknown length) become the largest
// height, which no strip writer reaches.
std::int32_t strip_height(std::uint32_t rows)
{
    return rows > static_cast<std::uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(rows);
}

// Between two strips: closes the current strip's writer, patches the end of the strip just closed and the
// start of the next. False when no strip remains or a patch cannot be written (-11, reported here).
bool turn_strip(RstWriteTIFFBase& tiff, RstWriteTilesBase& tiles)
{
    tiles.close_tile();
    if (!tiff.finish_strip()) {
        rst_report(RST_IO, patch_failed_text);
        return false;
    }
    if (!tiles.has_next_tile())
        return false;
    if (!tiff.begin_strip()) {
        rst_report(RST_IO, "RstWriteTIFFBase::begin_strip() - can't patch strip.");
        return false;
    }
    return true;
}

// The option of a page's JPEG strips: the page's resolution in dpi (200 without an inch or centimetre
// unit), quality and sampling of the page's JPEG coding option (else 75 and 4:2:0). Only YCbCr pages are
// sub-sampled: the directory's YCbCrSubSampling describes them, and readers take the components of any
// other three-sample page at full size.
RstWriteJPEGOption jpeg_strip_option(const RstWriteTIFFHeader& t, const RstCodingOption* coding)
{
    const bool inch_or_cm = t.resolution_unit == 2 || t.resolution_unit == 3;
    RstWriteJPEGOption o(inch_or_cm ? static_cast<std::int32_t>(t.x_dpi()) : 200,
                         inch_or_cm ? static_cast<std::int32_t>(t.y_dpi()) : 200, 75, RstJPEGTypes::kSampling420);
    if (const auto* given = dynamic_cast<const RstEncodeJPEGOption*>(coding)) {
        o.quality = given->quality;
        o.sampling = given->sampling;
    }
    if (t.photometric_interpretation != 6)
        o.sampling = RstJPEGTypes::kSampling444;
    return o;
}

} // namespace

// ---- push strip cursor ----

RstPushWriteTiles::~RstPushWriteTiles()
{
    try {
        close_tile();
    } catch (const RstStatus&) {
        // The strip writer reported its failure already; nothing may leave a destructor.
    }
}

int RstPushWriteTiles::write(const unsigned char* line)
{
    if (!tile_writer_ && !open_next_tile())
        return 0;
    int n = tile_writer_->write(line);
    if (n == 0) {
        if (!open_next_tile())
            return 0;
        n = tile_writer_->write(line);
        if (n == 0)
            return 0;
    }
    ++line_count_;
    return n;
}

bool RstPushWriteTiles::open_next_tile()
{
    close_tile();
    const RstTileSpec* spec = next_tile_spec();
    if (!spec)
        return false;
    RstHeader strip = header_;
    strip.width = static_cast<std::int32_t>(spec->width);
    strip.height = strip_height(spec->rows);
    tile_writer_ = create_tile_writer(tiles_output_, strip);
    return tile_writer_ != nullptr;
}

void RstPushWriteTiles::close_tile()
{
    RstPushWrite* w = tile_writer_;
    tile_writer_ = nullptr;
    if (w)
        w->end();
}

// ---- TIFF push writer ----

int RstPushWriteTIFF::valid_arguments(OutputStorage* output, const RstHeader& header, const RstWriteTIFFOption* option)
{
    if (!output || output->closed())
        return RST_INVALID_ARGUMENT;
    if (option) {
        if (option->is_mrc_mask_layer())
            return RST_UNSUPPORTED_OPTION;
        if (header.height == 0 && (option->compression_field == 9 || option->compression_field == 10))
            return RST_UNSUPPORTED_OPTION;
    }
    if (header.encode_type != RST_ENCODE_RAW)
        return RST_UNSUPPORTED_INPUT;
    if (option) {
        RstWriteTIFFOption probe(*option);
        if (!probe.accepts(header, false))
            return RST_UNSUPPORTED_INPUT;
        int c = option->compression_field;
        if ((c == 2 || c == 3 || c == 4) && header.color_type != rst_color_type_gray_reverse())
            return RST_UNSUPPORTED_INPUT;
        // A one-stream JPEG page is taken as YCbCr by other readers whatever its photometric says, so RGB
        // components coded as they stand would be misread.
        if (c == 6 && header.color_type == rst_color_type_rgb())
            return RST_UNSUPPORTED_INPUT;
    }
    return RST_OK;
}

RstPushWrite* RstPushWriteTIFF::create(OutputStorage* output, const RstHeader& header, const RstWriteTIFFOption* option,
                                      RstWriteTIFFMultiPageManager* manager)
{
    int code = valid_arguments(output, header, option);
    if (code != RST_OK) {
        rst_report(code, "RstPushWriteTIFF::create()");
        return nullptr;
    }
    RstWriteTIFFOption tags(200, 200, 0, 0, nullptr);
    if (!page_tiff_header(&tags, option, header))
        return nullptr;
    RstCountedPtr<RstTileSpecArray> specs = tags.tile_specs();
    if (!specs)
        return nullptr;
    RstPushWriteTIFF* made = new (std::nothrow) RstPushWriteTIFF(output, header, tags, specs);
    if (!made) {
        rst_report(RST_NO_MEMORY, "rst_create_end()");
        return nullptr;
    }
    made->use_manager(manager);
    bool initiated = false;
    try {
        initiated = made->ensure_initiated();
    } catch (...) {
        delete made;
        throw;
    }
    if (!initiated) {
        delete made;
        return nullptr;
    }
    return made;
}

RstWriteTIFFOption* RstPushWriteTIFF::page_tiff_header(RstWriteTIFFOption* place, const RstWriteTIFFOption* option,
                                                       const RstHeader& header)
{
    if (header.height == 0 && option) {
        RstWriteTIFFOption one_strip(*option);
        one_strip.rows_per_strip_field = 0;
        one_strip.strip_row_counts.clear();
        return default_tiff_header(place, &one_strip, header);
    }
    return default_tiff_header(place, option, header);
}

RstWriteTIFFOption* RstPushWriteTIFF::default_tiff_header(RstWriteTIFFOption* place, const RstWriteTIFFOption* option,
                                                          const RstHeader& header)
{
    RstWriteTIFFOption asked(200, 200, 0, 0, nullptr);
    if (option) {
        asked = *option;
        asked.strip_byte_counts.clear();
        asked.tile_byte_counts.clear();
        asked.jpeg_interchange_format_length = 0;
    }
    return rst_write_tiff_header_from_option(place, &asked, header);
}

RstPushWriteTIFF::~RstPushWriteTIFF()
{
    try {
        close_tile();
    } catch (const RstStatus&) {
    }
}

bool RstPushWriteTIFF::initiate()
{
    RstWriteTIFFHeader& t = tiff_header_;
    if ((t.compression_field == 6 || t.compression_field == 7) && t.photometric_interpretation == 6) {
        // The directory states the sub-sampling the strips are coded with.
        int h[3], v[3];
        if (RstJPEGTypes::sampling_divisors(jpeg_strip_option(t, coding_option_.get()).sampling, h, v))
            t.ycbcr_sub_sampling = {static_cast<std::uint16_t>(h[1]), static_cast<std::uint16_t>(v[1])};
    }
    return RstWriteTIFF::initialize(*this) && RstPushWrite::initiate();
}

bool RstPushWriteTIFF::open_next_tile()
{
    return turn_strip(*this, *this) && RstPushWriteTiles::open_next_tile();
}

RstPushWrite* RstPushWriteTIFF::create_tile_writer(OutputStorage* output, const RstHeader& strip)
{
    RstWriteTIFFHeader& t = tiff_header_;
    bool reverse = t.fill_order == 2;
    unsigned y_dpi = t.resolution_unit == 2 || t.resolution_unit == 3 ? t.y_dpi() : 200;
    switch (t.compression_field) {
    case 1: {
        std::int64_t row = rst_line_bytes64(strip.width, strip.samples_per_pixel, strip.bits_per_sample);
        if (row < 1 || row > INT_MAX) {
            rst_report(RST_UNSUPPORTED_INPUT, "RstPushWriteRaw::create()");
            return nullptr;
        }
        return RstPushWriteRaw::create(output, strip, static_cast<int>(row), reverse);
    }
    case 2: {
        RstMHOption o(0, 0, 0, 0, 1);
        return RstPushWriteMH::create(output, strip, &o, reverse ? 1 : 0);
    }
    case 3: {
        int f = (t.t4_options >> 2) & 1;
        if (t.t4_options & 1) {
            RstMROption o(1, 0, 0, f, y_dpi <= 100 ? 2 : 4);
            return RstPushWriteMR::create(output, strip, &o, reverse ? 1 : 0);
        }
        RstMHOption o(1, 0, 1, 0, f);
        return RstPushWriteMH::create(output, strip, &o, reverse ? 1 : 0);
    }
    case 4: {
        RstMMROption o(1, 0, 0);
        return RstPushWriteMMR::create(output, strip, &o, reverse ? 1 : 0);
    }
    case 32773:
        return RstPushWritePackBits::create(output, strip, reverse ? 1 : 0);
    case 9: {
        const auto* given = dynamic_cast<const RstEncodeJBIGT85Option*>(coding_option_.get());
        const RstEncodeJBIGT85Option o = given ? *given : RstEncodeJBIGT85Option(128, 0, 0);
        return RstPushWriteT85::create(output, strip, &o, reverse ? 1 : 0);
    }
    case 10: {
        const auto* given = dynamic_cast<const RstEncodeJBIGT43Option*>(coding_option_.get());
        const RstEncodeJBIGT43Option o = given ? *given : RstEncodeJBIGT43Option(128, 0, 200, 0);
        return RstPushWriteT43::create(output, strip, &o, reverse ? 1 : 0);
    }
    case 6:
    case 7: {
        const RstWriteJPEGOption o = jpeg_strip_option(t, coding_option_.get());
        RstHeader frame(strip);
        if (t.image_length == RstTIFFTypes::UNKNOWN_LENGTH)
            frame.height = 65535; // the most a frame holds; the encoder cuts it to the lines it receives
        // JPEG strips are written most significant bit first whatever FillOrder says, as readers expect.
        return RstPushWriteJPEG::create(output, frame, &o, 0);
    }
    default:
        return nullptr;
    }
}

int RstPushWriteTIFF::complete_page(const char*& text)
{
    close_tile();
    if (line_count_ == 0) {
        // No line reached the file: its directory, which claims rows, leaves the chain.
        if (manager_ && !manager_->unlink_page()) {
            text = "RstPushWriteTIFF::end() - can't patch the directory.";
            return RST_IO;
        }
        text = "RstPushWriteTIFF::end() - fewer lines than the page's length.";
        return RST_UNSUPPORTED_INPUT;
    }
    if (!finish_strip()) {
        text = patch_failed_text;
        return RST_IO;
    }
    int code = tiff_header_.complete_length(tiff_output_, static_cast<std::uint32_t>(line_count_));
    if (code == RST_IO)
        text = "RstPushWriteTIFF::end() - can't patch the directory.";
    else if (code != RST_OK)
        text = "RstPushWriteTIFF::end() - fewer lines than the page's length.";
    return code;
}

bool RstPushWriteTIFF::end_code()
{
    const char* text = nullptr;
    int code = RST_OK;
    try {
        code = complete_page(text);
    } catch (const RstStatus& s) {
        // A strip writer's own report; the page is incomplete.
        code = s.code;
        text = nullptr;
    }
    if (code == RST_OK)
        return true;
    if (text)
        rst_report(code, text);
    else
        throw RstStatus{code};
    return false;
}

// ---- pull strip cursor ----

void RstWriteTiles::end(RstRoot* by)
{
    if (by == this)
        close_tile();
    RstWrite::end(by);
}

int RstWriteTiles::write()
{
    if (!tile_writer_ && !open_next_tile())
        return 0;
    int n = tile_writer_->write();
    if (n != 0)
        return n;
    if (!open_next_tile())
        return 0;
    return tile_writer_->write();
}

bool RstWriteTiles::open_next_tile()
{
    close_tile();
    const RstTileSpec* spec = next_tile_spec();
    if (!spec)
        return false;
    // A strip whose byte count is not known takes the rest of the code.
    std::uint32_t limit = raw_input_ ? spec->rows : (spec->byte_count ? spec->byte_count : 0xFFFFFFFFu);
    if (!nested()->set_limit(limit))
        return false;
    tile_writer_ = create_tile_writer(nested(), tiles_output_);
    return tile_writer_ != nullptr;
}

void RstWriteTiles::close_tile()
{
    RstWrite* w = tile_writer_;
    tile_writer_ = nullptr;
    if (w)
        w->end();
}

bool RstWriteTIFFBridge::open_next_tile()
{
    return turn_strip(*this, *this) && RstWriteTiles::open_next_tile();
}

// ---- code writer ----

RstWriteTIFFOption* RstWriteTIFFCode::create_tiff_header(RstWriteTIFFOption* place, const RstWriteTIFFOption* option,
                                                         const RstHeader& header)
{
    if (!rst_write_tiff_header_from_option(place, option, header))
        return nullptr;
    int et = header.encode_type;
    bool keep = (et == RST_ENCODE_MH && place->compression_field == 2) ||
                (et == RST_ENCODE_JPEG && place->compression_field == 6);
    if (!keep && !place->set_encode_type(et))
        return nullptr;
    return place;
}

RstWriteTIFFCode* RstWriteTIFFCode::create(RstRead* reader, OutputStorage* output, const RstWriteTIFFOption* option)
{
    RstCreateGuard guard(reader);
    if (!rst_write_tiff_inputs_valid(reader, output) || !option) {
        rst_report(RST_INVALID_ARGUMENT, "RstWriteTIFFCode::create()");
        return nullptr;
    }
    RstHeader header(*reader);
    RstWriteTIFFOption tags(200, 200, 0, 0, nullptr);
    if (!create_tiff_header(&tags, option, header))
        return nullptr;
    RstCountedPtr<RstTileSpecArray> specs = tags.tile_specs();
    if (!specs || specs->empty())
        return nullptr;
    const RstTileSpec& first = (*specs)[0];
    bool raw = header.encode_type == RST_ENCODE_RAW || header.encode_type == RST_ENCODE_RLE;
    RstNestedProcess* nested;
    if (raw)
        nested = RstNestedProcessRaw::create(reader, first.rows);
    else
        nested = RstNestedProcessCode::create(reader, first.byte_count ? first.byte_count : 0xFFFFFFFFu);
    if (!nested)
        return nullptr;
    RstWriteTIFFCode* made = new (std::nothrow) RstWriteTIFFCode(nested, output, header, tags, specs, raw);
    if (!made) {
        nested->end();
        rst_report(RST_NO_MEMORY, "rst_create_end()");
        return nullptr;
    }
    return rst_create_end(made, guard);
}

RstWrite* RstWriteTIFFCode::create_tile_writer(RstRead* strip_input, OutputStorage* output)
{
    return RstWriteCode::create(strip_input, output, false);
}
