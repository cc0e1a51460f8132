// Quarter turns (90 and 270 degrees) of uncoded 1-bit gray and 8-bit 1- or 3-channel images, band by band.
//
// The source is read N lines at a time (a band) and never held whole: each band is turned, in blocks held
// in vector registers, into its place in an output buffer holding the whole rotated image (Wpad rows of
// Hpad pixels, W and H rounded up to whole tiles of N x N). Output lines are then served from that buffer.
// N is 8, 16 or 32 for 1-bit images (default 32) and 8..4096 for 8-bit images (default 200). The input
// stays linked until the stage ends. Memory: the output buffer and the band buffer (N rows of Wpad
// pixels), nothing else.
//
// Output lines equal those of the whole-image rotation (RstRotate90), 1-bit bits past the last pixel
// included (they are 0). An input that delivers fewer lines than its height fails the create with -3
// "RstRotate90Block::initiate()"; the band rows that it did not fill are cleared, never reused.
#pragma once

#include <cstdint>

#include "geometry/RstRotate90.h"

// True when band rotation with band height N takes this header and angle: 90 or 270, uncoded, and 1 bit
// 1 sample with 8 <= N <= 32, or 8 bits 1 or 3 samples with 8 <= N <= 4096.
bool rst_rotate90_block_possible(const RstHeader& header, int angle, unsigned n);

class RstRotate90Block : public RstRotate90 {
public:
    // Band rotation with band height n, or the whole-image rotation when it is not possible. A null input
    // -2 "RstRotate90Block::create()".
    static RstRead* create(RstRead* input, int angle, unsigned n);
    // The same with the default band height (32 for 1 bit, 200 otherwise).
    static RstRead* create(RstRead* input, int angle);

    // Allocates the band and output buffers and rotates the header; nothing is read here.
    bool initiate() override;
    int read(unsigned char* line) override;

    RstRotate90Block(RstRead* input, int angle, unsigned n);

protected:
    // Reads band b (virtual lines b*N .. b*N+N-1, the first `first` rows of band 0 left clear) into the
    // band buffer; rows past the source are cleared. False with -3 when the source ends early.
    bool read_band(std::int64_t b, std::int64_t first);
    // The leaf's common create checks, under the leaf's name.
    template <class Leaf>
    static RstRead* create_leaf(RstRead* input, unsigned n, const char* name, int angle);
    // Reads the source band by band and turns each band into its place in the output buffer; sets the
    // output start. False after a report.
    bool rst_rotate_bands();

    RstArrayPtr<unsigned char> output_;
    std::uint32_t band_height_ = 0;
    unsigned char* output_start_ = nullptr;
    std::int32_t output_stride_ = 0;
    // Source width and height rounded up to whole tiles, and the bytes of one band row.
    std::int64_t wpad_ = 0;
    std::int64_t hpad_ = 0;
    std::int64_t band_stride_ = 0;
    // Source lines read so far.
    std::int64_t lines_read_ = 0;
};

class RstRotate90Block_1 : public RstRotate90Block {
public:
    // n outside 8..32 or a null input -2 "RstRotate90Block_1::create()" before the input is taken; n is
    // snapped to 8, 16 or 32.
    static RstRead* create(RstRead* input, int angle, unsigned n);
    using RstRotate90Block::RstRotate90Block;
};

class RstRotate90Block_8 : public RstRotate90Block {
public:
    static RstRead* create(RstRead* input, int angle, unsigned n);
    using RstRotate90Block::RstRotate90Block;
};

class RstRotate90Block_24 : public RstRotate90Block {
public:
    static RstRead* create(RstRead* input, int angle, unsigned n);
    using RstRotate90Block::RstRotate90Block;
};

#define RST_ROTATE90_BLOCK_LEAF(Name, Layout, Angle)                                                            \
    class Name final : public Layout {                                                                          \
    public:                                                                                                     \
        static RstRead* create(RstRead* input, unsigned n);                                                     \
        bool initiate() override;                                                                               \
        Name(RstRead* input, unsigned n) : Layout(input, Angle, n) {}                                           \
    };

RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_1_90, RstRotate90Block_1, 90)
RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_1_270, RstRotate90Block_1, 270)
RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_8_90, RstRotate90Block_8, 90)
RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_8_270, RstRotate90Block_8, 270)
RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_24_90, RstRotate90Block_24, 90)
RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_24_270, RstRotate90Block_24, 270)
#undef RST_ROTATE90_BLOCK_LEAF
