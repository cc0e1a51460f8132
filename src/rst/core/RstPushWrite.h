// Push writers: writers that their caller feeds line by line. They take no part in the link graph.
// The caller creates one through its class's create (which initiates it once), calls write once per
// line, and finishes with end(), which completes the output and deletes the writer.
//
// The writer writes through output(): the caller's storage, wrapped by initiate() in a buffer of the
// given size and in a bit-reversing decorator when asked.
#pragma once

#include "core/OutputStorage.h"
#include "core/RstHeader.h"
#include "core/RstPtr.h"
#include "core/RstStatus.h"

class RstPushWrite {
public:
    RstPushWrite(const RstHeader& header, OutputStorage* output, int bit_reverse = 0, int buffer_size = 0)
        : header_(header), output_(output), bit_reverse_(bit_reverse), buffer_size_(buffer_size), storage_(output)
    {
    }
    RstPushWrite(const RstPushWrite&) = delete;
    RstPushWrite& operator=(const RstPushWrite&) = delete;

    // Consumes one line; the bytes consumed, 0 on failure.
    virtual int write(const unsigned char* line) = 0;
    virtual void header(RstHeader& out) { out = header_; }
    // Finishes the image and deletes the writer: hands every buffered byte to the storage first, and
    // reports -11 "RstPushWrite::end() - can't write data." (after the writer is gone) when the storage did
    // not take them all. Coding writers flush their coder and then call this.
    virtual void end();
    // Deletes the buffering decorator (which hands on what it still holds), then the bit-reversing one.
    virtual ~RstPushWrite();
    // Runs initiate() once, however often it is called.
    virtual bool ensure_initiated()
    {
        if (initiated_)
            return true;
        initiated_ = true;
        return initiate();
    }
    // Wraps the output: with a buffer size above 0 and a storage that is neither a memory nor a byte-array
    // storage, a Bufferable storage gets that buffer size and any other is wrapped in an OutputStorageBuffer;
    // then, with bit reversal asked for, in a BitReverseOutput. -1 "RstPushWrite::initiate()" and false
    // when a decorator cannot be allocated.
    virtual bool initiate();

    bool initiated() const { return initiated_; }
    // The storage the writer writes to (the outermost decorator once initiated).
    OutputStorage* output() const { return output_; }

    // The storage given at construction.
    OutputStorage* storage() const { return storage_; }

protected:
    // Hands what the buffering holds to the storage; true when every byte was taken.
    bool flush_output();

    bool initiated_ = false;
    RstHeader header_;
    OutputStorage* output_ = nullptr;
    int bit_reverse_ = 0;
    int buffer_size_ = 0;
    RstOwnedPtr<OutputStorage> bit_reverse_output_;
    RstOwnedPtr<OutputStorage> buffer_output_;
    OutputStorage* storage_ = nullptr;
};
