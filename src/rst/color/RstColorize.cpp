#include "color/RstColorize.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "color/RstTransformColorTo.h"

namespace {

// Uncoded 1-bit one-sample integer rows.
bool is_packed_bilevel(const RstHeader& h)
{
    return h.bits_per_sample == 1 && h.samples_per_pixel == 1 && h.encode_type == RST_ENCODE_RAW &&
           h.sample_format == 0 && h.width >= 0 && h.line_bytes() >= 0;
}

// The gray pixel v converted to target (empty when it cannot be).
RstColor8 gray_in(RstColorType* target, std::uint8_t v)
{
    RstPixelColorUInt pixel(rst_color_type_gray(), 8, {v});
    return pixel.transform_to(target);
}

} // namespace

template <int N>
RstRead* RstColorizeTo8xN<N>::create(RstRead* upstream, RstColorType* target, const RstColor8* color0,
                                     const RstColor8* color1)
{
    constexpr const char* kCreate = "RstColorizeTo8xN<N>::create";
    RstCreateGuard guard(upstream);
    if (!upstream || !target || (color0 && color0->size() < N) || (color1 && color1->size() < N)) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader h(upstream);
    if (!is_packed_bilevel(h) || std::int64_t(h.width) * N > std::numeric_limits<std::int32_t>::max()) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    auto first_n = [](const RstColor8* c) { return c ? RstColor8(c->begin(), c->begin() + N) : RstColor8(); };
    return rst_create_end(new (std::nothrow) RstColorizeTo8xN<N>(upstream, target, first_n(color0), first_n(color1)),
                          guard);
}

template <int N>
void RstColorizeTo8xN<N>::header(RstHeader& out)
{
    upstream()->header(out);
    out.bits_per_sample = 8;
    out.samples_per_pixel = N;
    out.color_type = target_;
    out.colormap.reset();
}

template <int N>
bool RstColorizeTo8xN<N>::settle_colors(RstColor8& color0, RstColor8& color1, std::size_t channels, int code,
                                        const char* where)
{
    if (!color0.empty() && !color1.empty())
        return true;
    const RstHeader in(upstream());
    const bool min_is_black = in.color_type && in.color_type->is_gray();
    for (auto [color, gray] : {std::pair{&color0, min_is_black ? 0 : 255}, std::pair{&color1, min_is_black ? 255 : 0}}) {
        if (!color->empty())
            continue;
        *color = gray_in(target_, std::uint8_t(gray));
        if (color->size() != channels) {
            rst_report(code, where);
            return false;
        }
    }
    return true;
}

template <int N>
bool RstColorizeTo8xN<N>::initiate()
{
    constexpr const char* kInitiate = "RstColorizeTo8xN::initiate()";
    if (!settle_colors(color0_, color1_, std::size_t(target_->channels()), RST_INVALID_ARGUMENT, kInitiate))
        return false;
    if (color0_.size() < std::size_t(N) || color1_.size() < std::size_t(N)) {
        rst_report(RST_INVALID_ARGUMENT, kInitiate);
        return false;
    }
    const RstHeader in(upstream());
    output_bytes_ = std::uint32_t(in.width) * N;
    whole_bytes_ = std::uint32_t(in.width) / 8;
    tail_pixels_ = std::uint32_t(in.width) % 8;
    input_line_bytes_ = in.line_bytes64();
    const int rb = upstream()->row_bytes();
    input_row_.reset(new (std::nothrow) unsigned char[std::size_t(std::max<std::int64_t>(rb, input_line_bytes_)) + 1]());
    table_.reset(new (std::nothrow) unsigned char[256 * 8 * N]);
    if (!input_row_ || !table_) {
        rst_report(RST_NO_MEMORY, kInitiate);
        return false;
    }
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 8; ++k)
            std::memcpy(&table_[(b * 8 + k) * N], (b >> (7 - k) & 1 ? color1_ : color0_).data(), N);
    return true;
}

template <int N>
int RstColorizeTo8xN<N>::read(unsigned char* line)
{
    if (upstream()->read(input_row_.get()) != input_line_bytes_)
        return 0;
    const unsigned char* in = input_row_.get();
    const unsigned char* table = table_.get();
    for (std::uint32_t i = 0; i < whole_bytes_; ++i)
        std::memcpy(line + std::size_t(i) * 8 * N, table + std::size_t(in[i]) * 8 * N, 8 * N);
    if (tail_pixels_)
        std::memcpy(line + std::size_t(whole_bytes_) * 8 * N, table + std::size_t(in[whole_bytes_]) * 8 * N,
                    std::size_t(tail_pixels_) * N);
    return int(output_bytes_);
}

template class RstColorizeTo8xN<1>;
template class RstColorizeTo8xN<3>;
template class RstColorizeTo8xN<4>;

namespace {

// The frame of the 8x3 and 8x4 factories: a null upstream or target, or a target `fits` refuses, is
// reported as `text`; then the generic create for N.
template <int N>
RstRead* create_for(RstRead* upstream, RstColorType* target, const RstColor8* color0, const RstColor8* color1,
                    bool (*fits)(const RstColorType&), const char* text)
{
    RstCreateGuard guard(upstream);
    if (!upstream || !target || !fits(*target)) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    RstRead* made = RstColorizeTo8xN<N>::create(upstream, target, color0, color1);
    if (made)
        guard.dismiss();
    return made;
}

} // namespace

RstRead* RstColorizeTo8x3::create(RstRead* upstream, RstColorType* target, const RstColor8* color0,
                                  const RstColor8* color1)
{
    return create_for<3>(
        upstream, target, color0, color1,
        [](const RstColorType& t) { return !t.is_gray() && !t.is_gray_reverse() && !t.is_cmyk(); },
        "RstColorizeTo8x3::create()");
}

RstRead* RstColorizeTo8x4::create(RstRead* upstream, RstColorType* target, const RstColor8* color0,
                                  const RstColor8* color1)
{
    return create_for<4>(upstream, target, color0, color1, [](const RstColorType& t) { return t.is_cmyk(); },
                         "RstColorizeTo8x4::create()");
}

RstRead* RstColorizeTo8C::create(RstRead* upstream, RstColorType* target, const RstColor8* color0,
                                 const RstColor8* color1)
{
    constexpr const char* kCreate = "RstColorizeTo8C::create()";
    RstCreateGuard guard(upstream);
    if (!upstream || !target || target->is_gray() || target->is_gray_reverse()) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    if (!is_packed_bilevel(RstHeader(upstream))) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    // The caller's colours are read by initiate, which runs here.
    RstColorizeTo8C* made = rst_create_end(new (std::nothrow) RstColorizeTo8C(upstream, target, color0, color1), guard);
    if (made)
        made->given0_ = made->given1_ = nullptr;
    return made;
}

void RstColorizeTo8C::header(RstHeader& out)
{
    RstColorizeTo8xN<1>::header(out);
    out.set_colormap(colormap_);
}

bool RstColorizeTo8C::initiate()
{
    constexpr const char* kInitiate = "RstColorizeTo8C::initiate()";
    if (!RstColorizeTo8xN<1>::initiate())
        return false;
    const int c = target_->is_cmyk() ? 4 : 3;
    RstColor8 color0 = given0_ ? *given0_ : RstColor8();
    RstColor8 color1 = given1_ ? *given1_ : RstColor8();
    if (!settle_colors(color0, color1, std::size_t(target_->channels()), RST_NO_MEMORY, kInitiate))
        return false;
    if (color0.size() < std::size_t(c) || color1.size() < std::size_t(c)) {
        rst_report(RST_NO_MEMORY, kInitiate);
        return false;
    }
    RstColormapPtr map(new (std::nothrow) RstColormap(8, c, 2));
    if (!map || !map->entries()) {
        rst_report(RST_NO_MEMORY, kInitiate);
        return false;
    }
    std::memcpy(map->entries(), color0.data(), std::size_t(c));
    std::memcpy(map->entries() + c, color1.data(), std::size_t(c));
    colormap_ = map;
    return true;
}
