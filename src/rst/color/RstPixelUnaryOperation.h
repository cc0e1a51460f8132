// Stages that change every pixel of a row by itself, in the caller's row, without a transformer.
//
// RstPixelNot complements every byte of an uncoded row (pad bits included): for unsigned samples of any
// depth, max - value. Given run lines (encode type 15) it hands over to RstPixelNotRLE, which complements
// the set of runs of a 1-bit one-channel line. Both keep the upstream's header.
#pragma once

#include <cstdint>

#include "core/RstRead.h"

class RstPixelUnaryOperation : public RstProcess {
public:
    void header(RstHeader& out) override { upstream()->header(out); }
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return int(row_bytes_); }

protected:
    explicit RstPixelUnaryOperation(RstRead* upstream)
        : RstProcess(upstream), row_bytes_(std::uint32_t(upstream->row_bytes()))
    {
    }

    // The upstream's row byte count, taken at construction.
    std::uint32_t row_bytes_;
};

class RstPixelNot : public RstPixelUnaryOperation {
public:
    // -2 "RstPixelNot::create()" for a null upstream; -50 for a colormap or a coding other than raw rows
    // and run lines.
    static RstRead* create(RstRead* upstream);

    int read(unsigned char* line) override;

protected:
    using RstPixelUnaryOperation::RstPixelUnaryOperation;
};

class RstPixelNotRLE : public RstPixelUnaryOperation {
public:
    // -2 "RstPixelNotRLE::create()" for a null upstream; -3 for other than run lines of a 1-bit
    // one-channel image.
    static RstRead* create(RstRead* upstream);

    bool initiate() override;
    // The complemented runs of the line, end mark included, in at most row_bytes() bytes. A damaged
    // line is complemented as the run decoder would lay it (runs out of order, overlapping or reaching
    // past the line cover what they cover of it; a run ending before it starts covers nothing).
    int read(unsigned char* line) override;

private:
    using RstPixelUnaryOperation::RstPixelUnaryOperation;

    struct Run {
        std::int32_t start;
        std::int32_t end;
    };

    RstArrayPtr<Run> runs_;
    std::int32_t last_ = -1;
};

// Complements the bytes of a row in place.
void rst_complement_bytes(unsigned char* row, std::size_t n);
