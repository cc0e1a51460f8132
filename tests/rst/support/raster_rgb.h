// Pixels as 8-bit RGB for comparing our readers with netpbm and ImageMagick: every row of a reader, and the
// raster of a PBM, PGM or PPM file (raw forms, any maxval: samples scaled to 8 bits, 16-bit ones by their
// high byte).
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/RstColorType.h"
#include "core/RstRead.h"

namespace rsttest {

// Every row of r as R, G, B bytes: 1-bit gray or gray reverse expanded, 8-bit one-sample pixels looked up in
// the colormap when there is one (else gray), three-sample pixels as they are.
inline std::vector<unsigned char> rgb_rows(RstRead* r)
{
    RstHeader h(r);
    std::vector<unsigned char> out;
    std::vector<unsigned char> line(static_cast<std::size_t>(r->row_bytes()) + 8);
    for (int y = 0; y < h.height; ++y) {
        EXPECT_GT(r->read(line.data()), 0) << "row " << y;
        for (int x = 0; x < h.width; ++x) {
            unsigned char px[3];
            if (h.bits_per_sample == 1) {
                const bool one = (line[x / 8] >> (7 - x % 8)) & 1;
                const bool white = h.color_type == rst_color_type_gray_reverse() ? !one : one;
                px[0] = px[1] = px[2] = white ? 255 : 0;
            } else if (h.samples_per_pixel == 3) {
                std::memcpy(px, &line[3 * x], 3);
            } else if (h.colormap) {
                EXPECT_LT(line[x], h.colormap->entry_count());
                if (line[x] >= h.colormap->entry_count())
                    return out;
                std::memcpy(px, h.colormap->entries() + 3 * line[x], 3);
            } else {
                px[0] = px[1] = px[2] = line[x];
            }
            out.insert(out.end(), px, px + 3);
        }
    }
    return out;
}

// The raster of a raw PBM (P4), PGM (P5) or PPM (P6) as R, G, B bytes; empty when it is none of them or cut
// short.
inline std::vector<unsigned char> pnm_rgb(const std::string& pnm)
{
    if (pnm.size() < 2 || pnm[0] != 'P' || pnm[1] < '4' || pnm[1] > '6')
        return {};
    const char kind = pnm[1];
    std::size_t at = 2;
    auto number = [&] {
        while (at < pnm.size() && (std::isspace(static_cast<unsigned char>(pnm[at])) || pnm[at] == '#')) {
            if (pnm[at] == '#')
                at = pnm.find('\n', at);
            else
                ++at;
        }
        long v = 0;
        while (at < pnm.size() && std::isdigit(static_cast<unsigned char>(pnm[at])))
            v = v * 10 + (pnm[at++] - '0');
        return v;
    };
    const long w = number(), h = number();
    const long maxval = kind == '4' ? 1 : number();
    ++at; // the one whitespace byte before the raster
    const auto* p = reinterpret_cast<const unsigned char*>(pnm.data()) + at;
    const std::size_t sample_bytes = maxval > 255 ? 2 : 1;
    const std::size_t samples = kind == '6' ? 3 : 1;
    const std::size_t need = kind == '4' ? std::size_t((w + 7) / 8) * h : std::size_t(w) * h * samples * sample_bytes;
    if (maxval < 1 || pnm.size() < at + need)
        return {};
    auto sample = [&](std::size_t i) -> unsigned char {
        if (sample_bytes == 2)
            return p[2 * i]; // the high byte
        return static_cast<unsigned char>(p[i] * 255 / maxval);
    };
    std::vector<unsigned char> out;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            unsigned char v[3];
            if (kind == '4') {
                const bool black = (p[y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
                v[0] = v[1] = v[2] = black ? 0 : 255;
            } else if (kind == '5') {
                v[0] = v[1] = v[2] = sample(std::size_t(y * w + x));
            } else {
                for (std::size_t c = 0; c < 3; ++c)
                    v[c] = sample(std::size_t(3 * (y * w + x)) + c);
            }
            out.insert(out.end(), v, v + 3);
        }
    return out;
}

// The largest difference between two equally long byte strings; 256 when their lengths differ.
inline int max_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    if (a.size() != b.size())
        return 256;
    int d = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

// A raw PPM of 7 rows whose colours (up to 40 distinct, as many as asked) step along the rows and columns:
// the source picture the reader tests hand to the tools.
inline std::string source_ppm(int colours = 24, int width = 13)
{
    std::string s = "P6\n" + std::to_string(width) + " 7\n255\n";
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < width; ++x) {
            const int c = (x + 2 * y) % colours;
            s.push_back(static_cast<char>(c * 20));
            s.push_back(static_cast<char>(255 - c * 17));
            s.push_back(static_cast<char>((c * 67) & 0xFF));
        }
    return s;
}

} // namespace rsttest
