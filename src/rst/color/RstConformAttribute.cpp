#include "color/RstConformAttribute.h"

#include "codec/RstDecodeRLE.h"
#include "codec/RstEncodeRLE.h"
#include "color/RstApplyColormap.h"
#include "color/RstReduceColor.h"
#include "color/RstTransformColorTo.h"

namespace {

constexpr const char* kConform = "RstConformAttribute::conform()";

// Puts the stage made over reader in its place; false when none was made.
bool advance(RstRead*& reader, RstRead* made)
{
    if (!made)
        return false;
    reader = made;
    return true;
}

bool same_colormap(const RstHeader& a, const RstHeader& b)
{
    return a.colormap && b.colormap && a.bits_per_sample == b.bits_per_sample &&
           (a.colormap.get() == b.colormap.get() || *a.colormap == *b.colormap);
}

int type_channels(const RstHeader& h)
{
    return h.color_type && h.color_type->channels() > 0 ? h.color_type->channels() : h.samples_per_pixel;
}

// Widens target t by header h: deeper samples win, then the colour type of more channels.
void widen(RstHeader& t, const RstHeader& h)
{
    if (h.encode_type == RST_ENCODE_RAW)
        t.encode_type = RST_ENCODE_RAW;
    t.samples_per_pixel = type_channels(t);
    const bool deeper = t.bits_per_sample < h.bits_per_sample;
    if (deeper)
        t.bits_per_sample = h.bits_per_sample;
    const int hc = type_channels(h);
    if ((deeper && hc >= t.samples_per_pixel) || hc > t.samples_per_pixel) {
        t.color_type = h.color_type;
        t.samples_per_pixel = hc;
    }
}

} // namespace

RstConformAttribute::RstConformAttribute(RstBinarize::BinarizeCommand* strategy) : strategy_(strategy)
{
    if (!strategy)
        rst_report(RST_INVALID_ARGUMENT, "RstConformAttribute::RstConformAttribute()");
}

bool RstConformAttribute::conform(RstRead*& reader, const RstHeader& target, int mode)
{
    if (!reader)
        return false;
    RstHeader h(reader);
    if (same_colormap(target, h))
        return true;
    if (h.encode_type == RST_ENCODE_RLE) {
        if (target.encode_type == RST_ENCODE_RAW) {
            if (mode >= 1 && mode <= 3 && target.bits_per_sample == 1 && target.color_type == h.color_type)
                return true;
            if (!advance(reader, RstDecodeRLE::create(reader)))
                return false;
            h = RstHeader(reader);
        } else if (target.encode_type == RST_ENCODE_RLE) {
            return mode == 0 ? advance(reader, RstDecodeRLE::create(reader)) : true;
        }
    }
    if (target.bits_per_sample != 1 && target.bits_per_sample != 8) {
        rst_report(RST_UNSUPPORTED_OPTION, kConform);
        return false;
    }
    if (target.bits_per_sample == 1 && (target.colormap || !strategy_)) {
        rst_report(RST_INVALID_ARGUMENT, kConform);
        return false;
    }
    // A colormapped reader is expanded to its colours first: converting the colours of the entries and
    // then expanding gives the same pixels, and the widening of 1-bit samples to 0/255 would lose the
    // indices.
    if (h.colormap && !advance(reader, RstApplyColormap::create(reader)))
        return false;
    if (target.bits_per_sample == 1) {
        if (!advance(reader, RstTransformColorTo::create(reader, target.color_type)) ||
            !advance(reader, strategy_->create(reader)))
            return false;
        if (mode == 1 || (mode == 2 && target.encode_type == RST_ENCODE_RLE))
            return advance(reader, RstEncodeRLE::create(reader));
        return true;
    }
    if (!advance(reader, RstConvertBits1To8::create(reader, 0, 255)) ||
        !advance(reader, RstTransformColorTo::create(reader, target.color_type)))
        return false;
    if (target.colormap)
        return advance(reader, RstReduceColor8xNTo8CCmap::create(reader, *target.colormap));
    return true;
}

bool RstConformAttribute::conform_all(std::vector<RstRead*>& readers, int colormap_mode, int mode)
{
    if (readers.size() < 2)
        return true;
    std::size_t first = 0;
    while (first < readers.size() && !readers[first])
        ++first;
    if (first == readers.size())
        return true;
    RstHeader t(readers[first]);
    const RstHeader t0 = t;
    for (std::size_t i = first + 1; i < readers.size(); ++i) {
        if (!readers[i])
            continue;
        const RstHeader h(readers[i]);
        if (t.colormap) {
            if (same_colormap(t, h))
                continue;
            t.set_colormap(RstColormapPtr());
        } else if (colormap_mode == 1) {
            continue;
        }
        widen(t, h);
    }
    if (t.colormap)
        return true;
    if (mode == 2 && t.bits_per_sample == 1 && t.samples_per_pixel == 1)
        t.encode_type = t0.encode_type;
    for (RstRead*& r : readers)
        if (r && !conform(r, t, mode))
            return false;
    return true;
}
