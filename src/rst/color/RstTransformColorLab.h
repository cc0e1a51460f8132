// RGB to CIE L*a*b* and back, and ITU Lab to RGB through a sampled lookup table.
//
// The RGB to Lab chain is four transformers: the tabled power 2.2 (to 16-bit linear values), one matrix
// from linear sRGB to XYZ adapted to the white point and divided by it, the tabled CIE lightness function,
// and one affine matrix from those f values to the encoded L, a, b codes (8-bit). The Lab to RGB chain is
// the inverse of the chain built for the Lab image's own sample attributes, so it reads 8-bit Lab only.
#pragma once

#include "color/ColorTransformer.h"
#include "color/RstLabEncoding.h"
#include "color/RstTransformColor.h"

// Four transformers, each made for the output of the one before (the first for in); an element that
// cannot be made is left null (its factory reported it).
ColorTransformerList rst_srgb_to_lab_transformers(const ColorOutputAttributes& in, const RstLabEncoding& encoding,
                                                  const RstWhitePoint& white);
// The inverse of the list above built with the same arguments; empty when an element has no inverse.
ColorTransformerList rst_lab_to_srgb_transformers(const ColorOutputAttributes& in, const RstLabEncoding& encoding,
                                                  const RstWhitePoint& white);

// 8- or 16-bit RGB to 8-bit Lab codes of the encoding. Without an encoding the 8-bit CIE encoding is used;
// without a white point D50.
class RstTransformColorSRGBToITULAB : public RstTransformColor {
public:
    static RstRead* create(RstRead* upstream, const RstLabEncoding& encoding, const RstWhitePoint& white,
                           RstColorType* type);
    static RstRead* create(RstRead* upstream, const RstWhitePoint& white, RstColorType* type);
    static RstRead* create(RstRead* upstream, RstColorType* type);

    // For the factories of this family.
    RstTransformColorSRGBToITULAB(RstRead* upstream, const ColorTransformerList& list, RstColorType* type)
        : RstTransformColor(upstream, list, type)
    {
    }
};

// 8-bit Lab codes of the encoding to 8-bit RGB; other depths report -50
// "RstTransformColorITULABToSRGB::create()".
class RstTransformColorITULABToSRGB : public RstTransformColor {
public:
    static RstRead* create(RstRead* upstream, const RstLabEncoding& encoding, const RstWhitePoint& white,
                           RstColorType* type);
    static RstRead* create(RstRead* upstream, const RstWhitePoint& white, RstColorType* type);
    static RstRead* create(RstRead* upstream, RstColorType* type);

    RstTransformColorITULABToSRGB(RstRead* upstream, const ColorTransformerList& list, RstColorType* type)
        : RstTransformColor(upstream, list, type)
    {
    }
};

class RstTransformColorByMDLUT {
public:
    // 8-bit 3-channel Lab to RGB (or whatever the Lab to RGB chain gives) through the chain sampled once on
    // a grid of grid_points per axis and interpolated by RstTransformColorMDLUTLinear. A colormapped
    // upstream goes through the chain itself. Reports with "RstTransformColorByMDLUT<T,MDLUT>::create()":
    // -2 for a null upstream, fewer than 2 grid points or a sampled image of the wrong shape; -3 for
    // non-integer or coded samples; -50 for other than 8 bits and 3 channels.
    static RstRead* create(RstRead* upstream, const RstLabEncoding& encoding, const RstWhitePoint& white,
                           RstColorType* type, unsigned grid_points);
};
