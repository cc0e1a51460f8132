// OR-reduction of bilevel images: an output bit is 1 when any source bit that falls on it is 1.
//
// RstScaleWidthOR and RstScaleHeightOR take uncoded 1-bit one-sample lines (else -3). A target equal to
// the source size returns the input (any layout); an enlargement is nearest neighbour (width) or line
// repetition (height) instead. A negative width target gives the mirrored line. A short source line ends
// the output.
#pragma once

#include <cstdint>

#include "geometry/RstScaleWidth.h"

class RstScaleWidthOR : public RstScaleWidth {
public:
    // A null input or target 0 -2 "RstScaleWidthOR::create()"; another layout -3.
    static RstRead* create(RstRead* input, int target);

    bool initiate() override;
    int read(unsigned char* line) override;

private:
    RstScaleWidthOR(RstRead* input, int target)
        : RstScaleWidth(input, target < 0 ? -std::int64_t{target} : target), target_(target)
    {
    }

    std::int32_t target_;
    // |target| + 1 source bit bounds of the output pixels' spans.
    RstArrayPtr<std::uint32_t> bounds_;
    RstArrayPtr<unsigned char> source_;
};

class RstScaleHeightOR : public RstScaleHeight {
public:
    // A null input or target 0 -2 "RstScaleHeightOR::create()"; another layout -3.
    static RstRead* create(RstRead* input, unsigned target);

    bool initiate() override;
    int read(unsigned char* line) override;

private:
    RstScaleHeightOR(RstRead* input, unsigned target) : RstScaleHeight(input, target) { restart(); }
    void restart() override;

    RstArrayPtr<unsigned char> second_;
};

// True when any bit of [from, to) of the packed line is 1.
bool rst_any_bit(const unsigned char* line, std::uint32_t from, std::uint32_t to);
