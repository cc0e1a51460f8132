// Keeps a run of consecutive channels: count channels from channel first, or one channel.
//
// All channels from 0 give the upstream itself. -2 "RstSelectChannel::create()" for a null upstream or a
// run that is empty, not shorter than the pixel or reaching past its last channel; -50 for samples
// other than unsigned 1, 8 or 16 bits. Type null keeps the upstream's colour type.
#pragma once

#include "color/RstTransformColor.h"

class RstSelectChannel : public RstTransformColor {
public:
    static RstRead* create(RstRead* upstream, int channel, RstColorType* type);
    static RstRead* create(RstRead* upstream, unsigned first, unsigned count, RstColorType* type);

private:
    friend class RstTransformColor;
    using RstTransformColor::RstTransformColor;
};
