// Colour reduction: 8-bit colour pixels turned into indices of a given colormap, each pixel taking the
// entry nearest to it through a 5-bit index cube (RstColormapIndexTable).
//
// RstReduceColor8x3To8CCmap takes uncoded 8-bit three-channel rows and a colormap of 8-bit three-component
// entries and delivers 8-bit indices carrying that colormap, in the input's colour type.
// RstReduceColor8xNTo8CCmap::create also takes four-channel input against a four-component colormap,
// which RstReduceColor8x4To8CCmap reduces through RGB: input and colormap are converted to RGB, the
// nearest entry is found there, and the result is labelled with the caller's colour type and colormap.
//
// Every create takes its upstream as the stage creates do (null after a report, the upstream left to its
// holder). A row shorter than the input's line ends the output (0). Each stage builds its own cube:
// 32,768 nearest-entry searches over at most 256 entries.
#pragma once

#include <cstdint>

#include "color/RstColormapIndexTable.h"
#include "core/RstRead.h"

class RstReduceColor8xNTo8C : public RstProcess {
public:
    // The input's header with one sample per pixel and the target colormap (bits and colour type kept).
    void header(RstHeader& out) override;
    // True when the input row could be allocated.
    bool initiate() override { return bool(input_row_); }
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return int(width_); }

protected:
    // Allocates the input row; -1 "RstReduceColor8xNTo8C::RstReduceColor8xNTo8C()" when it cannot.
    RstReduceColor8xNTo8C(RstRead* upstream, RstColormapPtr colormap);

    RstArrayPtr<unsigned char> input_row_;
    std::int64_t input_line_bytes_ = 0;
    std::uint32_t width_ = 0;
    RstColormapPtr colormap_;
};

class RstReduceColor8x3To8CCmap : public RstReduceColor8xNTo8C {
public:
    // All three report "RstReduceColor8x3To8CCmap::create()": a null upstream -2; an input that is not
    // uncoded 8-bit three-sample rows -3; a table or colormap that is missing, empty or not 8-bit with three
    // components -2. The colormap forms build a 5-bit table; the last one over a copy of the colormap
    // (-1 when the copy cannot be made).
    static RstRead* create(RstRead* upstream, const RstColormapIndexTable& table);
    static RstRead* create(RstRead* upstream, const RstColormapPtr& colormap);
    static RstRead* create(RstRead* upstream, const RstColormap& colormap);

    int read(unsigned char* line) override;

private:
    RstReduceColor8x3To8CCmap(RstRead* upstream, const RstColormapIndexTable& table)
        : RstReduceColor8xNTo8C(upstream, table.colormap()), table_(table)
    {
    }

    RstColormapIndexTable table_;
};

class RstReduceColor8xNTo8CCmap {
public:
    // -2 "RstReduceColor8xNTo8CCmap::create()" for a null upstream or a colormap whose entries are not
    // 8-bit with 3 or 4 components, or whose components differ from the input's samples; -3 for an input
    // that is not 8 bits with 3 or 4 samples.
    static RstRead* create(RstRead* upstream, const RstColormap& colormap);
};

class RstReduceColor8x4To8CCmap {
public:
    // -2 "RstReduceColor8x4To8CCmap::create()" for a null upstream or a colormap that is not 8-bit with
    // four components; -3 for an input that is not uncoded 8-bit four-sample rows. The output: 8-bit
    // indices in the input's colour type carrying a copy of the caller's colormap.
    static RstRead* create(RstRead* upstream, const RstColormap& colormap);
};

// A new counted copy of a colormap; empty after -1 reported as `where` when it cannot be made.
RstColormapPtr rst_copy_colormap(const RstColormap& colormap, const char* where);
