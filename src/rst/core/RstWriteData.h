// The writer base over an output storage.
//
// initiate() builds the decorator stack once: a write buffer of the given size (none for memory and
// byte-array storages or size 0; a Bufferable storage gets the size itself) and a bit reversal when asked.
// Subclasses write to current(). end() flushes: when the storage did not take every buffered byte it
// reports -11 "RstWriteData::end() - can't write data.", and the writer and its chain are ended all the
// same. The storage stays the caller's.
#pragma once

#include "core/OutputStorage.h"
#include "core/RstPtr.h"
#include "core/RstRead.h"
#include "core/RstStorageStack.h"

class RstWriteData : public RstWrite {
public:
    RstWriteData(RstRead* input, OutputStorage* storage, bool bit_reverse, int buffer_size)
        : RstWrite(input), stack_(storage, buffer_size, bit_reverse)
    {
    }

    // -1 "RstWriteData::initiate()" and false when a decorator cannot be allocated.
    bool initiate() override;
    using RstRoot::end;
    void end(RstRoot* by) override;

    OutputStorage* current() const { return stack_.top(); }
    OutputStorage* storage() const { return stack_.storage(); }

protected:
    // Drops the decorators, handing buffered bytes to the storage; false when it did not take them all.
    bool release_output();

    RstArrayPtr<unsigned char> line_buffer_;
    RstOutputStack stack_;
    bool released_ = false;
};
