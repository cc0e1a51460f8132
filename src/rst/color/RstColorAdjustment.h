// Colour range conversion and colour adjustment: each turns its task into one matrix run by
// RstTransformColorMatrix.
//
// RstConvertColorRange re-encodes samples from one value range to another, each range given as a square
// matrix from a common normalised colour space to the normalised samples of one encoding; the stage
// applies output x input^-1, trimmed to the upstream's channels.
//
// RstColorAdjustment applies the adjustment a processing request holds: a 2 x 2 affine gain and offset on
// one-channel images (min-is-black; min-is-white images are flipped around it), a 4 x 4 affine matrix on
// three-channel images in CIE Lab (Lab images) or YCbCr (all others) with the chroma centred at 0, the
// image coming back in its own colour type; colormapped images have only their colormap adjusted.
#pragma once

#include <array>

#include "color/RstNumMatrix.h"
#include "core/RstRead.h"

// The colour adjustment a processing request owns (the request's ColorAdjustmentCommand). It carries the
// request's three settings; what they mean is the implementation's. The matrices are on normalised values.
class RstColorAdjustmentCommand {
public:
    RstColorAdjustmentCommand(int first, int second, int third) : settings{first, second, third} {}
    virtual ~RstColorAdjustmentCommand() = default;
    // 4 x 4 affine on (lightness, first chroma, second chroma) with the chroma axes centred at 0 and
    // oriented as CIE a* and b*.
    virtual RstNumMatrixD color_matrix() const = 0;
    // 2 x 2 affine (gain and offset) on gray values with 0 as black.
    virtual RstNumMatrixD gray_matrix() const = 0;

    std::array<int, 3> settings;
};

class RstConvertColorRange {
public:
    // Both matrices are read during the call only; type null keeps the upstream's colour type. -2
    // "RstConvertColorRange::create()\nInput and output channels must be same." for matrices that are
    // not square or differ in size, -2 "RstConvertColorRange::create()\nInput matrix must be inversible."
    // for an input matrix without inverse; in both cases the upstream stays the caller's. A product that
    // is the identity gives the upstream itself.
    static RstRead* create(RstRead* upstream, const RstNumMatrixD& input, const RstNumMatrixD& output,
                           RstColorType* type);
};

class RstColorAdjustment {
public:
    // The command is read during the call only. -2 "RstColorAdjustment::create()" for a null upstream or
    // a colour matrix that is not 4 x 4; -2 "RstColorAdjustment::create() : channel No. must be 3 for
    // color adjustment" for images of neither 1 nor 3 channels without colormap; -1
    // "RstColorAdjustment::create()" for an all-zero colour matrix.
    static RstRead* create(RstRead* upstream, const RstColorAdjustmentCommand& command);
    // The colormap's entries adjusted as an image of their own, the indices unchanged; -1
    // "RstColorAdjustment::create_for_colormap()" when no colormap results.
    static RstRead* create_for_colormap(RstRead* upstream, const RstColorAdjustmentCommand& command);
    // gray: 2 x 2 affine (else -2 "RstColorAdjustment::create_for_gray()").
    static RstRead* create_for_gray(RstRead* upstream, const RstNumMatrixD& gray);
};
