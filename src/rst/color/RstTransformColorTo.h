// The one entry for converting an image into a given colour type, and two helpers built on it.
//
// create returns the upstream itself when it already has the target type, else a stage or short chain
// of stages delivering the image in the target type; it takes ownership of the upstream (ended on
// failure). -2 "RstTransformColorTo::create()" for a null upstream or target or the unknown target; -304
// for a source type the router does not know; -50 for the gray/L* tables on other than 8-bit unsigned
// data and for 16-bit Lab on the Lab to RGB routes. Every Lab route uses the D50 white point; the CIE Lab
// routes use the 8-bit CIE encoding, the ITU Lab routes the channel ranges of lab.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstRead.h"
#include "color/RstLabEncoding.h"
#include "color/RstNumMatrix.h"

class RstTransformColorTo {
public:
    static RstRead* create(RstRead* upstream, RstColorType* target, const RstLabEncoding& lab);
    // With rst_default_lab_encoding.
    static RstRead* create(RstRead* upstream, RstColorType* target);
};

// The fixed matrices of the router, built on first use.
const RstNumMatrixD& rst_rgb_to_ycbcr_matrix();
const RstNumMatrixD& rst_luminance_row();
const RstNumMatrixD& rst_gray_to_rgb_matrix();
const RstNumMatrixD& rst_rgbmax_to_cmyk_matrix();
const RstNumMatrixD& rst_cmyk_to_rgb_matrix();

// One pixel (8 bits per channel, or 1 bit for a one-channel type) that converts itself to other colour
// types. Each conversion starts again from the source bytes.
class RstPixelColorUInt {
public:
    RstPixelColorUInt(RstColorType* type, int bits, const std::vector<std::uint8_t>& bytes);
    ~RstPixelColorUInt();
    RstPixelColorUInt(const RstPixelColorUInt&) = delete;
    RstPixelColorUInt& operator=(const RstPixelColorUInt&) = delete;

    // The pixel in target, 8 bits per channel; the last result unchanged when no conversion can be made.
    std::vector<std::uint8_t> transform_to(RstColorType* target);

private:
    bool valid_ = false;
    RstHeader source_header_;
    std::vector<std::uint8_t> source_;
    RstColorType* current_ = nullptr;
    RstRead* chain_ = nullptr;
    std::vector<std::uint8_t> converted_;
};

// The white and black pixels of a colour type, 8 bits per channel.
class RstWhiteBlackPixel {
public:
    explicit RstWhiteBlackPixel(RstColorType* type);
    const std::vector<std::uint8_t>& white() const { return white_; }
    const std::vector<std::uint8_t>& black() const { return black_; }

private:
    std::vector<std::uint8_t> white_{255, 255, 255};
    std::vector<std::uint8_t> black_{0, 0, 0};
};
