// Converts a colormapped image to another colour type by converting its colormap once, when the stage
// is created; index rows pass through unchanged. -2 "RstTransformColormapTo::create()" for a null
// upstream or one without a colormap; -1 "RstTransformColormapTo::initiate()" when no converted
// colormap results.
#pragma once

#include "core/RstColormap.h"
#include "core/RstRead.h"

class RstTransformColormapTo : public RstReadDecorator {
public:
    static RstRead* create(RstRead* upstream, RstColorType* target);

    void header(RstHeader& out) override;
    bool initiate() override;

private:
    RstTransformColormapTo(RstRead* upstream, RstColorType* target) : RstReadDecorator(upstream), target_(target) {}

    RstColorType* target_;
    RstColormapPtr converted_;
};
