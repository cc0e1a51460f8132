/*
 * Decodes LZW-coded rows through a decoder module and hands them out as raw raster lines. The
 * factory checks the arguments, the constructor keeps them, and the module is built from them when
 * the base class asks for it. Rows normally go straight into the caller's buffer; where coded rows
 * are longer than a line, they pass through an intermediate buffer first. A restart reuses the
 * decoder for further data of the same shape.
 */
#include "formats/RstReadLZW23.h"

#include <cstring>
#include <new>

#include "core/RstStatus.h"
#include "tarvel/LzwDecoderModule.h"

RstReadLZW23* RstReadLZW23::create(InputStorage* storage, const RstHeader& header, int row_bytes, int code_size,
                                   int bit_order, bool tiff_flavour)
{
    static const char* const kWhere = "RstReadLZW23::create()";
    const std::int64_t line = header.line_bytes64();
    if (!storage || storage->closed() || row_bytes <= 0 || line < 0 || row_bytes < line || code_size < 1 ||
        code_size > 8 || (bit_order != 0 && bit_order != 1)) {
        rst_report(RST_INVALID_ARGUMENT, kWhere);
        return nullptr;
    }
    if (header.width <= 0 || header.height <= 0 || header.bits_per_sample <= 0 || header.samples_per_pixel <= 0 ||
        !header.color_type ||
        (header.encode_type != RST_ENCODE_LZW_GIF && header.encode_type != RST_ENCODE_LZW_TIFF)) {
        rst_report(RST_UNSUPPORTED_INPUT, kWhere);
        return nullptr;
    }
    RstEndPtr<RstReadLZW23> made(new (std::nothrow)
                                     RstReadLZW23(storage, header, row_bytes, code_size, bit_order, tiff_flavour));
    return rst_create_end(made);
}

namespace {
RstHeader decoded(const RstHeader& h)
{
    // Only the encode type changes: the rows leave this reader decoded, so its header must not
    // announce LZW data.
    RstHeader out(h);
    out.encode_type = RST_ENCODE_RAW;
    return out;
}
} // namespace

RstReadLZW23::RstReadLZW23(InputStorage* storage, const RstHeader& header, int row_bytes, int code_size,
                           int bit_order, bool tiff_flavour)
    : RstReadRasterTarvel(storage), coded_(storage), coded_row_bytes_(row_bytes), code_size_(code_size),
      bit_order_(bit_order), tiff_flavour_(tiff_flavour), own_header_(decoded(header))
{
}

CmodModule* RstReadLZW23::create_module(MondrelStream* stream)
{
    // With 10 coded bytes for an 8-byte line the buffer gets 10 bytes; with equal lengths it stays
    // empty, which is how read() picks its path. A module built again reuses the buffer.
    if (coded_row_bytes_ > own_header_.line_bytes() && coded_row_.empty()) {
        try {
            coded_row_.resize(static_cast<std::size_t>(coded_row_bytes_));
        } catch (const std::bad_alloc&) {
            return cmod_error_new(CMOD_NO_MEMORY);
        }
    }
    return lzw_decoder_new(stream, 0, 0x7fffffff, &own_header_.view(), coded_row_bytes_, code_size_,
                           tiff_flavour_ ? LZW_TYPE_TIFF : LZW_TYPE_GIF, bit_order_);
}

void RstReadLZW23::restart()
{
    // The bounded window is set onto the new data before the stream seeks to 0 and the decoder
    // restarts, since both then work on that window.
    bounded_.restart(NestedInputStorage::rest_of(coded_));
    if (!module_ || !stream_) {
        init();
        return;
    }
    stream_->seek(stream_->context, 0, 0);
    if (lzw_decoder_restart(module_) != CMOD_OK) {
        // Not a decoder that restarts (one that failed to start): made anew.
        init();
        return;
    }
    lines_remaining_ = header_.height;
    last_result_ = 1;
}

void RstReadLZW23::header(RstHeader& out)
{
    out = own_header_;
}

int RstReadLZW23::row_bytes()
{
    return own_header_.line_bytes();
}

int RstReadLZW23::read(unsigned char* line)
{
    if (coded_row_.empty())
        return RstReadRasterTarvel::read(line);
    // The decoder fills a whole coded row, which could run past the caller's line, so it writes
    // here and n bytes are copied on. Zero or a negative result copies nothing.
    const int n = RstReadRasterTarvel::read(coded_row_.data());
    if (n > 0)
        std::memcpy(line, coded_row_.data(), static_cast<std::size_t>(n));
    return n;
}
