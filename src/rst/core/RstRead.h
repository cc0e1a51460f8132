// Readers, processes, decorators and pull writers.
//
// A reader delivers lines: `read` writes the next line into the caller's buffer of at least row_bytes()
// bytes and returns its byte count, 0 at the end or on failure (the status object's last code tells
// them apart). A pull writer is driven by `write` until it returns 0.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstPtr.h"
#include "core/RstRoot.h"

class RstRead : public RstRoot {
public:
    RstRead() = default;
    explicit RstRead(RstRoot* input) : RstRoot(input) {}

    virtual int read(unsigned char* line) = 0;
    // Passes over up to n lines; returns how many were passed.
    virtual int skip(unsigned n);
    // Starts again at the first line.
    virtual void reset() = 0;
    // The size of the buffer a caller must pass to read: 1024 for coded lines, else the uncoded line
    // (0 when that does not fit an int).
    virtual int row_bytes();

protected:
    RstArrayPtr<unsigned char> scratch_line_;
};

// A reader with exactly one input, linked at construction.
class RstProcess : public RstRead {
public:
    explicit RstProcess(RstRead* input) : RstRead(input) {}
    // The upstream reader.
    RstRead* upstream() const { return static_cast<RstRead*>(input()); }
};

// For stages that read their input into slots sized from its header: true when the input never writes more
// than `slot` bytes a line (its row_bytes() is at most slot); otherwise reports -3 with text and gives false.
inline bool rst_input_fits_slot(RstRead* input, std::int64_t slot, const char* text)
{
    if (input->row_bytes() <= slot)
        return true;
    rst_report(RST_UNSUPPORTED_INPUT, text);
    return false;
}

// A reader with several inputs, linked in the given order.
class RstCompose : public RstRead {
public:
    explicit RstCompose(const std::vector<RstRead*>& inputs);
    RstRead* upstream(std::size_t i) const { return static_cast<RstRead*>(inputs()[i]); }
};

// A process that passes every operation to its input; subclasses override what they change.
class RstReadDecorator : public RstProcess {
public:
    explicit RstReadDecorator(RstRead* input) : RstProcess(input) {}
    void header(RstHeader& out) override { upstream()->header(out); }
    int read(unsigned char* line) override { return upstream()->read(line); }
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return upstream()->row_bytes(); }
};

// Puts next, a stage made over the held reader, on top of the held chain; false (the chain still held) when
// next is null.
inline bool rst_stack_on(RstEndPtr<RstRead>& held, RstRead* next)
{
    if (!next)
        return false;
    held.release();
    held.reset(next);
    return true;
}

// A sink with one input: describes what it writes by its input's header.
class RstWrite : public RstRoot {
public:
    explicit RstWrite(RstRead* input) : RstRoot(input) {}
    void header(RstHeader& out) override { upstream()->header(out); }
    // Pulls what it needs and writes one step; the amount written, 0 when done or on failure.
    virtual int write() = 0;

    RstRead* upstream() const { return static_cast<RstRead*>(input()); }
    int status() const { return status_; }

protected:
    int status_ = RST_OK;
};
