// RstUnPackBits: PackBits codes (encode type 10) in, raster lines out.
//
// The group being expanded (a literal or a run) is kept between reads, so codes may straddle line
// ends. When the codes run out, the line being filled is completed with white (0x00 for min-is-white,
// CMY and CMYK data and for 1-bit data without a colour type, else 0xFF) and warning 4
// "RstUnPackBits::read()" is reported; that line and every later one up to the height are delivered in
// full, each with the warning, and bytes of earlier lines never reappear.
#pragma once

#include <cstdint>

#include "core/RstCodeBuffer.h"
#include "core/RstRead.h"

// The expansion state of PackBits codes: the current group and the read position in it.
class RstUnPackBitsState {
public:
    // Fills out with n bytes: 1 when all were produced, -4 when the codes ran out first (`produced`
    // bytes were delivered; the rest of out may have been written over and is the caller's to fill).
    // A 0x80 header byte produces nothing; a literal cut short by the end of the codes delivers the
    // bytes it has and then ends.
    int decode(RstCodeBuffer& in, unsigned char* out, unsigned n, unsigned& produced);
    void clear()
    {
        position = 0;
        count = 0;
        ended = false;
    }

    unsigned char group[128];
    std::int32_t position = 0;
    std::int32_t count = 0;
    // The codes have run out.
    bool ended = false;
};

class RstUnPackBits : public RstCodeDecode {
public:
    // -2 for a null upstream, -3 for one that is not PackBits, "RstUnPackBits::create()".
    static RstRead* create(RstRead* upstream);

    // row_bytes() of the line, or 0 after the height.
    int read(unsigned char* line) override;
    void reset() override;
    int row_bytes() override { return row_bytes_; }

private:
    RstUnPackBits(RstRead* upstream, const RstHeader& h);

    std::int32_t status_ = 1;
    std::uint32_t lines_remaining_ = 0;
    RstUnPackBitsState state_;
    std::uint32_t height_ = 0;
    int row_bytes_ = 0;
    unsigned char white_ = 0xFF;
};
