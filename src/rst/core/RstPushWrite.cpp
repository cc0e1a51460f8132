#include "core/RstPushWrite.h"

RstPushWrite::~RstPushWrite()
{
    buffer_output_.reset();
    bit_reverse_output_.reset();
}

bool RstPushWrite::initiate()
{
    // The buffering and bit-reversing decorators come with the storage decorators.
    return true;
}
