/*
 * Cuts one input into successive pieces, each read as if it were a whole input. The raw form
 * counts lines and the code form counts bytes; in both, set_limit opens a piece by setting
 * remaining_, and read lowers it until it returns 0. A new piece begins where the input stands, so
 * whatever was left unread falls into the next one.
 */
#include "core/RstNestedProcess.h"

#include <algorithm>
#include <cstring>
#include <new>

void RstNestedProcess::end(RstRoot* by)
{
    const auto& u = users();
    if (u.size() == 2 && by == u[0]) {
        // Taken out before the call, since u refers to the live user list rather than to a copy.
        RstRoot* second = u[1];
        // A report from the piece's consumer (a writer flushing at its end) still lets this go.
        try {
            second->end(this);
        } catch (...) {
            RstRoot::end(by);
            throw;
        }
    }
    RstRoot::end(by);
}

// ---- RstNestedProcessRaw ---------------------------------------------------------------------------

RstNestedProcessRaw::RstNestedProcessRaw(RstRead* input, std::uint32_t limit, std::uint32_t height)
    : RstNestedProcess(input), limit_(limit), lines_left_(height), height_(height)
{
}

RstNestedProcessRaw* RstNestedProcessRaw::create(RstRead* input, unsigned n)
{
    RstCreateGuard guard(input);
    if (!input || n == 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstNestedProcessRaw::create()");
        return nullptr;
    }
    RstHeader h(*input);
    // A height of 0 or less becomes 0, which makes every set_limit return false.
    std::uint32_t height = h.height > 0 ? static_cast<std::uint32_t>(h.height) : 0;
    return rst_create_end(new (std::nothrow) RstNestedProcessRaw(input, std::min(n, height), height), guard);
}

void RstNestedProcessRaw::header(RstHeader& out)
{
    upstream()->header(out);
    out.height = static_cast<std::int32_t>(limit_);
}

bool RstNestedProcessRaw::set_limit(unsigned n)
{
    if (lines_left_ == 0)
        return false;
    // With 100 input lines and n = 40, fully read pieces hold 40, 40 and 20 lines, and the fourth
    // call returns false.
    limit_ = remaining_ = std::min<std::uint32_t>(n, lines_left_);
    return true;
}

int RstNestedProcessRaw::read(unsigned char* line)
{
    if (remaining_ == 0)
        return 0;
    // A line counts as handed out only once the input delivered it.
    int n = upstream()->read(line);
    if (n > 0) {
        --remaining_;
        --lines_left_;
    }
    return n;
}

int RstNestedProcessRaw::skip(unsigned n)
{
    n = std::min<std::uint32_t>(n, remaining_);
    if (n == 0)
        return 0;
    int done = upstream()->skip(n);
    // A negative result counts as no lines passed over but is still returned to the caller.
    std::uint32_t d = done > 0 ? static_cast<std::uint32_t>(done) : 0;
    remaining_ -= d;
    lines_left_ -= d;
    return done;
}

void RstNestedProcessRaw::reset()
{
    // Takes back the lines this piece handed out. With height 100, 10 lines into a second piece of
    // 40, lines_left_ goes from 50 to 60, so start below is 100 - 60 = 40.
    lines_left_ += limit_ - remaining_;
    remaining_ = limit_;
    // The input goes back to its first line; the lines of earlier pieces are passed over again so that
    // the piece restarts where it began.
    RstRead* in = upstream();
    in->reset();
    std::uint32_t start = height_ - lines_left_;
    if (start > 0)
        in->skip(start);
}

// ---- RstNestedProcessCode --------------------------------------------------------------------------

RstNestedProcessCode* RstNestedProcessCode::create(RstRead* input, unsigned n)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstNestedProcessCode::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstNestedProcessCode(input, n), guard);
}

bool RstNestedProcessCode::initiate()
{
    code_.reset(new (std::nothrow) RstCodeBuffer(upstream()));
    if (!code_ || !code_->valid()) {
        rst_report(RST_NO_MEMORY, "RstNestedProcessCode::initiate()");
        return false;
    }
    return true;
}

bool RstNestedProcessCode::set_limit(unsigned n)
{
    // Succeeds even at the end of the input, which shows only as a read that returns 0.
    limit_ = remaining_ = n;
    return true;
}

int RstNestedProcessCode::read(unsigned char* line)
{
    RstCodeBuffer& c = *code_;
    // One call gives at most a buffer's capacity: with 100 bytes remaining and a capacity of 64,
    // reads return 64, 36 and then 0.
    std::uint32_t k = std::min<std::uint32_t>(remaining_, static_cast<std::uint32_t>(c.capacity()));
    std::uint32_t copied = 0;
    while (copied < k) {
        if (c.position >= c.size && !c.refill())
            break;
        // A run stops at the end of the piece or of the block, whichever is nearer; the rest of
        // the block stays in code_ for the next piece.
        std::uint32_t run = std::min<std::uint32_t>(k - copied, static_cast<std::uint32_t>(c.size - c.position));
        std::memcpy(line + copied, c.data + c.position, run);
        c.position += static_cast<std::int32_t>(run);
        copied += run;
    }
    remaining_ -= copied;
    return static_cast<int>(copied);
}

void RstNestedProcessCode::reset()
{
    remaining_ = limit_;
    code_->clear();
    upstream()->reset();
}
