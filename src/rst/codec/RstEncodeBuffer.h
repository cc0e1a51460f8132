// RstEncodeBuffer: a window on a caller's output byte area that encoders put their bytes into.
//
// The window owns nothing. A byte put while the area is full is dropped; put() says so, and it is the
// encoder's choice whether that is an error (the CCITT bit writer) or silently ignored (PackBits, whose
// area is sized so that it cannot fill).
#pragma once

#include <cstdint>

class RstEncodeBuffer {
public:
    RstEncodeBuffer(unsigned char* data, int capacity, int length = 0)
        : data(data), capacity(capacity), length(length)
    {
    }
    virtual ~RstEncodeBuffer() = default;

    // Stores b at data[length] and counts it; false (nothing stored) when the area is full.
    bool put(unsigned char b)
    {
        if (length < capacity) {
            data[length++] = b;
            return true;
        }
        return false;
    }

    unsigned char* data = nullptr;
    // Bytes the area holds.
    std::int32_t capacity = 0;
    // Bytes put so far.
    std::int32_t length = 0;
};
