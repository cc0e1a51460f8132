// 64-bit words of packed lines read and written most significant byte first, so that pixel 0 of the
// eight bytes is the word's top bit. Unaligned addresses are fine.
#pragma once

#include <cstdint>
#include <cstring>

inline std::uint64_t rst_load_be64(const unsigned char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

inline void rst_store_be64(unsigned char* p, std::uint64_t w)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    std::memcpy(p, &w, sizeof w);
}
