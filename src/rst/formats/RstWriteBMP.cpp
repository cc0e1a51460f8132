#include "formats/RstWriteBMP.h"

#include <new>

#include "color/RstReverseChannel.h"
#include "core/RstReadCode.h"
#include "core/RstStatus.h"
#include "core/RstWriteRaw.h"

namespace {

bool usable(OutputStorage* output)
{
    return output && !output->closed();
}

// A reader, an open output and a header whose resolutions come to at least one dot per inch each way.
bool rst_check_write_args(RstRead* reader, OutputStorage* output, const RstWriteDIBHeader* header)
{
    return reader && usable(output) && header && RstBMPTypes::dpi_of_pixels_per_metre(header->x_pels_per_meter) != 0 &&
           RstBMPTypes::dpi_of_pixels_per_metre(header->y_pels_per_meter) != 0;
}

} // namespace

RstWrite* RstWriteBMP::create(RstRead* reader, OutputStorage* output, std::int32_t x_dpi, std::int32_t y_dpi,
                              bool run_length)
{
    static const char* const kText = "RstWriteBMP::create()";
    if (!reader || !usable(output)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    RstHeader h(reader);
    h.encode_type = run_length ? RST_ENCODE_BMP_RLE : RST_ENCODE_RAW;
    RstCountedPtr<RstWriteDIBHeader> header(new (std::nothrow) RstWriteBMPHeader(h, x_dpi, y_dpi));
    if (!header) {
        rst_report(RST_NO_MEMORY, kText);
        return nullptr;
    }
    if (header->status != RST_OK) {
        rst_report(header->status, kText);
        if (header->status <= 0)
            return nullptr;
    }
    return RstWriteDIB::create(reader, output, header);
}

bool RstWriteDIB::can_write(RstRead* reader)
{
    RstHeader h(reader);
    RstColorType* t = h.color_type;
    if (t != rst_color_type_gray() && t != rst_color_type_gray_reverse() && t != rst_color_type_rgb())
        return false;
    if (h.samples_per_pixel == 1)
        return h.bits_per_sample == 1 || h.bits_per_sample == 4 || h.bits_per_sample == 8;
    return h.samples_per_pixel == 3 && h.bits_per_sample == 8;
}

RstWrite* RstWriteDIB::create(RstRead* reader, OutputStorage* output, const RstCountedPtr<RstWriteDIBHeader>& header)
{
    static const char* const kText = "RstWriteDIB::create()";
    if (!reader || !usable(output) || !header) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    if (!can_write(reader)) {
        rst_report(RST_UNSUPPORTED_INPUT, kText);
        return nullptr;
    }
    switch (header->compression) {
    case RstBMPTypes::BI_RGB:
        break;
    case RstBMPTypes::BI_RLE8:
        rst_report(RST_UNSUPPORTED_OPTION, "RstWriteBMP::create() - BI_RLE8 writing is not supported.");
        return nullptr;
    case RstBMPTypes::BI_RLE4:
        rst_report(RST_UNSUPPORTED_OPTION, "RstWriteDIB::create() - BI_RLE4 writing is not supported.");
        return nullptr;
    default:
        rst_report(RST_INVALID_ARGUMENT, "RstWriteBMP::create() - invalid compression");
        return nullptr;
    }
    // Holds the reader while stages are put on it: a failure further on leaves it to its holder.
    RstCreateGuard guard(reader);
    RstRead* rows = reader;
    if (RstHeader(reader).samples_per_pixel == 3) {
        // Rows are stored blue, green, red.
        rows = RstReverseChannel::create(reader, nullptr);
        if (!rows)
            return nullptr;
    }
    RstWrite* w = RstWriteDIBRaw::create(rows, output, header);
    if (!w) {
        if (rows != reader)
            rows->end();
        return nullptr;
    }
    guard.dismiss();
    return w;
}

RstWrite* RstWriteDIBRaw::create(RstRead* reader, OutputStorage* output, const RstCountedPtr<RstWriteDIBHeader>& header)
{
    static const char* const kText = "RstWriteDIBRaw::create()";
    if (dynamic_cast<RstReadCode*>(reader)) {
        rst_report(RST_NOT_SUPPORTED, kText);
        return nullptr;
    }
    if (!rst_check_write_args(reader, output, header.get())) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    const std::int64_t stride = RstBMPTypes::stride(header->bit_count, header->width);
    if (stride < 1 || stride > 0x7FFFFFFF) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    // The rows would follow a header that is not there: the creation stops.
    if (header->write(output) == 0) {
        rst_report(RST_IO, "RstWriteDIBRaw::create() - can't write header.");
        return nullptr;
    }
    return RstWriteRaw::create(reader, output, static_cast<int>(stride), true, false);
}
