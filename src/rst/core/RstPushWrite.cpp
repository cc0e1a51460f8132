#include "core/RstPushWrite.h"

bool RstPushWrite::initiate()
{
    return stack_.build("RstPushWrite::initiate()");
}

void RstPushWrite::end()
{
    // The writer goes away on every path; a report thrown by end_code passes on after that.
    try {
        end_code();
    } catch (...) {
        stack_.flush();
        delete this;
        throw;
    }
    const bool flushed = stack_.flush();
    delete this;
    if (!flushed)
        rst_report(RST_IO, "RstPushWrite::end() - can't write data.");
}
