// Integer replication enlargement by a factor k: every source pixel or line repeated k times.
//
// Widths take uncoded 1-bit one-sample lines (RstScaleWidthIRE1) and 8-bit lines of 1, 3 or 4 samples;
// heights any layout of uncoded lines, run lines or wide run lines, each line repeated with its own byte
// count. k = 1 returns the input; a source or a result wider than the width limit (RstWidthLimit.h) (the
// height scaler holds lines of the source width), or a result whose lines or height do not fit an int, -2.
#pragma once

#include <cstdint>

#include "geometry/RstScaleWidth.h"

class RstScaleWidthIRE : public RstScaleWidth {
public:
    // A null input or k below 1 -2 "RstScaleWidthIRE::create()"; another layout -3.
    static RstRead* create(RstRead* input, int k);

protected:
    RstScaleWidthIRE(RstRead* input, int k) : RstScaleWidth(input, static_cast<std::uint32_t>(k), 1), k_(k) {}
    // The source line into the caller's buffer, expanded there from its end (pixels of `size` bytes).
    template <int size>
    int read_pixels(unsigned char* line);

    std::int32_t k_;
};

class RstScaleWidthIRE1 : public RstScaleWidthIRE {
public:
    static RstRead* create(RstRead* input, int k);
    bool initiate() override;
    int read(unsigned char* line) override;

private:
    using RstScaleWidthIRE::RstScaleWidthIRE;

    // 256 entries of k bytes: each bit of the index, most significant first, repeated k times.
    RstArrayPtr<unsigned char> table_;
};

class RstScaleWidthIRE8 : public RstScaleWidthIRE {
public:
    static RstRead* create(RstRead* input, int k);
    int read(unsigned char* line) override { return read_pixels<1>(line); }

private:
    using RstScaleWidthIRE::RstScaleWidthIRE;
};

class RstScaleWidthIRE24 : public RstScaleWidthIRE {
public:
    static RstRead* create(RstRead* input, int k);
    int read(unsigned char* line) override { return read_pixels<3>(line); }

private:
    using RstScaleWidthIRE::RstScaleWidthIRE;
};

class RstScaleWidthIRE32 : public RstScaleWidthIRE {
public:
    static RstRead* create(RstRead* input, int k);
    int read(unsigned char* line) override { return read_pixels<4>(line); }

private:
    using RstScaleWidthIRE::RstScaleWidthIRE;
};

class RstScaleHeightIRE : public RstScaleHeight {
public:
    // A null input or k = 0 -2 "RstScaleHeightIRE::create()"; an encode type other than 0, 15, 16 -3.
    static RstRead* create(RstRead* input, unsigned k);

    bool initiate() override;
    int read(unsigned char* line) override;

private:
    RstScaleHeightIRE(RstRead* input, unsigned k) : RstScaleHeight(input, k, 1), k_(k) { restart(); }
    void restart() override
    {
        repeat_ = 0;
        held_count_ = 0;
    }

    std::uint32_t k_;
    std::uint32_t repeat_ = 0;
    int held_count_ = 0;
    RstArrayPtr<unsigned char> held_;
};
