/*
 * Holds what the width and height scalers share: size checks, the sizes fixed at construction,
 * line buffers, header changes and the common create sequence. Constructors clamp targets and
 * cannot report an error, so the checks have to run before a stage is made. Height scalers count
 * the input lines they have consumed, and that count must match the real position of the input for
 * skipping to land on the right line.
 */
#include "geometry/RstScaleWidth.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int32_t>::max();

} // namespace

bool rst_scale_width_fits(const RstHeader& source, std::int64_t target)
{
    // The magnitude is taken in 64 bits, so even the most negative int target has one.
    const std::int64_t t = target < 0 ? -target : target;
    if (!rst_width_within_limit(source.width) || !rst_width_within_limit(t))
        return false;
    const std::int64_t bytes = rst_line_bytes64(t, source.samples_per_pixel, source.bits_per_sample);
    return bytes >= 0 && bytes <= kMaxInt;
}

bool rst_scale_height_fits(const RstHeader& source, std::int64_t target)
{
    return rst_width_within_limit(source.width) && source.height >= 1 && source.height <= rst_scale_max_height &&
           target >= 1 && target <= kMaxInt;
}

bool rst_scale_source_fits(const RstHeader& source, std::int64_t width, std::int64_t height)
{
    // Unchanged sizes pass at any source width. A mirrored target of the same width does not count
    // as unchanged, since -w differs from w.
    return (width == source.width && height == source.height) || rst_width_within_limit(source.width);
}

RstScaleWidth::RstScaleWidth(RstRead* input, std::int64_t target) : RstProcess(input)
{
    set_sizes(input, target);
}

RstScaleWidth::RstScaleWidth(RstRead* input, std::uint32_t numerator, std::uint32_t denominator)
    : RstProcess(input)
{
    const RstHeader h(input);
    // The product of a 32-bit width and numerator fits in 64 bits, and the division rounds down:
    // 1000 x 2 / 3 gives 666. A zero denominator yields target 0.
    set_sizes(input, denominator ? std::int64_t{h.width} * numerator / denominator : 0);
}

void RstScaleWidth::set_sizes(RstRead* input, std::int64_t target)
{
    const RstHeader h(input);
    source_width_ = h.width;
    samples_ = h.samples_per_pixel;
    bits_ = h.bits_per_sample;
    target_width_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(target, 0, kMaxInt));
    source_row_bytes_ = input->row_bytes();
    const std::int64_t out = rst_line_bytes64(target_width_, samples_, bits_);
    // A line size that is negative or beyond int32 is stored as 0.
    output_row_bytes_ = static_cast<std::int32_t>(out < 0 || out > kMaxInt ? 0 : out);
}

void RstScaleWidth::header(RstHeader& out)
{
    upstream()->header(out);
    out.width = static_cast<std::int32_t>(target_width_);
}

bool RstScaleWidth::allocate_source_line(RstArrayPtr<unsigned char>& buf, const char* text, std::size_t extra)
{
    const std::int64_t line = rst_line_bytes64(source_width_, samples_, bits_);
    // Takes the larger of the computed line and the input's own row size, and at least one byte,
    // so a negative computed size never reaches the allocation. The extra bytes are zeroed with
    // the rest.
    const std::size_t size = static_cast<std::size_t>(std::max<std::int64_t>({line, source_row_bytes_, 1})) + extra;
    buf.reset(new (std::nothrow) unsigned char[size]());
    if (!buf) {
        rst_report(RST_NO_MEMORY, text);
        return false;
    }
    return true;
}

RstScaleHeight::RstScaleHeight(RstRead* input, std::uint32_t target) : RstProcess(input)
{
    set_sizes(input, target);
}

RstScaleHeight::RstScaleHeight(RstRead* input, std::uint32_t numerator, std::uint32_t denominator)
    : RstProcess(input)
{
    const RstHeader h(input);
    set_sizes(input, denominator ? std::int64_t{h.height} * numerator / denominator : 0);
}

void RstScaleHeight::set_sizes(RstRead* input, std::int64_t target)
{
    const RstHeader h(input);
    source_height_ = static_cast<std::uint32_t>(std::max<std::int32_t>(h.height, 0));
    target_height_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(target, 0, kMaxInt));
    line_bytes_ = input->row_bytes();
}

void RstScaleHeight::header(RstHeader& out)
{
    upstream()->header(out);
    out.height = static_cast<std::int32_t>(target_height_);
}

void RstScaleHeight::reset()
{
    upstream()->reset();
    lines_consumed_ = 0;
    lines_given_ = 0;
    // Called last, so a derived class restarts with the input rewound and both counters at 0.
    restart();
}

void rst_scale_skip_to(RstRead* input, std::uint32_t& consumed, std::uint64_t line)
{
    // Input lines only move forward; a line already passed is left to the caller.
    if (line <= consumed)
        return;
    // Only the lines skip reports are counted, so a short or failed skip leaves consumed at the
    // true position.
    const int done = input->skip(static_cast<unsigned>(line - consumed));
    if (done > 0)
        consumed += static_cast<std::uint32_t>(done);
}

std::uint32_t RstScaleHeight::height_step() const
{
    // Source lines per output line in Q12, rounded down: 3000 to 2000 gives 6144, which is 1.5 x
    // 4096. The shift is done in 32 bits, so source heights must stay below 2^20.
    return target_height_ ? (source_height_ << 12) / target_height_ : 0;
}

bool RstScaleHeight::allocate_line(RstArrayPtr<unsigned char>& buf, const char* text)
{
    buf.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(std::max(line_bytes_, 1))]());
    if (!buf) {
        rst_report(RST_NO_MEMORY, text);
        return false;
    }
    return true;
}

RstRead* rst_scale_width_leaf(RstRead* input, int target, bool (*size_ok)(std::int64_t width, std::int64_t target),
                              bool (*layout)(const RstHeader&), RstRead* (*make)(RstRead*, int), const char* text)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    const RstHeader h(input);
    // An unchanged width returns the input itself before the size and layout checks, so layouts
    // the scaler would refuse still pass through.
    if (target == h.width)
        return rst_create_end(input, guard);
    if (size_ok && !size_ok(h.width, target))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    // Layout is judged before the width limits, so an input failing both reports the unsupported
    // layout.
    if (!layout(h))
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, text);
    if (!rst_scale_width_fits(h, target))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    // A negative target reaches make with its sign, leaving any mirroring to it.
    return rst_create_end(make(input, target), guard);
}
