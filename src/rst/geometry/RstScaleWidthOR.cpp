/*
 * Shrinks bilevel images by giving each output bit a span of source bits or lines and ORing the
 * span, so thin marks survive the reduction. The width scaler computes its span bounds once in
 * initiate and tests them on each line with rst_any_bit. The height scaler keeps a running Q12
 * position instead and merges source lines as it reads them. Both creates hand enlargements to
 * other scalers, so the reductions here can rely on spans that are never empty.
 */
#include "geometry/RstScaleWidthOR.h"

#include <cstring>
#include <new>

#include "geometry/RstScaleHeight0D.h"
#include "geometry/RstScaleLayout.h"
#include "geometry/RstScaleWidthNN.h"

// Masks the two end bytes and tests those between whole. For [3, 13) the end bytes are 0 and 1,
// head is 0x1F (bits 3 to 7) and tail is 0xF8 (bits 8 to 12). The empty-span test must come first,
// because to - 1 would wrap at 0.
bool rst_any_bit(const unsigned char* line, std::uint32_t from, std::uint32_t to)
{
    if (from >= to)
        return false;
    const std::uint32_t first = from >> 3;
    const std::uint32_t last = (to - 1) >> 3;
    const unsigned head = 0xFFu >> (from & 7);
    const unsigned tail = (0xFF00u >> (((to - 1) & 7) + 1)) & 0xFFu;
    // Within a single byte both masks must apply together, or bits outside the span would count.
    if (first == last)
        return (line[first] & head & tail) != 0;
    if (line[first] & head || line[last] & tail)
        return true;
    for (std::uint32_t i = first + 1; i < last; ++i)
        if (line[i])
            return true;
    return false;
}

RstRead* RstScaleWidthOR::create(RstRead* input, int target)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleWidthOR::create()");
    const RstHeader h(input);
    if (target == h.width)
        return rst_create_end(input, guard);
    if (!rst_is_bilevel(h))
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleWidthOR::create()");
    if ((target < 0 ? -std::int64_t{target} : target) > h.width)
        return rst_create_end(RstScaleWidthNN::create(input, target), guard);
    if (!rst_scale_width_fits(h, target))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleWidthOR::create()");
    return rst_create_end(new (std::nothrow) RstScaleWidthOR(input, target), guard);
}

bool RstScaleWidthOR::initiate()
{
    if (!allocate_source_line(source_, "RstScaleWidthOR::RstScaleWidthOR()"))
        return false;
    bounds_.reset(new (std::nothrow) std::uint32_t[std::size_t{target_width_} + 1]);
    if (!bounds_) {
        rst_report(RST_NO_MEMORY, "RstScaleWidthOR::RstScaleWidthOR()");
        return false;
    }
    // Bounds are multiples of the step rounded to the nearest pixel. Width 10 and target 4 give
    // step 10240 and bounds 0, 3, 5, 8, 10; target -4 gives the same bounds descending. Neighbours
    // share a bound, so spans neither overlap nor leave gaps, and as |target| is at most the
    // width, each holds at least one pixel.
    const std::int32_t step = static_cast<std::int32_t>((std::int64_t{source_width_} << 12) / target_);
    // 64-bit positions: at the widest source the step after the last bound passes the 32-bit range.
    std::int64_t position = 2048 + (target_ < 0 ? std::int64_t{source_width_} << 12 : 0);
    for (std::uint32_t i = 0; i <= target_width_; ++i, position += step)
        bounds_[i] = static_cast<std::uint32_t>(position >> 12);
    return true;
}

int RstScaleWidthOR::read(unsigned char* line)
{
    if (!read_source(source_.get()))
        return 0;
    std::memset(line, 0, static_cast<std::size_t>(output_row_bytes_));
    const unsigned char* src = source_.get();
    const std::uint32_t* b = bounds_.get();
    const bool mirrored = target_ < 0;
    for (std::uint32_t i = 0; i < target_width_; ++i) {
        // Mirrored bounds descend, so they are swapped to keep from below to.
        const std::uint32_t from = mirrored ? b[i + 1] : b[i];
        const std::uint32_t to = mirrored ? b[i] : b[i + 1];
        if (rst_any_bit(src, from, to))
            line[i >> 3] = static_cast<unsigned char>(line[i >> 3] | (0x80u >> (i & 7)));
    }
    return output_row_bytes_;
}

RstRead* RstScaleHeightOR::create(RstRead* input, unsigned target)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeightOR::create()");
    const RstHeader h(input);
    if (std::int64_t{target} == h.height)
        return rst_create_end(input, guard);
    if (!rst_is_bilevel(h))
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleHeightOR::create()");
    if (std::int64_t{target} > h.height)
        return rst_create_end(RstScaleHeight0D::create(input, target), guard);
    if (!rst_scale_height_fits(h, target))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeightOR::create()");
    return rst_create_end(new (std::nothrow) RstScaleHeightOR(input, target), guard);
}

bool RstScaleHeightOR::initiate()
{
    return allocate_line(second_, "RstScaleHeightOR::RstScaleHeightOR()");
}

void RstScaleHeightOR::restart()
{
    step_ = height_step();
    position_ = 0;
}

int RstScaleHeightOR::read(unsigned char* line)
{
    // The line is counted before any input is read, so a read that fails on a short source line
    // still uses up one of the target lines.
    if (!give_line())
        return 0;
    const int n = line_bytes_;
    if (upstream()->read(line) != n)
        return 0;
    ++lines_consumed_;
    unsigned char* other = second_.get();
    // Rounded end of this line's span, as a count of source lines. Height 10 and target 4 give
    // bounds 3, 5, 8, 10, so successive reads merge 3, 2, 3 and 2 lines. The first goes straight
    // into the output, the others through second_.
    const std::uint64_t bound = (position_ + step_ + 2048) >> 12;
    while (lines_consumed_ < bound) {
        if (upstream()->read(other) != n)
            return 0;
        for (int i = 0; i < n; ++i)
            line[i] = static_cast<unsigned char>(line[i] | other[i]);
        ++lines_consumed_;
    }
    position_ += step_;
    return n;
}
