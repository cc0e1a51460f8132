// Rotation by quarter turns, clockwise, of whole images held in memory.
//
// RstRotate90::create is the entry for any multiple of 90 degrees: run lines (encode type 15) go to
// RstRotate90RLE, uncoded 1-bit and 8-bit 1- or 3-channel images turned by 90 or 270 go band by band to
// RstRotate90Block when the caller allows it, every other uncoded 1-bit 1-sample or 8-bit 1-, 3- or
// 4-channel image to the whole-image family below. A whole-image stage reads its whole input while create
// runs, ends the upstream chain and then serves output lines from memory; skip and reset need no upstream.
//
// Output line r, pixel i: 90 -> source line H-1-i, pixel r; 180 -> source line H-1-r, pixel W-1-i;
// 270 -> source line i, pixel W-1-r. 1-bit output lines have their bits past the last pixel cleared.
//
// Memory of a whole-image stage: the source, and for 90 and 270 the output lines of one block of source
// columns (512 for 1-bit images, 128 for 1- and 3-byte pixels, 32 for 4-byte pixels, at most W), made
// together when the first of them is read: reading a source column costs a cache miss per source line, a
// block of columns shares it.
//
// Sizes: every image buffer of the rotation stages (this family, the band stages and the any-angle copies)
// is sized in 64 bits and refused with -1 when it exceeds rst_rotate_buffer_limit bytes (16 GiB), or with
// -2 when a source or a rotated line is wider than the width limit (RstWidthLimit.h) or a rotated line no
// longer fits an int32 row size; those are refused before any image buffer is made.
//
// Failed creates leave their input with its holder (the creation guard abandons it), whatever the
// reason: no create of the rotation stages ends an input it did not take over.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/RstRead.h"

// The largest buffer, in bytes, that a rotation stage allocates.
inline constexpr std::int64_t rst_rotate_buffer_limit = std::int64_t{1} << 34;

// A new buffer of `bytes` bytes (at least 1), zero-filled when `zero`; null when the size is negative,
// above rst_rotate_buffer_limit or cannot be allocated.
unsigned char* rst_rotate_allocate(std::int64_t bytes, bool zero);

// A buffer that grows as an image arrives: a large one is moved by remapping its pages rather than by
// copying them.
struct RstFreeBytes {
    void operator()(unsigned char* p) const { std::free(p); }
};
using RstGrowingBuffer = std::unique_ptr<unsigned char, RstFreeBytes>;
// Resizes the buffer (null: a new one) to `bytes` bytes (at least 1), keeping what it held up to the
// smaller size; false, the buffer unchanged, when the size is negative, above rst_rotate_buffer_limit or
// cannot be allocated.
bool rst_rotate_grow(RstGrowingBuffer& buffer, std::int64_t bytes);

// The angle in 0..359.
int rst_rotate_normalize(int angle);

class RstRotate90 : public RstProcess {
public:
    // Any multiple of 90 degrees; 0 returns the input. A null input or another angle -2
    // "RstRotate90::create()" before the input is taken; an unsupported layout -50 "RstRotate90::create()".
    static RstRead* create(RstRead* input, int angle, bool allow_blocks);

    void header(RstHeader& out) override { out = header_; }
    bool initiate() override;
    int skip(unsigned n) override;
    void reset() override { next_line_ = 0; }
    int row_bytes() override { return output_row_bytes_; }

    RstRotate90(RstRead* input, int angle);

protected:
    // Exchanges width and height for 90 and 270 and sets the output row bytes; false with -2 under `text`
    // when the source or a rotated line is wider than the width limit or a rotated line does not fit an
    // int32.
    bool rotate_header(const char* text);
    // The common checks of the leaf creates: a null input -2 "<name>" (no parentheses), another layout than
    // bits x samples uncoded -3 "<name>()".
    template <class Leaf>
    static RstRead* create_leaf(RstRead* input, const char* name, int bits, int samples, int angle);

    // Whole-image turns by 90 and 270: output line r, made with the lines of the same block of source
    // columns into the turned lines on first use.
    const unsigned char* turned_line(std::int32_t r);

    RstArrayPtr<unsigned char> source_;
    std::int32_t next_line_ = 0;
    RstHeader header_;
    std::int32_t output_row_bytes_ = 0;
    std::int32_t source_height_ = 0;
    std::int32_t source_row_bytes_ = 0;
    std::int32_t angle_ = 0;
    // Source width W.
    std::int32_t source_width_ = 0;
    // The output lines of source columns turned_first_ .. turned_first_ + turned_count_ - 1 (90 and 270;
    // -1: none yet), one output row apart.
    RstArrayPtr<unsigned char> turned_;
    std::int64_t turned_first_ = -1;
    std::int32_t turned_count_ = 0;
};

// Layout creates: only their own layout, uncoded (-3 "<class>::create()" otherwise); a null input or an
// angle that is not a multiple of 90 -2 with the same text, before the input is taken.
class RstRotate90_1 : public RstRotate90 {
public:
    static RstRead* create(RstRead* input, int angle);
    using RstRotate90::RstRotate90;
};
class RstRotate90_8 : public RstRotate90 {
public:
    static RstRead* create(RstRead* input, int angle);
    using RstRotate90::RstRotate90;
};
class RstRotate90_24 : public RstRotate90 {
public:
    static RstRead* create(RstRead* input, int angle);
    using RstRotate90::RstRotate90;
};
class RstRotate90_32 : public RstRotate90 {
public:
    static RstRead* create(RstRead* input, int angle);
    using RstRotate90::RstRotate90;
};

#define RST_ROTATE90_LEAF(Name, Layout, Angle)                                                                  \
    class Name final : public Layout {                                                                          \
    public:                                                                                                     \
        static RstRead* create(RstRead* input);                                                                 \
        int read(unsigned char* line) override;                                                                 \
        explicit Name(RstRead* input, int = Angle) : Layout(input, Angle) {}                                    \
    };

RST_ROTATE90_LEAF(RstRotate90_1_90, RstRotate90_1, 90)
RST_ROTATE90_LEAF(RstRotate90_1_270, RstRotate90_1, 270)
RST_ROTATE90_LEAF(RstRotate90_8_90, RstRotate90_8, 90)
RST_ROTATE90_LEAF(RstRotate90_8_180, RstRotate90_8, 180)
RST_ROTATE90_LEAF(RstRotate90_8_270, RstRotate90_8, 270)
RST_ROTATE90_LEAF(RstRotate90_24_90, RstRotate90_24, 90)
RST_ROTATE90_LEAF(RstRotate90_24_180, RstRotate90_24, 180)
RST_ROTATE90_LEAF(RstRotate90_24_270, RstRotate90_24, 270)
RST_ROTATE90_LEAF(RstRotate90_32_90, RstRotate90_32, 90)
RST_ROTATE90_LEAF(RstRotate90_32_180, RstRotate90_32, 180)
RST_ROTATE90_LEAF(RstRotate90_32_270, RstRotate90_32, 270)
#undef RST_ROTATE90_LEAF

// 1-bit 180: each source line reversed bytewise through a 256-entry bit-reversal table.
class RstRotate90_1_180 final : public RstRotate90_1 {
public:
    static RstRead* create(RstRead* input);
    bool initiate() override;
    int read(unsigned char* line) override;
    explicit RstRotate90_1_180(RstRead* input, int = 180) : RstRotate90_1(input, 180) {}

private:
    RstArrayPtr<unsigned char> reverse_;
};
