// Horizontal clips of uncoded lines: columns x .. x + width - 1 of every line.
//
// RstClipWidth::create picks the member: RstClipWidthBS copies bytes where the kept pixels start on a
// byte (8, 16, 24 or 32 bits per sample, or 1-bit lines with x a multiple of 8); RstClipWidthIS shifts
// 1-bit lines that start inside a byte. RLE inputs go to RstClipWidthRLE. The width is cut at the right
// edge; x at or beyond it is refused with -2, other codings with -3, depths without a clip with -50.
// Bits after the last kept pixel of a 1-bit line are 0.
#pragma once

#include <cstdint>

#include "core/RstRead.h"

class RstClipWidth : public RstProcess {
public:
    // A null input or width 0: -2 "RstClipWidth::create()" before taking the input; x = 0 with a width
    // covering the line returns the input.
    static RstRead* create(RstRead* input, unsigned x, unsigned width);

    void header(RstHeader& out) override;
    bool initiate() override;
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return output_bytes_; }

    RstClipWidth(RstRead* input, unsigned x, unsigned width);

protected:
    // The input line into the source line; false unless it came whole.
    bool read_source();

    std::uint32_t width_;
    std::int32_t source_offset_ = 0;
    std::int32_t output_bytes_ = 0;
    RstArrayPtr<unsigned char> source_;
    std::int32_t source_bytes_ = 0;
    // Keeps the pixels of the last output byte that belong to the line.
    unsigned char last_mask_ = 0xFF;
};

class RstClipWidthBS : public RstClipWidth {
public:
    static RstRead* create(RstRead* input, unsigned x, unsigned width);
    int read(unsigned char* line) override;

    using RstClipWidth::RstClipWidth;
};

class RstClipWidthIS : public RstClipWidth {
public:
    static RstRead* create(RstRead* input, unsigned x, unsigned width);
    int read(unsigned char* line) override;

    RstClipWidthIS(RstRead* input, unsigned x, unsigned width)
        : RstClipWidth(input, x, width), shift_(x % 8)
    {
    }

private:
    unsigned shift_;
};
