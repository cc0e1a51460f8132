/*
 * Copies an input's blocks to the output stack, one per write(), through one buffer that
 * initiate() sizes from the input's row_bytes.
 */
#include "core/RstWriteCode.h"

#include <new>

RstWriteCode* RstWriteCode::create(RstRead* input, OutputStorage* storage, bool bit_reverse)
{
    RstCreateGuard guard(input);
    if (!input || !storage || storage->closed() || input->row_bytes() < 1) {
        rst_report(RST_INVALID_ARGUMENT, "RstWriteCode::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstWriteCode(input, storage, bit_reverse), guard);
}

bool RstWriteCode::initiate()
{
    if (!RstWriteData::initiate())
        return false;
    int n = upstream()->row_bytes();
    line_buffer_.reset(new (std::nothrow) unsigned char[n > 0 ? n : 1]);
    if (!line_buffer_) {
        rst_report(RST_NO_MEMORY, "RstWriteCode::initiate()");
        return false;
    }
    return true;
}

int RstWriteCode::write()
{
    // Without a buffer, as after release_output(), there is nothing to copy into.
    if (!line_buffer_)
        return 0;
    int n = upstream()->read(line_buffer_.get());
    if (n <= 0)
        return 0;
    if (current()->write(line_buffer_.get(), n) == n)
        return n;
    // The status is set first because the default observer throws out of the report.
    status_ = RST_IO;
    rst_report(RST_IO, "RstWriteCode::write() - can't write.");
    return 0;
}
