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
    }

    // The next run, false when the line is done.
    bool next(std::int32_t& start, std::int32_t& end)
    {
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

private:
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
