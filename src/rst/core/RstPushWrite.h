// Push writers: writers that their caller feeds line by line. They take no part in the link graph.
// The caller creates one through its class's create (which initiates it once), calls write once per
// line, and finishes with end(), which completes the output and deletes the writer.
#pragma once

#include "core/RstHeader.h"
#include "core/RstStatus.h"

class RstPushWrite {
public:
    explicit RstPushWrite(const RstHeader& header) : header_(header) {}
    RstPushWrite(const RstPushWrite&) = delete;
    RstPushWrite& operator=(const RstPushWrite&) = delete;

    // Consumes one line; the bytes consumed, 0 on failure.
    virtual int write(const unsigned char* line) = 0;
    virtual void header(RstHeader& out) { out = header_; }
    // Finishes the image and deletes the writer.
    virtual void end() { delete this; }
    virtual ~RstPushWrite() = default;
    // Runs initiate() once, however often it is called.
    virtual bool ensure_initiated()
    {
        if (initiated_)
            return true;
        initiated_ = true;
        return initiate();
    }
    virtual bool initiate() { return true; }

    bool initiated() const { return initiated_; }

protected:
    bool initiated_ = false;
    RstHeader header_;
};
