// Converts a colormapped image to another colour type by converting its colormap once, when the stage
// is created; index rows pass through unchanged. -2 "RstTransformColormapTo::create()" for a null
// upstream or one without a colormap; -1 "RstTransformColormapTo::initiate()" when no converted
// colormap results.
#pragma once

#include "color/RstLabEncoding.h"
#include "core/RstColormap.h"
#include "core/RstRead.h"

class RstTransformColormapTo : public RstReadDecorator {
public:
    // lab: the Lab parameters of the colormap's conversion (read inside create only).
    static RstRead* create(RstRead* upstream, RstColorType* target, const RstLabEncoding& lab);
    static RstRead* create(RstRead* upstream, RstColorType* target);

    void header(RstHeader& out) override;
    bool initiate() override;

private:
    RstTransformColormapTo(RstRead* upstream, RstColorType* target, const RstLabEncoding& lab)
        : RstReadDecorator(upstream), target_(target), lab_(lab)
    {
    }

    RstColorType* target_;
    RstLabEncoding lab_;
    RstColormapPtr converted_;
};
