#include "color/RstTransformColorHSL.h"

#include "color/CtChannel.h"

namespace {

template <class T>
constexpr std::int64_t kMax = (std::int64_t(1) << CtSampleTraits<T>::bits) - 1;

std::int64_t clip(std::int64_t v, std::int64_t m) { return v < 0 ? 0 : (v > m ? m : v); }

} // namespace

template <class T>
void CtRGBToHSL<T>::transform_pixels(const S* src, S* dst, unsigned pixels)
{
    const std::int64_t m = kMax<T>, q = m + 1;
    for (unsigned i = 0; i < pixels; ++i, src += 3, dst += 3) {
        const std::int64_t r = src[0], g = src[1], b = src[2];
        std::int64_t mx, mn;
        int which; // 0 R, 1 G, 2 B holds the maximum
        if (r >= g) {
            if (g >= b) { mx = r; mn = b; which = 0; }
            else if (r >= b) { mx = r; mn = g; which = 0; }
            else { mx = b; mn = g; which = 2; }
        } else {
            if (r >= b) { mx = g; mn = b; which = 1; }
            else if (g >= b) { mx = g; mn = r; which = 1; }
            else { mx = b; mn = r; which = 2; }
        }
        const std::int64_t d = mx - mn;
        if (d == 0) {
            dst[0] = 0;
            dst[1] = 0;
            dst[2] = static_cast<S>(mx);
            continue;
        }
        std::int64_t n, k;
        if (which == 0) { n = g - b; k = g >= b ? 0 : 6; }
        else if (which == 1) { n = b - r; k = 2; }
        else { n = r - g; k = 4; }
        std::int64_t h = (n * q + (k * q + 3) * d) / (6 * d);
        if (h > m)
            h = 0;
        const std::int64_t s = mx + mn;
        const std::int64_t sat = s <= m ? (d * m + s / 2) / s : (d * m + (2 * m - s) / 2) / (2 * m - s);
        dst[0] = static_cast<S>(h);
        dst[1] = static_cast<S>(sat);
        dst[2] = static_cast<S>((s + 1) / 2);
    }
}

template <class T>
void CtHSLToRGB<T>::transform_pixels(const S* src, S* dst, unsigned pixels)
{
    const std::int64_t m = kMax<T>, q = m + 1;
    for (unsigned i = 0; i < pixels; ++i, src += 3, dst += 3) {
        const std::int64_t h = src[0], s = src[1], l = src[2];
        if (s == 0) {
            dst[0] = dst[1] = dst[2] = static_cast<S>(l);
            continue;
        }
        const std::int64_t sector = 6 * h / q;
        std::int64_t m1, m2;
        if (2 * l <= m) {
            m2 = ((m + s) * l + m / 2) / m;
            m1 = ((m - s) * l + m / 2) / m;
        } else {
            m2 = ((m - s) * l + m * s + m / 2) / m;
            m1 = (m * l - s * (m - l) + m / 2) / m;
        }
        const std::int64_t c = l - m1;
        // w is never negative in its sector, so the division truncates a non-negative number.
        auto v = [&](std::int64_t w) { return m1 + (w * c + q / 2) / q; };
        std::int64_t r, g, b;
        switch (sector) {
        case 0: r = m2; g = v(12 * h); b = m1; break;
        case 1: r = v(4 * q - 12 * h); g = m2; b = m1; break;
        case 2: r = m1; g = m2; b = v(12 * h - 4 * q); break;
        case 3: r = m1; g = v(8 * q - 12 * h); b = m2; break;
        case 4: r = v(12 * h - 8 * q); g = m1; b = m2; break;
        default: r = m2; g = m1; b = v(12 * q - 12 * h); break;
        }
        dst[0] = static_cast<S>(clip(r, m));
        dst[1] = static_cast<S>(clip(g, m));
        dst[2] = static_cast<S>(clip(b, m));
    }
}

template class CtRGBToHSL<UIntNBit<8>>;
template class CtRGBToHSL<UIntNBit<16>>;
template class CtHSLToRGB<UIntNBit<8>>;
template class CtHSLToRGB<UIntNBit<16>>;

namespace {

template <template <class> class Ct>
ColorTransformer* make_transformer(const ColorOutputAttributes& a, const char* where)
{
    if (a.sample_format() == 0 && a.bits() == 8)
        return new (std::nothrow) Ct<UIntNBit<8>>();
    if (a.sample_format() == 0 && a.bits() == 16)
        return new (std::nothrow) Ct<UIntNBit<16>>();
    rst_report(RST_UNSUPPORTED_OPTION, where);
    return nullptr;
}

} // namespace

ColorTransformer* RstTransformColorRGBToHSL::create_color_transformer(const ColorOutputAttributes& attributes)
{
    return make_transformer<CtRGBToHSL>(attributes, "RstTransformColorRGBToHSL::create_color_transformer()");
}

ColorTransformer* RstTransformColorHSLToRGB::create_color_transformer(const ColorOutputAttributes& attributes)
{
    return make_transformer<CtHSLToRGB>(attributes, "RstTransformColorHSLToRGB::create_color_transformer()");
}

RstRead* RstTransformColorRGBToHSL::create(RstRead* upstream, RstColorType* type)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, "RstTransformColorRGBToHSL::create()");
        return nullptr;
    }
    ColorTransformer* t = create_color_transformer(RstColorAttributes(upstream));
    if (!t)
        return nullptr;
    return create_stage<RstTransformColorRGBToHSL>(upstream, t, type, guard);
}

RstRead* RstTransformColorHSLToRGB::create(RstRead* upstream, RstColorType* type)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, "RstTransformColorHSLToRGB::create()");
        return nullptr;
    }
    ColorTransformer* t = create_color_transformer(RstColorAttributes(upstream));
    if (!t)
        return nullptr;
    return create_stage<RstTransformColorHSLToRGB>(upstream, t, type, guard);
}
