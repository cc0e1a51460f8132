#include "core/RstPushWrite.h"

#include "core/RstStorageStack.h"

RstPushWrite::~RstPushWrite()
{
    buffer_output_.reset();
    bit_reverse_output_.reset();
}

bool RstPushWrite::initiate()
{
    OutputStorage* top = rst_setup_output(storage_, buffer_size_, bit_reverse_ == 1, buffer_output_,
                                          bit_reverse_output_, "RstPushWrite::initiate()");
    if (!top)
        return false;
    output_ = top;
    return true;
}

bool RstPushWrite::flush_output()
{
    return rst_flush_output(storage_, buffer_size_, buffer_output_.get());
}

void RstPushWrite::end()
{
    bool ok = flush_output();
    delete this;
    if (!ok)
        rst_report(RST_IO, "RstPushWrite::end() - can't write data.");
}
