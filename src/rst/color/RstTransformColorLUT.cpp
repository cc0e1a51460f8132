#include "color/RstTransformColorLUT.h"

namespace {

constexpr const char* kCreate = "RstTransformColorLUT::create()";

// A tabled curve, or null when it could not be made whole.
template <class In, class Out>
ColorTransformer* tablized(const CtColorTransformer<In, Out>& curve)
{
    auto* t = new (std::nothrow) CtTablizedLUT<In, Out>(curve);
    if (t && !t->valid()) {
        delete t;
        return nullptr;
    }
    return t;
}

} // namespace

RstRead* RstTransformColorLUT::create(RstRead* upstream, const void* table, RstColorType* type)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader h(*upstream);
    if (!table || h.bits_per_sample == 0) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    if (h.sample_format != 0) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    ColorTransformer* t = nullptr;
    if (h.bits_per_sample == 8)
        t = new (std::nothrow) CtLUT<UIntNBit<8>, UIntNBit<8>>(h.samples_per_pixel, static_cast<const std::uint8_t*>(table));
    else if (h.bits_per_sample == 16)
        t = new (std::nothrow)
            CtLUT<UIntNBit<16>, UIntNBit<16>>(h.samples_per_pixel, static_cast<const std::uint16_t*>(table));
    else {
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    if (h.encode_type != RST_ENCODE_RAW) {
        delete t;
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    return create_stage<RstTransformColorLUT>(upstream, t, type, guard);
}

ColorTransformer* RstTransformColorGamma::create(const ColorOutputAttributes& in, double g)
{
    if (in.sample_format() == 0 && in.bits() == 8)
        return tablized(CtGamma<UIntNBit<8>, UIntNBit<16>>(g, in.channels()));
    if (in.sample_format() == 0 && in.bits() == 16)
        return tablized(CtGamma<UIntNBit<16>, UIntNBit<16>>(g, in.channels()));
    rst_report(RST_UNSUPPORTED_OPTION, "RstTransformColorGamma::create()");
    return nullptr;
}

ColorTransformer* RstTransformColorLightness::create(const ColorOutputAttributes& in, bool inverse)
{
    if (in.sample_format() == 0 && in.bits() == 8)
        return inverse ? tablized(CtLightnessToBrightness<UIntNBit<8>>(in.channels()))
                       : tablized(CtBrightnessToLightness<UIntNBit<8>>(in.channels()));
    if (in.sample_format() == 0 && in.bits() == 16)
        return inverse ? tablized(CtLightnessToBrightness<UIntNBit<16>>(in.channels()))
                       : tablized(CtBrightnessToLightness<UIntNBit<16>>(in.channels()));
    rst_report(RST_UNSUPPORTED_OPTION, "RstTransformColorLightness::create()");
    return nullptr;
}
