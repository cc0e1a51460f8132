// Interpolating affine transforms of uncoded 8-bit images without colormap, every channel on its own:
// bilinear (RstAffineLI, border 2), quadratic through three points per axis (RstAffine2D, border 3) and
// cubic convolution with a = -1 (RstAffineCC, border 3). Frame, spans, steps and background are those of
// RstAffine; the source is copied with `border` repeated pixels and lines on every side.
//
// Positions are Q12 between source pixel centres (the centre of pixel k at k x 4096): ix = floor, xf the
// fraction. Integer arithmetic throughout except the cubic weights, which are computed in double for
// every pixel and truncated to Q12. Creates: -2 as for RstAffine; a coded, not 8-bit or colormapped input
// -3 "<family>::create()".
#pragma once

#include <cstdint>

#include "geometry/RstAffine.h"

// The cubic convolution weights (a = -1) in Q12 of the taps at distances 1 + f, f, 1 - f and 2 - f, for
// the fraction xf = f x 4096 (0..4095).
void rst_cubic_weights(std::int32_t xf, std::int32_t w[4]);

// Family base of the interpolating transforms: the bordered copy.
class RstAffineInterpolate : public RstAffine {
public:
    RstAffineInterpolate(RstRead* input, const int matrix[4], const unsigned char* background, std::int32_t border)
        : RstAffine(input, matrix, background), border_(border)
    {
    }

protected:
    // Loads the copy under the family's text.
    bool load(const char* text);
    // One output line; `pixel(out, src, xf, yf)` computes one pixel from the copy sample at (ix, iy).
    template <class Pixel>
    int read_line(unsigned char* line, bool one_channel, Pixel pixel);

    std::int32_t border_;
};

#define RST_AFFINE_FAMILY(Family, Border)                                                                       \
    class Family : public RstAffineInterpolate {                                                                \
    public:                                                                                                     \
        static RstRead* create(RstRead* input, const int matrix[4], const unsigned char* background);           \
        bool initiate() override;                                                                               \
        Family(RstRead* input, const int matrix[4], const unsigned char* background)                            \
            : RstAffineInterpolate(input, matrix, background, Border)                                           \
        {                                                                                                       \
        }                                                                                                       \
    };
#define RST_AFFINE_LEAF(Leaf, Family)                                                                           \
    class Leaf final : public Family {                                                                          \
    public:                                                                                                     \
        static RstRead* create(RstRead* input, const int matrix[4], const unsigned char* background);           \
        int read(unsigned char* line) override;                                                                 \
        using Family::Family;                                                                                   \
    };

RST_AFFINE_FAMILY(RstAffineLI, 2)
RST_AFFINE_FAMILY(RstAffine2D, 3)

// Cubic convolution; the eight weights of the last pixel computed (horizontal, then vertical).
class RstAffineCC : public RstAffineInterpolate {
public:
    static RstRead* create(RstRead* input, const int matrix[4], const unsigned char* background);
    bool initiate() override;
    RstAffineCC(RstRead* input, const int matrix[4], const unsigned char* background)
        : RstAffineInterpolate(input, matrix, background, 3)
    {
    }

protected:
    int read_cubic(unsigned char* line, bool one_channel);

    std::int32_t weights_[8] = {};
};

RST_AFFINE_LEAF(RstAffineLI8, RstAffineLI)
RST_AFFINE_LEAF(RstAffineLIC, RstAffineLI)
RST_AFFINE_LEAF(RstAffine2D8, RstAffine2D)
RST_AFFINE_LEAF(RstAffine2DC, RstAffine2D)
RST_AFFINE_LEAF(RstAffineCC8, RstAffineCC)
RST_AFFINE_LEAF(RstAffineCCC, RstAffineCC)
#undef RST_AFFINE_FAMILY
#undef RST_AFFINE_LEAF
