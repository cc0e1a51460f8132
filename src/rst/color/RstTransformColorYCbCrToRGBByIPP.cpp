#include "color/RstTransformColorYCbCrToRGBByIPP.h"

#include <new>

#include "tarvel/JpcPrimitives.h"

namespace {
constexpr const char* kCreate = "RstTransformColorYCbCrToRGBByIPP::create()";
}

RstRead* RstTransformColorYCbCrToRGBByIPP::create(RstRead* upstream, RstColorType* output_type)
{
    RstCreateGuard guard(upstream);
    if (!upstream || !output_type) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader h(*upstream);
    if (h.encode_type != RST_ENCODE_RAW) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    if (h.bits_per_sample != 8 || h.samples_per_pixel != 3 || h.sample_format != 0 || h.width < 0 ||
        h.line_bytes() < 0) {
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstTransformColorYCbCrToRGBByIPP(upstream, output_type), guard);
}

void RstTransformColorYCbCrToRGBByIPP::header(RstHeader& out)
{
    upstream()->header(out);
    out.color_type = type_;
}

bool RstTransformColorYCbCrToRGBByIPP::initiate()
{
    rst_ipp_init_once();
    const RstHeader h(*upstream());
    width_ = std::uint32_t(h.width);
    line_bytes_ = h.line_bytes64();
    planes_ = dynamic_cast<RstYCbCrPlaneSource*>(upstream());
    return true;
}

int RstTransformColorYCbCrToRGBByIPP::read(unsigned char* line)
{
    const JpcPrimitiveSet& set = jpc_primitives();
    if (planes_) {
        RstYCbCrPlaneSource::Rows rows;
        const int n = planes_->read_planes(line, rows);
        if (n != line_bytes_)
            return 0;
        if (rows.y) {
            (rows.chroma_double ? set.ycbcr_to_rgb_row_h2 : set.ycbcr_to_rgb_row)(rows.y, rows.cb, rows.cr, line, width_);
            return n;
        }
        set.ycbcr_to_rgb_interleaved(line, line, width_);
        return n;
    }
    const int n = upstream()->read(line);
    if (n != line_bytes_)
        return 0;
    set.ycbcr_to_rgb_interleaved(line, line, width_);
    return n;
}
