// Unpacks 16-bit bit-field pixels (little-endian words, as in 16-bit bitmaps) into three 8-bit samples:
// sample i = ((word & mask i) >> its trailing zeros) << (8 - field width), the high bits not repeated
// into the low ones (a 5-bit 31 gives 248). A field wider than 8 bits keeps its top 8 bits.
//
// The upstream's rows must hold one 16-bit word per pixel; its header is kept with 8 bits per sample.
// -2 "RstUnpackPixel16To24::create" for a null upstream, masks with a bit common to all three or all
// three zero; -3 with the same text for a coded upstream or one without three samples per pixel.
#pragma once

#include <cstdint>

#include "core/RstRead.h"

class RstUnpackPixel16To24 : public RstProcess {
public:
    // The low 16 bits of each mask are used.
    static RstRead* create(RstRead* upstream, int red_mask, int green_mask, int blue_mask);

    void header(RstHeader& out) override;
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return int(row_bytes_); }

private:
    RstUnpackPixel16To24(RstRead* upstream, const std::uint16_t masks[3]);

    RstArrayPtr<std::uint16_t> pixels_;
    std::uint16_t masks_[3];
    std::int32_t right_[3];
    std::int32_t left_[3];
    std::uint32_t pixel_count_ = 0;
    std::uint32_t row_bytes_ = 0;
    // The upstream's row byte count: the bytes one read may write into the word buffer.
    std::uint32_t upstream_row_bytes_ = 0;
};
