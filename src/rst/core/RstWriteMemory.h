// Writers whose sink is memory: RstWriteMemory copies its input's rows into a caller's buffer with a given
// stride, one row per write step; RstWriteColormap fills a colormap with the single line of its input.
#pragma once

#include "core/ByteArrayStorage.h"
#include "core/RstPtr.h"
#include "formats/RstWriteRaw.h"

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

class RstWriteColormap {
public:
    // A writer that stores the input's one line as the entries of target. -2 "RstWriteColormap::create()"
    // for a null input; -3 for an input with a colormap, a height other than 1, or a line whose length
    // differs from the colormap's packed size. When target is empty or of another shape than (bits per
    // sample, samples per pixel, width) of the input, a new colormap of that shape replaces it (-1 when it
    // cannot be made). Drive it with write() until 0, then end().
    static RstWrite* create(RstRead* input, RstCountedPtr<RstColormap>& target);
};
