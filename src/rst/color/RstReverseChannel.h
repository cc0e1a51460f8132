// Reverses the order of the channels of every pixel (BGR to RGB and back).
//
// One channel gives the upstream itself. Uncoded 8-bit three-channel rows take the in-place fast path
// RstReverseChannel3UInt8, which swaps bytes 0 and 2 of every pixel in the caller's row and keeps the
// upstream's header. -2 "RstReverseChannel::create()" for a null upstream; -50 for samples other than
// unsigned 8 or 16 bits or reals of format 2 (every 1-bit image of two or more channels); coded lines -3.
#pragma once

#include "color/RstTransformColor.h"

class RstReverseChannel : public RstTransformColor {
public:
    static RstRead* create(RstRead* upstream, RstColorType* type);

private:
    friend class RstTransformColor;
    using RstTransformColor::RstTransformColor;
};

class RstReverseChannel3UInt8 : public RstProcess {
public:
    // -2 "RstReverseChannel3UInt8::create()" for a null upstream or other than 8-bit three-channel
    // integer samples, -3 for coded lines.
    static RstRead* create(RstRead* upstream);

    void header(RstHeader& out) override { upstream()->header(out); }
    int read(unsigned char* line) override;
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }

private:
    using RstProcess::RstProcess;
};
