// Photometric reversal: the pixels complemented and the colour type relabelled (gray and gray-reverse
// swap, RGB and CMY swap; an explicit target may equal the upstream's own type).
//
// Uncoded rows are complemented in the caller's row. Coded rows go through RstPixelNot (run lines are
// complemented as runs; other codings fail there with -50) under the relabelled header. A colormapped
// image (one index channel) keeps its indices and gets a colormap with every entry complemented; its
// colour channels are the entries' components.
#pragma once

#include "color/RstPixelUnaryOperation.h"

class RstReverseGray : public RstPixelNot {
public:
    // -2 "RstReverseGray::create()" for a null upstream or a target neither gray nor gray-reverse; -3
    // for an upstream that is not one gray or gray-reverse channel (L* counts as gray), and
    // "RstReverseGray::create() L* is supported only 1bit" for L* deeper than 1 bit without a target.
    static RstRead* create(RstRead* upstream, RstColorType* target);

    void header(RstHeader& out) override;

private:
    RstReverseGray(RstRead* upstream, RstColorType* type) : RstPixelNot(upstream), color_type_(type) {}

    RstColorType* color_type_;
};

class RstReverseRGB : public RstPixelNot {
public:
    // -2 "RstReverseRGB::create()" for a null upstream or a target neither RGB nor CMY; -3 for an upstream
    // that is not three RGB or CMY channels.
    static RstRead* create(RstRead* upstream, RstColorType* target);

    void header(RstHeader& out) override;

private:
    RstReverseRGB(RstRead* upstream, RstColorType* type) : RstPixelNot(upstream), color_type_(type) {}

    RstColorType* color_type_;
};
