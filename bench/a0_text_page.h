// The text-like A0 page at 600 dpi (19,900 x 28,100 pixels) that the bi-level benchmarks code: lines of
// glyph-sized strokes in rows, with margins and blank leading. Packed lines, 1 = black.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace bench {

constexpr int kA0Width = 19900;
constexpr int kA0Height = 28100;
constexpr int kA0Row = (kA0Width + 7) / 8;

inline void a0_fill(std::vector<unsigned char>& page, int y, int x0, int x1)
{
    unsigned char* line = page.data() + static_cast<std::size_t>(y) * kA0Row;
    for (int x = x0; x < x1 && x < kA0Width; ++x)
        line[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
}

inline std::vector<unsigned char> a0_text_page()
{
    std::vector<unsigned char> page(static_cast<std::size_t>(kA0Row) * kA0Height, 0);
    std::mt19937 rng(11);
    for (int top = 300; top + 60 < kA0Height - 300; top += 100) {
        for (int x = 400; x + 40 < kA0Width - 400;) {
            const int gw = 20 + static_cast<int>(rng() % 30);
            if (rng() % 6 == 0) {
                x += gw + 25;
                continue;
            }
            for (int y = top; y < top + 60; ++y) {
                for (int s = 0; s < 2; ++s) {
                    const int a = x + static_cast<int>(rng() % static_cast<unsigned>(gw));
                    a0_fill(page, y, a, a + 4 + static_cast<int>(rng() % 4));
                }
                if (y % 30 < 5)
                    a0_fill(page, y, x, x + gw);
            }
            x += gw + 8;
        }
    }
    return page;
}

} // namespace bench
