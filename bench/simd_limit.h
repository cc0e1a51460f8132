// BENCH_SIMD (environment): the widest instruction set the benchmark's vectorised kernels may use, by its
// Highway name (AVX3_DL, AVX3, AVX2, SSE4, SSSE3, EMU128), so that a machine with wider sets measures the
// narrower ones too. Every wider set is disabled while the program starts, before any kernel family makes
// its choice. The reports name the set the kernels then run (simd_set_name()).
#pragma once

#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

namespace simd_detail {

// The x86 and generic targets a benchmark may be limited to, best first.
struct NamedTarget {
    const char* name;
    std::int64_t bit;
};
inline constexpr NamedTarget kTargets[] = {
    {"AVX3_DL", HWY_AVX3_DL}, {"AVX3", HWY_AVX3},     {"AVX2", HWY_AVX2},
    {"SSE4", HWY_SSE4},       {"SSSE3", HWY_SSSE3},   {"EMU128", HWY_EMU128},
};

// Disables every target better than BENCH_SIMD names (Highway's better targets have lower bits); ends the
// program for a name it does not know, so that a mistyped limit never measures the wrong set.
inline bool apply_limit()
{
    const char* want = std::getenv("BENCH_SIMD");
    if (want == nullptr || *want == '\0')
        return false;
    for (const NamedTarget& t : kTargets) {
        if (std::strcmp(want, t.name) != 0)
            continue;
        hwy::DisableTargets(t.bit - 1);
        if ((hwy::SupportedTargets() & t.bit) == 0)
            std::fprintf(stderr, "BENCH_SIMD=%s: this processor does not run that set; the best it runs serves\n",
                         want);
        return true;
    }
    std::fprintf(stderr, "BENCH_SIMD=%s: not a set name (AVX3_DL, AVX3, AVX2, SSE4, SSSE3, EMU128)\n", want);
    std::exit(2);
}

inline const bool limited = apply_limit();

} // namespace simd_detail

// The best instruction set compiled in that the vectorised kernels may run now, by Highway's name, with "(BENCH_SIMD)" where
// the environment limited it.
inline std::string simd_set_name()
{
    const std::int64_t supported = hwy::SupportedTargets() & HWY_TARGETS;
    std::string name = "scalar";
    for (const simd_detail::NamedTarget& t : simd_detail::kTargets)
        if (supported & t.bit) {
            name = t.name;
            break;
        }
    return simd_detail::limited ? name + " (BENCH_SIMD)" : name;
}

} // namespace bench
