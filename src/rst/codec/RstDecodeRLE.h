// RstDecodeRLE: RLE lines (encode type 15) in, packed bilevel lines out.
//
// create refuses (-3 "RstDecodeRLE::create()") an input that is not 1-bit 1-sample RLE. Runs are laid
// into the line as they come; runs reaching outside the line are clipped to it, runs ending before
// they start are passed over, and a line is read no further than the bytes its upstream delivered, so
// damaged run data never write or read outside the buffers.
#pragma once

#include <cstdint>

#include "codec/RstRLELine.h"

class RstDecodeRLE : public RstRLEStage {
public:
    static RstRead* create(RstRead* input);

    bool initiate() override;
    int read(unsigned char* line) override;
    int row_bytes() override { return output_bytes_; }

    // Lays the runs of an RLE line of `bytes` bytes into a cleared packed line of `width` pixels;
    // the same confinement as read.
    static void lay_runs(const std::int32_t* runs, int bytes, int width, unsigned char* line);

private:
    explicit RstDecodeRLE(RstRead* input) : RstRLEStage(input, RST_ENCODE_RAW) {}

    // The upstream switched to packed lines (a CCITT decoder, a run-line scaler over packed lines), which
    // then makes the lines itself.
    RstPackedRunSource* packed_ = nullptr;
    RstArrayPtr<std::int32_t> input_runs_;
    int input_bytes_ = 0;
    int output_bytes_ = 0;
    int width_ = 0;
};
