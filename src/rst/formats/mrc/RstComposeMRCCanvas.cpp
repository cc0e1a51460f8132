#include "formats/mrc/RstComposeMRCCanvas.h"
#include <algorithm>
#include <cmath>
#include <new>
#include "codec/RstByteDecode.h"
#include "codec/RstDecodeCCITT.h"
#include "codec/RstDecodeRLE.h"
#include "codec/RstGenerateConstantColorRaster.h"
#include "codec/RstUnPackBits.h"
#include "core/RstRowCode.h"
#include "color/RstApplyColormap.h"
#include "color/RstConvertBits.h"
#include "color/RstPixelBinaryOperation.h"
#include "color/RstPixelConditionalOperation.h"
#include "color/RstTransformColorTo.h"
#include "core/RstReadProcessBridge.h"
#include "core/RstReinterpret.h"
#include "formats/RstReadJPEG.h"
#include "formats/mrc/RstBlankAfterDataEnd.h"
#include "geometry/RstScale.h"
#include "tarvel/RstJBIG.h"

namespace {

const char* const kCreate = "RstComposeMRCCanvas::create()";

int bits_of(RstRead* r) { return RstHeader(r).bits_per_sample; }

} // namespace

// ---- The visitor ----

int RstComposeMRCCanvas::MRCObjectVisitor::geometry(const RstMRCRect& r, Place& place) const
{
    double w = std::trunc(double(r.width()) * x_ratio_ + 0.5);
    double h = std::trunc(double(r.height()) * y_ratio_ + 0.5);
    if (!(w >= 1) || !(h >= 1))
        return 0;
    double x = double(rst_round_away(double(r.x0) * x_ratio_));
    double y = double(rst_round_away(double(r.y0) * y_ratio_));
    // Wholly outside the page: nothing to show.
    if (x >= double(width_) || y >= double(height_) || x + w <= 0 || y + h <= 0)
        return 0;
    if (w > double(RstMRCLimits::max_side) || h > double(RstMRCLimits::max_side))
        return -1;
    place.width = int(w);
    place.height = int(h);
    place.x = int(x);
    place.y = int(y);
    return 1;
}

namespace {

// The decoder of a coded object, or null (reported) after a failure; the chain stays held either way.
bool stack_decoder(RstEndPtr<RstRead>& r, int coding)
{
    switch (coding) {
    case RST_ENCODE_MH:
        return rst_stack_on(r, RstDecodeMH::create(r.get())) && rst_stack_on(r, RstDecodeRLE::create(r.get()));
    case RST_ENCODE_MR:
        return rst_stack_on(r, RstDecodeMR::create(r.get())) && rst_stack_on(r, RstDecodeRLE::create(r.get()));
    case RST_ENCODE_MMR:
        return rst_stack_on(r, RstDecodeMMR::create(r.get())) && rst_stack_on(r, RstDecodeRLE::create(r.get()));
    case RST_ENCODE_JPEG:
        return rst_stack_on(r, RstReadProcessBridge<RstReadJPEG>::create(r.get(), RstReadJPEGCreator()));
    case RST_ENCODE_JBIG:
        return rst_stack_on(r, RstReadProcessBridge<RstReadJBIGT85>::create(r.get(), RstReadJBIGT85Creator(nullptr)));
    case RST_ENCODE_SUN_RLE:
        return rst_stack_on(r, RstByteDecode::create(r.get()));
    case RST_ENCODE_PACKBITS:
        return rst_stack_on(r, RstUnPackBits::create(r.get()));
    case RST_ENCODE_RLE:
        return rst_stack_on(r, RstDecodeRLE::create(r.get()));
    default:
        rst_report(RST_UNSUPPORTED_OPTION, "RstComposeMRCCanvas::MRCObjectVisitor::decode()");
        return false;
    }
}

// The JPEG decoder names its lines by the stream: YCbCr where the components were colour-transformed,
// and otherwise gray (one component) or RGB (three, marked untransformed). Untransformed components are
// the object's own colour model (Lab, L*, YCbCr stored as they are): the lines take the object's colour
// type when its channels agree. Transformed lines keep YCbCr. False after a report, the chain still held.
bool keep_object_colour(RstEndPtr<RstRead>& r, RstColorType* object)
{
    RstHeader h(r.get());
    const bool untransformed = h.color_type && (h.color_type->is_gray() || h.color_type->is_rgb());
    if (!untransformed || !object || object == h.color_type || object->channels() < 1 ||
        object->channels() != h.color_type->channels() || h.samples_per_pixel != object->channels())
        return true;
    h.color_type = object;
    return rst_stack_on(r, RstReinterpret::create(r.get(), h));
}

} // namespace

bool RstComposeMRCCanvas::MRCObjectVisitor::decode(RstEndPtr<RstRead>& r)
{
    const RstHeader coded(r.get());
    if (coded.encode_type == RST_ENCODE_RAW)
        return true;
    if (!stack_decoder(r, coded.encode_type))
        return false;
    if (coded.encode_type == RST_ENCODE_JPEG && !keep_object_colour(r, coded.color_type))
        return false;
    // Rows past the end of an object's coded data are blank and cost nothing to make or pass over.
    return rst_stack_on(r, RstBlankAfterDataEnd::create(r.get()));
}

bool RstComposeMRCCanvas::MRCObjectVisitor::scale(RstEndPtr<RstRead>& r, int width, int height)
{
    RstHeader h(r.get());
    if (h.width == width && h.height == height)
        return true;
    if (width < 1) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstComposeMRCCanvas::MRCObjectVisitor::scale()");
        return false;
    }
    return rst_stack_on(r, strategy_.scale(r.get(), width, unsigned(height)));
}

bool RstComposeMRCCanvas::MRCObjectVisitor::match_canvas(RstEndPtr<RstRead>& object)
{
    RstHeader oh(object.get());
    if (first_) {
        if (bits_of(current_.get()) == 1 && oh.bits_per_sample == 8 &&
            !rst_stack_on(current_, RstConvertBits1To8::create(current_.get(), 0, 255)))
            return false;
        if (!rst_stack_on(current_, RstTransformColorTo::create(current_.get(), oh.color_type)))
            return false;
    }
    return rst_stack_on(current_, RstApplyColormap::create(current_.get())) &&
           rst_stack_on(object, RstApplyColormap::create(object.get()));
}

bool RstComposeMRCCanvas::MRCObjectVisitor::threshold_canvas(RstEndPtr<RstRead>& object)
{
    if (first_ && bits_of(object.get()) < bits_of(current_.get()))
        return rst_stack_on(current_, RstConvertBits8To1Threshold::create(current_.get(), 127));
    return true;
}

bool RstComposeMRCCanvas::MRCObjectVisitor::scale_mask(RstEndPtr<RstRead>& mask, int width, int height,
                                                       RstEndPtr<RstRead>& foreground)
{
    RstHeader h(mask.get());
    if (h.width == width && h.height == height)
        return true;
    if (width < 1) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstComposeMRCCanvas::MRCObjectVisitor::scale_mask()");
        return false;
    }
    if (std::max(bits_of(current_.get()), bits_of(foreground.get())) == 8)
        return rst_stack_on(mask, RstConvertBits1To8::create(mask.get(), 0, 255)) &&
               rst_stack_on(mask, RstScalePP::create(mask.get(), width, unsigned(height))) &&
               rst_stack_on(mask, RstConvertBits8To1EDType1::create(mask.get()));
    return rst_stack_on(mask, RstScaleNN::create(mask.get(), width, unsigned(height)));
}

bool RstComposeMRCCanvas::MRCObjectVisitor::paste(RstEndPtr<RstRead>& mask, RstEndPtr<RstRead>& foreground,
                                                  const Place& place)
{
    RstRead* made;
    if (mask) {
        RstPixelConditionalOPCommand<RstPixelOperator::Opaque> command;
        made = RstPixelConditionalOperation::create(current_.get(), mask.get(), foreground.get(), command, place.x,
                                                    place.y);
    } else {
        RstPixelOpaqueCommand command;
        made = RstPixelBinaryOperation::create(current_.get(), foreground.get(), command, place.x, place.y);
    }
    if (!made)
        return false;
    current_.release();
    mask.release();
    foreground.release();
    current_.reset(made);
    first_ = false;
    return true;
}

int RstComposeMRCCanvas::MRCObjectVisitor::finish(int saved, bool ok)
{
    RstStatusHolder* holder = RstStatusHolder::instance();
    int last = holder->exchange_code(saved);
    if (!ok && last > 0)
        last = RST_FAILURE;
    if (last <= 0)
        holder->exchange_code(last);
    else
        rst_exchange_row_code(saved_row_); // a header warning put back is not a row's fault
    return last;
}

bool RstComposeMRCCanvas::MRCObjectVisitor::begin(const RstMRCRect& r, Place& place, int& saved, int& result)
{
    RstStatusHolder* holder = RstStatusHolder::instance();
    int g = geometry(r, place);
    if (g == 0) {
        result = holder->code > 0 ? holder->code : RST_OK;
        return false;
    }
    saved_row_ = rst_last_row_code();
    saved = holder->exchange_code(RST_OK);
    if (g < 0) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstComposeMRCCanvas::MRCObjectVisitor::scale()");
        result = finish(saved, false);
        return false;
    }
    return true;
}

template <typename Draw>
int RstComposeMRCCanvas::MRCObjectVisitor::draw_object(const RstMRCRect& r, Draw&& draw)
{
    Place place;
    int saved = RST_OK;
    int result = RST_OK;
    if (!begin(r, place, saved, result))
        return result;
    return finish(saved, draw(place));
}

int RstComposeMRCCanvas::MRCObjectVisitor::visit_unmasked_image(RstMRCCanvas::UnmaskedImage& object)
{
    return draw_object(object.rect(), [&](const Place& place) {
        RstEndPtr<RstRead> image(object.image().create_reader());
        RstEndPtr<RstRead> no_mask;
        return image && decode(image) && scale(image, place.width, place.height) && match_canvas(image) &&
               threshold_canvas(image) && paste(no_mask, image, place);
    });
}

int RstComposeMRCCanvas::MRCObjectVisitor::visit_masked_image(RstMRCCanvas::MaskedImage& object)
{
    return draw_object(object.rect(), [&](const Place& place) {
        RstEndPtr<RstRead> mask(object.mask().create_reader());
        RstEndPtr<RstRead> image(object.image().create_reader());
        if (!mask || !image)
            return false;
        if (bits_of(mask.get()) != 1) {
            rst_report(RST_UNSUPPORTED_INPUT, "RstComposeMRCCanvas::visit_masked_image()");
            return false;
        }
        return decode(mask) && decode(image) && scale(image, place.width, place.height) && match_canvas(image) &&
               threshold_canvas(image) && scale_mask(mask, place.width, place.height, image) &&
               paste(mask, image, place);
    });
}

int RstComposeMRCCanvas::MRCObjectVisitor::visit_masked_color(RstMRCCanvas::MaskedColor& object)
{
    return draw_object(object.rect(), [&](const Place& place) {
        RstEndPtr<RstRead> mask(object.mask().create_reader());
        if (!mask)
            return false;
        if (bits_of(mask.get()) != 1) {
            rst_report(RST_UNSUPPORTED_INPUT, "RstComposeMRCCanvas::visit_masked_color()");
            return false;
        }
        if (!decode(mask))
            return false;
        const RstMRCCanvas::ConstantColor& colour = object.color();
        RstHeader ch;
        ch.width = place.width;
        ch.height = place.height;
        ch.bits_per_sample = int(std::max(colour.bits_per_sample(), unsigned(bits_of(current_.get()))));
        ch.samples_per_pixel = int(colour.bytes().size());
        ch.color_type = colour.color_type();
        ch.encode_type = RST_ENCODE_RAW;
        RstEndPtr<RstRead> raster(RstGenerateConstantColorRaster(ch, colour.bytes().data()));
        return raster && match_canvas(raster) && scale_mask(mask, place.width, place.height, raster) &&
               paste(mask, raster, place);
    });
}

// ---- The stage ----

RstRead* RstComposeMRCCanvas::create(RstMRCCanvas* canvas, double scale, RstScale::ScaleCommand& strategy)
{
    if (!canvas || !(scale > 0) || !std::isfinite(scale)) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    double w = std::trunc(double(canvas->width()) * scale + 0.5);
    double h = std::trunc(double(canvas->height()) * scale + 0.5);
    if (w > double(RstMRCLimits::max_side) || h > double(RstMRCLimits::max_side)) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    return create(canvas, unsigned(w), unsigned(h), strategy);
}

RstRead* RstComposeMRCCanvas::create(RstMRCCanvas* canvas, unsigned width, unsigned height,
                                     RstScale::ScaleCommand& strategy)
{
    if (!canvas || !RstMRCLimits::size_within(width, height) || canvas->width() == 0 || canvas->height() == 0 ||
        canvas->object_count() > RstMRCLimits::max_objects) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstMRCCanvas::ConstantColor& base = canvas->base_color();
    RstHeader bh;
    bh.width = int(width);
    bh.height = int(height);
    bh.bits_per_sample = int(base.bits_per_sample());
    bh.samples_per_pixel = int(base.bytes().size());
    bh.color_type = base.color_type();
    bh.encode_type = RST_ENCODE_RAW;
    RstRead* raster = base.bytes().empty() ? nullptr : RstGenerateConstantColorRaster(bh, base.bytes().data());
    if (!raster) {
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
    MRCObjectVisitor visitor(raster, width, height, strategy, double(width) / double(canvas->width()),
                             double(height) / double(canvas->height()));
    // An object whose data ended (or broke off, or whose fax lines lost their place) while the chain was
    // made, its first rows read ahead, has reported it once; the page keeps that as its last code, so that a caller knows its rows from there
    // on are blank. Other warnings of a visit stay with the visit.
    int data_ended = RST_OK;
    for (std::size_t i = 0; i < canvas->object_count(); ++i) {
        const int visited = canvas->object(i)->accept(visitor);
        if (visited <= 0) {
            rst_report(RST_NO_MEMORY, kCreate);
            return nullptr;
        }
        if (rst_rows_not_from_data(visited))
            data_ended = visited;
    }
    // Held until the stage over it is made: the guard leaves the chain to us when it is not, or throws.
    RstEndPtr<RstRead> composed(visitor.take());
    if (!composed)
        return nullptr;
    RstCreateGuard guard(composed.get());
    RstRead* made = rst_create_end(new (std::nothrow) RstComposeMRCCanvas(composed.get(), canvas), guard);
    if (!made)
        return nullptr;
    composed.release();
    if (data_ended != RST_OK) {
        if (RstStatusHolder* holder = RstStatusHolder::instance())
            holder->exchange_code(data_ended);
    }
    return made;
}

RstComposeMRCCanvas::~RstComposeMRCCanvas()
{
    if (owns_canvas_ && canvas_) {
        canvas_->release();
        canvas_ = nullptr;
    }
}

bool RstComposeMRCCanvas::initiate()
{
    owns_canvas_ = true;
    return true;
}
