// Allocation shortage for the tests of this program: its malloc, calloc, realloc, the aligned forms and
// operator new count the allocations of the calling thread and, when armed, fail one of them or every one
// from the n-th on. The C library, libpng and zlib allocate through the same functions, so their failures
// are made too. The functions are defined in allocation_shortage.cpp; the real ones are found with
// dlsym(RTLD_NEXT) (a small static buffer serves dlsym's own allocations before they are known).
#pragma once

#include <cstddef>

namespace shortage {

enum class Mode {
    One,     // only the n-th allocation fails
    Lasting, // the n-th and every later one fail
};

// Fails from allocation n (0-based, counted from now) on this thread, as mode says.
void arm(long n, Mode mode);
// No allocation fails any more.
void disarm();
// Allocations of this thread since the last reset.
long taken();
void reset_taken();
// Whether an allocation failed since the last arm.
bool failed();

// The bytes the heap holds for the process now, counted the same way in every build (the sanitizer's
// count under AddressSanitizer, this program's own count of the blocks it handed out otherwise).
std::size_t heap_in_use();

} // namespace shortage
