#include "core/RstWriteRaw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/RstReadCode.h"

namespace {

int buffer_size_for(unsigned stride, bool bottom_up)
{
    if (bottom_up)
        return static_cast<int>(stride);
    if (stride > 8192)
        return 0;
    return static_cast<int>(8192 / stride * stride);
}

} // namespace

RstWriteRaw::RstWriteRaw(RstRead* input, OutputStorage* storage, unsigned stride, bool bottom_up, bool bit_reverse)
    : RstWriteData(input, storage, bit_reverse, buffer_size_for(stride, bottom_up)),
      stride_(static_cast<std::int32_t>(stride)), bottom_up_(bottom_up)
{
}

RstWriteRaw* RstWriteRaw::create(RstRead* input, OutputStorage* output, int stride, bool bottom_up,
                                 bool bit_reverse)
{
    RstCreateGuard guard(input);
    if (dynamic_cast<RstReadCode*>(input)) {
        rst_report(RST_NOT_SUPPORTED, "RstWriteRaw::create()");
        return nullptr;
    }
    if (!input || !output || output->closed() || stride < 1) {
        rst_report(RST_INVALID_ARGUMENT, "RstWriteRaw::create()");
        return nullptr;
    }
    RstHeader h(*input);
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
    int size = std::max(stride_, in->row_bytes());
    line_buffer_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size > 0 ? size : 1)]());
    if (!line_buffer_) {
        rst_report(RST_NO_MEMORY, "RstWriteRaw::initiate()");
        return false;
    }
    RstHeader h(*in);
    rows_left_ = h.height > 0 ? h.height : 0;
    if (bottom_up_ && rows_left_ > 1) {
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

int RstWriteRaw::write()
{
    if (rows_left_ <= 0 || !line_buffer_)
        return 0;
    --rows_left_;
    if (upstream()->read(line_buffer_.get()) <= 0)
        return 0;
    int written = current()->write(line_buffer_.get(), stride_);
    if (written < stride_) {
        status_ = RST_IO;
        status_ = rst_report(RST_IO, "RstWriteRaw::write() - can't write.");
        if (status_ <= 0)
            return 0;
    }
    if (rows_left_ > 0 && step_ != 0) {
        int moved = current()->move(step_);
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
