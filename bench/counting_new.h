// Replaces the global operator new and delete of a benchmark program with ones that count the bytes in use,
// for the peak-memory lines: include in exactly one source file of the program. Counts what C++ code
// allocates (malloc'd blocks of C libraries are not seen).
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace bench {

inline std::atomic<std::size_t> g_now{0};
inline std::atomic<std::size_t> g_peak{0};

// Starts a peak measurement at the bytes now in use; returns that base.
inline std::size_t peak_start()
{
    const std::size_t base = g_now.load();
    g_peak = base;
    return base;
}

// The peak since peak_start(base), in MiB.
inline double peak_mib_since(std::size_t base)
{
    return double(g_peak.load() - base) / (1 << 20);
}

} // namespace bench

[[gnu::noinline]] void* operator new(std::size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    const std::size_t now = bench::g_now += malloc_usable_size(p);
    std::size_t peak = bench::g_peak.load();
    while (now > peak && !bench::g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    if (p) {
        bench::g_now -= malloc_usable_size(p);
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}
