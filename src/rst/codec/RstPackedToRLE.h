// RstPackedToRLE: packed bilevel lines (1 bit a pixel, most significant bit first, set = black) to
// RLE lines.
//
// Runs on every scanned bilevel line, so it looks at 64 pixels at a time: a word of one colour costs a
// single test and each change of colour one count of leading zeros. Bits beyond the width in the last
// byte read as white. The caller's line is only read; nothing is allocated per line.
#pragma once

#include <cstdint>

class RstPackedToRLE {
public:
    RstPackedToRLE() = default;
    explicit RstPackedToRLE(int width) { set_width(width); }

    // Pixels per line (a negative width counts as 0).
    void set_width(int width);
    // The RLE line size for the width: the buffer size convert() needs.
    int max_line_bytes() const;
    // Writes the maximal black runs of the packed line of (width + 7) / 8 bytes and the end mark to
    // runs (max_line_bytes() bytes); returns the bytes written, 8 * runs + 8.
    int convert(const unsigned char* line, std::int32_t* runs) const;

    std::int32_t width = 0;
    // Valid bits of the last byte: 0xFF when the width is a multiple of 8.
    std::uint8_t last_mask = 0xFF;
    // Index of the last byte of the line, -1 for width 0.
    std::int32_t last_index = -1;
};
