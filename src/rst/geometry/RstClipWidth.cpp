/*
 * Cuts a range of columns out of uncoded lines, by byte copy where the range starts on a byte and
 * by bit shift where it does not. The constructor turns x and width into a byte offset, an output
 * size and a mask for the last byte; initiate checks these against the input's real line size and
 * allocates the source line. It must have succeeded before a read, which fetches a whole input
 * line into source_ and builds the output from it.
 */
#include "geometry/RstClipWidth.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/RstBigEndianWord.h"
#include "geometry/RstClipWidthRLE.h"

namespace {

enum class Layout { bit_shift, byte_copy, none };

// One-sample 1-bit lines are split by x: 16 starts on a byte and is copied, 13 starts inside one
// and is shifted. A 1-bit line with several samples falls through to the switch and has no layout.
Layout layout_of(const RstHeader& h, unsigned x)
{
    if (h.bits_per_sample == 1 && h.samples_per_pixel == 1)
        return x % 8 != 0 ? Layout::bit_shift : Layout::byte_copy;
    switch (h.bits_per_sample) {
    case 8:
    case 16:
    case 24:
    case 32:
        return h.samples_per_pixel > 0 ? Layout::byte_copy : Layout::none;
    default:
        return Layout::none;
    }
}

// The checks every uncoded member's create starts with; false after a report. `input` is already
// non-null.
bool x_inside(const RstHeader& h, unsigned x, const char* text)
{
    if (x >= static_cast<std::uint64_t>(std::max<std::int32_t>(h.width, 0))) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return false;
    }
    return true;
}

// The full line is recognised before the x, coding and layout checks, so such an input is returned
// whatever its coding.
bool whole_line(const RstHeader& h, unsigned x, unsigned width)
{
    return x == 0 && width >= static_cast<std::uint64_t>(std::max<std::int32_t>(h.width, 0));
}

// Repeats the checks of RstClipWidth::create because the members' creates can also be called
// directly; a layout that belongs to the other member is refused.
template <class Member>
RstRead* create_member(RstRead* input, unsigned x, unsigned width, Layout wanted, const char* text)
{
    if (!input || width == 0) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    const RstHeader h(input);
    if (whole_line(h, x, width))
        return input;
    RstCreateGuard guard(input);
    if (!x_inside(h, x, text))
        return nullptr;
    if (h.encode_type != RST_ENCODE_RAW || layout_of(h, x) != wanted) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) Member(input, x, width), guard);
}

} // namespace

RstRead* RstClipWidth::create(RstRead* input, unsigned x, unsigned width)
{
    if (!input || width == 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstClipWidth::create()");
        return nullptr;
    }
    const RstHeader h(input);
    if (whole_line(h, x, width))
        return input;
    RstCreateGuard guard(input);
    // Run lines leave before the x check because RstClipWidthRLE makes its own and reports under
    // its own name.
    if (h.encode_type == RST_ENCODE_RLE)
        return rst_create_end(RstClipWidthRLE::create(input, x, width), guard);
    if (!x_inside(h, x, "RstClipWidth::create()"))
        return nullptr;
    if (h.encode_type != RST_ENCODE_RAW) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstClipWidth::create()");
        return nullptr;
    }
    RstRead* made = nullptr;
    switch (layout_of(h, x)) {
    case Layout::bit_shift:
        made = RstClipWidthIS::create(input, x, width);
        break;
    case Layout::byte_copy:
        made = RstClipWidthBS::create(input, x, width);
        break;
    case Layout::none:
        rst_report(RST_UNSUPPORTED_OPTION, "RstClipWidth::create()");
        return nullptr;
    }
    return rst_create_end(made, guard);
}

// Relies on create having refused x at or past the image width and a width of 0, so w is at least
// 1 and output_bytes_ is never 0 for the layouts create accepts.
RstClipWidth::RstClipWidth(RstRead* input, unsigned x, unsigned width) : RstProcess(input)
{
    const RstHeader h(input);
    const std::int64_t image_width = std::max<std::int32_t>(h.width, 0);
    const std::int64_t w = std::min<std::int64_t>(width, image_width - x);
    width_ = static_cast<std::uint32_t>(w);
    const std::int64_t bits = std::int64_t{h.bits_per_sample} * h.samples_per_pixel;
    if (bits == 1) {
        source_offset_ = static_cast<std::int32_t>(x / 8);
        output_bytes_ = static_cast<std::int32_t>((w + 7) / 8);
        // For w = 10 the output is 2 bytes and the mask 0xC0, keeping the two pixels that spill
        // into the second byte.
        if (w % 8 != 0)
            last_mask_ = static_cast<unsigned char>(0xFF << (8 - w % 8));
    } else {
        // Byte-copy layouts have whole bytes per pixel; a line too long for an int is refused by
        // initiate.
        const std::int64_t offset = bits * x / 8;
        // Three 8-bit samples with x = 10 and w = 5 give an offset of 30 and 15 bytes. The
        // products are formed in 64 bits, so an oversized line shows up as -1 instead of wrapping.
        const std::int64_t bytes = bits * w / 8;
        source_offset_ = offset > INT32_MAX ? -1 : static_cast<std::int32_t>(offset);
        output_bytes_ = bytes > INT32_MAX ? -1 : static_cast<std::int32_t>(bytes);
    }
}

void RstClipWidth::header(RstHeader& out)
{
    upstream()->header(out);
    out.width = static_cast<std::int32_t>(width_);
}

bool RstClipWidth::initiate()
{
    source_bytes_ = upstream()->row_bytes();
    const std::int64_t line = RstHeader(upstream()).line_bytes64();
    // The kept bytes must lie inside both the line the header describes and the source buffer.
    if (source_bytes_ <= 0 || output_bytes_ < 0 || source_offset_ < 0 || line < 0 ||
        std::int64_t{source_offset_} + output_bytes_ > std::min<std::int64_t>(line, source_bytes_)) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstClipWidth::initiate()");
        return false;
    }
    source_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(source_bytes_)]);
    if (!source_) {
        rst_report(RST_NO_MEMORY, "RstClipWidth::initiate()");
        return false;
    }
    return true;
}

bool RstClipWidth::read_source()
{
    // A short line counts as a failure, so no stale bytes of the previous line are passed on.
    return upstream()->read(source_.get()) == source_bytes_;
}

RstRead* RstClipWidthBS::create(RstRead* input, unsigned x, unsigned width)
{
    return create_member<RstClipWidthBS>(input, x, width, Layout::byte_copy, "RstClipWidthBS::create()");
}

int RstClipWidthBS::read(unsigned char* line)
{
    if (!read_source())
        return 0;
    std::memcpy(line, source_.get() + source_offset_, static_cast<std::size_t>(output_bytes_));
    // Only 1-bit lines have a mask other than 0xFF; for byte layouts this changes nothing.
    line[output_bytes_ - 1] &= last_mask_;
    return output_bytes_;
}

RstRead* RstClipWidthIS::create(RstRead* input, unsigned x, unsigned width)
{
    return create_member<RstClipWidthIS>(input, x, width, Layout::bit_shift, "RstClipWidthIS::create()");
}

int RstClipWidthIS::read(unsigned char* line)
{
    if (!read_source())
        return 0;
    const unsigned char* p = source_.get() + source_offset_;
    const int n = output_bytes_;
    // This member is built only for x not a multiple of 8, so s and r both lie in 1 to 7 and
    // neither shift spans a whole byte.
    const unsigned s = shift_;
    const unsigned r = 8 - s;
    int k = 0;
    // Eight output bytes need nine source bytes, the ninth giving its top s bits. The bound keeps
    // p[k + 8] within the n source bytes initiate checked: for n = 20 the loop runs at k = 0 and
    // 8, leaving bytes 16 to 19 for the code below.
    for (; k + 8 < n; k += 8)
        rst_store_be64(line + k, (rst_load_be64(p + k) << s) | (p[k + 8] >> r));
    for (; k < n - 1; ++k)
        line[k] = static_cast<unsigned char>((p[k] << s) | (p[k + 1] >> r));
    // The last output byte may need pixels from one more source byte, which need not exist. In a
    // 16-pixel line with x = 5 and 11 pixels kept, n is 2 and the source ends there, so zeros are
    // shifted in.
    if (source_offset_ + n < source_bytes_)
        line[n - 1] = static_cast<unsigned char>((p[n - 1] << s) | (p[n] >> r));
    else
        line[n - 1] = static_cast<unsigned char>(p[n - 1] << s);
    // Clears pixels right of the kept range that the shift brought along.
    line[n - 1] &= last_mask_;
    return n;
}
