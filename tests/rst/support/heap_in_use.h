// The bytes the process's heap holds now, for tests that bound what a stage or reader keeps: the usable size
// of every block alive, counted by the program's allocation functions (support/alloc_hooks.cpp, which a
// program that includes this links), the same in every build: what the allocator beneath keeps for itself
// (a per-thread cache of freed blocks, its free lists) is not counted.
#pragma once

#include <cstddef>

#include "support/alloc_hooks.h"

namespace rsttest {

// Large blocks (mapped on their own) included.
inline std::size_t heap_in_use() { return alloc_hooks::live_bytes(); }

} // namespace rsttest
