#include "geometry/RstTurnKernels.h"

#include <algorithm>
#include <cstring>

#include "core/RstBigEndianWord.h"
#include "geometry/RstTurnKernelsWords.h"

namespace {

// ---- reference: one pixel at a time ----

void transpose1_plain(const std::uint8_t* src, std::ptrdiff_t ss, std::uint8_t* dst, std::ptrdiff_t ds,
                      std::int64_t rows, std::int64_t cols)
{
    const std::size_t bytes = static_cast<std::size_t>((rows + 7) / 8);
    for (std::int64_t k = 0; k < cols; ++k) {
        std::uint8_t* d = dst + k * ds;
        std::memset(d, 0, bytes);
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (k % 8));
        for (std::int64_t j = 0; j < rows; ++j)
            if (src[j * ss + k / 8] & mask)
                d[j / 8] = static_cast<std::uint8_t>(d[j / 8] | (0x80u >> (j % 8)));
    }
}

template <int P>
void transpose_plain(const std::uint8_t* src, std::ptrdiff_t ss, std::uint8_t* dst, std::ptrdiff_t ds,
                     std::int64_t rows, std::int64_t cols)
{
    for (std::int64_t k = 0; k < cols; ++k)
        for (std::int64_t j = 0; j < rows; ++j)
            std::memcpy(dst + k * ds + P * j, src + j * ss + P * k, P);
}

template <int P>
void reverse_plain(const std::uint8_t* src, std::uint8_t* dst, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        std::memcpy(dst + P * i, src + P * (n - 1 - i), P);
}

const RstTurnKernels kReference = {
    "plain",           transpose1_plain,  transpose_plain<1>, transpose_plain<3>,
    transpose_plain<4>, reverse_plain<1>, reverse_plain<3>,   reverse_plain<4>,
};

// The reference with the word-wise 1-bit transpose: the set of a processor without vector units.
const RstTurnKernels kWords = {
    "words",            rst_turn_transpose1_words, transpose_plain<1>, transpose_plain<3>,
    transpose_plain<4>, reverse_plain<1>,          reverse_plain<3>,   reverse_plain<4>,
};

// ---- word-wise 1-bit transpose ----

// Transposes the 8 x 8 bit matrix whose row i is byte i of x counted from the top: byte k of the result
// (from the top) is column k, its top bit from row 0.
inline std::uint64_t transpose_bits(std::uint64_t x)
{
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

// Transposes the 8 x 8 byte matrix held in w (row i = w[i], column k = byte k from the top).
inline void transpose_bytes(std::uint64_t w[8])
{
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t a = w[i], b = w[i + 4];
        w[i] = (a & 0xFFFFFFFF00000000ull) | (b >> 32);
        w[i + 4] = (a << 32) | (b & 0x00000000FFFFFFFFull);
    }
    for (int i : {0, 1, 4, 5}) {
        const std::uint64_t a = w[i], b = w[i + 2];
        w[i] = (a & 0xFFFF0000FFFF0000ull) | ((b >> 16) & 0x0000FFFF0000FFFFull);
        w[i + 2] = ((a << 16) & 0xFFFF0000FFFF0000ull) | (b & 0x0000FFFF0000FFFFull);
    }
    for (int i = 0; i < 8; i += 2) {
        const std::uint64_t a = w[i], b = w[i + 1];
        w[i] = (a & 0xFF00FF00FF00FF00ull) | ((b >> 8) & 0x00FF00FF00FF00FFull);
        w[i + 1] = ((a << 8) & 0xFF00FF00FF00FF00ull) | (b & 0x00FF00FF00FF00FFull);
    }
}

} // namespace

void rst_turn_transpose1_words(const std::uint8_t* src, std::ptrdiff_t ss, std::uint8_t* dst, std::ptrdiff_t ds,
                               std::int64_t rows, std::int64_t cols)
{
    const std::int64_t groups = (rows + 7) / 8;
    // 64 source columns (8 bytes of each row) at a time, eight rows deep: one destination byte each.
    for (std::int64_t c0 = 0; c0 < cols; c0 += 64) {
        const int ncols = static_cast<int>(std::min<std::int64_t>(64, cols - c0));
        const int nbytes = (ncols + 7) / 8;
        const std::uint8_t* s0 = src + c0 / 8;
        std::uint8_t* d0 = dst + c0 * ds;
        for (std::int64_t g = 0; g < groups; ++g) {
            const int nr = static_cast<int>(std::min<std::int64_t>(8, rows - 8 * g));
            std::uint64_t w[8];
            for (int i = 0; i < 8; ++i) {
                if (i >= nr) {
                    w[i] = 0;
                    continue;
                }
                const std::uint8_t* p = s0 + (8 * g + i) * ss;
                if (nbytes == 8) {
                    w[i] = rst_load_be64(p);
                } else {
                    unsigned char b[8] = {};
                    std::memcpy(b, p, static_cast<std::size_t>(nbytes));
                    w[i] = rst_load_be64(b);
                }
            }
            transpose_bytes(w);
            std::uint8_t* d = d0 + g;
            for (int k = 0; k < nbytes; ++k) {
                const std::uint64_t u = transpose_bits(w[k]);
                const int n = std::min(8, ncols - 8 * k);
                for (int p = 0; p < n; ++p)
                    d[(8 * k + p) * ds] = static_cast<std::uint8_t>(u >> (56 - 8 * p));
            }
        }
    }
}

const RstTurnKernels& rst_turn_reference_kernels()
{
    return kReference;
}

const RstTurnKernels& rst_turn_word_kernels()
{
    return kWords;
}

int rst_turn_kernel_set_count()
{
    return 2 + rst_turn_simd_set_count();
}

const RstTurnKernels& rst_turn_kernel_set(int i)
{
    return i == 0 ? kReference : i == 1 ? kWords : rst_turn_simd_set(i - 2);
}

const RstTurnKernels& rst_turn_kernels()
{
    // Every caller computes the same choice; the first one stores it.
    static const RstTurnKernels* const chosen = rst_turn_simd_set_count() > 0 ? &rst_turn_simd_set(0) : &kWords;
    return *chosen;
}
