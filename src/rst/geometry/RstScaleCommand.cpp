#include "geometry/RstScaleCommand.h"

#include <cmath>
#include <limits>
#include <new>

#include "color/RstApplyColormap.h"
#include "color/RstConvertBits.h"
#include "geometry/RstScale.h"
#include "geometry/RstScaleRescon.h"
#include "geometry/RstScaleWidth.h"

namespace {

// Bilevel data to bytes of 0 and 255, colormaps applied, then scaled by `by`, whose create text is `text`:
// a source too wide for it is refused under that text before any conversion is built for it.
RstRead* prepared(RstRead* input, int width, unsigned height, RstRead* (*by)(RstRead*, int, unsigned),
                  const char* text)
{
    RstCreateGuard guard(input);
    if (input && !rst_scale_source_fits(RstHeader(input), width, height))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    RstRead* r = RstConvertBits1To8::create(input, 0, 255);
    r = r ? RstApplyColormap::create(r) : nullptr;
    r = r ? by(r, width, height) : nullptr;
    return rst_create_end(r, guard);
}

} // namespace

namespace RstScale {

RstRead* ScaleCommand::create(RstRead* input, double x, double y)
{
    const char* text = "RstScale::ScaleCommand::create()";
    if (!input || x == 0 || !(y > 0) || std::isnan(x))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    const RstHeader h(input);
    const double w = static_cast<double>(static_cast<std::uint32_t>(h.width));
    const double ht = static_cast<double>(static_cast<std::uint32_t>(h.height));
    const double width = std::trunc(x > 0 ? x * w + 0.5 : x * w - 0.5);
    const double height = std::trunc(y * ht + 0.5);
    // Sizes beyond an int (or unsigned) are no size at all.
    if (!(std::fabs(width) <= std::numeric_limits<std::int32_t>::max()) ||
        !(height <= std::numeric_limits<std::uint32_t>::max()) || width == 0 || height == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    return scale(input, static_cast<int>(width), static_cast<unsigned>(height));
}

RstRead* Linear::scale(RstRead* input, int width, unsigned height)
{
    return prepared(input, width, height, RstScaleLI::create, "RstScaleLI::create()");
}

ScaleCommand* Linear::clone() const
{
    return new (std::nothrow) Linear;
}

RstRead* Projection::scale(RstRead* input, int width, unsigned height)
{
    return prepared(input, width, height, RstScalePP::create, "RstScalePP::create()");
}

ScaleCommand* Projection::clone() const
{
    return new (std::nothrow) Projection;
}

RstRead* Rescon::scale(RstRead* input, int width, unsigned height)
{
    if (input) {
        const RstHeader h(input);
        if (h.samples_per_pixel == 1 && (h.bits_per_sample == 1 || (h.bits_per_sample == 8 && !h.colormap)))
            return RstScaleRescon::create(input, width, height);
    }
    return prepared(input, width, height, RstScalePP::create, "RstScalePP::create()");
}

ScaleCommand* Rescon::clone() const
{
    return new (std::nothrow) Rescon;
}

} // namespace RstScale
