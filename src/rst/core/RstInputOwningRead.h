// Readers that own the input storage they read.
//
// RstInputOwningRead<Reader> wraps a reader made over a storage; from the wrapper's initiation on the
// storage belongs to the wrapper and is deleted after the reader (the wrapper ends its input first). A
// create that fails before that leaves the storage to its maker.
//
// RstInputCreatingRead<Input, Reader> also makes the storage: a ByteArrayInputStorage over the caller's
// bytes (read in place, not copied), or over its own copy of a byte vector.
#pragma once

#include <new>
#include <utility>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/InputStorage.h"
#include "core/RstRead.h"

template <class Reader>
class RstInputOwningRead : public RstReadDecorator {
public:
    // The reader made by make(storage) (a callable returning the reader or null), wrapped; null when either
    // fails. Finished through an RstEndPtr: a wrapper that fails to initiate is ended with its reader.
    template <class Make>
    static RstRead* create_with(InputStorage* storage, Make&& make)
    {
        RstRead* reader = make(storage);
        if (!reader)
            return nullptr;
        // Linking the wrapper allocates too; a wrapper that cannot be made ends the reader it was to own.
        RstInputOwningRead* w = nullptr;
        try {
            w = new (std::nothrow) RstInputOwningRead(reader, storage);
        } catch (const std::bad_alloc&) {
        }
        if (!w)
            reader->end();
        RstEndPtr<RstRead> made(w);
        return rst_create_end(made);
    }
    // Reader::create(storage, args...) wrapped.
    template <class... Args>
    static RstRead* create(InputStorage* storage, Args&&... args)
    {
        return create_with(storage,
                           [&](InputStorage* s) -> RstRead* { return Reader::create(s, std::forward<Args>(args)...); });
    }

    bool initiate() override
    {
        own_ = true;
        return true;
    }
    ~RstInputOwningRead() override
    {
        if (own_)
            delete storage_;
    }

    InputStorage* storage() const { return storage_; }
    bool owns_storage() const { return own_; }

private:
    RstInputOwningRead(RstRead* reader, InputStorage* storage) : RstReadDecorator(reader), storage_(storage) {}

    InputStorage* storage_;
    bool own_ = false;
};

template <class Input, class Reader>
class RstInputCreatingRead {
public:
    // An Input over length caller bytes (not copied), and the owning reader over it; -1
    // "RstInputCreatingRead<Input,Reader>::create()" when the storage cannot be made.
    template <class... Args>
    static RstRead* create(const unsigned char* bytes, int length, Args&&... args)
    {
        return finish(new (std::nothrow) Input(bytes, length), std::forward<Args>(args)...);
    }
    // The same over a copy of bytes that the storage owns.
    template <class... Args>
    static RstRead* create(const std::vector<unsigned char>& bytes, Args&&... args)
    {
        Input* in = nullptr;
        try {
            in = new Input(bytes);
        } catch (const std::bad_alloc&) {
            in = nullptr;
        }
        return finish(in, std::forward<Args>(args)...);
    }

private:
    template <class... Args>
    static RstRead* finish(Input* in, Args&&... args)
    {
        if (!in) {
            rst_report(RST_NO_MEMORY, "RstInputCreatingRead<Input,Reader>::create()");
            return nullptr;
        }
        RstRead* r = nullptr;
        try {
            r = RstInputOwningRead<Reader>::create(in, std::forward<Args>(args)...);
        } catch (...) {
            delete in;
            throw;
        }
        if (!r)
            delete in;
        return r;
    }
};
