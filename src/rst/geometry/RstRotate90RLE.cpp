#include "geometry/RstRotate90RLE.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "codec/RstRLELine.h"
#include "geometry/RstRotate90.h"
#include "geometry/RstRunWalk.h"
#include "geometry/RstWidthLimit.h"

bool EdgeVector::append(std::int32_t start, std::int32_t end)
{
    if (count >= values.size()) {
        try {
            values.resize(values.size() + 128, 0);
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, "EdgeVector::push()");
            return false;
        }
    }
    values[count] = start;
    values[count + 1] = end;
    count += 2;
    return true;
}

void EdgeVector::mirror(std::int32_t width)
{
    const std::size_t pairs = count / 2;
    for (std::size_t a = 0, b = pairs; a < b;) {
        --b;
        const std::int32_t s0 = values[2 * a];
        const std::int32_t e0 = values[2 * a + 1];
        const std::int32_t s1 = values[2 * b];
        const std::int32_t e1 = values[2 * b + 1];
        values[2 * a] = width - 1 - e1;
        values[2 * a + 1] = width - 1 - s1;
        if (a != b) {
            values[2 * b] = width - 1 - e0;
            values[2 * b + 1] = width - 1 - s0;
        }
        ++a;
    }
}

RstEdgeList::RstEdgeList(std::int32_t lines)
{
    if (lines < 0 || lines >= (1 << 27)) {
        rst_report(RST_NO_MEMORY, "RstEdgeList::RstEdgeList()");
        return;
    }
    try {
        vectors.resize(static_cast<std::size_t>(lines));
        line_count = lines;
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstEdgeList::RstEdgeList()");
    }
}

RstRead* RstRotate90RLE::create(RstRead* input, int angle)
{
    angle = rst_rotate_normalize(angle);
    if (angle == 0 && input)
        return input;
    RstCreateGuard guard(input);
    if (!input || angle % 90 != 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstRotate90RLE::create()");
        return nullptr;
    }
    const RstHeader h(input);
    if (h.bits_per_sample != 1 || h.samples_per_pixel != 1 || h.encode_type != RST_ENCODE_RLE) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstRotate90RLE::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstRotate90RLE(input, angle), guard);
}

RstRotate90RLE::RstRotate90RLE(RstRead* input, int angle) : RstProcess(input), header_(*input), angle_(angle)
{
    header_.width = std::max<std::int32_t>(header_.width, 0);
    header_.height = std::max<std::int32_t>(header_.height, 0);
}

void RstRotate90RLE::header(RstHeader& out)
{
    out = header_;
    out.width = output_width_;
    out.height = output_height_;
}

int RstRotate90RLE::row_bytes()
{
    const std::int64_t n = rst_rle_line_bytes64(output_width_);
    return n <= std::numeric_limits<std::int32_t>::max() ? static_cast<int>(n) : 0;
}

bool RstRotate90RLE::initiate()
{
    const bool quarter = angle_ != 180;
    output_width_ = quarter ? header_.height : header_.width;
    output_height_ = quarter ? header_.width : header_.height;
    if (!rst_width_within_limit_or_empty(header_.width) || !rst_width_within_limit_or_empty(output_width_) ||
        row_bytes() == 0) {
        next_line_ = output_height_;
        rst_report(RST_INVALID_ARGUMENT, "RstRotate90RLE::initiate()");
        return false;
    }
    // A quarter turn has one output line per source column, known from the checked width; a half turn one
    // per source line, added as each line arrives.
    const std::int32_t lines = quarter ? output_height_ : 0;
    edges_.reset(new (std::nothrow) RstEdgeList(lines));
    if (!edges_) {
        next_line_ = output_height_;
        rst_report(RST_NO_MEMORY, "RstRotate90RLE::initiate()");
        return false;
    }
    if (edges_->line_count != lines) {
        next_line_ = output_height_;
        return false;
    }
    const bool done = angle_ == 90 ? rotate90() : angle_ == 180 ? rotate180() : rotate270();
    if (!done) {
        next_line_ = output_height_;
        return false;
    }
    end_inputs();
    return true;
}

template <class F>
bool RstRotate90RLE::pass(const char* text, F each)
{
    const int rb = upstream()->row_bytes();
    const std::int64_t capacity = std::max<std::int64_t>(rb, rst_rle_record_bytes);
    RstArrayPtr<unsigned char> buffer(rst_rotate_allocate(capacity, false));
    if (!buffer) {
        rst_report(RST_NO_MEMORY, text);
        return false;
    }
    // Runs are read as int32 pairs from a buffer that new[] aligns for any scalar.
    const auto* runs = reinterpret_cast<const std::int32_t*>(buffer.get());
    for (std::int32_t i = 0; i < header_.height; ++i) {
        const int n = upstream()->read(buffer.get());
        if (n <= 0) {
            rst_report(RST_UNSUPPORTED_INPUT, "RstRotate90RLE::initiate()");
            return false;
        }
        RstRunWalk walk(runs, static_cast<int>(std::min<std::int64_t>(n, capacity)), header_.width);
        if (!each(i, walk))
            return false;
    }
    return true;
}

bool RstRotate90RLE::collect_columns(const char* text, bool ninety)
{
    std::vector<EdgeVector>& v = edges_->vectors;
    const std::int32_t last = header_.width - 1;
    const bool ok = pass(text, [&](std::int32_t i, RstRunWalk& walk) {
        std::int32_t s = 0;
        std::int32_t e = 0;
        while (walk.next(s, e)) {
            const std::int32_t from = ninety ? s : last - e;
            const std::int32_t to = ninety ? e : last - s;
            for (std::int32_t x = from; x <= to; ++x)
                if (!v[static_cast<std::size_t>(x)].extend(i))
                    return false;
        }
        return true;
    });
    if (!ok)
        return false;
    for (EdgeVector& ev : v) {
        if (!ev.push())
            return false;
        if (ninety)
            ev.mirror(output_width_);
    }
    return true;
}

bool RstRotate90RLE::rotate90()
{
    return collect_columns("RstRotate90RLE::rotate90()", true);
}

bool RstRotate90RLE::rotate270()
{
    return collect_columns("RstRotate90RLE::rotate270()", false);
}

bool RstRotate90RLE::rotate180()
{
    // The lines are kept in source order and reversed at the end.
    std::vector<EdgeVector>& v = edges_->vectors;
    const bool ok = pass("RstRotate90RLE::rotate180()", [&](std::int32_t, RstRunWalk& walk) {
        try {
            v.emplace_back();
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, "RstRotate90RLE::rotate180()");
            return false;
        }
        std::int32_t s = 0;
        std::int32_t e = 0;
        EdgeVector& ev = v.back();
        while (walk.next(s, e))
            if (!ev.append(s, e))
                return false;
        return true;
    });
    if (!ok)
        return false;
    std::reverse(v.begin(), v.end());
    for (EdgeVector& ev : v)
        ev.mirror(output_width_);
    edges_->line_count = output_height_;
    return true;
}

int RstRotate90RLE::read(unsigned char* line)
{
    if (!edges_ || next_line_ >= output_height_)
        return 0;
    const EdgeVector& ev = edges_->vectors[static_cast<std::size_t>(next_line_++)];
    // The edges of a line never exceed what row_bytes() holds; the cut only guards the invariant.
    const std::size_t room = static_cast<std::size_t>(row_bytes() / 4 - 2);
    const std::size_t ints = std::min<std::size_t>(ev.count, room) & ~std::size_t{1};
    if (ints > 0)
        std::memcpy(line, ev.values.data(), ints * 4);
    const std::int32_t mark[2] = {-1, -1};
    std::memcpy(line + ints * 4, mark, sizeof mark);
    return static_cast<int>(ints * 4 + 8);
}

int RstRotate90RLE::skip(unsigned n)
{
    if (n == 0 || next_line_ >= output_height_)
        return 0;
    const std::int64_t k = std::min<std::int64_t>(n, std::int64_t{output_height_} - next_line_);
    next_line_ += static_cast<std::int32_t>(k);
    return static_cast<int>(k);
}
