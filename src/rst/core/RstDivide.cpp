/*
 * Lets several readers each walk the whole of one input that can only move forward or start again.
 * lines_taken_ counts the lines the input has passed, and each reader's line_index_ is the next
 * line it wants. Under the policies that keep a limited number of lines, a line not in memory
 * makes reposition() move the input there before the pull; the full and page policies never
 * rewind. lines_taken_ must match the input's real position, since resets and skips are computed
 * from it.
 */
#include "core/RstDivide.h"

#include <algorithm>
#include <cstring>
#include <new>

// Both allocations report failure as null instead of throwing, and a row_bytes of 0 or less still
// gets one byte.
BlockBuffer* BlockBuffer::create(int row_bytes)
{
    BlockBuffer* b = new (std::nothrow) BlockBuffer;
    if (!b)
        return nullptr;
    unsigned char* p = new (std::nothrow) unsigned char[row_bytes > 0 ? row_bytes : 1];
    if (!p) {
        delete b;
        return nullptr;
    }
    b->bytes.reset(p);
    return b;
}

// ---- RstDivide -------------------------------------------------------------------------------------

RstDivide::RstDivide(RstRead* input) : RstRoot(input), row_bytes_(input->row_bytes()) {}

RstRoot* RstDivide::create(RstRead* input, int policy, int n)
{
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstDivide::create()");
        return nullptr;
    }
    switch (policy) {
    case POLICY_NO_BUFFER:
        return RstDivideNoBuffer::create(input);
    case POLICY_ONE_BUFFER:
        return RstDivideOneBuffer::create(input);
    case POLICY_N_BUFFER:
        // RstDivideNBuffer refuses a capacity of 0, and a single line needs no vector to search or
        // rotate.
        if (n == 0)
            return RstDivideNoBuffer::create(input);
        if (n == 1)
            return RstDivideOneBuffer::create(input);
        return RstDivideNBuffer::create(input, static_cast<unsigned>(n));
    case POLICY_FULL_BUFFER:
        return RstDivideFullBuffer::create(input);
    case POLICY_PAGE_BUFFER:
        return RstDividePageBuffer::create(input);
    default:
        return input;
    }
}

void RstDivide::header(RstHeader& out)
{
    upstream()->header(out);
}

void RstDivide::end(RstRoot* by)
{
    if (by == this && !users().empty())
        return;
    RstRoot::end(by);
}

RstRead* RstDivide::create_reader()
{
    return RstDivideReader::create(this);
}

void RstDivide::reset_reader(RstDivideReader& reader)
{
    // Only the index goes back. The shared input stays where it is until a read needs a line that
    // is no longer stored.
    reader.line_index_ = 0;
}

bool RstDivide::line_fits(RstRead* input, const char* text)
{
    RstHeader h(*input);
    // Coded inputs pass, as width and depth do not fix their line length. Raw lines of
    // 2,000,000,000 pixels with 3 samples of 16 bits need 12,000,000,000 bytes, so line_bytes()
    // gives -1.
    if (h.encode_type == RST_ENCODE_RAW && h.line_bytes() < 0) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return false;
    }
    return true;
}

// Derived policies need this because RstDivideReader names only RstDivide as its friend, and C++
// friendship is not inherited.
std::uint32_t& RstDivide::index_of(RstDivideReader& r)
{
    return r.line_index_;
}

// With lines_taken_ at 10 and i at 4, the input is reset, the count drops to 0 and 4 lines are
// skipped; with i at 12, just 2 lines are skipped and nothing is reset.
bool RstDivide::reposition(std::uint32_t i)
{
    if (i == lines_taken_)
        return true;
    RstRead* in = upstream();
    if (!in)
        return false;
    if (i < lines_taken_) {
        in->reset();
        lines_taken_ = 0;
    }
    int skipped = in->skip(i - lines_taken_);
    // Adding what was really skipped, not what was asked for, keeps the count right when the input
    // ends early.
    if (skipped > 0)
        lines_taken_ += static_cast<std::uint32_t>(skipped);
    return lines_taken_ == i;
}

// With i at 3, n of 10 and lines_taken_ at 5, the input is asked for 8 more lines; if it yields 6,
// lines_taken_ and i both become 11 and 8 is returned.
int RstDivide::skip_lines(unsigned n, RstDivideReader& reader)
{
    std::uint32_t& i = reader.line_index_;
    if (n == 0)
        return 0;
    if (std::uint64_t(i) + n <= lines_taken_) {
        i += n;
        return static_cast<int>(n);
    }
    RstRead* in = upstream();
    if (!in)
        return 0;
    std::uint64_t want = std::uint64_t(i) + n - lines_taken_;
    int skipped = in->skip(static_cast<unsigned>(std::min<std::uint64_t>(want, 0xFFFFFFFFu)));
    if (skipped > 0)
        lines_taken_ += static_cast<std::uint32_t>(skipped);
    std::uint32_t old = i;
    // The index never moves back: after another reader's rewind lines_taken_ may be below i, and
    // if the input then runs short the result is 0.
    if (lines_taken_ > i)
        i = lines_taken_;
    return static_cast<int>(i - old);
}

// ---- RstDivideReader -------------------------------------------------------------------------------

RstRead* RstDivideReader::create(RstDivide* divide)
{
    RstCreateGuard guard(divide);
    if (!divide) {
        rst_report(RST_INVALID_ARGUMENT, "RstDivideReader::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstDivideReader(divide), guard);
}

// ---- RstDivideNoBuffer -----------------------------------------------------------------------------

RstDivide* RstDivideNoBuffer::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstDivideNoBuffer::create()");
        return nullptr;
    }
    if (!line_fits(input, "RstDivideNoBuffer::create()"))
        return nullptr;
    return rst_create_end(static_cast<RstDivide*>(new (std::nothrow) RstDivideNoBuffer(input)), guard);
}

int RstDivideNoBuffer::read_line(unsigned char* buf, RstDivideReader& reader)
{
    std::uint32_t& i = index_of(reader);
    if (!reposition(i))
        return 0;
    int n = upstream()->read(buf);
    if (n > 0) {
        ++lines_taken_;
        i = lines_taken_;
    }
    return n;
}

// ---- RstDivideOneBuffer ----------------------------------------------------------------------------

RstDivide* RstDivideOneBuffer::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstDivideOneBuffer::create()");
        return nullptr;
    }
    if (!line_fits(input, "RstDivideOneBuffer::create()"))
        return nullptr;
    return rst_create_end(static_cast<RstDivide*>(new (std::nothrow) RstDivideOneBuffer(input)), guard);
}

// read_line() dereferences stored_ without a check, so this has to succeed before a reader is
// served.
bool RstDivideOneBuffer::initiate()
{
    stored_.reset(BlockBuffer::create(row_bytes_));
    if (!stored_) {
        rst_report(RST_NO_MEMORY, "RstDivideOneBuffer::initiate()");
        return false;
    }
    return true;
}

int RstDivideOneBuffer::read_line(unsigned char* buf, RstDivideReader& reader)
{
    std::uint32_t& i = index_of(reader);
    BlockBuffer& s = *stored_;
    // The sign is tested before the cast, because the empty mark -1 would become 4294967295. A hit
    // leaves the input and lines_taken_ alone.
    if (s.line_number >= 0 && static_cast<std::uint32_t>(s.line_number) == i) {
        std::memcpy(buf, s.bytes.get(), static_cast<std::size_t>(s.byte_count));
        ++i;
        return s.byte_count;
    }
    if (!reposition(i))
        return 0;
    // Reading into the store before copying out lets a reader one line behind find it there. The
    // former line is given up even if this read fails.
    int n = upstream()->read(s.bytes.get());
    if (n <= 0) {
        // The end of the input: nothing is stored and no line was taken.
        s.line_number = -1;
        s.byte_count = 0;
        return 0;
    }
    s.line_number = static_cast<std::int32_t>(lines_taken_);
    s.byte_count = n;
    std::memcpy(buf, s.bytes.get(), static_cast<std::size_t>(n));
    ++lines_taken_;
    i = lines_taken_;
    return n;
}

// ---- RstDivideNBuffer ------------------------------------------------------------------------------

RstDivide* RstDivideNBuffer::create(RstRead* input, unsigned n)
{
    RstCreateGuard guard(input);
    if (!input || n == 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstDivideNBuffer::create()");
        return nullptr;
    }
    if (!line_fits(input, "RstDivideNBuffer::create()"))
        return nullptr;
    return rst_create_end(static_cast<RstDivide*>(new (std::nothrow) RstDivideNBuffer(input, n)), guard);
}

int RstDivideNBuffer::read_line(unsigned char* buf, RstDivideReader& reader)
{
    std::uint32_t& i = index_of(reader);
    for (const auto& b : lines_) {
        if (b->line_number >= 0 && static_cast<std::uint32_t>(b->line_number) == i) {
            std::memcpy(buf, b->bytes.get(), static_cast<std::size_t>(b->byte_count));
            ++i;
            return b->byte_count;
        }
    }
    if (!reposition(i))
        return 0;
    BlockBuffer* newest;
    if (lines_.size() < capacity_) {
        // Allocated before the input is read, so a failure here takes no line from it.
        std::unique_ptr<BlockBuffer> b(BlockBuffer::create(row_bytes_));
        if (!b) {
            rst_report(RST_NO_MEMORY, "RstDivideNBuffer::read()");
            return 0;
        }
        int n = upstream()->read(b->bytes.get());
        if (n <= 0)
            return 0;
        b->line_number = static_cast<std::int32_t>(lines_taken_);
        b->byte_count = n;
        try {
            lines_.push_back(std::move(b));
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, "RstDivideNBuffer::read()");
            return 0;
        }
    } else {
        // Once full, the front slot is reused without allocating. A failed read marks it empty and
        // leaves it at the front, so it is the next one to be filled.
        BlockBuffer& oldest = *lines_.front();
        int n = upstream()->read(oldest.bytes.get());
        if (n <= 0) {
            oldest.line_number = -1;
            oldest.byte_count = 0;
            return 0;
        }
        oldest.line_number = static_cast<std::int32_t>(lines_taken_);
        oldest.byte_count = n;
        std::rotate(lines_.begin(), lines_.begin() + 1, lines_.end());
    }
    newest = lines_.back().get();
    ++lines_taken_;
    std::memcpy(buf, newest->bytes.get(), static_cast<std::size_t>(newest->byte_count));
    ++i;
    return newest->byte_count;
}

// ---- RstDivideFullBuffer ---------------------------------------------------------------------------

RstDivideFullBuffer::RstDivideFullBuffer(RstRead* input) : RstDivide(input)
{
    // Copied now because header() must still answer after end_input() has let the input go.
    input->header(header_);
    raw_ = header_.encode_type == RST_ENCODE_RAW;
}

RstDivide* RstDivideFullBuffer::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstDivideFullBuffer::create()");
        return nullptr;
    }
    if (!line_fits(input, "RstDivideFullBuffer::create()"))
        return nullptr;
    return rst_create_end(static_cast<RstDivide*>(new (std::nothrow) RstDivideFullBuffer(input)), guard);
}

void RstDivideFullBuffer::end_input()
{
    live_ = false;
    end_inputs();
}

// For raw data the stored count can be held against the height, which frees the input as soon as
// the last row arrives. Coded data, or a negative height, ends only when a read yields nothing.
void RstDivideFullBuffer::end_if_complete()
{
    if (live_ && raw_ && header_.height >= 0 && lines_.size() == static_cast<std::size_t>(header_.height))
        end_input();
}

// Lines are appended in input order and the input is never reset, so lines_[k] holds line k.
// Callers check live_ first, because the input may already have been ended.
int RstDivideFullBuffer::store_next()
{
    std::unique_ptr<BlockBuffer> b(BlockBuffer::create(row_bytes_));
    if (!b)
        return -1;
    int n = upstream()->read(b->bytes.get());
    if (n <= 0) {
        end_input();
        return 0;
    }
    b->line_number = static_cast<std::int32_t>(lines_.size());
    b->byte_count = n;
    try {
        lines_.push_back(std::move(b));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    ++lines_taken_;
    return 1;
}

int RstDivideFullBuffer::read_line(unsigned char* buf, RstDivideReader& reader)
{
    std::uint32_t& i = index_of(reader);
    while (i >= lines_.size() && live_) {
        int r = store_next();
        if (r < 0) {
            rst_report(RST_NO_MEMORY, "RstDivideFullBuffer::read()");
            return 0;
        }
        if (r == 0)
            return 0;
    }
    end_if_complete();
    if (i >= lines_.size())
        return 0;
    const BlockBuffer& b = *lines_[i];
    std::memcpy(buf, b.bytes.get(), static_cast<std::size_t>(b.byte_count));
    ++i;
    return b.byte_count;
}

// Skipped lines are still read and stored, since another reader may want them. With i at 2, n of
// 20 and an input that ends after 12 lines, i stops at 12 and 10 is returned.
int RstDivideFullBuffer::skip_lines(unsigned n, RstDivideReader& reader)
{
    std::uint32_t& i = index_of(reader);
    if (n == 0)
        return 0;
    std::uint64_t target = std::uint64_t(i) + n;
    std::uint32_t old = i;
    while (lines_.size() < target && live_) {
        int r = store_next();
        if (r < 0) {
            rst_report(RST_NO_MEMORY, "RstDivideFullBuffer::skip()");
            std::uint32_t reached = static_cast<std::uint32_t>(lines_.size());
            if (reached > i)
                i = reached;
            return static_cast<int>(i - old);
        }
        if (r == 0)
            break;
    }
    end_if_complete();
    std::uint64_t reached = std::min<std::uint64_t>(target, lines_.size());
    if (reached > i)
        i = static_cast<std::uint32_t>(reached);
    return static_cast<int>(i - old);
}

// ---- RstDividePageBuffer ---------------------------------------------------------------------------

RstDividePageBuffer::RstDividePageBuffer(RstRead* input) : RstDivide(input)
{
    input->header(header_);
}

RstDivide* RstDividePageBuffer::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstDividePageBuffer::create()");
        return nullptr;
    }
    RstHeader h(*input);
    // Lines are found by a fixed row size, which coded lines do not have.
    if (h.encode_type != RST_ENCODE_RAW) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstDividePageBuffer::create()");
        return nullptr;
    }
    if (!line_fits(input, "RstDividePageBuffer::create()"))
        return nullptr;
    return rst_create_end(static_cast<RstDivide*>(new (std::nothrow) RstDividePageBuffer(input)), guard);
}

namespace {
// The page buffer allocates about this much at a time.
constexpr std::uint32_t kPageBlockBytes = 1u << 20;
} // namespace

unsigned char* RstDividePageBuffer::line_at(std::uint32_t i) const
{
    return blocks_[i / lines_per_block_].get() + std::size_t(i % lines_per_block_) * std::size_t(row_bytes_);
}

bool RstDividePageBuffer::initiate()
{
    static const char* const kText = "RstDividePageBuffer::initiate()";
    const std::uint32_t height = header_.height > 0 ? static_cast<std::uint32_t>(header_.height) : 0;
    const std::uint32_t row = row_bytes_ > 0 ? static_cast<std::uint32_t>(row_bytes_) : 0;
    // The inner max avoids dividing by 0 for an empty row; the outer one gives a row longer than
    // the block size a block of its own.
    lines_per_block_ = std::max<std::uint32_t>(1, kPageBlockBytes / std::max<std::uint32_t>(row, 1));
    RstRead* in = upstream();
    RstStatusScope pulled;
    for (std::uint32_t y = 0; y < height; ++y) {
        if (y % lines_per_block_ == 0) {
            const std::uint32_t lines = std::min(lines_per_block_, height - y);
            std::unique_ptr<unsigned char[]> block(
                new (std::nothrow) unsigned char[std::size_t(lines) * row + 1]);
            if (!block) {
                rst_report(RST_NO_MEMORY, kText);
                return false;
            }
            try {
                blocks_.push_back(std::move(block));
            } catch (const std::bad_alloc&) {
                rst_report(RST_NO_MEMORY, kText);
                return false;
            }
        }
        // Anything but a full row makes this fail, so read_line() can copy row_bytes_ bytes
        // without a stored length.
        if (in->read(line_at(y)) != row_bytes_) {
            // The input's own error report stands; a page that merely ends early is reported here.
            if (pulled.settle() > 0)
                rst_report(RST_UNSUPPORTED_INPUT, kText);
            return false;
        }
    }
    pulled.settle();
    lines_taken_ = height;
    end_inputs();
    return true;
}

int RstDividePageBuffer::read_line(unsigned char* buf, RstDivideReader& reader)
{
    std::uint32_t& i = index_of(reader);
    if (header_.height <= 0 || i >= static_cast<std::uint32_t>(header_.height))
        return 0;
    std::memcpy(buf, line_at(i), static_cast<std::size_t>(row_bytes_));
    ++i;
    return row_bytes_;
}

int RstDividePageBuffer::skip_lines(unsigned n, RstDivideReader& reader)
{
    std::uint32_t& i = index_of(reader);
    std::uint32_t height = header_.height > 0 ? static_cast<std::uint32_t>(header_.height) : 0;
    std::uint32_t old = i;
    std::uint64_t target = std::min<std::uint64_t>(std::uint64_t(i) + n, height);
    if (target > i)
        i = static_cast<std::uint32_t>(target);
    return static_cast<int>(i - old);
}
