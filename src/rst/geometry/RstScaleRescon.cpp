/*
 * Builds a chain of scaling stages that takes an image to a given width and height. For each axis
 * the ratio of the sizes selects a kind and the factors p and q, and width_step or height_step
 * turns these into stages stacked on the input. Width is handled before height, and an axis that
 * keeps its size adds no scaling stage. A null from a create is passed along to the end of the
 * chain.
 */
#include "geometry/RstScaleRescon.h"

#include <numeric>

#include "color/RstConvertBits.h"
#include "geometry/RstMirrorX.h"
#include "geometry/RstScaleIAR.h"
#include "geometry/RstScaleIRE.h"
#include "geometry/RstScalePP.h"
#include "geometry/RstScaleWidth.h"

namespace {

RstRead* to_bytes(RstRead* r)
{
    return r ? RstConvertBits1To8::create(r, 0, 255) : nullptr;
}

RstRead* width_step(RstRead* r, std::uint32_t from, std::uint32_t to)
{
    const RstResconFactors f = rst_rescon_factors(from, to);
    const int target = static_cast<int>(to);
    switch (f.kind) {
    case 1:
        return RstScaleWidthIRE::create(r, static_cast<int>(f.p));
    case 2:
        r = to_bytes(r);
        return r ? RstScaleWidthPP::create(r, target) : nullptr;
    default:
        // Replication comes before the conversion to bytes, so it runs at the input's own depth.
        // From 1000 to 730 pixels the factors are 3/4: 3000 pixels after replication, 750 after
        // area reduction, then projection to 730.
        r = to_bytes(RstScaleWidthIRE::create(r, static_cast<int>(f.p)));
        r = r ? RstScaleWidthIAR8::create(r, f.q) : nullptr;
        return r ? RstScaleWidthPP::create(r, target) : nullptr;
    }
}

RstRead* height_step(RstRead* r, std::uint32_t from, std::uint32_t to)
{
    const RstResconFactors f = rst_rescon_factors(from, to);
    switch (f.kind) {
    case 1:
        return RstScaleHeightIRE::create(r, f.p);
    case 2:
        r = to_bytes(r);
        return r ? RstScaleHeightPP::create(r, to) : nullptr;
    default:
        r = to_bytes(RstScaleHeightIRE::create(r, f.p));
        r = r ? RstScaleHeightIAR::create(r, f.q) : nullptr;
        return r ? RstScaleHeightPP::create(r, to) : nullptr;
    }
}

} // namespace

RstResconFactors rst_rescon_factors(std::uint32_t s, std::uint32_t t)
{
    const std::uint32_t g = std::gcd(s, t);
    std::uint32_t p = g ? t / g : t;
    std::uint32_t q = g ? s / g : s;
    const bool small = p <= 11 && q <= 11;
    const double x = static_cast<double>(t) / static_cast<double>(s);
    if (!small && x < 1) {
        struct Step {
            double above;
            std::uint32_t p, q;
        };
        // The first threshold below x wins, so the entries must stay in falling order. A ratio of
        // 0.61 takes 2/3; 0.42 or less keeps 1/4.
        static constexpr Step steps[] = {{0.84, 7, 8}, {0.775, 4, 5}, {0.7, 3, 4}, {0.58, 2, 3}, {0.42, 1, 2}};
        p = 1;
        q = 4;
        for (const Step& st : steps) {
            if (x > st.above) {
                p = st.p;
                q = st.q;
                break;
            }
        }
    }
    // 100 to 300 gives 3/1 and kind 1. 200 to 300 gives 3/2, and a 12-fold enlargement exceeds the
    // limit of 11, so both are kind 2, where the steps ignore p and q.
    const int kind = x <= 1 ? 3 : small && q == 1 ? 1 : 2;
    return {kind, p, q};
}

RstRead* RstScaleRescon::create(RstRead* input, int width, unsigned height)
{
    RstCreateGuard guard(input);
    if (!input || width == 0 || height == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleRescon::create()");
    const RstHeader h(input);
    if (h.colormap || (h.bits_per_sample != 1 && h.bits_per_sample != 8) || h.samples_per_pixel != 1 ||
        h.encode_type != RST_ENCODE_RAW || h.width < 1 || h.height < 1)
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleRescon::create()");
    if (!rst_scale_source_fits(h, width, height))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleRescon::create()");
    RstRead* r = input;
    if (width < 0) {
        r = RstMirrorX::create(r);
        if (!r)
            return nullptr;
    }
    // Negated as unsigned because the smallest int has no positive counterpart.
    const std::uint32_t w = width < 0 ? 0u - static_cast<std::uint32_t>(width) : static_cast<std::uint32_t>(width);
    if (w != static_cast<std::uint32_t>(h.width))
        r = width_step(r, static_cast<std::uint32_t>(h.width), w);
    if (r && height != static_cast<std::uint32_t>(h.height))
        r = height_step(r, static_cast<std::uint32_t>(h.height), height);
    if (r && h.bits_per_sample == 1)
        r = RstConvertBits8To1EDType1::create(r);
    return rst_create_end(r, guard);
}
