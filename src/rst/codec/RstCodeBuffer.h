// RstCodeBuffer: the one-line input buffer through which decoding stages read their upstream's coded
// bytes.
//
// The buffer holds the last block the upstream delivered (at most its row_bytes) and the read position
// in it; a consumer takes bytes with get() and the buffer refills itself by one upstream read when it
// is exhausted. An upstream read of 0 bytes means the coded data have ended.
#pragma once

#include <cstdint>

class RstRead;

class RstCodeBuffer {
public:
    // Allocates row_bytes() of the upstream (not owned); on no memory -1
    // "RstCodeBuffer::RstCodeBuffer()" is reported and the buffer stays empty for good.
    explicit RstCodeBuffer(RstRead* input);
    RstCodeBuffer(const RstCodeBuffer&) = delete;
    RstCodeBuffer& operator=(const RstCodeBuffer&) = delete;
    virtual ~RstCodeBuffer();

    // The next coded byte (0..255), or -1 when the data have ended.
    int get()
    {
        if (position < size)
            return data[position++];
        return refill() ? data[position++] : -1;
    }
    // Reads one upstream line into the buffer; false when it delivered nothing.
    bool refill();
    // Forgets the bytes held (after the upstream was reset).
    void clear()
    {
        size = 0;
        position = 0;
    }
    bool valid() const { return data != nullptr; }
    int capacity() const { return capacity_; }

    RstRead* input = nullptr;
    unsigned char* data = nullptr;
    // Valid bytes in data.
    std::int32_t size = 0;
    // Index of the next unread byte.
    std::int32_t position = 0;

private:
    std::int32_t capacity_ = 0;
};
