// Clipping: a rectangle (x, y, width, height) cut out of an image.
//
// RstClip::create builds the vertical clip (RstClipHeight) and over it the horizontal clip chosen by the
// coding: packed and byte lines (RstClipWidth), RLE lines (RstClipWidthRLE) or RLEN lines of 8-, 16- or
// 32-bit values (RstClipWidthRLEN). A rectangle reaching past the right or bottom edge is cut at the
// edge; one starting at or beyond it, or of width or height 0, is refused with -2. A clip that keeps the
// whole image returns its input.
//
// Every create takes ownership of its input on success. On failure it returns null and the input stays
// alive for its holder; a stage already built over it is freed with it when the holder ends it.
#pragma once

#include <cstdint>

#include "core/RstRead.h"

class RstClip {
public:
    // Refuses a null input and a negative x, y, width or height with -2 "RstClip::create()"; an RLEN
    // input whose sample format is not 0 or whose bits are not 8, 16 or 32 with -3.
    static RstRead* create(RstRead* input, int x, int y, int width, int height);
};

// Lines y .. y + height - 1 of uncoded, RLE or RLEN images; the lines above are passed over with one
// skip of the input when the first line is asked for.
class RstClipHeight : public RstProcess {
public:
    // A null input or height 0: -2 "RstClipHeight::create()" before taking the input. Returns the input
    // for y = 0 and a height covering the image; y at or below the bottom -2; an encode type other than
    // 0, 15 and 16 -3.
    static RstRead* create(RstRead* input, unsigned y, unsigned height);

    void header(RstHeader& out) override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    void reset() override;
    int row_bytes() override { return upstream()->row_bytes(); }

private:
    RstClipHeight(RstRead* input, unsigned y, unsigned height, std::int64_t image_height);
    void skip_head();

    std::uint32_t y_;
    std::uint32_t height_;
    std::int32_t passed_ = 0;
    bool skipped_ = false;
};

// The vertical clip for the run-line clips: RLE (1 bit, 1 sample) and RLEN inputs only (-3); a null
// input -2.
class RstClipHeightRLE {
public:
    static RstRead* create(RstRead* input, unsigned y, unsigned height);
};

class RstClipHeightRLEN {
public:
    static RstRead* create(RstRead* input, unsigned y, unsigned height);
};
