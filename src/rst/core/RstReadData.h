// The reader base over a byte window of an input storage.
//
// The window starts at the storage's position when the reader is made and covers a given number of bytes
// or the rest of the storage. initiate() builds the decorator stack once: the window when the data does
// not span the whole storage, a read buffer of the given size (none for memory and byte-array storages or
// size 0; a Bufferable storage gets the size itself), and a bit reversal when asked. Subclasses read from
// current(). The storage stays the caller's.
#pragma once

#include "core/NestedStorage.h"
#include "core/RstPtr.h"
#include "core/RstRead.h"
#include "core/RstStorageStack.h"

class RstReadData : public RstRead {
public:
    // A window of length bytes from the storage's current position.
    RstReadData(InputStorage* storage, const RstHeader& header, int length, bool bit_reverse, int buffer_size);
    // A window from the storage's current position to its end.
    RstReadData(InputStorage* storage, const RstHeader& header, bool bit_reverse, int buffer_size);

    void header(RstHeader& out) override { out = header_; }
    // -1 "RstReadData::initiate()" and false when a decorator cannot be allocated.
    bool initiate() override;
    // The default row size, from the held header (no copy per call).
    int row_bytes() override { return header_.row_bytes(); }

    // The storage this reader reads from (the top of the decorator stack once initiated).
    InputStorage* current() const { return stack_.top(); }
    InputStorage* storage() const { return stack_.storage(); }
    NestedInputStorage& window() { return window_; }

protected:
    NestedInputStorage window_;
    // Over the window or the storage; dropped (leaving the storage right after the bytes consumed) before
    // the window goes.
    RstInputStack stack_;
    RstHeader header_;
    // True when initiate() put the window under the stack.
    bool windowed_ = false;
};
