// Sun raster reading against netpbm's pnmtorast and rasttopnm, and over headers made here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadRaster.h"
#include "formats/RstReadSunras.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/raster_rgb.h"
#include "support/oracle.h"

namespace {

using namespace scan_test;
using Bytes = std::vector<unsigned char>;
using rsttest::source_ppm;

void put32be(Bytes& b, std::int64_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

Bytes sun_header(std::int64_t w, std::int64_t h, int depth, std::int64_t length, int type, int map_type,
                 std::int64_t map_length)
{
    Bytes b;
    for (std::int64_t v : {std::int64_t(0x59A66A95), w, h, std::int64_t(depth), length, std::int64_t(type),
                           std::int64_t(map_type), map_length})
        put32be(b, v);
    return b;
}

TEST(RstReadSunras, RowsEqualRasttopnmForNetpbmFiles)
{
    SCAN_REQUIRE_TOOL("pnmtorast");
    SCAN_REQUIRE_TOOL("rasttopnm");
    TempDir dir;
    write_file(dir.path("c.ppm"), source_ppm(24));
    write_file(dir.path("b.ppm"), source_ppm(2));
    const std::string out = dir.path("out.ras");
    const std::string c24 = dir.path("c.ppm"), c2 = dir.path("b.ppm");
    struct Case {
        const char* name;
        std::string pipe; // writes the Sun raster file on standard output
    } cases[] = {
        {"24 standard", "pnmtorast -standard " + c24},
        {"24 rle", "pnmtorast -rle " + c24},
        {"8 gray standard", "ppmtopgm " + c24 + " | pnmtorast -standard"},
        {"8 gray rle", "ppmtopgm " + c24 + " | pnmtorast -rle"},
        {"8 colormap rle", "pnmtorast -rle " + c24 + ""},
        {"1 standard", "ppmtopgm " + c2 + " | pgmtopbm | pnmtorast -standard"},
        {"1 rle", "ppmtopgm " + c2 + " | pgmtopbm | pnmtorast -rle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult made = run_tool({"sh", "-c", c.pipe + " > " + out});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        ToolResult expected = run_tool({"rasttopnm", out});
        ASSERT_EQ(expected.exit_code, 0) << expected.err;
        const Bytes file = read_file(out);
        RecordingStatus status;
        ByteArrayInputStorage s(file);
        RstEndPtr<RstRead> r(RstReadRaster::create(&s, 1));
        ASSERT_TRUE(r);
        RstHeader h(r.get());
        EXPECT_EQ(h.width, 13);
        EXPECT_EQ(h.height, 7);
        EXPECT_EQ(rsttest::rgb_rows(r.get()), rsttest::pnm_rgb(expected.out));
        EXPECT_TRUE(status.observed.empty());
        s.seek(0);
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format.code, RstImageFormat::SUN_RASTER);
        EXPECT_EQ(info->x_resolution, 0);
    }
}

TEST(RstReadSunras, HandMadeFilesAndRefusedHeaders)
{
    {
        // Type 3 at 24 bits is delivered as stored; type 0 with length 0 at 32 bits loses its fill byte order.
        Bytes f = sun_header(1, 2, 24, 8, 3, 0, 0);
        f.insert(f.end(), {1, 2, 3, 0, 4, 5, 6, 0});
        f.resize(32 + 8);
        ByteArrayInputStorage s(f);
        RstEndPtr<RstRead> r(RstReadSunras::create(&s, nullptr));
        ASSERT_TRUE(r);
        EXPECT_EQ(rsttest::rgb_rows(r.get()), (Bytes{1, 2, 3, 4, 5, 6}));
        Bytes g = sun_header(1, 1, 32, 0, 0, 0, 0);
        g.insert(g.end(), {0, 10, 20, 30});
        ByteArrayInputStorage t(g);
        RstEndPtr<RstRead> q(RstReadSunras::create(&t, nullptr));
        ASSERT_TRUE(q);
        unsigned char px[4];
        ASSERT_EQ(q->read(px), 4);
        EXPECT_EQ(Bytes(px, px + 4), (Bytes{30, 20, 10, 0}));
    }
    {
        // A 6-byte colormap (two entries) and index 200: the map is padded, the index finds black.
        Bytes f = sun_header(2, 1, 8, 2, 1, 1, 6);
        f.insert(f.end(), {10, 20, 30, 40, 50, 60, 1, 200});
        ByteArrayInputStorage s(f);
        RstEndPtr<RstRead> r(RstReadSunras::create(&s, nullptr));
        ASSERT_TRUE(r);
        EXPECT_EQ(rsttest::rgb_rows(r.get()), (Bytes{20, 40, 60, 0, 0, 0}));
    }
    {
        // A map of 300 entries per plane: the first 256 of each plane serve, the rest is passed over and the
        // pixels start after the whole map.
        Bytes f = sun_header(2, 1, 8, 2, 1, 1, 900);
        for (int plane = 0; plane < 3; ++plane)
            for (int i = 0; i < 300; ++i)
                f.push_back(static_cast<unsigned char>(i == 255 ? 100 + plane : plane));
        f.insert(f.end(), {255, 0});
        ByteArrayInputStorage s(f);
        RstEndPtr<RstRead> r(RstReadSunras::create(&s, nullptr));
        ASSERT_TRUE(r);
        RstHeader h(r.get());
        EXPECT_EQ(h.colormap->entry_count(), 256);
        EXPECT_EQ(rsttest::rgb_rows(r.get()), (Bytes{100, 101, 102, 0, 1, 2}));
    }
    {
        // A map of 855 million bytes declared in a 71-byte file: nothing of that size is allocated or read
        // byte by byte; the image data are missing and reading says so.
        Bytes f = sun_header(8, 2, 8, 16, 1, 1, 855000000);
        f.resize(71, 9);
        RecordingStatus status;
        ByteArrayInputStorage s(f);
        RstEndPtr<RstRead> r(RstReadSunras::create(&s, nullptr));
        ASSERT_TRUE(r);
        unsigned char row[8];
        EXPECT_EQ(r->read(row), 0);
        EXPECT_TRUE(status.has(RST_IO, "RstReadSunrasRaw::read()"));
    }
    struct Bad {
        const char* name;
        Bytes header;
        int code;
    } bad[] = {
        {"colormap type 2", sun_header(4, 4, 8, 16, 1, 2, 768), RST_INCONSISTENT},
        {"colormap 10", sun_header(4, 4, 8, 16, 1, 1, 10), RST_INCONSISTENT},
        {"negative colormap", sun_header(4, 4, 8, 16, 1, 1, -3), RST_INCONSISTENT},
        {"type 4", sun_header(4, 4, 8, 16, 4, 0, 0), -14},
        {"depth 16", sun_header(4, 4, 16, 16, 1, 0, 0), RST_HEADER_CONVERSION},
        {"row beyond 31 bits", sun_header(0x7FFFFFFF, 1, 32, 0, 1, 0, 0), RST_UNSUPPORTED_INPUT},
        {"image beyond 31 bits", sun_header(0x10000, 0x10000, 8, 0, 0, 0, 0), RST_UNSUPPORTED_INPUT},
        {"width 0", sun_header(0, 4, 8, 16, 1, 0, 0), RST_NO_WIDTH},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        RecordingStatus status;
        ByteArrayInputStorage s(b.header);
        EXPECT_EQ(RstReadSunras::private_header(&s), nullptr);
        EXPECT_TRUE(status.has(b.code, "RstReadSunras::private_header()"));
    }
    RecordingStatus status;
    Bytes not_sun(32, 7);
    ByteArrayInputStorage s(not_sun);
    EXPECT_EQ(RstReadSunras::private_header(&s), nullptr);
    EXPECT_TRUE(status.messages.empty());
}

TEST(RstReadSunras, ByteRunsPastTheRowEndAreCutAtTheRow)
{
    // 5 x 3 gray rows of 5 bytes and a pad byte. A run of 13 covers two rows with their pads and goes on
    // into the third; in the second file a run of 41 runs past the image. Each row is read into a buffer of
    // exactly its size, so a byte written past the row is caught.
    auto file = [](Bytes code) {
        Bytes f = sun_header(5, 3, 8, static_cast<std::int64_t>(code.size()), 2, 0, 0);
        f.insert(f.end(), code.begin(), code.end());
        return f;
    };
    const Bytes across = file({0x80, 12, 7, 1, 2, 3, 4, 0});
    const Bytes beyond = file({0x80, 12, 7, 1, 2, 3, 4, 0x80, 40, 9});
    const Bytes rows = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1, 2, 3, 4};
    if (oracle_available("rasttopnm")) {
        TempDir dir;
        write_file(dir.path("a.ras"), across);
        ToolResult expected = run_tool({"rasttopnm", dir.path("a.ras")});
        ASSERT_EQ(expected.exit_code, 0) << expected.err;
        Bytes gray;
        const Bytes rgb = rsttest::pnm_rgb(expected.out);
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            gray.push_back(rgb[i]);
        EXPECT_EQ(gray, rows);
    }
    for (const Bytes* f : {&across, &beyond}) {
        RecordingStatus status;
        ByteArrayInputStorage s(*f);
        RstEndPtr<RstRead> r(RstReadSunras::create(&s, nullptr));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->row_bytes(), 5);
        Bytes got;
        for (int y = 0; y < 3; ++y) {
            auto row = std::make_unique<unsigned char[]>(5);
            ASSERT_EQ(r->read(row.get()), 5);
            got.insert(got.end(), row.get(), row.get() + 5);
        }
        EXPECT_EQ(got, rows);
        EXPECT_TRUE(status.observed.empty());
    }
}

} // namespace
