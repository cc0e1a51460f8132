#include "core/RstSimdCap.h"

#include <atomic>

namespace {

// Bit 63: a family has listed its sets and the cap is fixed. The others: the targets the families may choose.
constexpr std::uint64_t kFixed = std::uint64_t{1} << 63;
std::atomic<std::uint64_t> g_allowed{~kFixed};

} // namespace

bool rst_simd_cap(std::int64_t widest)
{
    const auto bit = static_cast<std::uint64_t>(widest);
    if (widest <= 0 || (bit & (bit - 1)) != 0)
        return false;
    // Highway's better targets have the lower bits.
    const std::uint64_t allowed = ~(bit - 1) & ~kFixed;
    std::uint64_t state = g_allowed.load();
    do {
        if (state & kFixed)
            return false;
    } while (!g_allowed.compare_exchange_weak(state, allowed));
    return true;
}

std::int64_t rst_simd_fix_cap()
{
    return static_cast<std::int64_t>(g_allowed.fetch_or(kFixed) & ~kFixed);
}
