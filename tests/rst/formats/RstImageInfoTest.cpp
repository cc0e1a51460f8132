// The format probe and the reader dispatch over files made by independent tools.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstRead.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadRaster.h"
#include "rst/support/RecordingStatus.h"
#include "rst/tiff/tiff_build.h"
#include "support/oracle.h"

namespace {

using namespace scan_test;
using Bytes = std::vector<unsigned char>;

// A file made by ImageMagick's convert from the given arguments; the last one names the output, whose
// extension or prefix picks the format.
Bytes convert(std::vector<std::string> args)
{
    TempDir dir;
    std::string out = args.back();
    args.pop_back();
    std::vector<std::string> argv{"convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto colon = out.find(':');
    const std::string name = colon == std::string::npos ? out : out.substr(colon + 1);
    argv.push_back(colon == std::string::npos ? dir.path(name) : out.substr(0, colon + 1) + dir.path(name));
    ToolResult r = run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir.path(name));
}

// The same bytes after a prefix of n zero bytes.
Bytes after_prefix(const Bytes& file, std::size_t n)
{
    Bytes out(n, 0);
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

// A JPEG's bytes without its leading APP0 (JFIF) segment, as a scanner writes them.
Bytes without_jfif(Bytes jpeg)
{
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0)
        jpeg.erase(jpeg.begin() + 2, jpeg.begin() + 4 + (jpeg[4] << 8 | jpeg[5]));
    return jpeg;
}

std::unique_ptr<RstImageInfo> info_of(InputStorage& s, unsigned page = 1)
{
    return std::unique_ptr<RstImageInfo>(RstImageInfo::create(&s, page));
}

RstEndPtr<RstRead> reader_of(InputStorage& s, unsigned page = 1)
{
    return RstEndPtr<RstRead>(RstReadRaster::create(&s, page));
}

TEST(RstImageInfo, BadArgumentsReportTheirEntryPoint)
{
    RecordingStatus status;
    Bytes none(4, 0);
    ByteArrayInputStorage s(none);
    EXPECT_EQ(RstImageInfo::create(nullptr, 1), nullptr);
    EXPECT_EQ(RstImageInfo::create(&s, 0), nullptr);
    EXPECT_EQ(status.count(RST_INVALID_ARGUMENT, "RstImageInfo::create()"), 2);
    EXPECT_EQ(RstReadRaster::create(nullptr, 1), nullptr);
    EXPECT_EQ(RstReadRaster::create(&s, 0), nullptr);
    EXPECT_EQ(status.count(RST_INVALID_ARGUMENT, "RstReadRaster::create()"), 2);
    ByteArrayInputStorage closed(none);
    closed.close();
    EXPECT_EQ(RstImageInfo::create(&closed, 1), nullptr);
    EXPECT_EQ(RstReadRaster::create(&closed, 1), nullptr);
}

TEST(RstImageInfo, UnknownBytesPassEveryProbeSilentlyAndTheDispatchSaysSo)
{
    RecordingStatus status;
    const std::string text = "P5\n4 4\n255\n0123456789abcdef"; // netpbm: no format of the probe
    Bytes bytes(text.begin(), text.end());
    ByteArrayInputStorage s(bytes);
    s.seek(3);
    EXPECT_EQ(info_of(s), nullptr);
    EXPECT_EQ(s.tell(), 3);
    EXPECT_TRUE(status.observed.empty());
    EXPECT_FALSE(reader_of(s));
    EXPECT_EQ(s.tell(), 3);
    ASSERT_EQ(status.observed.size(), 1u);
    EXPECT_TRUE(status.has(RST_NOT_THIS_FORMAT, "RstReadRaster::create()"));
}

TEST(RstImageInfo, TiffPagesByNumberFromAnyPosition)
{
    SCAN_REQUIRE_TOOL("convert");
    const Bytes tiff = convert({"-size", "5x3", "xc:white", "-size", "6x3", "xc:black", "-size", "7x3", "xc:gray",
                                "-density", "200", "-units", "PixelsPerInch", "-compress", "none", "a.tif"});
    ByteArrayInputStorage s(tiff);
    s.seek(17);
    auto page2 = info_of(s, 2);
    ASSERT_TRUE(page2);
    EXPECT_EQ(s.tell(), 17);
    EXPECT_TRUE(page2->image_format().is_tiff());
    EXPECT_EQ(page2->width, 6);
    EXPECT_EQ(page2->x_resolution, 200);
    EXPECT_EQ(page2->y_resolution, 200);
    EXPECT_EQ(page2->storage, &s);
    EXPECT_NE(page2->private_header, nullptr);
    {
        RecordingStatus status;
        EXPECT_EQ(info_of(s, 4), nullptr);
        EXPECT_EQ(s.tell(), 17);
        EXPECT_TRUE(status.has(RST_PAGE_BEYOND_LAST, "RstReadTIFF::private_header()"));
    }

    s.seek(0);
    auto reader = reader_of(s, 2);
    ASSERT_TRUE(reader);
    RstHeader h(reader.get());
    EXPECT_EQ(h.width, 6);
    EXPECT_EQ(h.height, 3);
}

TEST(RstImageInfo, FormatCodesAndResolutionsOfEachBuiltFormat)
{
    SCAN_REQUIRE_TOOL("convert");
    struct Case {
        const char* name;
        Bytes file;
        int code;
        int width, height, x_dpi, y_dpi;
    } cases[] = {
        {"gif", convert({"-size", "9x4", "xc:red", "-density", "300", "a.gif"}), RstImageFormat::GIF, 9, 4, 0, 0},
        {"jfif", convert({"-size", "10x6", "xc:blue", "-density", "150", "-units", "PixelsPerInch", "a.jpg"}),
         RstImageFormat::JPEG, 10, 6, 150, 150},
        {"plain jpeg", without_jfif(convert({"-size", "11x5", "xc:green", "-strip", "a.jpg"})), RstImageFormat::JPEG,
         11, 5, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteArrayInputStorage s(c.file);
        auto info = info_of(s);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format.code, c.code);
        EXPECT_EQ(info->width, c.width);
        EXPECT_EQ(info->height, c.height);
        EXPECT_EQ(info->x_resolution, c.x_dpi);
        EXPECT_EQ(info->y_resolution, c.y_dpi);
        EXPECT_EQ(info->page_count, 0);
        EXPECT_EQ(s.tell(), 0);
        // No page 2 in a one-page format; the dispatch passes the page to the paged formats only.
        EXPECT_EQ(info_of(s, 2), nullptr);
        s.seek(0);
        auto reader = reader_of(s, 2);
        ASSERT_TRUE(reader);
        RstHeader h(reader.get());
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        std::vector<unsigned char> line(static_cast<std::size_t>(reader->row_bytes()));
        for (int y = 0; y < c.height; ++y)
            EXPECT_GT(reader->read(line.data()), 0);
    }
}

TEST(RstImageInfo, MidFileTheProbeStartsAtByteZeroTheDispatchAtThePosition)
{
    SCAN_REQUIRE_TOOL("convert");
    const Bytes gif = convert({"-size", "9x4", "xc:red", "a.gif"});
    const Bytes shifted = after_prefix(gif, 5);
    ByteArrayInputStorage s(shifted);
    s.seek(5);
    EXPECT_EQ(info_of(s), nullptr); // byte 0 is no GIF
    EXPECT_EQ(s.tell(), 5);
    ByteArrayInputStorage plain(gif);
    plain.seek(3);
    auto info = info_of(plain);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format.code, RstImageFormat::GIF);
    EXPECT_EQ(plain.tell(), 3);
}

// A TIFF file whose page is missing or cannot be read says why, once; it is never "not recognised" and
// never a silent null. A tiled page is described, and only its reader is refused.
TEST(RstImageInfo, UnreadableTiffPagesReportTheirOwnStatusOnce)
{
    const auto page = [](tiff_build::File& f, std::vector<tiff_build::Entry> extra) {
        const std::uint32_t strip = f.add_data(Bytes(8, 0x55));
        std::vector<tiff_build::Entry> e = {f.l(256, {4}), f.l(257, {2}), f.s(258, {8}), f.s(259, {1}),
                                            f.s(262, {1}), f.l(273, {strip}), f.s(277, {1}), f.l(278, {2}),
                                            f.l(279, {8}), f.r(282, 200, 1), f.r(283, 200, 1)};
        e.insert(e.end(), extra.begin(), extra.end());
        return f.add_ifd(e);
    };
    tiff_build::File plain;
    plain.set_first_ifd(page(plain, {}));
    Bytes bigtiff = plain.bytes;
    bigtiff[2] = 43;
    tiff_build::File tiled;
    const std::uint32_t tile = tiled.add_data(Bytes(256, 0));
    tiled.set_first_ifd(page(tiled, {tiled.l(322, {16}), tiled.l(323, {16}), tiled.l(324, {tile}),
                                     tiled.l(325, {256})}));
    struct Case {
        const char* name;
        Bytes file;
        unsigned page;
        int code;
        bool described;
    } cases[] = {
        {"page past the last", plain.bytes, 2, RST_PAGE_BEYOND_LAST, false},
        {"64-bit offsets", bigtiff, 1, RST_UNSUPPORTED_OPTION, false},
        {"tiled page", tiled.bytes, 1, RST_UNSUPPORTED_OPTION, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteArrayInputStorage s(c.file);
        {
            RecordingStatus status;
            auto info = info_of(s, c.page);
            EXPECT_EQ(info != nullptr, c.described);
            if (info) {
                EXPECT_TRUE(info->image_format().is_tiff());
            } else {
                ASSERT_EQ(status.observed.size(), 1u);
                EXPECT_EQ(status.observed[0].code, c.code);
                EXPECT_EQ(rst_last_code(), c.code);
            }
        }
        {
            RecordingStatus status;
            EXPECT_FALSE(reader_of(s, c.page));
            ASSERT_EQ(status.observed.size(), 1u);
            EXPECT_EQ(status.observed[0].code, c.code);
            if (!c.described) {
                EXPECT_EQ(s.tell(), 0);
            }
        }
    }
}

} // namespace

TEST(RstReadRaster, TiffLabPageWithDecodeRangesComesInTheDefaultEncoding)
{
    // A 2 x 1 ITU Lab page whose Decode pairs say L* 0..50 (a and b at their defaults): the full L code of
    // the file is L* 50, half the default encoding's range.
    tiff_build::File f;
    const std::uint32_t strip = f.add_data(Bytes{255, 128, 96, 0, 128, 96});
    Bytes decode;
    for (const std::uint32_t v : {0u, 1u, 50u, 1u, std::uint32_t(-21760), 255u, 21590u, 255u, std::uint32_t(-19200), 255u,
                                  31800u, 255u})
        f.put32(decode, v);
    f.set_first_ifd(f.add_ifd({f.l(256, {2}), f.l(257, {1}), f.s(258, {8, 8, 8}), f.s(259, {1}), f.s(262, {10}),
                               f.l(273, {strip}), f.s(277, {3}), f.l(278, {1}), f.l(279, {6}), f.r(282, 200, 1),
                               f.r(283, 200, 1), tiff_build::Entry{433, 10, 6, decode}}));
    ByteArrayInputStorage in(f.bytes);
    RstRead* r = RstReadRaster::create(&in, 1);
    ASSERT_TRUE(r);
    std::vector<unsigned char> row(6);
    ASSERT_GT(r->read(row.data()), 0);
    EXPECT_NEAR(row[0], 128, 1);
    EXPECT_NEAR(row[1], 128, 1);
    EXPECT_NEAR(row[2], 96, 1);
    EXPECT_EQ(row[3], 0);
    r->end();
}
