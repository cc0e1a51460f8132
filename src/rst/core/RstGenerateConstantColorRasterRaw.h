// Source of an uncoded image of one colour: every line identical, as many lines as the header's height.
//
// The colour is one byte per sample, each the sample's value at the header's depth (an index into the
// colormap when the header has one), at 1, 2, 4, 8 or 16 bits per sample (16-bit samples as machine-order
// words); at 1 bit any non-zero first colour byte sets every pixel.
#pragma once

#include <cstdint>

#include "core/RstPtr.h"
#include "core/RstRead.h"

class RstGenerateConstantColorRasterRaw : public RstRead {
public:
    // -2 "RstGenerateConstantColorRasterRaw::create()" for a null colour, a sample format or encode type
    // other than 0, a header without colour type, a colour index not below the colormap's entry count,
    // negative sizes or a line that does not fit 32 bits; -50 with the same text for a depth other than
    // 1, 2, 4, 8 or 16 bits. The colour bytes are read before create returns.
    static RstRead* create(const RstHeader& header, const unsigned char* colour);

    ~RstGenerateConstantColorRasterRaw() override = default;
    void header(RstHeader& out) override { out = header_; }
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    void reset() override { lines_delivered_ = 0; }
    int row_bytes() override { return row_bytes_; }

private:
    RstGenerateConstantColorRasterRaw(const RstHeader& header, const unsigned char* colour)
        : given_colour_(colour), header_(header)
    {
    }
    void build_row();

    RstArrayPtr<unsigned char> colour_;
    std::int32_t lines_delivered_ = 0;
    std::int32_t row_bytes_ = 0;
    RstArrayPtr<unsigned char> row_;
    const unsigned char* given_colour_;
    RstHeader header_;
};
