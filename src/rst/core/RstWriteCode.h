// The writer that copies the blocks its input delivers (undecoded code) unchanged to an output storage,
// through a buffer of 8192 bytes unless the storage is in memory already.
#pragma once

#include "core/RstWriteData.h"

class RstWriteCode : public RstWriteData {
public:
    static constexpr int default_buffer_size = 8192;

    // -2 "RstWriteCode::create()" for a null input or storage, a closed storage, or an input without a
    // usable block size.
    static RstWriteCode* create(RstRead* input, OutputStorage* storage, bool bit_reverse);

    // The output set-up, then a block buffer of the input's row_bytes (-1 "RstWriteCode::initiate()").
    bool initiate() override;
    // Copies one block; its byte count, 0 when the input is exhausted. A short write sets the status to
    // -11, reports "RstWriteCode::write() - can't write." and returns 0.
    int write() override;

private:
    RstWriteCode(RstRead* input, OutputStorage* storage, bool bit_reverse)
        : RstWriteData(input, storage, bit_reverse, default_buffer_size)
    {
    }
};
