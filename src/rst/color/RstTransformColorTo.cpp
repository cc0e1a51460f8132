/*
 * Converts an image from its own colour type to another by stacking reader stages. recipe holds
 * the direct conversions and, where a pair has none, goes through an intermediate type with via,
 * which calls recipe for each half. RstTransformColorTo::create finds the source type and sends
 * colormapped images elsewhere. RstPixelColorUInt runs the same chain on a single pixel and keeps
 * it for repeated calls with one target, and RstWhiteBlackPixel uses that to express two RGB
 * colours in a given type.
 */
#include "color/RstTransformColorTo.h"

#include <algorithm>
#include <memory>
#include <new>

#include "color/CtLUT.h"
#include "color/RstAppendChannelMaxValue.h"
#include "color/RstConvertBits.h"
#include "color/RstExtendChannel.h"
#include "color/RstReverseGray.h"
#include "color/RstSelectChannel.h"
#include "color/RstTransformColorHSL.h"
#include "color/RstTransformColorLab.h"
#include "color/RstTransformColorMatrix.h"
#include "color/RstTransformColorYCbCrToRGBByIPP.h"
#include "color/RstTransformColormapTo.h"
#include "core/RstReadRaw.h"

namespace {

constexpr const char* kCreate = "RstTransformColorTo::create()";

// v lists the elements row by row and must hold rows x cols of them. For an affine matrix, both
// counts include the extra row and column.
RstNumMatrixD make(unsigned rows, unsigned cols, std::initializer_list<double> v, bool affine)
{
    return RstNumMatrixD(rows, cols, v.begin(), affine);
}

// The Y row of sRGB (D65) to XYZ: the primaries' luminance weights.
RstNumMatrixD luminance()
{
    const RstNumMatrixD m = rst_srgb_to_xyz_matrix();
    return RstNumMatrixD(1, 3, m.values() + 3);
}

RstColorType* gray() { return rst_color_type_gray(); }
RstColorType* gray_rev() { return rst_color_type_gray_reverse(); }
RstColorType* rgb() { return rst_color_type_rgb(); }

// The matrix is read only during the call, so cmyk_to_gray can pass its local product.
RstRead* matrix_step(RstRead* up, const RstNumMatrixD& m, RstColorType* target)
{
    return RstTransformColorMatrix::create(up, RstNumMatrixD(m), target);
}

// Tabulates the curve for 8-bit samples; other depths are refused before a table is made.
RstRead* lstar_table(RstRead* up, bool to_lstar, RstColorType* target)
{
    RstCreateGuard guard(up);
    const RstHeader h(up);
    if (h.sample_format != 0 || h.bits_per_sample != 8) {
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    ColorTransformer* t = nullptr;
    if (to_lstar) {
        const CtGammaToLstar curve(2.2, 1);
        t = new (std::nothrow) CtTablizedLUT<UIntNBit<8>, UIntNBit<8>>(curve);
    } else {
        const CtLstarToGamma curve(2.2, 1);
        t = new (std::nothrow) CtTablizedLUT<UIntNBit<8>, UIntNBit<8>>(curve);
    }
    if (!t || !t->valid()) {
        delete t;
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
    guard.dismiss();
    return RstTransformColor::create(up, t, target);
}

// Multiplies the luminance row by the CMYK to RGB matrix, so that one stage does the work of two.
// As R = 1 - C - K and so on, gray is the sum of the weights x (1 - ink - K).
RstRead* cmyk_to_gray(RstRead* up, bool reverse, RstColorType* target)
{
    RstCreateGuard guard(up);
    const RstNumMatrixD& y = rst_luminance_row();
    RstNumMatrixD lum = y.augmented();
    lum.set_affine(true);
    // Negated weights and an offset of 1 give 1 - gray. With weights that add up to 1, paper white
    // (no ink) comes out as 0 and full K alone as 1.
    if (reverse) {
        lum.set(0, 0, -y(0, 0));
        lum.set(0, 1, -y(0, 1));
        lum.set(0, 2, -y(0, 2));
        lum.set(0, 3, 1);
    }
    const RstNumMatrixD product = lum * rst_cmyk_to_rgb_matrix();
    if (product.rows() == 0 || product.cols() == 0) {
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
    guard.dismiss();
    return matrix_step(up, product, target);
}

// Declared ahead because via and recipe call each other.
RstRead* recipe(RstRead* up, RstColorType* src, RstColorType* target, const RstLabEncoding& lab);

// up to via, then via to target.
RstRead* via(RstRead* up, RstColorType* src, RstColorType* mid, RstColorType* target, const RstLabEncoding& lab)
{
    RstRead* r = recipe(up, src, mid, lab);
    return r ? recipe(r, mid, target, lab) : nullptr;
}

// Types are compared by address, so each must be a single shared object. The recursion ends
// because every detour leads towards a pair with a direct step: lstar to cmyk runs lstar, gray,
// gray_rev, cmyk. A new detour must keep this property, or two types could send the image back and
// forth without end.
RstRead* recipe(RstRead* up, RstColorType* src, RstColorType* target, const RstLabEncoding& lab)
{
    if (src == target)
        return up;
    if (src == gray()) {
        if (target == gray_rev())
            return RstReverseGray::create(up, target);
        if (target == rgb())
            return matrix_step(up, rst_gray_to_rgb_matrix(), target);
        if (target == rst_color_type_lstar())
            return lstar_table(up, true, target);
        // gray_rev has a single step to cmyk, so gray is reversed first. That step must stay
        // direct, since gray_rev sends its other targets back through gray.
        if (target == rst_color_type_cmyk())
            return via(up, src, gray_rev(), target, lab);
        return via(up, src, rgb(), target, lab);
    }
    if (src == gray_rev()) {
        if (target == gray())
            return RstReverseGray::create(up, target);
        if (target == rst_color_type_cmyk())
            return RstExtendChannel::create(up, 3, 4, target);
        return via(up, src, gray(), target, lab);
    }
    if (src == rst_color_type_lstar()) {
        if (target == gray())
            return lstar_table(up, false, target);
        return via(up, src, gray(), target, lab);
    }
    if (src == rgb()) {
        if (target == gray())
            return matrix_step(up, rst_luminance_row(), target);
        if (target == gray_rev())
            return via(up, src, gray(), target, lab);
        if (target == rst_color_type_cmy())
            return RstReverseRGB::create(up, target);
        if (target == rst_color_type_cmyk()) {
            // The matrix takes four channels, the fourth being the appended maximum: C, M and Y
            // become that maximum minus R, G and B, and K becomes 1 minus it, which is 0. Pure red
            // (1, 0, 0) gives (0, 1, 1, 0).
            RstRead* r = RstAppendChannelMaxValue::create(up, target);
            return r ? matrix_step(r, rst_rgbmax_to_cmyk_matrix(), target) : nullptr;
        }
        if (target == rst_color_type_ycbcr())
            return matrix_step(up, rst_rgb_to_ycbcr_matrix(), target);
        if (target == rst_color_type_hsl())
            return RstTransformColorRGBToHSL::create(up, target);
        // The caller's lab encoding applies only to the ITU type; this one has a fixed encoding,
        // and the way back to rgb below must use the same.
        if (target == rst_color_type_lab())
            return RstTransformColorSRGBToITULAB::create(up, rst_cielab8_encoding(), rst_white_point_d50(), target);
        if (target == rst_color_type_itu_lab())
            return RstTransformColorSRGBToITULAB::create(up, lab, rst_white_point_d50(), target);
        if (target == rst_color_type_lstar())
            return via(up, src, rst_color_type_lab(), target, lab);
        // rgb is the hub for the other types, so a target without a step from here is an error and
        // not another detour.
        RstCreateGuard guard(up);
        rst_report(RST_COLOR_TYPE, kCreate);
        return nullptr;
    }
    bool known = true;
    if (src == rst_color_type_cmy()) {
        if (target == rgb())
            return RstReverseRGB::create(up, target);
    } else if (src == rst_color_type_cmyk()) {
        if (target == rgb())
            return matrix_step(up, rst_cmyk_to_rgb_matrix(), target);
        if (target == gray())
            return cmyk_to_gray(up, false, target);
        if (target == gray_rev())
            return cmyk_to_gray(up, true, target);
    } else if (src == rst_color_type_ycbcr()) {
        if (target == rgb())
            return RstTransformColorYCbCrToRGBByIPP::create(up, target);
        // Channel 0 is already the luminance, so no arithmetic is needed; the same holds for L of
        // Lab below.
        if (target == gray())
            return RstSelectChannel::create(up, 0, target);
    } else if (src == rst_color_type_hsl()) {
        if (target == rgb())
            return RstTransformColorHSLToRGB::create(up, target);
    } else if (src == rst_color_type_lab()) {
        if (target == rgb())
            return RstTransformColorITULABToSRGB::create(up, rst_cielab8_encoding(), rst_white_point_d50(), target);
        if (target == rst_color_type_lstar())
            return RstSelectChannel::create(up, 0, target);
    } else if (src == rst_color_type_itu_lab()) {
        if (target == rgb())
            return RstTransformColorByMDLUT::create(up, lab, rst_white_point_d50(), target, 17);
    } else {
        known = false;
    }
    // Refuses unknown sources and targets without channels before any stage is stacked.
    if (!known || target->channels() == 0) {
        RstCreateGuard guard(up);
        rst_report(RST_COLOR_TYPE, kCreate);
        return nullptr;
    }
    return via(up, src, rgb(), target, lab);
}

} // namespace

const RstNumMatrixD& rst_rgb_to_ycbcr_matrix()
{
    // Written for samples scaled to 0..1, with 0.5 as the chroma offset. The first row adds up to
    // 1 and the colour weights of the other two to 0, so white gives (1, 0.5, 0.5) and any gray
    // keeps 0.5 in both chroma channels.
    static const RstNumMatrixD m = make(4, 4,
                                        {0.298819, 0.586814, 0.114367, 0,                                   //
                                         -0.1687036278006804, -0.33129637219931957, 0.5, 0.5,               //
                                         0.5, -0.4184468774824189, -0.08155312251758104, 0.5, 0, 0, 0, 1}, //
                                        true);
    return m;
}

const RstNumMatrixD& rst_luminance_row()
{
    static const RstNumMatrixD m = luminance();
    return m;
}

const RstNumMatrixD& rst_gray_to_rgb_matrix()
{
    static const RstNumMatrixD m = make(3, 1, {1, 1, 1}, false);
    return m;
}

const RstNumMatrixD& rst_rgbmax_to_cmyk_matrix()
{
    static const RstNumMatrixD m = make(5, 5,
                                        {-1, 0, 0, 1, 0, 0, -1, 0, 1, 0, 0, 0, -1, 1, 0, 0, 0, 0, -1, 1, //
                                         0, 0, 0, 0, 1},
                                        true);
    return m;
}

const RstNumMatrixD& rst_cmyk_to_rgb_matrix()
{
    // Each output is 1 - ink - K: C = 0.2 and K = 0.3 give R = 0.5. The last row only carries the
    // affine 1 along.
    static const RstNumMatrixD m =
        make(4, 5, {-1, 0, 0, -1, 1, 0, -1, 0, -1, 1, 0, 0, -1, -1, 1, 0, 0, 0, 0, 1}, true);
    return m;
}

RstRead* RstTransformColorTo::create(RstRead* upstream, RstColorType* target)
{
    return create(upstream, target, rst_default_lab_encoding());
}

RstRead* RstTransformColorTo::create(RstRead* upstream, RstColorType* target, const RstLabEncoding& lab)
{
    RstColorType* src = nullptr;
    {
        // The guard covers the checks only. It is dismissed before upstream goes to the next
        // create, as the steps there set up guards of their own.
        RstCreateGuard guard(upstream);
        if (!upstream || !target || target == rst_color_type_unknown()) {
            rst_report(RST_INVALID_ARGUMENT, kCreate);
            return nullptr;
        }
        const RstHeader h(upstream);
        src = h.color_type;
        if (src == target)
            return rst_create_end(upstream, guard);
        guard.dismiss();
        // The samples of such an image are indexes, not colours, so the steps in recipe do not
        // apply to them.
        if (h.colormap.get())
            return RstTransformColormapTo::create(upstream, target, lab);
    }
    return recipe(upstream, src, target, lab);
}

// On bad arguments the object exists but valid_ is not set, and transform_to then does no
// conversion. One bit per sample is accepted only for a single channel.
RstPixelColorUInt::RstPixelColorUInt(RstColorType* type, int bits, const std::vector<std::uint8_t>& bytes)
{
    constexpr const char* kCtor = "RstPixelColorUInt::RstPixelColorUInt()";
    if (!type || type == rst_color_type_unknown() || bytes.size() < std::size_t(std::max(type->channels(), 0))) {
        rst_report(RST_INVALID_ARGUMENT, kCtor);
        return;
    }
    if (!(bits == 8 || (bits == 1 && type->channels() == 1))) {
        rst_report(RST_UNSUPPORTED_OPTION, kCtor);
        return;
    }
    source_header_.width = 1;
    source_header_.height = 1;
    source_header_.bits_per_sample = bits;
    source_header_.samples_per_pixel = type->channels();
    source_header_.sample_format = 0;
    source_header_.encode_type = 0;
    source_header_.color_type = type;
    // Kept as a member because transform_to builds its reader on a pointer to these bytes.
    source_ = bytes;
    current_ = type;
    valid_ = true;
}

RstPixelColorUInt::~RstPixelColorUInt()
{
    if (!chain_)
        return;
    // An exception must not leave the destructor, so whatever end() throws is dropped.
    try {
        chain_->end();
    } catch (...) {
    }
}

// On failure the caller gets the result of the last successful call, not an empty vector made for
// the occasion.
std::vector<std::uint8_t> RstPixelColorUInt::transform_to(RstColorType* target)
{
    if (!target || target == rst_color_type_unknown()) {
        rst_report(RST_INVALID_ARGUMENT, "RstPixelColorUInt::transform_to()");
        return converted_;
    }
    if (!valid_)
        return converted_;
    // The same target rewinds the existing chain and reads again; another target ends it. Clearing
    // chain_ afterwards keeps the destructor from ending it twice.
    if (chain_ && target == current_) {
        chain_->reset();
    } else if (chain_) {
        chain_->end();
        chain_ = nullptr;
    }
    if (!chain_) {
        // Rounded up to whole bytes: 3 channels of 8 bits take 3, and a single 1-bit sample takes
        // 1.
        const int stride = int((std::int64_t(source_header_.width) * source_header_.samples_per_pixel *
                                    source_header_.bits_per_sample + 7) / 8);
        // A stage that cannot be made leaves the chain below it to this holder, which ends it.
        RstEndPtr<RstRead> held(RstReadRawFromByteArray::create(source_.data(), source_header_, stride, false, false));
        // Built from the bottom up, stopping at the first failure. A 1-bit sample is first widened
        // to 0 or 255, since the matrix and L* steps refuse 1-bit input. If a stage fails, chain_
        // stays null and the next call tries again.
        const bool made = held &&
                          (source_header_.bits_per_sample != 1 ||
                           rst_stack_on(held, RstConvertBits1To8::create(held.get(), 0, 255))) &&
                          rst_stack_on(held, RstTransformColorTo::create(held.get(), target));
        if (!made)
            return converted_;
        chain_ = held.release();
        current_ = target;
    }
    const RstHeader h(chain_);
    std::vector<std::uint8_t> line(std::size_t(std::max(h.row_bytes(), 0)) + 16);
    if (chain_->read(line.data()) < 0)
        return converted_;
    // One byte per channel, as the chain delivers 8-bit samples; the rest of the line buffer is
    // dropped.
    converted_.assign(line.begin(), line.begin() + std::max(target->channels(), 0));
    return converted_;
}

RstWhiteBlackPixel::RstWhiteBlackPixel(RstColorType* type)
{
    // white_ and black_ serve first as RGB input and then as the result, so they must hold at
    // least three bytes before this body runs. w and b keep their own copies, which makes the
    // overwriting harmless.
    RstPixelColorUInt w(rst_color_type_rgb(), 8, white_);
    white_ = w.transform_to(type);
    RstPixelColorUInt b(rst_color_type_rgb(), 8, black_);
    black_ = b.transform_to(type);
}
