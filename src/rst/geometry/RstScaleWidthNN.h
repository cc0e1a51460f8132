// Nearest-neighbour width scaling: output pixel i is the source pixel under (i + 0.5) steps.
//
// RstScaleWidthNN::create picks the leaf by layout (uncoded): RstScaleWidthNN1 (1 bit, 1 sample),
// RstScaleWidthNN8, RstScaleWidthNN24, RstScaleWidthNN32 (8 bits, 1, 3 or 4 samples); other layouts -3.
// A negative target samples right to left (a mirrored line). A target equal to the source width returns
// the input; a short source line ends the output.
#pragma once

#include <cstdint>

#include "geometry/RstScaleWidth.h"

class RstScaleWidthNN : public RstScaleWidth {
public:
    // A null input or target 0 -2 "RstScaleWidthNN::create()"; another layout -3 (tested before the size).
    static RstRead* create(RstRead* input, int target);

    bool initiate() override;

    // The source pixel index of each of the |target| output pixels, by the centred Q12 rule.
    static void make_index(std::int32_t source_width, std::int32_t target, std::uint32_t* index);

protected:
    RstScaleWidthNN(RstRead* input, int target) : RstScaleWidth(input, target < 0 ? -std::int64_t{target} : target), target_(target) {}

    // Index entries are multiplied by this (bytes per pixel; 1 for the bit leaf).
    virtual std::uint32_t unit() const { return 1; }

    std::int32_t target_;
    RstArrayPtr<std::uint32_t> index_;
    RstArrayPtr<unsigned char> source_;
};

class RstScaleWidthNN1 : public RstScaleWidthNN {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override;

private:
    using RstScaleWidthNN::RstScaleWidthNN;
};

// The byte leaves: pixels of `size` bytes.
template <int size>
class RstScaleWidthNNBytes : public RstScaleWidthNN {
public:
    int read(unsigned char* line) override;

protected:
    using RstScaleWidthNN::RstScaleWidthNN;
    std::uint32_t unit() const override { return size; }
};

class RstScaleWidthNN8 : public RstScaleWidthNNBytes<1> {
public:
    static RstRead* create(RstRead* input, int target);

private:
    using RstScaleWidthNNBytes<1>::RstScaleWidthNNBytes;
};

class RstScaleWidthNN24 : public RstScaleWidthNNBytes<3> {
public:
    static RstRead* create(RstRead* input, int target);

private:
    using RstScaleWidthNNBytes<3>::RstScaleWidthNNBytes;
};

class RstScaleWidthNN32 : public RstScaleWidthNNBytes<4> {
public:
    static RstRead* create(RstRead* input, int target);

private:
    using RstScaleWidthNNBytes<4>::RstScaleWidthNNBytes;
};
