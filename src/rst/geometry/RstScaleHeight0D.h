// Zero-order height scaling: whole source lines repeated (RstScaleHeight0DE) or dropped
// (RstScaleHeight0DR).
//
// Serves uncoded lines, run lines and wide run lines alike (encode types 0, 15, 16; any layout): every
// line keeps the byte count the input gave it. With phase flag 0 output line i takes the source line
// under the centre of its span, (i + 0.5) steps; otherwise the one under its start. Skipping output lines
// touches no input until the next read.
#pragma once

#include <cstdint>

#include "geometry/RstScaleWidth.h"

class RstScaleHeight0D : public RstScaleHeight {
public:
    // A null input or target 0 -2 "RstScaleHeight0D::create()"; another encode type -3 (tested before
    // the size); the source height returns the input.
    static RstRead* create(RstRead* input, unsigned target, int phase);
    static RstRead* create(RstRead* input, unsigned target) { return create(input, target, 0); }

    int skip(unsigned n) override;

protected:
    RstScaleHeight0D(RstRead* input, unsigned target, int phase) : RstScaleHeight(input, target), phase_(phase)
    {
        restart();
    }
    void restart() override;

    int phase_;
};

class RstScaleHeight0DE : public RstScaleHeight0D {
public:
    // -2 "RstScaleHeight0DE::create()" unless the target is above the source height.
    static RstRead* create(RstRead* input, unsigned target, int phase);

    bool initiate() override;
    int read(unsigned char* line) override;

private:
    using RstScaleHeight0D::RstScaleHeight0D;

    RstArrayPtr<unsigned char> saved_;
    int saved_count_ = 0;
};

class RstScaleHeight0DR : public RstScaleHeight0D {
public:
    // -2 "RstScaleHeight0DR::create()" unless the target is below the source height.
    static RstRead* create(RstRead* input, unsigned target, int phase);

    int read(unsigned char* line) override;

private:
    using RstScaleHeight0D::RstScaleHeight0D;
};
