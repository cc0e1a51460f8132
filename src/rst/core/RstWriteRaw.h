// The writer of uncompressed rows with a given stride, top-down or bottom-up.
//
// Each write step pulls one row from the input and writes stride bytes of it: the row's bytes followed by
// zeros up to the stride. Bottom-up, the first row pulled goes where the last stored row belongs,
// (height - 1) x stride bytes after the output's position at initiate, and each later row one stride
// before the previous one. Drive it with write() until 0, then end() (which flushes).
#pragma once

#include <cstdint>

#include "core/RstWriteData.h"

class RstWriteRaw : public RstWriteData {
public:
    // -5 "RstWriteRaw::create()" for an input that hands out undecoded code blocks; -2 for a null input, a
    // null or closed output, a stride below 1 or stride x height above 0x7FFFFFFF; -3 for an input whose
    // encode type is not 0.
    static RstWriteRaw* create(RstRead* input, OutputStorage* output, int stride, bool bottom_up, bool bit_reverse);

    RstWriteRaw(RstRead* input, OutputStorage* storage, unsigned stride, bool bottom_up, bool bit_reverse);

    // The data sink's set-up, a zeroed row buffer of max(stride, row_bytes) (-1 "RstWriteRaw::initiate()"),
    // and bottom-up the output moved to the last stored row (-16 "RstWriteRaw::initiate() - can't seek."
    // when it cannot get there).
    bool initiate() override;
    // One row: the bytes written, 0 when every row is written, the input has none or the output failed
    // (-11 "RstWriteRaw::write() - can't write.", -16 "RstWriteRaw::write() - can't seek.").
    int write() override;

    std::int32_t stride() const { return stride_; }

protected:
    std::int32_t stride_;
    std::int32_t step_ = 0;
    std::int32_t rows_left_ = 0;
    bool bottom_up_;
};
