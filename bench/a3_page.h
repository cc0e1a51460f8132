// The photograph-like A3 page at 600 dpi (7,016 x 9,921 pixels: shading with fine texture and noise) that
// the JPEG benchmarks code, made once per component count; and the same page with a band of halftone dots.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

constexpr int kWidth = 7016;
constexpr int kHeight = 9921;

using Bytes = std::vector<unsigned char>;

namespace page_detail {

inline void draw(Bytes& p, int components)
{
    p.resize(static_cast<std::size_t>(kWidth) * kHeight * components);
    std::vector<float> sx(kWidth + 8), cy(kHeight + 8), wave(4096);
    for (int x = 0; x < kWidth + 8; ++x)
        sx[static_cast<std::size_t>(x)] = static_cast<float>(std::sin(x * 0.004) + 0.3 * std::sin(x * 0.031));
    for (int y = 0; y < kHeight + 8; ++y)
        cy[static_cast<std::size_t>(y)] = static_cast<float>(std::cos(y * 0.003) + 0.3 * std::cos(y * 0.027));
    for (int i = 0; i < 4096; ++i)
        wave[static_cast<std::size_t>(i)] = static_cast<float>(18 * std::sin(i * 2 * M_PI / 4096 * 37));
    std::uint32_t s = 12345;
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* row = p.data() + static_cast<std::size_t>(y) * kWidth * components;
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < components; ++c) {
                s = s * 1664525u + 1013904223u;
                const float v = 128 + 80 * sx[static_cast<std::size_t>(x + 3 * c)] * cy[static_cast<std::size_t>(y + 2 * c)] +
                                wave[static_cast<std::size_t>((x * 7 + y * 5 + 400 * c) & 4095)] +
                                static_cast<float>(static_cast<int>(s >> 28) - 8);
                row[static_cast<std::size_t>(x) * components + c] =
                    static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    }
}

} // namespace page_detail

inline const Bytes& page(int components)
{
    static Bytes pages[4];
    Bytes& p = pages[components];
    if (p.empty())
        page_detail::draw(p, components);
    return p;
}

// The band of halftone dots: two MCU rows of 4:2:0 (four block rows) from this row down.
constexpr int kHalftoneTop = 4096;
constexpr int kHalftoneRows = 32;

// The page with rows kHalftoneTop .. kHalftoneTop + kHalftoneRows - 1 printed as a halftone: every sample 0
// or 255, set where the page's sample exceeds a random threshold (the page's tone on average), as the
// scanner sees a printed halftone at 600 dpi. Such detail fills the highest frequencies of a block, so that
// the blocks coded there hold coefficients up to the last zig-zag positions, which the page's shading and
// noise leave 0 at the benchmarks' quality.
inline const Bytes& halftone_page(int components)
{
    static Bytes pages[4];
    Bytes& p = pages[components];
    if (!p.empty())
        return p;
    page_detail::draw(p, components);
    std::uint32_t s = 54321;
    const std::size_t row = static_cast<std::size_t>(kWidth) * components;
    for (std::size_t i = row * kHalftoneTop; i < row * (kHalftoneTop + kHalftoneRows); ++i) {
        s = s * 1664525u + 1013904223u;
        p[i] = p[i] > (s >> 24) ? 255 : 0;
    }
    return p;
}

} // namespace bench
