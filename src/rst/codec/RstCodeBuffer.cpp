#include "codec/RstCodeBuffer.h"

#include <new>

#include "core/RstRead.h"
#include "core/RstStatus.h"

RstCodeBuffer::RstCodeBuffer(RstRead* in) : input(in)
{
    int n = in ? in->row_bytes() : 0;
    if (n <= 0)
        return;
    data = new (std::nothrow) unsigned char[static_cast<std::size_t>(n)];
    if (!data) {
        rst_report(RST_NO_MEMORY, "RstCodeBuffer::RstCodeBuffer()");
        return;
    }
    capacity_ = n;
}

RstCodeBuffer::~RstCodeBuffer()
{
    delete[] data;
}

bool RstCodeBuffer::refill()
{
    size = 0;
    position = 0;
    if (!data || !input)
        return false;
    int n = input->read(data);
    if (n <= 0)
        return false;
    // An upstream never hands more than its row_bytes; a count beyond the buffer is not trusted.
    size = n > capacity_ ? capacity_ : n;
    return true;
}
