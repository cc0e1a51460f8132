#include "formats/RstReadCALSRaster.h"

#include <climits>
#include <new>

#include "core/RstColorType.h"
#include "core/RstStatus.h"
#include "formats/RstPrivateHeaderCheck.h"
#include "formats/RstReadBilevelCode.h"

namespace {

// One record of the header; false when the storage ends inside it.
bool read_record(InputStorage* storage, std::string& record, int bytes = RstCALSRasterTypes::RECORD_BYTES)
{
    record.assign(static_cast<std::size_t>(bytes), '\0');
    return storage->read(reinterpret_cast<unsigned char*>(record.data()), bytes) == bytes;
}

bool begins_with(const std::string& record, std::string_view label)
{
    return record.compare(0, label.size(), label) == 0;
}

} // namespace

int cals_field_int(std::string_view record, int n)
{
    std::size_t at = record.find(':');
    at = at == std::string_view::npos ? 0 : at + 1;
    for (int i = 0; i < n; ++i) {
        const std::size_t comma = record.find(',', at);
        at = comma == std::string_view::npos ? 0 : comma + 1;
    }
    while (at < record.size() && (record[at] == ' ' || record[at] == '\t'))
        ++at;
    long long value = 0;
    for (; at < record.size() && record[at] >= '0' && record[at] <= '9'; ++at) {
        value = value * 10 + (record[at] - '0');
        if (value > INT_MAX)
            return -1;
    }
    return static_cast<int>(value);
}

RstReadCALSRasterHeader::RstReadCALSRasterHeader(InputStorage* storage, int order)
{
    // Every record must be whole: a file that ends inside its header is not taken for one.
    if (!read_record(storage, srcdocid) || !read_record(storage, dstdocid) || !begins_with(srcdocid, SRCDOCID) ||
        !begins_with(dstdocid, DSTDOCID) || !read_record(storage, txtfilid) || !read_record(storage, figid) ||
        !read_record(storage, srcgph) || !read_record(storage, doccls)) {
        status = RST_NOT_THIS_FORMAT;
        return;
    }
    std::string record;
    if (!read_record(storage, record)) {
        status = RST_NOT_THIS_FORMAT;
        return;
    }
    raster_type = cals_field_int(record, 0);
    if (raster_type < 1 || raster_type > 4) {
        status = RST_INCONSISTENT;
        return;
    }
    if (!read_record(storage, record)) {
        status = RST_NOT_THIS_FORMAT;
        return;
    }
    pel_path = cals_field_int(record, 0);
    line_progression = cals_field_int(record, 1);
    if ((pel_path != 0 && pel_path != 90 && pel_path != 180 && pel_path != 270) ||
        (line_progression != 90 && line_progression != 270)) {
        status = RST_INCONSISTENT;
        return;
    }
    if (!read_record(storage, record)) {
        status = RST_NOT_THIS_FORMAT;
        return;
    }
    pixels_per_line = cals_field_int(record, 0);
    number_of_lines = cals_field_int(record, 1);
    if (pixels_per_line <= 0 || number_of_lines <= 0) {
        status = RST_UNSUPPORTED_INPUT;
        return;
    }
    if (!read_record(storage, record)) {
        status = RST_NOT_THIS_FORMAT;
        return;
    }
    density = cals_field_int(record, 0);
    if (!read_record(storage, notes) || !read_record(storage, record, FILLER_BYTES)) {
        status = RST_NOT_THIS_FORMAT;
        return;
    }
    if (order != BIT_ORDER_FROM_NOTES)
        bit_order = order;
    else if (notes.find(UP_BIT_ORDER) != std::string::npos)
        bit_order = BIT_ORDER_REVERSED;
    else if (notes.find(DOWN_BIT_ORDER) != std::string::npos)
        bit_order = BIT_ORDER_AS_IS;
    else
        bit_order = BIT_ORDER_NOT_STATED;
}

RstHeader RstReadCALSRasterHeader::rst_header() const
{
    RstHeader h;
    h.width = pixels_per_line;
    h.height = number_of_lines;
    h.bits_per_sample = 1;
    h.samples_per_pixel = 1;
    h.sample_format = 0;
    h.encode_type = RST_ENCODE_MMR;
    h.color_type = rst_color_type_gray_reverse();
    return h;
}

RstReadCALSRasterHeader* RstReadCALSRaster::private_header(InputStorage* storage)
{
    static const char* const kText = "RstReadCALSRaster";
    if (!storage || storage->closed()) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    return rst_check_private_header(new (std::nothrow) RstReadCALSRasterHeader(storage, RstCALSRasterTypes::BIT_ORDER_FROM_NOTES),
                                    kText, [](RstReadCALSRasterHeader* h) { return h->status; });
}

RstRead* RstReadCALSRaster::create(InputStorage* storage, RstReadCALSRasterHeader* header, int bit_order)
{
    return rst_create_bilevel_rows(storage, header, "RstReadCALSRaster::create()", private_header,
                                   [bit_order](InputStorage* s, RstReadCALSRasterHeader* h) {
                                       return RstReadCALSRasterAndConvertToRLE::create(s, h, bit_order);
                                   });
}

RstRead* RstReadCALSRasterAndConvertToRLE::create(InputStorage* storage, RstReadCALSRasterHeader* header,
                                                  int bit_order)
{
    if (!storage || storage->closed() || !header ||
        (bit_order != RstCALSRasterTypes::BIT_ORDER_AS_IS && bit_order != RstCALSRasterTypes::BIT_ORDER_REVERSED &&
         bit_order != RstCALSRasterTypes::BIT_ORDER_FROM_NOTES)) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadCALSRasterAndConvertToRLE::create()");
        return nullptr;
    }
    const int order = bit_order == RstCALSRasterTypes::BIT_ORDER_FROM_NOTES ? header->bit_order : bit_order;
    return rst_read_bilevel_rle(storage, header->rst_header(), order == RstCALSRasterTypes::BIT_ORDER_REVERSED);
}
