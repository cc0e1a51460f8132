// RstEncodeRLE: packed bilevel lines in, RLE lines (encode type 15) out.
//
// create refuses (-3 "RstEncodeRLE::create()") an input that is not uncoded 1-bit 1-sample, or whose
// width gives an RLE line size beyond int. Each read delivers one line of runs and returns its bytes
// in use (8 * runs + 8); a short upstream line ends the data (0). row_bytes is the RLE line size.
// Switched to packed lines, it hands the upstream lines on with the pixels past the width cleared.
#pragma once

#include "codec/RstPackedToRLE.h"
#include "codec/RstRLELine.h"

class RstEncodeRLE : public RstRLEStage, public RstPackedRunSource {
public:
    static RstRead* create(RstRead* input);

    bool initiate() override;
    int read(unsigned char* line) override;
    int row_bytes() override { return line_size_; }
    // Lines of no pixels stay runs.
    bool switch_to_packed() override { return converter_.width > 0; }
    int read_packed(unsigned char* line) override;

private:
    explicit RstEncodeRLE(RstRead* input, int width);

    // The upstream line; int32 storage keeps it aligned for the conversion fallback below.
    RstArrayPtr<unsigned char> input_line_;
    int input_bytes_ = 0;
    int line_size_ = 0;
    RstPackedToRLE converter_;
    // Runs of one line when the caller's buffer is not aligned for int32.
    RstArrayPtr<std::int32_t> aligned_runs_;
};
