#include "tarvel/RstHeaderTarvel.h"

#include <cstring>
#include <new>

#include "core/RstRead.h"
#include "core/RstStatus.h"

RstHeaderTarvel::RstHeaderTarvel(RstRead& reader) : RstHeader(reader)
{
    update_view();
}

RstHeaderTarvel::RstHeaderTarvel(const CmodImageHeader& m)
{
    color_type = cmod_color_type(static_cast<std::uint16_t>(m.code & 0xFFFF));
    const std::uint32_t order = m.channel_order;
    if (m.colormap)
        samples_per_pixel = 1;
    else if (order == CMOD_ORDER_RGBX || order == CMOD_ORDER_BGRX || order == CMOD_ORDER_XRGB ||
             order == CMOD_ORDER_XBGR)
        samples_per_pixel = 4;
    else
        samples_per_pixel = color_type->channels();
    // An unknown colour code without colormap has no channel count: the bits stay 0.
    const auto pixel_bits = static_cast<std::uint32_t>(static_cast<std::int16_t>(m.code >> 16));
    bits_per_sample = samples_per_pixel > 0
                          ? static_cast<std::int32_t>(pixel_bits / static_cast<std::uint32_t>(samples_per_pixel))
                          : 0;
    width = m.width;
    height = m.height;
    sample_format = 0;
    encode_type = RST_ENCODE_RAW;
    if (m.colormap) {
        // The holder frees the map when it cannot count it: only a map it holds is kept.
        RstColormapPtr map(new (std::nothrow) RstColormap(8, 3, 256));
        if (map && map->entries()) {
            unsigned char* e = map->entries();
            for (int i = 0; i < 256; ++i) {
                e[3 * i] = m.colormap[i];
                e[3 * i + 1] = m.colormap[256 + i];
                e[3 * i + 2] = m.colormap[512 + i];
            }
            set_colormap(map);
        } else {
            rst_report(RST_NO_MEMORY, "RstHeaderTarvel::RstHeaderTarvel()");
        }
    }
    update_view();
}

RstHeaderTarvel& RstHeaderTarvel::operator=(const RstHeaderTarvel& other)
{
    RstHeader::operator=(other);
    update_view();
    return *this;
}

RstHeaderTarvel& RstHeaderTarvel::operator=(const RstHeader& other)
{
    RstHeader::operator=(other);
    update_view();
    return *this;
}

void RstHeaderTarvel::set_color_type(RstColorType* type)
{
    color_type = type;
    view_.code = static_cast<std::int32_t>((static_cast<std::uint32_t>(view_.code) & 0xFFFF0000u) |
                                           cmod_color_code(type));
}

void RstHeaderTarvel::update_view()
{
    view_.channel_order = CMOD_ORDER_NORMAL;
    const std::uint32_t pixel_bits =
        static_cast<std::uint32_t>(bits_per_sample) * static_cast<std::uint32_t>(samples_per_pixel);
    view_.code = static_cast<std::int32_t>(pixel_bits << 16 | cmod_color_code(color_type));
    view_.width = width;
    view_.height = height;
    view_.colormap = nullptr;
    std::memset(planes_, 0, sizeof planes_);
    // Only colormaps of 8-bit RGB triples have a module view; at most 256 entries are handed over.
    const RstColormap* map = colormap.get();
    if (map && map->entries() && map->bits_per_component() == 8 && map->components_per_entry() == 3) {
        const int n = map->entry_count() < 256 ? map->entry_count() : 256;
        const unsigned char* e = map->entries();
        for (int i = 0; i < n; ++i) {
            planes_[i] = e[3 * i];
            planes_[256 + i] = e[3 * i + 1];
            planes_[512 + i] = e[3 * i + 2];
        }
        view_.colormap = planes_;
    }
}

RstWriteTarvelHeaderBase::RstWriteTarvelHeaderBase(const RstHeader& header)
    : RstHeader(header), tarvel_(new (std::nothrow) RstHeaderTarvel(header))
{
}

RstWriteTarvelHeader::RstWriteTarvelHeader(const RstHeader& header, std::int32_t extra)
    : RstWriteTarvelHeaderBase(header), extra_(extra)
{
    if (tarvel_)
        record_ = RstCountedPtr<CmodEncoderHeader>(new (std::nothrow) CmodEncoderHeader{});
    if (!record_) {
        rst_report(RST_NO_MEMORY, "RstWriteTarvelHeader::init()");
        return;
    }
    tarvel_->c_header(record_->image);
    record_->extra = extra;
    record_->encoding_flag = cmod_encoding_flag(header.encode_type, header.bits_per_sample);
}
