// Top-bottom mirroring. The whole image is read into memory while create runs (initiate), the upstream
// chain is ended, and lines are then served last first from memory; reset and skip need no upstream.
// Memory grows as lines arrive, never ahead of them from the header's height.
//
// RstMirrorY takes uncoded lines of any layout, RstMirrorYRLE RLE lines (each stored with its own byte
// count). An input that ends early or delivers a line of the wrong size fails the create with -3 (unless
// the input reported an error of its own); memory that runs out, -1.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/RstRead.h"

// The lines of an image in the order they arrived, kept in blocks of about a megabyte that are allocated as
// lines come.
class RstMirrorLines {
public:
    // Room for one more line of `room` bytes, or null when it cannot be allocated.
    unsigned char* reserve(std::size_t room);
    // Keeps the line last reserved with its first n bytes (n at most the room); false when the line list
    // cannot grow.
    bool commit(std::size_t n);
    std::size_t count() const { return lines_.size(); }
    const unsigned char* line(std::size_t i) const { return lines_[i].first; }
    std::size_t length(std::size_t i) const { return lines_[i].second; }

private:
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::vector<std::pair<unsigned char*, std::size_t>> lines_;
    unsigned char* free_ = nullptr;
    std::size_t left_ = 0;
};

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

    RstMirrorLines image_;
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
    RstMirrorLines image_;
    RstHeader header_;
    std::int32_t count_ = 0;
    std::int32_t index_ = 0;
};
