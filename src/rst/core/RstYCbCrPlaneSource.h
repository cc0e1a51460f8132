// A stage of 8-bit Y, Cb, Cr pixels that can hand each line over as rows of planes it holds, so that a
// consumer directly downstream reads the samples where they already are instead of interleaved.
#pragma once

#include <cstdint>

class RstYCbCrPlaneSource {
public:
    struct Rows {
        const std::uint8_t* y = nullptr;
        const std::uint8_t* cb = nullptr;
        const std::uint8_t* cr = nullptr;
        // Cb and Cr hold one sample per two pixels (sample x / 2 for pixel x).
        bool chroma_double = false;
    };
    // The next line, with the byte count read would return for it (0 at the end). When it comes as
    // planes, rows.y is set, the rows are valid until the next call on the stage, and `line` is not
    // written; otherwise rows.y is null and the line is in `line` as read would have delivered it.
    virtual int read_planes(unsigned char* line, Rows& rows) = 0;

protected:
    ~RstYCbCrPlaneSource() = default;
};
