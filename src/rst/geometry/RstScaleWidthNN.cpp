/*
 * Resamples a line by looking up one source pixel for each output pixel in a table built once. The
 * general create picks a leaf by layout, and the leaf creates pass their layout test and
 * constructor to rst_scale_width_leaf. initiate must succeed before the first read, since it
 * allocates the source line and fills the table the reads share. Reduction, enlargement and
 * mirroring then run through the same copy loop.
 */
#include "geometry/RstScaleWidthNN.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "geometry/RstScaleLayout.h"

// The layout is tested first, so an unsupported one is refused even when the target equals the
// source width, where a leaf's own create would return the input.
RstRead* RstScaleWidthNN::create(RstRead* input, int target)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleWidthNN::create()");
    const RstHeader h(input);
    RstRead* made = nullptr;
    if (rst_is_bilevel(h))
        made = RstScaleWidthNN1::create(input, target);
    else if (rst_is_bytes(h, 1))
        made = RstScaleWidthNN8::create(input, target);
    else if (rst_is_bytes(h, 3))
        made = RstScaleWidthNN24::create(input, target);
    else if (rst_is_bytes(h, 4))
        made = RstScaleWidthNN32::create(input, target);
    else
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleWidthNN::create()");
    return rst_create_end(made, guard);
}

// Starts half a step in, at the centre of the first output pixel. Source width 10 and target 4
// give step 10240 and positions 5120, 15360, 25600, 35840, hence pixels 1, 3, 6, 8; target -4
// starts at 40960 - 5120 and yields 8, 6, 3, 1.
void RstScaleWidthNN::make_index(std::int32_t source_width, std::int32_t target, std::uint32_t* index)
{
    const std::int32_t step = static_cast<std::int32_t>((std::int64_t{source_width} << 12) / target);
    // 64-bit positions: at the widest source the step after the last pixel passes the 32-bit range.
    std::int64_t position = step / 2 + (target < 0 ? std::int64_t{source_width} << 12 : 0);
    const std::int64_t n = target < 0 ? -std::int64_t{target} : target;
    // A step of -1 halves to 0, so a mirrored line then starts at exactly source_width << 12, one
    // pixel past the end; the minimum catches that.
    for (std::int64_t i = 0; i < n; ++i, position += step)
        // Only targets far beyond 2048 pixels per source pixel reach past the line: held at its end.
        index[i] = static_cast<std::uint32_t>(std::min<std::int64_t>(position >> 12, source_width - 1));
}

bool RstScaleWidthNN::initiate()
{
    if (!allocate_source_line(source_, "RstScaleWidthNN::RstScaleWidthNN()"))
        return false;
    index_.reset(new (std::nothrow) std::uint32_t[target_width_]);
    if (!index_) {
        rst_report(RST_NO_MEMORY, "RstScaleWidthNN::RstScaleWidthNN()");
        return false;
    }
    make_index(source_width_, target_, index_.get());
    const std::uint32_t u = unit();
    // Turns pixel numbers into byte offsets, so the byte leaves need no multiplication per pixel:
    // pixel 5 of a 3-byte layout becomes 15.
    if (u != 1)
        for (std::uint32_t i = 0; i < target_width_; ++i)
            index_[i] *= u;
    return true;
}

RstRead* RstScaleWidthNN1::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, nullptr, rst_is_bilevel,
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthNN1(in, t); },
        "RstScaleWidthNN1::create()");
}

int RstScaleWidthNN1::read(unsigned char* line)
{
    const unsigned char* src = source_.get();
    if (!read_source(source_.get()))
        return 0;
    // The loop only sets bits, so the line must start at zero; this also keeps the padding bits
    // after the last pixel 0.
    std::memset(line, 0, static_cast<std::size_t>(output_row_bytes_));
    const std::uint32_t* index = index_.get();
    for (std::uint32_t i = 0; i < target_width_; ++i) {
        const std::uint32_t e = index[i];
        if (src[e >> 3] & (0x80u >> (e & 7)))
            line[i >> 3] = static_cast<unsigned char>(line[i >> 3] | (0x80u >> (i & 7)));
    }
    return output_row_bytes_;
}

template <int size>
int RstScaleWidthNNBytes<size>::read(unsigned char* line)
{
    const unsigned char* src = this->source_.get();
    if (!this->read_source(this->source_.get()))
        return 0;
    const std::uint32_t* index = this->index_.get();
    const std::uint32_t n = this->target_width_;
    for (std::uint32_t i = 0; i < n; ++i, line += size)
        std::memcpy(line, src + index[i], size);
    return this->output_row_bytes_;
}

// read is defined in this source file, so the pixel sizes the leaves derive from must be
// instantiated here to link elsewhere.
template class RstScaleWidthNNBytes<1>;
template class RstScaleWidthNNBytes<3>;
template class RstScaleWidthNNBytes<4>;

RstRead* RstScaleWidthNN8::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, nullptr, [](const RstHeader& h) { return rst_is_bytes(h, 1); },
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthNN8(in, t); },
        "RstScaleWidthNN8::create()");
}

RstRead* RstScaleWidthNN24::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, nullptr, [](const RstHeader& h) { return rst_is_bytes(h, 3); },
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthNN24(in, t); },
        "RstScaleWidthNN24::create()");
}

RstRead* RstScaleWidthNN32::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, nullptr, [](const RstHeader& h) { return rst_is_bytes(h, 4); },
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthNN32(in, t); },
        "RstScaleWidthNN32::create()");
}
