/*
 * Scales height by giving one whole source line for each output line, without blending. The
 * general create compares the target with the source height and hands over to the repeating or the
 * dropping class. Both keep a source position with 12 fraction bits that moves one step per line
 * delivered or skipped, and its whole part names the source line wanted. The input can only be
 * read forwards, so the code relies on positions that do not fall until a restart.
 */
#include "geometry/RstScaleHeight0D.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

bool zero_order_coding(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RAW || h.encode_type == RST_ENCODE_RLE || h.encode_type == RST_ENCODE_RLE_N;
}

// The leaves' common checks; `enlarging` tells which side of the source height the target must lie on.
template <class Leaf>
RstRead* create_leaf(RstRead* input, unsigned target, int phase, bool enlarging, const char* text)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    const RstHeader h(input);
    if (!zero_order_coding(h))
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, text);
    // Widening keeps a target above the int range comparable with the signed height. A target
    // equal to the source height is refused in both directions; the general create returns the
    // input before it gets here.
    const std::int64_t t = target;
    if ((enlarging ? t <= h.height : t >= h.height) || !rst_scale_height_fits(h, t))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    return rst_create_end(Leaf::make(input, target, phase), guard);
}

} // namespace

RstRead* RstScaleHeight0D::create(RstRead* input, unsigned target, int phase)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeight0D::create()");
    const RstHeader h(input);
    if (!zero_order_coding(h))
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleHeight0D::create()");
    const std::int64_t t = target;
    if (t == h.height)
        return rst_create_end(input, guard);
    if (!rst_scale_height_fits(h, t))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeight0D::create()");
    RstRead* made = t > h.height ? RstScaleHeight0DE::create(input, target, phase)
                                 : RstScaleHeight0DR::create(input, target, phase);
    return rst_create_end(made, guard);
}

void RstScaleHeight0D::restart()
{
    step_ = height_step();
    position_ = phase_ == 0 ? step_ / 2 : 0;
}

int RstScaleHeight0D::skip(unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        if (!give_line())
            return static_cast<int>(i);
        position_ += step_;
    }
    return static_cast<int>(n);
}

RstRead* RstScaleHeight0DE::create(RstRead* input, unsigned target, int phase)
{
    // A local struct shares this member's access to the constructor, which the free template
    // create_leaf lacks.
    struct Make {
        static RstRead* make(RstRead* in, unsigned t, int p) { return new (std::nothrow) RstScaleHeight0DE(in, t, p); }
    };
    return create_leaf<Make>(input, target, phase, true, "RstScaleHeight0DE::create()");
}

bool RstScaleHeight0DE::initiate()
{
    return allocate_line(saved_, "RstScaleHeight0DE::initiate()");
}

int RstScaleHeight0DE::read(unsigned char* line)
{
    if (!give_line())
        return 0;
    const std::uint64_t k = position_ >> 12;
    // A line below the consumed count has already left the input, so the saved copy is the one
    // source for it.
    if (k < lines_consumed_) {
        std::memcpy(line, saved_.get(), static_cast<std::size_t>(saved_count_));
    } else {
        skip_to(k);
        const int n = upstream()->read(line);
        saved_count_ = std::clamp(n, 0, line_bytes_);
        if (saved_count_ == 0)
            return 0;
        ++lines_consumed_;
        // The copy is made just when the next position still falls on this line. As positions
        // grow, a line not saved here is not asked for again, even after a skip.
        if ((position_ + step_) >> 12 < lines_consumed_)
            std::memcpy(saved_.get(), line, static_cast<std::size_t>(saved_count_));
    }
    position_ += step_;
    return saved_count_;
}

RstRead* RstScaleHeight0DR::create(RstRead* input, unsigned target, int phase)
{
    struct Make {
        static RstRead* make(RstRead* in, unsigned t, int p) { return new (std::nothrow) RstScaleHeight0DR(in, t, p); }
    };
    return create_leaf<Make>(input, target, phase, false, "RstScaleHeight0DR::create()");
}

int RstScaleHeight0DR::read(unsigned char* line)
{
    if (!give_line())
        return 0;
    skip_to(position_ >> 12);
    const int n = upstream()->read(line);
    if (n <= 0)
        return 0;
    ++lines_consumed_;
    position_ += step_;
    return n;
}
