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

// The pair of colour types a reversal swaps.
struct ReversedPair {
    const char* text;
    int channels;
    bool (*member)(const RstColorType*);
    // The type the upstream's becomes without a target; null after a report.
    RstColorType* (*swapped)(const RstHeader&);
};

template <class Make>
RstRead* reverse(RstRead* upstream, RstColorType* target, const ReversedPair& pair, Make make)
{
    RstCreateGuard guard(upstream);
    if (!upstream || (target && !pair.member(target))) {
        rst_report(RST_INVALID_ARGUMENT, pair.text);
        return nullptr;
    }
    const RstHeader h(*upstream);
    const bool one_index = !h.colormap || h.samples_per_pixel == 1;
    if (colour_channels(h) != pair.channels || !one_index || !h.color_type || !pair.member(h.color_type)) {
        rst_report(RST_UNSUPPORTED_INPUT, pair.text);
        return nullptr;
    }
    if (!target && !(target = pair.swapped(h)))
        return nullptr;
    bool done = false;
    RstRead* r = relabel(upstream, target, done);
    if (done) {
        if (r)
            guard.dismiss();
        return r;
    }
    return rst_create_end(make(upstream, target), guard);
}

} // namespace

RstRead* RstReverseGray::create(RstRead* upstream, RstColorType* target)
{
    static const ReversedPair gray{
        "RstReverseGray::create()", 1,
        [](const RstColorType* t) { return t->is_gray() || t->is_gray_reverse(); },
        [](const RstHeader& h) -> RstColorType* {
            if (!h.color_type->is_lstar())
                return h.color_type->is_gray() ? rst_color_type_gray_reverse() : rst_color_type_gray();
            if (h.bits_per_sample == 1)
                return rst_color_type_gray_reverse();
            rst_report(RST_UNSUPPORTED_INPUT, "RstReverseGray::create() L* is supported only 1bit");
            return nullptr;
        }};
    return reverse(upstream, target, gray, [](RstRead* u, RstColorType* t) -> RstRead* {
        return new (std::nothrow) RstReverseGray(u, t);
    });
}

void RstReverseGray::header(RstHeader& out)
{
    upstream()->header(out);
    out.color_type = color_type_;
}

RstRead* RstReverseRGB::create(RstRead* upstream, RstColorType* target)
{
    static const ReversedPair rgb{
        "RstReverseRGB::create()", 3, [](const RstColorType* t) { return t->is_rgb() || t->is_cmy(); },
        [](const RstHeader& h) { return h.color_type->is_rgb() ? rst_color_type_cmy() : rst_color_type_rgb(); }};
    return reverse(upstream, target, rgb, [](RstRead* u, RstColorType* t) -> RstRead* {
        return new (std::nothrow) RstReverseRGB(u, t);
    });
}

void RstReverseRGB::header(RstHeader& out)
{
    upstream()->header(out);
    out.color_type = color_type_;
}
