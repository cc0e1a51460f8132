// Colourising, nearest-colour search and colour reduction: the listed edge cases, the index guards of
// palette replacement, and reduction beside netpbm's pnmremap on pixels at the index cube's cell centres
// (where the cube's answer is the exact nearest entry).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "color/RstColorize.h"
#include "color/RstColormapIndexTable.h"
#include "color/RstReduceColor.h"
#include "color/RstReplaceColormapAndIndex.h"
#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"
#include "support/oracle.h"

using colortest::Bytes;
using colortest::read_all;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

// An empty byte list gives zero entries, which the refusal cases below use. The count is an
// integer division, so 9 bytes with 3 components make 3 entries.
RstColormapPtr colormap_of(int components, const Bytes& entries)
{
    return RstColormapPtr(
        new RstColormap(8, components, int(entries.size()) / components, entries.data()));
}

// One row, one bit per sample, one sample per pixel; the tests supply the packed row themselves,
// first pixel in the highest bit.
RstHeader bilevel(int width, RstColorType* type)
{
    return raster_header(width, 1, 1, 1, type);
}

} // namespace

// Each case feeds the two-pixel row 0x80 through a stage and compares the painted bytes. On gray a
// 1 bit is white, on gray reverse it is black, and the defaults follow that meaning into the
// target's own notation.
TEST(RstColorize, PaintsBitsWithTwoColours)
{
    struct Case {
        RstColorType* input;
        RstColorType* target;
        // Emptiness stands for an absent colour here, since the factories take a null pointer for
        // "use the default".
        RstColor8 color0, color1; // empty: not given
        Bytes expected;           // of the row 0b10 (pixels 1, 0)
    };
    // The fourth case gives four components for an RGB target: 1, 2, 3 are painted and the surplus
    // 99 is ignored. For CMYK the default black is K alone, (0, 0, 0, 255), not four full inks.
    // For Lab the neutral a and b value is 128, so white is (255, 128, 128) and black (0, 128,
    // 128).
    const Case cases[] = {
        {rst_color_type_gray(), rst_color_type_rgb(), {}, {}, {255, 255, 255, 0, 0, 0}},
        {rst_color_type_gray_reverse(), rst_color_type_rgb(), {}, {}, {0, 0, 0, 255, 255, 255}},
        {rst_color_type_gray_reverse(), rst_color_type_cmy(), {}, {}, {255, 255, 255, 0, 0, 0}},
        {rst_color_type_gray(), rst_color_type_rgb(), {1, 2, 3, 99}, {}, {255, 255, 255, 1, 2, 3}},
        {rst_color_type_gray_reverse(), rst_color_type_cmyk(), {}, {}, {0, 0, 0, 255, 0, 0, 0, 0}},
        {rst_color_type_gray(), rst_color_type_cmyk(), {9, 8, 7, 6}, {1, 2, 3, 4}, {1, 2, 3, 4, 9, 8, 7, 6}},
        {rst_color_type_gray(), rst_color_type_lab(), {}, {}, {255, 128, 128, 0, 128, 128}},
    };
    for (const Case& c : cases) {
        const RstColor8* c0 = c.color0.empty() ? nullptr : &c.color0;
        const RstColor8* c1 = c.color1.empty() ? nullptr : &c.color1;
        auto* in = new VectorReader(bilevel(2, c.input), {Bytes{0x80}});
        // The factory is chosen by the number of output channels. Once it succeeds the stage holds
        // the reader, so ending the stage is enough and the test must not end the reader as well.
        RstEndPtr<RstRead> s(c.target->is_cmyk() ? RstColorizeTo8x4::create(in, c.target, c0, c1)
                                                 : RstColorizeTo8x3::create(in, c.target, c0, c1));
        ASSERT_TRUE(s);
        const RstHeader h(*s);
        EXPECT_EQ(h.color_type, c.target);
        EXPECT_EQ(h.bits_per_sample, 8);
        EXPECT_EQ(h.samples_per_pixel, c.target->channels());
        EXPECT_EQ(read_all(s.get()), c.expected);
    }

    // Ten pixels: the last two come from the high bits of the second byte.
    const RstColor8 red{255, 0, 0}, blue{0, 0, 255};
    // 0x0F, 0x80 reads as four 0 bits, four 1 bits, then 1 and 0. Pixels 0 to 3 are therefore red,
    // 4 to 8 blue and 9 red.
    RstEndPtr<RstRead> s(RstColorizeTo8x3::create(new VectorReader(bilevel(10, rst_color_type_gray()), {Bytes{0x0F, 0x80}}),
                                                  rst_color_type_rgb(), &red, &blue));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->row_bytes(), 30);
    const Bytes row = read_all(s.get());
    ASSERT_EQ(row.size(), 30u);
    // Bytes 24 to 29 are pixels 8 and 9 at three bytes each. Blue followed by red shows that the
    // stage moved on to the second input byte and read it from the top bit.
    EXPECT_EQ(Bytes(row.begin() + 24, row.end()), (Bytes{0, 0, 255, 255, 0, 0}));
    EXPECT_EQ(Bytes(row.begin(), row.begin() + 3), red);
}

// Refusals of the three colourising factories. A refusal means a null result, a report with the
// expected code and origin, and an input left untouched for the caller to end.
TEST(RstColorize, RefusesTargetsColoursAndInputs)
{
    RecordingStatus status;
    const RstColor8 two{1, 2};
    struct Case {
        int which; // 3: RstColorizeTo8x3, 4: RstColorizeTo8x4, 1: RstColorizeTo8C
        RstColorType* target;
        const RstColor8* color0;
        RstHeader input;
        int code;
        const char* text;
    };
    const RstHeader ok = bilevel(8, rst_color_type_gray());
    // The reported origin tells which layer refused. A wrong target is caught in the 8x3 or 8x4
    // factory itself, while a short colour or a wrong input is caught in the shared 8xN one. For
    // the colormap form a short colour surfaces later, in initiate(), with code -1 instead of -2.
    // Code -3 goes with inputs of the wrong depth or encoding.
    const Case cases[] = {
        {3, rst_color_type_cmyk(), nullptr, ok, -2, "RstColorizeTo8x3::create()"},
        {3, rst_color_type_gray(), nullptr, ok, -2, "RstColorizeTo8x3::create()"},
        {3, rst_color_type_lstar(), nullptr, ok, -2, "RstColorizeTo8x3::create()"},
        {4, rst_color_type_rgb(), nullptr, ok, -2, "RstColorizeTo8x4::create()"},
        {3, rst_color_type_rgb(), &two, ok, -2, "RstColorizeTo8xN<N>::create"},
        {3, rst_color_type_rgb(), nullptr, raster_header(8, 1, 8, 1, rst_color_type_gray()), -3,
         "RstColorizeTo8xN<N>::create"},
        {1, rst_color_type_gray_reverse(), nullptr, ok, -2, "RstColorizeTo8C::create()"},
        {1, rst_color_type_rgb(), nullptr, raster_header(8, 1, 1, 1, rst_color_type_gray(), RST_ENCODE_RLE), -3,
         "RstColorizeTo8C::create()"},
        {1, rst_color_type_rgb(), &two, ok, -1, "RstColorizeTo8C::initiate()"},
    };
    for (const Case& c : cases) {
        bool deleted = false;
        auto* in = new VectorReader(c.input, {Bytes{0}});
        // The reader sets this flag when it is destroyed, so the test can see whether the failed
        // factory disposed of it.
        in->deleted = &deleted;
        RstRead* s = c.which == 3   ? RstColorizeTo8x3::create(in, c.target, c.color0, nullptr)
                     : c.which == 4 ? RstColorizeTo8x4::create(in, c.target, c.color0, nullptr)
                                    : RstColorizeTo8C::create(in, c.target, c.color0, nullptr);
        EXPECT_EQ(s, nullptr) << c.text;
        EXPECT_TRUE(status.has(c.code, c.text)) << c.text;
        EXPECT_FALSE(deleted) << "the input stays its holder's";
        // After a refusal nobody else holds the reader, so the test ends it. This must follow the
        // check of the flag, which it would otherwise disturb.
        in->end();
    }
}

// Instead of painting pixels, this form widens the bits to index bytes and puts the two colours in
// a colormap. The samples are then the same for RGB and CMYK, and just the entries differ.
TEST(RstColorize, TwoEntryColormap)
{
    for (RstColorType* target : {rst_color_type_rgb(), rst_color_type_cmyk()}) {
        // 0xA0 is 1010 0000; a width of 3 takes the bits 1, 0, 1, and the remaining five are
        // padding.
        RstEndPtr<RstRead> s(RstColorizeTo8C::create(new VectorReader(bilevel(3, rst_color_type_gray()), {Bytes{0xA0}}),
                                                     target, nullptr, nullptr));
        ASSERT_TRUE(s);
        const RstHeader h(*s);
        ASSERT_TRUE(h.colormap);
        const int c = target->channels();
        EXPECT_EQ(h.colormap->components_per_entry(), c);
        EXPECT_EQ(h.colormap->entry_count(), 2);
        EXPECT_EQ(h.samples_per_pixel, 1);
        EXPECT_EQ(read_all(s.get()), (Bytes{1, 0, 1}));
        // Black for 0 bits, white for 1 bits on a gray input.
        const Bytes entries(h.colormap->entries(), h.colormap->entries() + 2 * c);
        const Bytes expected = c == 3 ? Bytes{0, 0, 0, 255, 255, 255} : Bytes{0, 0, 0, 255, 0, 0, 0, 0};
        EXPECT_EQ(entries, expected);
    }
}

// Covers the exhaustive finder first, then the table that caches one answer per cell of a colour
// cube. The two can disagree for a pixel that is not at a cell centre.
TEST(RstColormapIndexTable, NearestEntryAndCube)
{
    // Entries 0 and 1 both at distance 1 from (10, 10, 10): the lower index wins.
    const RstColormapIndexFinder finder(colormap_of(3, {11, 10, 10, 10, 9, 10, 200, 200, 200}));
    EXPECT_EQ(finder.index({10, 10, 10}), 0u);
    // Squared distance to entry 2 is 100 + 2500 + 100 = 2700, against 122041 to entry 0.
    EXPECT_EQ(finder.index({190, 250, 190}), 2u);
    {
        // The recorder lives in its own block, so it gathers just the reports of these bad calls.
        RecordingStatus status;
        // A colour with two components still gets an index, 0, so a caller can tell the failure
        // just from the report.
        EXPECT_EQ(finder.index({1, 2}), 0u);
        EXPECT_TRUE(status.has(-2, "RstColormapIndexTable::ColormapIndexFinder::index()"));
        const RstColormapIndexFinder four(colormap_of(4, {0, 0, 0, 0}));
        EXPECT_TRUE(status.has(-2, "RstColormapIndexFinder::RstColormapIndexFinder()"));
        // The table constructor cannot return null, so nine bits per channel is reported and
        // leaves an object whose valid() is false. Callers have to ask before they use the cube.
        const RstColormapIndexTable nine(colormap_of(3, {0, 0, 0}), 9);
        EXPECT_FALSE(nine.valid());
        EXPECT_TRUE(status.has(-2, "RstColormapIndexTable::RstColormapIndexTable()"));
    }

    // Pixel (200, 100, 50) falls in cell 25990, whose centre (204, 100, 52) is entry 1 itself; the pixel
    // equals entry 0 but takes the cell's answer.
    const RstColormapIndexTable table(colormap_of(3, {200, 100, 50, 204, 100, 52}), 5);
    ASSERT_TRUE(table.valid());
    // With 5 bits per channel the cell number is built from the top five bits: 200 >> 3 = 25, 100
    // >> 3 = 12, 50 >> 3 = 6, and 25 * 1024 + 12 * 32 + 6 = 25990. The centre of a cell is index *
    // 8 + 4, which gives (204, 100, 52).
    EXPECT_EQ(table.cube()[25990], 1);
    EXPECT_EQ(table.lookup(200, 100, 50), 1);
    const RstColormapIndexTable copy(table);
    EXPECT_EQ(copy.colormap().get(), table.colormap().get());
    // A copy shares the colormap but owns its cube, so neither table depends on the other's cube
    // memory.
    EXPECT_NE(copy.cube(), table.cube());
    EXPECT_EQ(copy.lookup(200, 100, 50), 1);

    // A colormap of 300 entries: only the first 256 are candidates, so the exact match at 299 is not
    // answered as 299 mod 256 = 43.
    Bytes big(300 * 3, 0);
    for (int i = 0; i < 300; ++i)
        big[std::size_t(3 * i)] = std::uint8_t(i < 256 ? 0 : 255), big[std::size_t(3 * i + 1)] = std::uint8_t(i % 200);
    // Entry 299 becomes pure white. Entries 256 to 298 are red 255 with some green, so they too
    // would beat the first 256 if they were considered.
    big[299 * 3 + 1] = 255, big[299 * 3 + 2] = 255;
    const RstColormapIndexFinder wide(colormap_of(3, big));
    // Among the first 256 entries red and blue are 0 and green is i % 200, so the greenest, at
    // index 199, is nearest to white.
    EXPECT_EQ(wide.index({255, 255, 255}), 199u);
    const RstColormapIndexTable wide_table(colormap_of(3, big), 5);
    EXPECT_EQ(wide_table.lookup(255, 255, 255), 199);
}

// The usual path from RGB pixels to index bytes, followed by the refusals of the RGB and the
// N-channel factories.
TEST(RstReduceColor, IndexesThroughTheCube)
{
    const RstColormapPtr map = colormap_of(3, {0, 0, 0, 255, 255, 255, 255, 0, 0});
    const Bytes pixels{250, 250, 250, 10, 10, 10, 200, 20, 30, 100, 100, 100};
    RstEndPtr<RstRead> s(
        RstReduceColor8x3To8CCmap::create(colortest::image_reader(raster_header(4, 1, 8, 3, rst_color_type_rgb()), pixels), map));
    ASSERT_TRUE(s);
    const RstHeader h(*s);
    EXPECT_EQ(h.samples_per_pixel, 1);
    // Given a shared pointer, the stage puts that same colormap object in its header rather than a
    // copy.
    EXPECT_EQ(h.colormap.get(), map.get());
    EXPECT_EQ(h.color_type, rst_color_type_rgb());
    // The last pixel, (100, 100, 100), is a cell centre: its squared distance is 30000 to black,
    // 44025 to red and 72075 to white, so it takes 0.
    EXPECT_EQ(read_all(s.get()), (Bytes{1, 0, 2, 0}));

    RecordingStatus status;
    struct Case {
        RstHeader input;
        RstColormapPtr colormap;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {raster_header(4, 1, 8, 1, rst_color_type_gray()), map, -3, "RstReduceColor8x3To8CCmap::create()"},
        {raster_header(4, 1, 8, 3, rst_color_type_rgb()), colormap_of(4, {0, 0, 0, 0}), -2,
         "RstReduceColor8x3To8CCmap::create()"},
        {raster_header(4, 1, 8, 3, rst_color_type_rgb()), RstColormapPtr(), -2, "RstReduceColor8x3To8CCmap::create()"},
    };
    for (const Case& c : cases) {
        auto* in = new VectorReader(c.input, {});
        EXPECT_EQ(RstReduceColor8x3To8CCmap::create(in, c.colormap), nullptr);
        EXPECT_TRUE(status.has(c.code, c.text));
        in->end();
    }
    // Here the colormap has three components and the input four, and the N-channel factory needs
    // them to agree.
    auto* in = new VectorReader(raster_header(4, 1, 8, 4, rst_color_type_cmyk()), {});
    EXPECT_EQ(RstReduceColor8xNTo8CCmap::create(in, *map), nullptr);
    EXPECT_TRUE(status.has(-2, "RstReduceColor8xNTo8CCmap::create()"));
    in->end();

    // An empty colormap has no index to give: every form refuses it, with one report.
    const RstColormapPtr none = colormap_of(3, {});
    // The three forms are a shared pointer, a colormap reference and a ready-made index table.
    for (int form = 0; form < 3; ++form) {
        RecordingStatus once;
        auto* rgb = new VectorReader(raster_header(4, 1, 8, 3, rst_color_type_rgb()), {});
        RstRead* made = form == 0   ? RstReduceColor8x3To8CCmap::create(rgb, none)
                        : form == 1 ? RstReduceColor8x3To8CCmap::create(rgb, *none)
                                    : RstReduceColor8x3To8CCmap::create(rgb, RstColormapIndexTable(none, 5));
        EXPECT_EQ(made, nullptr) << form;
        // The temporary table of the third form is built while this recorder is active. Building
        // it over an empty colormap must therefore stay silent, or the count would exceed one.
        ASSERT_EQ(once.observed.size(), 1u) << form;
        EXPECT_TRUE(once.has(-2, "RstReduceColor8x3To8CCmap::create()")) << form;
        rgb->end();
    }
}

// The search runs on RGB equivalents, yet the output header must keep the four-component entries,
// because the indices are meant for the caller's CMYK colormap.
TEST(RstReduceColor, FourChannelsThroughRGB)
{
    // CMYK entries: white, black (K), cyan.
    const RstColormapPtr cmyk = colormap_of(4, {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0});
    const Bytes pixels{0, 0, 0, 10, 0, 0, 0, 240, 250, 5, 0, 0, 200, 200, 200, 200};
    RstEndPtr<RstRead> s(RstReduceColor8xNTo8CCmap::create(
        colortest::image_reader(raster_header(4, 1, 8, 4, rst_color_type_cmyk()), pixels), *cmyk));
    ASSERT_TRUE(s);
    const RstHeader h(*s);
    EXPECT_EQ(h.color_type, rst_color_type_cmyk());
    ASSERT_TRUE(h.colormap);
    // The colormap was passed by reference, so equality of contents is checked here and not
    // identity of the object.
    EXPECT_TRUE(*h.colormap == *cmyk);
    EXPECT_EQ(h.samples_per_pixel, 1);
    // The last pixel carries heavy ink in every channel. Compared directly in CMYK it would be
    // equally far from black and cyan (123025 each); as RGB it is dark and goes to black, index 1.
    EXPECT_EQ(read_all(s.get()), (Bytes{0, 1, 2, 1}));
}

// The stage matches old entries to the nearest new ones and then translates each index byte.
TEST(RstReplaceColormapAndIndex, MapsEveryIndexByte)
{
    const RstColormapPtr old_map = colormap_of(3, {255, 255, 255, 0, 0, 0, 250, 10, 10});
    const RstColormapPtr new_map = colormap_of(3, {0, 0, 0, 255, 0, 0, 255, 255, 255});
    RstHeader h = raster_header(6, 1, 8, 1, rst_color_type_rgb());
    h.set_colormap(old_map);
    // Indices 3, 200 and 255 lie past the old colormap: they take entry 0.
    RstEndPtr<RstRead> s(RstReplaceColormapAndIndex::create(new VectorReader(h, {Bytes{0, 1, 2, 3, 200, 255}}), new_map));
    ASSERT_TRUE(s);
    EXPECT_EQ(RstHeader(*s).colormap.get(), new_map.get());
    // White moves from 0 to 2, black from 1 to 0, and (250, 10, 10) lands on red at 1. Bytes past
    // the old colormap become new index 0; they do not follow old entry 0, which would give 2.
    EXPECT_EQ(read_all(s.get()), (Bytes{2, 0, 1, 0, 0, 0}));

    // An equal colormap gives the input itself.
    auto* in = new VectorReader(h, {});
    // The colormap is a separate object with the same bytes, so the comparison goes by content.
    RstRead* same = RstReplaceColormapAndIndex::create(in, colormap_of(3, {255, 255, 255, 0, 0, 0, 250, 10, 10}));
    EXPECT_EQ(same, in);
    // No stage was wrapped around the reader, so this single end() covers both pointers.
    in->end();

    RecordingStatus status;
    RstHeader gray = raster_header(6, 1, 8, 1, rst_color_type_gray());
    RstHeader four = h;
    four.set_colormap(colormap_of(4, {1, 2, 3, 4}));
    struct Case {
        RstHeader input;
        RstColormapPtr colormap;
        int code;
    };
    // In order: an input without a colormap, no new colormap, old and new colormaps with different
    // component counts, and a new colormap without entries.
    const Case cases[] = {{gray, new_map, -3}, {h, RstColormapPtr(), -2}, {four, new_map, -2},
                          {h, colormap_of(3, {}), -2}};
    for (const Case& c : cases) {
        auto* r = new VectorReader(c.input, {});
        EXPECT_EQ(RstReplaceColormapAndIndex::create(r, c.colormap), nullptr);
        EXPECT_TRUE(status.has(c.code, "RstReplaceColormapAndIndex::create()")) << c.code;
        r->end();
    }
}

// Compares the cube lookup with an independent nearest-colour search. The seed is fixed, so the
// palette and pixels are the same on every run.
TEST(RstReduceColor, CellCentresBesidePnmremap)
{
    SCAN_REQUIRE_TOOL("pnmremap");
    std::mt19937 rng(11);
    // A palette of 40 random colours and an image of 64 x 64 pixels at random cell centres.
    Bytes palette(40 * 3);
    for (auto& v : palette)
        v = std::uint8_t(rng());
    const int w = 64, hgt = 64;
    // Each channel is one of 4, 12, ..., 252, the centres of the 32 steps per channel. Elsewhere
    // in a cell the cube may rightly differ from an exact search.
    Bytes pixels(std::size_t(w) * hgt * 3);
    for (auto& v : pixels)
        v = std::uint8_t((rng() % 32) * 8 + 4);
    RstEndPtr<RstRead> s(
        RstReduceColor8x3To8CCmap::create(colortest::image_reader(raster_header(w, hgt, 8, 3, rst_color_type_rgb()), pixels),
                                          colormap_of(3, palette)));
    ASSERT_TRUE(s);
    const Bytes indices = read_all(s.get());
    ASSERT_EQ(indices.size(), std::size_t(w) * hgt);

    scan_test::TempDir dir;
    auto ppm = [](int width, int height, const Bytes& rgb) {
        std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        Bytes out(head.begin(), head.end());
        out.insert(out.end(), rgb.begin(), rgb.end());
        return out;
    };
    scan_test::write_file(dir.path("in.ppm"), ppm(w, hgt, pixels));
    scan_test::write_file(dir.path("map.ppm"), ppm(40, 1, palette));
    // The -nofloyd option turns off error diffusion, so each pixel is matched on its own, as the
    // stage does. The shell is there for the redirection.
    const auto r = scan_test::run_tool({"sh", "-c",
                                        "pnmremap -nofloyd -mapfile=" + dir.path("map.ppm") + " " + dir.path("in.ppm") +
                                            " > " + dir.path("out.ppm")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes out = scan_test::read_file(dir.path("out.ppm"));
    ASSERT_GE(out.size(), pixels.size());
    // The raster is the tail of the file, so counting back from the end skips the header without
    // parsing it.
    const Bytes theirs(out.end() - std::ptrdiff_t(pixels.size()), out.end());
    // pnmremap breaks ties its own way: compare the distances of the chosen colours.
    auto distance = [&](std::size_t i, const unsigned char* c) {
        int d = 0;
        for (int k = 0; k < 3; ++k)
            d += (c[k] - pixels[3 * i + std::size_t(k)]) * (c[k] - pixels[3 * i + std::size_t(k)]);
        return d;
    };
    int differ = 0, same_colour = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const unsigned char* ours = palette.data() + 3 * indices[i];
        const unsigned char* their = theirs.data() + 3 * i;
        differ += distance(i, ours) != distance(i, their);
        same_colour += std::equal(ours, ours + 3, their);
    }
    // 4096 * 99 / 100 is 4055 in integers, so at least 4056 pixels must get the very same colour.
    // The rest may differ where two palette entries are equally near.
    EXPECT_GT(same_colour, int(indices.size()) * 99 / 100);
    // Equal distance is required for every pixel, even where the colours differ.
    EXPECT_EQ(differ, 0);
}
