// Binary pixel operations: an overlay image combined into a base image, the overlay's top-left pixel at
// column x, row y of the base. The result has the base's size and header.
//
// RstPixelBinaryOperation::create returns the base unchanged (and ends the overlay) when the overlay
// misses the base, else hands both to a command, which cuts the overlay to the base, makes the two agree
// in depth and colour type and builds the stage. RstPixelOpaqueCommand pastes (RstPaste).
//
// RstPixelBinaryOperation and RstPixelBinaryOperationDifferentSize carry the row loop of such stages:
// every base row is read into the caller's buffer, and on the rows the overlay covers its next row is
// read into the stage's own buffer and merged by combine().
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstRead.h"

class RstPixelBinaryOperationCommand;

// Equal bits and channels, both sample format 0, the same coding (0 or 15) and the same colour type.
bool rst_same_pixel_format(const RstHeader& a, const RstHeader& b);
// The overlay lies inside the base at (x, y); the sums are taken in 64 bits.
bool rst_fits_at(const RstHeader& base, const RstHeader& overlay, unsigned x, unsigned y);
// x = y = 0 and equal width and height.
bool rst_same_size_at_origin(const RstHeader& base, const RstHeader& overlay, unsigned x, unsigned y);
// An image of w x h placed with its top-left pixel at column x, row y of a W x H base shares a pixel with
// it. Everything is counted in 64 bits, so any int placement is safe.
bool rst_placed_overlaps(std::int64_t W, std::int64_t H, std::int64_t x, std::int64_t y, std::int64_t w,
                         std::int64_t h);
// The part of an image, taken as w x h, that lies on the base when placed at (x, y): its columns from
// max(-x, 0) and rows from max(-y, 0), cut with RstClip (the image itself when nothing is cut; null on
// failure, the image then left to its holder). The placement must overlap the base.
RstRead* rst_cut_to_base(RstRead* image, std::int64_t W, std::int64_t H, std::int64_t x, std::int64_t y,
                         std::int64_t w, std::int64_t h);
// Of the rows [start, end) an overlay covers, how many lie in the base rows [row, row + count).
inline std::int64_t rst_rows_met(std::int64_t row, std::int64_t count, std::int64_t start, std::int64_t end)
{
    const std::int64_t first = row > start ? row : start;
    const std::int64_t last = row + count < end ? row + count : end;
    return last > first ? last - first : 0;
}
// A list of exactly two entries.
bool rst_is_reader_pair(const std::vector<RstRead*>* readers);
// Without require_equal: neither header has a colormap. With it: both have none, or the same one, or
// equal ones.
bool rst_same_colormap(const RstHeader& a, const RstHeader& b, bool require_equal);

class RstPixelBinaryOperation : public RstCompose {
public:
    // Owns base and overlay from the call on; a null one -2 "RstPixelBinaryOperation::create()". On
    // failure both stay alive for their holder.
    static RstRead* create(RstRead* base, RstRead* overlay, RstPixelBinaryOperationCommand& command, int x, int y);

    void header(RstHeader& out) override { upstream(0)->header(out); }
    bool initiate() override;
    void reset() override;
    int row_bytes() override { return base_row_bytes_; }
    // Merges the overlay row held in the stage into row, which holds the base row.
    virtual void combine(unsigned char* row) = 0;

protected:
    // readers: {base, overlay}.
    explicit RstPixelBinaryOperation(const std::vector<RstRead*>& readers);
    RstRead* base() const { return upstream(0); }
    RstRead* overlay() const { return upstream(1); }

    std::int32_t base_row_bytes_ = 0;
    RstArrayPtr<unsigned char> overlay_row_;
    std::int32_t overlay_row_bytes_ = 0;
};

class RstPixelBinaryOperationDifferentSize : public RstPixelBinaryOperation {
public:
    // readers: {base, overlay} of one depth (1 or 8 bits), the overlay inside the base at (x, y).
    RstPixelBinaryOperationDifferentSize(const std::vector<RstRead*>& readers, unsigned x, unsigned y);

    // Also refuses (-3 "RstPixelBinaryOperationDifferentSize::initiate()") rows whose sizes do not hold
    // the placement, so combine never leaves either row.
    bool initiate() override;
    int read(unsigned char* row) override;
    int skip(unsigned n) override;
    void reset() override;

protected:
    std::uint32_t x_;
    std::uint32_t y_;
    // Byte of the base row where the overlay starts.
    std::int32_t offset_ = 0;
    // Base rows y .. end_row_ - 1 take overlay rows.
    std::int64_t end_row_ = 0;
    // Whole overlay bytes (1 bit) or overlay bytes (8 bits) of a row.
    std::int32_t span_ = 0;
    std::int64_t row_ = 0;
    // 1 bit: overlay width mod 8, x mod 8 and 8 - x mod 8 (both shifts 0 for x mod 8 = 0).
    std::int32_t tail_bits_ = 0;
    std::int32_t shift_ = 0;
    std::int32_t complement_shift_ = 0;
};

// Commands live on their caller's stack for one create and hold nothing. Readers passed by reference are
// replaced by the stages made over them.
class RstPixelBinaryOperationCommandBasic {
public:
    virtual ~RstPixelBinaryOperationCommandBasic() = default;
    // Replaces colormapped images by their colours.
    virtual void apply_colormaps(RstRead*& base, RstRead*& overlay);
    // 1-bit one channel, or 8 bits with 1, 3 or 4 channels; sample format 0; uncoded or RLE.
    virtual bool accepts(const RstHeader& h);
    // Brings the two images to one depth and colour type; true when the base was replaced.
    bool change_depth_color(RstRead*& base, RstRead*& overlay);
};

class RstPixelBinaryOperationCommand : public RstPixelBinaryOperationCommandBasic {
public:
    virtual RstRead* create(RstRead* base, RstRead* overlay, int x, int y) = 0;
    // Cuts the overlay to the base, moves (x, y) into the base and unifies depth and colour type.
    virtual bool unify_attribute(RstRead*& base, RstRead*& overlay, int& x, int& y);
};

// The overlay's pixels replace the base's.
class RstPixelOpaqueCommand : public RstPixelBinaryOperationCommand {
public:
    RstPixelOpaqueCommand() = default;
    ~RstPixelOpaqueCommand() override = default;
    // Two images that share one colormap, or equal ones, keep their indices.
    void apply_colormaps(RstRead*& base, RstRead*& overlay) override;
    // A null base or overlay -2 "RstPixelOpaqueCommand::create()"; otherwise an RstPaste.
    RstRead* create(RstRead* base, RstRead* overlay, int x, int y) override;
};
