#include "core/RstWriteData.h"

#include "core/RstStorageStack.h"

bool RstWriteData::initiate()
{
    OutputStorage* top = rst_setup_output(storage_, buffer_size_, bit_reverse_ == 1, write_buffer_,
                                          bit_reverse_output_, "RstWriteData::initiate()");
    if (!top)
        return false;
    current_ = top;
    return true;
}

bool RstWriteData::release_output()
{
    if (released_)
        return true;
    released_ = true;
    line_buffer_.reset();
    bit_reverse_output_.reset();
    bool ok = rst_flush_output(storage_, buffer_size_, write_buffer_.get());
    write_buffer_.reset();
    current_ = storage_;
    return ok;
}

void RstWriteData::end(RstRoot* by)
{
    if (!initiated() || release_output()) {
        RstRoot::end(by);
        return;
    }
    // The report may throw; the writer and its chain are ended either way.
    status_ = RST_IO;
    try {
        rst_report(RST_IO, "RstWriteData::end() - can't write data.");
    } catch (...) {
        RstRoot::end(by);
        throw;
    }
    RstRoot::end(by);
}
