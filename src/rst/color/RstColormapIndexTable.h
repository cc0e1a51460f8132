// Nearest-colour search over a colormap of 8-bit RGB-like entries (three components).
//
// RstColormapIndexTable::ColormapIndexFinder answers the entry nearest to a colour by the sum of squared
// component differences, the lowest index winning ties. RstColormapIndexTable precomputes that answer for
// the centre of every cell of a cube of 2^bits cells per axis, so that a pixel costs one lookup.
//
// Only the first 256 entries are searched: the answers index 8-bit images, and an entry beyond 255 could
// not be written as one. A colormap of more entries keeps its first 256 usable.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstColormap.h"

class RstColormapIndexTable {
public:
    // Entries that a search considers.
    static constexpr int kSearchedEntries = 256;

    class ColormapIndexFinder {
    public:
        // -2 "RstColormapIndexFinder::RstColormapIndexFinder()" for a null colormap or one whose entries
        // are not 8 bits with 3 components; such a finder answers 0.
        explicit ColormapIndexFinder(const RstColormapPtr& colormap);

        // The nearest of the first 256 entries to (x, y, z); 0 for an empty or refused colormap. A colour
        // of other than 3 values: -2 "RstColormapIndexTable::ColormapIndexFinder::index()" and 0.
        unsigned index(const std::vector<unsigned>& color) const;
        unsigned index(unsigned x, unsigned y, unsigned z) const;

        bool valid() const { return bool(colormap_); }

    private:
        RstColormapPtr colormap_;
    };

    // bits 2..8 and a colormap of 8-bit 3-component entries, else -2
    // "RstColormapIndexTable::RstColormapIndexTable()" and an invalid table (no cube).
    RstColormapIndexTable(const RstColormapPtr& colormap, int bits);
    // Copies the cube and shares the colormap.
    RstColormapIndexTable(const RstColormapIndexTable& other);
    RstColormapIndexTable& operator=(const RstColormapIndexTable&) = delete;

    // True once the cube is filled.
    bool valid() const { return !cube_.empty(); }
    const RstColormapPtr& colormap() const { return colormap_; }
    int bits() const { return bits_; }
    // One entry index per cell: red cell << 2 bits | green cell << bits | blue cell.
    const std::uint8_t* cube() const { return cube_.data(); }
    // The entry for an 8-bit pixel.
    std::uint8_t lookup(unsigned r, unsigned g, unsigned b) const
    {
        const unsigned s = 8u - unsigned(bits_);
        return cube_[((r >> s) << (2 * bits_)) | ((g >> s) << bits_) | (b >> s)];
    }

private:
    // Fills the cube with the nearest entry to every cell's centre; false after -2
    // "RstColormapIndexTable::create_by_cmap()" when the cube cannot be allocated.
    bool create_by_cmap();

    RstColormapPtr colormap_;
    int bits_ = 0;
    std::vector<std::uint8_t> cube_;
};

using RstColormapIndexFinder = RstColormapIndexTable::ColormapIndexFinder;

// True for a colormap of 8-bit entries with the given number of components.
bool rst_colormap_is_8bit(const RstColormapPtr& colormap, int components);
