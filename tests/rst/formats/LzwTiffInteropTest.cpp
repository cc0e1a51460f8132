// TIFF compression-5 strips written by libtiff (tiffcp -c lzw and -c lzw:2) are cut out at the offsets
// tiffinfo -s gives and decoded by RstReadLZW23; rows equal libtiff's own decoding (tiffcp -c none),
// after undoing the horizontal predictor for lzw:2.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <tiffio.h>

#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "formats/RstReadLZW23.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "rst/tarvel/lzw_test_support.h"
#include "rst/tiff/tiff_test_support.h"
#include "support/oracle.h"

using lzwtest::Bytes;
using scan_test::read_file;
using scan_test::run_tool;
using scan_test::TempDir;

namespace {

struct Strip {
    long offset, size;
};

// The strips tiffinfo -s lists for the file's first directory.
std::vector<Strip> strips_of(const std::string& path)
{
    const scan_test::ToolResult r = run_tool({"tiffinfo", "-s", path});
    std::vector<Strip> out;
    std::istringstream in(r.out);
    std::string l;
    while (std::getline(in, l)) {
        // "      0: [       8,      606]"
        long index = 0, offset = 0, size = 0;
        if (std::sscanf(l.c_str(), " %ld: [ %ld, %ld]", &index, &offset, &size) == 3)
            out.push_back({offset, size});
    }
    return out;
}

Bytes slice(const Bytes& file, const Strip& s)
{
    if (s.offset < 0 || s.size < 0 || static_cast<std::size_t>(s.offset + s.size) > file.size())
        return {};
    return Bytes(file.begin() + s.offset, file.begin() + s.offset + s.size);
}

} // namespace

TEST(LzwTiffInterop, DecodesLibtiffStrips)
{
    SCAN_REQUIRE_TOOL("tiffcp");
    SCAN_REQUIRE_TOOL("tiffinfo");
    TempDir dir;
    struct Case {
        const char* name;
        int w, h, spp, rows_per_strip;
        unsigned levels;
        const char* scheme;
    } cases[] = {
        {"gray lzw", 1200, 700, 1, 256, 256, "lzw"},
        {"gray lzw:2", 1200, 700, 1, 300, 256, "lzw:2"},
        {"rgb lzw", 501, 333, 3, 100, 256, "lzw"},
        {"rgb lzw:2", 501, 333, 3, 333, 64, "lzw:2"},
        {"gray few levels, one strip", 2000, 400, 1, 400, 3, "lzw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int line = c.w * c.spp;
        const Bytes pixels = lzwtest::pattern(static_cast<std::size_t>(line) * c.h, c.levels, 17);
        const std::string src = dir.path("src.tif"), lzw = dir.path("lzw.tif"), none = dir.path("none.tif");
        ASSERT_TRUE(tiff_test::write_uncompressed_tiff(src, c.w, c.h, c.spp, pixels));
        ASSERT_EQ(run_tool({"tiffcp", "-c", c.scheme, "-r", std::to_string(c.rows_per_strip), src, lzw}).exit_code, 0);
        ASSERT_EQ(run_tool({"tiffcp", "-c", "none", lzw, none}).exit_code, 0);
        const Bytes lzw_file = read_file(lzw), none_file = read_file(none);
        const std::vector<Strip> coded = strips_of(lzw), plain = strips_of(none);
        ASSERT_FALSE(coded.empty());
        ASSERT_EQ(coded.size(), plain.size());
        for (std::size_t i = 0; i < coded.size(); ++i) {
            const int rows = std::min(c.rows_per_strip, c.h - static_cast<int>(i) * c.rows_per_strip);
            const Bytes strip = slice(lzw_file, coded[i]);
            const Bytes theirs = slice(none_file, plain[i]);
            ASSERT_EQ(theirs.size(), static_cast<std::size_t>(line) * rows);
            ByteArrayInputStorage storage(strip);
            const RstHeader h = rsttest::raster_header(c.w, rows, 8, c.spp,
                                                       c.spp == 3 ? rst_color_type_rgb() : rst_color_type_gray(),
                                                       RST_ENCODE_LZW_TIFF);
            RecordingStatus rec;
            RstRead* r = RstReadLZW23::create(&storage, h, line, 8, 0, true);
            ASSERT_TRUE(r);
            Bytes ours;
            Bytes row(static_cast<std::size_t>(line));
            for (int y = 0; y < rows; ++y) {
                ASSERT_EQ(r->read(row.data()), line);
                if (std::string(c.scheme) == "lzw:2")
                    for (int x = c.spp; x < line; ++x)
                        row[static_cast<std::size_t>(x)] =
                            static_cast<unsigned char>(row[static_cast<std::size_t>(x)] + row[static_cast<std::size_t>(x - c.spp)]);
                ours.insert(ours.end(), row.begin(), row.end());
            }
            EXPECT_EQ(r->read(row.data()), 0);
            r->end();
            EXPECT_TRUE(rec.messages.empty());
            EXPECT_TRUE(ours == theirs) << "strip " << i;
        }
    }
}

// create's refusals, and a strip cut short: warning rows to the header's height.
TEST(RstReadLZW23, CreateRefusalsAndCutStrips)
{
    const Bytes data = lzwtest::pattern(40 * 30, 256, 2);
    lzwtest::EncodeOptions o;
    o.tiff = true;
    const Bytes coded = lzwtest::encode(data, o);
    const RstHeader good = rsttest::raster_header(40, 30, 8, 1, rst_color_type_gray(), RST_ENCODE_LZW_TIFF);
    RstHeader raw = good;
    raw.encode_type = RST_ENCODE_RAW;
    RstHeader no_type = good;
    no_type.color_type = nullptr;
    RstHeader no_height = good;
    no_height.height = 0;
    ByteArrayInputStorage storage(coded);
    ByteArrayInputStorage closed(coded);
    closed.close();
    struct Case {
        const char* name;
        InputStorage* storage;
        const RstHeader* header;
        int row_bytes, code_size, bit_order, status;
    } cases[] = {
        {"no storage", nullptr, &good, 40, 8, 0, -2},   {"closed", &closed, &good, 40, 8, 0, -2},
        {"row bytes 0", &storage, &good, 0, 8, 0, -2},  {"row bytes short", &storage, &good, 39, 8, 0, -2},
        {"code size 0", &storage, &good, 40, 0, 0, -2}, {"code size 9", &storage, &good, 40, 9, 0, -2},
        {"bit order 2", &storage, &good, 40, 8, 2, -2}, {"encode type 0", &storage, &raw, 40, 8, 0, -3},
        {"no colour type", &storage, &no_type, 40, 8, 0, -3}, {"height 0", &storage, &no_height, 40, 8, 0, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus rec;
        EXPECT_EQ(RstReadLZW23::create(c.storage, *c.header, c.row_bytes, c.code_size, c.bit_order, true), nullptr);
        EXPECT_TRUE(rec.has(c.status, "RstReadLZW23::create()"));
    }
    // Longer coded rows than a line: the line's bytes of each row.
    {
        Bytes wide;
        for (int y = 0; y < 30; ++y) {
            wide.insert(wide.end(), data.begin() + y * 40, data.begin() + (y + 1) * 40);
            wide.insert(wide.end(), 3, 0xAB);
        }
        ByteArrayInputStorage s(lzwtest::encode(wide, o));
        RstRead* r = RstReadLZW23::create(&s, good, 43, 8, 0, true);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->row_bytes(), 40);
        RstHeader h;
        r->header(h);
        EXPECT_EQ(h.encode_type, RST_ENCODE_RAW);
        Bytes out, row(40);
        while (r->read(row.data()) == 40)
            out.insert(out.end(), row.begin(), row.end());
        r->end();
        EXPECT_TRUE(out == data);
    }
    for (std::size_t cut : {std::size_t{0}, std::size_t{2}, coded.size() / 2}) {
        SCOPED_TRACE(cut);
        RecordingStatus rec;
        ByteArrayInputStorage s(Bytes(coded.begin(), coded.begin() + static_cast<long>(cut)));
        RstRead* r = RstReadLZW23::create(&s, good, 40, 8, 0, true);
        ASSERT_TRUE(r);
        Bytes row(40);
        int rows = 0;
        while (r->read(row.data()) == 40)
            ++rows;
        r->end();
        EXPECT_EQ(rows, 30);
        EXPECT_GT(rec.count(4, "RstReadTarvel::read()"), 0);
    }
}
