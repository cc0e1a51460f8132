// Conditional pixel operations: a foreground drawn onto a base through a 1-bit mask. Mask and foreground
// are aligned with each other, their top-left pixel at column x, row y of the base (either may be negative
// or lie anywhere); where a mask bit is set the foreground pixel replaces the base pixel. The result has
// the base's size and header.
//
// RstPixelConditionalOperation::create returns the base unchanged, mask and foreground ended, when the
// two miss the base; otherwise it hands the three to a command. RstPixelConditionalOPCommand<Opaque>
// makes base and foreground agree in depth and colour type (RstConformAttribute, Floyd-Steinberg where a
// 1-bit target needs it; colormaps expanded) and builds RstPixelConditionalOP1 (1-bit one-channel images)
// or RstPixelConditionalOP8 (8-bit images of any channel count). Those stages take uncoded inputs without
// colormaps whose rows are exactly their packed lines; mask and foreground are cut to the base first.
//
// Every create owns its readers from the call on; on failure it returns null and they stay alive for
// their holder. In the messages the operator is written OPBin. A short row of any input ends the image.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstRead.h"

namespace RstPixelOperator {
// The foreground's pixel replaces the base's.
struct Opaque {};
} // namespace RstPixelOperator

class RstPixelConditionalOperationCommand;

class RstPixelConditionalOperation : public RstCompose {
public:
    // A null reader -2 "RstPixelConditionalOperation::create()".
    static RstRead* create(RstRead* base, RstRead* mask, RstRead* foreground,
                           RstPixelConditionalOperationCommand& command, int x, int y);

    void header(RstHeader& out) override { base()->header(out); }
    // Allocates the mask and foreground rows; -1 "RstPixelConditionalOperation::initiate()".
    bool initiate() override;
    int skip(unsigned n) override;
    void reset() override;
    int row_bytes() override { return int(base_row_bytes_); }

protected:
    // readers: {base, mask, foreground}, mask and foreground cut to lie inside the base at (x, y) >= 0.
    RstPixelConditionalOperation(const std::vector<RstRead*>& readers, std::uint32_t x, std::uint32_t y);
    RstRead* base() const { return upstream(0); }
    RstRead* mask() const { return upstream(1); }
    RstRead* foreground() const { return upstream(2); }
    // Reads the base row into `row` and, on the mask's rows, the mask and foreground rows into the stage's
    // buffers: 1 with mask rows to combine, 0 without, -1 when a row came short.
    int read_rows(unsigned char* row);

    std::uint32_t row_ = 0;
    RstArrayPtr<unsigned char> mask_row_;
    RstArrayPtr<unsigned char> foreground_row_;
    std::uint32_t base_row_bytes_;
    std::uint32_t mask_row_bytes_;
    std::uint32_t foreground_row_bytes_;
    std::uint32_t mask_height_;
    std::uint32_t mask_width_;
    std::uint32_t x_;
    std::uint32_t y_;
};

// A way of building the stage for a {base, mask, foreground} list. Commands live on their caller's stack
// for one create.
class RstPixelConditionalOperationCommand {
public:
    // May replace the list's base and foreground by stages made over them.
    virtual RstRead* create(std::vector<RstRead*>* readers, int x, int y, bool conform) = 0;

protected:
    ~RstPixelConditionalOperationCommand() = default;
};

template <class OP>
class RstPixelConditionalOPCommand : public RstPixelConditionalOperationCommand {
public:
    // Not three non-null readers: -2 "RstPixelConditionalOPCommand<OPBin>::create()".
    RstRead* create(std::vector<RstRead*>* readers, int x, int y, bool conform) override;
};

// Chooses the stage by the base's depth.
template <class OP>
class RstPixelConditionalOP {
public:
    // Not three non-null readers: -2 "RstPixelConditionalOP<OPBin>::create()"; a base neither 1- nor 8-bit
    // makes no stage (-1 "rst_create_end()").
    static RstRead* create(const std::vector<RstRead*>* readers, int x, int y);
};

template <class OP>
class RstPixelConditionalOP1 : public RstPixelConditionalOperation {
public:
    // Formats that do not agree: -2 "RstPixelConditionalOP1<OPBin>::create()".
    static RstRead* create(const std::vector<RstRead*>* readers, int x, int y);
    int read(unsigned char* row) override;

private:
    using RstPixelConditionalOperation::RstPixelConditionalOperation;
};

template <class OP>
class RstPixelConditionalOP8 : public RstPixelConditionalOperation {
public:
    // Formats that do not agree, or bytes per pixel other than the base's channels: -2
    // "RstPixelConditionalOP8<OPBin>::create()".
    static RstRead* create(const std::vector<RstRead*>* readers, int x, int y, int bytes_per_pixel);
    int read(unsigned char* row) override;

private:
    RstPixelConditionalOP8(const std::vector<RstRead*>& readers, std::uint32_t x, std::uint32_t y,
                           std::uint32_t bytes_per_pixel)
        : RstPixelConditionalOperation(readers, x, y), bytes_per_pixel_(bytes_per_pixel)
    {
    }

    std::uint32_t bytes_per_pixel_;
};

extern template class RstPixelConditionalOPCommand<RstPixelOperator::Opaque>;
extern template class RstPixelConditionalOP<RstPixelOperator::Opaque>;
extern template class RstPixelConditionalOP1<RstPixelOperator::Opaque>;
extern template class RstPixelConditionalOP8<RstPixelOperator::Opaque>;
