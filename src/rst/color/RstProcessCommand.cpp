#include "color/RstProcessCommand.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <new>

#include "codec/RstDecodeRLE.h"
#include "color/RstApplyColormap.h"
#include "color/RstColormapIndexTable.h"
#include "color/RstConvertBits.h"
#include "color/RstPixelUnaryOperation.h"
#include "color/RstReduceColor.h"
#include "color/RstReplaceColormapAndIndex.h"
#include "color/RstReverseChannel.h"
#include "color/RstReverseGray.h"
#include "color/RstTransformColorTo.h"
#include "core/RstRational.h"
#include "core/RstReinterpret.h"
#include "geometry/RstClip.h"
#include "geometry/RstRotate.h"

namespace {

constexpr std::uint32_t kIntMax = std::uint32_t(std::numeric_limits<std::int32_t>::max());

// v x ratio + 0.5 truncated, held at 0 below and at the largest unsigned above.
std::uint32_t scaled_size(std::int32_t v, double ratio)
{
    const double s = std::trunc(double(v) * ratio + 0.5);
    if (!(s > 0))
        return 0;
    return s >= 4294967295.0 ? 0xFFFFFFFFu : std::uint32_t(s);
}

bool is_bilevel(const RstHeader& h)
{
    return h.bits_per_sample == 1 && h.samples_per_pixel == 1;
}

} // namespace

// ---- colour commands ----

RstProcessCommand::ConvertColorCommand::ConvertColorCommand(RstColorType* target, int bits)
    : target_(target), bits_(bits)
{
    if (!ConvertColorCommand::valid())
        rst_report(RST_INVALID_ARGUMENT, "RstProcessCommand::ConvertColorCommand::ConvertColorCommand()");
}

bool RstProcessCommand::ConvertColorCommand::valid() const
{
    return target_ && target_ != rst_color_type_unknown();
}

RstProcessCommand::BinarizationCommand::BinarizationCommand(RstColorType* target) : ConvertColorCommand(target, 1)
{
    if (!BinarizationCommand::valid())
        rst_report(RST_INVALID_ARGUMENT, "RstProcessCommand::BinarizationCommand::BinarizationCommand()");
}

bool RstProcessCommand::BinarizationCommand::valid() const
{
    return ConvertColorCommand::valid() && (target_->is_gray() || target_->is_gray_reverse());
}

RstProcessCommand::Threshold::Threshold(RstColorType* target, std::uint8_t threshold)
    : BinarizationCommand(target), threshold_(threshold)
{
    if (!Threshold::valid())
        rst_report(RST_INVALID_ARGUMENT, "RstProcessCommand::Threshold::Threshold()");
}

bool RstProcessCommand::Threshold::valid() const
{
    return BinarizationCommand::valid() && threshold_ < 255;
}

RstProcessCommand::ConvertColorCommand* RstProcessCommand::Threshold::clone() const
{
    return new (std::nothrow) Threshold(*this);
}

RstRead* RstProcessCommand::Threshold::create(RstRead* input) const
{
    RstCreateGuard guard(input);
    RstRead* r = RstTransformColorTo::create(input, target_);
    if (r && !is_bilevel(RstHeader(r))) {
        r = RstApplyColormap::create(r);
        if (r)
            r = RstConvertBits8To1Threshold::create(r, threshold_);
    }
    if (!r)
        return nullptr;
    return rst_create_end(r, guard);
}

RstProcessCommand::NearestColor::NearestColor(RstColorType* target, RstColormapPtr colormap)
    : IndexColorCommand(target), colormap_(std::move(colormap))
{
    if (!NearestColor::valid())
        rst_report(RST_INVALID_ARGUMENT, "RstProcessCommand::NearestColor::NearestColor()");
}

bool RstProcessCommand::NearestColor::valid() const
{
    return IndexColorCommand::valid() && rst_colormap_is_8bit(colormap_, 3) && colormap_->entry_count() > 1;
}

RstProcessCommand::ConvertColorCommand* RstProcessCommand::NearestColor::clone() const
{
    return new (std::nothrow) NearestColor(*this);
}

RstRead* RstProcessCommand::NearestColor::create(RstRead* input) const
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstProcessCommand::NearestColor::create()");
        return nullptr;
    }
    const RstHeader h(input);
    RstRead* r = nullptr;
    if (is_bilevel(h)) {
        const RstColormapIndexFinder finder(colormap_);
        r = RstConvertBits1To8::create(input, std::uint8_t(finder.index(0, 0, 0)),
                                       std::uint8_t(finder.index(255, 255, 255)));
        if (r) {
            RstHeader indexed(r);
            indexed.color_type = target_;
            indexed.set_colormap(colormap_);
            r = RstReinterpret::create(r, indexed);
        }
    } else if (h.colormap) {
        r = RstReplaceColormapAndIndex::create(input, colormap_);
    } else {
        r = RstTransformColorTo::create(input, target_);
        if (r)
            r = RstReduceColor8x3To8CCmap::create(r, colormap_);
    }
    if (!r)
        return nullptr;
    return rst_create_end(r, guard);
}

// ---- scale commands ----

RstRead* RstProcessCommand::ScaleCommandEx::scale(RstRead* input, double x, double y)
{
    return strategy_->create(input, x, y);
}

RstRead* RstProcessCommand::ScaleCommandEx::scale(RstRead* input, unsigned width, unsigned height)
{
    if (width > kIntMax) {
        RstCreateGuard guard(input);
        rst_report(RST_INVALID_ARGUMENT, "RstProcessCommand::ScaleCommandEx::scale()");
        return nullptr;
    }
    return strategy_->scale(input, int(width), height);
}

RstRead* RstProcessCommand::ScaleCommandEx::scale_width(RstRead* input, unsigned width)
{
    return scale(input, width, unsigned(RstHeader(input).height));
}

RstRead* RstProcessCommand::ScaleCommandEx::scale_height(RstRead* input, unsigned height)
{
    return scale(input, unsigned(RstHeader(input).width), height);
}

RstProcessCommand::ScaleCommandEx* RstProcessCommand::ScaleRescon::clone() const
{
    return new (std::nothrow) ScaleRescon;
}

// ---- the request ----

RstProcessCommand::~RstProcessCommand() = default;

bool RstProcessCommand::set_scale(unsigned width, unsigned height, const ScaleCommandEx& how)
{
    if (width == 0 || height == 0)
        return false;
    RstOwnedPtr<ScaleCommandEx> copy(how.clone());
    if (!copy) {
        short_of_memory_ = true;
        return false;
    }
    target_width_ = width;
    target_height_ = height;
    scale_ = std::move(copy);
    return true;
}

bool RstProcessCommand::reverse_channel()
{
    reverse_ = !reverse_;
    return true;
}

namespace {

// Keeps a copy of a valid command in slot; a copy that cannot be made sets short_of_memory.
template <class Slot, class Command>
bool keep_copy(RstOwnedPtr<Slot>& slot, const Command& command, bool& short_of_memory)
{
    if (!command.valid())
        return false;
    RstOwnedPtr<Slot> copy(static_cast<Slot*>(command.clone()));
    if (!copy) {
        short_of_memory = true;
        return false;
    }
    slot = std::move(copy);
    return true;
}

} // namespace

bool RstProcessCommand::set_convert_color(const ConvertColorCommand& command)
{
    return keep_copy(conversion_, command, short_of_memory_);
}

bool RstProcessCommand::set_binarization(const BinarizationCommand& command)
{
    return keep_copy(binarization_, command, short_of_memory_);
}

bool RstProcessCommand::set_index_color(const IndexColorCommand& command)
{
    return keep_copy(index_color_, command, short_of_memory_);
}

bool RstProcessCommand::set_colors(const RstColor8& color0, const RstColor8& color1)
{
    if (color0.empty() || color1.empty())
        return false;
    color0_ = color0;
    color1_ = color1;
    return true;
}

bool RstProcessCommand::valid() const
{
    if (clip && !clip->valid())
        return false;
    if (conversion_ && !conversion_->valid())
        return false;
    if (color_adjustment) {
        const auto& v = color_adjustment->settings;
        if (v[0] < -45 || v[0] > 45 || v[1] < -255 || v[1] > 255 || v[2] < -135 || v[2] > 45)
            return false;
    }
    if (scale_ && !((target_width_ != 0 && target_height_ != 0) || (x_ratio > 0 && y_ratio > 0)))
        return false;
    return angle % 90 == 0;
}

// The steps of one create, each a no-op when its condition does not hold or an earlier step failed.
class RstProcessChain {
public:
    RstProcessChain(const RstProcessCommand& command, RstRead* input)
        : c_(command), r_(input), input_(input)
    {
    }

    RstRead* bilevel();
    RstRead* run_lines();
    RstRead* gray();
    RstRead* colour();
    RstRead* colormapped();

private:
    using Step = void (RstProcessChain::*)();
    // Runs the steps in order; the chain's last stage, or null when a step failed.
    RstRead* run(std::initializer_list<Step> steps);

    RstHeader now() const { return RstHeader(r_); }
    const RstProcessCommand::ConvertColorCommand* conversion() const { return c_.conversion_.get(); }
    // The conversion when it indexes to a colormap of more than 1 bit.
    bool index_conversion() const
    {
        return conversion() && conversion()->bits() > 1 &&
               dynamic_cast<const RstProcessCommand::IndexColorCommand*>(conversion());
    }
    bool rescon() const { return dynamic_cast<const RstProcessCommand::ScaleRescon*>(c_.scale_.get()); }

    void clip();
    void target_size();
    void reduce();
    void enlarge();
    void reverse_polarity();
    void rotate();
    void convert();
    void convert_early();
    void adjust();
    void reverse_channels();
    void apply_colormap();
    void re_index();
    void colourise();
    void binarise();
    void widen_indices();

    const RstProcessCommand& c_;
    RstRead* r_;
    RstHeader input_;
    std::uint32_t target_width_ = 0;
    std::uint32_t target_height_ = 0;
};

void RstProcessChain::clip()
{
    const RstRect* rect = c_.clip.get();
    if (!r_ || !rect)
        return;
    r_ = RstClip::create(r_, rect->x0, rect->y0, int(std::min<std::int64_t>(rect->width(), kIntMax)),
                         int(std::min<std::int64_t>(rect->height(), kIntMax)));
}

void RstProcessChain::target_size()
{
    if (!r_ || !c_.scale_)
        return;
    if (c_.target_width_ != 0) {
        target_width_ = c_.target_width_;
        target_height_ = c_.target_height_;
        return;
    }
    const RstHeader h = now();
    target_width_ = scaled_size(h.width, c_.x_ratio);
    target_height_ = scaled_size(h.height, c_.y_ratio);
}

void RstProcessChain::reduce()
{
    if (!r_ || !c_.scale_)
        return;
    const RstHeader before = now();
    if (std::int64_t(target_height_) < before.height)
        r_ = c_.scale_->scale_height(r_, target_height_);
    if (r_ && std::int64_t(target_width_) < before.width)
        r_ = c_.scale_->scale_width(r_, target_width_);
}

void RstProcessChain::enlarge()
{
    if (!r_ || !c_.scale_)
        return;
    if (std::int64_t(now().width) < std::int64_t(target_width_))
        r_ = c_.scale_->scale_width(r_, target_width_);
    if (r_ && std::int64_t(now().height) < std::int64_t(target_height_))
        r_ = c_.scale_->scale_height(r_, target_height_);
}

void RstProcessChain::reverse_polarity()
{
    if (!r_ || !conversion())
        return;
    RstColorType* target = conversion()->target();
    const RstHeader h = now();
    if (!h.color_type || !((target->is_gray_reverse() && h.color_type->is_gray()) ||
                           (target->is_gray() && h.color_type->is_gray_reverse())))
        return;
    if (h.encode_type == RST_ENCODE_RLE) {
        r_ = RstPixelNotRLE::create(r_);
        if (r_) {
            RstHeader relabelled = h;
            relabelled.color_type = target;
            r_ = RstReinterpret::create(r_, relabelled);
        }
        return;
    }
    r_ = RstReverseGray::create(r_, target);
}

void RstProcessChain::rotate()
{
    const int angle = rst_angle_positive(c_.angle);
    if (!r_ || angle == 0)
        return;
    r_ = RstRotate::create(r_, angle, nullptr, 0);
    if (angle == 90 || angle == 270)
        std::swap(target_width_, target_height_);
}

void RstProcessChain::convert()
{
    if (r_ && conversion())
        r_ = conversion()->create(r_);
}

void RstProcessChain::convert_early()
{
    if (!r_ || !conversion() || conversion()->target()->channels() >= now().samples_per_pixel)
        return;
    if (conversion()->target()->channels() == 1)
        r_ = RstTransformColorTo::create(r_, conversion()->target());
    else
        r_ = conversion()->create(r_);
}

void RstProcessChain::adjust()
{
    if (r_ && c_.color_adjustment)
        r_ = RstColorAdjustment::create(r_, *c_.color_adjustment);
}

void RstProcessChain::reverse_channels()
{
    if (r_ && c_.reverse_ && now().samples_per_pixel > 2)
        r_ = RstReverseChannel::create(r_, nullptr);
}

void RstProcessChain::apply_colormap()
{
    if (!r_ || !conversion() || conversion()->target()->channels() != 1)
        return;
    r_ = RstTransformColorTo::create(r_, conversion()->target());
    if (r_)
        r_ = RstApplyColormap::create(r_);
}

void RstProcessChain::re_index()
{
    if (!r_ || conversion() || now().samples_per_pixel <= 1)
        return;
    if (c_.index_color_) {
        r_ = c_.index_color_->create(r_);
        return;
    }
    const RstProcessCommand::NearestColor nearest(input_.color_type, input_.colormap);
    r_ = nearest.create(r_);
}

void RstProcessChain::colourise()
{
    if (!r_ || !conversion() || conversion()->bits() <= 1 || !is_bilevel(now()))
        return;
    const RstHeader h = now();
    const bool min_is_black = h.color_type && h.color_type->is_gray();
    RstColorType* target = conversion()->target();
    if (const auto* nearest = dynamic_cast<const RstProcessCommand::NearestColor*>(conversion())) {
        const RstColormapIndexFinder finder(nearest->colormap());
        const RstColor8 black{0, 0, 0}, white{255, 255, 255};
        const RstColor8& c0 = c_.color0_.size() == 3 ? c_.color0_ : min_is_black ? black : white;
        const RstColor8& c1 = c_.color1_.size() == 3 ? c_.color1_ : min_is_black ? white : black;
        r_ = RstConvertBits1To8::create(r_, std::uint8_t(finder.index(c0[0], c0[1], c0[2])),
                                        std::uint8_t(finder.index(c1[0], c1[1], c1[2])));
        if (r_) {
            RstHeader indexed(r_);
            indexed.color_type = target;
            indexed.set_colormap(nearest->colormap());
            r_ = RstReinterpret::create(r_, indexed);
        }
        return;
    }
    const RstColor8* c0 = c_.color0_.empty() ? nullptr : &c_.color0_;
    const RstColor8* c1 = c_.color1_.empty() ? nullptr : &c_.color1_;
    switch (target->channels()) {
    case 1:
        r_ = RstTransformColorTo::create(r_, target);
        if (r_)
            r_ = RstConvertBits1To8::create(r_, c0 ? (*c0)[0] : 0, c1 ? (*c1)[0] : 255);
        break;
    case 3:
        r_ = RstColorizeTo8x3::create(r_, target, c0, c1);
        break;
    case 4:
        r_ = RstColorizeTo8x4::create(r_, target, c0, c1);
        break;
    default:
        break;
    }
}

void RstProcessChain::binarise()
{
    if (!r_ || conversion() || now().bits_per_sample <= 1)
        return;
    if (c_.binarization_) {
        r_ = c_.binarization_->create(r_);
        return;
    }
    const RstProcessCommand::Threshold threshold(input_.color_type, 127);
    r_ = threshold.create(r_);
}

void RstProcessChain::widen_indices()
{
    if (r_ && rescon() && index_conversion())
        r_ = RstConvertBits1To8::create(r_, 0, 255);
}

RstRead* RstProcessChain::run(std::initializer_list<Step> steps)
{
    for (Step step : steps)
        (this->*step)();
    return r_;
}

RstRead* RstProcessChain::gray()
{
    return run({&RstProcessChain::clip, &RstProcessChain::target_size, &RstProcessChain::reduce,
                &RstProcessChain::reverse_polarity, &RstProcessChain::rotate, &RstProcessChain::enlarge,
                &RstProcessChain::convert, &RstProcessChain::adjust, &RstProcessChain::reverse_channels});
}

RstRead* RstProcessChain::colour()
{
    return run({&RstProcessChain::clip, &RstProcessChain::target_size, &RstProcessChain::reduce,
                &RstProcessChain::convert_early, &RstProcessChain::rotate, &RstProcessChain::enlarge,
                &RstProcessChain::convert, &RstProcessChain::adjust, &RstProcessChain::reverse_channels});
}

RstRead* RstProcessChain::colormapped()
{
    return run({&RstProcessChain::clip, &RstProcessChain::apply_colormap, &RstProcessChain::target_size,
                &RstProcessChain::reduce, &RstProcessChain::rotate, &RstProcessChain::enlarge,
                &RstProcessChain::convert, &RstProcessChain::adjust, &RstProcessChain::reverse_channels,
                &RstProcessChain::re_index});
}

RstRead* RstProcessChain::bilevel()
{
    clip();
    if (c_.scale_ && c_.scale_->is_interpolating())
        colourise();
    target_size();
    widen_indices();
    reduce();
    reverse_polarity();
    rotate();
    if (r_ && now().bits_per_sample > 1)
        widen_indices();
    enlarge();
    if (conversion()) {
        colourise();
        convert();
    }
    adjust();
    reverse_channels();
    binarise();
    return r_;
}

RstRead* RstProcessChain::run_lines()
{
    clip();
    target_size();
    const bool bounding = c_.scale_ && c_.scale_->is_bounding();
    if (bounding)
        reduce();
    reverse_polarity();
    rotate();
    if (bounding)
        enlarge();
    if (!r_)
        return nullptr;

    RstProcessCommand second;
    bool more = false;
    if (c_.scale_ && !bounding)
        more |= second.set_scale(target_width_, target_height_, *c_.scale_);
    if (conversion() && conversion()->bits() > 1)
        more |= second.set_convert_color(*conversion());
    if (conversion() && conversion()->bits() == 8 && conversion()->target()->channels() > 2 && c_.reverse_)
        more |= second.reverse_channel();
    // A setting the second request could not copy fails its create rather than being left out.
    if (!more && !second.short_of_memory_)
        return r_;
    second.set_colors(c_.color0_, c_.color1_);
    if (c_.binarization_)
        second.set_binarization(*c_.binarization_);
    if (c_.index_color_)
        second.set_index_color(*c_.index_color_);
    RstRead* decoded = RstDecodeRLE::create(r_);
    return decoded ? second.create(decoded) : nullptr;
}

RstRead* RstProcessCommand::create(RstRead* input) const
{
    constexpr const char* kCreate = "RstProcessCommand::create()";
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    if (short_of_memory_) {
        // A setting the request could not keep would be left out of the chain without a word.
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
    RstRead* r = input;
    RstHeader h(r);
    if (h.bits_per_sample == 4) {
        r = h.colormap ? RstConvertBits4To8NoRangeConversion::create(r) : RstEnlargeBits4To8::create(r);
        if (!r)
            return nullptr;
        h = RstHeader(r);
    }
    RstProcessChain chain(*this, r);
    if (h.bits_per_sample == 1 && h.samples_per_pixel == 1)
        r = h.encode_type == RST_ENCODE_RLE ? chain.run_lines() : chain.bilevel();
    else if (h.bits_per_sample == 8 && h.samples_per_pixel == 1)
        r = h.colormap ? chain.colormapped() : chain.gray();
    else if (h.bits_per_sample == 8 && h.samples_per_pixel >= 3)
        r = chain.colour();
    else {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    if (!r)
        return nullptr;
    return rst_create_end(r, guard);
}

RstRead* RstProcessRasterEx::create(RstRead* input, const RstProcessCommand& command)
{
    RstCreateGuard guard(input);
    if (!input || !command.valid()) {
        rst_report(RST_INVALID_ARGUMENT, "RstProcessRasterEx::create()");
        return nullptr;
    }
    RstRead* r = command.create(input);
    if (r)
        guard.dismiss();
    return r;
}
