// BENCH_SIMD (environment): the widest instruction set the library's vectorised kernel families may choose,
// by its Highway name (AVX3_DL, AVX3, AVX2, SSE4, SSSE3, EMU128), so that a machine with wider sets measures
// the narrower ones too. Each benchmark's main calls limit_simd() first, which caps the families through the
// library (rst_simd_cap) before any of them has chosen. The reports name the set each family chose
// (simd_sets()).
//
// A deliverable shared library (libscangate.so, librastgate.so) holds a copy of the raster library of its
// own, which that cap does not reach; a benchmark that loads one says so (kAlsoLoadedLibraries), and its
// copies are limited through Highway's process-wide switch of targets, which they read when they list their
// sets on their first call, after this. Each copy then chooses as the benchmark's own does.
#pragma once

#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/RstSimdCap.h"
#include "geometry/RstTurnKernels.h"
#include "tarvel/JpcPrimitives.h"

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

// The limit in effect: BENCH_SIMD's name, or nullptr.
inline const char* g_limit = nullptr;

} // namespace simd_detail

// Whether the benchmark loads a deliverable shared library with its own copy of the raster library.
inline constexpr bool kAlsoLoadedLibraries = true;

// Caps the kernel families at the set BENCH_SIMD names; ends the program with status 2 for a name it does not
// know, or when the library refuses the cap (a family chose before it), so that a limit never measures the
// wrong set.
inline void limit_simd(bool also_loaded_libraries = false)
{
    const char* want = std::getenv("BENCH_SIMD");
    if (want == nullptr || *want == '\0')
        return;
    for (const simd_detail::NamedTarget& t : simd_detail::kTargets) {
        if (std::strcmp(want, t.name) != 0)
            continue;
        if (!rst_simd_cap(t.bit)) {
            std::fprintf(stderr, "BENCH_SIMD=%s: refused, a kernel family chose its set before the limit\n", want);
            std::exit(2);
        }
        if (also_loaded_libraries)
            hwy::DisableTargets(t.bit - 1);
        if ((hwy::SupportedTargets() & t.bit) == 0)
            std::fprintf(stderr, "BENCH_SIMD=%s: this processor does not run that set; the best it runs below it serves\n",
                         want);
        simd_detail::g_limit = t.name;
        return;
    }
    std::fprintf(stderr, "BENCH_SIMD=%s: not a set name (AVX3_DL, AVX3, AVX2, SSE4, SSSE3, EMU128)\n", want);
    std::exit(2);
}

// The set each kernel family chose (a family that has not chosen yet chooses now, as its first kernel call
// would), with BENCH_SIMD's limit where one was set.
inline std::string simd_sets()
{
    rst_ipp_init_once();
    std::string sets = std::string("JPEG kernels ") + jpc_primitives().name + ", turn kernels " + rst_turn_kernels().name;
    if (simd_detail::g_limit != nullptr)
        sets += std::string(" (BENCH_SIMD=") + simd_detail::g_limit + ")";
    return sets;
}

} // namespace bench
