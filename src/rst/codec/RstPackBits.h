// PackBits encoding (TIFF compression 32773): the encoder of one line and a push writer of whole lines.
//
// Codes: a header byte h of 0..127 is followed by h + 1 literal bytes; h of 0x81..0xFF by one byte that
// stands for 257 - h copies (2..128). Every line's codes start and end inside that line. Runs of two
// equal bytes are coded as runs.
#pragma once

#include <cstdint>

#include "codec/RstEncodeBuffer.h"
#include "core/RstPushWrite.h"

// The work buffer size that no line of n bytes can overflow: trunc(n * 4/3 + 0.5) + 1, n taken as
// unsigned (1 gives 2, 3 gives 5, 300 gives 401); INT_MAX when that does not fit an int.
int rst_packbits_max_size(int n);

// Appends the PackBits codes of the n bytes of line to out (bytes beyond its capacity are dropped) and
// returns out's length afterwards.
unsigned rst_packbits_encode(RstEncodeBuffer& out, const unsigned char* line, unsigned n);

// Encodes each line it is handed and writes the codes to the output storage. Accepts exactly the
// header's height of lines; surplus lines are dropped (write returns 0).
class RstPushWritePackBits : public RstPushWrite {
public:
    // -2 when out is null or closed, -3 when the header is not uncoded or its line does not fit an int,
    // both "RstPushWritePackBits::create()"; the writer is initiated before it is returned.
    static RstPushWrite* create(OutputStorage* out, const RstHeader& header, int bit_reverse);

    // Returns the row bytes when the line's codes were written, 0 for a surplus line, a line of 0 bytes
    // or a short write (-11 "RstPushWritePackBits::write() - cannot write data.").
    int write(const unsigned char* line) override;
    void header(RstHeader& out) override;
    bool initiate() override;

private:
    RstPushWritePackBits(OutputStorage* out, const RstHeader& header, int bit_reverse);

    RstArrayPtr<unsigned char> work_;
    std::uint32_t row_bytes_ = 0;
    std::int32_t capacity_ = 0;
    std::uint32_t lines_remaining_ = 0;
};
