/*
 * Converts packed bilevel rows to runs, or hands them on packed. initiate() sizes the input buffer
 * from the upstream's row and has to run before read() or read_packed(). Both pull one upstream
 * row per call and take a count other than input_bytes_ as the end of the data.
 */
#include "codec/RstEncodeRLE.h"

#include <cstring>
#include <limits>
#include <new>


RstRead* RstEncodeRLE::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstEncodeRLE::create()");
        return nullptr;
    }
    RstHeader h(input);
    // The size is worked out in 64 bits, so a width whose line of runs would not fit an int is
    // refused before a converter is built for it.
    if (!bilevel(h, RST_ENCODE_RAW) || rst_rle_line_bytes64(h.width) > std::numeric_limits<int>::max()) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstEncodeRLE::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstEncodeRLE(input, h.width), guard);
}

RstEncodeRLE::RstEncodeRLE(RstRead* input, int width) : RstRLEStage(input, RST_ENCODE_RLE), converter_(width)
{
    line_size_ = converter_.max_line_bytes();
}

bool RstEncodeRLE::initiate()
{
    line_size_ = converter_.max_line_bytes();
    input_bytes_ = upstream()->row_bytes();
    // The converter reads the whole packed line even if an upstream claims a shorter row.
    const int packed = converter_.last_index + 1;
    // The larger size serves both sides: with 3 packed bytes, an upstream row of 4 needs 4 bytes
    // to be written into, and a row of 2 still needs 3 for the converter to read.
    const int size = input_bytes_ > packed ? input_bytes_ : packed;
    // Zeroed: the bytes past a short upstream row read as white.
    input_line_.reset(new (std::nothrow) unsigned char[size > 0 ? size : 1]());
    if (!input_line_) {
        rst_report(RST_NO_MEMORY, "RstEncodeRLE::initiate()");
        return false;
    }
    return true;
}

int RstEncodeRLE::read(unsigned char* line)
{
    if (upstream()->read(input_line_.get()) != input_bytes_)
        return 0;
    // Runs are stored as int32, so they go straight to the caller's buffer just when its address
    // suits that type. Otherwise they are made in aligned_runs_, allocated at the first such call
    // and kept, and copied as bytes.
    if (reinterpret_cast<std::uintptr_t>(line) % alignof(std::int32_t) == 0)
        return converter_.convert(input_line_.get(), reinterpret_cast<std::int32_t*>(line));
    if (!aligned_runs_) {
        aligned_runs_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(line_size_) / 4]);
        if (!aligned_runs_) {
            rst_report(RST_NO_MEMORY, "RstEncodeRLE::read()");
            return 0;
        }
    }
    int n = converter_.convert(input_line_.get(), aligned_runs_.get());
    std::memcpy(line, aligned_runs_.get(), static_cast<std::size_t>(n));
    return n;
}

int RstEncodeRLE::read_packed(unsigned char* line)
{
    const int packed = converter_.last_index + 1;
    // A row of exactly the packed size is read in place. Other sizes go through input_line_, so
    // that no more than the packed bytes reach the caller's buffer.
    if (input_bytes_ == packed) {
        if (upstream()->read(line) != input_bytes_)
            return 0;
    } else {
        if (upstream()->read(input_line_.get()) != input_bytes_)
            return 0;
        std::memcpy(line, input_line_.get(), static_cast<std::size_t>(packed));
    }
    // Needs at least one packed byte, which is why switch_to_packed() declines a width of 0.
    line[packed - 1] &= converter_.last_mask;
    return packed;
}
