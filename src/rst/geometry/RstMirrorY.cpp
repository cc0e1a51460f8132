#include "geometry/RstMirrorY.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

bool is_rle(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RLE && h.bits_per_sample == 1 && h.samples_per_pixel == 1;
}

// height x row_bytes bytes, or null when the size cannot be held.
unsigned char* allocate_image(std::int64_t height, std::int64_t row_bytes)
{
    const std::int64_t size = height * row_bytes;
    if (size < 0 || static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max() / 2)
        return nullptr;
    return new (std::nothrow) unsigned char[size > 0 ? static_cast<std::size_t>(size) : 1];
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
    if (row_bytes_ < 0 || (row_bytes_ == 0 && height_ > 0 && header_.line_bytes() != 0)) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstMirrorY::initiate()");
        return false;
    }
    image_.reset(allocate_image(height_, row_bytes_));
    if (!image_) {
        rst_report(RST_NO_MEMORY, "RstMirrorY::initiate()");
        return false;
    }
    const std::size_t rb = static_cast<std::size_t>(row_bytes_);
    for (std::int32_t i = 0; i < height_; ++i) {
        if (upstream()->read(image_.get() + rb * static_cast<std::size_t>(height_ - 1 - i)) != row_bytes_) {
            row_bytes_ = 0;
            rst_report(RST_UNSUPPORTED_INPUT, "RstMirrorY::initiate()");
            return false;
        }
    }
    end_inputs();
    return true;
}

int RstMirrorY::read(unsigned char* line)
{
    if (index_ >= height_ || row_bytes_ == 0)
        return 0;
    const std::size_t rb = static_cast<std::size_t>(row_bytes_);
    std::memcpy(line, image_.get() + rb * static_cast<std::size_t>(index_++), rb);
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
    if (row_bytes_ <= 0) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstMirrorYRLE::initiate()");
        return false;
    }
    image_.reset(allocate_image(count_, row_bytes_));
    if (count_ < (1 << 30))
        lengths_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(count_) + 1]);
    if (!image_ || !lengths_) {
        rst_report(RST_NO_MEMORY, "RstMirrorYRLE::initiate()");
        return false;
    }
    const std::size_t rb = static_cast<std::size_t>(row_bytes_);
    for (std::int32_t i = 0; i < count_; ++i) {
        // Every RLE line holds at least its end mark: a line of no bytes is an input that ended early.
        const int n = upstream()->read(image_.get() + rb * static_cast<std::size_t>(i));
        if (n <= 0) {
            row_bytes_ = 0;
            rst_report(RST_UNSUPPORTED_INPUT, "RstMirrorYRLE::initiate()");
            return false;
        }
        lengths_[static_cast<std::size_t>(i)] = std::min(n, static_cast<int>(rb));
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
    const int n = lengths_[slot];
    std::memcpy(line, image_.get() + slot * static_cast<std::size_t>(row_bytes_), static_cast<std::size_t>(n));
    return n;
}

int RstMirrorYRLE::skip(unsigned n)
{
    return skip_lines(index_, count_, n);
}
