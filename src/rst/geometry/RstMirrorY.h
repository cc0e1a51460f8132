// Top-bottom mirroring. The whole image is read into memory while create runs (initiate), the upstream
// chain is ended, and lines are then served last first from memory; reset and skip need no upstream.
//
// RstMirrorY takes uncoded lines of any layout, RstMirrorYRLE RLE lines (each stored with its own byte
// count). An input that ends early or delivers a line of the wrong size fails the create with -3.
#pragma once

#include <cstdint>

#include "core/RstRead.h"

class RstMirrorY : public RstProcess {
public:
    // A null input -2 "RstMirrorY::create()"; a sample format other than 0, or an encode type other than
    // 0 and 1-bit 1-sample RLE, -3. RLE inputs go to RstMirrorYRLE.
    static RstRead* create(RstRead* input);

    void header(RstHeader& out) override { out = header_; }
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    void reset() override { index_ = 0; }
    int row_bytes() override { return row_bytes_; }

private:
    explicit RstMirrorY(RstRead* input);

    RstArrayPtr<unsigned char> image_;
    RstHeader header_;
    std::int32_t row_bytes_ = 0;
    std::int32_t height_ = 0;
    std::int32_t index_ = 0;
};

class RstMirrorYRLE : public RstProcess {
public:
    // A null input -2 "RstMirrorYRLE::create()"; an input other than 1-bit 1-sample RLE -3.
    static RstRead* create(RstRead* input);

    void header(RstHeader& out) override { out = header_; }
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    void reset() override { index_ = 0; }
    int row_bytes() override { return row_bytes_; }

private:
    explicit RstMirrorYRLE(RstRead* input);

    std::int32_t row_bytes_ = 0;
    RstArrayPtr<unsigned char> image_;
    RstArrayPtr<std::int32_t> lengths_;
    RstHeader header_;
    std::int32_t count_ = 0;
    std::int32_t index_ = 0;
};
