// Nested processes: a piece of an input at a time.
//
// A writer that cuts an image into pieces (the TIFF strip writer) puts a nested process over its input,
// calls set_limit before each piece and creates the piece's consumer over the nested process. The raw
// form hands out a number of lines, the code form a number of code bytes; neither is rebuilt between
// pieces.
//
// Ending: when the nested process has exactly two users and the first (the cutting writer) lets go, it
// first ends the second (the consumer of the current piece) and then itself.
#pragma once

#include <cstdint>

#include "core/RstCodeBuffer.h"
#include "core/RstPtr.h"
#include "core/RstRead.h"

class RstNestedProcess : public RstProcess {
public:
    void header(RstHeader& out) override { upstream()->header(out); }
    using RstRoot::end;
    void end(RstRoot* by) override;
    int row_bytes() override { return upstream()->row_bytes(); }
    // Starts the next piece of at most n lines or bytes; true when a piece was started.
    virtual bool set_limit(unsigned n) { return false; }

protected:
    explicit RstNestedProcess(RstRead* input) : RstProcess(input) {}
};

class RstNestedProcessRaw : public RstNestedProcess {
public:
    // Pieces of at most n lines (n lowered to the input's height). -2 "RstNestedProcessRaw::create()" for
    // a null input or n = 0. No line is handed out before the first set_limit.
    static RstNestedProcessRaw* create(RstRead* input, unsigned n);

    // The input's header with the height of the current piece.
    void header(RstHeader& out) override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    // Back to the first line of the current piece.
    void reset() override;
    // false when every input line has been handed out.
    bool set_limit(unsigned n) override;

    std::uint32_t limit() const { return limit_; }
    std::uint32_t remaining() const { return remaining_; }
    std::uint32_t lines_left() const { return lines_left_; }

private:
    RstNestedProcessRaw(RstRead* input, std::uint32_t limit, std::uint32_t height);

    std::uint32_t limit_;
    std::uint32_t remaining_ = 0;
    std::uint32_t lines_left_;
    std::uint32_t height_;
};

class RstNestedProcessCode : public RstNestedProcess {
public:
    // Pieces of at most n code bytes. -2 "RstNestedProcessCode::create()" for a null input.
    static RstNestedProcessCode* create(RstRead* input, unsigned n);

    bool initiate() override;
    // Up to row_bytes() bytes of the current piece.
    int read(unsigned char* line) override;
    // Code cannot be skipped by lines: 0.
    int skip(unsigned n) override { return 0; }
    // The current piece again from its limit; the input is reset and bytes it had already delivered are
    // dropped.
    void reset() override;
    bool set_limit(unsigned n) override;

    std::uint32_t limit() const { return limit_; }
    std::uint32_t remaining() const { return remaining_; }

private:
    RstNestedProcessCode(RstRead* input, std::uint32_t n) : RstNestedProcess(input), limit_(n), remaining_(n) {}

    std::uint32_t limit_;
    std::uint32_t remaining_;
    // The last block the input delivered and the read position in it.
    RstOwnedPtr<RstCodeBuffer> code_;
};
