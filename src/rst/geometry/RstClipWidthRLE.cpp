/*
 * Clips lines stored as runs without unpacking them: runs left of the range are passed over, the
 * first run to its right ends the line, and the rest are cut and moved left by left_. The common
 * base holds the kept range as inclusive columns, sizes the buffers in initiate and fetches input
 * lines; the two members differ in record form and in the line size they compute. initiate must
 * succeed before a read, because the reads depend on source_, line_size_ and input_width_.
 */
#include "geometry/RstClipWidthRLE.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/RstRLELine.h"
#include "geometry/RstRunWalk.h"

namespace {

// The create of both members; `is_run_line` tests the input's layout.
template <class Member>
RstRead* create_clip(RstRead* input, unsigned x, unsigned width, bool (*is_run_line)(const RstHeader&),
                     const char* text)
{
    if (!input || width == 0) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    const RstHeader h(input);
    const std::int64_t image_width = std::max<std::int32_t>(h.width, 0);
    // Tested before the layout, so an input whose full width is kept comes back even if it holds
    // no run lines.
    if (x == 0 && width >= image_width)
        return input;
    RstCreateGuard guard(input);
    if (x >= image_width) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    if (!is_run_line(h)) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) Member(input, x, width), guard);
}

bool is_rle(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RLE && h.bits_per_sample == 1 && h.samples_per_pixel == 1;
}

bool is_rlen(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RLE_N && h.samples_per_pixel == 1;
}

} // namespace

// right_ is the last kept column, not one past it, and is computed in 64 bits so that x + width
// cannot wrap. A line of 100 with x = 90 and width = 20 gives 109, cut to 99, a clipped width of
// 10.
RstClipWidthRLECommon::RstClipWidthRLECommon(RstRead* input, unsigned x, unsigned width)
    : RstProcess(input), left_(x), right_(std::int64_t{x} + width - 1)
{
    const std::int64_t image_width = std::max<std::int32_t>(RstHeader(input).width, 0);
    if (right_ >= image_width)
        right_ = image_width - 1;
}

void RstClipWidthRLECommon::header(RstHeader& out)
{
    upstream()->header(out);
    out.width = static_cast<std::int32_t>(clipped_width());
}

bool RstClipWidthRLECommon::initiate()
{
    input_width_ = std::max<std::int32_t>(RstHeader(upstream()).width, 0);
    if (right_ >= input_width_)
        right_ = input_width_ - std::int64_t{1};
    source_bytes_ = upstream()->row_bytes();
    // Has to follow the adjustment of right_, since both versions of compute_line_size work from
    // clipped_width.
    const std::int64_t size = compute_line_size();
    if (source_bytes_ <= 0 || size > INT32_MAX) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstClipWidthRLECommon::initiate()");
        return false;
    }
    // Whole int32 words, so the source line can be read as runs.
    source_.reset(new (std::nothrow) unsigned char[(static_cast<std::size_t>(source_bytes_) + 3) & ~std::size_t{3}]);
    if (!source_) {
        rst_report(RST_NO_MEMORY, "RstClipWidthRLECommon::initiate()");
        return false;
    }
    line_size_ = static_cast<std::int32_t>(size);
    return true;
}

int RstClipWidthRLECommon::read_source()
{
    const int n = upstream()->read(source_.get());
    // The count is limited to the buffer size because the run walks take it as the number of bytes
    // they may read.
    return n <= 0 ? 0 : std::min(n, source_bytes_);
}

RstRead* RstClipWidthRLE::create(RstRead* input, unsigned x, unsigned width)
{
    return create_clip<RstClipWidthRLE>(input, x, width, is_rle, "RstClipWidthRLE::create()");
}

std::int64_t RstClipWidthRLE::compute_line_size()
{
    return rst_rle_line_bytes64(clipped_width());
}

int RstClipWidthRLE::read(unsigned char* line)
{
    const int n = read_source();
    if (n == 0)
        return 0;
    RstRunWalk walk(reinterpret_cast<const std::int32_t*>(source_.get()), n, input_width_);
    RstRLELine out(reinterpret_cast<std::int32_t*>(line), 0, line_size_);
    std::int32_t start = 0;
    std::int32_t end = 0;
    while (walk.next(start, end)) {
        // Run ends are inclusive, so a run ending exactly at left_ still gives one pixel.
        if (end < left_)
            continue;
        // Stopping here relies on the walk delivering runs in ascending order.
        if (start > right_)
            break;
        // With left_ = 10 and right_ = 19, a run 5 to 12 becomes 0 to 2 and a run 15 to 30 becomes
        // 5 to 9.
        const std::int64_t s = start > left_ ? start - left_ : 0;
        const std::int64_t e = std::min<std::int64_t>(end, right_) - left_;
        // A refused run ends the loop, but the line is still closed by put_end.
        if (!out.put(static_cast<std::int32_t>(s), static_cast<std::int32_t>(e)))
            break;
    }
    out.put_end();
    return out.length;
}

template <class Value>
RstRead* RstClipWidthRLEN<Value>::create(RstRead* input, unsigned x, unsigned width)
{
    return create_clip<RstClipWidthRLEN<Value>>(input, x, width, is_rlen, "RstClipWidthRLEN::create()");
}

template <class Value>
std::int64_t RstClipWidthRLEN<Value>::compute_line_size()
{
    // The worst case is one record for each kept pixel, plus the end mark: 10 columns need room
    // for 11 records.
    return (clipped_width() + 1) * rst_rlen_record_bytes;
}

template <class Value>
int RstClipWidthRLEN<Value>::read(unsigned char* line)
{
    const int n = read_source();
    if (n == 0)
        return 0;
    RstRunWalkN walk(source_.get(), n, input_width_);
    // One record is held back for the end mark, so it fits even when the runs fill the line.
    const int room = line_size_ / rst_rlen_record_bytes - 1;
    int emitted = 0;
    RstRLENRecord r;
    // Room is tested first, so a full line stops without taking another run from the walk.
    while (emitted < room && walk.next(r)) {
        if (r.end < left_)
            continue;
        if (r.start > right_)
            break;
        RstRLENRecord o;
        // Clearing the record first leaves no undefined bytes in the output, as an 8- or 16-bit
        // value need not fill the value field.
        std::memset(&o, 0, sizeof o);
        std::memcpy(o.value, r.value, sizeof(Value));
        o.start = static_cast<std::int32_t>(r.start > left_ ? r.start - left_ : 0);
        o.end = static_cast<std::int32_t>(std::min<std::int64_t>(r.end, right_) - left_);
        // Copied as bytes because line is a plain byte buffer with no promise of alignment for a
        // record.
        std::memcpy(line + std::size_t{rst_rlen_record_bytes} * emitted++, &o, sizeof o);
    }
    RstRLENRecord mark;
    std::memset(&mark, 0, sizeof mark);
    // A start and end of -1 close the line. A line with no run in the range consists of this mark
    // alone, and the returned size includes it.
    mark.start = -1;
    mark.end = -1;
    std::memcpy(line + std::size_t{rst_rlen_record_bytes} * emitted, &mark, sizeof mark);
    return (emitted + 1) * rst_rlen_record_bytes;
}

// The template bodies are defined here and the header declares these instances extern, so a
// further value type needs an entry in both places.
template class RstClipWidthRLEN<unsigned char>;
template class RstClipWidthRLEN<unsigned short int>;
template class RstClipWidthRLEN<unsigned int>;
