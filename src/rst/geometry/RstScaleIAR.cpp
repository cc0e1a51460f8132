/*
 * Shrinks 8-bit images by a whole factor, summing k samples and dividing. The width classes read a
 * source line into their own buffer and write the means to the caller's line, while the height
 * class gathers k input lines in 32-bit sums. Each sum starts at k / 2, which turns the truncating
 * division into rounding. The create functions test the factor and layout before building a stage,
 * and initiate must have allocated the buffers before the first read.
 */
#include "geometry/RstScaleIAR.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "geometry/RstScaleLayout.h"

namespace {

RstRead* create_width_leaf(RstRead* input, unsigned k, int samples, RstRead* (*make)(RstRead*, unsigned),
                           const char* text)
{
    RstCreateGuard guard(input);
    if (!input || k == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    // A factor of 1 is settled before the header is looked at, so it passes an input of any layout
    // through.
    if (k == 1)
        return rst_create_end(input, guard);
    const RstHeader h(input);
    // The sign is tested first because a negative width would turn into a huge unsigned value,
    // both in this comparison and in the division by k below.
    if (h.width < 0 || static_cast<std::uint32_t>(h.width) < k)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    if (!rst_is_bytes_134(h, samples))
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, text);
    if (!rst_scale_width_fits(h, h.width / k))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    return rst_create_end(make(input, k), guard);
}

} // namespace

RstRead* RstScaleWidthIAR::create(RstRead* input, unsigned k)
{
    RstCreateGuard guard(input);
    if (!input || k == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleWidthIAR::create()");
    if (k == 1)
        return rst_create_end(input, guard);
    const RstHeader h(input);
    if (h.width < 0 || static_cast<std::uint32_t>(h.width) < k)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleWidthIAR::create()");
    // Colormapped samples are indices, and the mean of two indices does not stand for the mean of
    // their colours.
    if (h.colormap || !rst_is_bytes(h))
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleWidthIAR::create()");
    RstRead* made = nullptr;
    switch (h.samples_per_pixel) {
    case 1:
        made = RstScaleWidthIAR8::create(input, k);
        break;
    case 3:
        made = RstScaleWidthIAR24::create(input, k);
        break;
    case 4:
        made = RstScaleWidthIAR32::create(input, k);
        break;
    default:
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleWidthIAR::create()");
    }
    return rst_create_end(made, guard);
}

bool RstScaleWidthIAR::initiate()
{
    return allocate_source_line(source_, "RstScaleWidthIAR::RstScaleWidthIAR()");
}

template <int channels>
int RstScaleWidthIAR::read_pixels(unsigned char* line)
{
    const unsigned char* src = source_.get();
    if (!read_source(source_.get()))
        return 0;
    const std::uint32_t k = k_;
    if (channels == 1 && k == 4) {
        // The factor of the bilevel preview: two sums of four bytes in one 64-bit word.
        constexpr std::uint64_t bytes = 0x00FF00FF00FF00FFu, pairs = 0x0000FFFF0000FFFFu;
        std::uint32_t i = 0;
        for (; i + 2 <= target_width_; i += 2) {
            // Copying into the word avoids an unaligned load. The bound i + 2 <= target_width_
            // keeps all eight bytes inside whole groups of four.
            std::uint64_t w;
            std::memcpy(&w, src + 4 * i, sizeof w);
            // Neighbouring bytes are added in four 16-bit lanes, where a sum reaches at most 510
            // and cannot carry into the next lane.
            w = (w & bytes) + ((w >> 8) & bytes);
            // Each 32-bit half now holds the sum of four bytes plus 2 for rounding, at most 1022,
            // so the shift by 2 gives at most 255. Bytes 10, 11, 12, 13 give 46 + 2 = 48, and 48
            // >> 2 = 12.
            w = (w & pairs) + ((w >> 16) & pairs) + 0x0000000200000002u;
            const auto low = static_cast<unsigned char>((w >> 2) & 0xFF);
            const auto high = static_cast<unsigned char>((w >> 34) & 0xFF);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            // On a big-endian machine the first four bytes load into the upper half of the word,
            // so the halves swap places.
            line[i] = high;
            line[i + 1] = low;
#else
            line[i] = low;
            line[i + 1] = high;
#endif
        }
        // An odd target width leaves one group over, summed bytewise because an eight-byte load
        // could run past the source line.
        if (i < target_width_)
            line[i] = static_cast<unsigned char>((2u + src[4 * i] + src[4 * i + 1] + src[4 * i + 2] + src[4 * i + 3]) >> 2);
        return output_row_bytes_;
    }
    for (std::uint32_t i = 0; i < target_width_; ++i, line += channels) {
        std::uint32_t sum[channels];
        for (int c = 0; c < channels; ++c)
            sum[c] = k / 2;
        for (std::uint32_t j = 0; j < k; ++j, src += channels)
            for (int c = 0; c < channels; ++c)
                sum[c] += src[c];
        for (int c = 0; c < channels; ++c)
            line[c] = static_cast<unsigned char>(sum[c] / k);
    }
    return output_row_bytes_;
}

RstRead* RstScaleWidthIAR8::create(RstRead* input, unsigned k)
{
    return create_width_leaf(
        input, k, 1, [](RstRead* in, unsigned f) -> RstRead* { return new (std::nothrow) RstScaleWidthIAR8(in, f); },
        "RstScaleWidthIAR8::create()");
}

RstRead* RstScaleWidthIAR24::create(RstRead* input, unsigned k)
{
    return create_width_leaf(
        input, k, 3, [](RstRead* in, unsigned f) -> RstRead* { return new (std::nothrow) RstScaleWidthIAR24(in, f); },
        "RstScaleWidthIAR24::create()");
}

RstRead* RstScaleWidthIAR32::create(RstRead* input, unsigned k)
{
    return create_width_leaf(
        input, k, 4, [](RstRead* in, unsigned f) -> RstRead* { return new (std::nothrow) RstScaleWidthIAR32(in, f); },
        "RstScaleWidthIAR32::create()");
}

RstRead* RstScaleHeightIAR::create(RstRead* input, unsigned k)
{
    RstCreateGuard guard(input);
    if (!input || k == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeightIAR::create()");
    if (k == 1)
        return rst_create_end(input, guard);
    const RstHeader h(input);
    if (h.height < 0 || static_cast<std::uint32_t>(h.height) < k)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeightIAR::create()");
    if (h.colormap || !rst_is_bytes(h))
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleHeightIAR::create()");
    if (!rst_scale_height_fits(h, h.height / k))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeightIAR::create()");
    return rst_create_end(new (std::nothrow) RstScaleHeightIAR(input, k), guard);
}

bool RstScaleHeightIAR::initiate()
{
    // The lower bound of 1 also keeps a negative byte count from becoming an enormous size.
    const std::size_t n = static_cast<std::size_t>(std::max(line_bytes_, 1));
    sums_.reset(new (std::nothrow) std::uint32_t[n]);
    other_.reset(new (std::nothrow) unsigned char[n]);
    if (!sums_ || !other_) {
        rst_report(RST_NO_MEMORY, "RstScaleHeightIAR::RstScaleHeightIAR()");
        return false;
    }
    return true;
}

int RstScaleHeightIAR::read(unsigned char* line)
{
    if (!give_line())
        return 0;
    const int n = line_bytes_;
    // The first line of the group goes straight into the caller's buffer, which is free until the
    // means are written, so other_ serves just the remaining k - 1 lines.
    if (upstream()->read(line) != n)
        return 0;
    std::uint32_t* sums = sums_.get();
    // For k = 3 and samples 10, 11, 11 the sum is 1 + 32 = 33, and 33 / 3 gives 11 for a mean of
    // 10.67.
    for (int i = 0; i < n; ++i)
        sums[i] = line[i] + k_ / 2;
    const unsigned char* other = other_.get();
    for (std::uint32_t j = 1; j < k_; ++j) {
        // A short line inside a group ends the read with 0. The caller's buffer then holds the
        // group's first source line and not a result.
        if (upstream()->read(other_.get()) != n)
            return 0;
        for (int i = 0; i < n; ++i)
            sums[i] += other[i];
    }
    for (int i = 0; i < n; ++i)
        line[i] = static_cast<unsigned char>(sums[i] / k_);
    // The count moves by a whole group, and only once all k lines have been read.
    lines_consumed_ += k_;
    return n;
}
