// RstCodeBuffer: the one-line input buffer through which decoding stages read their upstream's coded
// bytes; RstCodeDecode: the base of the stages that decode through one.
//
// The buffer holds the last block the upstream delivered (at most its row_bytes) and the read position
// in it; a consumer takes bytes with get() and the buffer refills itself by one upstream read when it
// is exhausted. An upstream read of 0 bytes means the coded data have ended.
#pragma once

#include <cstdint>

#include "core/RstRead.h"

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

// A stage that decodes its upstream's coded bytes, read through an RstCodeBuffer, into uncoded lines.
class RstCodeDecode : public RstProcess {
public:
    // The upstream's header with the encode type raw.
    void header(RstHeader& out) override;
    bool initiate() override { return code_.valid(); }

protected:
    explicit RstCodeDecode(RstRead* upstream) : RstProcess(upstream), code_(upstream) {}

    // Builds a decoding stage: -2 for a null upstream, -3 for one whose encode type is not
    // `encode_type` or whose uncoded line does not fit an int, both reported as `where`. Otherwise the
    // stage that `make` builds over the upstream and its header with the encode type raw, initiated;
    // null when making or initiating it fails. The upstream stays alive on failure.
    static RstRead* create_decoder(RstRead* upstream, std::int32_t encode_type, const char* where,
                                   RstCodeDecode* (*make)(RstRead* upstream, const RstHeader& raw));

    RstCodeBuffer code_;
};
