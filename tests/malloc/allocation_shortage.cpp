/*
 * Sits in front of the C library's allocator: an allocation call first runs resolve() to find the
 * next definition, then asks must_fail() whether the shortage armed on this thread is due, and is
 * forwarded only if it is not. The size of a block goes into g_live when it is handed out and
 * comes off when it is given up, for the whole process, while the countdown, the failure flag and
 * the tally belong to one thread. A test arms, runs the code it examines and disarms; the
 * operators new and delete go through the same malloc and free.
 */
#include "malloc/allocation_shortage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);
using MemalignFn = void* (*)(std::size_t, std::size_t);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);
using UsableSizeFn = std::size_t (*)(void*);

// Null until resolve() fills them in; as static data they are already null when allocations arrive
// before any constructor has run.
MallocFn real_malloc;
CallocFn real_calloc;
ReallocFn real_realloc;
FreeFn real_free;
MemalignFn real_memalign;
MemalignFn real_aligned_alloc;
PosixMemalignFn real_posix_memalign;
UsableSizeFn real_usable_size;

// dlsym may allocate before the real functions are known: it is served from here, never freed.
alignas(std::max_align_t) char g_bootstrap[16384];
std::size_t g_bootstrap_used = 0;
bool g_resolving = false;

bool from_bootstrap(const void* p)
{
    return p >= static_cast<const void*>(g_bootstrap) && p < static_cast<const void*>(g_bootstrap + sizeof g_bootstrap);
}

// Rounds the size up so that the next block stays aligned: with an alignment of 16, a request for
// 20 bytes uses 32. Null when the rest of the buffer is too small.
void* bootstrap_take(std::size_t n)
{
    n = (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (n > sizeof g_bootstrap - g_bootstrap_used)
        return nullptr;
    void* p = g_bootstrap + g_bootstrap_used;
    g_bootstrap_used += n;
    return p;
}

void resolve()
{
    // A nested call made by dlsym returns here through g_resolving, finds real_malloc still null
    // and is served from the static buffer.
    if (real_malloc || g_resolving)
        return;
    g_resolving = true;
    real_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    real_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    real_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    real_memalign = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "memalign"));
    real_aligned_alloc = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
    real_posix_memalign = reinterpret_cast<PosixMemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
    real_usable_size = reinterpret_cast<UsableSizeFn>(dlsym(RTLD_NEXT, "malloc_usable_size"));
    // Set last because a non-null real_malloc marks the whole lookup as done.
    real_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    g_resolving = false;
}

thread_local long t_countdown = -1; // allocations left before the first that fails; -1: none fails
thread_local bool t_lasting = false;
thread_local bool t_failed = false;
thread_local long t_taken = 0;
// This program's own count of the bytes its blocks hold (builds without AddressSanitizer).
std::atomic<long long> g_live{0};

// Counts an allocation; true when it must fail.
bool must_fail()
{
    ++t_taken;
    // After arm(2, One) two calls take the countdown from 2 to 0, the third fails and sets it to
    // -1, and later ones succeed. With Lasting it stays at 0, so the later ones fail too.
    if (t_countdown < 0)
        return false;
    if (t_countdown > 0) {
        --t_countdown;
        return false;
    }
    if (!t_lasting)
        t_countdown = -1;
    t_failed = true;
    return true;
}

void counted(void* p)
{
#if !defined(__SANITIZE_ADDRESS__)
    // Uses the block's usable size, not the size asked for, because uncounted() can read the same
    // figure again from the pointer alone.
    if (p && real_usable_size)
        g_live += static_cast<long long>(real_usable_size(p));
#else
    (void)p;
#endif
}

void uncounted(void* p)
{
#if !defined(__SANITIZE_ADDRESS__)
    if (p && real_usable_size)
        g_live -= static_cast<long long>(real_usable_size(p));
#else
    (void)p;
#endif
}

} // namespace

extern "C" {

void* malloc(std::size_t n)
{
    resolve();
    if (!real_malloc)
        return bootstrap_take(n);
    if (must_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = real_malloc(n);
    counted(p);
    return p;
}

void* calloc(std::size_t count, std::size_t size)
{
    resolve();
    if (!real_calloc || !real_malloc) {
        // The product is formed here, so a wrapped one must be refused first; the test of size
        // avoids a division by zero.
        if (size && count > SIZE_MAX / size)
            return nullptr;
        void* p = bootstrap_take(count * size);
        if (p)
            std::memset(p, 0, count * size);
        return p;
    }
    if (must_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = real_calloc(count, size);
    counted(p);
    return p;
}

void* realloc(void* old, std::size_t n)
{
    resolve();
    if (from_bootstrap(old)) {
        // Sizes of buffer blocks are not recorded, so the copy is bounded by n and by the end of
        // the buffer: for a block at offset 16000 and n = 1000, 384 bytes are copied.
        void* p = malloc(n);
        if (p)
            std::memcpy(p, old, std::min<std::size_t>(n, g_bootstrap + sizeof g_bootstrap - static_cast<char*>(old)));
        return p;
    }
    if (!real_realloc)
        return bootstrap_take(n);
    if (must_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    // Must come before the real call, which may release the old block and leave nothing to
    // measure.
    uncounted(old);
    void* p = real_realloc(old, n);
    // A failed realloc keeps the old block; a size of 0 frees it.
    if (p)
        counted(p);
    else if (old && n != 0)
        counted(old);
    return p;
}

void free(void* p)
{
    // Blocks of the static buffer are unknown to the real free and were never added to g_live.
    if (!p || from_bootstrap(p))
        return;
    resolve();
    uncounted(p);
    real_free(p);
}

void* memalign(std::size_t alignment, std::size_t n)
{
    resolve();
    if (must_fail())
        return nullptr;
    void* p = real_memalign(alignment, n);
    counted(p);
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    resolve();
    if (must_fail())
        return nullptr;
    void* p = real_aligned_alloc(alignment, n);
    counted(p);
    return p;
}

int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    resolve();
    // This form reports failure through its result, and *out is left untouched.
    if (must_fail())
        return ENOMEM;
    const int r = real_posix_memalign(out, alignment, n);
    if (r == 0)
        counted(*out);
    return r;
}

} // extern "C"

// operator new takes its blocks from the malloc above in every build (AddressSanitizer's own operator new
// would not), so that its failures are made and counted the same way.
namespace {

void* new_block(std::size_t n, bool nothrow)
{
    // malloc(0) may return null, which would be taken for a failure here.
    void* p = malloc(n ? n : 1);
    if (!p && !nothrow)
        throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(std::size_t n) { return new_block(n, false); }
void* operator new[](std::size_t n) { return new_block(n, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return new_block(n, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return new_block(n, true); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

namespace shortage {

// A negative n arms nothing. The tally behind taken() is left alone, as it is separate from the
// countdown.
void arm(long n, Mode mode)
{
    t_failed = false;
    t_lasting = mode == Mode::Lasting;
    t_countdown = n;
}

// Leaves the failure flag and the tally as they are, so both can still be read afterwards.
void disarm()
{
    t_countdown = -1;
    t_lasting = false;
}

// Includes the attempts that were made to fail, but not the requests served from the static
// buffer.
long taken() { return t_taken; }

void reset_taken() { t_taken = 0; }

bool failed() { return t_failed; }

// Covers all threads, so an allocation made by another thread between two readings shows up in
// their difference.
std::size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return static_cast<std::size_t>(g_live.load());
#endif
}

} // namespace shortage
