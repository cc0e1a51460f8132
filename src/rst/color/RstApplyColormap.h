// Colormap application: RstApplyColormap expands the indices of a colormapped image into the colormap's
// values (an ordinary image with the colormap's depth and components, no colormap, the same colour
// type); RstReadColormap presents a colormap as a one-row image of its entries.
//
// Indices and entries of 1, 8 or 16 bits. An index at or beyond the colormap's entry count gives zero
// samples. RstApplyColormap::create returns an image without colormap unchanged; it refuses a null
// upstream (-2), anything but one uncoded unsigned sample per pixel (-3) and other depths (-50).
#pragma once

#include <vector>

#include "core/RstRead.h"

class RstApplyColormap : public RstProcess {
public:
    static RstRead* create(RstRead* upstream);

    void header(RstHeader& out) override;
    bool initiate() override;
    void reset() override { upstream()->reset(); }

protected:
    explicit RstApplyColormap(RstRead* upstream) : RstProcess(upstream) {}

    // One input row, the input's row_bytes.
    RstArrayPtr<unsigned char> input_row_;
    std::int64_t input_line_bytes_ = 0;
};

// Indices of In bits to entries of Out bits (each 1, 8 or 16).
template <int In, int Out>
class RstApplyColormapNBit : public RstApplyColormap {
public:
    // -2 "RstApplyColormapNBit::create()" for null; an image without colormap is returned; -3 with the
    // same text unless one uncoded unsigned sample of In bits indexes entries of Out bits.
    static RstRead* create(RstRead* upstream);

    bool initiate() override;
    int read(unsigned char* line) override;
    int row_bytes() override { return int((std::uint64_t(width_) * channels_ * Out + 7) / 8); }

private:
    explicit RstApplyColormapNBit(RstRead* upstream) : RstApplyColormap(upstream) {}

    std::uint32_t channels_ = 0;
    std::uint32_t width_ = 0;
    // Entries the table holds: 2^In for 1- and 8-bit indices (zero past the colormap's count), the
    // colormap's count for 16-bit ones.
    std::uint32_t entries_ = 0;
    // Component c of entry e at e x channels + c.
    std::vector<std::uint32_t> values_;
    // 8-bit entries of up to 4 components packed in one word, for whole-pixel stores.
    std::vector<std::uint32_t> packed_;
};

class RstReadColormap {
public:
    // A raw reader of one row holding the entries of header's colormap (width = entry count, the
    // colormap's bits and components, header's colour type, no colormap), read in place: the caller
    // keeps the colormap alive while the reader is used. -2 "RstReadColormap::create()" without one.
    static RstRead* create(const RstHeader& header);
};
