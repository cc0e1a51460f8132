// Places the input channels at an offset among more output channels; the others hold 0 (gray-reverse
// to CMYK: offset 3 of 4 makes the value K).
//
// total equal to the input's channels at offset 0 gives the upstream itself. -2
// "RstExtendChannel::create()" for a null upstream, an input without channels or an offset and total
// that do not hold them; -50 for samples other than unsigned 1, 8 or 16 bits or reals of format 2.
#pragma once

#include "color/RstTransformColor.h"

class RstExtendChannel : public RstTransformColor {
public:
    static RstRead* create(RstRead* upstream, unsigned offset, unsigned total, RstColorType* type);

private:
    friend class RstTransformColor;
    using RstTransformColor::RstTransformColor;
};
