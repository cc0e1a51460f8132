// Comparing JBIG streams coded by two encoders, shared by the JBIG tests and benchmark. Header-only.
#pragma once

#include <cstddef>
#include <vector>

namespace rsttest {

// The stream (a 20-byte header, then stripes whose coded data each end with SDNORM, 0xFF 0x02) without the
// 0x00 bytes that end a stripe's coded data: an encoder may leave them out, as the decoder supplies zeros
// past a stripe's end. A stuffed 0xFF 0x00 stays. `removed`, when given, receives the count left out.
inline std::vector<unsigned char> jbig_without_stripe_end_zeros(const std::vector<unsigned char>& code,
                                                                std::size_t* removed = nullptr)
{
    constexpr std::size_t kHeader = 20;
    std::vector<unsigned char> out;
    out.reserve(code.size());
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (i >= kHeader && code[i] == 0xFF && i + 1 < code.size() && code[i + 1] == 0x02)
            while (out.size() > kHeader && out.back() == 0 &&
                   (out.size() == kHeader + 1 || out[out.size() - 2] != 0xFF)) {
                out.pop_back();
                ++dropped;
            }
        out.push_back(code[i]);
        if (code[i] == 0xFF && i + 1 < code.size())
            out.push_back(code[++i]);
    }
    if (removed)
        *removed = dropped;
    return out;
}

} // namespace rsttest
