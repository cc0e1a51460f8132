/*
 * Turns a CALS raster file into a bilevel image reader. The header constructor reads the fixed
 * text header, checks its records in order and stops at the first bad one with a status, so the
 * fields after that point keep their defaults. Both readers take their dimensions from
 * rst_header(), and the row reader is built on the run-length reader, which settles the bit order.
 * Creating a reader expects the storage to stand just after the header.
 */
#include "formats/RstReadCALSRaster.h"

#include <climits>
#include <new>

#include "core/RstStatus.h"
#include "formats/RstReadBilevelCode.h"

// With "rpelcnt: 001728,002200" and n = 1, the search starts at 8, just after the colon, finds the
// comma at 15 and parses from 16, giving 2200. With n = 0 the blank at 8 is skipped and the result
// is 1728.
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
        // The test after each digit keeps value at or below INT_MAX before the next
        // multiplication, so the long long cannot overflow however many digits the record holds.
        value = value * 10 + (record[at] - '0');
        if (value > INT_MAX)
            return -1;
    }
    return static_cast<int>(value);
}

RstReadCALSRasterHeader::RstReadCALSRasterHeader(InputStorage* storage, int order)
{
    // The whole header first: a file that ends inside it is not taken for one.
    std::string header(HEADER_BYTES, '\0');
    // The string keeps its full size, zero-filled, even after a short read, so cutting records out
    // of it below stays in range before whole is tested.
    const bool whole = storage->read(reinterpret_cast<unsigned char*>(header.data()), HEADER_BYTES) == HEADER_BYTES;
    auto record = [&header](int i) { return header.substr(static_cast<std::size_t>(i) * RECORD_BYTES, RECORD_BYTES); };
    srcdocid = record(0);
    dstdocid = record(1);
    if (!whole || srcdocid.compare(0, SRCDOCID.size(), SRCDOCID) != 0 ||
        dstdocid.compare(0, DSTDOCID.size(), DSTDOCID) != 0) {
        status = RST_NOT_THIS_FORMAT;
        return;
    }
    txtfilid = record(2);
    figid = record(3);
    srcgph = record(4);
    doccls = record(5);
    raster_type = cals_field_int(record(6), 0);
    if (raster_type < 1 || raster_type > 4) {
        status = RST_INCONSISTENT;
        return;
    }
    const std::string orientation = record(7);
    pel_path = cals_field_int(orientation, 0);
    line_progression = cals_field_int(orientation, 1);
    // A number too big for an int arrives here as -1 and is refused with the other values.
    if ((pel_path != 0 && pel_path != 90 && pel_path != 180 && pel_path != 270) ||
        (line_progression != 90 && line_progression != 270)) {
        status = RST_INCONSISTENT;
        return;
    }
    const std::string size = record(8);
    pixels_per_line = cals_field_int(size, 0);
    number_of_lines = cals_field_int(size, 1);
    if (pixels_per_line <= 0 || number_of_lines <= 0) {
        status = RST_UNSUPPORTED_INPUT;
        return;
    }
    density = cals_field_int(record(9), 0);
    notes = record(10);
    // An explicit order wins without a look at the notes. When the notes hold both sentences, the
    // up sentence decides because it is looked for first.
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
    return rst_bilevel_header(pixels_per_line, number_of_lines, RST_ENCODE_MMR);
}

RstReadCALSRasterHeader* RstReadCALSRaster::private_header(InputStorage* storage)
{
    return rst_bilevel_private_header<RstReadCALSRasterHeader>(storage, "RstReadCALSRaster", [](InputStorage* s) {
        return new (std::nothrow) RstReadCALSRasterHeader(s, RstCALSRasterTypes::BIT_ORDER_FROM_NOTES);
    });
}

RstRead* RstReadCALSRaster::create(InputStorage* storage, RstReadCALSRasterHeader* header, int bit_order)
{
    // The shared helper passes on just a storage and a header, so the lambda carries the bit order
    // along.
    return rst_create_bilevel_rows(storage, header, "RstReadCALSRaster::create()", private_header,
                                   [bit_order](InputStorage* s, RstReadCALSRasterHeader* h) {
                                       return RstReadCALSRasterAndConvertToRLE::create(s, h, bit_order);
                                   });
}

RstRead* RstReadCALSRasterAndConvertToRLE::create(InputStorage* storage, RstReadCALSRasterHeader* header,
                                                  int bit_order)
{
    static const char* const kText = "RstReadCALSRasterAndConvertToRLE::create()";
    // BIT_ORDER_NOT_STATED is a result of reading the notes, not a request, so it is refused as an
    // argument.
    if (bit_order != RstCALSRasterTypes::BIT_ORDER_AS_IS && bit_order != RstCALSRasterTypes::BIT_ORDER_REVERSED &&
        bit_order != RstCALSRasterTypes::BIT_ORDER_FROM_NOTES) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    if (!header)
        return rst_read_bilevel_rle(storage, nullptr, false, kText);
    // A header whose notes state no order gives 2 here, which is not BIT_ORDER_REVERSED, so its
    // bytes are read as they come.
    const int order = bit_order == RstCALSRasterTypes::BIT_ORDER_FROM_NOTES ? header->bit_order : bit_order;
    const RstHeader h = header->rst_header();
    return rst_read_bilevel_rle(storage, &h, order == RstCALSRasterTypes::BIT_ORDER_REVERSED, kText);
}
