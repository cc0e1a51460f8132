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
#include "core/RstStorageStack.h"
#include "core/RstStatus.h"

class RstPushWrite {
public:
    RstPushWrite(const RstHeader& header, OutputStorage* output, int bit_reverse = 0, int buffer_size = 0)
        : header_(header), stack_(output, buffer_size, bit_reverse == 1)
    {
    }
    RstPushWrite(const RstPushWrite&) = delete;
    RstPushWrite& operator=(const RstPushWrite&) = delete;

    // Consumes one line; the bytes consumed, 0 on failure.
    virtual int write(const unsigned char* line) = 0;
    virtual void header(RstHeader& out) { out = header_; }
    // Finishes the image and deletes the writer, whatever fails on the way: the writer completes its code
    // (end_code), every buffered byte is handed to the storage, the writer is deleted, and then
    // -11 "RstPushWrite::end() - can't write data." is reported when the storage did not take them all.
    // A failure end_code reported comes first; when the observer throws it, the writer is deleted all
    // the same before the exception goes on.
    virtual void end() final;
    // Deletes the decorators; the buffering one hands on what it still holds.
    virtual ~RstPushWrite() = default;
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
    OutputStorage* output() const { return stack_.top(); }

    // The storage given at construction.
    OutputStorage* storage() const { return stack_.storage(); }

protected:
    // Writes what the writer still holds of its code (end markers, last bits) to output(); false after
    // reporting a failure. Runs once, from end(), before the buffered bytes are handed on. Default: true.
    virtual bool end_code() { return true; }

    bool initiated_ = false;
    RstHeader header_;
    RstOutputStack stack_;
};
