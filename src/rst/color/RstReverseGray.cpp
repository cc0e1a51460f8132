#include "color/RstReverseGray.h"

#include <new>

#include "core/RstReinterpret.h"

namespace {

// The upstream relabelled as `type`: a colormapped image with its entries complemented and its indices
// kept, a coded one through RstPixelNot. Null when the image is uncoded without a colormap (the caller
// builds its own stage) or after a report.
RstRead* relabel(RstRead* upstream, RstColorType* type, bool& done)
{
    RstHeader h(*upstream);
    h.color_type = type;
    done = true;
    if (h.colormap) {
        const RstColormap& in = *h.colormap;
        const std::int64_t size = in.packed_size();
        RstColormapPtr map(new (std::nothrow) RstColormap(in.bits_per_component(), in.components_per_entry(),
                                                           in.entry_count(), in.entries()));
        if (!map || (size > 0 && !map->entries())) {
            rst_report(RST_NO_MEMORY, "RstColormap::init()");
            return nullptr;
        }
        rst_complement_bytes(map->entries(), std::size_t(size));
        h.set_colormap(map);
        return RstReinterpret::create(upstream, h);
    }
    if (h.encode_type != RST_ENCODE_RAW) {
        RstRead* not_stage = RstPixelNot::create(upstream);
        return not_stage ? RstReinterpret::create(not_stage, h) : nullptr;
    }
    done = false;
    return nullptr;
}

// The colour channels of an image: a colormapped image's are its entries' components.
int colour_channels(const RstHeader& h)
{
    return h.colormap ? h.colormap->components_per_entry() : h.samples_per_pixel;
}

} // namespace

RstRead* RstReverseGray::create(RstRead* upstream, RstColorType* target)
{
    constexpr const char* kCreate = "RstReverseGray::create()";
    RstCreateGuard guard(upstream);
    if (!upstream || (target && !target->is_gray() && !target->is_gray_reverse())) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader h(*upstream);
    RstColorType* type = h.color_type;
    const bool one_index = !h.colormap || h.samples_per_pixel == 1;
    if (colour_channels(h) != 1 || !one_index || !type || (!type->is_gray() && !type->is_gray_reverse())) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    if (!target) {
        if (type->is_lstar()) {
            if (h.bits_per_sample != 1) {
                rst_report(RST_UNSUPPORTED_INPUT, "RstReverseGray::create() L* is supported only 1bit");
                return nullptr;
            }
            target = rst_color_type_gray_reverse();
        } else {
            target = type->is_gray() ? rst_color_type_gray_reverse() : rst_color_type_gray();
        }
    }
    bool done = false;
    RstRead* r = relabel(upstream, target, done);
    if (done) {
        if (r)
            guard.dismiss();
        return r;
    }
    return rst_create_end(new (std::nothrow) RstReverseGray(upstream, target), guard);
}

void RstReverseGray::header(RstHeader& out)
{
    upstream()->header(out);
    out.color_type = color_type_;
}

RstRead* RstReverseRGB::create(RstRead* upstream, RstColorType* target)
{
    constexpr const char* kCreate = "RstReverseRGB::create()";
    RstCreateGuard guard(upstream);
    if (!upstream || (target && !target->is_rgb() && !target->is_cmy())) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader h(*upstream);
    RstColorType* type = h.color_type;
    const bool one_index = !h.colormap || h.samples_per_pixel == 1;
    if (colour_channels(h) != 3 || !one_index || !type || (!type->is_rgb() && !type->is_cmy())) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    if (!target)
        target = type->is_rgb() ? rst_color_type_cmy() : rst_color_type_rgb();
    bool done = false;
    RstRead* r = relabel(upstream, target, done);
    if (done) {
        if (r)
            guard.dismiss();
        return r;
    }
    return rst_create_end(new (std::nothrow) RstReverseRGB(upstream, target), guard);
}

void RstReverseRGB::header(RstHeader& out)
{
    upstream()->header(out);
    out.color_type = color_type_;
}
