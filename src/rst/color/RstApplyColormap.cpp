#include "color/RstApplyColormap.h"

#include <cstring>
#include <new>

#include "core/RstReadRaw.h"

namespace {

constexpr const char* kCreate = "RstApplyColormap::create()";
constexpr const char* kCreateN = "RstApplyColormapNBit::create()";

bool plain_indices(const RstHeader& h)
{
    return h.samples_per_pixel == 1 && h.sample_format == 0 && h.encode_type == RST_ENCODE_RAW && h.width >= 0;
}

template <int In>
RstRead* by_entry_bits(RstRead* upstream, int out)
{
    switch (out) {
    case 1:
        return RstApplyColormapNBit<In, 1>::create(upstream);
    case 8:
        return RstApplyColormapNBit<In, 8>::create(upstream);
    default:
        return RstApplyColormapNBit<In, 16>::create(upstream);
    }
}

// Sample k of a row of `Bits`-bit samples.
template <int Bits>
inline std::uint32_t sample_at(const unsigned char* row, std::size_t k)
{
    if constexpr (Bits == 1)
        return (row[k >> 3] >> (7 - (k & 7))) & 1u;
    else if constexpr (Bits == 8)
        return row[k];
    else {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * k, 2);
        return v;
    }
}

} // namespace

RstRead* RstApplyColormap::create(RstRead* upstream)
{
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader h(*upstream);
    if (!h.colormap)
        return upstream;
    {
        RstCreateGuard guard(upstream);
        if (!plain_indices(h)) {
            rst_report(RST_UNSUPPORTED_INPUT, kCreate);
            return nullptr;
        }
        const int in = h.bits_per_sample, out = h.colormap->bits_per_component();
        const auto fits = [](int b) { return b == 1 || b == 8 || b == 16; };
        if (!fits(in) || !fits(out)) {
            rst_report(RST_UNSUPPORTED_OPTION, kCreate);
            return nullptr;
        }
        guard.dismiss();
    }
    switch (h.bits_per_sample) {
    case 1:
        return by_entry_bits<1>(upstream, h.colormap->bits_per_component());
    case 8:
        return by_entry_bits<8>(upstream, h.colormap->bits_per_component());
    default:
        return by_entry_bits<16>(upstream, h.colormap->bits_per_component());
    }
}

void RstApplyColormap::header(RstHeader& out)
{
    upstream()->header(out);
    if (out.colormap) {
        out.bits_per_sample = out.colormap->bits_per_component();
        out.samples_per_pixel = out.colormap->components_per_entry();
        out.set_colormap(RstColormapPtr());
    }
}

bool RstApplyColormap::initiate()
{
    const int n = upstream()->row_bytes();
    input_line_bytes_ = RstHeader(*upstream()).line_bytes64();
    input_row_.reset(n > 0 ? new (std::nothrow) unsigned char[std::size_t(n)] : nullptr);
    if (!input_row_) {
        rst_report(RST_NO_MEMORY, "RstApplyColormap::initiate()");
        return false;
    }
    return true;
}

template <int In, int Out>
RstRead* RstApplyColormapNBit<In, Out>::create(RstRead* upstream)
{
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, kCreateN);
        return nullptr;
    }
    const RstHeader h(*upstream);
    if (!h.colormap)
        return upstream;
    RstCreateGuard guard(upstream);
    if (!plain_indices(h) || h.bits_per_sample != In || h.colormap->bits_per_component() != Out ||
        h.colormap->components_per_entry() < 1 || h.colormap->entry_count() < 0 ||
        std::int64_t(h.width) * h.colormap->components_per_entry() * Out > std::int64_t(INT32_MAX) - 7) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreateN);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstApplyColormapNBit(upstream), guard);
}

template <int In, int Out>
bool RstApplyColormapNBit<In, Out>::initiate()
{
    if (!RstApplyColormap::initiate())
        return false;
    const RstHeader h(*upstream());
    if (!h.colormap) {
        rst_report(RST_NO_MEMORY, "RstApplyColormapNBit::initiate()");
        return false;
    }
    const RstColormap& map = *h.colormap;
    width_ = std::uint32_t(h.width);
    channels_ = std::uint32_t(map.components_per_entry());
    const std::uint32_t count = std::uint32_t(map.entry_count());
    entries_ = In == 16 ? count : (1u << In);
    const std::uint32_t filled = count < entries_ ? count : entries_;
    try {
        values_.assign(std::size_t(entries_) * channels_, 0);
        if (Out == 8 && channels_ <= 4)
            packed_.assign(entries_, 0);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstApplyColormapNBit::initiate ()");
        return false;
    }
    const unsigned char* bytes = map.entries();
    if (bytes)
        for (std::size_t k = 0; k < std::size_t(filled) * channels_; ++k)
            values_[k] = sample_at<Out>(bytes, k);
    for (std::size_t e = 0; e < packed_.size(); ++e)
        for (std::uint32_t c = 0; c < channels_; ++c)
            packed_[e] |= values_[e * channels_ + c] << (8 * c);
    return true;
}

template <int In, int Out>
int RstApplyColormapNBit<In, Out>::read(unsigned char* line)
{
    if (upstream()->read(input_row_.get()) != input_line_bytes_)
        return 0;
    const unsigned char* in = input_row_.get();
    const std::size_t w = width_, ch = channels_;
    const std::uint32_t* values = values_.data();
    if constexpr (Out == 8 && In != 16) {
        // Every index has an entry; whole pixels are stored from the packed words, the last one
        // sample by sample so the row's end is not passed.
        if (ch == 3 && w > 0) {
            const std::uint32_t* packed = packed_.data();
            for (std::size_t x = 0; x + 1 < w; ++x)
                std::memcpy(line + 3 * x, &packed[sample_at<In>(in, x)], 4);
            const std::uint32_t v = packed[sample_at<In>(in, w - 1)];
            for (std::size_t c = 0; c < 3; ++c)
                line[3 * (w - 1) + c] = static_cast<unsigned char>(v >> (8 * c));
            return row_bytes();
        }
        if (ch == 1) {
            for (std::size_t x = 0; x < w; ++x)
                line[x] = static_cast<unsigned char>(values[sample_at<In>(in, x)]);
            return row_bytes();
        }
    }
    if constexpr (Out == 1)
        std::memset(line, 0, std::size_t(row_bytes()));
    for (std::size_t x = 0; x < w; ++x) {
        const std::uint32_t i = sample_at<In>(in, x);
        const bool known = In != 16 || i < entries_;
        for (std::size_t c = 0; c < ch; ++c) {
            const std::uint32_t v = known ? values[std::size_t(i) * ch + c] : 0;
            const std::size_t k = x * ch + c;
            if constexpr (Out == 1) {
                if (v)
                    line[k >> 3] |= static_cast<unsigned char>(0x80u >> (k & 7));
            } else if constexpr (Out == 8) {
                line[k] = static_cast<unsigned char>(v);
            } else {
                const auto s = static_cast<std::uint16_t>(v);
                std::memcpy(line + 2 * k, &s, 2);
            }
        }
    }
    return row_bytes();
}

template class RstApplyColormapNBit<1, 1>;
template class RstApplyColormapNBit<1, 8>;
template class RstApplyColormapNBit<1, 16>;
template class RstApplyColormapNBit<8, 1>;
template class RstApplyColormapNBit<8, 8>;
template class RstApplyColormapNBit<8, 16>;
template class RstApplyColormapNBit<16, 1>;
template class RstApplyColormapNBit<16, 8>;
template class RstApplyColormapNBit<16, 16>;

RstRead* RstReadColormap::create(const RstHeader& header)
{
    if (!header.colormap || !header.colormap->entries() || header.colormap->packed_size() <= 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadColormap::create()");
        return nullptr;
    }
    const RstColormap& map = *header.colormap;
    RstHeader h;
    h.width = map.entry_count();
    h.height = 1;
    h.bits_per_sample = map.bits_per_component();
    h.samples_per_pixel = map.components_per_entry();
    h.color_type = header.color_type;
    const std::int64_t size = map.packed_size();
    if (size > INT32_MAX) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadColormap::create()");
        return nullptr;
    }
    return RstReadRawFromByteArray::create(map.entries(), h, int(size), false, false);
}
