// Two-axis scaling: one create per method, each chaining a height scaler and a width scaler.
//
// The height stage goes first (directly over the input) when the target height is below the source
// height, the width stage first otherwise. Targets: a signed width (negative for a mirrored image of that
// many pixels) and an unsigned height. A null input, width 0 or height 0, or a source wider than the width
// limit (RstWidthLimit.h) unless both sizes stay the same, is refused with -2 and the create's name before
// any stage is built; a failing inner stage fails the whole create with its own report.
//
// Every create takes its input: it returns the input itself (nothing to do), or the last stage of a new
// chain that owns it; on failure null, the input left to its holder (ending it also frees any stage
// already built over it).
#pragma once

#include "core/RstRead.h"

// Nearest neighbour: uncoded lines (RstScaleHeight0D, RstScaleWidthNN) or run lines (RstScaleRLENN);
// other codings -3.
class RstScaleNN {
public:
    static RstRead* create(RstRead* input, int width, unsigned height);
};

// OR-reduction of bilevel images: uncoded (RstScaleHeightOR, RstScaleWidthOR) or run lines
// (RstScaleRLEOR); other codings -3.
class RstScaleOR {
public:
    static RstRead* create(RstRead* input, int width, unsigned height);
};

// Area projection (RstScaleHeightPP, RstScaleWidthPP).
class RstScalePP {
public:
    static RstRead* create(RstRead* input, int width, unsigned height);
};

// Linear interpolation (RstScaleHeightLI, RstScaleWidthLI).
class RstScaleLI {
public:
    static RstRead* create(RstRead* input, int width, unsigned height);
};

// Run lines by nearest position (RstScaleHeightRLENN, RstScaleWidthRLENN).
class RstScaleRLENN {
public:
    static RstRead* create(RstRead* input, int width, unsigned height);
};

// Run lines keeping every black pixel (RstScaleHeightRLEOR, RstScaleWidthRLEOR).
class RstScaleRLEOR {
public:
    static RstRead* create(RstRead* input, int width, unsigned height);
};
