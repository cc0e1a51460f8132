// A text page written by tiffcp as one G4 strip, for the geometry tests that read the run lines of a real
// page beside its packed rows.
#pragma once

#include "codec/RstDecodeCCITT.h"
#include "geometry_test_util.h"
#include "rst/codec/ccitt_support.h"

namespace geomtest {

struct G4Page {
    ccitt_test::Page page;
    // The strip's code; empty when tiffcp failed.
    Bytes code;
    // The same page as packed rows.
    Image image;

    // A fresh decoder of the strip, delivering run lines (the caller ends it or hands it on).
    RstRead* runs() const
    {
        return RstDecodeMMR::create(
            new rsttest::CodeBlockReader(ccitt_test::bilevel_header(page.width, page.height, RST_ENCODE_MMR), code, 512));
    }
};

// The 1728 x 300 text page at 300 dpi; needs tiffcp.
inline G4Page g4_text_page()
{
    G4Page g{ccitt_test::text_page(1728, 300), {}, {}};
    g.code = ccitt_test::g4_strip_of(g.page);
    g.image.header = rsttest::raster_header(g.page.width, g.page.height, 1, 1, rst_color_type_gray_reverse());
    for (int y = 0; y < g.page.height; ++y)
        g.image.rows.emplace_back(g.page.line(y), g.page.line(y) + g.page.row());
    return g;
}

} // namespace geomtest
