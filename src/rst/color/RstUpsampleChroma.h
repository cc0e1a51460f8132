// Chroma upsamplers of uncompressed subsampled YCbCr (or Lab) strips: the data units of a 2x1, 2x2 or
// 4x1 block (its Y samples in row order, then one Cb and one Cr) become plain rows of 8-bit Y, Cb, Cr
// pixels, the chroma replicated over the block. The upstream's rows are only chunks of the unit stream.
//
// Every read delivers a full row of 3 x width bytes, so the consumer stops at the header's height. When
// the strip data run out, warning 3 is reported once, the upstream is not asked again until reset, and
// the missing samples read Y = 255, Cb = Cr = 128 (white). A unit that reaches past the row's width is
// consumed whole; its samples past the width are dropped.
//
// create refuses a null upstream or an unknown sampling code (-2) and an upstream that is not uncoded
// 8-bit 3-sample without colormap (-3); code 0x11101110 returns the upstream itself.
#pragma once

#include "core/RstCodeBuffer.h"
#include "core/RstRead.h"

class RstUpsampleChroma : public RstProcess {
public:
    static constexpr unsigned kSampling444 = 0x11101110u;
    static constexpr unsigned kSampling422 = 0x12201110u;
    static constexpr unsigned kSampling420 = 0x12201220u;
    static constexpr unsigned kSampling411 = 0x14401110u;

    static RstRead* create(RstRead* upstream, unsigned sampling);

    void header(RstHeader& out) override { upstream()->header(out); }
    bool initiate() override;
    void reset() override;
    int row_bytes() override { return int(row_bytes_); }

protected:
    explicit RstUpsampleChroma(RstRead* upstream) : RstProcess(upstream), code_(upstream) {}

    // The checks every create makes, reported with `where`.
    static bool acceptable(RstRead* upstream, const char* where);
    template <class Stage>
    static RstRead* make(RstRead* upstream, const char* where);

    // Decodes ceil(width / H) units of H x V Y samples and Cb, Cr into V rows of width pixels.
    template <int H, int V>
    void decode_units(unsigned char* const* rows);

    std::uint32_t row_bytes_ = 0;
    std::uint32_t width_ = 0;
    RstCodeBuffer code_;
    // The strip data have ended (warning reported); cleared by reset.
    bool ended_ = false;
    // 4:2:0: index of the next buffered row to hand out, 2 when none is left.
    std::uint32_t row_index_ = 2;

private:
    // The next stream byte, or `pad` once the data have ended.
    int next(int pad);
};

// The one-row units: 2 x 1 (RstUpsampleChroma422) and 4 x 1 (RstUpsampleChroma411) pixels.
template <int H>
class RstUpsampleChromaRow : public RstUpsampleChroma {
public:
    static RstRead* create(RstRead* upstream);
    int read(unsigned char* line) override;

private:
    friend class RstUpsampleChroma;
    using RstUpsampleChroma::RstUpsampleChroma;
};

using RstUpsampleChroma422 = RstUpsampleChromaRow<2>;
using RstUpsampleChroma411 = RstUpsampleChromaRow<4>;

class RstUpsampleChroma420 : public RstUpsampleChroma {
public:
    static RstRead* create(RstRead* upstream);
    bool initiate() override;
    int read(unsigned char* line) override;

private:
    friend class RstUpsampleChroma;
    using RstUpsampleChroma::RstUpsampleChroma;

    // The decoded pair of rows, row_bytes each.
    RstArrayPtr<unsigned char> rows_;
};
