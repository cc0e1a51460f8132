// RstBitPick: a packed bilevel line made of chosen pixels of another, for the run-line scalers when they
// deliver packed lines.
//
// Output pixel X is source pixel at[X]; a position at or past the source width gives white. The source
// buffer must hold source_buffer_bytes(): the (width + 7) / 8 line bytes with the pixels past the width
// clear, then zero bytes. The output is (count + 7) / 8 bytes, its pixels past count clear.
//
// Where a byte's eight positions ascend and lie within one 64-bit load, that byte is one parallel bit
// extract on processors that have a fast one (chosen once per process); every other byte, and every byte
// on other processors, goes pixel by pixel. Both give the same bytes.
#pragma once

#include <cstdint>

#include "core/RstPtr.h"

class RstBitPick {
public:
    // Sets the positions; false on no memory (nothing is reported).
    bool set(const std::uint32_t* at, std::int64_t count, std::int64_t source_width);

    // Bytes a source buffer must hold for the source width.
    static std::int64_t source_buffer_bytes(std::int64_t source_width) { return (source_width + 7) / 8 + 16; }
    std::int64_t output_bytes() const { return (count_ + 7) / 8; }

    void pick(const unsigned char* source, unsigned char* out) const;
    // Pixel by pixel throughout: the reference for pick.
    void pick_plain(const unsigned char* source, unsigned char* out) const;

private:
    unsigned char plain_byte(const unsigned char* source, std::int64_t byte) const;

    std::int64_t count_ = 0;
    // The positions, those at or past the width as the width.
    RstArrayPtr<std::uint32_t> at_;
    // Per output byte: the byte offset of its 64-bit load and the load's bits to extract, most
    // significant first; mask 0 for a byte done pixel by pixel.
    RstArrayPtr<std::uint32_t> offset_;
    RstArrayPtr<std::uint64_t> mask_;
    // The output bytes done pixel by pixel.
    RstArrayPtr<std::uint32_t> plain_;
    std::int64_t plain_count_ = 0;
};
