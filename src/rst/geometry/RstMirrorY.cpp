#include "geometry/RstMirrorY.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

bool is_rle(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RLE && h.bits_per_sample == 1 && h.samples_per_pixel == 1;
}

// The store allocates about this much at a time (more for a longer line).
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Reads the whole input into lines, each slot `room` bytes, until `count` lines are kept or `accept`
// refuses a line's byte count (false). Reports -1 with text when memory runs out and -3 when the input
// ends early or a line is refused, unless the input reported an error of its own.
template <class Accept>
bool read_all(RstRead* input, RstMirrorLines& lines, std::int32_t count, std::size_t room, const char* text,
              Accept accept)
{
    RstStatusScope pulled;
    for (std::int32_t i = 0; i < count; ++i) {
        unsigned char* slot = lines.reserve(room);
        if (!slot) {
            rst_report(RST_NO_MEMORY, text);
            return false;
        }
        const int n = input->read(slot);
        if (!accept(n)) {
            if (pulled.settle() > 0)
                rst_report(RST_UNSUPPORTED_INPUT, text);
            return false;
        }
        if (!lines.commit(static_cast<std::size_t>(n))) {
            rst_report(RST_NO_MEMORY, text);
            return false;
        }
    }
    pulled.settle();
    return true;
}

// The skip of both stages: at most the lines left from index to count.
int skip_lines(std::int32_t& index, std::int32_t count, unsigned n)
{
    if (n == 0 || index >= count)
        return 0;
    const std::int64_t k = std::min<std::int64_t>(n, std::int64_t{count} - index);
    index += static_cast<std::int32_t>(k);
    return static_cast<int>(k);
}

} // namespace

RstRead* RstMirrorY::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstMirrorY::create()");
        return nullptr;
    }
    const RstHeader h(input);
    if (h.sample_format != 0) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstMirrorY::create()");
        return nullptr;
    }
    if (h.encode_type == RST_ENCODE_RAW)
        return rst_create_end(new (std::nothrow) RstMirrorY(input), guard);
    if (is_rle(h))
        return rst_create_end(RstMirrorYRLE::create(input), guard);
    rst_report(RST_UNSUPPORTED_INPUT, "RstMirrorY::create()");
    return nullptr;
}

RstMirrorY::RstMirrorY(RstRead* input) : RstProcess(input), header_(*input)
{
    row_bytes_ = input->row_bytes();
    height_ = std::max<std::int32_t>(header_.height, 0);
}

bool RstMirrorY::initiate()
{
    static const char* const kText = "RstMirrorY::initiate()";
    if (row_bytes_ < 0 || (row_bytes_ == 0 && height_ > 0 && header_.line_bytes() != 0)) {
        rst_report(RST_UNSUPPORTED_INPUT, kText);
        return false;
    }
    // Lines of no bytes (an image of width 0) hold nothing to keep: read delivers none of them.
    const int rb = row_bytes_;
    if (rb > 0 &&
        !read_all(upstream(), image_, height_, static_cast<std::size_t>(rb), kText, [rb](int n) { return n == rb; })) {
        row_bytes_ = 0;
        return false;
    }
    end_inputs();
    return true;
}

int RstMirrorY::read(unsigned char* line)
{
    if (index_ >= height_ || row_bytes_ == 0)
        return 0;
    const std::size_t i = static_cast<std::size_t>(height_ - 1 - index_++);
    std::memcpy(line, image_.line(i), static_cast<std::size_t>(row_bytes_));
    return row_bytes_;
}

int RstMirrorY::skip(unsigned n)
{
    return skip_lines(index_, height_, n);
}

RstRead* RstMirrorYRLE::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstMirrorYRLE::create()");
        return nullptr;
    }
    if (!is_rle(RstHeader(input))) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstMirrorYRLE::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstMirrorYRLE(input), guard);
}

RstMirrorYRLE::RstMirrorYRLE(RstRead* input) : RstProcess(input), header_(*input)
{
    row_bytes_ = input->row_bytes();
    count_ = std::max<std::int32_t>(header_.height, 0);
}

bool RstMirrorYRLE::initiate()
{
    static const char* const kText = "RstMirrorYRLE::initiate()";
    if (row_bytes_ <= 0) {
        rst_report(RST_UNSUPPORTED_INPUT, kText);
        return false;
    }
    // Every RLE line holds at least its end mark: a line of no bytes is an input that ended early. Each line
    // keeps only the bytes it came with.
    const int rb = row_bytes_;
    if (!read_all(upstream(), image_, count_, static_cast<std::size_t>(rb), kText,
                  [rb](int n) { return n > 0 && n <= rb; })) {
        row_bytes_ = 0;
        return false;
    }
    end_inputs();
    return true;
}

int RstMirrorYRLE::read(unsigned char* line)
{
    if (index_ >= count_ || row_bytes_ == 0)
        return 0;
    ++index_;
    const std::size_t slot = static_cast<std::size_t>(count_ - index_);
    const std::size_t n = image_.length(slot);
    std::memcpy(line, image_.line(slot), n);
    return static_cast<int>(n);
}

int RstMirrorYRLE::skip(unsigned n)
{
    return skip_lines(index_, count_, n);
}

unsigned char* RstMirrorLines::reserve(std::size_t room)
{
    if (left_ < room || !free_) {
        const std::size_t size = std::max(room, kBlockBytes);
        std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
        if (!block)
            return nullptr;
        try {
            blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        free_ = blocks_.back().get();
        left_ = size;
    }
    return free_;
}

bool RstMirrorLines::commit(std::size_t n)
{
    try {
        lines_.emplace_back(free_, n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    free_ += n;
    left_ -= n;
    return true;
}
