// Convolution of 8-bit images of 1, 3 or 4 channels with a small integer kernel, every channel on its
// own, into an image of the same size and attributes.
//
// Coefficients are Q12 (4096 = 1.0), row by row from the top; the anchor is the cell over the output
// pixel. Each output sample is the 32-bit sum over the kernel of coefficient x input sample, taken as a
// correlation (the kernel is not mirrored), with the image's edge pixels and rows repeated beyond its
// borders. Signed mode: sums below 2048 give 0, from 255 x 4096 up 255, else (sum + 2048) >> 12.
// Absolute mode: min((|sum| + 2048) >> 12, 255).
#pragma once

#include <cstdint>

#include "core/RstPtr.h"
#include "core/RstRead.h"
#include "core/RstRingBuffer.h"

class RstKernel {
public:
    RstKernel() = default;
    // Calls set (reports as set does).
    RstKernel(int width, int height, int anchor_x, int anchor_y, const int* coefficients);
    // A copy with its own coefficients (none when they cannot be allocated, after -1 "RstKernel::set()").
    RstKernel(const RstKernel& other);
    RstKernel& operator=(const RstKernel&) = delete;
    ~RstKernel() = default;

    // -2 "RstKernel::set()" for null coefficients, a width or height below 1 or an anchor outside the
    // kernel (the kernel unchanged); -1 with the same text when width x height coefficients cannot be
    // allocated.
    void set(int width, int height, int anchor_x, int anchor_y, const int* coefficients);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t anchor_x() const { return anchor_x_; }
    std::uint32_t anchor_y() const { return anchor_y_; }
    const std::int32_t* coefficients() const { return coefficients_.get(); }

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t anchor_x_ = 0;
    std::uint32_t anchor_y_ = 0;
    RstArrayPtr<std::int32_t> coefficients_;
};

// A neighbourhood filter over a ring buffer of kernel-height input rows, widened by the kernel's
// margins: edges repeated, or a fill colour of N bytes when one is given.
template <int N>
class RstFilter : public RstProcess {
public:
    void header(RstHeader& out) override { upstream()->header(out); }
    bool initiate() override { return true; }
    // Advances the ring up to n times, stopping at the height or at a short input row.
    int skip(unsigned n) override;
    void reset() override;
    int row_bytes() override { return int(std::uint64_t(width_) * N); }

protected:
    // -1 "RstFilter::RstFilter()" when the ring buffer cannot be allocated.
    RstFilter(RstRead* upstream, const RstKernel& kernel, const unsigned char* fill);

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t row_ = 0;
    RstOwnedPtr<RstRingBuffer> ring_;
};

template <int N>
class RstConvolutionFilterN : public RstFilter<N> {
public:
    // -2 "RstConvolutionFilterN::create()" for a null upstream or a kernel without coefficients; a 1 x 1
    // kernel of 4096 gives the upstream itself; -3 for a colormap, coded lines, other than 8 bits or
    // other than N samples.
    static RstRead* create(RstRead* upstream, const RstKernel& kernel, bool absolute);

    bool initiate() override;
    int read(unsigned char* line) override;

private:
    RstConvolutionFilterN(RstRead* upstream, const RstKernel& kernel, bool absolute)
        : RstFilter<N>(upstream, kernel, nullptr), absolute_(absolute ? 1 : 0), kernel_(kernel)
    {
    }

    unsigned char absolute_;
    RstKernel kernel_;
};

class RstConvolutionFilter {
public:
    // -2 "RstConvolutionFilter::create()" for a null upstream or kernel or one without coefficients; -3
    // for a colormap or other than 8 bits; -50 for other than 1, 3 or 4 samples. The stage keeps its own
    // copy of the kernel.
    static RstRead* create(RstRead* upstream, const RstKernel& kernel, bool absolute);
    static RstRead* create(RstRead* upstream, const RstCountedPtr<RstKernel>& kernel, bool absolute);
};
