// Storage positions, sizes and distances are 32-bit signed; arithmetic on them runs in 64 bits and is
// brought back into range with these.
#pragma once

#include <climits>

// v brought into lo..hi.
constexpr long long rst_clamp(long long v, long long lo, long long hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// v brought into the int range.
constexpr int rst_clamp_int(long long v)
{
    return static_cast<int>(rst_clamp(v, INT_MIN, INT_MAX));
}

// v brought into 0..INT_MAX (a position or size).
constexpr int rst_clamp_position(long long v)
{
    return static_cast<int>(rst_clamp(v, 0, INT_MAX));
}
