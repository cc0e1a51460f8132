// One-axis scaling: the bases every width and height scaler derives from, and the Q12 stepping they share.
//
// Positions and steps along an axis are Q12 numbers (4096 = one source pixel or line). A width step is
// (source width << 12) / target, divided signed because a negative target asks for a mirrored line of
// that many pixels; a height step is the unsigned quotient of the heights. The source pixel or line under
// a position p is p >> 12.
//
// The design holds widths below 524,288 pixels (RstWidthLimit.h) and source heights below 1,048,576 lines
// (the size times 4096 must fit 32 bits); the creates of width and height scalers alike refuse wider
// sources and targets, higher sources, and targets whose lines do not fit an int row size, with -2.
#pragma once

#include <cstdint>

#include "core/RstRead.h"
#include "geometry/RstWidthLimit.h"

// Largest source height of the Q12 design.
inline constexpr std::int64_t rst_scale_max_height = 1048575;

// True when a width scaler may take this source to the signed target: a source and |target| of 1 to
// 524,287 pixels and an output line (|target| pixels of the source's layout) that fits an int row size.
bool rst_scale_width_fits(const RstHeader& source, std::int64_t target);
// True for a source of 1 to 524,287 pixels and 1 to 1,048,575 lines and a target of at most INT32_MAX
// lines: a height scaler holds and fills lines of the source width, so a wider source is refused too.
bool rst_scale_height_fits(const RstHeader& source, std::int64_t target);
// True unless a scale of this source to the signed width and the height would make a stage over a source
// wider than the width limit; sizes equal to the source's make none. The two-axis creates ask it before
// they build anything, so such a source costs nothing.
bool rst_scale_source_fits(const RstHeader& source, std::int64_t width, std::int64_t height);

// Skips the input forward until `consumed`, the lines taken from it so far, reaches `line` (nothing when
// it has); adds what the input reports as skipped.
void rst_scale_skip_to(RstRead* input, std::uint32_t& consumed, std::uint64_t line);

// Width scalers: one source line in, one line of the target width out. skip and reset act on the input.
class RstScaleWidth : public RstProcess {
public:
    // The input's header with the width replaced by the target width.
    void header(RstHeader& out) override;
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return output_row_bytes_; }

protected:
    // target: the absolute target width.
    RstScaleWidth(RstRead* input, std::int64_t target);
    // Target width = source width x numerator / denominator, integer part.
    RstScaleWidth(RstRead* input, std::uint32_t numerator, std::uint32_t denominator);

    // Reads one source line into buf; false unless it came with the source row bytes.
    bool read_source(unsigned char* buf) { return upstream()->read(buf) == source_row_bytes_; }
    // A buffer large enough for one source line, whatever row size the input reports; -1 with text and
    // false on no memory.
    bool allocate_source_line(RstArrayPtr<unsigned char>& buf, const char* text, std::size_t extra = 0);

    std::int32_t source_width_ = 0;
    std::uint32_t target_width_ = 0;
    std::int32_t source_row_bytes_ = 0;
    std::int32_t output_row_bytes_ = 0;
    std::int32_t samples_ = 0;
    std::int32_t bits_ = 0;

private:
    void set_sizes(RstRead* input, std::int64_t target);
};

// Height scalers: the stream of source lines turned into the target number of lines. Every read counts
// one line given and ends the image past the target.
class RstScaleHeight : public RstProcess {
public:
    // The input's header with the height replaced by the target height.
    void header(RstHeader& out) override;
    // Resets the input, clears the counters and restarts the stepping.
    void reset() override;
    int row_bytes() override { return line_bytes_; }

protected:
    RstScaleHeight(RstRead* input, std::uint32_t target);
    RstScaleHeight(RstRead* input, std::uint32_t numerator, std::uint32_t denominator);

    // Sets up the stepping for the first output line.
    virtual void restart() = 0;

    // Counts one line given; false when it lies past the target.
    bool give_line()
    {
        if (lines_given_ >= target_height_)
            return false;
        ++lines_given_;
        return true;
    }
    // Skips the input forward to source line `line` (nothing when it is consumed already).
    void skip_to(std::uint64_t line) { rst_scale_skip_to(upstream(), lines_consumed_, line); }
    // (source height << 12) / target height.
    std::uint32_t height_step() const;
    // A buffer of line bytes; -1 with text and false on no memory.
    bool allocate_line(RstArrayPtr<unsigned char>& buf, const char* text);

    std::uint32_t lines_consumed_ = 0;
    std::uint32_t lines_given_ = 0;
    std::uint32_t step_ = 0;
    // Kept in 64 bits: the same values as 32-bit stepping inside the design, without wrapping past it.
    std::uint64_t position_ = 0;
    std::uint32_t source_height_ = 0;
    std::uint32_t target_height_ = 0;
    std::int32_t line_bytes_ = 0;

private:
    void set_sizes(RstRead* input, std::int64_t target);
};

// Shared by the creates of the scaling stages: reports code with text and returns null.
inline RstRead* rst_scale_refuse(int code, const char* text)
{
    rst_report(code, text);
    return nullptr;
}

// The frame of a width leaf's create: a null input or target 0 -2 with text; a target equal to the
// source width returns the input; then `size_ok` (may be null) -2, `layout` -3, a size outside the design
// -2; otherwise make(input, target), finished.
RstRead* rst_scale_width_leaf(RstRead* input, int target, bool (*size_ok)(std::int64_t width, std::int64_t target),
                              bool (*layout)(const RstHeader&), RstRead* (*make)(RstRead*, int), const char* text);
