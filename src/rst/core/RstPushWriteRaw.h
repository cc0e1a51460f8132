// The push writer of uncoded lines: each line's first row-bytes bytes go to the output unchanged.
#pragma once

#include "core/RstPushWrite.h"

class RstPushWriteRaw : public RstPushWrite {
public:
    // -2 "RstPushWriteRaw::create()" for a null or closed storage or a row byte count below 1, -3 for a
    // header whose encode type is not 0. The writer is initiated before it is returned.
    static RstPushWriteRaw* create(OutputStorage* storage, const RstHeader& header, int row_bytes,
                                   bool bit_reverse);

    // Writes row_bytes() bytes of line; -11 "RstPushWriteRaw::write()" and 0 when the output took fewer.
    int write(const unsigned char* line) override;
    int row_bytes() const { return row_bytes_; }

private:
    RstPushWriteRaw(OutputStorage* storage, const RstHeader& header, int row_bytes, bool bit_reverse)
        : RstPushWrite(header, storage, bit_reverse ? 1 : 0, 0), row_bytes_(row_bytes)
    {
    }

    int row_bytes_;
};
