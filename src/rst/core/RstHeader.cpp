/*
 * Works out line sizes from header fields, copies headers and fills blank rows. Sizes are computed
 * in 64 bits with overflow checks and narrowed to int only at the end, with -1 for no valid size.
 */
#include "core/RstHeader.h"

#include <cstring>
#include <limits>

#include "core/RstRoot.h"

RstHeader::RstHeader(RstRoot& stage)
{
    stage.header(*this);
}

// The copy constructor relies on this too, so a new field must be added here or copies will keep
// its default.
RstHeader& RstHeader::operator=(const RstHeader& o)
{
    if (this == &o)
        return *this;
    width = o.width;
    height = o.height;
    bits_per_sample = o.bits_per_sample;
    samples_per_pixel = o.samples_per_pixel;
    sample_format = o.sample_format;
    encode_type = o.encode_type;
    color_type = o.color_type;
    colormap = o.colormap;
    return *this;
}

std::int64_t rst_bit_count64(std::int64_t a, std::int64_t b, std::int64_t c)
{
    std::int64_t ab = 0;
    std::int64_t abc = 0;
    if (a < 0 || b < 0 || c < 0 || __builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc))
        return -1;
    return abc;
}

std::int64_t rst_line_bytes64(std::int64_t width, std::int64_t samples, std::int64_t bits)
{
    const std::int64_t n = rst_bit_count64(width, samples, bits);
    // The margin of 7 keeps the rounding below from overflowing. Thirty bits give 37 / 8, that is
    // 4 bytes.
    if (n < 0 || n > std::numeric_limits<std::int64_t>::max() - 7)
        return -1;
    return (n + 7) / 8;
}

std::int64_t RstHeader::line_bytes64() const
{
    return rst_line_bytes64(width, samples_per_pixel, bits_per_sample);
}

int RstHeader::line_bytes() const
{
    std::int64_t n = line_bytes64();
    if (n < 0 || n > std::numeric_limits<std::int32_t>::max())
        return -1;
    return static_cast<int>(n);
}

int RstHeader::row_bytes() const
{
    if (encode_type != RST_ENCODE_RAW)
        return 1024;
    int n = line_bytes();
    return n < 0 ? 0 : n;
}

void rst_fill_blank_row(const RstHeader& h, unsigned char* line, std::size_t bytes)
{
    std::memset(line, 0, bytes);
    if (h.color_type != rst_color_type_ycbcr() || h.samples_per_pixel != 3 || h.bits_per_sample != 8)
        return;
    // Starts at Cb, leaving Y at 0; the bound stops before a pixel whose Cr would lie past the
    // end.
    for (std::size_t i = 1; i + 1 < bytes; i += 3)
        line[i] = line[i + 1] = 128;
}
