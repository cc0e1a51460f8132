// Helpers of the colour-stage tests: readers over one image held in memory and reading a whole image.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "rst/support/pipeline_util.h"

namespace colortest {

using Bytes = std::vector<unsigned char>;

// A reader of height rows of the given header, each row a slice of `data` of the header's line length.
inline rsttest::VectorReader* image_reader(const RstHeader& h, const Bytes& data)
{
    const std::size_t row = std::size_t(h.line_bytes());
    std::vector<Bytes> lines;
    for (int y = 0; y < h.height; ++y)
        lines.emplace_back(data.begin() + std::ptrdiff_t(row * y), data.begin() + std::ptrdiff_t(row * (y + 1)));
    return new rsttest::VectorReader(h, lines);
}

// A reader of the given rows (any lengths) under the header.
inline rsttest::VectorReader* rows_reader(const RstHeader& h, std::vector<Bytes> rows)
{
    return new rsttest::VectorReader(h, std::move(rows));
}

// Every row of r until read gives 0, concatenated; `rows` counts them.
inline Bytes read_all(RstRead* r, int* rows = nullptr)
{
    Bytes out;
    Bytes line(std::size_t(r->row_bytes()) + 64);
    int n, count = 0;
    while ((n = r->read(line.data())) > 0) {
        out.insert(out.end(), line.begin(), line.begin() + n);
        ++count;
    }
    if (rows)
        *rows = count;
    return out;
}

inline Bytes random_bytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<unsigned char>(rng());
    return b;
}

} // namespace colortest
