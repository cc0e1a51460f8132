// The writer of uncompressed rows with a given stride, top-down or bottom-up.
//
// Each write step pulls one row from the input and stores stride bytes of it: the row's bytes followed by
// zeros up to the stride. Bottom-up, the first row pulled goes where the last stored row belongs,
// (height - 1) x stride bytes after the output's position at initiate, and each later row one stride
// before the previous one. Outside memory the rows are gathered in a block of whole rows (up to 256 KiB)
// that goes to the output in one write, with one positioning per block bottom-up; the rows pulled are
// written when the block is full, when the input ends and at end(). Drive it with write() until 0, then
// end() (which flushes).
#pragma once

#include <cstdint>

#include "core/RstWriteData.h"

class RstWriteRaw : public RstWriteData {
public:
    // -5 "RstWriteRaw::create()" for an input that hands out undecoded code blocks; -2 for a null input, a
    // null or closed output, a stride below 1 or stride x height above 0x7FFFFFFF; -3 for an input whose
    // encode type is not 0.
    static RstWriteRaw* create(RstRead* input, OutputStorage* output, int stride, bool bottom_up, bool bit_reverse);

    RstWriteRaw(RstRead* input, OutputStorage* storage, unsigned stride, bool bottom_up, bool bit_reverse);

    // The data sink's set-up, a zeroed row buffer of max(stride, row_bytes) and the zeroed block (-1
    // "RstWriteRaw::initiate()"), and bottom-up the output moved to the last stored row, or with a block
    // to the first row of the block that holds the last rows (-16 "RstWriteRaw::initiate() - can't
    // seek." when it cannot get there).
    bool initiate() override;
    // One row: the bytes stored (a stride; written with its block), 0 when every row is written, the input
    // has none or the output failed (-11 "RstWriteRaw::write() - can't write.", -16 "RstWriteRaw::write() -
    // can't seek.").
    int write() override;
    // Writes the rows the block still holds (reporting as write() does), then ends as every writer does.
    using RstWriteData::end;
    void end(RstRoot* by) override;

    std::int32_t stride() const { return stride_; }

protected:
    std::int32_t stride_;
    std::int32_t step_ = 0;
    std::int32_t rows_left_ = 0;
    bool bottom_up_;

private:
    // One row written straight to the output (no block).
    int write_row();
    // The rows pulled into the block written where they belong; false when the output failed and the
    // report says to stop.
    bool flush_block();
    // A failure reported; false when the report says to stop.
    bool fail(int code, const char* text);

    // Rows of stride bytes, zeroed at first; none when rows are written one by one.
    RstArrayPtr<unsigned char> block_;
    std::int32_t block_rows_ = 0;
    // The stored rows the block stands for, first..top - 1, and the row pulled next (top-down from first
    // upwards, bottom-up from top - 1 downwards). The output stands at the first row's place.
    std::int32_t block_first_ = 0;
    std::int32_t block_top_ = 0;
    std::int32_t next_ = 0;
};
