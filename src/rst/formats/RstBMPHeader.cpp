/*
 * Parses BMP headers into fields, and builds and writes such headers from an RstHeader. Reading
 * checks the type word, then the info header's fields, then loads the colormap; rst_header()
 * translates the result and is meaningful only after a successful read. For writing, the
 * constructors compute the fields up front and write() emits them in order. Errors collect in
 * status, while the read and write calls return 0 on failure and otherwise the number of bytes
 * they covered. The reading side does not move the storage back after a failure.
 */
#include "formats/RstBMPHeader.h"

#include <algorithm>
#include <climits>
#include <new>

#include "core/DataStream.h"
#include "core/RstStatus.h"

// Bytes per stored row, rounded up to a multiple of 4. For 24 bits and 10 pixels, (240 + 31) / 32
// is 8, giving 32 bytes: 30 of pixels and 2 of padding. A negative argument gives -1.
std::int64_t RstBMPTypes::stride(std::int64_t bit_count, std::int64_t width)
{
    if (width < 0 || bit_count < 0)
        return -1;
    return (bit_count * width + 31) / 32 * 4;
}

std::int32_t RstBMPTypes::dpi_of_pixels_per_metre(std::int32_t pixels_per_metre)
{
    // Adding 0.5 before the truncating cast rounds a positive quotient to the nearest integer.
    return static_cast<std::int32_t>(pixels_per_metre / INCHES_PER_METRE + 0.5);
}

std::int32_t RstBMPTypes::pixels_per_metre_of_dpi(std::int32_t dpi)
{
    const double v = dpi * INCHES_PER_METRE + 0.5;
    // Converting a double outside the int range is undefined in C++, so such values saturate
    // before the cast.
    if (v >= 2147483647.0 || v <= -2147483648.0)
        return v > 0 ? INT_MAX : INT_MIN;
    return static_cast<std::int32_t>(v);
}

// --- reading ---------------------------------------------------------------------------------------------

int RstReadDIBHeader::read_info_header(InputStorage* storage)
{
    const int start = storage->tell();
    DataInput in(storage, 1);
    bool whole = in.read32(&header_size);
    if (header_size < 16)
        short_palette = true;
    whole = in.read32(&width) && whole;
    whole = in.read32(&height) && whole;
    whole = in.read16(&planes) && whole;
    whole = in.read16(&bit_count) && whole;
    // Each later field is read only when the declared header size reaches past its offset;
    // otherwise it keeps the value it had. A size of 20 brings in compression but not image_size,
    // and a size of 40 brings in everything down to colors_important.
    if (!short_palette && header_size > 16) {
        whole = in.read32(&compression) && whole;
        if (header_size > 20)
            whole = in.read32(&image_size) && whole;
        if (header_size > 24)
            whole = in.read32(&x_pels_per_meter) && whole;
        if (header_size > 28)
            whole = in.read32(&y_pels_per_meter) && whole;
        if (header_size > 32)
            whole = in.read32(&colors_used) && whole;
        if (header_size > 36)
            whole = in.read32(&colors_important) && whole;
        if (header_size > INFO_HEADER_SIZE) {
            const std::int64_t rest = std::int64_t(header_size) - INFO_HEADER_SIZE;
            // skip() takes an int, so the range test must come first. A shortfall counts as a
            // foreign format when the storage is at its end, and as an I/O error otherwise.
            if (rest > INT_MAX || storage->skip(static_cast<int>(rest)) != rest)
                status = storage->tell() >= storage->size() ? RST_NOT_THIS_FORMAT : RST_IO;
        }
    }
    // Data that end inside the header (the start of a file still being copied) are no bitmap that can
    // be told.
    if (!whole)
        status = RST_NOT_THIS_FORMAT;
    // Values above 0 mean success. This also stops on a status that was already bad before the
    // call.
    if (status <= 0)
        return 0;
    if (planes != 1) {
        status = STATUS_UNSUPPORTED;
        return 0;
    }
    const bool indexed = bit_count == 1 || bit_count == 4 || bit_count == 8;
    if (!indexed && bit_count != 16 && bit_count != 24) {
        status = RST_HEADER_CONVERSION;
        return 0;
    }
    // For 16 and 24 bits the zero makes the colormap step below be passed over. For indexed pixels
    // a stored 0 stands for the full palette, so 4 bits give 16 colours.
    if (!indexed)
        colors_used = 0;
    else if (colors_used == 0)
        colors_used = 1u << bit_count;
    // A side of more than 2^20 pixels (over 40 m at 600 dpi) is no page: such a header would only make
    // the readers hold and decode rows the file cannot fill.
    constexpr std::int32_t kMaxSide = 1 << 20;
    // A negative height is accepted here and means rows stored top-down. The lower bound also
    // rules out INT_MIN, which has no positive counterpart.
    if (width < 1 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide) {
        status = RST_INCONSISTENT;
        return 0;
    }
    if (compression == BI_RGB || compression == BI_RLE8 || compression == BI_RLE4) {
        // The BMP format allows top-down rows only without run-length compression.
        if (compression != BI_RGB && height < 0) {
            status = RST_INCONSISTENT;
            return 0;
        }
        if (colors_used != 0 && !read_colormap(storage))
            return 0;
        // No offset came from a file header, so the pixels are taken to start right after the
        // colormap.
        if (offset_to_bits == 0)
            offset_to_bits = static_cast<std::uint32_t>(storage->tell());
    } else {
        status = STATUS_UNSUPPORTED;
        return 0;
    }
    return storage->tell() - start;
}

bool RstReadDIBHeader::read_colormap(InputStorage* storage)
{
    // The map is sized by the pixel depth and not by colors_used, so every index a pixel can hold
    // falls inside it.
    const int entries = 1 << bit_count;
    auto* map = new (std::nothrow) RstColormap(8, 3, entries);
    // The holder frees the map when it cannot count it: only what it holds is used.
    colormap = RstColormapPtr(map);
    if (!colormap || !colormap->entries()) {
        colormap = RstColormapPtr();
        status = RST_NO_MEMORY;
        rst_report(RST_NO_MEMORY, "RstReadBMPHeader::read_colormap()");
        return false;
    }
    const int entry_bytes = short_palette ? 3 : 4;
    const std::uint32_t given = std::min<std::uint32_t>(colors_used, static_cast<std::uint32_t>(entries));
    unsigned char* out = colormap->entries();
    for (std::uint32_t i = 0; i < given; ++i) {
        // Cleared for each entry, so that bytes a short read does not deliver count as 0 and not
        // as those of the entry before. The file stores blue, green, red; the map holds red first.
        unsigned char bgr[4] = {0, 0, 0, 0};
        storage->read(bgr, entry_bytes);
        out[3 * i] = bgr[2];
        out[3 * i + 1] = bgr[1];
        out[3 * i + 2] = bgr[0];
    }
    // Entries beyond what the pixels can index are passed over, as far as the storage goes.
    const std::int64_t rest = (std::int64_t(colors_used) - given) * entry_bytes;
    // With 8-bit pixels and colors_used 300, 256 entries are kept and 44 x 4 = 176 bytes are
    // passed over. Capping by what is left in the storage also keeps the distance within an int.
    if (rest > 0) {
        const std::int64_t left = std::max<std::int64_t>(0, std::int64_t(storage->size()) - storage->tell());
        storage->skip(static_cast<int>(std::min(rest, left)));
    }
    return true;
}

const RstHeader& RstReadDIBHeader::rst_header()
{
    header_.width = width;
    // The direction of the rows is dropped here: callers get a positive height and must look at
    // the sign of the height field to tell top-down data.
    header_.height = height < 0 && height != INT_MIN ? -height : height;
    switch (bit_count) {
    // 16-bit pixels are described as three samples of 5 bits, which is 15 bits of colour per
    // pixel.
    case 16:
        header_.bits_per_sample = 5;
        header_.samples_per_pixel = 3;
        break;
    case 24:
        header_.bits_per_sample = 8;
        header_.samples_per_pixel = 3;
        break;
    default:
        header_.bits_per_sample = bit_count;
        header_.samples_per_pixel = 1;
        break;
    }
    header_.sample_format = 0;
    // RGB even for one-sample pixels, because their values are indices into a map of RGB entries.
    header_.color_type = rst_color_type_rgb();
    header_.colormap = colormap;
    header_.encode_type = compression == BI_RGB ? RST_ENCODE_RAW : RST_ENCODE_BMP_RLE;
    return header_;
}

int RstReadBMPHeader::read_file_header(InputStorage* storage)
{
    const int start = storage->tell();
    // The type word is read in byte order 0 and everything after it in order 1, the order
    // read_info_header() also uses. Switching before the word has been compared would swap its
    // bytes.
    DataInput in(storage, 0);
    std::uint16_t word = 0;
    if (!in.read16(&word) || word != TYPE_BM) {
        status = RST_NOT_THIS_FORMAT;
        return 0;
    }
    type = word;
    in.set_byte_order(1);
    bool whole = in.read32(&file_size);
    whole = in.read32(&reserved) && whole;
    whole = in.read32(&offset_to_bits) && whole;
    if (!whole) {
        status = RST_NOT_THIS_FORMAT;
        return 0;
    }
    if (read_info_header(storage) == 0)
        return 0;
    return storage->tell() - start;
}

// --- writing ---------------------------------------------------------------------------------------------

RstWriteDIBHeader::RstWriteDIBHeader(const RstHeader& h, std::int32_t x_dpi, std::int32_t y_dpi)
{
    RstColorType* type_ = h.color_type;
    const bool gray = type_ == rst_color_type_gray();
    const bool gray_reverse = type_ == rst_color_type_gray_reverse();
    const RstColormap* map = h.colormap.get();
    if (x_dpi == 0 || y_dpi == 0 || h.width == 0 || h.height == 0 ||
        (h.encode_type != RST_ENCODE_RAW && h.encode_type != RST_ENCODE_BMP_RLE) ||
        (!gray && !gray_reverse && type_ != rst_color_type_rgb()) ||
        (map && ((map->components_per_entry() != 1 && map->components_per_entry() != 3) ||
                 map->bits_per_component() != 8)) ||
        h.sample_format != 0 || (h.bits_per_sample != 1 && h.bits_per_sample != 4 && h.bits_per_sample != 8) ||
        (h.samples_per_pixel != 1 && h.samples_per_pixel != 3))
        status = RST_UNSUPPORTED_INPUT;

    const std::int64_t bits = std::int64_t(h.samples_per_pixel) * h.bits_per_sample;
    bit_count = static_cast<std::uint16_t>(bits == 15 ? 16 : bits);
    header_size = INFO_HEADER_SIZE;
    width = h.width;
    height = h.height;
    planes = 1;
    colors_important = 0;
    reserved = 0;
    x_pels_per_meter = pixels_per_metre_of_dpi(x_dpi);
    y_pels_per_meter = pixels_per_metre_of_dpi(y_dpi);
    if (map) {
        colormap = h.colormap;
        colors_used = static_cast<std::uint32_t>(map->entry_count());
    } else {
        // Without a map, depths up to 8 bits need a palette, since BMP treats such pixels as
        // indices; a gray ramp is made for them. 24-bit pixels get none.
        colors_used = bit_count == 1 ? 2 : bit_count == 4 ? 16 : bit_count == 8 ? 256 : 0;
        if (colors_used != 0)
            create_gray_cmap(!gray_reverse);
    }
    if (h.encode_type == RST_ENCODE_RAW) {
        compression = BI_RGB;
        // The size is formed in 64 bits because the field holds only 32. At 24 bits, 1000 x 500
        // pixels give a stride of 3000 and 1,500,000 bytes.
        const std::int64_t size = stride(bit_count, std::max(0, width)) * std::max(0, height);
        if (size > UINT32_MAX)
            status = RST_UNSUPPORTED_INPUT;
        image_size = static_cast<std::uint32_t>(size);
    } else {
        if (bit_count == 4)
            compression = BI_RLE4;
        else if (bit_count == 8)
            compression = BI_RLE8;
        else
            status = RST_UNSUPPORTED_INPUT;
        // The compressed size is not known yet; the 0 makes write_info_header() note where the
        // field lies.
        image_size = 0;
    }
}

void RstWriteDIBHeader::create_gray_cmap(bool is_gray)
{
    // Relies on colors_used and bit_count, so both must be set before the call.
    const int entries = static_cast<int>(colors_used);
    // The holder frees the map when it cannot count it: only a map it holds is written.
    RstColormapPtr map(new (std::nothrow) RstColormap(8, 3, entries));
    if (!map || !map->entries()) {
        status = RST_NO_MEMORY;
        rst_report(RST_NO_MEMORY, "RstWriteBMPHeader::create_gray_cmap()");
        return;
    }
    const int step = bit_count == 1 ? 255 : bit_count == 4 ? 16 : 1;
    unsigned char* out = map->entries();
    for (int i = 0; i < entries; ++i) {
        // Entry i is the gray level of pixel value i, descending when is_gray is false: a 1-bit
        // map is 0, 255 or, reversed, 255, 0.
        const int v = is_gray ? i * step : 255 - i * step;
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = static_cast<unsigned char>(std::clamp(v, 0, 255));
    }
    colormap = std::move(map);
}

int RstWriteDIBHeader::write_info_header(OutputStorage* output)
{
    const int start = output->tell();
    DataOutput out(output, 1);
    // Each later write depends on whole, so nothing more is written after the first failure and no
    // field lands in the wrong place.
    bool whole = out.write32(static_cast<int>(INFO_HEADER_SIZE));
    whole = whole && out.write32(width);
    whole = whole && out.write32(height);
    whole = whole && out.write16(planes);
    whole = whole && out.write16(bit_count);
    whole = whole && out.write32(static_cast<int>(compression));
    // Remembers the field's position so that the size can be filled in once it is known.
    if (whole && image_size == 0)
        image_size_position = output->tell();
    whole = whole && out.write32(static_cast<int>(image_size));
    whole = whole && out.write32(x_pels_per_meter);
    whole = whole && out.write32(y_pels_per_meter);
    whole = whole && out.write32(static_cast<int>(colors_used));
    whole = whole && out.write32(static_cast<int>(colors_important));
    if (whole && colormap) {
        const RstColormap& map = *colormap;
        const int components = map.components_per_entry();
        const unsigned char* e = map.entries();
        for (int i = 0; whole && i < map.entry_count(); ++i) {
            // A one-component colormap holds gray levels: each is written as equal blue, green and red.
            const unsigned char r = e[components * i];
            const unsigned char g = components == 3 ? e[3 * i + 1] : r;
            const unsigned char b = components == 3 ? e[3 * i + 2] : r;
            // Entries take 4 bytes, the last one 0, in line with the 4 per colour that the offset
            // to the pixels counts.
            const unsigned char entry[4] = {b, g, r, 0};
            whole = output->write(entry, 4) == 4;
        }
    }
    if (!whole) {
        output->seek(start);
        return 0;
    }
    return output->tell() - start;
}

int RstWriteDIBHeader::write(OutputStorage* output)
{
    return write_info_header(output);
}

RstWriteBMPHeader::RstWriteBMPHeader(const RstHeader& h, std::int32_t x_dpi, std::int32_t y_dpi)
    : RstWriteDIBHeader(h, x_dpi, y_dpi)
{
    // For 8-bit pixels with 256 colours this is 14 + 40 + 256 x 4 = 1078; for 24-bit pixels
    // without a map it is 54.
    const std::int64_t offset = std::int64_t(FILE_HEADER_SIZE) + INFO_HEADER_SIZE +
                                std::int64_t(colors_used) * (short_palette ? 3 : 4);
    const std::int64_t size = offset + image_size;
    // Tested again because an image size that fits 32 bits by itself may exceed them with the
    // headers added.
    if (size > UINT32_MAX)
        status = RST_UNSUPPORTED_INPUT;
    offset_to_bits = static_cast<std::uint32_t>(offset);
    if (h.encode_type == RST_ENCODE_RAW)
        file_size = static_cast<std::uint32_t>(size);
    else if (h.encode_type == RST_ENCODE_BMP_RLE)
        file_size = 0;
    else
        status = RST_UNSUPPORTED_INPUT;
}

int RstWriteBMPHeader::write(OutputStorage* output)
{
    const int start = output->tell();
    DataOutput out(output, 1);
    const unsigned char bm[2] = {'B', 'M'};
    if (output->write(bm, 2) != 2)
        return 0;
    // A size of 0 marks compressed output, whose length is unknown at this point; the field's
    // position is kept for later.
    if (file_size == 0)
        file_size_position = output->tell();
    if (!out.write32(static_cast<int>(file_size)) || !out.write32(static_cast<int>(reserved)) ||
        !out.write32(static_cast<int>(offset_to_bits)))
        return 0;
    if (write_info_header(output) == 0) {
        // write_info_header() has gone back only to its own start, so this also takes back the
        // file header in front of it.
        output->seek(start);
        return 0;
    }
    return output->tell() - start;
}
