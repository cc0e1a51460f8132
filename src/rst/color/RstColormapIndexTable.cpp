#include "color/RstColormapIndexTable.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/RstStatus.h"

bool rst_colormap_is_8bit(const RstColormapPtr& colormap, int components)
{
    return colormap && colormap->entries() && colormap->bits_per_component() == 8 &&
           colormap->components_per_entry() == components && colormap->entry_count() >= 0;
}

RstColormapIndexTable::ColormapIndexFinder::ColormapIndexFinder(const RstColormapPtr& colormap)
{
    if (!rst_colormap_is_8bit(colormap, 3)) {
        rst_report(RST_INVALID_ARGUMENT, "RstColormapIndexFinder::RstColormapIndexFinder()");
        return;
    }
    colormap_ = colormap;
}

unsigned RstColormapIndexTable::ColormapIndexFinder::index(const std::vector<unsigned>& color) const
{
    if (color.size() != 3) {
        rst_report(RST_INVALID_ARGUMENT, "RstColormapIndexTable::ColormapIndexFinder::index()");
        return 0;
    }
    return index(color[0], color[1], color[2]);
}

unsigned RstColormapIndexTable::ColormapIndexFinder::index(unsigned x, unsigned y, unsigned z) const
{
    if (!colormap_)
        return 0;
    const std::uint8_t* e = colormap_->entries();
    const int n = std::min(colormap_->entry_count(), kSearchedEntries);
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    unsigned found = 0;
    for (int i = 0; i < n; ++i, e += 3) {
        const std::uint32_t dr = e[0] - x, dg = e[1] - y, db = e[2] - z;
        const std::uint32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            found = unsigned(i);
        }
    }
    return found;
}

RstColormapIndexTable::RstColormapIndexTable(const RstColormapPtr& colormap, int bits)
{
    if (bits < 2 || bits > 8 || !rst_colormap_is_8bit(colormap, 3)) {
        rst_report(RST_INVALID_ARGUMENT, "RstColormapIndexTable::RstColormapIndexTable()");
        return;
    }
    colormap_ = colormap;
    bits_ = bits;
    create_by_cmap();
}

RstColormapIndexTable::RstColormapIndexTable(const RstColormapIndexTable& other)
    : colormap_(other.colormap_), bits_(other.bits_), cube_(other.cube_)
{
}

bool RstColormapIndexTable::create_by_cmap()
{
    const unsigned n = 1u << bits_, s = 8u - unsigned(bits_);
    try {
        cube_.assign(std::size_t(1) << (3 * bits_), 0);
    } catch (const std::bad_alloc&) {
        rst_report(RST_INVALID_ARGUMENT, "RstColormapIndexTable::create_by_cmap()");
        return false;
    }
    const ColormapIndexFinder finder(colormap_);
    auto centre = [s](unsigned x) { return s ? (x << s) + (1u << (s - 1)) : x; };
    std::size_t cell = 0;
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j)
            for (unsigned k = 0; k < n; ++k)
                cube_[cell++] = std::uint8_t(finder.index(centre(i), centre(j), centre(k)));
    return true;
}
