// Ring buffers: a window of consecutive 8-bit lines around the current line, for neighbourhood filters.
//
// A ring buffer is owned by its filter, not a stage. It holds line_count lines of
// samples x (width + kernel_width - 1) bytes; pixel x of an image line lies at byte
// (x + anchor_x) x samples, so the first anchor_x and the last kernel_width - 1 - anchor_x pixels of
// every ring line are margins. After each advance() the current image line is ring line anchor_y.
// Lines are rotated by moving pointers, never by copying.
//
// RstRingBufferConstantFill fills margins and lines beyond the image with a fill colour;
// RstRingBufferOutlineCopy repeats the edge pixels and the first and last lines.
//
// Construction reports -3 "RstRingBuffer::RstRingBuffer()" for an input that is not 8 bits per sample,
// -2 with the same text for parameters that do not describe a window of the input (kernel width or line
// count below 1, an anchor outside the kernel, a line size that does not fit 32 bits) and -1 when the
// ring cannot be allocated. With the default observer these throw; with an observer that returns, the
// ring stays empty (valid() is false) and advance() returns false.
#pragma once

#include <cstdint>

#include "core/RstPtr.h"
#include "core/RstRead.h"

class RstRingBuffer {
public:
    struct Params {
        int kernel_width = 1;
        int line_count = 1;
        int anchor_x = 0;
        int anchor_y = 0;
    };

    virtual ~RstRingBuffer() = default;
    RstRingBuffer(const RstRingBuffer&) = delete;
    RstRingBuffer& operator=(const RstRingBuffer&) = delete;

    // Moves the window one line down (the first call fills it); false when the input delivered a short
    // line.
    virtual bool advance() = 0;

    // Starts again: the next advance() refills the ring from the input's first line.
    void restart();

    bool valid() const { return static_cast<bool>(storage_); }
    // Ring line i (0 the oldest, line_count() - 1 the newest).
    unsigned char* line(int i) const { return lines_[i]; }
    unsigned char* const* lines() const { return lines_.get(); }
    // The current image line, at ring index anchor_y.
    unsigned char* current() const { return lines_[params_.anchor_y]; }
    // Bytes of pixel data and margins in one ring line.
    int line_length() const { return line_length_; }
    int line_count() const { return params_.line_count; }
    std::uint32_t lines_read() const { return lines_read_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int samples() const { return samples_; }
    const Params& params() const { return params_; }

protected:
    RstRingBuffer(RstRead* input, const Params& params);
    // Reads the next input line into ring line i; false when it was short.
    bool read_line(int i);
    // Rotates the pointers by one: the oldest line becomes the newest.
    void rotate();

    std::uint32_t lines_read_ = 0;
    RstArrayPtr<unsigned char*> lines_;
    int width_ = 0;
    int height_ = 0;
    int samples_ = 0;
    RstArrayPtr<unsigned char> storage_;
    RstRead* input_ = nullptr;
    Params params_;
    int line_length_ = 0;
    // Bytes between the starts of two ring lines (at least line_length_; room for a longer input line).
    std::size_t line_stride_ = 0;
    int input_row_bytes_ = 0;
};

class RstRingBufferConstantFill : public RstRingBuffer {
public:
    // fill: samples bytes, copied.
    RstRingBufferConstantFill(RstRead* input, const Params& params, const unsigned char* fill);
    RstRingBufferConstantFill(RstRead* input, int kernel_width, int kernel_height, int anchor_x, int anchor_y,
                              const unsigned char* fill)
        : RstRingBufferConstantFill(input, Params{kernel_width, kernel_height, anchor_x, anchor_y}, fill)
    {
    }
    bool advance() override;

private:
    void fill_line(unsigned char* line);

    RstArrayPtr<unsigned char> fill_;
};

class RstRingBufferOutlineCopy : public RstRingBuffer {
public:
    RstRingBufferOutlineCopy(RstRead* input, const Params& params);
    RstRingBufferOutlineCopy(RstRead* input, int kernel_width, int kernel_height, int anchor_x, int anchor_y)
        : RstRingBufferOutlineCopy(input, Params{kernel_width, kernel_height, anchor_x, anchor_y})
    {
    }
    bool advance() override;

private:
    // Repeats the first and last pixel over the left and right margins.
    void extend(unsigned char* line);
    bool read_extended(int i);
};
