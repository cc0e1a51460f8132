#include "color/RstPixelBinaryOperation.h"

#include <algorithm>
#include <new>

#include "codec/RstDecodeRLE.h"
#include "color/RstConvertBits.h"
#include "color/RstPixelUnaryOperation.h"
#include "color/RstTransformColorTo.h"
#include "core/RstReinterpret.h"
#include "geometry/RstClip.h"
#include "geometry/RstPaste.h"

namespace {

// Puts the stage made over reader in its place; false when none was made (the failing stage reported).
bool advance(RstRead*& reader, RstRead* made)
{
    if (!made)
        return false;
    reader = made;
    return true;
}

int channels_of(const RstHeader& h)
{
    return h.color_type && h.color_type->channels() > 0 ? h.color_type->channels() : h.samples_per_pixel;
}

bool convert_to(RstRead*& reader, RstColorType* target)
{
    return advance(reader, RstTransformColorTo::create(reader, target));
}

// A 1-bit image as 8-bit samples (a clear bit 0, a set bit 255, in its own colour type) converted to
// target; rows of runs are decoded first.
bool widen_to(RstRead*& reader, RstColorType* target)
{
    if (RstHeader(reader).encode_type == RST_ENCODE_RLE && !advance(reader, RstDecodeRLE::create(reader)))
        return false;
    return advance(reader, RstConvertBits1To8::create(reader, 0, 255)) && convert_to(reader, target);
}

} // namespace

bool rst_same_pixel_format(const RstHeader& a, const RstHeader& b)
{
    return a.bits_per_sample == b.bits_per_sample && a.samples_per_pixel == b.samples_per_pixel &&
           a.sample_format == 0 && b.sample_format == 0 && a.encode_type == b.encode_type &&
           (a.encode_type == RST_ENCODE_RAW || a.encode_type == RST_ENCODE_RLE) && a.color_type == b.color_type;
}

bool rst_fits_at(const RstHeader& base, const RstHeader& overlay, unsigned x, unsigned y)
{
    return std::int64_t{base.width} >= std::int64_t{x} + overlay.width &&
           std::int64_t{base.height} >= std::int64_t{y} + overlay.height;
}

bool rst_same_size_at_origin(const RstHeader& base, const RstHeader& overlay, unsigned x, unsigned y)
{
    return x == 0 && y == 0 && base.width == overlay.width && base.height == overlay.height;
}

bool rst_placed_overlaps(std::int64_t W, std::int64_t H, std::int64_t x, std::int64_t y, std::int64_t w,
                         std::int64_t h)
{
    return x < W && y < H && x + w > 0 && y + h > 0 && w > 0 && h > 0;
}

RstRead* rst_cut_to_base(RstRead* image, std::int64_t W, std::int64_t H, std::int64_t x, std::int64_t y,
                         std::int64_t w, std::int64_t h)
{
    const std::int64_t left = std::max<std::int64_t>(-x, 0);
    const std::int64_t top = std::max<std::int64_t>(-y, 0);
    const std::int64_t width = std::min(x + w, W) - std::max<std::int64_t>(x, 0);
    const std::int64_t height = std::min(y + h, H) - std::max<std::int64_t>(y, 0);
    return RstClip::create(image, static_cast<int>(std::min<std::int64_t>(left, INT32_MAX)),
                           static_cast<int>(std::min<std::int64_t>(top, INT32_MAX)),
                           static_cast<int>(std::clamp<std::int64_t>(width, -1, INT32_MAX)),
                           static_cast<int>(std::clamp<std::int64_t>(height, -1, INT32_MAX)));
}

bool rst_is_reader_pair(const std::vector<RstRead*>* readers)
{
    return readers && readers->size() == 2;
}

bool rst_same_colormap(const RstHeader& a, const RstHeader& b, bool require_equal)
{
    if (!a.colormap && !b.colormap)
        return true;
    if (!require_equal || !a.colormap || !b.colormap)
        return false;
    return a.colormap.get() == b.colormap.get() || *a.colormap == *b.colormap;
}

RstRead* RstPixelBinaryOperation::create(RstRead* base, RstRead* overlay, RstPixelBinaryOperationCommand& command,
                                         int x, int y)
{
    RstCreateGuard guard{base, overlay};
    if (!base || !overlay) {
        rst_report(RST_INVALID_ARGUMENT, "RstPixelBinaryOperation::create()");
        return nullptr;
    }
    const RstHeader b(base);
    const RstHeader o(overlay);
    if (!rst_placed_overlaps(b.width, b.height, x, y, o.width, o.height)) {
        overlay->end();
        return rst_create_end(base, guard);
    }
    return rst_create_end(command.create(base, overlay, x, y), guard);
}

RstPixelBinaryOperation::RstPixelBinaryOperation(const std::vector<RstRead*>& readers) : RstCompose(readers) {}

bool RstPixelBinaryOperation::initiate()
{
    base_row_bytes_ = base()->row_bytes();
    overlay_row_bytes_ = overlay()->row_bytes();
    overlay_row_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(std::max(overlay_row_bytes_, 1))]);
    if (!overlay_row_) {
        rst_report(RST_NO_MEMORY, "RstPixelBinaryOperation::initiate()");
        return false;
    }
    return true;
}

void RstPixelBinaryOperation::reset()
{
    base()->reset();
    overlay()->reset();
}

RstPixelBinaryOperationDifferentSize::RstPixelBinaryOperationDifferentSize(const std::vector<RstRead*>& readers,
                                                                           unsigned x, unsigned y)
    : RstPixelBinaryOperation(readers), x_(x), y_(y)
{
    const RstHeader b(base());
    const RstHeader o(overlay());
    end_row_ = std::int64_t{y} + std::max<std::int32_t>(o.height, 0);
    const std::int64_t w = std::max<std::int32_t>(o.width, 0);
    if (b.bits_per_sample == 1) {
        offset_ = static_cast<std::int32_t>(x / 8);
        shift_ = static_cast<std::int32_t>(x % 8);
        complement_shift_ = shift_ == 0 ? 0 : 8 - shift_;
        span_ = static_cast<std::int32_t>(w / 8);
        tail_bits_ = static_cast<std::int32_t>(w % 8);
    } else {
        const std::int64_t channels = std::max<std::int32_t>(b.samples_per_pixel, 0);
        offset_ = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{x} * channels, INT32_MAX));
        span_ = static_cast<std::int32_t>(std::min<std::int64_t>(w * channels, INT32_MAX));
    }
}

bool RstPixelBinaryOperationDifferentSize::initiate()
{
    if (!RstPixelBinaryOperation::initiate())
        return false;
    const RstHeader b(base());
    const RstHeader o(overlay());
    // The bytes combine touches: the span, and for 1 bit the byte or two that take the remaining bits.
    const std::int64_t touched =
        b.bits_per_sample == 1 ? (std::int64_t{shift_} + std::max<std::int32_t>(o.width, 0) + 7) / 8 : span_;
    const std::int64_t overlay_bytes = b.bits_per_sample == 1 ? (std::int64_t{o.width} + 7) / 8 : span_;
    if (base_row_bytes_ <= 0 || std::int64_t{offset_} + touched > base_row_bytes_ || overlay_bytes > overlay_row_bytes_ ||
        base_row_bytes_ != b.line_bytes() || overlay_row_bytes_ != o.line_bytes()) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstPixelBinaryOperationDifferentSize::initiate()");
        return false;
    }
    return true;
}

int RstPixelBinaryOperationDifferentSize::read(unsigned char* row)
{
    if (base()->read(row) != base_row_bytes_)
        return 0;
    if (row_ >= y_ && row_ < end_row_) {
        if (overlay()->read(overlay_row_.get()) != overlay_row_bytes_)
            return 0;
        combine(row);
    }
    ++row_;
    return base_row_bytes_;
}

int RstPixelBinaryOperationDifferentSize::skip(unsigned n)
{
    if (n == 0)
        return 0;
    const int k = base()->skip(n);
    if (k <= 0)
        return 0;
    const std::int64_t covered = rst_rows_met(row_, k, y_, end_row_);
    if (covered > 0)
        overlay()->skip(static_cast<unsigned>(covered));
    row_ += k;
    return k;
}

void RstPixelBinaryOperationDifferentSize::reset()
{
    row_ = 0;
    RstPixelBinaryOperation::reset();
}

void RstPixelBinaryOperationCommandBasic::apply_colormaps(RstRead*& base, RstRead*& overlay)
{
    // Colormapped images are expanded to their colours; without an expanding stage in this library such
    // a pair is refused.
    if (RstHeader(base).colormap || RstHeader(overlay).colormap)
        rst_report(RST_UNSUPPORTED_INPUT, "RstPixelBinaryOperationCommandBasic::apply_colormaps()");
}

bool RstPixelBinaryOperationCommandBasic::accepts(const RstHeader& h)
{
    const bool layout = (h.bits_per_sample == 1 && h.samples_per_pixel == 1) ||
                        (h.bits_per_sample == 8 &&
                         (h.samples_per_pixel == 1 || h.samples_per_pixel == 3 || h.samples_per_pixel == 4));
    return layout && h.sample_format == 0 && (h.encode_type == RST_ENCODE_RAW || h.encode_type == RST_ENCODE_RLE);
}

bool RstPixelBinaryOperationCommandBasic::change_depth_color(RstRead*& base, RstRead*& overlay)
{
    const RstHeader b(base);
    const RstHeader o(overlay);
    if (!accepts(b) || !accepts(o)) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstPixelBinaryOperationCommandBasic::change_depth_color()");
        return false;
    }
    if (b.bits_per_sample == o.bits_per_sample && b.color_type == o.color_type) {
        if (b.samples_per_pixel != o.samples_per_pixel)
            rst_report(RST_UNSUPPORTED_OPTION, "RstPixelBinaryOperationCommand::unify_attribute()");
        return false;
    }
    const auto gray = [](const RstColorType* t) { return t && t->is_gray(); };
    const auto gray_reverse = [](const RstColorType* t) { return t && t->is_gray_reverse(); };
    if (b.bits_per_sample == 1 && o.bits_per_sample == 1) {
        if ((gray(b.color_type) && gray_reverse(o.color_type)) || (gray_reverse(b.color_type) && gray(o.color_type))) {
            RstRead* complemented = RstPixelNot::create(overlay);
            if (!complemented) {
                rst_report(RST_NO_MEMORY, "RstPixelBinaryOperationCommand::unify_attribute()");
                return false;
            }
            overlay = complemented;
        }
        RstHeader relabelled(overlay);
        relabelled.color_type = b.color_type;
        if (RstReinterpret* r = RstReinterpret::create(overlay, relabelled))
            overlay = r;
        return false;
    }
    if (b.bits_per_sample == o.bits_per_sample) {
        // Two 8-bit images: the one with fewer channels takes the other's colour type.
        if (channels_of(b) < channels_of(o))
            return convert_to(base, o.color_type);
        convert_to(overlay, b.color_type);
        return false;
    }
    // One 1-bit and one 8-bit image: the 1-bit one becomes samples of 0 and 255 in the other's colour type.
    if (b.bits_per_sample == 1)
        return widen_to(base, o.color_type);
    widen_to(overlay, b.color_type);
    return false;
}

bool RstPixelBinaryOperationCommand::unify_attribute(RstRead*& base, RstRead*& overlay, int& x, int& y)
{
    const RstHeader b(base);
    const RstHeader o(overlay);
    if (!accepts(b) || !accepts(o)) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstPixelBinaryOperationCommand::unify_attribute()");
        return false;
    }
    if (RstRead* cut = rst_cut_to_base(overlay, b.width, b.height, x, y, o.width, o.height))
        overlay = cut;
    x = std::max(x, 0);
    y = std::max(y, 0);
    return change_depth_color(base, overlay);
}

void RstPixelOpaqueCommand::apply_colormaps(RstRead*& base, RstRead*& overlay)
{
    const RstHeader b(base);
    const RstHeader o(overlay);
    const bool keep_indices = b.bits_per_sample == o.bits_per_sample && b.samples_per_pixel == o.samples_per_pixel &&
                              b.colormap && o.colormap && rst_same_colormap(b, o, true);
    if (!keep_indices)
        RstPixelBinaryOperationCommandBasic::apply_colormaps(base, overlay);
}

RstRead* RstPixelOpaqueCommand::create(RstRead* base, RstRead* overlay, int x, int y)
{
    RstCreateGuard guard{base, overlay};
    if (!base || !overlay) {
        rst_report(RST_INVALID_ARGUMENT, "RstPixelOpaqueCommand::create()");
        return nullptr;
    }
    apply_colormaps(base, overlay);
    unify_attribute(base, overlay, x, y);
    const std::vector<RstRead*> pair{base, overlay};
    return rst_create_end(RstPaste::create(&pair, static_cast<unsigned>(x), static_cast<unsigned>(y)), guard);
}
