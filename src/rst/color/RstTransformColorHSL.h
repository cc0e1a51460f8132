// RGB <-> HSL in exact integer arithmetic on unsigned 8- or 16-bit samples. Hue is a circle of
// max + 1 steps (256 or 65536); each transformer is the other's inverse.
#pragma once

#include <cstdint>
#include <new>

#include "color/RstTransformColor.h"

template <class T>
class CtHSLToRGB;

template <class T>
class CtRGBToHSL : public CtColorTransformerMToN<T, T> {
public:
    using S = typename CtColorTransformer<T, T>::InSample;
    CtRGBToHSL() : CtColorTransformerMToN<T, T>(3, 3) {}
    ColorTransformer* clone() const override { return new (std::nothrow) CtRGBToHSL(*this); }
    CtInverseResult inverse() const override { return {new (std::nothrow) CtHSLToRGB<T>(), CT_INVERSE_MADE}; }
    void transform_pixels(const S* src, S* dst, unsigned pixels) override;
};

template <class T>
class CtHSLToRGB : public CtColorTransformerMToN<T, T> {
public:
    using S = typename CtColorTransformer<T, T>::InSample;
    CtHSLToRGB() : CtColorTransformerMToN<T, T>(3, 3) {}
    ColorTransformer* clone() const override { return new (std::nothrow) CtHSLToRGB(*this); }
    CtInverseResult inverse() const override { return {new (std::nothrow) CtRGBToHSL<T>(), CT_INVERSE_MADE}; }
    void transform_pixels(const S* src, S* dst, unsigned pixels) override;
};

// -50 "RstTransformColorRGBToHSL::create_color_transformer()" for samples other than unsigned 8 or 16 bits.
class RstTransformColorRGBToHSL : public RstTransformColor {
public:
    static RstRead* create(RstRead* upstream, RstColorType* type);
    static ColorTransformer* create_color_transformer(const ColorOutputAttributes& attributes);

private:
    friend class RstTransformColor;
    using RstTransformColor::RstTransformColor;
};

// -50 "RstTransformColorHSLToRGB::create_color_transformer()" for samples other than unsigned 8 or 16 bits.
class RstTransformColorHSLToRGB : public RstTransformColor {
public:
    static RstRead* create(RstRead* upstream, RstColorType* type);
    static ColorTransformer* create_color_transformer(const ColorOutputAttributes& attributes);

private:
    friend class RstTransformColor;
    using RstTransformColor::RstTransformColor;
};
