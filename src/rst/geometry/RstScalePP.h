// Projection (area) scaling of 8-bit images: every output sample is the mean of the source area its
// pixel or line covers, each source pixel weighted by the share of it that falls inside.
//
// RstScaleWidthPP::create chooses the enlarging branch (RstScaleWidthPPE: an output pixel covers less
// than one source pixel), the reducing one (RstScaleWidthPPR) or, for an exact integer reduction, the
// integer area reducer RstScaleWidthIAR; RstScaleHeightPP::create does the same for lines. Width leaves
// take 1, 3 or 4 samples (the one-sample leaves refuse a colormap), height stages any number of 8-bit
// samples without colormap; other layouts -3. A negative width target gives the mirrored line. A short
// source line ends the output.
//
// The reducing sums are 64-bit and the mean is an exact integer quotient, so any reduction inside the
// Q12 design is exact.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/RstScaleWidth.h"

class RstScaleWidthPP : public RstScaleWidth {
public:
    // A null input or target 0 -2 "RstScaleWidthPP::create()".
    static RstRead* create(RstRead* input, int target);

protected:
    RstScaleWidthPP(RstRead* input, int target);
    bool initiate() override;

    // Signed Q12 step.
    std::int32_t step_;
    std::int32_t target_;
    RstArrayPtr<unsigned char> source_;
};

class RstScaleWidthPPE : public RstScaleWidthPP {
public:
    // -2 "RstScaleWidthPPE::create()" for a null input, target 0 or |target| below the source width.
    static RstRead* create(RstRead* input, int target);

    bool initiate() override;

protected:
    using RstScaleWidthPP::RstScaleWidthPP;
    template <int channels>
    int read_pixels(unsigned char* line);

    // Per output pixel: byte offset of its first source pixel, and that pixel's Q12 share.
    RstArrayPtr<std::int32_t> offset_;
    RstArrayPtr<std::int32_t> weight_;
};

class RstScaleWidthPPE8 : public RstScaleWidthPPE {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return read_pixels<1>(line); }

private:
    using RstScaleWidthPPE::RstScaleWidthPPE;
};

class RstScaleWidthPPE24 : public RstScaleWidthPPE {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return read_pixels<3>(line); }

private:
    using RstScaleWidthPPE::RstScaleWidthPPE;
};

class RstScaleWidthPPE32 : public RstScaleWidthPPE {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return read_pixels<4>(line); }

private:
    using RstScaleWidthPPE::RstScaleWidthPPE;
};

class RstScaleWidthPPR : public RstScaleWidthPP {
public:
    // -2 "RstScaleWidthPPR::create()" for a null input, target 0 or |target| above the source width.
    static RstRead* create(RstRead* input, int target);

    bool initiate() override;

    // Two Q12 weights per output pixel: the covered part of its first source pixel and of its last
    // partly covered one (0 when the span ends on a pixel boundary). False after -1
    // "RstScaleWidthPPR::make_table()" when the table cannot be sized.
    static bool make_table(std::int32_t source_width, std::int32_t target, std::vector<std::int32_t>& table);

protected:
    using RstScaleWidthPP::RstScaleWidthPP;
    template <int channels>
    int read_pixels(unsigned char* line);

    std::vector<std::int32_t> pairs_;
};

class RstScaleWidthPPR8 : public RstScaleWidthPPR {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return read_pixels<1>(line); }

private:
    using RstScaleWidthPPR::RstScaleWidthPPR;
};

class RstScaleWidthPPR24 : public RstScaleWidthPPR {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return read_pixels<3>(line); }

private:
    using RstScaleWidthPPR::RstScaleWidthPPR;
};

class RstScaleWidthPPR32 : public RstScaleWidthPPR {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return read_pixels<4>(line); }

private:
    using RstScaleWidthPPR::RstScaleWidthPPR;
};

class RstScaleHeightPP : public RstScaleHeight {
public:
    // A null input or target 0 -2 "RstScaleHeightPP::create()".
    static RstRead* create(RstRead* input, unsigned target);

protected:
    RstScaleHeightPP(RstRead* input, unsigned target) : RstScaleHeight(input, target) { restart(); }
    bool initiate() override;
    void restart() override;
    // Reads the next source line into the held buffer; false unless it came whole.
    bool read_held();

    RstArrayPtr<unsigned char> held_;
};

class RstScaleHeightPPE : public RstScaleHeightPP {
public:
    // -2 "RstScaleHeightPPE::create()" for a null input, target 0 or a target below the source height.
    static RstRead* create(RstRead* input, unsigned target);
    int read(unsigned char* line) override;

private:
    using RstScaleHeightPP::RstScaleHeightPP;
};

class RstScaleHeightPPR : public RstScaleHeightPP {
public:
    // -2 "RstScaleHeightPPR::create()" for a null input, target 0 or a target above the source height.
    static RstRead* create(RstRead* input, unsigned target);
    bool initiate() override;
    int read(unsigned char* line) override;

private:
    using RstScaleHeightPP::RstScaleHeightPP;

    RstArrayPtr<std::uint64_t> sums_;
    RstArrayPtr<std::uint32_t> whole_;
};
