// Palette replacement: an 8-bit index image moved onto a new colormap, each old entry mapped to the
// nearest entry of the new one (RstColormapIndexFinder: the first 256 entries of an 8-bit 3-component
// colormap).
//
// The mapping has an entry for every byte value: indices at or beyond the old colormap's entry count
// take index 0 of the new colormap.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstRead.h"

class RstReplaceColormapAndIndex : public RstProcess {
public:
    // An upstream whose colormap equals the new one is returned itself. Otherwise, all reported as
    // "RstReplaceColormapAndIndex::create()": a null upstream, a missing or empty new colormap, or new
    // entries that are not 8-bit -2; an input that is not uncoded 8-bit one-sample rows with a colormap
    // of 8-bit entries -3; old and new component counts that differ, or other than 3, -2.
    static RstRead* create(RstRead* upstream, const RstColormapPtr& colormap);

    // Sizes mapping to 256 entries, each old entry's new index, the rest 0; false after -1
    // "RstReplaceColormapAndIndex::create_mapping_table()" when it cannot be sized.
    static bool create_mapping_table(const RstColormap& old_colormap, const RstColormapPtr& new_colormap,
                                     std::vector<std::uint8_t>& mapping);

    // The input's header with the new colormap.
    void header(RstHeader& out) override;
    bool initiate() override { return true; }
    int read(unsigned char* line) override;
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return row_bytes_; }

private:
    RstReplaceColormapAndIndex(RstRead* upstream, RstColormapPtr colormap, std::vector<std::uint8_t> mapping,
                               int row_bytes, std::uint32_t width)
        : RstProcess(upstream), colormap_(std::move(colormap)), mapping_(std::move(mapping)), row_bytes_(row_bytes),
          width_(width)
    {
    }

    RstColormapPtr colormap_;
    std::vector<std::uint8_t> mapping_;
    int row_bytes_;
    std::uint32_t width_;
};
