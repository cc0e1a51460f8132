// RstByteDecode: the byte-run coding of Sun raster files (encode type 9) in, raster lines out.
//
// Codes: 0x80 0x00 is one 0x80; 0x80 n v (n 1..255) is n + 1 copies of v; any other byte stands for
// itself. Each coded row is padded to an even number of bytes and the pad is decoded like any other
// byte, so runs cross rows: the run state is kept between reads. Codes that end while a row is being
// filled report -3 "RstByteDecode::read()" and read returns the bytes of the row produced so far; codes
// that end at the pad report the same and read returns the whole row. An upstream that reported why its
// codes ended has given the one status of that failure: nothing more is reported then. Either way later
// reads return 0 until reset.
#pragma once

#include <cstdint>

#include "core/RstCodeBuffer.h"
#include "core/RstRead.h"

class RstByteDecode : public RstCodeDecode {
public:
    // -2 for a null upstream, -3 for one that is not Sun raster byte runs, "RstByteDecode::create()".
    static RstRead* create(RstRead* upstream);

    int read(unsigned char* line) override;
    void reset() override;
    int row_bytes() override { return static_cast<int>(row_bytes_); }

private:
    RstByteDecode(RstRead* upstream, const RstHeader& h);
    // Starts the next run from the codes; false when they have ended.
    bool next_run();
    // The codes ended inside the image: -3 unless an error was reported since errors was taken.
    void codes_ended(unsigned long long errors);

    std::int32_t run_count_ = 0;
    std::uint32_t run_byte_ = 0;
    std::uint32_t row_bytes_ = 0;
    bool odd_row_ = false;
    std::uint32_t height_ = 0;
    std::uint32_t line_counter_ = 0;
    bool ended_ = false;
};
