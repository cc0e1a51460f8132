/*
 * Expands byte-run codes into raster lines, one line per read() call. Plain bytes are copied
 * straight out of the code buffer; next_run() takes over at a marker byte or when the buffer has
 * run dry. What a run has left over stays in run_count_ and run_byte_ for the pad byte and the
 * next line, so lines come in order only and reset() is the way back to the first.
 */
#include "codec/RstByteDecode.h"

#include <cstring>
#include <new>

RstRead* RstByteDecode::create(RstRead* upstream)
{
    return create_decoder(upstream, RST_ENCODE_SUN_RLE, "RstByteDecode::create()",
                          [](RstRead* in, const RstHeader& raw) -> RstCodeDecode* {
                              return new (std::nothrow) RstByteDecode(in, raw);
                          });
}

RstByteDecode::RstByteDecode(RstRead* upstream, const RstHeader& h)
    : RstCodeDecode(upstream),
      row_bytes_(static_cast<std::uint32_t>(h.line_bytes())),
      odd_row_((h.line_bytes() & 1) != 0),
      height_(static_cast<std::uint32_t>(h.height))
{
}

bool RstByteDecode::next_run()
{
    const int c = code_.get();
    if (c < 0)
        return false;
    if (c != 0x80) {
        run_byte_ = static_cast<std::uint32_t>(c);
        run_count_ = 1;
        return true;
    }
    const int n = code_.get();
    if (n < 0)
        return false;
    if (n == 0) {
        run_byte_ = 0x80;
        run_count_ = 1;
        return true;
    }
    const int v = code_.get();
    if (v < 0)
        return false;
    run_byte_ = static_cast<std::uint32_t>(v);
    run_count_ = n + 1;
    return true;
}

void RstByteDecode::codes_ended(unsigned long long errors)
{
    ended_ = true;
    if (rst_error_count() == errors)
        rst_report(RST_UNSUPPORTED_INPUT, "RstByteDecode::read()");
}

int RstByteDecode::read(unsigned char* line)
{
    if (line_counter_ >= height_ || ended_)
        return 0;
    ++line_counter_;
    // Taken before any code is fetched, so that codes_ended() can tell whether an upstream
    // reported during this very read.
    const unsigned long long errors = rst_error_count();

    std::uint32_t done = 0;
    while (done < row_bytes_) {
        if (run_count_ == 0) {
            // Bytes standing for themselves, copied in one stretch from the code buffer.
            while (done < row_bytes_ && code_.position < code_.size && code_.data[code_.position] != 0x80)
                line[done++] = code_.data[code_.position++];
            if (done == row_bytes_)
                break;
            if (!next_run()) {
                codes_ended(errors);
                return static_cast<int>(done);
            }
        }
        std::uint32_t take = static_cast<std::uint32_t>(run_count_);
        // The part of a run beyond this row stays in run_count_. With row_bytes_ 3 and a run of 5,
        // this row takes 3, the pad takes 1 and the next row starts with the last 1.
        if (take > row_bytes_ - done)
            take = row_bytes_ - done;
        std::memset(line + done, static_cast<int>(run_byte_), take);
        done += take;
        run_count_ -= static_cast<std::int32_t>(take);
    }

    if (odd_row_) {
        if (run_count_ > 0) {
            --run_count_;
        } else if (!next_run()) {
            codes_ended(errors);
        } else {
            --run_count_;
        }
    }
    return static_cast<int>(row_bytes_);
}

void RstByteDecode::reset()
{
    upstream()->reset();
    line_counter_ = 0;
    ended_ = false;
    run_count_ = 0;
    run_byte_ = 0;
    // Codes still buffered belong to the old upstream position and would otherwise be decoded as
    // the start of the first line.
    code_.clear();
}
