// The program's allocation functions (alloc_hooks.h). Each forwards to the next definition in the process
// (the C library's allocator, or under AddressSanitizer the sanitizer's, which keeps its checks), found with
// dlsym(RTLD_NEXT); what dlsym allocates while it looks them up comes from a small buffer of this file that
// is never given back. The state of each thread is plain initial-exec TLS, which no allocation makes, so
// that malloc may use it while a thread starts.
#include "support/alloc_hooks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <malloc.h>

#define HOOK extern "C" __attribute__((visibility("default")))

// Under AddressSanitizer: whether its allocator made a block. The blocks it hands out while it starts (the
// first allocations of the process reach this file before then) are its own and not counted. This file is
// built without sanitizers: it runs before their shadow memory is there.
extern "C" int __sanitizer_get_ownership(const volatile void* p) __attribute__((weak));

namespace {

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);
using MemalignFn = void* (*)(std::size_t, std::size_t);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);

MallocFn real_malloc;
CallocFn real_calloc;
ReallocFn real_realloc;
FreeFn real_free;
MemalignFn real_memalign;
MemalignFn real_aligned_alloc;
PosixMemalignFn real_posix_memalign;
MallocFn real_valloc;
MallocFn real_pvalloc;
std::atomic<bool> resolved{false};
bool resolving = false;

// Blocks for dlsym's own allocations, each after a 16-byte head holding its size.
alignas(16) unsigned char bootstrap[16384];
std::size_t bootstrap_used = 0;

bool in_bootstrap(const void* p)
{
    auto* b = static_cast<const unsigned char*>(p);
    return b >= bootstrap && b < bootstrap + sizeof bootstrap;
}

void* bootstrap_take(std::size_t n)
{
    n = (n + 15) & ~std::size_t(15);
    if (n > sizeof bootstrap - 16 - bootstrap_used)
        return nullptr;
    unsigned char* p = bootstrap + bootstrap_used;
    std::memcpy(p, &n, sizeof n);
    bootstrap_used += 16 + n;
    return p + 16; // the buffer is never reused: already zero
}

std::size_t bootstrap_size(const void* p)
{
    std::size_t n;
    std::memcpy(&n, static_cast<const unsigned char*>(p) - 16, sizeof n);
    return n;
}

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether the functions beneath are known; false while dlsym looks them up. The first allocation of the
// process looks them up, before any thread but the first runs.
bool ready()
{
    if (resolved.load(std::memory_order_acquire))
        return true;
    if (resolving)
        return false;
    resolving = true;
    real_malloc = next<MallocFn>("malloc");
    real_calloc = next<CallocFn>("calloc");
    real_realloc = next<ReallocFn>("realloc");
    real_free = next<FreeFn>("free");
    real_memalign = next<MemalignFn>("memalign");
    real_aligned_alloc = next<MemalignFn>("aligned_alloc");
    real_posix_memalign = next<PosixMemalignFn>("posix_memalign");
    real_valloc = next<MallocFn>("valloc");
    real_pvalloc = next<MallocFn>("pvalloc");
    resolving = false;
    resolved.store(true, std::memory_order_release);
    return true;
}

#define TLS __thread __attribute__((tls_model("initial-exec")))
TLS long t_taken = 0;
TLS long t_fail_in = -1; // allocations to go before the one that fails; -1: none is to fail
TLS bool t_lasting = false;
TLS bool t_failing = false; // a lasting failure has begun
TLS long t_failed = 0;
TLS long t_live = 0;
#undef TLS

std::atomic<std::size_t> g_live{0};

// Counts an allocation of the calling thread; true when it is to fail.
bool fails()
{
    ++t_taken;
    if (t_failing) {
        ++t_failed;
        return true;
    }
    if (t_fail_in < 0)
        return false;
    if (t_fail_in-- > 0)
        return false;
    ++t_failed;
    t_failing = t_lasting;
    return true;
}

void* nomem()
{
    errno = ENOMEM;
    return nullptr;
}

// The bytes a block counts for.
std::size_t size_of(void* p)
{
    if (__sanitizer_get_ownership && !__sanitizer_get_ownership(p))
        return 0;
    return malloc_usable_size(p);
}

void* held(void* p)
{
    if (p) {
        const std::size_t n = size_of(p);
        g_live.fetch_add(n, std::memory_order_relaxed);
        t_live += long(n);
    }
    return p;
}

void released(void* p)
{
    const std::size_t n = size_of(p);
    g_live.fetch_sub(n, std::memory_order_relaxed);
    t_live -= long(n);
}

} // namespace

HOOK void* malloc(std::size_t n)
{
    if (!ready())
        return bootstrap_take(n);
    return fails() ? nomem() : held(real_malloc(n));
}

HOOK void* calloc(std::size_t count, std::size_t n)
{
    if (!ready())
        return n && count > SIZE_MAX / n ? nullptr : bootstrap_take(count * n);
    return fails() ? nomem() : held(real_calloc(count, n));
}

HOOK void free(void* p)
{
    if (!p || in_bootstrap(p) || !ready())
        return;
    released(p);
    real_free(p);
}

HOOK void* realloc(void* p, std::size_t n)
{
    if (!p)
        return malloc(n);
    if (in_bootstrap(p)) {
        void* q = malloc(n);
        if (q)
            std::memcpy(q, p, std::min(n, bootstrap_size(p)));
        return q;
    }
    if (n == 0) {
        free(p);
        return nullptr;
    }
    if (!ready() || fails())
        return nomem();
    const std::size_t old = size_of(p);
    void* q = real_realloc(p, n);
    if (q) {
        g_live.fetch_sub(old, std::memory_order_relaxed);
        t_live -= long(old);
        held(q);
    }
    return q;
}

HOOK void* reallocarray(void* p, std::size_t count, std::size_t n)
{
    if (n && count > SIZE_MAX / n)
        return nomem();
    return realloc(p, count * n);
}

HOOK int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    if (!ready())
        return ENOMEM;
    if (fails())
        return ENOMEM;
    void* p = nullptr;
    const int r = real_posix_memalign(&p, alignment, n);
    if (r == 0)
        *out = held(p);
    return r;
}

HOOK void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    if (!ready())
        return nullptr;
    return fails() ? nomem() : held(real_aligned_alloc(alignment, n));
}

HOOK void* memalign(std::size_t alignment, std::size_t n)
{
    if (!ready())
        return nullptr;
    return fails() ? nomem() : held(real_memalign(alignment, n));
}

HOOK void* valloc(std::size_t n)
{
    if (!ready())
        return nullptr;
    return fails() ? nomem() : held(real_valloc(n));
}

HOOK void* pvalloc(std::size_t n)
{
    if (!ready())
        return nullptr;
    return fails() ? nomem() : held(real_pvalloc(n));
}

// operator new and delete through the functions above, as the C++ library's do: their failures are
// counted and made with the C ones (and under AddressSanitizer they would otherwise bypass them).
namespace {

void* new_block(std::size_t n, std::size_t alignment, bool nothrow)
{
    if (n == 0)
        n = 1;
    for (;;) {
        void* p = nullptr;
        if (alignment <= alignof(std::max_align_t))
            p = malloc(n);
        else if (posix_memalign(&p, alignment, n) != 0)
            p = nullptr;
        if (p)
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) {
            if (nothrow)
                return nullptr;
            throw std::bad_alloc();
        }
        if (nothrow) {
            try {
                handler();
            } catch (...) {
                return nullptr;
            }
        } else {
            handler();
        }
    }
}

} // namespace

void* operator new(std::size_t n) { return new_block(n, 0, false); }
void* operator new[](std::size_t n) { return new_block(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return new_block(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return new_block(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a) { return new_block(n, std::size_t(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return new_block(n, std::size_t(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return new_block(n, std::size_t(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return new_block(n, std::size_t(a), true);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }

namespace alloc_hooks {

long taken() { return t_taken; }

void fail_from(long n, bool lasting)
{
    t_fail_in = n;
    t_lasting = lasting;
    t_failing = false;
    t_failed = 0;
}

void stop_failing()
{
    t_fail_in = -1;
    t_lasting = false;
    t_failing = false;
}

long failed() { return t_failed; }

std::size_t live_bytes() { return g_live.load(std::memory_order_relaxed); }

long thread_live_bytes() { return t_live; }

} // namespace alloc_hooks
