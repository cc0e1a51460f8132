#include "geometry/RstScalePP.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "geometry/RstScaleIAR.h"
#include "geometry/RstScaleLayout.h"

namespace {

std::int64_t magnitude(std::int64_t v)
{
    return v < 0 ? -v : v;
}

bool enlarges(std::int64_t width, std::int64_t target)
{
    return magnitude(target) >= width;
}

bool reduces(std::int64_t width, std::int64_t target)
{
    return magnitude(target) <= width;
}

// Start of output pixel i's span in Q12: from the left, or from the right end for a mirrored line.
std::int64_t span_start(std::int32_t width, std::int32_t target, std::int64_t step, std::int64_t i)
{
    return target < 0 ? (std::int64_t{width} << 12) - (i + 1) * step : i * step;
}

// The area mean of a 64-bit weighted sum over a span of `step`: truncated to 1/4096, then rounded.
inline unsigned char area_mean(std::uint64_t sum, std::uint64_t step)
{
    return static_cast<unsigned char>(((sum << 12) / step + 2048) >> 12);
}

bool height_layout(const RstHeader& h)
{
    return rst_is_bytes(h) && !h.colormap;
}

template <class Leaf>
RstRead* create_height_leaf(RstRead* input, unsigned target, bool enlarging, const char* text)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    const RstHeader h(input);
    const std::int64_t t = target;
    if (t == h.height)
        return rst_create_end(input, guard);
    if (enlarging ? t < h.height : t > h.height)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    if (!height_layout(h))
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, text);
    if (!rst_scale_height_fits(h, t))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    return rst_create_end(Leaf::make(input, target), guard);
}

} // namespace

RstRead* RstScaleWidthPP::create(RstRead* input, int target)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleWidthPP::create()");
    const std::int64_t w = RstHeader(input).width;
    RstRead* made = nullptr;
    if (w < magnitude(target))
        made = RstScaleWidthPPE::create(input, target);
    else if (target < 0 || w % target != 0)
        made = RstScaleWidthPPR::create(input, target);
    else
        made = RstScaleWidthIAR::create(input, static_cast<unsigned>(w / target));
    return rst_create_end(made, guard);
}

RstScaleWidthPP::RstScaleWidthPP(RstRead* input, int target)
    : RstScaleWidth(input, magnitude(target)), step_(0), target_(target)
{
    step_ = static_cast<std::int32_t>((std::int64_t{source_width_} << 12) / target);
}

bool RstScaleWidthPP::initiate()
{
    return allocate_source_line(source_, "RstScaleWidthPP::RstScaleWidthPP()", 4);
}

RstRead* RstScaleWidthPPE::create(RstRead* input, int target)
{
    RstCreateGuard guard(input);
    if (!input || target == 0 || !enlarges(RstHeader(input).width, target))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleWidthPPE::create()");
    const RstHeader h(input);
    RstRead* made = nullptr;
    if (h.colormap)
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleWidthPPE::create()");
    if (rst_is_bytes(h, 1))
        made = RstScaleWidthPPE8::create(input, target);
    else if (rst_is_bytes(h, 3))
        made = RstScaleWidthPPE24::create(input, target);
    else if (rst_is_bytes(h, 4))
        made = RstScaleWidthPPE32::create(input, target);
    else
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleWidthPPE::create()");
    return rst_create_end(made, guard);
}

bool RstScaleWidthPPE::initiate()
{
    if (!RstScaleWidthPP::initiate())
        return false;
    offset_.reset(new (std::nothrow) std::int32_t[target_width_]);
    weight_.reset(new (std::nothrow) std::int32_t[target_width_]);
    if (!offset_ || !weight_) {
        rst_report(RST_NO_MEMORY, "RstScaleWidthPPE::RstScaleWidthPPE()");
        return false;
    }
    const std::int64_t step = magnitude(step_);
    const std::int64_t last = source_width_ - 1;
    for (std::int64_t i = 0; i < target_width_; ++i) {
        const std::int64_t s = span_start(source_width_, target_, step, i);
        const std::int64_t e = s + step;
        const std::int64_t c = ((s + 4095) >> 12) << 12;
        // A span inside one pixel, or starting on a boundary (|step| is at most one pixel here), is that
        // pixel's alone.
        std::int64_t w = (s >> 12) == (e >> 12) || c == s ? 4096 : (c - s) * 4096 / step;
        // The next pixel is blended only inside the line.
        if ((s >> 12) >= last)
            w = 4096;
        offset_[i] = static_cast<std::int32_t>(std::min(s >> 12, last) * samples_);
        weight_[i] = static_cast<std::int32_t>(w);
    }
    return true;
}

template <int channels>
int RstScaleWidthPPE::read_pixels(unsigned char* line)
{
    const unsigned char* src = source_.get();
    if (!read_source(source_.get()))
        return 0;
    const std::int32_t* offset = offset_.get();
    const std::int32_t* weight = weight_.get();
    for (std::uint32_t i = 0; i < target_width_; ++i, line += channels) {
        const unsigned char* a = src + offset[i];
        const std::int32_t w = weight[i];
        if (w == 4096) {
            std::memcpy(line, a, channels);
            continue;
        }
        for (int c = 0; c < channels; ++c)
            line[c] = static_cast<unsigned char>((a[c] * w + a[c + channels] * (4096 - w) + 2048) >> 12);
    }
    return output_row_bytes_;
}

RstRead* RstScaleWidthPPE8::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, enlarges, [](const RstHeader& h) { return rst_is_bytes_134(h, 1); },
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthPPE8(in, t); },
        "RstScaleWidthPPE8::create()");
}

RstRead* RstScaleWidthPPE24::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, enlarges, [](const RstHeader& h) { return rst_is_bytes_134(h, 3); },
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthPPE24(in, t); },
        "RstScaleWidthPPE24::create()");
}

RstRead* RstScaleWidthPPE32::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, enlarges, [](const RstHeader& h) { return rst_is_bytes_134(h, 4); },
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthPPE32(in, t); },
        "RstScaleWidthPPE32::create()");
}

RstRead* RstScaleWidthPPR::create(RstRead* input, int target)
{
    RstCreateGuard guard(input);
    if (!input || target == 0 || !reduces(RstHeader(input).width, target))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleWidthPPR::create()");
    const RstHeader h(input);
    RstRead* made = nullptr;
    if (h.colormap)
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleWidthPPR::create()");
    if (rst_is_bytes(h, 1))
        made = RstScaleWidthPPR8::create(input, target);
    else if (rst_is_bytes(h, 3))
        made = RstScaleWidthPPR24::create(input, target);
    else if (rst_is_bytes(h, 4))
        made = RstScaleWidthPPR32::create(input, target);
    else
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleWidthPPR::create()");
    return rst_create_end(made, guard);
}

bool RstScaleWidthPPR::make_table(std::int32_t source_width, std::int32_t target, std::vector<std::int32_t>& table)
{
    const std::int64_t n = magnitude(target);
    try {
        table.resize(static_cast<std::size_t>(2 * n));
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstScaleWidthPPR::make_table()");
        return false;
    }
    const std::int64_t step = magnitude((std::int64_t{source_width} << 12) / target);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t s = span_start(source_width, target, step, i);
        const std::int64_t e = s + step;
        table[static_cast<std::size_t>(2 * i)] = static_cast<std::int32_t>(((s >> 12) + 1) * 4096 - s);
        table[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::int32_t>(e & 4095);
    }
    return true;
}

bool RstScaleWidthPPR::initiate()
{
    return RstScaleWidthPP::initiate() && make_table(source_width_, target_, pairs_);
}

template <int channels>
int RstScaleWidthPPR::read_pixels(unsigned char* line)
{
    const unsigned char* src = source_.get();
    if (!read_source(source_.get()))
        return 0;
    const std::int64_t step = magnitude(step_);
    const std::int32_t* pair = pairs_.data();
    for (std::int64_t i = 0; i < target_width_; ++i, line += channels, pair += 2) {
        const std::int64_t s = span_start(source_width_, target_, step, i);
        const std::int64_t e = s + step;
        const std::int64_t first = s >> 12;
        const std::int64_t end = e >> 12;
        const unsigned char* p = src + first * channels;
        std::uint64_t sum[channels];
        for (int c = 0; c < channels; ++c)
            sum[c] = std::uint64_t{p[c]} * static_cast<std::uint32_t>(pair[0]);
        std::uint32_t whole[channels] = {};
        for (std::int64_t x = first + 1; x < end; ++x) {
            p += channels;
            for (int c = 0; c < channels; ++c)
                whole[c] += p[c];
        }
        for (int c = 0; c < channels; ++c)
            sum[c] += std::uint64_t{whole[c]} << 12;
        if (pair[1] != 0) {
            const unsigned char* q = src + end * channels;
            for (int c = 0; c < channels; ++c)
                sum[c] += std::uint64_t{q[c]} * static_cast<std::uint32_t>(pair[1]);
        }
        for (int c = 0; c < channels; ++c)
            line[c] = area_mean(sum[c], static_cast<std::uint64_t>(step));
    }
    return output_row_bytes_;
}

RstRead* RstScaleWidthPPR8::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, reduces, [](const RstHeader& h) { return rst_is_bytes_134(h, 1); },
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthPPR8(in, t); },
        "RstScaleWidthPPR8::create()");
}

RstRead* RstScaleWidthPPR24::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, reduces, [](const RstHeader& h) { return rst_is_bytes_134(h, 3); },
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthPPR24(in, t); },
        "RstScaleWidthPPR24::create()");
}

RstRead* RstScaleWidthPPR32::create(RstRead* input, int target)
{
    return rst_scale_width_leaf(
        input, target, reduces, [](const RstHeader& h) { return rst_is_bytes_134(h, 4); },
        [](RstRead* in, int t) -> RstRead* { return new (std::nothrow) RstScaleWidthPPR32(in, t); },
        "RstScaleWidthPPR32::create()");
}

RstRead* RstScaleHeightPP::create(RstRead* input, unsigned target)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeightPP::create()");
    const std::int64_t h = RstHeader(input).height;
    const std::int64_t t = target;
    RstRead* made = nullptr;
    if (t == h)
        return rst_create_end(input, guard);
    if (h < t)
        made = RstScaleHeightPPE::create(input, target);
    else if (h % t != 0)
        made = RstScaleHeightPPR::create(input, target);
    else
        made = RstScaleHeightIAR::create(input, static_cast<unsigned>(h / t));
    return rst_create_end(made, guard);
}

bool RstScaleHeightPP::initiate()
{
    return allocate_line(held_, "RstScaleHeightPP::RstScaleHeightPP()");
}

void RstScaleHeightPP::restart()
{
    step_ = height_step();
    position_ = 0;
}

bool RstScaleHeightPP::read_held()
{
    if (upstream()->read(held_.get()) != line_bytes_)
        return false;
    ++lines_consumed_;
    return true;
}

RstRead* RstScaleHeightPPE::create(RstRead* input, unsigned target)
{
    struct Make {
        static RstRead* make(RstRead* in, unsigned t) { return new (std::nothrow) RstScaleHeightPPE(in, t); }
    };
    return create_height_leaf<Make>(input, target, true, "RstScaleHeightPPE::create()");
}

int RstScaleHeightPPE::read(unsigned char* line)
{
    if (!give_line())
        return 0;
    const std::uint64_t p = position_;
    const std::uint64_t e = p + step_;
    if ((p >> 12) >= lines_consumed_) {
        skip_to(p >> 12);
        if (lines_consumed_ != (p >> 12) || !read_held())
            return 0;
    }
    const std::size_t n = static_cast<std::size_t>(line_bytes_);
    std::memcpy(line, held_.get(), n);
    if ((p >> 12) < (e >> 12) && (e & 4095) != 0) {
        if (!read_held())
            return 0;
        const std::uint64_t c = ((p >> 12) + 1) << 12;
        const std::uint32_t f = static_cast<std::uint32_t>((c - p) * 4096 / step_);
        const unsigned char* lower = held_.get();
        for (std::size_t i = 0; i < n; ++i)
            line[i] = static_cast<unsigned char>((line[i] * f + lower[i] * (4096 - f) + 2048) >> 12);
    }
    position_ = e;
    return line_bytes_;
}

RstRead* RstScaleHeightPPR::create(RstRead* input, unsigned target)
{
    struct Make {
        static RstRead* make(RstRead* in, unsigned t) { return new (std::nothrow) RstScaleHeightPPR(in, t); }
    };
    return create_height_leaf<Make>(input, target, false, "RstScaleHeightPPR::create()");
}

bool RstScaleHeightPPR::initiate()
{
    if (!RstScaleHeightPP::initiate())
        return false;
    const std::size_t n = static_cast<std::size_t>(std::max(line_bytes_, 1));
    sums_.reset(new (std::nothrow) std::uint64_t[n]);
    whole_.reset(new (std::nothrow) std::uint32_t[n]);
    if (!sums_ || !whole_) {
        rst_report(RST_NO_MEMORY, "RstScaleHeightPPR::read()");
        return false;
    }
    return true;
}

int RstScaleHeightPPR::read(unsigned char* line)
{
    if (!give_line())
        return 0;
    const std::size_t n = static_cast<std::size_t>(line_bytes_);
    const std::uint64_t s = position_;
    const std::uint64_t e = s + step_;
    std::uint64_t* sums = sums_.get();
    const unsigned char* held = held_.get();
    if ((s >> 12) >= lines_consumed_) {
        skip_to(s >> 12);
        if (lines_consumed_ != (s >> 12) || !read_held())
            return 0;
    }
    const std::uint64_t first = ((s >> 12) + 1) * 4096 - s;
    for (std::size_t i = 0; i < n; ++i)
        sums[i] = held[i] * first;
    // Whole lines add up in 32 bits (at most 2^20 lines of 255) and join the weighted sums once.
    std::uint32_t* whole = whole_.get();
    const std::uint64_t middle = (s >> 12) + 1;
    if (middle < (e >> 12)) {
        if (!read_held())
            return 0;
        for (std::size_t i = 0; i < n; ++i)
            whole[i] = held[i];
        for (std::uint64_t y = middle + 1; y < (e >> 12); ++y) {
            if (!read_held())
                return 0;
            for (std::size_t i = 0; i < n; ++i)
                whole[i] += held[i];
        }
        for (std::size_t i = 0; i < n; ++i)
            sums[i] += std::uint64_t{whole[i]} << 12;
    }
    if ((e & 4095) != 0) {
        if (!read_held())
            return 0;
        const std::uint64_t last = e & 4095;
        for (std::size_t i = 0; i < n; ++i)
            sums[i] += held[i] * last;
    }
    for (std::size_t i = 0; i < n; ++i)
        line[i] = area_mean(sums[i], step_);
    position_ = e;
    return line_bytes_;
}
