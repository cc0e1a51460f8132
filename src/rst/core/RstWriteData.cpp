#include "core/RstWriteData.h"

#include "core/RstStorageStack.h"

bool RstWriteData::initiate()
{
    return stack_.build("RstWriteData::initiate()");
}

bool RstWriteData::release_output()
{
    if (released_)
        return true;
    released_ = true;
    line_buffer_.reset();
    return stack_.release();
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
