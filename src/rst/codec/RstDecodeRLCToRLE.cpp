/*
 * Turns Edmics run pairs into RLE records, a line per read(), up to the header's height. create()
 * checks the input, and read() takes numbers from the code buffer through get16(). A break in the
 * data is kept in state_, so later lines skip decoding until reset().
 */
#include "codec/RstDecodeRLCToRLE.h"

#include <cstring>
#include <limits>
#include <new>

#include "codec/RstRLELine.h"

namespace {

inline void put_run(unsigned char* line, int index, std::int32_t start, std::int32_t end)
{
    const std::int32_t pair[2] = {start, end};
    std::memcpy(line + index * rst_rle_record_bytes, pair, sizeof pair);
}

} // namespace

RstRead* RstDecodeRLCToRLE::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstDecodeRLCToRLE::create");
        return nullptr;
    }
    RstHeader h(input);
    // The size is compared in 64 bits because the constructor narrows it to int.
    if (h.encode_type != RST_ENCODE_EDMICS_RLC || h.width < 0 ||
        rst_rle_line_bytes64(h.width) > std::numeric_limits<int>::max()) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstDecodeRLCToRLE::create");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstDecodeRLCToRLE(input, h), guard);
}

RstDecodeRLCToRLE::RstDecodeRLCToRLE(RstRead* input, const RstHeader& h)
    : RstProcess(input),
      line_size_(static_cast<int>(rst_rle_line_bytes64(h.width))),
      lines_left_(h.height),
      code_(input),
      width_(h.width),
      height_(h.height)
{
}

void RstDecodeRLCToRLE::header(RstHeader& out)
{
    upstream()->header(out);
    out.encode_type = RST_ENCODE_RLE;
}

int RstDecodeRLCToRLE::get16()
{
    int hi = code_.get();
    if (hi < 0)
        return -1;
    int lo = code_.get();
    if (lo < 0)
        return -1;
    // Bytes 0x01 and 0x2C give 300. Values reach 65535 at most, so -1 cannot be mistaken for data.
    return hi << 8 | lo;
}

int RstDecodeRLCToRLE::read(unsigned char* line)
{
    if (lines_left_ <= 0)
        return 0;
    --lines_left_;

    const int max_runs = (width_ + 1) / 2;
    int runs = 0;
    bool broken = state_ != 1;
    if (!broken) {
        const int count = get16();
        broken = count < 0;
        for (int i = 0; i < count && !broken; ++i) {
            const int start = get16();
            const int end = start < 0 ? -1 : get16();
            if (end < 0) {
                broken = true;
                break;
            }
            // The exclusive end becomes an inclusive one: at width 10 the pair (3, 12) is stored
            // as (3, 9), while the empty pair (5, 5) gives last 4 and is passed over.
            const std::int32_t last = end - 1 < width_ - 1 ? end - 1 : width_ - 1;
            if (start > last || runs >= max_runs)
                continue;
            put_run(line, runs++, start, last);
        }
    }
    // Written for a broken line too, so the reader of the record list finds its end.
    put_run(line, runs, -1, -1);
    if (broken) {
        state_ = -4;
        rst_report(RST_WARN_RESYNC, "RstDecodeRLCToRLE::read()");
    }
    return (runs + 1) * rst_rle_record_bytes;
}

void RstDecodeRLCToRLE::reset()
{
    upstream()->reset();
    code_.clear();
    lines_left_ = height_;
    state_ = 1;
}
