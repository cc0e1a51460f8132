// Side-by-side joins: several readers of the same height and layout delivered as one image whose lines
// are theirs concatenated left to right.
//
// RstAlignX::create picks the member: RstAlignX1bits (packed bilevel lines joined at any bit position),
// RstAlignX8bits (8-bit lines, byte concatenation) or RstAlignXRLE (RLE lines, runs shifted and joined
// at the seams). The stage owns its readers; a create that fails leaves them to their holder. A join
// whose width or line size does not fit an int32 is refused with -2.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstRead.h"

class RstAlignX : public RstCompose {
public:
    // No list or an empty one, or a null reader: -2 "RstAlignX::create()". One reader is returned as it
    // is. Readers that differ in height, bits, samples, colour type, sample format, encode type or
    // colormap, or a layout other than uncoded or 1-bit RLE, or a depth other than 1 and 8: -3.
    static RstRead* create(const std::vector<RstRead*>* readers);

    void header(RstHeader& out) override;
    int skip(unsigned n) override;
    void reset() override;
    int row_bytes() override { return row_bytes_; }

protected:
    RstAlignX(const std::vector<RstRead*>& readers, std::int64_t total_width, std::int64_t row_bytes);
    // The sum of the widths and the uncoded line size of that width, or false after reporting -2 with
    // text when either does not fit an int32.
    static bool sizes(const std::vector<RstRead*>& readers, std::int64_t& total_width, std::int64_t& row_bytes,
                      const char* text);

    std::int32_t total_width_;
    std::int32_t row_bytes_;
};

class RstAlignX1bits : public RstAlignX {
public:
    // -2 "RstAlignX1bits::create()" for no list or a null reader; one reader is returned; a first reader
    // other than 1-bit 1-sample -3; RLE readers go to RstAlignXRLE, other codings -2.
    static RstRead* create(const std::vector<RstRead*>* readers);
    bool initiate() override;
    int read(unsigned char* line) override;

private:
    using RstAlignX::RstAlignX;
    RstArrayPtr<unsigned char> scratch_;
};

class RstAlignX8bits : public RstAlignX {
public:
    // -2 "RstAlignX8bits::create()" for no list or a null reader; one reader is returned; a first reader
    // other than 8-bit -3.
    static RstRead* create(const std::vector<RstRead*>* readers);
    bool initiate() override;
    int read(unsigned char* line) override;

private:
    using RstAlignX::RstAlignX;
};

class RstAlignXRLE : public RstAlignX {
public:
    // -2 "RstAlignXRLE::create()" for no list, an empty one or a null reader; one reader is returned;
    // readers that are not all 1-bit 1-sample RLE lines of one height and colour type -3.
    static RstRead* create(const std::vector<RstRead*>* readers);
    bool initiate() override;
    int read(unsigned char* line) override;

private:
    using RstAlignX::RstAlignX;
    RstArrayPtr<std::int32_t> scratch_;
    std::int32_t scratch_bytes_ = 0;
};
