/*
 * Feeds coded bytes to decoding stages one upstream block at a time. A stage allocates its buffer
 * on construction, and initiate() then succeeds only if that allocation did.
 */
#include "core/RstCodeBuffer.h"

#include <new>

#include "core/RstRead.h"
#include "core/RstStatus.h"

RstCodeBuffer::RstCodeBuffer(RstRead* in) : input(in)
{
    int n = in ? in->row_bytes() : 0;
    // Without a usable row size data stays null and nothing is reported here; valid() is false and
    // every refill fails.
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
    // Emptied before the read, so that after a failed refill get() finds no stale bytes and asks
    // the upstream again on its next call.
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

void RstCodeDecode::header(RstHeader& out)
{
    upstream()->header(out);
    out.encode_type = RST_ENCODE_RAW;
}

RstRead* RstCodeDecode::create_decoder(RstRead* upstream, std::int32_t encode_type, const char* where,
                                       RstCodeDecode* (*make)(RstRead* upstream, const RstHeader& raw))
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, where);
        return nullptr;
    }
    RstHeader h(upstream);
    // Set to raw before line_bytes() is asked, so the size check concerns the decoded line. The
    // upstream's own encode type is therefore taken from a fresh header below.
    h.encode_type = RST_ENCODE_RAW;
    if (RstHeader(upstream).encode_type != encode_type || h.line_bytes() < 0) {
        rst_report(RST_UNSUPPORTED_INPUT, where);
        return nullptr;
    }
    return rst_create_end(make(upstream, h), guard);
}
