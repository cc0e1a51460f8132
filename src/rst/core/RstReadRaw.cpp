/*
 * Delivers fixed-stride rows in display order through one of two paths chosen in initiate(): whole
 * blocks kept in memory, or one seek and read per row. rows_left_ is the shared cursor: reading
 * and skipping both derive the next stored row from it, so neither depends on where the other left
 * the storage. Both paths yield a byte count and a flag for starting past the data, and read()
 * turns these into warnings and blank bytes. convert() is the hook by which the 16-bit reader
 * adjusts each row.
 */
#include "core/RstReadRaw.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "core/RstSourceCreate.h"

#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstInputOwningRead.h"

namespace {

// The bytes of a block of rows read at a time.
constexpr std::int64_t kBlockBytes = 256 * 1024;

} // namespace

// The gap is chosen so that row_bytes_ + gap_ is one signed stride: with 90-byte rows and stride
// 100 it is 10 top-down and -190 bottom-up. The narrowing of stride x height relies on check()
// having bounded it.
RstReadRaw::RstReadRaw(InputStorage* storage, const RstHeader& header, int row_bytes, int stride, bool bottom_up,
                       bool bit_reverse)
    : RstReadData(storage, header, static_cast<int>(std::int64_t(stride) * header.height), bit_reverse, 0),
      row_bytes_(row_bytes), stride_(stride), gap_((bottom_up ? -stride : stride) - row_bytes), bottom_up_(bottom_up)
{
}

RstReadRaw::~RstReadRaw()
{
    // A block reads ahead of the rows handed out, so the position is put back here, while the base
    // class's stack still exists.
    if (block_ && consumed_ >= 0)
        current()->seek(static_cast<int>(consumed_));
}

int RstReadRaw::check(InputStorage* storage, const RstHeader& header, std::int64_t row_bytes, int stride,
                      const char* text)
{
    // Dividing the limit by the stride avoids forming an overflowing product, and the stride has
    // been tested to be at least 1 by then. A stride of 4096 allows heights up to 524287.
    if (!storage || storage->closed() || stride < 1 || header.height < 0 || row_bytes < 0
        || row_bytes > std::numeric_limits<std::int32_t>::max()
        || std::int64_t(header.height) > 0x7FFFFFFF / stride) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return -1;
    }
    return static_cast<int>(row_bytes);
}

RstReadRaw* RstReadRaw::create(InputStorage* storage, const RstHeader& header, int stride, bool bottom_up,
                               bool bit_reverse)
{
    int row = check(storage, header, header.line_bytes64(), stride, "RstReadRaw::create()");
    if (row < 0)
        return nullptr;
    return rst_create_end_held(new (std::nothrow) RstReadRaw(storage, header, row, stride, bottom_up, bit_reverse));
}

RstRead* RstReadRaw::create_owning(InputStorage* storage, const RstHeader& header, int stride, bool bottom_up,
                                   bool bit_reverse)
{
    RstRawReadArgs args{header, stride, bottom_up, bit_reverse};
    return RstInputOwningRead<RstReadRaw>::create_with(
        storage, [&](InputStorage* s) -> RstRead* { return args.create(s); });
}

bool RstReadRaw::initiate()
{
    if (!RstReadData::initiate())
        return false;
    // Rows in memory are copied straight from it; a block pays where each read costs a call on a file or
    // on the storages over one. Rows longer than their stride (overlapping rows) are read one by one.
    InputStorage* base = storage();
    const bool in_memory = dynamic_cast<MemoryInputStorage*>(base) || dynamic_cast<ByteArrayInputStorage*>(base);
    // A stride of 1000 gives 262 rows per block, or fewer when the image is shorter. A result of 0
    // or 1 leaves block_rows_ at 0, which selects row-by-row reading.
    const std::int64_t rows = std::min<std::int64_t>(header_.height, kBlockBytes / stride_);
    if (!in_memory && rows > 1 && row_bytes_ <= stride_) {
        block_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(rows * stride_)]);
        if (!block_) {
            rst_report(RST_NO_MEMORY, "RstReadRaw::initiate()");
            return false;
        }
        block_rows_ = static_cast<std::int32_t>(rows);
    }
    reset();
    return true;
}

void RstReadRaw::reset()
{
    rows_left_ = header_.height;
    // Forgetting the block forces a fresh load, which matters after restart(), when the same row
    // numbers refer to other data.
    block_count_ = 0;
    if (current()->seek(0) != 0)
        rst_report(RST_IO, "RstReadRaw::my_reset() - cannot seek.");
}

void RstReadRaw::restart()
{
    // The window must be re-anchored before reset(), whose seek to 0 is relative to it.
    if (windowed_)
        window_.restart(static_cast<int>(std::int64_t(stride_) * header_.height));
    reset();
}

bool RstReadRaw::seek_current_row()
{
    // With height 10 and 7 rows left, three rows are done: the next stored row is 6 bottom-up, or
    // 3 top-down.
    std::int32_t index = bottom_up_ ? rows_left_ - 1 : header_.height - rows_left_;
    int target = static_cast<int>(std::int64_t(index) * stride_);
    return current()->seek(target) == target;
}

int RstReadRaw::convert(unsigned char*, int n)
{
    return n;
}

int RstReadRaw::block_row(std::int32_t index, unsigned char* row, bool& beyond)
{
    if (block_count_ == 0 || index < block_first_ || index - block_first_ >= block_count_) {
        // The block of the rows handed out next: upwards from index, or (bottom-up) downwards to it.
        const std::int32_t first = bottom_up_ ? std::max(0, index - block_rows_ + 1) : index;
        // With 30 rows per block and height 100, bottom-up index 99 loads rows 70 to 99, and index
        // 9 loads only rows 0 to 9. Top-down index 90 loads the last 10 rows.
        const std::int32_t count = bottom_up_ ? index - first + 1 : std::min(block_rows_, header_.height - index);
        const std::int64_t at = std::int64_t(first) * stride_;
        block_first_ = first;
        block_count_ = count;
        const int reached = current()->seek(static_cast<int>(at));
        if (reached != at) {
            // The data end before the block: the storage stands at their end (or could not be positioned).
            block_end_ = std::clamp<std::int64_t>(reached, 0, at);
        } else {
            // A short read is not reported here: block_end_ records where the data stop, and each
            // row of the block is then measured against it.
            const int got = current()->read(block_.get(), static_cast<int>(std::int64_t(count) * stride_));
            block_end_ = at + std::max(got, 0);
        }
    }
    const std::int64_t start = std::int64_t(index) * stride_;
    beyond = start > block_end_;
    // With stride 100, 90-byte rows and data ending at 250, row 2 gets 50 bytes, and row 3 gets
    // none and is flagged as beyond. A row starting exactly at the end gets none but is not
    // flagged.
    const int n = static_cast<int>(std::clamp<std::int64_t>(block_end_ - start, 0, row_bytes_));
    consumed_ = start + n;
    std::memcpy(row, block_.get() + (start - std::int64_t(block_first_) * stride_), static_cast<std::size_t>(n));
    return convert(row, n);
}

int RstReadRaw::read(unsigned char* row)
{
    if (rows_left_ <= 0)
        return 0;
    int got;
    bool beyond;
    if (block_rows_ > 0) {
        got = block_row(bottom_up_ ? rows_left_ - 1 : header_.height - rows_left_, row, beyond);
    } else {
        beyond = !seek_current_row();
        got = current()->read(row, row_bytes_);
        got = convert(row, got > 0 ? std::min(got, row_bytes_) : 0);
    }
    if (beyond)
        rst_report(RST_WARN_DATA_ENDED, "RstReadRaw::read() - can't seek. maybe found EOF");
    // The count is taken after convert(), so half of a 16-bit sample at the end of the data is
    // blanked too.
    if (got < row_bytes_) {
        // The bytes the file no longer held are blank, never what the caller's row held.
        std::fill(row + got, row + row_bytes_, 0);
        rst_report(RST_WARN_DATA_ENDED, "RstReadRaw::read() - can't read. maybe found EOF");
    }
    --rows_left_;
    // A full row is reported even when data ran out, so the caller still receives as many rows as
    // the header's height.
    return row_bytes_;
}

int RstReadRaw::skip(unsigned n)
{
    if (n == 0 || rows_left_ <= 0)
        return 0;
    // The moves below are relative, so the storage must first stand at the next row; a block read
    // may have left it elsewhere.
    if (!seek_current_row())
        rst_report(RST_WARN_DATA_ENDED, "RstReadRaw::skip() - can't seek. maybe found EOF");
    const int step = row_bytes_ + gap_; // one stride forward, or one back for bottom-up rows
    std::uint32_t todo = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(rows_left_));
    std::uint32_t count = 0;
    while (count < todo) {
        // For bottom-up rows the last one is stored row 0, and a step back from it would land
        // before the data.
        if (rows_left_ == 1) {
            // The last remaining row is counted off whether or not the storage can move past it.
            --rows_left_;
            ++count;
            break;
        }
        int moved = current()->move(step);
        if (moved == step) {
            --rows_left_;
            ++count;
            continue;
        }
        rst_report(RST_WARN_DATA_ENDED, "RstReadRaw::skip() - can't seek");
        // A partial move still counts its row as passed; a move of 0 counts nothing.
        if (moved != 0) {
            --rows_left_;
            ++count;
        }
        break;
    }
    return static_cast<int>(count);
}

// ---- 16-bit rows -----------------------------------------------------------------------------------

RstReadRawDepth16* RstReadRawDepth16::create(InputStorage* storage, const RstHeader& header, int stride,
                                             int byte_order, bool bottom_up, bool bit_reverse)
{
    // The doubling is done in 64 bits and checked before the constructor repeats it as an int. A
    // negative width becomes -1, which check() rejects.
    std::int64_t row = header.width < 0 ? -1 : std::int64_t(header.width) * 2;
    if (check(storage, header, row, stride, "RstReadRawDepth16::create()") < 0)
        return nullptr;
    return rst_create_end_held(
        new (std::nothrow) RstReadRawDepth16(storage, header, stride, byte_order, bottom_up, bit_reverse));
}

int RstReadRawDepth16::convert(unsigned char* row, int n)
{
    // An odd trailing byte is dropped: 7 bytes deliver 3 samples, so 6 is returned.
    n &= ~1;
    const bool little = byte_order_ == 1;
    // Bytes are swapped only when the stored order differs from the machine's.
    if (little != (std::endian::native == std::endian::little)) {
        for (int i = 0; i < n; i += 2)
            std::swap(row[i], row[i + 1]);
    }
    return n;
}

// ---- rows in caller memory -------------------------------------------------------------------------

RstRead* RstReadRawFromByteArray::create(const unsigned char* bytes, const RstHeader& header, int stride,
                                         bool bottom_up, bool bit_reverse)
{
    std::int64_t size = std::int64_t(stride) * header.height;
    // A height of 0 is refused here, although RstReadRaw::create() accepts it.
    if (!bytes || size <= 0 || size > 0x7FFFFFFF) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadRawFromByteArray::create()");
        return nullptr;
    }
    return RstInputCreatingRead<ByteArrayInputStorage, RstReadRaw>::create(bytes, static_cast<int>(size), header,
                                                                           stride, bottom_up, bit_reverse);
}
