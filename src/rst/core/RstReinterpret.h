// A decorator that relabels its input: it reports another header of the same height and the same
// uncoded line length, and passes every line unchanged (8-bit gray as 1-bit lines eight times as wide,
// a colormapped image as plain gray).
#pragma once

#include "core/RstRead.h"

class RstReinterpret : public RstReadDecorator {
public:
    // -2 "RstReinterpret::create()" for a null input, or a header whose height or uncoded line length
    // differs from the input's.
    static RstReinterpret* create(RstRead* input, const RstHeader& header);

    void header(RstHeader& out) override { out = header_; }

private:
    RstReinterpret(RstRead* input, const RstHeader& header) : RstReadDecorator(input), header_(header) {}

    RstHeader header_;
};
