// The decorator stack that a source or sink stage builds once over the storage it is given, and owns.
//
// Buffering applies when the buffer size is above 0 and the storage is neither a memory nor a byte-array
// storage: a Bufferable storage then gets the buffer size itself, any other is wrapped in a buffer
// decorator (InputStorageBuffer / OutputStorageBuffer). With bit reversal asked for, a BitReverseInput /
// BitReverseOutput goes on top. Until build() the top is the storage itself. The storage stays its
// caller's; the decorators belong to the stack.
#pragma once

#include "core/InputStorage.h"
#include "core/OutputStorage.h"
#include "core/RstPtr.h"

template <class Storage>
class RstStorageStack {
public:
    RstStorageStack(Storage* storage, int buffer_size, bool bit_reverse)
        : storage_(storage), top_(storage), buffer_size_(buffer_size), bit_reverse_(bit_reverse)
    {
    }
    RstStorageStack(const RstStorageStack&) = delete;
    RstStorageStack& operator=(const RstStorageStack&) = delete;
    // Deletes the decorators, the bit reversal first; a buffer decorator hands on what it holds (output)
    // or leaves the storage right after the bytes consumed (input). A storage that buffers itself is not
    // touched: it may be gone already.
    ~RstStorageStack() { drop(); }

    // Builds the stack over base (the storage, or a reader's window over it); the storage's type decides
    // buffering. -1 with `message` and false when a decorator cannot be allocated.
    bool build(Storage* base, const char* message);
    bool build(const char* message) { return build(storage_, message); }

    // Where the stage reads or writes: the outermost decorator once built.
    Storage* top() const { return top_; }
    // The storage given at construction.
    Storage* storage() const { return storage_; }
    int buffer_size() const { return buffer_size_; }
    bool bit_reverse() const { return bit_reverse_; }

    // Output: hands what the buffering holds to the storage; true when every byte was taken. Input: true.
    bool flush();
    // Drops the decorators, the bit reversal first. Output: the buffered bytes go to the storage first
    // (false when it did not take them all). Input: the storage is left right after the bytes consumed.
    // The top is the storage again afterwards.
    bool release();

private:
    void drop();

    Storage* storage_;
    Storage* top_;
    int buffer_size_;
    bool bit_reverse_;
    RstOwnedPtr<Storage> buffer_;
    RstOwnedPtr<Storage> reverse_;
};

using RstInputStack = RstStorageStack<InputStorage>;
using RstOutputStack = RstStorageStack<OutputStorage>;
