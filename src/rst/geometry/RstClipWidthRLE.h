// Horizontal clips of run lines: RLE lines (RstClipWidthRLE) and RLEN lines with 8-, 16- or 32-bit values
// (RstClipWidthRLEN<value type>). The kept runs are shifted to start at the left edge and cut at the
// right one.
//
// The runs come from files: a line is read no further than the bytes its input returned, runs out of
// order, overlapping, reversed or outside the line are dropped or cut (RstRunWalk), and nothing is
// written past row_bytes, the size of the clipped line.
#pragma once

#include <cstdint>

#include "core/RstRead.h"

class RstClipWidthRLECommon : public RstProcess {
public:
    void header(RstHeader& out) override;
    bool initiate() override;
    int skip(unsigned n) override { return n == 0 ? 0 : upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return line_size_; }
    // Bytes of one clipped line.
    virtual std::int64_t compute_line_size() = 0;

    RstClipWidthRLECommon(RstRead* input, unsigned x, unsigned width);

protected:
    // The next input line into the source line; its byte count (0 at the end), never more than the
    // source line holds.
    int read_source();
    std::int64_t clipped_width() const { return right_ - left_ + 1; }

    RstArrayPtr<unsigned char> source_;
    std::int32_t source_bytes_ = 0;
    std::int64_t left_;
    std::int64_t right_;
    std::int32_t line_size_ = 0;
    std::int32_t input_width_ = 0;
};

class RstClipWidthRLE : public RstClipWidthRLECommon {
public:
    // A null input or width 0 -2 "RstClipWidthRLE::create()" before taking the input; x = 0 with a width
    // covering the line returns the input; x beyond the line -2; an input other than 1-bit 1-sample RLE
    // -3.
    static RstRead* create(RstRead* input, unsigned x, unsigned width);
    int read(unsigned char* line) override;
    std::int64_t compute_line_size() override;

    using RstClipWidthRLECommon::RstClipWidthRLECommon;
};

template <class Value>
class RstClipWidthRLEN : public RstClipWidthRLECommon {
public:
    // As RstClipWidthRLE's, text "RstClipWidthRLEN::create()", for one-sample RLEN inputs; the caller
    // picks the instance by bits per sample.
    static RstRead* create(RstRead* input, unsigned x, unsigned width);
    int read(unsigned char* line) override;
    std::int64_t compute_line_size() override;

    using RstClipWidthRLECommon::RstClipWidthRLECommon;
};

extern template class RstClipWidthRLEN<unsigned char>;
extern template class RstClipWidthRLEN<unsigned short int>;
extern template class RstClipWidthRLEN<unsigned int>;
