#include "color/RstReplaceColormapAndIndex.h"

#include <algorithm>
#include <new>

#include "color/RstColormapIndexTable.h"

namespace {
constexpr const char* kCreate = "RstReplaceColormapAndIndex::create()";
} // namespace

RstRead* RstReplaceColormapAndIndex::create(RstRead* upstream, const RstColormapPtr& colormap)
{
    RstCreateGuard guard(upstream);
    if (upstream && colormap) {
        const RstHeader h(upstream);
        if (h.colormap && *h.colormap == *colormap) {
            guard.dismiss();
            return upstream;
        }
    }
    if (!upstream || !colormap || !colormap->entries() || colormap->entry_count() <= 0 ||
        colormap->bits_per_component() != 8) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader h(upstream);
    if (h.bits_per_sample != 8 || h.samples_per_pixel != 1 || h.encode_type != RST_ENCODE_RAW ||
        h.sample_format != 0 || h.width < 0 || !h.colormap || !h.colormap->entries() ||
        h.colormap->bits_per_component() != 8) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    if (h.colormap->components_per_entry() != colormap->components_per_entry() ||
        colormap->components_per_entry() != 3) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    std::vector<std::uint8_t> mapping;
    if (!create_mapping_table(*h.colormap, colormap, mapping))
        return nullptr;
    const int row_bytes = upstream->row_bytes();
    if (row_bytes < h.width) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstReplaceColormapAndIndex(upstream, colormap, std::move(mapping),
                                                                         row_bytes, std::uint32_t(h.width)),
                          guard);
}

bool RstReplaceColormapAndIndex::create_mapping_table(const RstColormap& old_colormap,
                                                      const RstColormapPtr& new_colormap,
                                                      std::vector<std::uint8_t>& mapping)
{
    try {
        mapping.assign(256, 0);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstReplaceColormapAndIndex::create_mapping_table()");
        return false;
    }
    const RstColormapIndexFinder finder(new_colormap);
    const int c = old_colormap.components_per_entry();
    const int n = std::min(old_colormap.entry_count(), 256);
    const std::uint8_t* e = old_colormap.entries();
    for (int i = 0; i < n && c == 3; ++i, e += 3)
        mapping[std::size_t(i)] = std::uint8_t(finder.index(e[0], e[1], e[2]));
    return true;
}

void RstReplaceColormapAndIndex::header(RstHeader& out)
{
    upstream()->header(out);
    out.set_colormap(colormap_);
}

int RstReplaceColormapAndIndex::read(unsigned char* line)
{
    if (upstream()->read(line) != row_bytes_)
        return 0;
    const std::uint8_t* map = mapping_.data();
    for (std::uint32_t x = 0; x < width_; ++x)
        line[x] = map[line[x]];
    return row_bytes_;
}
