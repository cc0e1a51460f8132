// RstDecodeRLCToRLE: Edmics run-length-code lines (encode type 21) in, RLE lines (encode type 15) out.
//
// A coded line is, in big-endian 16-bit numbers, a run count N and N pairs (start, end exclusive).
// Coded data that break off are a warning, not an error: the line holding the break keeps the runs read
// before it, every later line is empty, and each such line reports warning 4 "RstDecodeRLCToRLE::read()".
// Pairs from the file are confined to the line: runs are clipped to 0 .. width - 1, runs ending before
// they start are passed over, and runs beyond the (width + 1) / 2 an RLE line holds are read and dropped.
#pragma once

#include <cstdint>

#include "core/RstCodeBuffer.h"
#include "core/RstRead.h"

class RstDecodeRLCToRLE : public RstProcess {
public:
    // -2 for a null input, -3 for an input that is not Edmics RLC, both "RstDecodeRLCToRLE::create".
    static RstRead* create(RstRead* input);

    void header(RstHeader& out) override;
    bool initiate() override { return code_.valid(); }
    int read(unsigned char* line) override;
    void reset() override;
    int row_bytes() override { return line_size_; }

private:
    RstDecodeRLCToRLE(RstRead* input, const RstHeader& h);
    // The next big-endian 16-bit number, or -1 when the data ended.
    int get16();

    int line_size_ = 0;
    std::int32_t lines_left_ = 0;
    std::int32_t state_ = 1;
    RstCodeBuffer code_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};
