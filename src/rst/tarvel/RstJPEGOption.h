// Coding options of the JPEG readers and writers and the table sets that travel inside them.
//
// Options are values copied into the stages that use them. The table set inside an option is shared by
// count; the tables inside a set are shared, never copied. Sampling codes: the upper four hexadecimal
// digits are the horizontal divisors of Y, Cb and Cr followed by 0, the lower four the vertical ones.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/RstCCITTOption.h"
#include "codec/RstHuffmanTable.h"
#include "core/RstColorType.h"
#include "core/RstPtr.h"

// Constants shared by the JPEG options.
class RstJPEGTypes {
public:
    static constexpr std::uint32_t kSampling444 = 0x11101110;
    static constexpr std::uint32_t kSampling422 = 0x12201110;
    static constexpr std::uint32_t kSampling420 = 0x12201220;
    static constexpr std::uint32_t kSampling411 = 0x14401110;

    // The six divisors of one of the four codes above (h[0..2] of Y, Cb, Cr, then v[0..2]); false for
    // any other code, leaving the arrays untouched.
    static bool sampling_divisors(std::uint32_t code, int h[3], int v[3]);
};

// An n x n block of values in natural (row-major) order; owns its array unless given one.
template <class T, int N>
class RstBlock {
public:
    // Allocates N*N zero values; -1 "RstBlock::RstBlock()" and data() null when they cannot be.
    RstBlock();
    // Uses values (N*N of them) without owning them.
    explicit RstBlock(T* values) : values_(values), owner_(false) {}
    RstBlock(const RstBlock&) = delete;
    RstBlock& operator=(const RstBlock&) = delete;
    virtual ~RstBlock()
    {
        if (owner_)
            delete[] values_;
    }
    T* data() { return values_; }
    const T* data() const { return values_; }
    T& operator[](int i) { return values_[i]; }
    T operator[](int i) const { return values_[i]; }
    bool owner() const { return owner_; }

private:
    T* values_ = nullptr;
    bool owner_ = true;
};

// A quantisation table: 64 values in natural order.
class RstJPEGQTable : public RstBlock<unsigned int, 8> {
public:
    // From 64 source values; with zigzag, source value j goes to natural position ZZ[j].
    RstJPEGQTable(const std::uint8_t* values, bool zigzag);
    RstJPEGQTable(const std::uint16_t* values, bool zigzag);
};

// Destination numbers 0..n-1 of quantisation tables; an empty holder means no table.
class RstJPEGQTableArray {
public:
    // n empty holders; -1 "RstJPEGQTableArray::RstJPEGQTableArray()" when they cannot be made.
    explicit RstJPEGQTableArray(int n);

    std::vector<RstCountedPtr<RstJPEGQTable>> tables;
};

// Quantisation, AC Huffman and DC Huffman tables by destination number (0..3).
class RstJPEGTableSet {
public:
    RstJPEGTableSet() = default;
    RstJPEGTableSet(const RstJPEGTableSet&) = default;
    RstJPEGTableSet& operator=(const RstJPEGTableSet&) = default;

    std::vector<RstCountedPtr<RstJPEGQTable>> q_tables;
    std::vector<RstCountedPtr<RstHuffmanTable>> ac_tables;
    std::vector<RstCountedPtr<RstHuffmanTable>> dc_tables;
};

class RstJPEGOption : public RstCodingOption, public RstJPEGTypes {
public:
    // A given set is copied into a new shared set (tables shared); -1 "RstJPEGOption::RstJPEGOption()"
    // and no tables when that copy cannot be made.
    RstJPEGOption(const RstJPEGTableSet* table_set = nullptr, RstColorType* color_type = nullptr,
                  std::int32_t reserved = 0, std::int32_t line_limit = 0);
    RstEncodeType coding() const override { return RST_ENCODE_JPEG; }
    // -1 "RstJPEGOption::clone()" and null when out of memory.
    RstCodingOption* clone() const override;

    std::int32_t reserved = 0;
    std::int32_t line_limit = 0; // lines a decoder delivers; 0 = all
    RstCountedPtr<RstJPEGTableSet> tables;
    RstColorType* color_type = nullptr;
};

class RstEncodeJPEGOption : public RstJPEGOption {
public:
    // quality 0..100, or -k for quality level k.
    RstEncodeJPEGOption(std::int32_t quality, std::uint32_t sampling);
    // -1 "RstEncodeJPEGOption::clone()" and null when out of memory.
    RstCodingOption* clone() const override;

    std::int32_t quality;
    std::uint32_t sampling;
    std::int32_t filter_mode = 1; // 2: low-pass the chroma planes before sub-sampling
};

// Cloning keeps the encoder's fields only (an RstEncodeJPEGOption), which is what the TIFF writer keeps.
class RstWriteJPEGOption : public RstEncodeJPEGOption {
public:
    RstWriteJPEGOption(std::int32_t x_dpi = 200, std::int32_t y_dpi = 200, std::int32_t quality = 75,
                       std::uint32_t sampling = kSampling444);

    std::int32_t x_dpi;
    std::int32_t y_dpi;
    bool write_app_segment = true;
    RstColorType* target_color_type = nullptr; // null = the unknown type: keep the source's
};

class RstReadJPEG23Option : public RstJPEGOption {
public:
    explicit RstReadJPEG23Option(const RstJPEGTableSet* table_set = nullptr,
                                 RstColorType* color_type = nullptr)
        : RstJPEGOption(table_set, color_type)
    {
    }

    std::int32_t scale = 1;                        // output scale denominator
    RstColorType* output_color_type = nullptr; // gray (reversed): luminance only
    RstColorType* coded_color_type = nullptr;  // null stands for YCbCr
};
