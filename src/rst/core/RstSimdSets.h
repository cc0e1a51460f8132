// The vectorised sets of a kernel family that Highway compiles once per instruction set (each in its
// namespace `ns::N_<target>`, made by `make_set()`), and those of them that this processor runs within the
// cap of rst_simd_cap. Included by the family's file in its HWY_ONCE part.
#pragma once

#include <hwy/highway.h>

#include "core/RstSimdCap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Set>
struct RstCompiledSet {
    std::int64_t target;
    Set (*make)();
};

#if HWY_TARGETS & HWY_AVX3_DL
#define RST_SIMD_SET_AVX3_DL(ns) {HWY_AVX3_DL, ns::N_AVX3_DL::make_set},
#else
#define RST_SIMD_SET_AVX3_DL(ns)
#endif
#if HWY_TARGETS & HWY_AVX3
#define RST_SIMD_SET_AVX3(ns) {HWY_AVX3, ns::N_AVX3::make_set},
#else
#define RST_SIMD_SET_AVX3(ns)
#endif
#if HWY_TARGETS & HWY_AVX2
#define RST_SIMD_SET_AVX2(ns) {HWY_AVX2, ns::N_AVX2::make_set},
#else
#define RST_SIMD_SET_AVX2(ns)
#endif
#if HWY_TARGETS & HWY_SSE4
#define RST_SIMD_SET_SSE4(ns) {HWY_SSE4, ns::N_SSE4::make_set},
#else
#define RST_SIMD_SET_SSE4(ns)
#endif
#if HWY_TARGETS & HWY_SSSE3
#define RST_SIMD_SET_SSSE3(ns) {HWY_SSSE3, ns::N_SSSE3::make_set},
#else
#define RST_SIMD_SET_SSSE3(ns)
#endif
#if HWY_TARGETS & HWY_NEON
#define RST_SIMD_SET_NEON(ns) {HWY_NEON, ns::N_NEON::make_set},
#else
#define RST_SIMD_SET_NEON(ns)
#endif
#if HWY_TARGETS & HWY_EMU128
#define RST_SIMD_SET_EMU128(ns) {HWY_EMU128, ns::N_EMU128::make_set},
#else
#define RST_SIMD_SET_EMU128(ns)
#endif

// The entries of every instruction set compiled into namespace ns, best first.
#define RST_SIMD_COMPILED_SETS(ns)                                                                               \
    RST_SIMD_SET_AVX3_DL(ns) RST_SIMD_SET_AVX3(ns) RST_SIMD_SET_AVX2(ns) RST_SIMD_SET_SSE4(ns)                   \
    RST_SIMD_SET_SSSE3(ns) RST_SIMD_SET_NEON(ns) RST_SIMD_SET_EMU128(ns)

// The sets of `compiled` this processor runs within the cap, best first; made once per family, on the first
// query, which fixes the cap.
template <class Set, std::size_t N>
const std::vector<Set>& rst_runnable_sets(const RstCompiledSet<Set> (&compiled)[N])
{
    static const std::vector<Set> sets = [&compiled] {
        std::vector<Set> v;
        const std::int64_t supported = hwy::SupportedTargets() & rst_simd_fix_cap();
        for (const RstCompiledSet<Set>& c : compiled)
            if (c.target & supported)
                v.push_back(c.make());
        return v;
    }();
    return sets;
}
