#include "core/RstStorageStack.h"

#include <new>

#include "core/BitReverse.h"
#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstStatus.h"
#include "core/StorageBuffer.h"

namespace {

bool buffers_output(OutputStorage* storage, int buffer_size)
{
    return buffer_size > 0 && storage && !dynamic_cast<MemoryOutputStorage*>(storage)
           && !dynamic_cast<ByteArrayOutputStorage*>(storage);
}

bool buffers_input(InputStorage* storage, int buffer_size)
{
    return buffer_size > 0 && storage && !dynamic_cast<MemoryInputStorage*>(storage)
           && !dynamic_cast<ByteArrayInputStorage*>(storage);
}

} // namespace

OutputStorage* rst_setup_output(OutputStorage* storage, int buffer_size, bool bit_reverse,
                                RstOwnedPtr<OutputStorage>& buffer, RstOwnedPtr<OutputStorage>& reverse,
                                const char* message)
{
    OutputStorage* top = storage;
    if (buffers_output(storage, buffer_size)) {
        if (auto* b = dynamic_cast<Bufferable*>(storage)) {
            if (b->set_buffer_size(buffer_size) != buffer_size) {
                rst_report(RST_NO_MEMORY, message);
                return nullptr;
            }
        } else {
            auto* ob = new (std::nothrow) OutputStorageBuffer(storage, buffer_size);
            if (!ob || ob->buffer_size() != buffer_size) {
                delete ob;
                rst_report(RST_NO_MEMORY, message);
                return nullptr;
            }
            buffer.reset(ob);
            top = ob;
        }
    }
    if (bit_reverse) {
        auto* r = new (std::nothrow) BitReverseOutput(top);
        if (!r) {
            rst_report(RST_NO_MEMORY, message);
            return nullptr;
        }
        reverse.reset(r);
        top = r;
    }
    return top;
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
    InputStorage* top = base;
    if (buffers_input(storage, buffer_size)) {
        if (auto* b = dynamic_cast<Bufferable*>(storage)) {
            // The storage buffers itself; a window over it reads through that buffer.
            if (b->set_buffer_size(buffer_size) != buffer_size) {
                rst_report(RST_NO_MEMORY, message);
                return nullptr;
            }
        } else {
            auto* ib = new (std::nothrow) InputStorageBuffer(base, buffer_size);
            if (!ib || ib->buffer_size() != buffer_size) {
                delete ib;
                rst_report(RST_NO_MEMORY, message);
                return nullptr;
            }
            buffer.reset(ib);
            top = ib;
        }
    }
    if (bit_reverse) {
        auto* r = new (std::nothrow) BitReverseInput(top);
        if (!r) {
            rst_report(RST_NO_MEMORY, message);
            return nullptr;
        }
        reverse.reset(r);
        top = r;
    }
    return top;
}
