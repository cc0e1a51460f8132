// A writer whose sink is memory: it copies its input's rows into a caller's buffer with a given stride, one
// row per write step.
#pragma once

#include "core/ByteArrayStorage.h"
#include "core/RstPtr.h"
#include "core/RstWriteRaw.h"

class RstWriteMemory : public RstWriteRaw {
public:
    // -2 "RstWriteMemory::create" for a null input or buffer or a stride or capacity below 1. The rows
    // go top-down, stride bytes each, into buffer[0, capacity); the raw writer's failures apply (a row that
    // does not fit reports -11 "RstWriteRaw::write() - can't write.").
    static RstWriteMemory* create(RstRead* input, unsigned char* buffer, int stride, int capacity);

private:
    RstWriteMemory(RstRead* input, ByteArrayOutputStorage* storage, int stride)
        : RstWriteRaw(input, storage, static_cast<unsigned>(stride), false, false), memory_(storage)
    {
    }

    RstOwnedPtr<ByteArrayOutputStorage> memory_;
};
