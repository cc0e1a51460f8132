/*
 * Lays one image over another at a pixel offset and checks the combined rows, against the pnmpaste
 * tool where it is installed and against hand-built bit patterns otherwise. The other tests cover
 * skip and reset, the case where the overlay replaces the base outright, and refused inputs.
 * Ownership runs through all of it: a successful create takes over both readers, while a refused
 * one leaves them to be ended by the test.
 */
#include <gtest/gtest.h>

#include "geometry/RstPaste.h"
#include "geometry_test_util.h"
#include "rst/support/RecordingStatus.h"

using namespace geomtest;

namespace {

RstRead* paste(const Image& base, const Image& overlay, unsigned x, unsigned y)
{
    // Base first, overlay second: the order decides which image gives the result its size. The
    // vector dies on return, so a stage may keep the readers but not the address of the list.
    const std::vector<RstRead*> pair = {base.reader(), overlay.reader()};
    return RstPaste::create(&pair, x, y);
}

} // namespace

TEST(RstPaste, MatchesPnmpaste)
{
    SCAN_REQUIRE_TOOL("pnmpaste");
    struct Case {
        int bits, samples, x, y, w, h;
    };
    // One-bit offsets cover whole bytes (0, 8, 16) and split ones; x = 7 with width 2 puts one
    // pixel on each side of a byte boundary. Several overlays end exactly at an edge, as 33 + 7 =
    // 40 or 9 + 3 = 12, which must still be accepted.
    const Case cases[] = {
        {8, 1, 3, 2, 5, 4},   {8, 3, 0, 0, 7, 3},   {8, 3, 33, 9, 7, 3},  {1, 1, 0, 1, 1, 3},
        {1, 1, 3, 0, 2, 2},   {1, 1, 8, 4, 7, 8},   {1, 1, 13, 2, 10, 3}, {1, 1, 3, 2, 17, 5},
        {1, 1, 6, 0, 10, 12}, {1, 1, 5, 0, 1, 1},   {1, 1, 23, 11, 17, 1}, {1, 1, 16, 0, 24, 12},
        {1, 1, 7, 3, 2, 2},
    };
    for (const Case& c : cases) {
        const Image base = random_image(40, 12, c.bits, c.samples, 3);
        const Image overlay = random_image(c.w, c.h, c.bits, c.samples, static_cast<unsigned>(c.x * 31 + c.w));
        SCOPED_TRACE(std::to_string(c.bits) + " bits at " + std::to_string(c.x) + "," + std::to_string(c.y) +
                     " width " + std::to_string(c.w));
        RstRead* p = paste(base, overlay, static_cast<unsigned>(c.x), static_cast<unsigned>(c.y));
        ASSERT_TRUE(p);
        EXPECT_EQ(RstHeader(p).width, 40);
        // The tool wants the pasted image first, so {1}, the overlay, comes before the offsets and
        // {0}, the base, after them.
        const Bytes want = run_pnm_tool({"pnmpaste", "-replace", "{1}", std::to_string(c.x), std::to_string(c.y), "{0}"},
                                        {&base, &overlay});
        EXPECT_TRUE(concat(drain(p)) == want);
    }
}

TEST(RstPaste, BitsAroundTheOverlayAreKept)
{
    // A 10-pixel overlay of ones at x = 3 on a base of zeros, and of zeros on a base of ones.
    for (unsigned x : {3u, 8u}) {
        for (unsigned char fill : {0x00, 0xFF}) {
            const Image base{rsttest::raster_header(24, 3, 1, 1, nullptr), std::vector<Bytes>(3, Bytes(3, fill))};
            // Ten pixels take two bytes, and the mask 0xC0 leaves the six padding bits clear. With
            // fill 0xFF, padding copied by mistake would clear base pixels right of the overlay.
            const Image overlay{rsttest::raster_header(10, 1, 1, 1, nullptr),
                                {{static_cast<unsigned char>(~fill), static_cast<unsigned char>(~fill & 0xC0)}}};
            const std::vector<Bytes> rows = drain(paste(base, overlay, x, 1));
            ASSERT_EQ(rows.size(), 3u);
            EXPECT_EQ(rows[0], Bytes(3, fill));
            EXPECT_EQ(rows[2], Bytes(3, fill));
            for (unsigned bit = 0; bit < 24; ++bit) {
                // At x = 3 the overlay covers bits 3 to 12, so row 1 is 1F F8 00 on zeros and E0
                // 07 FF on ones.
                const bool inside = bit >= x && bit < x + 10;
                const bool set = rows[1][bit / 8] & (0x80 >> (bit % 8));
                EXPECT_EQ(set, inside == (fill == 0)) << "x " << x << " bit " << bit;
            }
        }
    }
}

TEST(RstPaste, SkipAndResetFollowTheOverlay)
{
    const Image base = random_image(16, 10, 8, 1, 1);
    const Image overlay = random_image(4, 3, 8, 1, 2);
    const std::vector<Bytes> all = drain(paste(base, overlay, 2, 4));
    RstRead* p = paste(base, overlay, 2, 4);
    // The overlay covers rows 4 to 6, so skipping five rows must move it by just one row; the next
    // read mixes base row 5 with overlay row 1.
    EXPECT_EQ(p->skip(5), 5);
    Bytes row(16);
    ASSERT_EQ(p->read(row.data()), 16);
    EXPECT_EQ(row, all[5]);
    p->reset();
    ASSERT_EQ(p->read(row.data()), 16);
    EXPECT_EQ(row, all[0]);
    p->end();
}

TEST(RstPaste, OverlayOfTheBaseSizeAtOriginIsTheResult)
{
    const Image base = random_image(9, 4, 8, 3, 1);
    RstRead* b = base.reader();
    RstRead* o = base.reader();
    bool base_gone = false;
    // The flag has to be set before create, which ends the base because none of its pixels would
    // show.
    static_cast<rsttest::VectorReader*>(b)->deleted = &base_gone;
    const std::vector<RstRead*> pair = {b, o};
    EXPECT_EQ(RstPaste::create(&pair, 0, 0), o);
    EXPECT_TRUE(base_gone);
    o->end();
}

TEST(RstPaste, Refusals)
{
    struct Case {
        int overlay_bits, overlay_encode, x, y, ow;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {1, 0, 33, 0, 8, -2, "RstPaste::create()"},  // one pixel beyond the right edge
        {1, 0, 0, 10, 8, -2, "RstPaste::create()"},  // one row beyond the bottom
        {8, 0, 0, 0, 8, -3, "RstPaste::create()"},   // depths differ
        {1, 15, 0, 0, 8, -3, "RstPaste::create()"},  // run lines
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        // The encoding goes into both headers, so the run-line case is refused for the encoding
        // itself and not for a mismatch between the two.
        const RstHeader bh = rsttest::raster_header(40, 12, 1, 1, nullptr, c.overlay_encode);
        const RstHeader oh = rsttest::raster_header(c.ow, 3, c.overlay_bits, 1, nullptr, c.overlay_encode);
        bool gone[2] = {false, false};
        auto* b = new rsttest::VectorReader(bh, {});
        auto* o = new rsttest::VectorReader(oh, {});
        b->deleted = &gone[0];
        o->deleted = &gone[1];
        const std::vector<RstRead*> pair = {b, o};
        EXPECT_EQ(RstPaste::create(&pair, static_cast<unsigned>(c.x), static_cast<unsigned>(c.y)), nullptr);
        EXPECT_TRUE(status.has(c.code, c.text)) << c.text << " " << c.code;
        EXPECT_FALSE(gone[0] || gone[1]);
        b->end();
        o->end();
    }
    RecordingStatus status;
    const std::vector<RstRead*> one = {nullptr};
    EXPECT_EQ(RstPaste::create(&one, 0, 0), nullptr);
    EXPECT_TRUE(status.has(-2, "RstPaste::create()"));
    const Image b = random_image(16, 2, 1, 1, 1);
    const std::vector<RstRead*> pair = {b.reader(), b.reader()};
    // Both creators get the same pair, which works only because a refusal leaves the readers
    // alone; the test then ends each once.
    EXPECT_EQ(RstPaste1xoff8::create(&pair, 3, 0), nullptr);
    EXPECT_TRUE(status.has(-2, "RstPaste1xoff8::create()"));
    EXPECT_EQ(RstPaste1xoffnon8::create(&pair, 8, 0), nullptr);
    EXPECT_TRUE(status.has(-2, "RstPaste1xoffnon8::create()"));
    pair[0]->end();
    pair[1]->end();
}
