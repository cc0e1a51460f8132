#include "codec/RstPackedToRLE.h"

#include <cstring>
#include <limits>

#include "codec/RstRLELine.h"
#include "core/RstBigEndianWord.h"

void RstPackedToRLE::set_width(int w)
{
    width = w < 0 ? 0 : w;
    last_index = static_cast<std::int32_t>((std::int64_t{width} + 7) / 8 - 1);
    last_mask = (width & 7) ? static_cast<std::uint8_t>(0xFF << (8 - (width & 7))) : 0xFF;
}

int RstPackedToRLE::max_line_bytes() const
{
    std::int64_t n = rst_rle_line_bytes64(width);
    return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(n);
}

int RstPackedToRLE::convert(const unsigned char* line, std::int32_t* runs) const
{
    const std::int64_t nbytes = std::int64_t{last_index} + 1;
    // The word holding the last byte goes through a local copy so that its pad bits can be cleared.
    const std::int64_t whole = last_mask != 0xFF ? (nbytes - 1) / 8 : nbytes / 8;
    std::int32_t* out = runs;
    std::int32_t start = 0;
    bool black = false;

    auto scan = [&](std::uint64_t w, std::int64_t x0) {
        // Bits of w at and after bit `from` (bit 63 is pixel x0) are still to be looked at.
        int from = 0;
        for (;;) {
            std::uint64_t m = black ? ~w : w;
            if (from > 0)
                m &= ~std::uint64_t{0} >> from;
            if (m == 0)
                return;
            from = __builtin_clzll(m);
            if (black) {
                *out++ = start;
                *out++ = static_cast<std::int32_t>(x0 + from - 1);
            } else {
                start = static_cast<std::int32_t>(x0 + from);
            }
            black = !black;
        }
    };

    for (std::int64_t i = 0; i < whole; ++i) {
        std::uint64_t w = rst_load_be64(line + 8 * i);
        // A word of the current colour throughout holds no change.
        if (w == (black ? ~std::uint64_t{0} : 0))
            continue;
        scan(w, 64 * i);
    }
    const std::int64_t tail = nbytes - 8 * whole;
    if (tail > 0) {
        unsigned char last[8] = {};
        std::memcpy(last, line + 8 * whole, static_cast<std::size_t>(tail));
        last[tail - 1] &= last_mask;
        scan(rst_load_be64(last), 64 * whole);
    }
    if (black) {
        *out++ = start;
        *out++ = width - 1;
    }
    *out++ = -1;
    *out++ = -1;
    return static_cast<int>((out - runs) * 4);
}
