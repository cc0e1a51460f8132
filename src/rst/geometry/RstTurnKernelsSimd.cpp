// Vectorised forms of the quarter-turn moves, compiled once per instruction set by Highway. Each moves
// exactly the bytes its plain form moves, in 16-byte vectors: 16 x 16 blocks of 1-byte pixels, 4 x 4 blocks
// of 3- and 4-byte pixels. Edge blocks go through a zeroed staging vector, so nothing outside the block is
// read; a 16-byte store that runs past a block's pixels is made only where the next store of the same
// destination row overwrites the excess.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "geometry/RstTurnKernelsSimd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "geometry/RstTurnKernelsWords.h"

HWY_BEFORE_NAMESPACE();
namespace rst_turn_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

using D8 = hn::FixedTag<std::uint8_t, 16>;
using D32 = hn::FixedTag<std::uint32_t, 4>;
using V8 = hn::Vec<D8>;
using V32 = hn::Vec<D32>;

// Loads n (at most 16) bytes into a vector, the rest zero.
HWY_INLINE V8 load_part(const std::uint8_t* p, std::size_t n)
{
    alignas(16) std::uint8_t b[16] = {};
    std::memcpy(b, p, n);
    return hn::Load(D8(), b);
}

// Stores the first n (at most 16) bytes of v.
HWY_INLINE void store_part(V8 v, std::uint8_t* p, std::size_t n)
{
    alignas(16) std::uint8_t b[16];
    hn::Store(v, D8(), b);
    std::memcpy(p, b, n);
}

// Transposes 16 vectors of 16 bytes. Each round interleaves vector i with vector i + 8, which rotates the
// 8-bit index (vector, lane) of every byte left by one bit; four rounds exchange vector and lane.
HWY_INLINE void transpose16(V8* r)
{
    const D8 d;
    for (int round = 0; round < 4; ++round) {
        V8 t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = hn::InterleaveLower(d, r[i], r[i + 8]);
            t[2 * i + 1] = hn::InterleaveUpper(d, r[i], r[i + 8]);
        }
        for (int i = 0; i < 16; ++i)
            r[i] = t[i];
    }
}

// The same for 4 vectors of 4 32-bit lanes, in two rounds.
HWY_INLINE void transpose4(V32* r)
{
    const D32 d;
    for (int round = 0; round < 2; ++round) {
        const V32 t0 = hn::InterleaveLower(d, r[0], r[2]);
        const V32 t1 = hn::InterleaveUpper(d, r[0], r[2]);
        const V32 t2 = hn::InterleaveLower(d, r[1], r[3]);
        const V32 t3 = hn::InterleaveUpper(d, r[1], r[3]);
        r[0] = t0;
        r[1] = t1;
        r[2] = t2;
        r[3] = t3;
    }
}

void transpose8(const std::uint8_t* src, std::ptrdiff_t ss, std::uint8_t* dst, std::ptrdiff_t ds, std::int64_t rows,
                std::int64_t cols)
{
    const D8 d;
    for (std::int64_t k0 = 0; k0 < cols; k0 += 16) {
        const int nc = static_cast<int>(std::min<std::int64_t>(16, cols - k0));
        for (std::int64_t j0 = 0; j0 < rows; j0 += 16) {
            const int nr = static_cast<int>(std::min<std::int64_t>(16, rows - j0));
            V8 r[16];
            for (int i = 0; i < 16; ++i) {
                if (i >= nr) {
                    r[i] = hn::Zero(d);
                    continue;
                }
                const std::uint8_t* p = src + (j0 + i) * ss + k0;
                r[i] = nc == 16 ? hn::LoadU(d, p) : load_part(p, static_cast<std::size_t>(nc));
            }
            transpose16(r);
            for (int k = 0; k < nc; ++k) {
                std::uint8_t* q = dst + (k0 + k) * ds + j0;
                if (nr == 16)
                    hn::StoreU(r[k], d, q);
                else
                    store_part(r[k], q, static_cast<std::size_t>(nr));
            }
        }
    }
}

// 3-byte pixels widened to 32-bit lanes (the fourth byte 0) and back.
HWY_INLINE V32 widen3(V8 v)
{
    alignas(16) static constexpr std::uint8_t kWiden[16] = {0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80};
    return hn::BitCast(D32(), hn::TableLookupBytesOr0(v, hn::Load(D8(), kWiden)));
}

HWY_INLINE V8 narrow3(V32 v)
{
    alignas(16) static constexpr std::uint8_t kNarrow[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15};
    return hn::TableLookupBytes(hn::BitCast(D8(), v), hn::Load(D8(), kNarrow));
}

void transpose24(const std::uint8_t* src, std::ptrdiff_t ss, std::uint8_t* dst, std::ptrdiff_t ds, std::int64_t rows,
                 std::int64_t cols)
{
    const D8 d;
    for (std::int64_t k0 = 0; k0 < cols; k0 += 4) {
        const int nc = static_cast<int>(std::min<std::int64_t>(4, cols - k0));
        // A 16-byte load reads 4 bytes past the block's 12: whole pixels k0 + 4 and part of k0 + 5.
        const bool wide_load = k0 + 6 <= cols;
        for (std::int64_t j0 = 0; j0 < rows; j0 += 4) {
            const int nr = static_cast<int>(std::min<std::int64_t>(4, rows - j0));
            V32 r[4];
            for (int i = 0; i < 4; ++i) {
                if (i >= nr) {
                    r[i] = hn::Zero(D32());
                    continue;
                }
                const std::uint8_t* p = src + (j0 + i) * ss + 3 * k0;
                r[i] = widen3(wide_load ? hn::LoadU(d, p) : load_part(p, static_cast<std::size_t>(3 * nc)));
            }
            transpose4(r);
            // The excess of a 16-byte store lands on pixels j0 + 4 and j0 + 5, which the next block writes.
            const bool wide_store = j0 + 6 <= rows;
            for (int k = 0; k < nc; ++k) {
                std::uint8_t* q = dst + (k0 + k) * ds + 3 * j0;
                if (wide_store)
                    hn::StoreU(narrow3(r[k]), d, q);
                else
                    store_part(narrow3(r[k]), q, static_cast<std::size_t>(3 * nr));
            }
        }
    }
}

void transpose32(const std::uint8_t* src, std::ptrdiff_t ss, std::uint8_t* dst, std::ptrdiff_t ds, std::int64_t rows,
                 std::int64_t cols)
{
    const D8 d;
    for (std::int64_t k0 = 0; k0 < cols; k0 += 4) {
        const int nc = static_cast<int>(std::min<std::int64_t>(4, cols - k0));
        for (std::int64_t j0 = 0; j0 < rows; j0 += 4) {
            const int nr = static_cast<int>(std::min<std::int64_t>(4, rows - j0));
            V32 r[4];
            for (int i = 0; i < 4; ++i) {
                if (i >= nr) {
                    r[i] = hn::Zero(D32());
                    continue;
                }
                const std::uint8_t* p = src + (j0 + i) * ss + 4 * k0;
                r[i] = hn::BitCast(D32(), nc == 4 ? hn::LoadU(d, p) : load_part(p, static_cast<std::size_t>(4 * nc)));
            }
            transpose4(r);
            for (int k = 0; k < nc; ++k) {
                std::uint8_t* q = dst + (k0 + k) * ds + 4 * j0;
                if (nr == 4)
                    hn::StoreU(hn::BitCast(d, r[k]), d, q);
                else
                    store_part(hn::BitCast(d, r[k]), q, static_cast<std::size_t>(4 * nr));
            }
        }
    }
}

void reverse8(const std::uint8_t* src, std::uint8_t* dst, std::int64_t n)
{
    const D8 d;
    alignas(16) static constexpr std::uint8_t kReverse[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    const V8 order = hn::Load(d, kReverse);
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        hn::StoreU(hn::TableLookupBytes(hn::LoadU(d, src + n - 16 - i), order), d, dst + i);
    for (; i < n; ++i)
        dst[i] = src[n - 1 - i];
}

void reverse32(const std::uint8_t* src, std::uint8_t* dst, std::int64_t n)
{
    const D8 d;
    const D32 d32;
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4)
        hn::StoreU(hn::BitCast(d, hn::Reverse(d32, hn::BitCast(d32, hn::LoadU(d, src + 4 * (n - 4 - i))))), d, dst + 4 * i);
    for (; i < n; ++i)
        std::memcpy(dst + 4 * i, src + 4 * (n - 1 - i), 4);
}

void reverse24(const std::uint8_t* src, std::uint8_t* dst, std::int64_t n)
{
    const D8 d;
    // The 16 bytes that end with source pixel n - 1 - i hold pixels n - 4 - i .. n - 1 - i in bytes 4..15.
    alignas(16) static constexpr std::uint8_t kReverse[16] = {13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 0, 1, 2, 3};
    const V8 order = hn::Load(d, kReverse);
    std::int64_t i = 0;
    // The load starts 4 bytes before pixel n - 4 - i, so that pixel must not be pixel 0 or 1; the excess of
    // the store lands on pixels i + 4 and i + 5, which the next step writes.
    for (; i + 6 <= n; i += 4)
        hn::StoreU(hn::TableLookupBytes(hn::LoadU(d, src + 3 * (n - i) - 16), order), d, dst + 3 * i);
    for (; i < n; ++i)
        std::memcpy(dst + 3 * i, src + 3 * (n - 1 - i), 3);
}

#endif // HWY_TARGET != HWY_SCALAR

RstTurnKernels make_set()
{
#if HWY_TARGET != HWY_SCALAR
    return RstTurnKernels{hwy::TargetName(HWY_TARGET), rst_turn_transpose1_words, transpose8, transpose24, transpose32,
                          reverse8,                    reverse24,                 reverse32};
#else
    RstTurnKernels set = rst_turn_word_kernels();
    set.name = hwy::TargetName(HWY_TARGET);
    return set;
#endif
}

} // namespace HWY_NAMESPACE
} // namespace rst_turn_simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "core/RstSimdSets.h"

namespace {

// Every instruction set compiled in, best first.
constexpr RstCompiledSet<RstTurnKernels> kCompiled[] = {RST_SIMD_COMPILED_SETS(rst_turn_simd)};

const std::vector<RstTurnKernels>& runnable_sets()
{
    return rst_runnable_sets(kCompiled);
}

} // namespace

int rst_turn_simd_set_count()
{
    return static_cast<int>(runnable_sets().size());
}

const RstTurnKernels& rst_turn_simd_set(int i)
{
    return runnable_sets()[static_cast<std::size_t>(i)];
}

#endif // HWY_ONCE
