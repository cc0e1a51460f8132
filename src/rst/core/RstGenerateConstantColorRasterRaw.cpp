/*
 * Produces a raw image of one colour by packing a single row in advance and copying it for each
 * read. create() checks the header and colour, initiate() copies the colour and calls build_row(),
 * and from then on a line counter is the only state that changes.
 */
#include "core/RstGenerateConstantColorRasterRaw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/RstSourceCreate.h"

RstRead* RstGenerateConstantColorRasterRaw::create(const RstHeader& header, const unsigned char* colour)
{
    static const char* const kText = "RstGenerateConstantColorRasterRaw::create()";
    // The null test comes first because the colormap test reads colour[0].
    if (!colour || header.sample_format != 0 || header.encode_type != RST_ENCODE_RAW || !header.color_type
        || (header.colormap && colour[0] >= header.colormap->entry_count())) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    const int bits = header.bits_per_sample;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        rst_report(RST_UNSUPPORTED_OPTION, kText);
        return nullptr;
    }
    // These limits let initiate() use the sample count and line size as allocation sizes and keep
    // the pattern period in build_row() above 0.
    if (header.width < 0 || header.height < 0 || header.samples_per_pixel < 1 || header.line_bytes() < 0) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    return rst_create_end_held(
        static_cast<RstRead*>(new (std::nothrow) RstGenerateConstantColorRasterRaw(header, colour)));
}

bool RstGenerateConstantColorRasterRaw::initiate()
{
    const int samples = header_.samples_per_pixel;
    row_bytes_ = header_.line_bytes();
    colour_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(samples)]);
    // The extra byte keeps the allocation above 0 when the width is 0.
    row_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(row_bytes_) + 1]);
    if (!colour_ || !row_) {
        rst_report(RST_NO_MEMORY, "RstGenerateConstantColorRasterRaw::initiate()");
        return false;
    }
    // Until here the object has only borrowed the caller's pointer. It is cleared after the copy,
    // so initiate() can run just once.
    std::memcpy(colour_.get(), given_colour_, static_cast<std::size_t>(samples));
    given_colour_ = nullptr;
    build_row();
    return true;
}

void RstGenerateConstantColorRasterRaw::build_row()
{
    unsigned char* row = row_.get();
    const std::size_t len = static_cast<std::size_t>(row_bytes_);
    const int bits = header_.bits_per_sample;
    const std::size_t samples = static_cast<std::size_t>(header_.samples_per_pixel);
    if (len == 0)
        return;
    if (bits == 1) {
        if (colour_[0] != 0)
            colour_[0] = 0xFF;
        std::memset(row, colour_[0], len);
        return;
    }
    // One period of the pattern: the pixel's bytes at 8 and 16 bits; at 2 and 4 bits the pixels that
    // fill whole bytes (a pixel of samples x bits bits repeats every samples bytes at most).
    std::size_t period;
    if (bits == 8) {
        period = samples;
        std::memcpy(row, colour_.get(), std::min(period, len));
    } else if (bits == 16) {
        period = 2 * samples;
        for (std::size_t s = 0; s < samples && 2 * s < len; ++s) {
            // Each colour byte is widened, not scaled: 200 becomes the 16-bit value 200. memcpy
            // stores it in machine order.
            std::uint16_t v = colour_[s];
            std::memcpy(row + 2 * s, &v, std::min<std::size_t>(2, len - 2 * s));
        }
    } else {
        // 8 / bits samples per byte; after lcm(samples, 8 / bits) samples the bytes repeat, which is
        // within samples bytes.
        period = std::min(samples, len);
        const unsigned mask = (1u << bits) - 1;
        const std::size_t per_byte = 8 / static_cast<std::size_t>(bits);
        std::memset(row, 0, period);
        for (std::size_t k = 0; k < period * per_byte; ++k) {
            unsigned v = colour_[k % samples] & mask;
            // The first sample goes into the highest bits. At 4 bits, samples 1, 2, 3 have a
            // period of 3 bytes: 0x12, 0x31, 0x23.
            row[k / per_byte] |= static_cast<unsigned char>(v << (8 - bits * (k % per_byte + 1)));
        }
        // The last byte of the line holds only the pixels that exist; its remaining bits stay 0.
    }
    // Doubles the finished part each time: with a period of 3 and a length of 10, it copies 3,
    // then 4 bytes. As n never exceeds done, source and target do not overlap.
    for (std::size_t done = std::min(period, len); done < len;) {
        std::size_t n = std::min(done, len - done);
        std::memcpy(row + done, row, n);
        done += n;
    }
    if (bits < 8) {
        std::int64_t used = std::int64_t(header_.width) * header_.samples_per_pixel * bits;
        unsigned tail = static_cast<unsigned>(used % 8);
        // Three 2-bit samples use 6 bits, so the mask is 0xFC and the two unused low bits are
        // cleared.
        if (tail != 0)
            row[len - 1] &= static_cast<unsigned char>(0xFF << (8 - tail));
    }
}

int RstGenerateConstantColorRasterRaw::read(unsigned char* line)
{
    if (lines_delivered_ >= header_.height)
        return 0;
    std::memcpy(line, row_.get(), static_cast<std::size_t>(row_bytes_));
    ++lines_delivered_;
    return row_bytes_;
}

int RstGenerateConstantColorRasterRaw::skip(unsigned n)
{
    std::uint32_t left = static_cast<std::uint32_t>(header_.height - lines_delivered_);
    n = std::min<std::uint32_t>(n, left);
    lines_delivered_ += static_cast<std::int32_t>(n);
    return static_cast<int>(n);
}
