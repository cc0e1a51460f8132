#include "color/RstTransformColor.h"

#include <algorithm>
#include <new>

RstColorAttributes::RstColorAttributes(RstRead* reader)
{
    RstHeader h(*reader);
    bits_ = h.bits_per_sample;
    channels_ = h.samples_per_pixel;
    sample_format_ = h.sample_format;
}

RstTransformColor::RstTransformColor(RstRead* upstream, ColorTransformer* transformer, RstColorType* type)
    : RstProcess(upstream), transformer_(transformer)
{
    color_type_ = type;
    if (!color_type_) {
        RstHeader h(*upstream);
        color_type_ = h.color_type;
    }
}

RstTransformColor::RstTransformColor(RstRead* upstream, const ColorTransformerList& list, RstColorType* type)
    : RstProcess(create_previous(upstream, list))
{
    // A failed create_previous leaves no input; initiate then fails.
    if (!input())
        return;
    color_type_ = type;
    if (!color_type_) {
        RstHeader h(*this->upstream());
        color_type_ = h.color_type;
    }
    if (!list.empty() && list.back())
        transformer_ = list.back()->clone();
}

RstTransformColor::~RstTransformColor()
{
    delete transformer_;
}

RstRead* RstTransformColor::create(RstRead* upstream, ColorTransformer* transformer, RstColorType* type)
{
    RstCreateGuard guard(upstream);
    RstOwnedPtr<ColorTransformer> owned(transformer);
    if (!upstream || !transformer) {
        rst_report(RST_INVALID_ARGUMENT, "RstTransformColor::create()");
        return nullptr;
    }
    RstHeader h(*upstream);
    if (h.encode_type != RST_ENCODE_RAW) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstTransformColor::create()");
        return nullptr;
    }
    return create_stage<RstTransformColor>(upstream, owned.release(), type, guard);
}

RstRead* RstTransformColor::create_previous(RstRead* upstream, const ColorTransformerList& list)
{
    RstRead* current = upstream;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        RstCreateGuard guard(current);
        const ColorTransformer* element = list[i].get();
        if (!element || !element->valid()) {
            rst_report(RST_NO_MEMORY, "RstTransformColor::create_previous()");
            return nullptr;
        }
        RstOwnedPtr<ColorTransformer> clone(element->clone());
        if (!clone || !clone->valid()) {
            rst_report(RST_NO_MEMORY, "RstTransformColor::create_previous()");
            return nullptr;
        }
        auto* stage = new (std::nothrow) RstTransformColor(current, clone.get(), nullptr);
        if (!stage)
            return nullptr;
        clone.release();
        if (!stage->ensure_initiated())
            return nullptr;
        guard.dismiss();
        current = stage;
    }
    return current;
}

void RstTransformColor::header(RstHeader& out)
{
    upstream()->header(out);
    if (transformer_) {
        out.bits_per_sample = transformer_->bits();
        out.samples_per_pixel = transformer_->channels();
        out.sample_format = transformer_->sample_format();
    }
    out.color_type = color_type_;
}

bool RstTransformColor::initiate()
{
    if (!input()) {
        rst_report(RST_NO_MEMORY, "RstTransformColor::initiate()");
        return false;
    }
    RstHeader in(*upstream());
    if (in.encode_type != RST_ENCODE_RAW) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstTransformColor::initiate()");
        return false;
    }
    if (!transformer_ || !transformer_->valid() || line_) {
        rst_report(RST_NO_MEMORY, "RstTransformColor::initiate()");
        return false;
    }
    const std::int64_t in_bits = std::int64_t(transformer_->input_channels()) * transformer_->input_bits();
    const std::int64_t out_bits = std::int64_t(transformer_->channels()) * transformer_->bits();
    const int out_bytes = row_bytes();
    const int in_bytes = upstream()->row_bytes();
    if (in_bits <= 0 || out_bits <= 0 || in_bits > 4096 || out_bits > 4096 || in_bytes <= 0 || out_bytes < 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstTransformColor::initiate()");
        return false;
    }
    input_pixel_bits_ = static_cast<unsigned>(in_bits);
    output_pixel_bits_ = static_cast<unsigned>(out_bits);
    output_row_bytes_ = static_cast<unsigned>(out_bytes);
    width_ = in.width > 0 ? static_cast<unsigned>(in.width) : 0;
    unsigned char* p = new (std::nothrow) unsigned char[static_cast<std::size_t>(in_bytes)];
    if (!p) {
        rst_report(RST_NO_MEMORY, "RstTransformColor::initiate()");
        return false;
    }
    line_.reset(p);
    return true;
}

int RstTransformColor::read(unsigned char* line)
{
    const int n = upstream()->read(line_.get());
    if (n <= 0)
        return 0;
    std::uint64_t pixels = std::uint64_t(n) * 8 / input_pixel_bits_;
    pixels = std::min<std::uint64_t>(pixels, width_);
    pixels = std::min<std::uint64_t>(pixels, std::uint64_t(output_row_bytes_) * 8 / output_pixel_bits_);
    transformer_->transform(line_.get(), line, static_cast<unsigned>(pixels));
    return static_cast<int>((pixels * output_pixel_bits_ + 7) / 8);
}
