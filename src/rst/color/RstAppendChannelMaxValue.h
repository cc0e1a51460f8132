// Appends one channel holding the greatest of the pixel's channels (for 1-bit samples their OR).
//
// -2 "RstAppendChannelMaxValue::create()" for a null upstream; -50 for samples other than unsigned 1, 8
// or 16 bits or Q12 reals.
#pragma once

#include "color/RstTransformColor.h"

class RstAppendChannelMaxValue : public RstTransformColor {
public:
    static RstRead* create(RstRead* upstream, RstColorType* type);

private:
    friend class RstTransformColor;
    using RstTransformColor::RstTransformColor;
};
