// Linear-interpolation scaling of 8-bit images, and the cubic-convolution tap table.
//
// Both interpolations work on a bordered source: the line (or the column of lines) extended by copies of
// its first and last pixel, one on each side for linear interpolation, two for cubic convolution.
// Output pixel j samples source coordinate (j + 0.5) x step - 0.5, mirrored for a negative width target.
//
// RstScaleWidthLI takes uncoded 8-bit lines of 1 (no colormap), 3 or 4 samples; RstScaleHeightLI any
// number of 8-bit samples without colormap; other layouts -3. A target equal to the source size returns
// the input. A short source line ends the output.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/RstScaleWidth.h"

class RstScaleWidthLI : public RstScaleWidth {
public:
    // A null input or target 0 -2 "RstScaleWidthLI::create()"; an unsupported layout -3 even when the
    // width does not change.
    static RstRead* create(RstRead* input, int target);

    // One Q12 entry per output pixel: the integer part the bordered index of the left neighbour (times
    // channels, a byte offset, when channels > 1), the fraction the right neighbour's weight. False after
    // -1 "RstScaleWidthLI::make_table()" when the table cannot be sized.
    static bool make_table(std::int32_t source_width, std::int32_t target, std::int32_t channels,
                           std::vector<std::int32_t>& table);

    bool initiate() override;

protected:
    RstScaleWidthLI(RstRead* input, int target, int channels)
        : RstScaleWidth(input, target < 0 ? -std::int64_t{target} : target), target_(target), channels_(channels)
    {
    }
    template <int channels>
    int read_pixels(unsigned char* line);

    // The bordered line: one border pixel, the source line, one border pixel.
    RstArrayPtr<unsigned char> line_;
    std::vector<std::int32_t> table_;
    std::int32_t target_;
    std::int32_t channels_;
};

class RstScaleWidthLI8 : public RstScaleWidthLI {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return read_pixels<1>(line); }

private:
    RstScaleWidthLI8(RstRead* input, int target) : RstScaleWidthLI(input, target, 1) {}
};

class RstScaleWidthLI24 : public RstScaleWidthLI {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return read_pixels<3>(line); }

private:
    RstScaleWidthLI24(RstRead* input, int target) : RstScaleWidthLI(input, target, 3) {}
};

class RstScaleWidthLI32 : public RstScaleWidthLI {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return read_pixels<4>(line); }

private:
    RstScaleWidthLI32(RstRead* input, int target) : RstScaleWidthLI(input, target, 4) {}
};

// Lines are blended byte by byte from the two bordered source lines around each sample point; the stage
// keeps at most two source lines and passes unneeded ones over with the input's skip.
class RstScaleHeightLI : public RstScaleHeight {
public:
    // A null input or target 0 -2 "RstScaleHeightLI::create()"; another layout -3.
    static RstRead* create(RstRead* input, unsigned target);

    bool initiate() override;
    int read(unsigned char* line) override;

private:
    RstScaleHeightLI(RstRead* input, unsigned target) : RstScaleHeight(input, target) {}
    // Rereads source line 0; a short line 0 ends the output at once.
    void restart() override;
    // The next source line into buf; false unless it came whole.
    bool read_line(unsigned char* buf);

    RstArrayPtr<unsigned char> upper_;
    RstArrayPtr<unsigned char> lower_;
    bool first_line_ = false;
};

// The cubic-convolution weights (Keys, a = -1) of the taps around each output pixel.
class RstScaleWidthCC {
public:
    // Five entries per output pixel: the byte offset of the leftmost tap in the line bordered by two
    // pixels on each side, times 4096, then the Q12 weights of bordered pixels x - 1 .. x + 2, x being the
    // pixel at or left of the sample point. False after -1 "RstScaleWidthCC::make_table()" when the
    // table cannot be sized.
    static bool make_table(std::int32_t source_width, std::int32_t target, std::int32_t channels,
                           std::vector<std::int32_t>& table);
};

// floor(a x b / 4096) without overflow.
inline std::int32_t rst_q12_product(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int32_t>((a * b) >> 12);
}

// Q12 cubic-convolution weight of a tap at Q12 distance d from the sample point: an inner tap (d < 4096)
// and an outer one (4096 <= d < 8192).
inline std::int32_t rst_cc_inner_weight(std::int64_t d)
{
    return 4096 - rst_q12_product(rst_q12_product(d, 8192 - d), d);
}
inline std::int32_t rst_cc_outer_weight(std::int64_t d)
{
    return 16384 - rst_q12_product(d, 32768 - rst_q12_product(d, 20480 - d));
}
