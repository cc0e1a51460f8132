/*
 * Builds the compressed page streams by encoding the test pattern with libjpeg and then blanking
 * the height in the encoded header. encode produces a complete JPEG in memory, sof_height finds
 * its height field, and the two make functions zero that field and append the filler. The TIFF
 * variant puts a file header and directory in front, padded so that the height lands at its fixed
 * offset. Failure at each stage comes back as an empty vector.
 */
#include "PageStreams.h"

#include "PagePattern.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

namespace sim {

namespace {

// base has to stay the first member: libjpeg hands back a pointer to it, and on_error casts that
// pointer to the whole struct.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and the library requires that a replacement does not
// return. The jump leads back to the setjmp in encode.
void on_error(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

void silence(j_common_ptr, int) {}

// Encodes the pattern; `jfif` chooses whether the JFIF marker is written, which then carries the resolution
// in dots per inch (none when 0). Empty on failure.
std::vector<std::uint8_t> encode(PageKind kind, std::uint32_t width, std::uint32_t height, int quality, bool jfif,
                                 std::uint16_t resolution_x = 0, std::uint16_t resolution_y = 0)
{
    if (width == 0 || height == 0 || width > kMaxStreamLines || height > kMaxStreamLines) return {};
    jpeg_compress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = silence;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<JSAMPLE> row;
    // Reached a second time through on_error. info was zeroed at its definition, so destroying it
    // is valid even when creation itself failed. row is declared above this point, so the jump
    // does not skip its destructor.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    bool color = kind == PageKind::Color;
    info.input_components = color ? 3 : 1;
    info.in_color_space = color ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on in_color_space and overwrite quality, JFIF and density settings, so
    // the colour space is set before this call and the others after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.write_JFIF_header = jfif ? TRUE : FALSE;
    if (jfif && resolution_x && resolution_y) {
        info.density_unit = 1;
        info.X_density = resolution_x;
        info.Y_density = resolution_y;
    }
    jpeg_start_compress(&info, TRUE);
    row.resize(static_cast<std::size_t>(width) * info.input_components);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (kind == PageKind::Color)
                pattern_rgb(x, y, &row[std::size_t{x} * 3]);
            else if (kind == PageKind::Gray)
                row[x] = pattern_gray(x, y);
            else
                row[x] = pattern_black(x, y) ? 0 : 255;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing flushes the last data and sets buffer and size, so both are read only afterwards.
    // Destroying info does not free buffer, which belongs to this function.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Position of the height field of the first SOF0 marker, or 0.
std::size_t sof_height(const std::vector<std::uint8_t>& jpeg)
{
    // Starts behind the two-byte start marker and hops from segment to segment. A segment's length
    // counts its own two bytes but not the marker, hence the step of 2 + length. Within SOF0 the
    // height follows marker, length and one precision byte, which makes 5 bytes.
    std::size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF) return 0;
        std::uint8_t marker = jpeg[i + 1];
        std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        if (marker == 0xC0) return i + 5 + 2 <= jpeg.size() ? i + 5 : 0;
        i += 2 + length;
    }
    return 0;
}

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

std::vector<std::uint8_t> make_jpeg_stream(PageKind kind, std::uint32_t width, std::uint32_t height, int quality,
                                           std::uint16_t resolution_x, std::uint16_t resolution_y)
{
    std::vector<std::uint8_t> jpeg = encode(kind, width, height, quality, true, resolution_x, resolution_y);
    std::size_t at = sof_height(jpeg);
    // Receivers patch the height at a fixed place, so an encoder that lays out its header
    // differently counts as a failure. For gray, 2 start bytes, 18 of JFIF and 69 of quantization
    // table put SOF0 at 89 and the height at 94.
    if (jpeg.empty() || at != jpeg_height_offset(kind)) return {};
    jpeg[at] = 0;
    jpeg[at + 1] = 0;
    jpeg.insert(jpeg.end(), kJpegTrailerBytes, 0);
    return jpeg;
}

std::vector<std::uint8_t> make_tiff_stream(PageKind kind, std::uint32_t width, std::uint32_t height, int quality,
                                           std::uint16_t compression, std::uint16_t resolution_x,
                                           std::uint16_t resolution_y)
{
    std::vector<std::uint8_t> jpeg = encode(kind, width, height, quality, false);
    std::size_t sof = sof_height(jpeg);
    if (jpeg.empty() || sof == 0) return {};
    jpeg[sof] = 0;
    jpeg[sof + 1] = 0;

    const bool color = kind == PageKind::Color;
    const bool old_jpeg = compression == 6;
    const std::uint16_t samples = color ? 3 : 1;
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    enum : std::uint16_t { SHORT = 3, LONG = 4, RATIONAL = 5, ASCII = 2 };
    // TIFF wants the tags in ascending order, and the fixed value offsets follow from each entry's
    // position: ImageLength is entry 2, so its value sits at 10 + 12 * 2 + 8 = 42. An entry
    // inserted in between would move those behind it.
    std::vector<Entry> entries = {
        {254, LONG, 1, 0},       {256, LONG, 1, width},    {257, LONG, 1, 0},
        {258, SHORT, samples, 8}, {259, SHORT, 1, compression}, {262, SHORT, 1, color ? 6u : 1u},
        {266, SHORT, 1, 1},      {273, LONG, 1, 0},        {274, SHORT, 1, 1},
        {277, SHORT, 1, samples}, {278, LONG, 1, 0},       {279, LONG, 1, 0},
        {282, RATIONAL, 1, 0},   {283, RATIONAL, 1, 0},    {284, SHORT, 1, 1},
        {296, SHORT, 1, 2},
    };
    static const char kSoftware[] = "TESSIVAR"; // 9 bytes with the terminator
    if (old_jpeg) {
        entries.push_back({305, ASCII, sizeof kSoftware, 0});
        entries.push_back({512, SHORT, 1, 1});
        entries.push_back({513, LONG, 1, 0});
        entries.push_back({514, LONG, 1, 0});
    }
    if (color) entries.push_back({530, SHORT, 2, 2u | (2u << 16)});

    // File header, entry count, entries and the zero link that ends the directory list. With 16
    // entries this is 8 + 2 + 192 + 4 = 206.
    std::size_t ifd_end = 8 + 2 + 12 * entries.size() + 4;
    std::size_t x_resolution = ifd_end, y_resolution = ifd_end + 8, extra = ifd_end + 16;
    std::size_t bits = 0, software = 0;
    if (color) {
        bits = extra;
        extra += 6;
    }
    if (old_jpeg) {
        software = extra;
        extra += sizeof kSoftware + 1;
    }
    std::size_t target = tiff_jpeg_height_offset(kind, compression);
    // The strip starts where the JPEG's height field falls on target. For gray with compression 7,
    // sof is 76 and target 362, so the strip starts at 286, behind the 222 bytes in use. Without
    // room for the directory and its data there is no stream.
    if (target < sof || target - sof < extra) return {};
    std::size_t strip = target - sof;

    std::vector<std::uint8_t> out(strip, 0);
    out[0] = 'I';
    out[1] = 'I';
    put16(out, 2, 42);
    put32(out, 4, 8);
    put16(out, 8, static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry e = entries[i];
        if (e.tag == 273 || e.tag == 513) e.value = static_cast<std::uint32_t>(strip);
        if (e.tag == 282) e.value = static_cast<std::uint32_t>(x_resolution);
        if (e.tag == 283) e.value = static_cast<std::uint32_t>(y_resolution);
        if (e.tag == 258 && color) e.value = static_cast<std::uint32_t>(bits);
        if (e.tag == 305) e.value = static_cast<std::uint32_t>(software);
        std::size_t at = 10 + 12 * i;
        put16(out, at, e.tag);
        put16(out, at + 2, e.type);
        put32(out, at + 4, e.count);
        // A value shorter than four bytes stands at the start of the value field; the rest stays
        // zero from the vector's initial fill.
        if (e.type == SHORT && e.count == 1)
            put16(out, at + 8, static_cast<std::uint16_t>(e.value));
        else
            put32(out, at + 8, e.value);
    }
    put32(out, x_resolution, resolution_x);
    put32(out, x_resolution + 4, 1);
    put32(out, y_resolution, resolution_y);
    put32(out, y_resolution + 4, 1);
    if (color)
        for (int i = 0; i < 3; ++i) put16(out, bits + 2 * i, 8);
    if (old_jpeg) std::memcpy(out.data() + software, kSoftware, sizeof kSoftware);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    out.insert(out.end(), kJpegTrailerBytes, 0);
    return out;
}

} // namespace sim
