// Table and curve stages: RstTransformColorLUT applies a caller's per-channel table to an 8- or 16-bit
// image; RstTransformColorGamma and RstTransformColorLightness build the tabled gamma and CIE lightness
// transformers of the Lab chains.
#pragma once

#include "color/CtLUT.h"
#include "color/RstTransformColor.h"

class RstTransformColorLUT : public RstTransformColor {
public:
    // table: channels x 2^bits entries of the upstream's sample type (bytes or 16-bit words), channel c
    // from entry c x 2^bits on; copied. type null keeps the upstream's colour type. -2 for a null
    // upstream or table or 0 bits, -3 for a sample format other than 0, -50 for depths other than 8 and
    // 16, each with "RstTransformColorLUT::create()".
    static RstRead* create(RstRead* upstream, const void* table, RstColorType* type);

private:
    friend class RstTransformColor;
    using RstTransformColor::RstTransformColor;
};

class RstTransformColorGamma {
public:
    // A tabled gamma g with 16-bit output for 8- or 16-bit unsigned input (else -50
    // "RstTransformColorGamma::create()"); null when memory runs out. Owned by the caller.
    static ColorTransformer* create(const ColorOutputAttributes& in, double g);
};

class RstTransformColorLightness {
public:
    // A tabled f() (inverse false) or its inverse, input type to input type, for 8- or 16-bit unsigned
    // input (else -50 "RstTransformColorLightness::create()"). Owned by the caller.
    static ColorTransformer* create(const ColorOutputAttributes& in, bool inverse);
};
