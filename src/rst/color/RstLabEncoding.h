// CIE L*a*b* encodings and the colorimetric constants of the Lab conversions.
//
// A channel value v (L* for the L channel, a* or b* for the others) is stored as the code
// v x (2^bits - 1) / range + offset. The encodings and constants below are set when the library is loaded
// and only read afterwards.
//
// Colour matrices follow RstNumMatrix: a row per output, a column per input, values normalised to [0, 1].
#pragma once

#include "color/RstNumMatrix.h"

struct RstLabChannelRange {
    int bits = 8;
    int range = 100;
    int offset = 0;
};

struct RstWhitePoint {
    double X = 0, Y = 0, Z = 0;
};

// Chromaticities of three primaries.
struct RstPrimaries {
    double x_r, y_r, x_g, y_g, x_b, y_b;
};

struct RstLabEncoding {
    RstLabChannelRange L, a, b;
    // Carried along; the conversions take their white point as a separate argument.
    RstWhitePoint white_point;

    // 4 x 4 affine, from (L*/100, a*/100, b*/100, 1) to the three codes, each over its 2^bits - 1. A
    // range that is not positive counts as the default encoding's range of that channel.
    RstNumMatrixD matrix() const;
};

// The ITU default ranges: L (8, 100, 0), a (8, 170, 128), b (8, 200, 96); white point illuminant C.
const RstLabEncoding& rst_default_lab_encoding();
// L* x 255 / 100, a* + 128, b* + 128; no white point.
const RstLabEncoding& rst_cielab8_encoding();

const RstWhitePoint& rst_white_point_d50();
const RstWhitePoint& rst_white_point_d65();
const RstPrimaries& rst_srgb_primaries();
// The cone primaries in which white points are adapted.
const RstPrimaries& rst_cone_primaries();

// 4 x 4 affine: (f(X), f(Y), f(Z), 1) to (L*/100, a*/100, b*/100, 1).
const RstNumMatrixD& rst_lab_matrix();

// XYZ to the RGB of primaries p, scaled so that white maps to (1, 1, 1).
RstNumMatrixD rst_xyz_to_rgb_matrix(const RstPrimaries& p, const RstWhitePoint& white);
// sRGB (D65) to XYZ: the inverse of rst_xyz_to_rgb_matrix(sRGB, D65).
RstNumMatrixD rst_srgb_to_xyz_matrix();
// The von Kries adaptation in the cone space that maps the colour `from` to `to`; 3 x 3, not affine.
RstNumMatrixD rst_adaptation_matrix(const RstWhitePoint& from, const RstWhitePoint& to, const RstPrimaries& cones);
