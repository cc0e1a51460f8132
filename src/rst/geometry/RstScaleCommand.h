// Scaling strategies: what a holder keeps to scale images its own way without knowing the stages.
//
// RstScale::ScaleCommand::scale builds the scaling chain over its input to an exact size (a negative
// width mirrors); create turns ratios into that size first. The strategies prepare the image (bilevel
// data to bytes of 0 and 255, colormaps applied) and then scale it: RstScale::Linear by linear
// interpolation, RstScale::Projection by area projection, RstScale::Rescon one-sample gray and bilevel
// images by resolution conversion (bilevel images stay bilevel) and everything else as Projection does.
//
// scale takes its input as the creates do: the input itself, a new chain that owns it, or null after a
// report with the input left to its holder. A source wider than the width limit (RstWidthLimit.h) is
// refused with -2 under the two-axis create's name ("RstScaleLI::create()", "RstScalePP::create()" or
// "RstScaleRescon::create()") before its bits are widened. Strategies are stateless; clone gives an
// independent copy.
#pragma once

#include "core/RstRead.h"

namespace RstScale {

class ScaleCommand {
public:
    virtual ~ScaleCommand() = default;
    virtual RstRead* scale(RstRead* input, int width, unsigned height) = 0;
    // A new strategy of the same class, or null when it cannot be allocated (nothing is reported).
    virtual ScaleCommand* clone() const = 0;

    // Scales by ratios: width x times the input's (negative for a mirrored result, rounded half away from
    // zero), height y times (rounded half up). A null input, x = 0, y not above 0, or a size that comes to
    // 0 or past an int: -2 "RstScale::ScaleCommand::create()" and null, the input still the caller's.
    RstRead* create(RstRead* input, double x, double y);
};

class Linear : public ScaleCommand {
public:
    RstRead* scale(RstRead* input, int width, unsigned height) override;
    ScaleCommand* clone() const override;
};

class Projection : public ScaleCommand {
public:
    RstRead* scale(RstRead* input, int width, unsigned height) override;
    ScaleCommand* clone() const override;
};

class Rescon : public ScaleCommand {
public:
    RstRead* scale(RstRead* input, int width, unsigned height) override;
    ScaleCommand* clone() const override;
};

} // namespace RstScale
