// Readers of uncompressed rows stored with a fixed stride, top-down or bottom-up, possibly with padding
// after each row's pixels. Rows are handed out top-down; the padding never is.
//
// The data start at the storage's position when the reader is made and span stride x height bytes. Rows of
// a storage outside memory are read a block of whole rows at a time (up to 256 KiB, in the order the rows
// are handed out), each block with one positioning and one read; rows in memory, and strides above
// 128 KiB, are read one by one. Every block or row positions the storage absolutely, so read and skip
// may be mixed freely. Data that end early give warning 3 and the bytes present; the rest of the row is
// blank.
#pragma once

#include <cstdint>

#include "core/RstReadData.h"

class RstReadRaw : public RstReadData {
public:
    // -2 "RstReadRaw::create()" for a null or closed storage, a stride below 1, a negative size, a row whose
    // byte count does not fit 31 bits, or stride x height above 0x7FFFFFFF.
    static RstReadRaw* create(InputStorage* storage, const RstHeader& header, int stride, bool bottom_up,
                              bool bit_reverse);
    // The same reader owning its storage (deleted with the reader once made).
    static RstRead* create_owning(InputStorage* storage, const RstHeader& header, int stride, bool bottom_up,
                                  bool bit_reverse);

    // Leaves the storage right after the bytes of the last row handed out, as reading row by row does.
    ~RstReadRaw() override;
    // The data source's set-up and the block (-1 "RstReadRaw::initiate()" when it cannot be allocated), then
    // reset.
    bool initiate() override;
    int read(unsigned char* row) override;
    int skip(unsigned n) override;
    // Back to the first row; -11 "RstReadRaw::my_reset() - cannot seek." when the storage cannot get there.
    void reset() override;
    // The rows again from the storage's current position: for a storage (a window) that was moved onto
    // another stretch of the same size. Then as reset().
    void restart();
    int row_bytes() override { return row_bytes_; }

    int stride() const { return stride_; }
    bool bottom_up() const { return bottom_up_; }
    // Rows read one by one from here on, without the block: for a storage that is in memory or read ahead
    // already under the window it is given.
    void read_rows_singly()
    {
        block_.reset();
        block_rows_ = 0;
        block_count_ = 0;
    }

protected:
    RstReadRaw(InputStorage* storage, const RstHeader& header, int row_bytes, int stride, bool bottom_up,
               bool bit_reverse);
    // Brings the first n bytes of a row as stored (n up to the row's bytes) into the machine's form; the
    // bytes delivered.
    virtual int convert(unsigned char* row, int n);
    // Checks shared by the creators; the row byte count, or -1 after reporting -2 with text.
    static int check(InputStorage* storage, const RstHeader& header, std::int64_t row_bytes, int stride,
                     const char* text);

    std::int32_t row_bytes_;
    std::int32_t stride_;
    std::int32_t gap_;
    std::int32_t rows_left_ = 0;
    bool bottom_up_;

private:
    // Moves to the start of the row read next; false when the storage did not get there.
    bool seek_current_row();
    // The stored bytes of row `index` copied into row from its block (loaded first when the block does not
    // hold it); the count. beyond: the row starts past the end of the data.
    int block_row(std::int32_t index, unsigned char* row, bool& beyond);

    // Rows of stride bytes; none when rows are read one by one.
    RstArrayPtr<unsigned char> block_;
    std::int32_t block_rows_ = 0;
    // The rows the block holds, first..first + count - 1 (count 0: none), and the data's end as it found
    // it (a byte position from the start of the data).
    std::int32_t block_first_ = 0;
    std::int32_t block_count_ = 0;
    std::int64_t block_end_ = 0;
    // Where the bytes of the last row handed out from a block end; -1 before any.
    std::int64_t consumed_ = -1;
};

// Rows of one 16-bit sample per pixel stored in a given byte order (1 little-endian, else big-endian),
// handed out in the machine's order.
class RstReadRawDepth16 : public RstReadRaw {
public:
    // As RstReadRaw::create, with "RstReadRawDepth16::create()".
    static RstReadRawDepth16* create(InputStorage* storage, const RstHeader& header, int stride, int byte_order,
                                     bool bottom_up, bool bit_reverse);

protected:
    // Whole 16-bit values only: 2 x the values read completely.
    int convert(unsigned char* row, int n) override;

private:
    RstReadRawDepth16(InputStorage* storage, const RstHeader& header, int stride, int byte_order, bool bottom_up,
                      bool bit_reverse)
        : RstReadRaw(storage, header, header.width * 2, stride, bottom_up, bit_reverse), byte_order_(byte_order)
    {
    }

    std::int32_t byte_order_;
};

// The raw reader's arguments kept together.
struct RstRawReadArgs {
    RstHeader header;
    std::int32_t stride = 0;
    bool bottom_up = false;
    bool bit_reverse = false;

    // stride x height, the bytes the data span.
    std::int64_t byte_size() const { return std::int64_t(stride) * header.height; }
    // The raw reader over storage with these values.
    RstReadRaw* create(InputStorage* storage) const
    {
        return RstReadRaw::create(storage, header, stride, bottom_up, bit_reverse);
    }
};

// A raw reader over rows in caller memory, read in place (the caller keeps stride x height bytes valid
// while the reader lives). -2 "RstReadRawFromByteArray::create()" for null bytes or a data size of 0.
class RstReadRawFromByteArray {
public:
    static RstRead* create(const unsigned char* bytes, const RstHeader& header, int stride, bool bottom_up,
                           bool bit_reverse);
};
