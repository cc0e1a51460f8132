#include "core/RstStorageStack.h"

#include <new>

#include "core/BitReverse.h"
#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstStatus.h"
#include "core/StorageBuffer.h"

namespace {

// Buffering applies above size 0 to storages other than memory and byte-array storages.
template <class Memory, class ByteArray, class Storage>
bool buffers(Storage* storage, int buffer_size)
{
    return buffer_size > 0 && storage && !dynamic_cast<Memory*>(storage) && !dynamic_cast<ByteArray*>(storage);
}

bool buffers_output(OutputStorage* storage, int buffer_size)
{
    return buffers<MemoryOutputStorage, ByteArrayOutputStorage>(storage, buffer_size);
}

// The stack over base: a Bufferable storage gets the buffer size itself (a window over it reads through
// that buffer), any other is wrapped in a Buffer; Reverse goes on top when asked for.
template <class Buffer, class Reverse, class Memory, class ByteArray, class Storage>
Storage* setup_stack(Storage* storage, Storage* base, int buffer_size, bool bit_reverse,
                     RstOwnedPtr<Storage>& buffer, RstOwnedPtr<Storage>& reverse, const char* message)
{
    Storage* top = base;
    if (buffers<Memory, ByteArray>(storage, buffer_size)) {
        if (auto* b = dynamic_cast<Bufferable*>(storage)) {
            if (b->set_buffer_size(buffer_size) != buffer_size) {
                rst_report(RST_NO_MEMORY, message);
                return nullptr;
            }
        } else {
            auto* made = new (std::nothrow) Buffer(base, buffer_size);
            if (!made || made->buffer_size() != buffer_size) {
                delete made;
                rst_report(RST_NO_MEMORY, message);
                return nullptr;
            }
            buffer.reset(made);
            top = made;
        }
    }
    if (bit_reverse) {
        auto* r = new (std::nothrow) Reverse(top);
        if (!r) {
            rst_report(RST_NO_MEMORY, message);
            return nullptr;
        }
        reverse.reset(r);
        top = r;
    }
    return top;
}

} // namespace

OutputStorage* rst_setup_output(OutputStorage* storage, int buffer_size, bool bit_reverse,
                                RstOwnedPtr<OutputStorage>& buffer, RstOwnedPtr<OutputStorage>& reverse,
                                const char* message)
{
    return setup_stack<OutputStorageBuffer, BitReverseOutput, MemoryOutputStorage, ByteArrayOutputStorage>(
        storage, storage, buffer_size, bit_reverse, buffer, reverse, message);
}

bool rst_flush_output(OutputStorage* storage, int buffer_size, OutputStorage* buffer)
{
    if (buffer) {
        auto* ob = static_cast<OutputStorageBuffer*>(buffer);
        int pos = ob->tell();
        bool ok = ob->flush();
        return ok && storage->tell() == pos;
    }
    if (buffers_output(storage, buffer_size)) {
        if (auto* b = dynamic_cast<Bufferable*>(storage))
            return b->flush();
    }
    return true;
}

InputStorage* rst_setup_input(InputStorage* storage, InputStorage* base, int buffer_size, bool bit_reverse,
                              RstOwnedPtr<InputStorage>& buffer, RstOwnedPtr<InputStorage>& reverse,
                              const char* message)
{
    return setup_stack<InputStorageBuffer, BitReverseInput, MemoryInputStorage, ByteArrayInputStorage>(
        storage, base, buffer_size, bit_reverse, buffer, reverse, message);
}
