#include "platform/muldiv.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace platform {

INT MulDiv(INT a, INT b, INT c)
{
    if (c == 0)
        return -1;
    std::int64_t product = std::int64_t(a) * b;
    std::uint64_t magnitude = product < 0 ? 0 - std::uint64_t(product) : std::uint64_t(product);
    std::uint64_t divisor = c < 0 ? 0 - std::uint64_t(std::int64_t(c)) : std::uint64_t(c);
    std::uint64_t quotient = (magnitude + divisor / 2) / divisor;
    bool negative = (product < 0) != (c < 0);
    if (quotient > std::uint64_t(std::numeric_limits<INT>::max()) + (negative ? 1 : 0))
        return -1;
    return negative ? static_cast<INT>(-static_cast<std::int64_t>(quotient)) : static_cast<INT>(quotient);
}

} // namespace platform
