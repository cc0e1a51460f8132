/*
 * Writes the rows of a raw input to a storage at a fixed stride, top-down or bottom-up. initiate()
 * picks one of two paths: for a storage outside memory with room for several rows in a block,
 * write() gathers rows in block_ and flush_block() sends them together; otherwise write_row()
 * sends each row by itself. For bottom-up output initiate() first skips ahead, and the writer
 * steps back after each block or row. end() sends a partly filled block before the base class
 * releases the output.
 */
#include "core/RstWriteRaw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstReadCode.h"

namespace {

// The bytes of a block of rows written at a time.
constexpr std::int64_t kBlockBytes = 256 * 1024;

} // namespace

RstWriteRaw::RstWriteRaw(RstRead* input, OutputStorage* storage, unsigned stride, bool bottom_up, bool bit_reverse)
    : RstWriteData(input, storage, bit_reverse, 0), stride_(static_cast<std::int32_t>(stride)), bottom_up_(bottom_up)
{
}

RstWriteRaw* RstWriteRaw::create(RstRead* input, OutputStorage* output, int stride, bool bottom_up,
                                 bool bit_reverse)
{
    RstCreateGuard guard(input);
    // A null input does not match this cast and is refused by the next test.
    if (dynamic_cast<RstReadCode*>(input)) {
        rst_report(RST_NOT_SUPPORTED, "RstWriteRaw::create()");
        return nullptr;
    }
    if (!input || !output || output->closed() || stride < 1) {
        rst_report(RST_INVALID_ARGUMENT, "RstWriteRaw::create()");
        return nullptr;
    }
    RstHeader h(*input);
    // Keeps the whole output within int, which the byte offsets below are cast to: 3000 rows of
    // 1000000 bytes make 3000000000, above 2147483647, and are refused.
    if (h.height < 0 || std::int64_t(h.height) * stride > 0x7FFFFFFF) {
        rst_report(RST_INVALID_ARGUMENT, "RstWriteRaw::create()");
        return nullptr;
    }
    if (h.encode_type != RST_ENCODE_RAW) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstWriteRaw::create()");
        return nullptr;
    }
    return rst_create_end(
        new (std::nothrow) RstWriteRaw(input, output, static_cast<unsigned>(stride), bottom_up, bit_reverse), guard);
}

bool RstWriteRaw::initiate()
{
    if (!RstWriteData::initiate())
        return false;
    RstRead* in = upstream();
    // Large enough for a row longer than the stride, which is read whole and then cut. The buffer
    // starts zeroed, so the bytes between a shorter row and the stride have a defined value.
    int size = std::max(stride_, in->row_bytes());
    line_buffer_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size > 0 ? size : 1)]());
    if (!line_buffer_) {
        rst_report(RST_NO_MEMORY, "RstWriteRaw::initiate()");
        return false;
    }
    RstHeader h(*in);
    rows_left_ = h.height > 0 ? h.height : 0;
    // Rows in memory are written straight to it; a block pays where each write costs a call on a file.
    OutputStorage* base = storage();
    const bool in_memory = dynamic_cast<MemoryOutputStorage*>(base) || dynamic_cast<ByteArrayOutputStorage*>(base);
    // A stride of 1000 gives 262144 / 1000 = 262 rows a block; a stride above 131072 gives fewer
    // than two, and the rows go out singly.
    const std::int64_t rows = std::min<std::int64_t>(rows_left_, kBlockBytes / stride_);
    if (!in_memory && rows > 1) {
        block_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(rows * stride_)]());
        if (!block_) {
            rst_report(RST_NO_MEMORY, "RstWriteRaw::initiate()");
            return false;
        }
        block_rows_ = static_cast<std::int32_t>(rows);
        // With 600 rows of stride 1000, bottom-up, the first block covers rows 338 to 599, next_
        // starts at 599 and the output skips 338000 bytes.
        block_top_ = bottom_up_ ? rows_left_ : block_rows_;
        block_first_ = block_top_ - block_rows_;
        next_ = bottom_up_ ? block_top_ - 1 : 0;
        // Bottom-up the first block holds the last rows: the output goes to the first of them.
        const int ahead = static_cast<int>(std::int64_t(block_first_) * stride_);
        if (ahead > 0 && current()->skip(ahead) != ahead) {
            status_ = RST_CANNOT_SEEK;
            rst_report(RST_CANNOT_SEEK, "RstWriteRaw::initiate() - can't seek.");
            return false;
        }
        return true;
    }
    if (bottom_up_ && rows_left_ > 1) {
        // After a row is written the output stands at its end, so the row above it starts two
        // strides back.
        step_ = -2 * stride_;
        int ahead = (rows_left_ - 1) * stride_;
        if (current()->skip(ahead) != ahead) {
            status_ = RST_CANNOT_SEEK;
            rst_report(RST_CANNOT_SEEK, "RstWriteRaw::initiate() - can't seek.");
            return false;
        }
    }
    return true;
}

bool RstWriteRaw::fail(int code, const char* text)
{
    status_ = code;
    // The observer's answer replaces the status: a positive one lets the writer carry on, and a
    // throw leaves the code set above.
    status_ = rst_report(code, text);
    return status_ > 0;
}

bool RstWriteRaw::flush_block()
{
    // Top-down the rows pulled are first..next - 1, bottom-up next + 1..top - 1.
    const std::int32_t from = bottom_up_ ? next_ + 1 : block_first_;
    const std::int32_t to = bottom_up_ ? block_top_ : next_;
    if (!block_ || to <= from)
        return true;
    // A block the input left unfilled bottom-up starts above the output's position.
    const int gap = static_cast<int>(std::int64_t(from - block_first_) * stride_);
    // If the input ends after row 401 in a block that starts at row 338, 63 rows are skipped so
    // that the rows pulled land in their own places.
    if (gap > 0 && current()->skip(gap) != gap && !fail(RST_CANNOT_SEEK, "RstWriteRaw::write() - can't seek."))
        return false;
    const int bytes = static_cast<int>(std::int64_t(to - from) * stride_);
    const int written =
        current()->write(block_.get() + static_cast<std::size_t>(from - block_first_) * stride_, bytes);
    // The block's rows are handed over, whatever the output took.
    if (bottom_up_)
        block_top_ = from;
    else
        block_first_ = to;
    // The bounds have already moved, so if this report throws, the flush in end() finds no rows
    // left and does not send them twice.
    if (written < bytes && !fail(RST_IO, "RstWriteRaw::write() - can't write."))
        return false;
    return true;
}

void RstWriteRaw::end(RstRoot* by)
{
    if (initiated() && block_) {
        try {
            // This must precede the base end(), which drops the decorators the block is written
            // through. An exception is passed on only after the base has ended the chain.
            flush_block();
        } catch (...) {
            block_.reset();
            RstWriteData::end(by);
            throw;
        }
        block_.reset();
    }
    RstWriteData::end(by);
}

int RstWriteRaw::write()
{
    if (rows_left_ <= 0 || !line_buffer_)
        return 0;
    if (!block_)
        return write_row();
    --rows_left_;
    unsigned char* slot = block_.get() + static_cast<std::size_t>(next_ - block_first_) * stride_;
    // A row that fits its stride is pulled into its place; a longer one is cut to the stride.
    const bool fits = upstream()->row_bytes() <= stride_;
    if (upstream()->read(fits ? slot : line_buffer_.get()) <= 0) {
        // Later calls then return 0 at once, while the rows pulled before the input ended still go
        // out.
        rows_left_ = 0;
        flush_block();
        return 0;
    }
    if (!fits)
        std::memcpy(slot, line_buffer_.get(), static_cast<std::size_t>(stride_));
    if (!bottom_up_) {
        ++next_;
        // The last block may be short: 600 rows go out as 262, 262 and 76.
        if ((next_ - block_first_ == block_rows_ || rows_left_ == 0) && !flush_block())
            return 0;
        return stride_;
    }
    // The comparison uses the old next_. When the lowest row has just been stored, next_ drops to
    // one below block_first_, so flush_block() takes the block from its first row.
    if (next_-- > block_first_)
        return stride_;
    // The block's lowest row is in: the block goes out, and the output back from the block's end to the
    // next block's first row.
    const std::int32_t end = block_top_;
    if (!flush_block())
        return 0;
    if (rows_left_ > 0) {
        const std::int32_t first = std::max(0, block_top_ - block_rows_);
        // After rows 338 to 599 the output stands at row 600 and the next block starts at row 76,
        // so it moves (76 - 600) * 1000 = -524000 bytes.
        const int delta = static_cast<int>((std::int64_t(first) - end) * stride_);
        block_first_ = first;
        if (current()->move(delta) != delta && !fail(RST_CANNOT_SEEK, "RstWriteRaw::write() - can't seek."))
            return 0;
    }
    return stride_;
}

int RstWriteRaw::write_row()
{
    --rows_left_;
    if (upstream()->read(line_buffer_.get()) <= 0)
        return 0;
    // Writes a full stride whatever the row's length, which cuts a longer row and pads a shorter
    // one.
    int written = current()->write(line_buffer_.get(), stride_);
    if (written < stride_) {
        status_ = RST_IO;
        status_ = rst_report(RST_IO, "RstWriteRaw::write() - can't write.");
        if (status_ <= 0)
            return 0;
    }
    if (rows_left_ > 0 && step_ != 0) {
        int moved = current()->move(step_);
        // The move may go back further than asked: for a step of -2000 that moved -2048, the 48
        // bytes too many are skipped forward again. A move that fell short, such as -1500, is
        // reported as a seek error.
        if (moved < step_) {
            int excess = step_ - moved;
            if (current()->skip(excess) != excess) {
                status_ = RST_CANNOT_SEEK;
                status_ = rst_report(RST_CANNOT_SEEK, "RstWriteRaw::write() - can't seek.");
                if (status_ <= 0)
                    return 0;
            }
        } else if (moved != step_) {
            status_ = RST_CANNOT_SEEK;
            status_ = rst_report(RST_CANNOT_SEEK, "RstWriteRaw::write() - can't seek.");
            if (status_ <= 0)
                return 0;
        }
    }
    return written;
}
