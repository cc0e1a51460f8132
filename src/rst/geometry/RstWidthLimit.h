// The widest line the geometry stages take or make: 524,287 pixels.
//
// Positions along a line are Q12 numbers (4096 = one pixel) and a width times 4096 must fit a signed 32-bit
// integer. The scalers refuse wider sources and targets, the rotations and affine transforms wider
// results, with -2 in their creates, before anything the size of the result is allocated.
#pragma once

#include <cstdint>

inline constexpr std::int64_t rst_max_width = 524287;

// True for a width of 1 to rst_max_width pixels.
constexpr bool rst_width_within_limit(std::int64_t width)
{
    return width >= 1 && width <= rst_max_width;
}

// The same, an empty line included: what a quarter turn takes and makes (an empty image turns into an
// empty one).
constexpr bool rst_width_within_limit_or_empty(std::int64_t width)
{
    return width == 0 || rst_width_within_limit(width);
}
