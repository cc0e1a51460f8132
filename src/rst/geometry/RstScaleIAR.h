// Integer area reduction of 8-bit images by a factor k: every output sample is the mean of k source
// samples (k pixels for widths, k lines for heights), halves rounded up. Source pixels or lines beyond the
// last whole group of k are not used.
//
// Widths take 1, 3 or 4 samples (the one-sample leaf refuses a colormap), heights any number of samples
// without colormap; other layouts -3. k = 1 returns the input; a k above the source size -2.
#pragma once

#include <cstdint>

#include "geometry/RstScaleWidth.h"

class RstScaleWidthIAR : public RstScaleWidth {
public:
    // A null input or k = 0 -2 "RstScaleWidthIAR::create()".
    static RstRead* create(RstRead* input, unsigned k);

    bool initiate() override;

protected:
    RstScaleWidthIAR(RstRead* input, unsigned k) : RstScaleWidth(input, 1, k), k_(k) {}
    template <int channels>
    int read_pixels(unsigned char* line);

    std::uint32_t k_;
    RstArrayPtr<unsigned char> source_;
};

class RstScaleWidthIAR8 : public RstScaleWidthIAR {
public:
    static RstRead* create(RstRead* input, unsigned k);
    int read(unsigned char* line) override { return read_pixels<1>(line); }

private:
    using RstScaleWidthIAR::RstScaleWidthIAR;
};

class RstScaleWidthIAR24 : public RstScaleWidthIAR {
public:
    static RstRead* create(RstRead* input, unsigned k);
    int read(unsigned char* line) override { return read_pixels<3>(line); }

private:
    using RstScaleWidthIAR::RstScaleWidthIAR;
};

class RstScaleWidthIAR32 : public RstScaleWidthIAR {
public:
    static RstRead* create(RstRead* input, unsigned k);
    int read(unsigned char* line) override { return read_pixels<4>(line); }

private:
    using RstScaleWidthIAR::RstScaleWidthIAR;
};

class RstScaleHeightIAR : public RstScaleHeight {
public:
    // A null input or k = 0 -2 "RstScaleHeightIAR::create()".
    static RstRead* create(RstRead* input, unsigned k);

    bool initiate() override;
    int read(unsigned char* line) override;

private:
    RstScaleHeightIAR(RstRead* input, unsigned k) : RstScaleHeight(input, 1, k), k_(k) {}
    void restart() override {}

    std::uint32_t k_;
    RstArrayPtr<std::uint32_t> sums_;
    RstArrayPtr<unsigned char> other_;
};
