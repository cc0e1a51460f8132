#include "platform/memory_probe.h"

namespace platform {

namespace {

BOOL bad_range(const void* pointer, std::uintptr_t size)
{
    if (size == 0) return FALSE;
    if (!pointer) return TRUE;
    auto start = reinterpret_cast<std::uintptr_t>(pointer);
    return start + (size - 1) < start ? TRUE : FALSE;
}

} // namespace

BOOL IsBadReadPtr(const void* pointer, std::uintptr_t size) { return bad_range(pointer, size); }

BOOL IsBadWritePtr(void* pointer, std::uintptr_t size) { return bad_range(pointer, size); }

} // namespace platform
