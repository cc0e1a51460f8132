// The simulated scanner's page content: a deterministic picture, so tests can compute every
// delivered byte on their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sim {

// Bilevel pixel: true for black.
inline bool pattern_black(std::uint32_t x, std::uint32_t y) { return ((x / 5 + y / 3) % 4 == 0) || x == y; }

// A whole bilevel line of `width` pixels, packed most significant bit first with 1 for black, into
// (width + 7) / 8 bytes: the same pixels as pattern_black, drawn a byte at a time. The stripes
// repeat every 40 pixels (5 bytes), so a line is one 5-byte period repeated, plus the diagonal.
inline void pattern_bilevel_line(std::uint32_t y, std::uint32_t width, std::uint8_t* out)
{
    const std::size_t bytes = (std::size_t{width} + 7) / 8;
    std::uint8_t period[5] = {};
    for (std::uint32_t x = 0; x < 40; ++x)
        if ((x / 5 + y / 3) % 4 == 0) period[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    // The period once, then the line doubled onto itself.
    std::size_t done = std::min<std::size_t>(bytes, 5);
    std::memcpy(out, period, done);
    while (done < bytes) {
        const std::size_t take = std::min(done, bytes - done);
        std::memcpy(out + done, out, take);
        done += take;
    }
    if (width % 8) out[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width % 8));
    if (y < width) out[y / 8] |= static_cast<std::uint8_t>(0x80 >> (y % 8));
}

inline std::uint8_t pattern_gray(std::uint32_t x, std::uint32_t y)
{
    return static_cast<std::uint8_t>(x * 3 + y * 5);
}

// Red, green and blue of a colour pixel.
inline void pattern_rgb(std::uint32_t x, std::uint32_t y, std::uint8_t rgb[3])
{
    rgb[0] = static_cast<std::uint8_t>(x * 2 + y);
    rgb[1] = static_cast<std::uint8_t>(x + y * 2);
    rgb[2] = static_cast<std::uint8_t>(x ^ y);
}

} // namespace sim
