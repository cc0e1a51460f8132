/*
 * Scales 8-bit images by blending the two nearest pixels or lines with weights of 12 fraction
 * bits. The width classes take positions from a table made once in initiate and read through a
 * line buffer with one copied pixel at either end, which spares the inner loop any edge test. The
 * height class keeps two neighbouring lines and moves them down as its position grows. At the end
 * stands a table builder for a four-weight width filter, which places pixels in the same manner
 * but with a wider border.
 */
#include "geometry/RstScaleLI.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "geometry/RstScaleLayout.h"

namespace {

bool li_layout(const RstHeader& h, int samples)
{
    // Colormap indices are refused because a blend of two indices is not a blend of their colours.
    return rst_is_bytes(h, samples) && !h.colormap;
}

template <int samples>
bool li_leaf_layout(const RstHeader& h)
{
    return li_layout(h, samples);
}

} // namespace

RstRead* RstScaleWidthLI::create(RstRead* input, int target)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleWidthLI::create()");
    const RstHeader h(input);
    RstRead* made = nullptr;
    if (li_layout(h, 1))
        made = RstScaleWidthLI8::create(input, target);
    else if (li_layout(h, 3))
        made = RstScaleWidthLI24::create(input, target);
    else if (li_layout(h, 4))
        made = RstScaleWidthLI32::create(input, target);
    else
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleWidthLI::create()");
    return rst_create_end(made, guard);
}

bool RstScaleWidthLI::make_table(std::int32_t source_width, std::int32_t target, std::int32_t channels,
                                 std::vector<std::int32_t>& table)
{
    const std::int64_t n = target < 0 ? -std::int64_t{target} : target;
    try {
        table.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstScaleWidthLI::make_table()");
        return false;
    }
    // A negative target makes the step negative, so a mirrored line is walked from right to left.
    const std::int32_t step = static_cast<std::int32_t>((std::int64_t{source_width} << 12) / target);
    // Half a step reaches the centre of the first output pixel, and 2048 is the one-pixel border
    // less the half pixel to a source pixel's centre. Going from 4 to 8 pixels, the step is 2048
    // and e starts at 3072, then 5120: index 1 with fraction 1024, three parts pixel 0 and one
    // part pixel 1. A target of -8 starts at 17408, the last position of the unmirrored line.
    std::int64_t e = step / 2 + 2048 + (target < 0 ? std::int64_t{source_width} << 12 : 0);
    for (std::int64_t i = 0; i < n; ++i, e += step)
        table[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(channels > 1 ? (e >> 12) * channels * 4096 + (e & 4095) : e);
    return true;
}

bool RstScaleWidthLI::initiate()
{
    // The stage keeps pixel positions (one channel) and multiplies by the channel count as it reads: Q12
    // byte offsets of a line of several channels would leave 32 bits below the widest source.
    return allocate_source_line(line_, "RstScaleWidthLI::RstScaleWidthLI()", 2 * static_cast<std::size_t>(channels_)) &&
           make_table(source_width_, target_, 1, table_);
}

template <int channels>
int RstScaleWidthLI::read_pixels(unsigned char* out)
{
    unsigned char* line = line_.get();
    // The row is read one pixel into the buffer, leaving room in front for the copy of the first
    // pixel.
    if (upstream()->read(line + channels) != source_row_bytes_)
        return 0;
    std::memcpy(line, line + channels, channels);
    // Because of the shift this is the offset of the last real pixel. With 5 pixels of 3 channels
    // it is byte 15, and the copy goes to byte 18.
    const std::size_t last = static_cast<std::size_t>(source_width_) * channels;
    std::memcpy(line + last + channels, line + last, channels);
    const std::int32_t* table = table_.data();
    for (std::uint32_t i = 0; i < target_width_; ++i, out += channels) {
        const std::int32_t e = table[i];
        const unsigned char* a = line + static_cast<std::size_t>(e >> 12) * channels;
        const std::int32_t f = e & 4095;
        // The weights add up to 4096 and 2048 rounds, so the result stays within 255. Values 10
        // and 20 with f = 1024 give 53248 >> 12 = 13.
        for (int s = 0; s < channels; ++s)
            out[s] = static_cast<unsigned char>((a[s] * (4096 - f) + a[s + channels] * f + 2048) >> 12);
    }
    return output_row_bytes_;
}

RstRead* RstScaleWidthLI8::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, nullptr, li_leaf_layout<1>,
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthLI8(in, t); },
        "RstScaleWidthLI8::create()");
}

RstRead* RstScaleWidthLI24::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, nullptr, li_leaf_layout<3>,
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthLI24(in, t); },
        "RstScaleWidthLI24::create()");
}

RstRead* RstScaleWidthLI32::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, nullptr, li_leaf_layout<4>,
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthLI32(in, t); },
        "RstScaleWidthLI32::create()");
}

RstRead* RstScaleHeightLI::create(RstRead* input, unsigned target)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeightLI::create()");
    const RstHeader h(input);
    // An unchanged height returns the input before the layout test, so it works for any layout.
    if (std::int64_t{target} == h.height)
        return rst_create_end(input, guard);
    if (!rst_is_bytes(h) || h.colormap)
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleHeightLI::create()");
    if (!rst_scale_height_fits(h, target))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeightLI::create()");
    return rst_create_end(new (std::nothrow) RstScaleHeightLI(input, target), guard);
}

bool RstScaleHeightLI::initiate()
{
    if (!allocate_line(upper_, "RstScaleHeightLI::RstScaleHeightLI()") ||
        !allocate_line(lower_, "RstScaleHeightLI::RstScaleHeightLI()"))
        return false;
    // The first source line is read here, so the buffers have to exist before this call.
    restart();
    return true;
}

bool RstScaleHeightLI::read_line(unsigned char* buf)
{
    return upstream()->read(buf) == line_bytes_;
}

void RstScaleHeightLI::restart()
{
    // The test of lower_ lets a restart before allocation fail quietly; read then returns 0 as
    // long as first_line_ is false.
    first_line_ = lower_ && read_line(lower_.get());
    lines_consumed_ = 2;
    step_ = height_step();
    position_ = step_ / 2 + 2048;
}

int RstScaleHeightLI::read(unsigned char* line)
{
    if (!first_line_ || !give_line())
        return 0;
    const std::size_t n = static_cast<std::size_t>(line_bytes_);
    const std::uint64_t k = position_ >> 12;
    const std::uint32_t f = static_cast<std::uint32_t>(position_ & 4095);
    if (k == 0) {
        std::memcpy(line, lower_.get(), n);
    } else if (k >= source_height_) {
        // Lines consumed counts bordered rows (the replicated top row first), so the input stands at source
        // line lines consumed - 1 and the lower buffer holds line lines consumed - 2: bring it to the last.
        if (lines_consumed_ < std::uint64_t{source_height_} + 1) {
            skip_to(source_height_);
            if (lines_consumed_ != source_height_ || !read_line(lower_.get()))
                return 0;
            ++lines_consumed_;
        }
        std::memcpy(line, lower_.get(), n);
    } else {
        // The blend needs rows k and k + 1. A d of -2 means both are held, -1 that the lower one
        // becomes the upper, and 0 or more that neither is held. From 4 to 8 lines, position 5120
        // gives k = 1 and d = -1, and position 7168 gives d = -2 and reuses both lines.
        const std::int64_t d = static_cast<std::int64_t>(k) - lines_consumed_;
        if (d == -1) {
            std::swap(upper_, lower_);
            if (!read_line(lower_.get()))
                return 0;
            ++lines_consumed_;
        } else if (d >= 0) {
            skip_to(k);
            if (lines_consumed_ != k || !read_line(upper_.get()) || !read_line(lower_.get()))
                return 0;
            lines_consumed_ += 2;
        }
        const unsigned char* up = upper_.get();
        const unsigned char* lo = lower_.get();
        for (std::size_t i = 0; i < n; ++i)
            line[i] = static_cast<unsigned char>((up[i] * (4096 - f) + lo[i] * f + 2048) >> 12);
    }
    position_ += step_;
    return line_bytes_;
}

// Fills five numbers per output pixel: the offset of the leftmost of four neighbouring source
// pixels, with 12 fraction bits, and the weights of the four. An allocation failure is reported
// and returns false.
bool RstScaleWidthCC::make_table(std::int32_t source_width, std::int32_t target, std::int32_t channels,
                                 std::vector<std::int32_t>& table)
{
    const std::int64_t n = target < 0 ? -std::int64_t{target} : target;
    try {
        table.resize(static_cast<std::size_t>(5 * n));
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstScaleWidthCC::make_table()");
        return false;
    }
    const std::int32_t step = static_cast<std::int32_t>((std::int64_t{source_width} << 12) / target);
    // The constant 6144 is one and a half pixels, which puts source pixel 0 at index 2 and so
    // assumes two extra pixels before the line. It also keeps x at 1 or more, so x - 1 below is
    // not negative.
    std::int64_t position = step / 2 + 6144 + (target < 0 ? std::int64_t{source_width} << 12 : 0);
    for (std::int64_t i = 0; i < n; ++i, position += step) {
        const std::int64_t x = position >> 12;
        const std::int64_t f = position & 4095;
        std::int32_t* entry = table.data() + 5 * i;
        entry[0] = static_cast<std::int32_t>((x - 1) * channels * 4096);
        // The weights are looked up by distance from the position, which is f past pixel x. From 4
        // to 8 pixels the first position is 7168, so x = 1 and f = 3072, with distances 7168,
        // 3072, 1024 and 5120.
        entry[1] = rst_cc_outer_weight(4096 + f);
        entry[2] = rst_cc_inner_weight(f);
        entry[3] = rst_cc_inner_weight(4096 - f);
        entry[4] = rst_cc_outer_weight(8192 - f);
    }
    return true;
}
