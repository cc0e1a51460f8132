/* Movable global memory blocks, shared by every module of a process (libscanglobalmem.so).

   A block is known by its handle. GlobalLock gives the block's address (and counts the lock),
   GlobalUnlock takes one lock back, GlobalSize gives the size asked at allocation, GlobalFree releases
   the block. A host that receives a block from another library (a bitmap from librastgate.so) locks it
   to read it and frees it when done; the block stays where it is while it lives.

   Failures set the thread's last error of the platform layer (ERROR_NOT_ENOUGH_MEMORY 8 for a block
   that cannot be had, ERROR_INVALID_HANDLE 6 for a handle that is not a live block, ERROR_NOT_LOCKED
   158 for an unlock of an unlocked block). Blocks larger than 0x7FFFFFFF bytes are refused, as are
   blocks above the cap a test sets. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define GLOBALMEM_API extern "C" __attribute__((visibility("default")))
#else
#define GLOBALMEM_API __attribute__((visibility("default")))
#endif

/* The library's file name. */
#define GLOBALMEM_MODULE_NAME "libscanglobalmem.so"

typedef void* HGLOBAL;

/* Allocation flags. Every block is movable in the platform's sense (known by its handle);
   GMEM_ZEROINIT fills it with zeros. */
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

/* The largest block GlobalAlloc hands out. */
#define GLOBALMEM_MAX_BLOCK ((size_t)0x7FFFFFFF)

/* A new block of `bytes` bytes (0 gives a block of size 0), or null with error 8 when it is larger than
   GLOBALMEM_MAX_BLOCK or the cap, or memory runs out; unknown flags give null with error 87. */
GLOBALMEM_API HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);
/* The block's address and one lock more; null for a handle that is not a live block. */
GLOBALMEM_API void* GlobalLock(HGLOBAL block);
/* One lock less; non-zero while locks remain. 0 with last error 0 when the last lock went, 0 with
   error 158 when the block was not locked, 0 with error 6 for a bad handle. */
GLOBALMEM_API int32_t GlobalUnlock(HGLOBAL block);
/* The size given at allocation; 0 with error 6 for a bad handle. */
GLOBALMEM_API size_t GlobalSize(HGLOBAL block);
/* Releases the block, locked or not; null on success, the handle itself (error 6) when it is not a
   live block. A null handle is accepted and gives null. */
GLOBALMEM_API HGLOBAL GlobalFree(HGLOBAL block);

/* For tests: refuses blocks above `bytes` from now on (0 lifts the cap); returns the previous cap. */
GLOBALMEM_API size_t GlobalMemorySetCap(size_t bytes);
