// Pages as the simulated scanner generates them: raw lines, and its JPEG and TIFF streams checked
// with independent tools after the height fields are patched as a receiver would.
#include "PagePattern.h"
#include "PageStreams.h"
#include "support/oracle.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

using namespace sim;

namespace {

using scan_test::TempDir;

using Bytes = std::vector<std::uint8_t>;
using scan_test::run_tool;
using scan_test::write_file;

std::size_t last_end_marker(const Bytes& bytes)
{
    for (std::size_t i = bytes.size() - 1; i > 0; --i)
        if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9) return i + 1;
    return 0;
}

TEST(PageStreams, JpegStreamCarriesTheScanResolution)
{
    // The JFIF segment: density unit 1 (dots per inch) and the two densities, or unit 0 without them.
    Bytes with = make_jpeg_stream(PageKind::Color, 40, 20, 75, 300, 200);
    ASSERT_GT(with.size(), 18u);
    EXPECT_EQ(std::string(with.begin() + 6, with.begin() + 11), std::string("JFIF\0", 5));
    EXPECT_EQ(with[13], 1);
    EXPECT_EQ(with[14] << 8 | with[15], 300);
    EXPECT_EQ(with[16] << 8 | with[17], 200);
    EXPECT_EQ(make_jpeg_stream(PageKind::Gray, 40, 20, 75)[13], 0);
}

TEST(PageStreams, JpegStreamHeightFieldAndTrailer)
{
    SCAN_REQUIRE_TOOL("djpeg");
    struct Case {
        PageKind kind;
        std::uint32_t offset;
        const char* header; // what djpeg writes for the decoded picture
    } cases[] = {{PageKind::Gray, 94, "P5\n77 45\n255\n"}, {PageKind::Bilevel, 94, "P5\n77 45\n255\n"},
                 {PageKind::Color, 163, "P6\n77 45\n255\n"}};
    TempDir dir;
    for (const Case& c : cases) {
        Bytes jpeg = make_jpeg_stream(c.kind, 77, 45, 75);
        ASSERT_FALSE(jpeg.empty());
        EXPECT_EQ(jpeg[c.offset - 5], 0xFF);
        EXPECT_EQ(jpeg[c.offset - 4], 0xC0);
        EXPECT_EQ(jpeg[c.offset], 0);
        EXPECT_EQ(jpeg[c.offset + 1], 0);
        std::size_t end = last_end_marker(jpeg);
        EXPECT_EQ(jpeg.size() - end, kJpegTrailerBytes);
        // Patch the height as the receiver does, cut the trailer, decode with djpeg.
        jpeg[c.offset + 1] = 45;
        jpeg.resize(end);
        std::string path = dir.path("page.jpg");
        write_file(path, jpeg);
        std::string decoded = run_tool({"djpeg", "-pnm", path}).out;
        ASSERT_GE(decoded.size(), std::string(c.header).size());
        EXPECT_EQ(decoded.substr(0, std::string(c.header).size()), c.header);
        if (c.kind == PageKind::Gray) {
            // Lossy, but close to the pattern.
            std::size_t start = std::string(c.header).size();
            int worst = 0;
            for (std::uint32_t y = 0; y < 45; ++y)
                for (std::uint32_t x = 0; x < 77; ++x) {
                    int got = static_cast<unsigned char>(decoded[start + y * 77 + x]);
                    int want = pattern_gray(x, y);
                    // The pattern wraps at 256; compare away from the wrap.
                    if (want > 40 && want < 215) worst = std::max(worst, std::abs(got - want));
                }
            EXPECT_LT(worst, 40);
        }
    }
}

TEST(PageStreams, TiffStreamFixedOffsets)
{
    SCAN_REQUIRE_TOOL("tiffdump");
    SCAN_REQUIRE_TOOL("tiffcp");
    TempDir dir;
    for (std::uint16_t compression : {6, 7})
        for (PageKind kind : {PageKind::Gray, PageKind::Color}) {
            SCOPED_TRACE(std::to_string(compression) + (kind == PageKind::Color ? " colour" : " gray"));
            Bytes tiff = make_tiff_stream(kind, 64, 40, 75, compression, 300, 300);
            ASSERT_FALSE(tiff.empty());
            auto le16 = [&](std::size_t at) { return tiff[at] | (tiff[at + 1] << 8); };
            auto le32 = [&](std::size_t at) {
                return std::uint32_t(le16(at)) | (std::uint32_t(le16(at + 2)) << 16);
            };
            EXPECT_EQ(le16(0), 0x4949);
            EXPECT_EQ(le16(10 + 12 * 2), 257);  // ImageLength entry, value at 42
            EXPECT_EQ(le32(42), 0u);
            EXPECT_EQ(le32(66), compression);
            std::uint32_t strip = le32(102);
            EXPECT_EQ(le32(138), 0u);
            EXPECT_EQ(le32(150), 0u);
            std::uint32_t height = tiff_jpeg_height_offset(kind, compression);
            EXPECT_EQ(tiff[height - 5], 0xFF);
            EXPECT_EQ(tiff[height - 4], 0xC0);
            EXPECT_EQ(tiff[strip], 0xFF);
            EXPECT_EQ(tiff[strip + 1], 0xD8);
            if (compression == 6) {
                EXPECT_EQ(le32(234), strip);
                EXPECT_EQ(le32(246), 0u);
            }
            // Patch as the receiver does, then let tiffdump read the directory.
            std::size_t end = last_end_marker(tiff);
            EXPECT_EQ(tiff.size() - end, kJpegTrailerBytes);
            tiff.resize(end);
            tiff[42] = 40;
            tiff[138] = 40;
            std::uint32_t count = static_cast<std::uint32_t>(tiff.size() - strip);
            for (int i = 0; i < 4; ++i) tiff[150 + i] = static_cast<std::uint8_t>(count >> (8 * i));
            tiff[height + 1] = 40;
            std::string path = dir.path("page.tif");
            write_file(path, tiff);
            std::string dump = run_tool({"tiffdump", path}).out;
            EXPECT_NE(dump.find("ImageLength (257) LONG (4) 1<40>"), std::string::npos) << dump;
            EXPECT_NE(dump.find("StripByteCounts (279) LONG (4) 1<" + std::to_string(count) + ">"),
                      std::string::npos)
                << dump;
            if (compression == 7) {
                // The strip is a whole JPEG stream: tiffcp can rewrite the page uncompressed.
                std::string out = dir.path("plain.tif");
                ASSERT_EQ(run_tool({"tiffcp", "-c", "none", path, out}).exit_code, 0);
                std::string info = run_tool({"tiffinfo", out}).out;
                EXPECT_NE(info.find("Image Width: 64 Image Length: 40"), std::string::npos) << info;
            }
        }
}

} // namespace
