/*
 * Turns rows of 8-bit pixels with three or four samples into rows of one-byte colormap indices,
 * delivered with the target colormap in the header. The three-sample creates accept a colormap in
 * several forms, and all end in the one taking a ready index table, which builds the stage; its
 * read then looks up one pixel at a time. Four-sample images take no lookup of their own: image
 * and colormap are both brought to RGB, reduced there, and the result is relabelled with the
 * original colormap. Each create holds a guard on its input and dismisses it only on success.
 */
#include "color/RstReduceColor.h"

#include <cstring>
#include <new>

#include "color/RstTransformColorTo.h"
#include "core/RstReadRaw.h"
#include "core/RstReinterpret.h"

namespace {

// Reports from the three-sample reduction inside the four-sample chain carry this name too.
constexpr const char* k8x3 = "RstReduceColor8x3To8CCmap::create()";
constexpr int kCubeBits = 5;

// Uncoded 8-bit integer rows of `samples` samples.
bool is_8bit_rows(const RstHeader& h, int samples)
{
    return h.bits_per_sample == 8 && h.samples_per_pixel == samples && h.encode_type == RST_ENCODE_RAW &&
           h.sample_format == 0 && h.width >= 0 && h.line_bytes() >= 0;
}

// The input checks shared by the 8x3 creates: false after the report.
bool check_8x3(RstRead* upstream)
{
    // The null test must come first, since the next check reads the header from upstream.
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, k8x3);
        return false;
    }
    if (!is_8bit_rows(RstHeader(upstream), 3)) {
        rst_report(RST_UNSUPPORTED_INPUT, k8x3);
        return false;
    }
    return true;
}

// A target colormap of 8-bit RGB entries, at least one of them: an empty one has no index to give.
bool target_fits(const RstColormapPtr& colormap)
{
    return rst_colormap_is_8bit(colormap, 3) && colormap->entry_count() > 0;
}

} // namespace

RstColormapPtr rst_copy_colormap(const RstColormap& colormap, const char* where)
{
    RstColormapPtr copy(new (std::nothrow) RstColormap(colormap.bits_per_component(), colormap.components_per_entry(),
                                                       colormap.entry_count(), colormap.entries()));
    // The object can exist while its entry storage does not, so both are tested before the copy is
    // handed out.
    if (!copy || !copy->entries()) {
        rst_report(RST_NO_MEMORY, where);
        return {};
    }
    return copy;
}

RstReduceColor8xNTo8C::RstReduceColor8xNTo8C(RstRead* upstream, RstColormapPtr colormap)
    : RstProcess(upstream), colormap_(std::move(colormap))
{
    const RstHeader h(upstream);
    width_ = std::uint32_t(h.width);
    input_line_bytes_ = h.line_bytes64();
    const int rb = upstream->row_bytes();
    // A constructor cannot return a failure, so a null buffer is its sign; a row size of zero or
    // less ends in the same report as a failed allocation.
    input_row_.reset(rb > 0 ? new (std::nothrow) unsigned char[std::size_t(rb)] : nullptr);
    if (!input_row_)
        rst_report(RST_NO_MEMORY, "RstReduceColor8xNTo8C::RstReduceColor8xNTo8C()");
}

void RstReduceColor8xNTo8C::header(RstHeader& out)
{
    upstream()->header(out);
    out.samples_per_pixel = 1;
    out.set_colormap(colormap_);
}

RstRead* RstReduceColor8x3To8CCmap::create(RstRead* upstream, const RstColormapIndexTable& table)
{
    RstCreateGuard guard(upstream);
    if (!check_8x3(upstream))
        return nullptr;
    // The table's validity is tested before its colormap is asked for.
    if (!table.valid() || !target_fits(table.colormap())) {
        rst_report(RST_INVALID_ARGUMENT, k8x3);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstReduceColor8x3To8CCmap(upstream, table), guard);
}

RstRead* RstReduceColor8x3To8CCmap::create(RstRead* upstream, const RstColormapPtr& colormap)
{
    RstCreateGuard guard(upstream);
    if (!check_8x3(upstream))
        return nullptr;
    if (!target_fits(colormap)) {
        rst_report(RST_INVALID_ARGUMENT, k8x3);
        return nullptr;
    }
    RstRead* made = create(upstream, RstColormapIndexTable(colormap, kCubeBits));
    // The inner create settles only its own guard, so this one has to be dismissed separately.
    if (made)
        guard.dismiss();
    return made;
}

RstRead* RstReduceColor8x3To8CCmap::create(RstRead* upstream, const RstColormap& colormap)
{
    RstCreateGuard guard(upstream);
    if (!check_8x3(upstream))
        return nullptr;
    if (colormap.bits_per_component() != 8 || colormap.components_per_entry() != 3 || colormap.entry_count() <= 0) {
        rst_report(RST_INVALID_ARGUMENT, k8x3);
        return nullptr;
    }
    // The stage outlives this call and the caller keeps its colormap, so the table is built on a
    // copy.
    RstColormapPtr copy = rst_copy_colormap(colormap, k8x3);
    if (!copy)
        return nullptr;
    RstRead* made = create(upstream, copy);
    if (made)
        guard.dismiss();
    return made;
}

int RstReduceColor8x3To8CCmap::read(unsigned char* line)
{
    // Anything but a full row gives 0 and leaves line untouched. A row 10 pixels wide takes 30
    // sample bytes in, writes 10 indices and returns 10.
    if (upstream()->read(input_row_.get()) != input_line_bytes_)
        return 0;
    const unsigned char* p = input_row_.get();
    for (std::uint32_t x = 0; x < width_; ++x, p += 3)
        line[x] = table_.lookup(p[0], p[1], p[2]);
    return int(width_);
}

RstRead* RstReduceColor8xNTo8CCmap::create(RstRead* upstream, const RstColormap& colormap)
{
    constexpr const char* kCreate = "RstReduceColor8xNTo8CCmap::create()";
    RstCreateGuard guard(upstream);
    const int c = colormap.components_per_entry();
    if (!upstream || colormap.bits_per_component() != 8 || (c != 3 && c != 4)) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader h(upstream);
    if (h.bits_per_sample != 8 || (h.samples_per_pixel != 3 && h.samples_per_pixel != 4)) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    // Both shapes are acceptable alone but must agree: a four-sample image with a three-component
    // colormap is an invalid argument, not an unsupported input.
    if (h.samples_per_pixel != c) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    RstRead* made = c == 3 ? RstReduceColor8x3To8CCmap::create(upstream, colormap)
                           : RstReduceColor8x4To8CCmap::create(upstream, colormap);
    if (made)
        guard.dismiss();
    return made;
}

RstRead* RstReduceColor8x4To8CCmap::create(RstRead* upstream, const RstColormap& colormap)
{
    constexpr const char* kCreate = "RstReduceColor8x4To8CCmap::create()";
    RstCreateGuard guard(upstream);
    if (!upstream || colormap.bits_per_component() != 8 || colormap.components_per_entry() != 4) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader in(upstream);
    if (!is_8bit_rows(in, 4)) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    RstColormapPtr copy = rst_copy_colormap(colormap, kCreate);
    if (!copy)
        return nullptr;

    // The colormap in RGB, through a one-pixel image carrying it.
    RstColormapPtr rgb_colormap;
    {
        static const unsigned char index0 = 0;
        RstHeader one;
        one.width = one.height = 1;
        one.bits_per_sample = 8;
        one.samples_per_pixel = 1;
        // The probe takes the image's sample format and colour type, so the colormap entries are
        // converted to RGB as colours of the same kind as the pixels.
        one.sample_format = in.sample_format;
        one.color_type = in.color_type;
        one.set_colormap(copy);
        RstEndPtr<RstRead> probe(RstReadRawFromByteArray::create(&index0, one, 1, false, false));
        if (!probe)
            return nullptr;
        RstRead* converted = RstTransformColorTo::create(probe.get(), rst_color_type_rgb());
        if (!converted)
            return nullptr;
        // The converted stage now stands on the raw reader, so the holder lets go of the reader
        // without ending it, then takes the top of the chain.
        probe.release();
        probe.reset(converted);
        rgb_colormap = RstHeader(converted).colormap;
        if (!rst_colormap_is_8bit(rgb_colormap, 3)) {
            rst_report(RST_INVALID_ARGUMENT, kCreate);
            return nullptr;
        }
    }

    // A step that fails leaves the steps before it linked above the upstream, which its holder frees with
    // it.
    RstRead* rgb = RstTransformColorTo::create(upstream, rst_color_type_rgb());
    RstRead* indexed = rgb ? RstReduceColor8x3To8CCmap::create(rgb, rgb_colormap) : nullptr;
    RstRead* back = indexed ? RstTransformColorTo::create(indexed, in.color_type) : nullptr;
    if (!back)
        return nullptr;
    RstHeader h(back);
    // Going to RGB and back need not restore the exact entries, so the header gets the copy of the
    // caller's colormap. The indices stay right as long as entry i of the RGB colormap came from
    // entry i of that copy.
    h.set_colormap(copy);
    RstRead* done = RstReinterpret::create(back, h);
    if (!done)
        return nullptr;
    guard.dismiss();
    return done;
}
