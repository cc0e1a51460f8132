/*
 * Builds, flushes and takes down the chain of decorators between a stage and its storage, for
 * input and output alike. build() starts from the base, puts an optional buffer over it and an
 * optional bit reversal over that, and records the last one as the top. Teardown runs the other
 * way, so that no decorator outlives the one built over it.
 */
#include "core/RstStorageStack.h"

#include <new>
#include <type_traits>

#include "core/BitReverse.h"
#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstStatus.h"
#include "core/StorageBuffer.h"

namespace {

// Left undefined, so a storage type without a specialization below does not compile.
template <class Storage>
struct StackKinds;

template <>
struct StackKinds<InputStorage> {
    using Buffer = InputStorageBuffer;
    using Reverse = BitReverseInput;
    using Memory = MemoryInputStorage;
    using ByteArray = ByteArrayInputStorage;
};

template <>
struct StackKinds<OutputStorage> {
    using Buffer = OutputStorageBuffer;
    using Reverse = BitReverseOutput;
    using Memory = MemoryOutputStorage;
    using ByteArray = ByteArrayOutputStorage;
};

// Buffering applies above size 0 to storages other than memory and byte-array storages.
template <class Storage>
bool buffers(Storage* storage, int buffer_size)
{
    using K = StackKinds<Storage>;
    return buffer_size > 0 && storage && !dynamic_cast<typename K::Memory*>(storage)
           && !dynamic_cast<typename K::ByteArray*>(storage);
}

} // namespace

template <class Storage>
bool RstStorageStack<Storage>::build(Storage* base, const char* message)
{
    using K = StackKinds<Storage>;
    Storage* top = base;
    if (buffers(storage_, buffer_size_)) {
        if (auto* b = dynamic_cast<Bufferable*>(storage_)) {
            // A window over a Bufferable storage reads through the storage's own buffer.
            if (b->set_buffer_size(buffer_size_) != buffer_size_) {
                // A storage that did not accept the exact size asked for counts as out of memory.
                rst_report(RST_NO_MEMORY, message);
                return false;
            }
        } else {
            auto* made = new (std::nothrow) typename K::Buffer(base, buffer_size_);
            if (!made || made->buffer_size() != buffer_size_) {
                // buffer_ does not own the decorator yet, so one that came out with another size
                // is deleted here.
                delete made;
                rst_report(RST_NO_MEMORY, message);
                return false;
            }
            buffer_.reset(made);
            top = made;
        }
    }
    if (bit_reverse_) {
        auto* r = new (std::nothrow) typename K::Reverse(top);
        if (!r) {
            // A buffer made above stays in buffer_ and goes with the stack; top_ has not been
            // moved to it.
            rst_report(RST_NO_MEMORY, message);
            return false;
        }
        reverse_.reset(r);
        top = r;
    }
    top_ = top;
    return true;
}

template <class Storage>
bool RstStorageStack<Storage>::flush()
{
    if constexpr (std::is_same_v<Storage, OutputStorage>) {
        if (buffer_) {
            auto* ob = static_cast<OutputStorageBuffer*>(buffer_.get());
            // The position is taken before the flush and compared with the storage's own
            // afterwards, so a flush that succeeds but leaves the storage elsewhere still answers
            // false.
            int pos = ob->tell();
            bool ok = ob->flush();
            return ok && storage_->tell() == pos;
        }
        if (buffers(storage_, buffer_size_)) {
            if (auto* b = dynamic_cast<Bufferable*>(storage_))
                return b->flush();
        }
    }
    return true;
}

template <class Storage>
void RstStorageStack<Storage>::drop()
{
    reverse_.reset();
    if constexpr (std::is_same_v<Storage, InputStorage>) {
        if (buffer_)
            buffer_->close();
    }
    buffer_.reset();
    top_ = storage_;
}

template <class Storage>
bool RstStorageStack<Storage>::release()
{
    reverse_.reset();
    // The flush comes before drop() because its result is the one sign that bytes were refused;
    // drop() returns nothing.
    bool ok = flush();
    drop();
    return ok;
}

// The members are defined in this source file, so other sources can link only the types
// instantiated here.
template class RstStorageStack<InputStorage>;
template class RstStorageStack<OutputStorage>;
