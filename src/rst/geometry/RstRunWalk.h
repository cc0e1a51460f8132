// Reading run lines that came from a file, for the geometry stages that rearrange them.
//
// RstRunWalk reads an RLE line no further than the bytes its reader returned and yields the runs of a
// line of `width` pixels in ascending order, without overlaps and with gaps between them: a run is cut
// to the line, the part of a run that lies at or before the previous run is dropped, a run that ends
// before it starts is passed over, and runs that touch or overlap are joined. For ascending lines this is
// the image RstDecodeRLE paints. What it yields, (width + 1) / 2 runs at most, always fits an RLE line of
// the width.
//
// RstRunWalkN does the same for RLEN records (value kept), without joining: records keep their values,
// so touching records stay apart; at most `width` records are yielded.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/RstRLELine.h"

class RstRunWalk {
public:
    RstRunWalk(const std::int32_t* runs, int bytes, std::int32_t width)
        : runs_(runs), records_(bytes > 0 ? bytes / rst_rle_record_bytes : 0), last_(width - std::int64_t{1})
    {
        ordered_ = count_ordered();
    }

    // The next run, false when the line is done.
    bool next(std::int32_t& start, std::int32_t& end)
    {
        if (ordered_ >= 0) {
            // A line already in the form the walk yields is handed out as it is.
            if (index_ >= ordered_)
                return false;
            start = runs_[2 * index_];
            end = runs_[2 * index_ + 1];
            ++index_;
            return true;
        }
        while (true) {
            std::int64_t s = 0;
            std::int64_t e = 0;
            const bool more = fetch(s, e);
            if (!more) {
                if (!pending_)
                    return false;
                pending_ = false;
                start = static_cast<std::int32_t>(ps_);
                end = static_cast<std::int32_t>(pe_);
                return true;
            }
            if (pending_ && s <= pe_ + 1) {
                if (e > pe_)
                    pe_ = e;
                continue;
            }
            const bool had = pending_;
            const std::int64_t os = ps_;
            const std::int64_t oe = pe_;
            pending_ = true;
            ps_ = s;
            pe_ = e;
            if (had) {
                start = static_cast<std::int32_t>(os);
                end = static_cast<std::int32_t>(oe);
                return true;
            }
        }
    }

    // For a line that the walk yields unchanged: its runs (start, end pairs) and their count; -1 for any
    // other line. Loops over such a line may read the pairs directly.
    std::int64_t ordered() const { return ordered_; }
    const std::int32_t* runs() const { return runs_; }

private:
    // The runs before the end mark (or the bytes' end) when each lies inside the line and starts more
    // than one pixel after the one before, so that the walk would change nothing; else -1.
    std::int64_t count_ordered() const
    {
        std::int64_t n = 0;
        while (n < records_ && runs_[2 * n] != -1)
            ++n;
        if (n == 0)
            return 0;
        if (last_ < 0)
            return -1;
        // In unsigned arithmetic every condition is one comparison with the last pixel: a value past it,
        // a start not at least two past the previous end, an end before its start.
        const std::uint32_t last = static_cast<std::uint32_t>(last_);
        auto out_of_form = [last](std::uint32_t previous_end, std::uint32_t s, std::uint32_t e) {
            return static_cast<std::uint32_t>(s > last) | static_cast<std::uint32_t>(e > last) |
                   static_cast<std::uint32_t>(s - previous_end - 2 > last) | static_cast<std::uint32_t>(e - s > last);
        };
        const auto* r = reinterpret_cast<const std::uint32_t*>(runs_);
        std::uint32_t bad = out_of_form(static_cast<std::uint32_t>(-2), r[0], r[1]);
        for (std::int64_t i = 1; i < n; ++i)
            bad |= out_of_form(r[2 * i - 1], r[2 * i], r[2 * i + 1]);
        return bad ? -1 : n;
    }

    // The next raw run cut to the line and past the runs yielded; false at the end.
    bool fetch(std::int64_t& s, std::int64_t& e)
    {
        while (index_ < records_) {
            const std::int32_t* r = runs_ + 2 * index_++;
            if (r[0] == -1)
                break;
            s = r[0] < 0 ? 0 : r[0];
            e = r[1] > last_ ? last_ : r[1];
            if (pending_ ? s < ps_ : false)
                s = ps_;
            if (s > e)
                continue;
            return true;
        }
        index_ = records_;
        return false;
    }

    const std::int32_t* runs_;
    std::int64_t records_;
    std::int64_t index_ = 0;
    std::int64_t last_;
    bool pending_ = false;
    std::int64_t ps_ = 0;
    std::int64_t pe_ = -1;
    // Runs of a line that needs no change, or -1.
    std::int64_t ordered_ = -1;
};

// The runs of an ordered line (RstRunWalk::ordered) read in place, with the walk's next.
class RstOrderedRuns {
public:
    explicit RstOrderedRuns(const RstRunWalk& walk)
        : p_(walk.runs()), end_(walk.runs() + 2 * (walk.ordered() < 0 ? 0 : walk.ordered()))
    {
    }
    bool next(std::int32_t& start, std::int32_t& end)
    {
        if (p_ == end_)
            return false;
        start = p_[0];
        end = p_[1];
        p_ += 2;
        return true;
    }

private:
    const std::int32_t* p_;
    const std::int32_t* end_;
};

// A writer of runs into a line buffer of `capacity` bytes: a run is stored only while it and the end
// mark after it fit, as RstRLELine::put does.
class RstRunWriter {
public:
    RstRunWriter(std::int32_t* runs, int capacity)
        : base_(runs), p_(runs), limit_(runs + 2 * (capacity >= 16 ? (capacity - 8) / 8 : 0)),
          has_end_(capacity >= 8)
    {
    }
    bool put(std::int32_t start, std::int32_t end)
    {
        if (p_ >= limit_)
            return false;
        p_[0] = start;
        p_[1] = end;
        p_ += 2;
        return true;
    }
    // Stores the end mark (when it fits) and returns the bytes written.
    int finish()
    {
        if (!has_end_)
            return 0;
        p_[0] = -1;
        p_[1] = -1;
        p_ += 2;
        return static_cast<int>((p_ - base_) * 4);
    }

private:
    std::int32_t* base_;
    std::int32_t* p_;
    std::int32_t* limit_;
    bool has_end_;
};

class RstRunWalkN {
public:
    RstRunWalkN(const unsigned char* records, int bytes, std::int32_t width)
        : records_(records), count_(bytes > 0 ? bytes / rst_rlen_record_bytes : 0), last_(width - std::int64_t{1})
    {
    }

    bool next(RstRLENRecord& out)
    {
        while (index_ < count_) {
            RstRLENRecord r;
            std::memcpy(&r, records_ + rst_rlen_record_bytes * index_++, sizeof r);
            if (r.start == -1)
                break;
            std::int64_t s = r.start < 0 ? 0 : r.start;
            const std::int64_t e = r.end > last_ ? last_ : r.end;
            if (s <= previous_end_)
                s = previous_end_ + 1;
            if (s > e)
                continue;
            previous_end_ = e;
            out = r;
            out.start = static_cast<std::int32_t>(s);
            out.end = static_cast<std::int32_t>(e);
            return true;
        }
        index_ = count_;
        return false;
    }

private:
    const unsigned char* records_;
    std::int64_t count_;
    std::int64_t index_ = 0;
    std::int64_t last_;
    std::int64_t previous_end_ = -1;
};
