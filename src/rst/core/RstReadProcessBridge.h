// RstReadProcessBridge<Reader> copies the whole code stream of a source into memory and returns a Reader
// that decodes it from there. It ends the source only once that reader exists; on failure the source stays
// with its holder.
#pragma once

#include <new>

#include "core/InputStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstInputOwningRead.h"
#include "core/RstPtr.h"
#include "core/RstRead.h"
#include "core/RstStatus.h"

template <class Reader>
class RstReadProcessBridge {
public:
    // Reads every block of source into storage (or into a memory storage of 8192-byte chunks made here),
    // then makes the reader with creator(InputStorage*) over what was written. On success the source is
    // ended and the reader (which owns its input storage) returned. Failures: -2 for a null source, -1
    // when a buffer or storage cannot be made, -11 for a short copy, all with
    // "RstReadProcessBridge<Reader>::create()"; a source that reports an error while it is read gives null
    // (its report stands); a creator that gives null gives null. On every failure the source is left alive
    // for its holder.
    template <class Creator>
    static RstRead* create(RstRead* source, Creator&& creator, MemoryOutputStorage* storage = nullptr)
    {
        static const char* const kText = "RstReadProcessBridge<Reader>::create()";
        if (!source) {
            rst_report(RST_INVALID_ARGUMENT, kText);
            return nullptr;
        }
        int block = source->row_bytes();
        RstArrayPtr<unsigned char> buf(new (std::nothrow) unsigned char[block > 0 ? block : 1]);
        if (!buf || block < 1) {
            rst_report(RST_NO_MEMORY, kText);
            return nullptr;
        }
        RstOwnedPtr<MemoryOutputStorage> own;
        if (!storage) {
            own.reset(new (std::nothrow) MemoryOutputStorage(8192));
            if (!own) {
                rst_report(RST_NO_MEMORY, kText);
                return nullptr;
            }
            storage = own.get();
        }
        // A source that reports an error and then returns 0 has failed: its stream is not complete.
        RstStatusScope pulled;
        for (int n; (n = source->read(buf.get())) > 0;) {
            if (storage->write(buf.get(), n) != n) {
                rst_report(RST_IO, kText);
                return nullptr;
            }
        }
        if (pulled.settle() <= 0)
            return nullptr;
        InputStorage* in = storage->create_input_storage();
        if (!in) {
            rst_report(RST_NO_MEMORY, kText);
            return nullptr;
        }
        RstRead* reader = nullptr;
        try {
            reader = RstInputOwningRead<Reader>::create_with(in, creator);
        } catch (...) {
            delete in;
            throw;
        }
        if (!reader) {
            delete in;
            return nullptr;
        }
        source->end();
        RstEndPtr<RstRead> made(reader);
        return rst_create_end(made);
    }

    // The reader made by Reader::create(storage), which takes everything from the stream.
    static RstRead* create(RstRead* source, MemoryOutputStorage* storage = nullptr)
    {
        return create(source, [](InputStorage* s) -> RstRead* { return Reader::create(s); }, storage);
    }
};
