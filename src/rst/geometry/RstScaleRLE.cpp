#include "geometry/RstScaleRLE.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "codec/RstRLELine.h"
#include "core/RstBigEndianWord.h"
#include "geometry/RstMirrorX.h"
#include "geometry/RstRunWalk.h"
#include "geometry/RstScaleLayout.h"
#include "geometry/RstScaleWidth.h"

namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int32_t>::max();

std::uint32_t ratio_of(std::int64_t source_width, std::int64_t target)
{
    return static_cast<std::uint32_t>((target << 12) / source_width);
}

// Sources and targets within the width limit and output lines that fit an int. The Q12 ratio is then at
// most 524,287 x 4096 and fits 32 bits; runs are mapped through it in 64 bits, and a mapped position never
// passes the target, so every target up to the limit is made from any source width.
bool width_fits(const RstHeader& h, std::int64_t target)
{
    return rst_width_within_limit(h.width) && rst_width_within_limit(target) &&
           rst_rle_line_bytes64(target) <= kMaxInt;
}

} // namespace

RstScaleWidthRLE::RstScaleWidthRLE(RstRead* input, std::int32_t target) : RstProcess(input)
{
    source_width_ = RstHeader(input).width;
    source_row_bytes_ = input->row_bytes();
    target_width_ = target;
    ratio_ = ratio_of(source_width_, target);
    output_row_bytes_ = static_cast<std::int32_t>(rst_rle_line_bytes64(target));
}

RstRead* RstScaleWidthRLE::create(RstRead* input, int target, RstRead* (*make)(RstRead*, std::int32_t),
                                  const char* text)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    const RstHeader h(input);
    if (target == h.width)
        return rst_create_end(input, guard);
    if (!rst_is_rle(h) || input->row_bytes() < rst_rle_record_bytes)
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, text);
    const std::int64_t t = target < 0 ? -std::int64_t{target} : target;
    if (!width_fits(h, t))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    RstRead* source = input;
    if (target < 0) {
        source = RstMirrorXRLE::create(input);
        if (!source)
            return nullptr;
        if (t == h.width)
            return rst_create_end(source, guard);
    }
    return rst_create_end(make(source, static_cast<std::int32_t>(t)), guard);
}

void RstScaleWidthRLE::header(RstHeader& out)
{
    upstream()->header(out);
    out.width = target_width_;
}

bool RstScaleWidthRLE::initiate()
{
    source_.reset(new (std::nothrow) std::int32_t[(static_cast<std::size_t>(source_row_bytes_) + 3) / 4]);
    if (!source_) {
        rst_report(RST_NO_MEMORY, "RstScaleWidthRLE::RstScaleWidthRLE()");
        return false;
    }
    return true;
}

namespace {

// The runs of `source` mapped through the Q12 ratio r into out; see RstScaleWidthRLE::scale_line.
template <class Runs>
int map_runs(Runs& source, std::int64_t r, bool or_reduce, RstRunWriter out)
{
    auto near = [r](std::int64_t v) { return static_cast<std::int32_t>((v * r + 2048) >> 12); };
    std::int32_t s = 0;
    std::int32_t e = 0;
    if (r > 4096) {
        // Enlarged runs never vanish and never touch.
        while (source.next(s, e))
            if (!out.put(near(s), near(std::int64_t{e} + 1) - 1))
                break;
        return out.finish();
    }
    bool pending = false;
    std::int32_t ps = 0;
    std::int32_t pe = 0;
    while (source.next(s, e)) {
        std::int32_t from = 0;
        std::int32_t to = 0;
        if (or_reduce) {
            from = static_cast<std::int32_t>((std::int64_t{s} * r) >> 12);
            // The end is mapped past the run's last pixel, so that pixel is covered too.
            to = static_cast<std::int32_t>(((std::int64_t{e} + 1) * r + 4095) >> 12);
            to = std::max(to, from + 1);
        } else {
            from = near(s);
            to = near(std::int64_t{e} + 1);
            if (from >= to)
                continue;
        }
        if (pending && from <= pe) {
            pe = std::max(pe, to);
            continue;
        }
        if (pending && !out.put(ps, pe - 1))
            break;
        pending = true;
        ps = from;
        pe = to;
    }
    if (pending)
        out.put(ps, pe - 1);
    return out.finish();
}

} // namespace

int RstScaleWidthRLE::scale_line(unsigned char* line, bool or_reduce)
{
    const int n = upstream()->read(reinterpret_cast<unsigned char*>(source_.get()));
    if (n <= 0)
        return 0;
    RstRunWalk walk(source_.get(), std::min(n, source_row_bytes_), source_width_);
    const RstRunWriter out(reinterpret_cast<std::int32_t*>(line), output_row_bytes_);
    if (walk.ordered() >= 0) {
        RstOrderedRuns runs(walk);
        return map_runs(runs, ratio_, or_reduce, out);
    }
    return map_runs(walk, ratio_, or_reduce, out);
}

bool RstScaleWidthRLE::switch_to_packed()
{
    if (plan_packed())
        packed_source_ = rst_switch_input_to_packed(this);
    if (!packed_source_) {
        packed_line_.reset();
        spans_line_.reset();
        span_starts_.reset();
        span_first_.reset();
        span_last_.reset();
    }
    return packed_source_ != nullptr;
}

namespace {

// Spans longer than this are ORed pixel by pixel rather than by shifted words.
constexpr std::int32_t kLongestShiftedSpan = 32;

bool any_black(const unsigned char* line, std::uint32_t from, std::uint32_t to)
{
    for (std::uint32_t x = from; x <= to; ++x)
        if ((line[x >> 3] >> (7 - (x & 7))) & 1u)
            return true;
    return false;
}

} // namespace

bool RstScaleWidthRLE::plan_packed()
{
    const std::int64_t w = source_width_;
    const std::int64_t t = target_width_;
    const std::int64_t r = ratio_;
    const std::size_t buffer = static_cast<std::size_t>(RstBitPick::source_buffer_bytes(w));
    RstArrayPtr<std::uint32_t> at(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(t)]);
    RstArrayPtr<std::uint32_t> last;
    packed_line_.reset(new (std::nothrow) unsigned char[buffer]());
    if (!at || !packed_line_)
        return false;
    if (or_reduces()) {
        // Source pixel x covers [floor(x r), max(ceil((x + 1) r), floor(x r) + 1)) of the output; both
        // ends ascend with x, so the pixels covering an output pixel are a span [at, last].
        last.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(t)]);
        if (!last)
            return false;
        for (std::int64_t x = 0; x < t; ++x)
            at[x] = static_cast<std::uint32_t>(w);
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t from = (x * r) >> 12;
            const std::int64_t to = std::min(std::max(((x + 1) * r + 4095) >> 12, from + 1), t);
            for (std::int64_t o = from; o < to; ++o) {
                if (at[o] == w)
                    at[o] = static_cast<std::uint32_t>(x);
                last[o] = static_cast<std::uint32_t>(x);
            }
        }
        longest_span_ = 1;
        for (std::int64_t o = 0; o < t; ++o)
            if (at[o] < w)
                longest_span_ = static_cast<std::int32_t>(
                    std::min<std::int64_t>(std::max<std::int64_t>(longest_span_, last[o] - at[o] + 1), kMaxInt));
    } else {
        // Output pixel o lies in the span [near(s), near(e + 1)) of a run exactly when the run holds the
        // last source pixel x with near(x) <= o.
        auto near = [r](std::int64_t v) { return (v * r + 2048) >> 12; };
        std::int64_t x = 0;
        for (std::int64_t o = 0; o < t; ++o) {
            while (x <= w && near(x) <= o)
                ++x;
            at[o] = static_cast<std::uint32_t>(x - 1);
        }
        longest_span_ = 1;
    }
    if (longest_span_ > kLongestShiftedSpan) {
        // Pixel by pixel: the spans themselves are kept.
        span_first_ = std::move(at);
        span_last_ = std::move(last);
        return true;
    }
    if (longest_span_ > 1) {
        words_ = (w + 63) / 64;
        spans_line_.reset(new (std::nothrow) unsigned char[buffer]());
        span_starts_.reset(new (std::nothrow) std::uint64_t[static_cast<std::size_t>(words_ * longest_span_)]());
        if (!spans_line_ || !span_starts_)
            return false;
        for (std::int64_t o = 0; o < t; ++o)
            if (at[o] < w) {
                const std::int64_t k = last[o] - at[o];
                span_starts_[k * words_ + at[o] / 64] |= std::uint64_t{1} << (63 - at[o] % 64);
            }
    }
    return pick_.set(at.get(), t, w);
}

void RstScaleWidthRLE::or_spans(const unsigned char* source, unsigned char* out) const
{
    const std::uint64_t* starts = span_starts_.get();
    const std::int32_t longest = longest_span_;
    for (std::int64_t i = 0; i < words_; ++i) {
        const std::uint64_t w = rst_load_be64(source + 8 * i);
        const std::uint64_t next = rst_load_be64(source + 8 * i + 8);
        std::uint64_t ored = w;
        std::uint64_t spans = w & starts[i];
        for (std::int32_t k = 1; k < longest; ++k) {
            // ored: each pixel ORed with the k pixels after it.
            ored |= (w << k) | (next >> (64 - k));
            spans |= ored & starts[k * words_ + i];
        }
        rst_store_be64(out + 8 * i, spans);
    }
}

int RstScaleWidthRLE::read_packed(unsigned char* line)
{
    if (packed_source_->read_packed(packed_line_.get()) <= 0)
        return 0;
    const int bytes = static_cast<int>((std::int64_t{target_width_} + 7) / 8);
    if (span_first_) {
        std::memset(line, 0, static_cast<std::size_t>(bytes));
        for (std::int32_t o = 0; o < target_width_; ++o)
            if (span_first_[o] < static_cast<std::uint32_t>(source_width_) &&
                any_black(packed_line_.get(), span_first_[o], span_last_ ? span_last_[o] : span_first_[o]))
                line[o >> 3] |= static_cast<unsigned char>(0x80u >> (o & 7));
        return bytes;
    }
    if (spans_line_) {
        or_spans(packed_line_.get(), spans_line_.get());
        pick_.pick(spans_line_.get(), line);
    } else {
        pick_.pick(packed_line_.get(), line);
    }
    return bytes;
}

RstRead* RstScaleWidthRLENN::create(RstRead* input, int target)
{
    return RstScaleWidthRLE::create(
        input, target,
        [](RstRead* in, std::int32_t t) -> RstRead* { return new (std::nothrow) RstScaleWidthRLENN(in, t); },
        "RstScaleWidthRLENN::create()");
}

RstRead* RstScaleWidthRLEOR::create(RstRead* input, int target)
{
    return RstScaleWidthRLE::create(
        input, target,
        [](RstRead* in, std::int32_t t) -> RstRead* { return new (std::nothrow) RstScaleWidthRLEOR(in, t); },
        "RstScaleWidthRLEOR::create()");
}

RstScaleHeightRLE::RstScaleHeightRLE(RstRead* input, std::uint32_t target) : RstProcess(input)
{
    const RstHeader h(input);
    target_height_ = target;
    step_ = (static_cast<std::uint32_t>(h.height) << 12) / target;
    row_bytes_ = input->row_bytes();
    width_ = h.width;
}

RstRead* RstScaleHeightRLE::create(RstRead* input, unsigned target, RstRead* (*make)(RstRead*, std::uint32_t),
                                   const char* text)
{
    RstCreateGuard guard(input);
    if (!input || target == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    const RstHeader h(input);
    if (std::int64_t{target} == h.height)
        return rst_create_end(input, guard);
    if (!rst_is_rle(h) || input->row_bytes() < rst_rle_record_bytes)
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, text);
    if (!rst_scale_height_fits(h, target))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    return rst_create_end(make(input, target), guard);
}

void RstScaleHeightRLE::header(RstHeader& out)
{
    upstream()->header(out);
    out.height = static_cast<std::int32_t>(target_height_);
}

bool RstScaleHeightRLE::initiate()
{
    position_ = start_position();
    return true;
}

void RstScaleHeightRLE::reset()
{
    upstream()->reset();
    lines_consumed_ = 0;
    lines_given_ = 0;
    saved_count_ = 0;
    position_ = start_position();
}

bool RstScaleHeightRLE::switch_to_packed()
{
    packed_bytes_ = static_cast<std::int32_t>((std::int64_t{width_} + 7) / 8);
    if (width_ < 1 || packed_bytes_ > row_bytes_)
        return false;
    packed_source_ = rst_switch_input_to_packed(this);
    return packed_source_ != nullptr;
}

int RstScaleHeightRLE::skip(unsigned n)
{
    if (!packed_source_)
        return RstRead::skip(n);
    if (!scratch_line_) {
        scratch_line_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(row_bytes_)]);
        if (!scratch_line_) {
            rst_report(RST_NO_MEMORY, "RstRead::skip()");
            return 0;
        }
    }
    unsigned done = 0;
    while (done < n && read_packed(scratch_line_.get()) != 0)
        ++done;
    return static_cast<int>(done);
}

int RstScaleHeightRLE::fetch(unsigned char* line)
{
    if (packed_source_)
        return std::clamp(packed_source_->read_packed(line), 0, packed_bytes_);
    return std::clamp(upstream()->read(line), 0, row_bytes_);
}

bool RstScaleHeightRLE::give_line()
{
    if (lines_given_ >= target_height_)
        return false;
    ++lines_given_;
    return true;
}

bool RstScaleHeightRLE::allocate_runs(RstArrayPtr<std::int32_t>& buf, const char* text)
{
    buf.reset(new (std::nothrow) std::int32_t[(static_cast<std::size_t>(row_bytes_) + 3) / 4]);
    if (!buf) {
        rst_report(RST_NO_MEMORY, text);
        return false;
    }
    return true;
}

int RstScaleHeightRLE::nearest_line(unsigned char* line, std::int32_t* saved)
{
    const std::uint64_t k = position_ >> 12;
    if (saved && k < lines_consumed_) {
        std::memcpy(line, saved, static_cast<std::size_t>(saved_count_));
    } else {
        skip_to(k);
        saved_count_ = fetch(line);
        if (saved_count_ == 0)
            return 0;
        ++lines_consumed_;
        if (saved && (position_ + step_) >> 12 < lines_consumed_)
            std::memcpy(saved, line, static_cast<std::size_t>(saved_count_));
    }
    position_ += step_;
    return saved_count_;
}

RstRead* RstScaleHeightRLENN::create(RstRead* input, unsigned target)
{
    return RstScaleHeightRLE::create(
        input, target,
        [](RstRead* in, std::uint32_t t) -> RstRead* { return new (std::nothrow) RstScaleHeightRLENN(in, t); },
        "RstScaleHeightRLENN::create()");
}

bool RstScaleHeightRLENN::initiate()
{
    RstScaleHeightRLE::initiate();
    return step_ > 4096 || allocate_runs(saved_, "RstScaleHeightRLENN::RstScaleHeightRLENN()");
}

int RstScaleHeightRLENN::read(unsigned char* line)
{
    if (!give_line())
        return 0;
    return nearest_line(line, saved_.get());
}

RstRead* RstScaleHeightRLEOR::create(RstRead* input, unsigned target)
{
    return RstScaleHeightRLE::create(
        input, target,
        [](RstRead* in, std::uint32_t t) -> RstRead* { return new (std::nothrow) RstScaleHeightRLEOR(in, t); },
        "RstScaleHeightRLEOR::create()");
}

bool RstScaleHeightRLEOR::initiate()
{
    RstScaleHeightRLE::initiate();
    const char* text = "RstScaleHeightRLEOR::RstScaleHeightRLEOR()";
    return allocate_runs(a_, text) && (step_ <= 4096 || allocate_runs(b_, text));
}

int RstScaleHeightRLEOR::read(unsigned char* line)
{
    if (!give_line())
        return 0;
    if (step_ <= 4096)
        return nearest_line(line, a_.get());
    const std::uint64_t first = (position_ + 2048) >> 12;
    const std::uint64_t last = (position_ + step_ + 2048) >> 12;
    skip_to(first);
    int n = fetch(line);
    if (n == 0)
        return 0;
    ++lines_consumed_;
    while (lines_consumed_ < last) {
        auto* other = reinterpret_cast<unsigned char*>(a_.get());
        const int got = fetch(other);
        if (got == 0)
            return 0;
        if (packed_source_) {
            for (int i = 0; i < n; ++i)
                line[i] |= other[i];
        } else {
            std::memcpy(b_.get(), line, static_cast<std::size_t>(n));
            n = rst_rle_union(a_.get(), got, b_.get(), n, width_, reinterpret_cast<std::int32_t*>(line), row_bytes_);
        }
        ++lines_consumed_;
    }
    position_ += step_;
    return n;
}

namespace {

template <class A, class B>
int unite(A& wa, B& wb, RstRunWriter line)
{
    std::int32_t as = 0, ae = 0, bs = 0, be = 0;
    bool has_a = wa.next(as, ae);
    bool has_b = wb.next(bs, be);
    bool current = false;
    std::int32_t cs = 0;
    std::int32_t ce = 0;
    while (has_a || has_b) {
        std::int32_t s = 0;
        std::int32_t e = 0;
        if (has_a && (!has_b || as <= bs)) {
            s = as;
            e = ae;
            has_a = wa.next(as, ae);
        } else {
            s = bs;
            e = be;
            has_b = wb.next(bs, be);
        }
        if (current && std::int64_t{s} <= std::int64_t{ce} + 1) {
            ce = std::max(ce, e);
            continue;
        }
        if (current && !line.put(cs, ce))
            break;
        current = true;
        cs = s;
        ce = e;
    }
    if (current)
        line.put(cs, ce);
    return line.finish();
}

} // namespace

int rst_rle_union(const std::int32_t* a, int a_bytes, const std::int32_t* b, int b_bytes, std::int32_t width,
                  std::int32_t* out, int capacity)
{
    RstRunWalk wa(a, a_bytes, width);
    RstRunWalk wb(b, b_bytes, width);
    const RstRunWriter line(out, capacity);
    if (wa.ordered() >= 0 && wb.ordered() >= 0) {
        RstOrderedRuns ra(wa);
        RstOrderedRuns rb(wb);
        return unite(ra, rb, line);
    }
    return unite(wa, wb, line);
}
