// The platform's pointer probes. A missing buffer (null with a non-zero size) and a range that
// runs past the end of the address space are reported bad; the stand-in cannot see whether the
// pages of any other range are mapped, so those are reported good. A size of 0 is always good.
#pragma once

#include "platform/wintypes.h"

#include <cstdint>

namespace platform {

BOOL IsBadReadPtr(const void* pointer, std::uintptr_t size);
BOOL IsBadWritePtr(void* pointer, std::uintptr_t size);

} // namespace platform
