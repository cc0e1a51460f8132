// Bridges between pull chains and push writers.
//
// RstPushPullWriteBridge drives a push writer from a pull chain: each write step pushes input lines into
// the writer until the writer's storage moves, and returns the bytes that appeared. From its successful
// initiation on the bridge owns the push writer and ends it when the bridge is ended (reporting the
// writer's own failures at its end); until then, and after a failed create, the writer stays with the
// caller.
//
// RstReadProcessBridge<Reader> copies the whole code stream of a source into memory and returns a Reader
// that decodes it from there. It ends the source only once that reader exists; on failure the source stays
// with its holder.
#pragma once

#include <new>

#include "core/InputStorage.h"
#include "core/MemoryStorage.h"
#include "core/OutputStorage.h"
#include "core/RstInputOwningRead.h"
#include "core/RstPushWrite.h"
#include "core/RstRead.h"

class RstPushPullWriteBridge : public RstWrite {
public:
    // -2 "RstPushPullWriteBridge::create()" for a null input, writer or storage, or an input whose row size
    // is not usable; storage must be the storage the writer writes to.
    static RstPushPullWriteBridge* create(RstRead* input, RstPushWrite* writer, OutputStorage* storage);

    // The push writer's header.
    void header(RstHeader& out) override;
    // The line buffer; -1 "RstPushPullWriteBridge::initiate()" and false (leaving the writer with the
    // caller) when it cannot be allocated.
    bool initiate() override;
    // Pushes lines until the storage moves: the bytes the writer emitted in this step. 0 when the input is
    // exhausted without further output, or when the writer refused a line (status then -11).
    int write() override;
    using RstRoot::end;
    // Ends the push writer first (which writes what it still holds), then the chain.
    void end(RstRoot* by) override;
    ~RstPushPullWriteBridge() override;

    RstPushWrite* writer() const { return writer_; }

private:
    RstPushPullWriteBridge(RstRead* input, RstPushWrite* writer, OutputStorage* storage)
        : RstWrite(input), row_bytes_(input->row_bytes()), writer_(writer), storage_(storage)
    {
    }
    void end_writer();

    int row_bytes_;
    RstArrayPtr<unsigned char> line_;
    RstPushWrite* writer_;
    OutputStorage* storage_;
    bool owns_writer_ = false;
};

template <class Reader>
class RstReadProcessBridge {
public:
    // Reads every block of source into storage (or into a memory storage of 8192-byte chunks made here),
    // then makes the reader with creator(InputStorage*) over what was written. On success the source is
    // ended and the reader (which owns its input storage) returned. Failures: -2 for a null source, -1
    // when a buffer or storage cannot be made, -11 for a short copy, all with
    // "RstReadProcessBridge<Reader>::create()"; a creator that gives null gives null. On every failure the
    // source is left alive for its holder.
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
        for (int n; (n = source->read(buf.get())) > 0;) {
            if (storage->write(buf.get(), n) != n) {
                rst_report(RST_IO, kText);
                return nullptr;
            }
        }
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
