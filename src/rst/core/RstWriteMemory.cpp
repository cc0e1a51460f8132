/*
 * Wraps the caller's buffer in a byte-array storage that the new writer owns, and leaves the row
 * copying to the raw writer.
 */
#include "core/RstWriteMemory.h"

#include <new>

RstWriteMemory* RstWriteMemory::create(RstRead* input, unsigned char* buffer, int stride, int capacity)
{
    RstCreateGuard guard(input);
    if (!input || !buffer || stride < 1 || capacity < 1) {
        rst_report(RST_INVALID_ARGUMENT, "RstWriteMemory::create");
        return nullptr;
    }
    auto* storage = new (std::nothrow) ByteArrayOutputStorage(buffer, capacity);
    if (!storage) {
        rst_report(RST_NO_MEMORY, "RstWriteMemory::RstWriteMemory()");
        return nullptr;
    }
    auto* w = new (std::nothrow) RstWriteMemory(input, storage, stride);
    // Only a constructed writer takes ownership of the storage, so it is freed here.
    if (!w)
        delete storage;
    return rst_create_end(w, guard);
}
