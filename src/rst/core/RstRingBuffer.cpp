/*
 * Keeps a sliding window of image lines with side margins, so a kernel can reach past the image's
 * edges. The first advance() after construction or restart() fills the whole window; later ones
 * rotate the line pointers and replace only the newest line. lines_read_ selects between these
 * cases and tells when the input's rows are used up. The two variants differ in what stands
 * outside the image: a fill colour or copies of the nearest edge pixels. Past the last row
 * advance() keeps succeeding, so its caller must count the lines.
 */
#include "core/RstRingBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

// storage_ is set only at the very end, so every early return leaves the buffer without line
// memory.
RstRingBuffer::RstRingBuffer(RstRead* input, const Params& params) : input_(input), params_(params)
{
    RstHeader h(*input);
    if (h.bits_per_sample != 8) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstRingBuffer::RstRingBuffer()");
        return;
    }
    width_ = h.width;
    height_ = h.height;
    samples_ = h.samples_per_pixel;
    const Params& p = params_;
    if (p.kernel_width < 1 || p.line_count < 1 || p.anchor_x < 0 || p.anchor_x >= p.kernel_width
        || p.anchor_y < 0 || p.anchor_y >= p.line_count || width_ < 0 || samples_ < 1) {
        rst_report(RST_INVALID_ARGUMENT, "RstRingBuffer::RstRingBuffer()");
        return;
    }
    // Width 100, kernel width 5 and 3 samples give 3 x 104 = 312 bytes per line, margins included.
    std::int64_t length = std::int64_t(samples_) * (std::int64_t(width_) + p.kernel_width - 1);
    input_row_bytes_ = input->row_bytes();
    // The input writes up to its own row size starting at the anchor, which can exceed the line.
    // With anchor 2, 3 samples and 1024-byte rows, lines lie 1030 bytes apart instead of 312.
    std::int64_t stride = std::max<std::int64_t>(length, std::int64_t(p.anchor_x) * samples_ + input_row_bytes_);
    std::int64_t total = stride * p.line_count;
    if (length > std::numeric_limits<std::int32_t>::max() || total > (std::int64_t(1) << 40)) {
        rst_report(RST_INVALID_ARGUMENT, "RstRingBuffer::RstRingBuffer()");
        return;
    }
    line_length_ = static_cast<int>(length);
    line_stride_ = static_cast<std::size_t>(stride);
    unsigned char* storage = new (std::nothrow) unsigned char[static_cast<std::size_t>(total) + 1];
    unsigned char** lines = new (std::nothrow) unsigned char*[static_cast<std::size_t>(p.line_count)];
    lines_.reset(lines);
    if (!storage || !lines) {
        delete[] storage;
        rst_report(RST_NO_MEMORY, "RstRingBuffer::RstRingBuffer()");
        return;
    }
    std::memset(storage, 0, static_cast<std::size_t>(total) + 1);
    for (int i = 0; i < p.line_count; ++i)
        lines[i] = storage + line_stride_ * i;
    storage_.reset(storage);
}

void RstRingBuffer::restart()
{
    // A count of 0 makes the next advance() fill the whole window again.
    lines_read_ = 0;
    input_->reset();
}

bool RstRingBuffer::read_line(int i)
{
    // Pixels go in after the left margin. A short line counts as a failure and leaves lines_read_
    // unchanged.
    int n = input_->read(lines_[i] + std::size_t(params_.anchor_x) * samples_);
    if (n != input_row_bytes_)
        return false;
    ++lines_read_;
    return true;
}

void RstRingBuffer::rotate()
{
    unsigned char** l = lines_.get();
    std::rotate(l, l + 1, l + params_.line_count);
}

// ---- constant fill ---------------------------------------------------------------------------------

RstRingBufferConstantFill::RstRingBufferConstantFill(RstRead* input, const Params& params,
                                                     const unsigned char* fill)
    : RstRingBuffer(input, params)
{
    if (!valid())
        return;
    unsigned char* f = new (std::nothrow) unsigned char[static_cast<std::size_t>(samples_)];
    if (!f) {
        // Dropping the line memory leaves the same state as a failed base constructor.
        storage_.reset();
        rst_report(RST_NO_MEMORY, "RstRingBufferConstantFill::RstRingBufferConstantFill()");
        return;
    }
    if (fill)
        std::memcpy(f, fill, static_cast<std::size_t>(samples_));
    else
        std::memset(f, 0, static_cast<std::size_t>(samples_));
    fill_.reset(f);
}

void RstRingBufferConstantFill::fill_line(unsigned char* line)
{
    if (samples_ == 1) {
        std::memset(line, fill_[0], static_cast<std::size_t>(line_length_));
        return;
    }
    const std::size_t s = static_cast<std::size_t>(samples_);
    const std::size_t len = static_cast<std::size_t>(line_length_);
    if (len == 0)
        return;
    std::memcpy(line, fill_.get(), std::min(s, len));
    // Doubling copies of the pattern already in place.
    for (std::size_t done = s; done < len;) {
        // With 3 samples and 20 bytes, the filled part grows 3, 6, 12, 20. Each copy starts at a
        // multiple of 3, keeping the samples in phase, and never overlaps its source.
        std::size_t n = std::min(done, len - done);
        std::memcpy(line + done, line, n);
        done += n;
    }
}

bool RstRingBufferConstantFill::advance()
{
    if (!valid() || !fill_)
        return false;
    const int n = params_.line_count;
    const std::uint32_t height = height_ > 0 ? static_cast<std::uint32_t>(height_) : 0;
    if (lines_read_ == 0) {
        for (int i = 0; i < n; ++i)
            fill_line(lines_[i]);
        for (int i = params_.anchor_y; i < n; ++i) {
            if (lines_read_ < height && !read_line(i))
                return false;
        }
        return true;
    }
    rotate();
    unsigned char* newest = lines_[n - 1];
    if (lines_read_ < height) {
        // The margins of a rotated line still hold the fill colour; only the pixels are read.
        return read_line(n - 1);
    }
    // The reused line still holds old pixels, so below the image it is refilled completely.
    fill_line(newest);
    return true;
}

// ---- outline copy ----------------------------------------------------------------------------------

RstRingBufferOutlineCopy::RstRingBufferOutlineCopy(RstRead* input, const Params& params)
    : RstRingBuffer(input, params)
{
}

void RstRingBufferOutlineCopy::extend(unsigned char* line)
{
    if (width_ <= 0)
        return;
    const std::size_t s = static_cast<std::size_t>(samples_);
    const unsigned char* first = line + std::size_t(params_.anchor_x) * s;
    const unsigned char* last = line + (std::size_t(params_.anchor_x) + width_ - 1) * s;
    for (int x = 0; x < params_.anchor_x; ++x)
        std::memcpy(line + std::size_t(x) * s, first, s);
    // A kernel 5 wide with anchor 1 needs one copied pixel on the left and three on the right.
    const int right = params_.kernel_width - 1 - params_.anchor_x;
    unsigned char* after = line + (std::size_t(params_.anchor_x) + width_) * s;
    for (int x = 0; x < right; ++x)
        std::memcpy(after + std::size_t(x) * s, last, s);
}

bool RstRingBufferOutlineCopy::read_extended(int i)
{
    if (!read_line(i))
        return false;
    extend(lines_[i]);
    return true;
}

bool RstRingBufferOutlineCopy::advance()
{
    if (!valid())
        return false;
    const int n = params_.line_count;
    const std::size_t len = static_cast<std::size_t>(line_length_);
    const std::uint32_t height = height_ > 0 ? static_cast<std::uint32_t>(height_) : 0;
    if (lines_read_ == 0) {
        if (!read_extended(0))
            return false;
        // With 5 lines and anchor 2 the window starts as rows 0 0 0 1 2, or 0 0 0 1 1 for an image
        // of 2 rows. Copying whole extended lines fills the corners too.
        for (int i = 1; i <= params_.anchor_y; ++i)
            std::memcpy(lines_[i], lines_[0], len);
        for (int i = params_.anchor_y + 1; i < n; ++i) {
            if (lines_read_ < height) {
                if (!read_extended(i))
                    return false;
            } else {
                std::memcpy(lines_[i], lines_[i - 1], len);
            }
        }
        return true;
    }
    rotate();
    if (lines_read_ < height)
        return read_extended(n - 1);
    // After the rotation the last image row is at n - 2. With a single line it is already in
    // place, so no copy is needed.
    if (n > 1)
        std::memcpy(lines_[n - 1], lines_[n - 2], len);
    return true;
}
