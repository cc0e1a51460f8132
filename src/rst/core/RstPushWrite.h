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
        : header_(header), output_(output), bit_reverse_(bit_reverse), buffer_size_(buffer_size)
    {
    }
    RstPushWrite(const RstPushWrite&) = delete;
    RstPushWrite& operator=(const RstPushWrite&) = delete;

    // Consumes one line; the bytes consumed, 0 on failure.
    virtual int write(const unsigned char* line) = 0;
    virtual void header(RstHeader& out) { out = header_; }
    // Finishes the image and deletes the writer.
    virtual void end() { delete this; }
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
    // Wraps the output in its buffer and bit reversal.
    virtual bool initiate();

    bool initiated() const { return initiated_; }
    // The storage the writer writes to (the outermost decorator once initiated).
    OutputStorage* output() const { return output_; }

protected:
    bool initiated_ = false;
    RstHeader header_;
    OutputStorage* output_ = nullptr;
    int bit_reverse_ = 0;
    int buffer_size_ = 0;
    RstOwnedPtr<OutputStorage> bit_reverse_output_;
    RstOwnedPtr<OutputStorage> buffer_output_;
};
