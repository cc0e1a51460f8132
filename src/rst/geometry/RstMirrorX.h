// Left-right mirroring, one line at a time in the caller's buffer.
//
// RstMirrorX::create picks the member by layout: RstMirrorX1 (1-bit, 1 sample), RstMirrorX8, RstMirrorX24,
// RstMirrorX32 and RstMirrorXany (8-bit with 1, 3, 4 or any other number of samples; colormapped
// lines are mirrored as indices) and RstMirrorXRLE (RLE lines); other layouts -50. The header is the
// input's. A line of the wrong length ends the output.
#pragma once

#include <cstdint>

#include "core/RstRead.h"

class RstMirrorX : public RstProcess {
public:
    // A null input -2 "RstMirrorX::create()"; a layout without a member -50.
    static RstRead* create(RstRead* input);

    void header(RstHeader& out) override { upstream()->header(out); }
    int skip(unsigned n) override { return n == 0 ? 0 : upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return row_bytes_; }

    explicit RstMirrorX(RstRead* input);

protected:
    // The input line into the caller's buffer; false unless it came whole.
    bool read_whole(unsigned char* line) { return row_bytes_ > 0 && upstream()->read(line) == row_bytes_; }

    std::int32_t row_bytes_ = 0;
    std::int32_t width_ = 0;
};

// Each member's create: a null input -2, a layout other than its own -3, with its own text; -3 too for an
// input whose row_bytes() exceed the header's line (its lines would not fit the caller's buffer).
class RstMirrorX1 : public RstMirrorX {
public:
    static RstRead* create(RstRead* input);
    bool initiate() override;
    int read(unsigned char* line) override;

    using RstMirrorX::RstMirrorX;

private:
    RstArrayPtr<unsigned char> table_;
};

class RstMirrorX8 : public RstMirrorX {
public:
    static RstRead* create(RstRead* input);
    int read(unsigned char* line) override;

    using RstMirrorX::RstMirrorX;
};

class RstMirrorX24 : public RstMirrorX {
public:
    static RstRead* create(RstRead* input);
    int read(unsigned char* line) override;

    using RstMirrorX::RstMirrorX;
};

class RstMirrorX32 : public RstMirrorX {
public:
    static RstRead* create(RstRead* input);
    int read(unsigned char* line) override;

    using RstMirrorX::RstMirrorX;
};

class RstMirrorXany : public RstMirrorX {
public:
    static RstRead* create(RstRead* input);
    int read(unsigned char* line) override;

    explicit RstMirrorXany(RstRead* input);

private:
    std::int32_t samples_;
};

// RLE lines: runs (s, e) become (width - 1 - e, width - 1 - s) in reverse order. Runs that do not fit
// the line are dropped as RstRunWalk does; nothing is written past row_bytes, the input's.
class RstMirrorXRLE : public RstProcess {
public:
    // A null input -2 "RstMirrorXRLE::create()"; an input other than 1-bit 1-sample RLE -3.
    static RstRead* create(RstRead* input);

    void header(RstHeader& out) override { upstream()->header(out); }
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override { return n == 0 ? 0 : upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return row_bytes_; }

    explicit RstMirrorXRLE(RstRead* input);

private:

    std::int32_t row_bytes_ = 0;
    std::int32_t width_ = 0;
    RstArrayPtr<std::int32_t> runs_;
};
