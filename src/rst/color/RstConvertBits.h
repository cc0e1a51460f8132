// Bit-depth stages that keep the colour model: 1-bit samples widened to bytes of two given values,
// 4-bit samples widened to bytes (n x 17, or n unchanged for colormap indices), and 8-bit gray reduced
// to 1 bit by a fixed threshold or by Floyd-Steinberg error diffusion.
//
// Each create takes its upstream, returns it unchanged when nothing is to be done (a 1-to-8 widening
// of 8-bit data, a binarisation of 1-bit data), reports -2 for a null upstream or bad values and -3 for
// an unfit input, with "<Class>::create()". A row whose byte count differs from the input's line ends
// the output (0).
#pragma once

#include <cstdint>
#include <new>

#include "core/RstRead.h"

// The frame of the stages that widen samples to bytes: the input's header with 8 bits per sample, one
// input row, and the samples of a row (width x samples per pixel), which are the output row's bytes.
class RstWidenTo8 : public RstProcess {
public:
    void header(RstHeader& out) override;
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return int(samples_); }

protected:
    explicit RstWidenTo8(RstRead* upstream) : RstProcess(upstream) {}
    // Takes the counts from the input and allocates its row; false after -1 reported as `where`.
    bool initiate_rows(const char* where);
    // The next input row into input_row_; false when it is not a whole line (the end).
    bool read_input() { return upstream()->read(input_row_.get()) == input_line_bytes_; }

    std::uint32_t samples_ = 0;
    std::int64_t input_line_bytes_ = 0;
    RstArrayPtr<unsigned char> input_row_;
};

class RstConvertBits1To8 : public RstWidenTo8 {
public:
    // Every sample of every pixel becomes value0 or value1; a colormapped input needs values 0 and 1.
    static RstRead* create(RstRead* upstream, std::uint8_t value0, std::uint8_t value1);

    bool initiate() override;
    int read(unsigned char* line) override;

private:
    RstConvertBits1To8(RstRead* upstream, std::uint8_t v0, std::uint8_t v1)
        : RstWidenTo8(upstream), value0_(v0), value1_(v1)
    {
    }

    std::uint8_t value0_, value1_;
    // Entry i: the 8 output bytes of input byte i, most significant bit first.
    RstArrayPtr<std::uint64_t> table_;
};

class RstConvertBits8To1Threshold : public RstProcess {
public:
    // 1 where the sample is above threshold (0..254; 255 reports -2). One uncoded unsigned 8-bit sample
    // per pixel without colormap.
    static RstRead* create(RstRead* upstream, std::uint8_t threshold);

    void header(RstHeader& out) override;
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return int(output_bytes_); }

private:
    RstConvertBits8To1Threshold(RstRead* upstream, std::uint8_t t) : RstProcess(upstream), threshold_(t) {}

    std::uint8_t threshold_;
    std::uint32_t width_ = 0;
    std::uint32_t output_bytes_ = 0;
    // The input row padded with zeros to whole groups of 8 samples.
    RstArrayPtr<unsigned char> input_row_;
};

// Base of the error-diffusion binarisers: counts the rows it hands out and stops at the input's height.
class RstConvertBits8To1ED : public RstProcess {
public:
    void header(RstHeader& out) override;
    bool initiate() override;
    void reset() override;
    int row_bytes() override { return int((std::uint64_t(width_) + 7) / 8); }

protected:
    explicit RstConvertBits8To1ED(RstRead* upstream) : RstProcess(upstream) {}

    RstArrayPtr<unsigned char> input_row_;
    std::int64_t input_line_bytes_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t rows_ = 0;
};

// Floyd-Steinberg, left to right on every row; errors pushed past the row's ends are dropped.
class RstConvertBits8To1EDType1 : public RstConvertBits8To1ED {
public:
    // One uncoded 8-bit sample per pixel without colormap.
    static RstRead* create(RstRead* upstream);

    bool initiate() override;
    int read(unsigned char* line) override;
    void reset() override;

private:
    explicit RstConvertBits8To1EDType1(RstRead* upstream) : RstConvertBits8To1ED(upstream) {}

    // Error rows of width + 2 cells; pixel x at x + 1, the end cells take what falls off the row.
    RstArrayPtr<std::int32_t> current_;
    RstArrayPtr<std::int32_t> next_;
};

// 4-bit samples to bytes of the same value 0..15 (colormap indices; the colormap is kept).
class RstConvertBits4To8NoRangeConversion : public RstWidenTo8 {
public:
    static RstRead* create(RstRead* upstream);

    bool initiate() override;
    int read(unsigned char* line) override;

protected:
    explicit RstConvertBits4To8NoRangeConversion(RstRead* upstream) : RstWidenTo8(upstream) {}
    template <class Stage>
    static RstRead* make(RstRead* upstream, const char* where);
    // Widens one row, nibble n becoming n x scale.
    int widen(unsigned char* line, unsigned scale);
};

// 4-bit samples to bytes n x 17 (0 -> 0, 15 -> 255).
class RstEnlargeBits4To8 : public RstConvertBits4To8NoRangeConversion {
public:
    static RstRead* create(RstRead* upstream);
    bool initiate() override { return RstConvertBits4To8NoRangeConversion::initiate(); }
    int read(unsigned char* line) override;

private:
    friend class RstConvertBits4To8NoRangeConversion;
    using RstConvertBits4To8NoRangeConversion::RstConvertBits4To8NoRangeConversion;
};

// A binarisation method handed to code that builds its own stages.
namespace RstBinarize {

class BinarizeCommand {
public:
    virtual ~BinarizeCommand() = default;
    // The binarising stage over upstream (null after a report).
    virtual RstRead* create(RstRead* upstream) = 0;
    // A new command of the same kind owned by the caller; null when memory runs out.
    virtual BinarizeCommand* clone() = 0;
};

class EDFloyd : public BinarizeCommand {
public:
    RstRead* create(RstRead* upstream) override { return RstConvertBits8To1EDType1::create(upstream); }
    BinarizeCommand* clone() override { return new (std::nothrow) EDFloyd; }
};

} // namespace RstBinarize
