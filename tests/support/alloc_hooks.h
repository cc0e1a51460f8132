// The test program's own malloc, calloc, realloc, free, their aligned forms and operator new/delete
// (alloc_hooks.cpp, linked by the programs that measure the heap or fail allocations): each forwards to the
// allocator beneath (the C library's, or the sanitizer's), counts what the calling thread allocates and
// the bytes alive, and can make allocations of the calling thread fail. The libraries a test calls
// (libpng, zlib, libjpeg, the C library's own allocations) allocate through them too.
#pragma once

#include <cstddef>

namespace alloc_hooks {

// Allocations the calling thread has asked for since it began: malloc, calloc, realloc to a size, the
// aligned forms and operator new alike, the failed ones included.
long taken();

// From now on the calling thread's allocation `n` (0: the next one) fails; with `lasting`, so does every
// allocation of the thread after it, until stop_failing().
void fail_from(long n, bool lasting);
void stop_failing();
// Allocations of the calling thread that failed since fail_from.
long failed();

// The usable bytes of every block alive in the process: what its code holds, whatever the allocator
// beneath keeps for itself (free lists, per-thread caches).
std::size_t live_bytes();
// The same of the calling thread's own: what it allocated less what it freed.
long thread_live_bytes();

} // namespace alloc_hooks
