// Per-channel transformers: lookup tables and the analytic curves that are always run through tables.
//
// CtUpperBoundLUT / CtLUT: out = table[c x E + in] for channel c, E entries a channel (E = 256 for 8-bit,
// 65536 for 16-bit input). CtTablizedLUT fills such a table once by running a wrapped per-sample curve
// over every input value and keeps the curve for clone and inverse. The curves (CtGamma, CtGammaToLstar,
// CtLstarToGamma, CtBrightnessToLightness, CtLightnessToBrightness) evaluate in double and round: a
// result not >= 0 (NaN included) gives 0, one above the output maximum gives the maximum, others
// y + 0.5 truncated.
//
// A transformer whose table could not be allocated answers valid() false.
#pragma once

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "color/ColorTransformer.h"

template <class T>
inline constexpr std::uint32_t ct_entries = std::uint32_t(CtSampleTraits<T>::max) + 1;

// The shared rounding of the curves into an output sample of type Out.
template <class Out>
inline typename CtSampleTraits<Out>::storage ct_round_curve(double y)
{
    using S = typename CtSampleTraits<Out>::storage;
    constexpr double max = CtSampleTraits<Out>::max;
    if (!(y >= 0))
        return 0;
    if (y > max)
        return S(CtSampleTraits<Out>::max);
    return static_cast<S>(y + 0.5);
}

template <class In, class Out>
class CtUpperBoundLUT : public CtColorTransformer1To1xM<In, Out> {
public:
    using OutSample = typename CtSampleTraits<Out>::storage;
    using InSample = typename CtSampleTraits<In>::storage;

    // e entries for each of m channels, copied from table when given (else zero).
    CtUpperBoundLUT(int e, int m, const OutSample* table) : CtColorTransformer1To1xM<In, Out>(m), e_(e)
    {
        try {
            table_.assign(std::size_t(e) * std::size_t(m), OutSample(0));
        } catch (const std::bad_alloc&) {
            return;
        }
        if (table)
            std::memcpy(table_.data(), table, table_.size() * sizeof(OutSample));
    }

    ColorTransformer* clone() const override { return copy_valid(new (std::nothrow) CtUpperBoundLUT(*this)); }
    CtInverseResult inverse() const override { return {nullptr, CT_NO_INVERSE}; }
    bool valid() const override { return !table_.empty() || this->m_ == 0; }

    void transform_pixels(const InSample* src, OutSample* dst, unsigned pixels) override
    {
        const OutSample* t = table_.data();
        const std::size_t e = std::size_t(e_);
        switch (this->m_) {
        case 1:
            for (unsigned i = 0; i < pixels; ++i)
                dst[i] = t[src[i]];
            return;
        case 3: {
            const OutSample *t1 = t + e, *t2 = t + 2 * e;
            for (unsigned i = 0; i < pixels; ++i, src += 3, dst += 3) {
                dst[0] = t[src[0]];
                dst[1] = t1[src[1]];
                dst[2] = t2[src[2]];
            }
            return;
        }
        default:
            for (unsigned i = 0; i < pixels; ++i)
                for (int c = 0; c < this->m_; ++c, ++src, ++dst)
                    *dst = t[std::size_t(c) * e + *src];
        }
    }

    const std::vector<OutSample>& table() const { return table_; }

protected:
    CtUpperBoundLUT(const CtUpperBoundLUT&) = default;
    // A copy whose table could not be made is dropped.
    static ColorTransformer* copy_valid(ColorTransformer* t)
    {
        if (t && !t->valid()) {
            delete t;
            return nullptr;
        }
        return t;
    }

    int e_;
    std::vector<OutSample> table_;
};

template <class In, class Out>
class CtLUT : public CtUpperBoundLUT<In, Out> {
public:
    using OutSample = typename CtSampleTraits<Out>::storage;
    CtLUT(int m, const OutSample* table) : CtUpperBoundLUT<In, Out>(int(ct_entries<In>), m, table) {}
    ColorTransformer* clone() const override { return this->copy_valid(new (std::nothrow) CtLUT(*this)); }

protected:
    CtLUT(const CtLUT&) = default;
};

template <class In, class Out>
class CtTablizedLUT : public CtLUT<In, Out> {
public:
    using InSample = typename CtSampleTraits<In>::storage;
    using OutSample = typename CtSampleTraits<Out>::storage;

    // M = the curve's input channels; the curve is cloned and run once over every input value.
    explicit CtTablizedLUT(const CtColorTransformer<In, Out>& curve)
        : CtLUT<In, Out>(curve.input_channels(), nullptr),
          curve_(static_cast<CtColorTransformer<In, Out>*>(curve.clone()))
    {
        if (!curve_ || this->table_.empty())
            return;
        constexpr std::uint32_t e = ct_entries<In>;
        const std::size_t m = std::size_t(this->m_);
        std::vector<InSample> block;
        try {
            block.resize(m * e);
        } catch (const std::bad_alloc&) {
            this->table_.clear();
            return;
        }
        for (std::size_t c = 0; c < m; ++c)
            for (std::uint32_t v = 0; v < e; ++v)
                block[c * e + v] = InSample(v);
        curve_->transform_pixels(block.data(), this->table_.data(), e);
    }

    ColorTransformer* clone() const override
    {
        return this->copy_valid(new (std::nothrow) CtTablizedLUT(*this));
    }
    CtInverseResult inverse() const override
    {
        const CtInverseResult r = curve_->inverse();
        if (!r.transformer)
            return r;
        RstOwnedPtr<ColorTransformer> inv(r.transformer);
        auto* typed = dynamic_cast<CtColorTransformer<Out, In>*>(inv.get());
        if (!typed)
            return {nullptr, CT_NOT_INVERTIBLE};
        return {this->copy_valid(new (std::nothrow) CtTablizedLUT<Out, In>(*typed)), CT_INVERSE_MADE};
    }
    bool valid() const override { return curve_ && CtLUT<In, Out>::valid(); }
    const CtColorTransformer<In, Out>& curve() const { return *curve_; }

private:
    CtTablizedLUT(const CtTablizedLUT& o)
        : CtLUT<In, Out>(o), curve_(static_cast<CtColorTransformer<In, Out>*>(o.curve_ ? o.curve_->clone() : nullptr))
    {
    }

    RstOwnedPtr<CtColorTransformer<In, Out>> curve_;
};

// Base of the curves: one function f(sample) over every sample of every channel.
template <class In, class Out, class Derived>
class CtCurve : public CtColorTransformer1To1xM<In, Out> {
public:
    using InSample = typename CtSampleTraits<In>::storage;
    using OutSample = typename CtSampleTraits<Out>::storage;
    explicit CtCurve(int m) : CtColorTransformer1To1xM<In, Out>(m) {}
    ColorTransformer* clone() const override
    {
        return new (std::nothrow) Derived(static_cast<const Derived&>(*this));
    }
    void transform_pixels(const InSample* src, OutSample* dst, unsigned pixels) override
    {
        const auto& self = static_cast<const Derived&>(*this);
        const std::size_t n = std::size_t(pixels) * std::size_t(this->m_);
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = ct_round_curve<Out>(self.value(double(src[i]) / CtSampleTraits<In>::max));
    }
};

// y = (in / max(In))^g x max(Out). Instances U8/U16, U16/U8, U16/U16.
template <class In, class Out>
class CtGamma : public CtCurve<In, Out, CtGamma<In, Out>> {
public:
    CtGamma(double g, int m) : CtCurve<In, Out, CtGamma<In, Out>>(m), g_(g) {}
    CtInverseResult inverse() const override
    {
        return {new (std::nothrow) CtGamma<Out, In>(1.0 / g_, this->m_), CT_INVERSE_MADE};
    }
    double value(double t) const { return std::pow(t, g_) * CtSampleTraits<Out>::max; }
    double gamma() const { return g_; }

private:
    double g_;
};

inline constexpr double kCt6Over29 = 0.20689655172413793;
inline constexpr double kCt4Over29 = 0.13793103448275862;
inline constexpr double kCt216Over24389 = 0.008856451679035631;
inline constexpr double kCt841Over108 = 7.787037037037037;
inline constexpr double kCt108Over841 = 0.12841854934601665;
inline constexpr double kCtOneThird = 0.3333333333333333;

// Gamma-encoded gray (exponent g) to L* / 100 x 255; 8-bit only.
class CtGammaToLstar : public CtCurve<UIntNBit<8>, UIntNBit<8>, CtGammaToLstar> {
public:
    CtGammaToLstar(double g, int m)
        : CtCurve(m), g_(g), g_third_(g / 3), threshold_(std::pow(kCt6Over29, 3 / g))
    {
    }
    CtInverseResult inverse() const override;
    double value(double t) const
    {
        const double a = t > threshold_ ? (29 * std::pow(t, g_third_) - 4) / 25 : std::pow(t, g_) * 24389 / 2700;
        return a * 255;
    }

private:
    double g_, g_third_, threshold_;
};

// L* / 100 x 255 to gamma-encoded gray (exponent g); 8-bit only.
class CtLstarToGamma : public CtCurve<UIntNBit<8>, UIntNBit<8>, CtLstarToGamma> {
public:
    CtLstarToGamma(double g, int m) : CtCurve(m), g_(g), inv_g_(1 / g), three_over_g_(3 / g) {}
    CtInverseResult inverse() const override
    {
        return {new (std::nothrow) CtGammaToLstar(g_, m_), CT_INVERSE_MADE};
    }
    double value(double t) const
    {
        const double y = t > 0.08 ? std::pow(t * 25 / 29 + kCt4Over29, three_over_g_)
                                  : std::pow(t * 2700 / 24389, inv_g_);
        return y * 255;
    }

private:
    double g_, inv_g_, three_over_g_;
};

inline CtInverseResult CtGammaToLstar::inverse() const
{
    return {new (std::nothrow) CtLstarToGamma(g_, m_), CT_INVERSE_MADE};
}

template <class T>
class CtLightnessToBrightness;

// The CIE lightness function f(); T is U8 or U16.
template <class T>
class CtBrightnessToLightness : public CtCurve<T, T, CtBrightnessToLightness<T>> {
public:
    explicit CtBrightnessToLightness(int m) : CtCurve<T, T, CtBrightnessToLightness<T>>(m) {}
    CtInverseResult inverse() const override
    {
        return {new (std::nothrow) CtLightnessToBrightness<T>(this->m_), CT_INVERSE_MADE};
    }
    double value(double t) const
    {
        const double c = t > kCt216Over24389 ? std::pow(t, kCtOneThird) : t * kCt841Over108 + kCt4Over29;
        return c * CtSampleTraits<T>::max;
    }
};

// The inverse of f().
template <class T>
class CtLightnessToBrightness : public CtCurve<T, T, CtLightnessToBrightness<T>> {
public:
    explicit CtLightnessToBrightness(int m) : CtCurve<T, T, CtLightnessToBrightness<T>>(m) {}
    CtInverseResult inverse() const override
    {
        return {new (std::nothrow) CtBrightnessToLightness<T>(this->m_), CT_INVERSE_MADE};
    }
    double value(double t) const
    {
        const double v = t > kCt6Over29 ? t * t * t : (t - kCt4Over29) * kCt108Over841;
        return v * CtSampleTraits<T>::max;
    }
};
