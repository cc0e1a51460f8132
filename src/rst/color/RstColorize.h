// Colourising: a 1-bit image painted with two colours.
//
// RstColorizeTo8xN<N> gives 8-bit pixels of N channels in a target colour type, the colour for 0 bits
// where a bit is clear and the colour for 1 bits where it is set (factories RstColorizeTo8x3 for the
// three-channel types, RstColorizeTo8x4 for CMYK). RstColorizeTo8C gives instead 8-bit indices 0 and 1
// with a two-entry colormap of the two colours.
//
// Colours are byte vectors in the target's channel order, passed by pointer; null means "not given", and
// the default is black for 0 bits and white for 1 bits on a gray (min-is-black) input, the reverse on any
// other input, converted to the target colour type. A given colour longer than the channel count uses its
// first components. The input must be uncoded 1-bit one-sample rows (-3). A row shorter than the input's
// line ends the output (0).
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstRead.h"

using RstColor8 = std::vector<std::uint8_t>;

template <int N>
class RstColorizeTo8xN : public RstProcess {
public:
    // -2 "RstColorizeTo8xN<N>::create" for a null upstream or target or a given colour of fewer than N
    // components; -3 with the same text for an input that is not uncoded 1-bit one-sample rows.
    static RstRead* create(RstRead* upstream, RstColorType* target, const RstColor8* color0, const RstColor8* color1);

    // The input's header with 8 bits, N samples and the target colour type (no colormap).
    void header(RstHeader& out) override;
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return int(output_bytes_); }

protected:
    RstColorizeTo8xN(RstRead* upstream, RstColorType* target, RstColor8 color0, RstColor8 color1)
        : RstProcess(upstream), target_(target), color0_(std::move(color0)), color1_(std::move(color1))
    {
    }
    // The defaults of the colours not given, each of `channels` components; false after reporting `code`
    // with `where` when a default cannot be made.
    bool settle_colors(RstColor8& color0, RstColor8& color1, std::size_t channels, int code, const char* where);

    RstColorType* target_;
    RstColor8 color0_;
    RstColor8 color1_;

private:
    std::uint32_t output_bytes_ = 0;
    std::uint32_t whole_bytes_ = 0;
    std::uint32_t tail_pixels_ = 0;
    std::int64_t input_line_bytes_ = 0;
    RstArrayPtr<unsigned char> input_row_;
    // Entry b: the 8 x N output bytes of input byte b, most significant bit first.
    RstArrayPtr<unsigned char> table_;
};

class RstColorizeTo8x3 {
public:
    // -2 "RstColorizeTo8x3::create()" for a null upstream or target, or a gray, gray-reverse (L*
    // included) or CMYK target; then as RstColorizeTo8xN<3>::create.
    static RstRead* create(RstRead* upstream, RstColorType* target, const RstColor8* color0, const RstColor8* color1);
};

class RstColorizeTo8x4 {
public:
    // -2 "RstColorizeTo8x4::create()" for a null upstream or target or a target other than CMYK; then as
    // RstColorizeTo8xN<4>::create.
    static RstRead* create(RstRead* upstream, RstColorType* target, const RstColor8* color0, const RstColor8* color1);
};

class RstColorizeTo8C : public RstColorizeTo8xN<1> {
public:
    // -2 "RstColorizeTo8C::create()" for a null upstream or target or a gray or gray-reverse target; -3
    // for an input that is not uncoded 1-bit one-sample rows. The colours are read while the stage is made
    // and must have the colormap's components (4 for CMYK, else 3; -1 "RstColorizeTo8C::initiate()").
    static RstRead* create(RstRead* upstream, RstColorType* target, const RstColor8* color0, const RstColor8* color1);

    // The base's header with the two-entry colormap.
    void header(RstHeader& out) override;
    bool initiate() override;

private:
    RstColorizeTo8C(RstRead* upstream, RstColorType* target, const RstColor8* color0, const RstColor8* color1)
        : RstColorizeTo8xN<1>(upstream, target, {0}, {1}), given0_(color0), given1_(color1)
    {
    }

    const RstColor8* given0_;
    const RstColor8* given1_;
    RstColormapPtr colormap_;
};
