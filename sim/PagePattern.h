// The simulated scanner's page content: a deterministic picture, so tests can compute every
// delivered byte on their own.
#pragma once

#include <cstdint>

namespace sim {

// Bilevel pixel: true for black.
inline bool pattern_black(std::uint32_t x, std::uint32_t y) { return ((x / 5 + y / 3) % 4 == 0) || x == y; }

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
