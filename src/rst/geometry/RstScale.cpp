#include "geometry/RstScale.h"

#include <cstdint>

#include "geometry/RstScaleHeight0D.h"
#include "geometry/RstScaleLI.h"
#include "geometry/RstScalePP.h"
#include "geometry/RstScaleRLE.h"
#include "geometry/RstScaleWidthNN.h"
#include "geometry/RstScaleWidthOR.h"
#include "geometry/RstScaleWidth.h"

namespace {

using HeightCreate = RstRead* (*)(RstRead*, unsigned);
using WidthCreate = RstRead* (*)(RstRead*, int);

RstRead* chain(RstRead* input, int width, unsigned height, HeightCreate by_height, WidthCreate by_width)
{
    if (std::int64_t{height} < RstHeader(input).height) {
        RstRead* rows = by_height(input, height);
        return rows ? by_width(rows, width) : nullptr;
    }
    RstRead* columns = by_width(input, width);
    return columns ? by_height(columns, height) : nullptr;
}

RstRead* two_axis(RstRead* input, int width, unsigned height, HeightCreate by_height, WidthCreate by_width,
                  const char* text)
{
    RstCreateGuard guard(input);
    if (!input || width == 0 || height == 0 || !rst_scale_source_fits(RstHeader(input), width, height))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    return rst_create_end(chain(input, width, height, by_height, by_width), guard);
}

// The nearest-neighbour and OR creates: uncoded lines by the raster chain, run lines by the run chain.
RstRead* raster_or_runs(RstRead* input, int width, unsigned height, HeightCreate by_height, WidthCreate by_width,
                        RstRead* (*runs)(RstRead*, int, unsigned), const char* text)
{
    RstCreateGuard guard(input);
    if (!input || width == 0 || height == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    const std::int32_t coding = RstHeader(input).encode_type;
    if (coding == RST_ENCODE_RLE)
        return rst_create_end(runs(input, width, height), guard);
    if (coding != RST_ENCODE_RAW)
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, text);
    if (!rst_scale_source_fits(RstHeader(input), width, height))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    return rst_create_end(chain(input, width, height, by_height, by_width), guard);
}

RstRead* height_0d(RstRead* input, unsigned height)
{
    return RstScaleHeight0D::create(input, height);
}

} // namespace

RstRead* RstScaleNN::create(RstRead* input, int width, unsigned height)
{
    return raster_or_runs(input, width, height, height_0d, RstScaleWidthNN::create, RstScaleRLENN::create,
                          "RstScaleNN::create()");
}

RstRead* RstScaleOR::create(RstRead* input, int width, unsigned height)
{
    return raster_or_runs(input, width, height, RstScaleHeightOR::create, RstScaleWidthOR::create,
                          RstScaleRLEOR::create, "RstScaleOR::create()");
}

RstRead* RstScalePP::create(RstRead* input, int width, unsigned height)
{
    return two_axis(input, width, height, RstScaleHeightPP::create, RstScaleWidthPP::create, "RstScalePP::create()");
}

RstRead* RstScaleLI::create(RstRead* input, int width, unsigned height)
{
    return two_axis(input, width, height, RstScaleHeightLI::create, RstScaleWidthLI::create, "RstScaleLI::create()");
}

RstRead* RstScaleRLENN::create(RstRead* input, int width, unsigned height)
{
    return two_axis(input, width, height, RstScaleHeightRLENN::create, RstScaleWidthRLENN::create,
                    "RstScaleRLENN::create()");
}

RstRead* RstScaleRLEOR::create(RstRead* input, int width, unsigned height)
{
    return two_axis(input, width, height, RstScaleHeightRLEOR::create, RstScaleWidthRLEOR::create,
                    "RstScaleRLEOR::create()");
}
