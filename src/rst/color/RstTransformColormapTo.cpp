#include "color/RstTransformColormapTo.h"

#include <new>

#include "color/RstApplyColormap.h"
#include "color/RstTransformColorTo.h"
#include "core/RstWriteColormap.h"

RstRead* RstTransformColormapTo::create(RstRead* upstream, RstColorType* target)
{
    return create(upstream, target, rst_default_lab_encoding());
}

RstRead* RstTransformColormapTo::create(RstRead* upstream, RstColorType* target, const RstLabEncoding& lab)
{
    RstCreateGuard guard(upstream);
    if (!upstream || !target || !RstHeader(upstream).colormap.get()) {
        rst_report(RST_INVALID_ARGUMENT, "RstTransformColormapTo::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstTransformColormapTo(upstream, target, lab), guard);
}

void RstTransformColormapTo::header(RstHeader& out)
{
    upstream()->header(out);
    out.set_colormap(converted_);
    out.color_type = target_;
}

bool RstTransformColormapTo::initiate()
{
    constexpr const char* kInitiate = "RstTransformColormapTo::initiate()";
    const RstHeader h(upstream());
    if (!h.colormap.get()) {
        rst_report(RST_NO_MEMORY, kInitiate);
        return false;
    }
    // The colormap reader reads the input's colormap in place; h keeps it alive meanwhile.
    RstRead* entries = RstReadColormap::create(h);
    RstRead* converted = entries ? RstTransformColorTo::create(entries, target_, lab_) : nullptr;
    RstWrite* writer = converted ? RstWriteColormap::create(converted, converted_) : nullptr;
    if (!writer || !converted_.get()) {
        if (writer)
            writer->end();
        rst_report(RST_NO_MEMORY, kInitiate);
        return false;
    }
    int r;
    while ((r = writer->write()) > 0) {
    }
    writer->end();
    if (r < 0 || !converted_.get()) {
        converted_.reset();
        rst_report(RST_NO_MEMORY, kInitiate);
        return false;
    }
    return true;
}
