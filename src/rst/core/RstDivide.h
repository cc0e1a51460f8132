// Fan-out: one input shared among several readers.
//
// RstDivide::create(input, policy, n) makes a hub over input; create_reader() hands out RstDivideReader
// stages, each with its own line index, each delivering every line of the input. The divide pulls a
// line from its input once when it can and keeps as many lines as its policy allows; a reader that
// needs a line the divide no longer holds makes it reset and skip its input.
//
// Policies: 0 no buffer (RstDivideNoBuffer), 1 one line (RstDivideOneBuffer), 2 the last n lines
// (RstDivideNBuffer; n = 1 gives one line, n = 0 no buffer), 3 every line read so far
// (RstDivideFullBuffer), 4 the whole page read at creation (RstDividePageBuffer). Any other policy
// returns the input itself.
//
// Every policy's create reports -2 with its own name for a null input or an uncoded line that does not fit
// a 32-bit row size.
//
// Ownership: each reader links the divide, so the divide lives as long as any reader; it ends its input
// when the last reader ends. The creator's own end() on a divide that already has readers changes
// nothing. The full and page buffers may end their input early, once they hold the whole page, and then
// answer header() from a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/RstPtr.h"
#include "core/RstRead.h"

class RstDivideReader;

// One stored input line.
struct BlockBuffer {
    std::int32_t line_number = -1;
    std::int32_t byte_count = 0;
    RstArrayPtr<unsigned char> bytes;

    // A stored line of row_bytes bytes; null when it cannot be allocated.
    static BlockBuffer* create(int row_bytes);
};

class RstDivide : public RstRoot {
public:
    enum Policy { POLICY_NO_BUFFER = 0, POLICY_ONE_BUFFER = 1, POLICY_N_BUFFER = 2, POLICY_FULL_BUFFER = 3,
                  POLICY_PAGE_BUFFER = 4 };

    // The divide of the given policy over input (an RstDivide for policies 0 to 4), or input itself for
    // any other policy. -2 "RstDivide::create()" for a null input.
    static RstRoot* create(RstRead* input, int policy, int n);

    void header(RstHeader& out) override;
    using RstRoot::end;
    // The creator letting go while readers exist changes nothing: the readers hold the divide.
    void end(RstRoot* by) override;

    // A new reader of this divide, starting at line 0; null after a report.
    virtual RstRead* create_reader();
    virtual void reset_reader(RstDivideReader& reader);
    virtual int read_line(unsigned char* buf, RstDivideReader& reader) = 0;
    virtual int skip_lines(unsigned n, RstDivideReader& reader);

    int row_bytes() const { return row_bytes_; }
    std::uint32_t lines_taken() const { return lines_taken_; }

protected:
    explicit RstDivide(RstRead* input);
    RstRead* upstream() const { return static_cast<RstRead*>(input()); }
    // True when the input's uncoded line fits a 32-bit row size (else -2 with text is reported).
    static bool line_fits(RstRead* input, const char* text);
    // Brings the input to line i (resetting it when i lies behind); false when it cannot get there.
    bool reposition(std::uint32_t i);
    static std::uint32_t& index_of(RstDivideReader& r);

    std::uint32_t lines_taken_ = 0;
    std::int32_t row_bytes_ = 0;
};

class RstDivideReader : public RstRead {
public:
    // -2 "RstDivideReader::create()" for a null divide.
    static RstRead* create(RstDivide* divide);

    void header(RstHeader& out) override { divide()->header(out); }
    int read(unsigned char* line) override { return divide()->read_line(line, *this); }
    int skip(unsigned n) override { return divide()->skip_lines(n, *this); }
    void reset() override { divide()->reset_reader(*this); }
    int row_bytes() override { return divide()->row_bytes(); }

    std::uint32_t line_index() const { return line_index_; }

private:
    friend class RstDivide;
    explicit RstDivideReader(RstDivide* divide) : RstRead(divide) {}
    RstDivide* divide() const { return static_cast<RstDivide*>(input()); }

    std::uint32_t line_index_ = 0;
};

class RstDivideNoBuffer : public RstDivide {
public:
    static RstDivide* create(RstRead* input);
    int read_line(unsigned char* buf, RstDivideReader& reader) override;

private:
    using RstDivide::RstDivide;
};

class RstDivideOneBuffer : public RstDivide {
public:
    static RstDivide* create(RstRead* input);
    bool initiate() override;
    int read_line(unsigned char* buf, RstDivideReader& reader) override;

private:
    using RstDivide::RstDivide;
    RstOwnedPtr<BlockBuffer> stored_;
};

class RstDivideNBuffer : public RstDivide {
public:
    // -2 "RstDivideNBuffer::create()" for a null input or n = 0.
    static RstDivide* create(RstRead* input, unsigned n);
    int read_line(unsigned char* buf, RstDivideReader& reader) override;

private:
    RstDivideNBuffer(RstRead* input, unsigned n) : RstDivide(input), capacity_(n) {}

    std::uint32_t capacity_;
    // Oldest first, at most capacity_ long.
    std::vector<std::unique_ptr<BlockBuffer>> lines_;
};

class RstDivideFullBuffer : public RstDivide {
public:
    static RstDivide* create(RstRead* input);
    void header(RstHeader& out) override { out = header_; }
    int read_line(unsigned char* buf, RstDivideReader& reader) override;
    int skip_lines(unsigned n, RstDivideReader& reader) override;

    bool input_live() const { return live_; }

private:
    explicit RstDivideFullBuffer(RstRead* input);
    // Reads and stores the next input line: 1 stored, 0 input exhausted (now ended), -1 no memory.
    int store_next();
    void end_input();
    // Ends the input once a raw page is complete.
    void end_if_complete();

    RstHeader header_;
    bool live_ = true;
    bool raw_ = false;
    std::vector<std::unique_ptr<BlockBuffer>> lines_;
};

class RstDividePageBuffer : public RstDivide {
public:
    // -3 "RstDividePageBuffer::create()" for a coded input.
    static RstDivide* create(RstRead* input);
    void header(RstHeader& out) override { out = header_; }
    // Reads the whole page and ends the input. Memory grows as lines arrive, never ahead of them from the
    // header's size. -1 "RstDividePageBuffer::initiate()" when it cannot be allocated; a line shorter
    // than the row, or the input ending before the height, reports -3 with the same text (unless the input
    // reported an error of its own); false either way.
    bool initiate() override;
    int read_line(unsigned char* buf, RstDivideReader& reader) override;
    int skip_lines(unsigned n, RstDivideReader& reader) override;

private:
    explicit RstDividePageBuffer(RstRead* input);
    unsigned char* line_at(std::uint32_t i) const;

    RstHeader header_;
    // The page in blocks of lines_per_block_ lines of row_bytes_ each; the last block may hold fewer.
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::uint32_t lines_per_block_ = 1;
};
