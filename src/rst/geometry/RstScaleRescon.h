// Resolution conversion: any target size reached through integer replication, integer area reduction
// and area projection, the mix chosen from the ratio of the sizes on each axis.
//
// RstScaleRescon::create takes uncoded one-sample images of 1 or 8 bits without colormap (else -3). A
// reduction enlarges by p and area-reduces by q (p/q the ratio itself when both are at most 11, else an
// approximation below it) and projects the rest of the way; an integer enlargement up to 11 times
// replicates, which keeps 1-bit data bilevel; any other enlargement projects. 1-bit images that went
// through 8 bits come back to 1 bit by error diffusion. A negative width mirrors the image first.
#pragma once

#include <cstdint>

#include "core/RstRead.h"

struct RstResconFactors {
    // 1: integer enlargement by p; 2: projection; 3: enlarge by p, reduce by q, project.
    int kind;
    std::uint32_t p;
    std::uint32_t q;
};

// The kind and factors for one axis from source size s to target size t (both above 0).
RstResconFactors rst_rescon_factors(std::uint32_t s, std::uint32_t t);

class RstScaleRescon {
public:
    // A null input, width 0 or height 0 -2 "RstScaleRescon::create()"; a colormap, bits other than 1 and
    // 8, more than one sample or coded lines -3; a source wider than the width limit (RstWidthLimit.h),
    // unless both sizes stay the same, -2 before any stage is built.
    static RstRead* create(RstRead* input, int width, unsigned height);
};
