// The page shapes the device library writes (1-bit, Photometric 0, one strip, length unknown until end),
// checked with independent tools: tiffinfo -D reads without a word of warning, tiffdump shows
// ImageLength = RowsPerStrip = the lines and a byte count that reaches the end of the file, and the PBM
// that netpbm's tifftopnm and ImageMagick make of the file equals the source byte for byte. The other byte
// order is checked with libtiff alone.
#include <cstdlib>

#include <gtest/gtest.h>

#include "rst/support/RecordingStatus.h"
#include "rst/tiff/tiff_test_support.h"
#include "support/oracle.h"

using namespace tiff_test;

namespace {

struct Coding {
    const char* name;
    int encode_type;
    unsigned dpi;
    unsigned compression;
};

const Coding codings[] = {
    {"raw", 0, 200, 1},       {"packbits", 10, 200, 32773}, {"mh", 1, 200, 3},
    {"mr_k2", 2, 100, 3},     {"mr_k4", 2, 300, 3},         {"mmr", 3, 200, 4},
};

// The first value of a field in tiffdump's listing ("Name (tag) TYPE (n) count<v ...>"), or -1.
long long dumped(const std::string& dump, unsigned tag)
{
    std::size_t at = dump.find("(" + std::to_string(tag) + ") ");
    if (at == std::string::npos)
        return -1;
    std::size_t open = dump.find('<', at);
    std::size_t eol = dump.find('\n', at);
    if (open == std::string::npos || open > eol)
        return -1;
    return std::strtoll(dump.c_str() + open + 1, nullptr, 10);
}

// ImageMagick as Debian configures it refuses pages wider than 16K pixels; the test's own policy lets it
// read the widest device page.
void allow_wide_pages(const scan_test::TempDir& dir)
{
    scan_test::write_file(dir.path("policy.xml"),
                          std::string("<policymap>\n"
                                      "  <policy domain=\"resource\" name=\"width\" value=\"64KP\"/>\n"
                                      "  <policy domain=\"resource\" name=\"height\" value=\"64KP\"/>\n"
                                      "  <policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
                                      "  <policy domain=\"resource\" name=\"memory\" value=\"2GiB\"/>\n"
                                      "</policymap>\n"));
    setenv("MAGICK_CONFIGURE_PATH", dir.path().c_str(), 1);
}

// True when ImageMagick cannot read back the Group 4 file it writes itself from the page.
bool imagemagick_refuses_own_g4(const scan_test::TempDir& dir, const Bytes& page, int width, int lines)
{
    scan_test::write_file(dir.path("source.pbm"), pbm(page, width, lines));
    scan_test::ToolResult made =
        scan_test::run_tool({"convert", dir.path("source.pbm"), "-compress", "Group4", dir.path("own.tif")});
    if (made.exit_code != 0)
        return false;
    return scan_test::run_tool({"convert", dir.path("own.tif"), "pbm:" + dir.path("own.pbm")}).exit_code != 0;
}

class DeviceShapes : public ::testing::TestWithParam<int> {};

// The smallest pages and partial last bytes, an A4 line, a narrow page of many rows, a wide page of few,
// and the widest, tallest device page. The tools read the little-endian file of each; the big-endian file
// of the same page must read alike through libtiff, field for field, without a warning.
TEST_P(DeviceShapes, ToolsReadThePage)
{
    SCAN_REQUIRE_TOOL("tiffinfo");
    SCAN_REQUIRE_TOOL("tiffdump");
    SCAN_REQUIRE_TOOL("convert");
    const Coding& coding = codings[GetParam()];
    scan_test::TempDir dir;
    allow_wide_pages(dir);
    struct Shape {
        int width, lines;
    };
    for (Shape shape : {Shape{1, 1}, Shape{7, 3}, Shape{2481, 1}, Shape{9, 3508}, Shape{19866, 3},
                        Shape{19866, 3508}}) {
        const int width = shape.width, lines = shape.lines;
        SCOPED_TRACE(std::string(coding.name) + " " + std::to_string(width) + "x" + std::to_string(lines));
        RecordingStatus status;
        Bytes page = bilevel_page(width, lines, static_cast<std::uint32_t>(width * 7 + lines));
        RstWriteTIFFOption option(coding.dpi, coding.dpi, coding.encode_type, 0, nullptr);
        std::string tif = dir.path("page.tif");
        ASSERT_TRUE(write_page(tif, page, width, 0, lines, &option));
        EXPECT_TRUE(status.observed.empty());
        const long long size = static_cast<long long>(scan_test::read_file(tif).size());

        option.byte_order = 0x4D4D;
        const std::string big_endian = dir.path("page-mm.tif");
        ASSERT_TRUE(write_page(big_endian, page, width, 0, lines, &option));
        EXPECT_TRUE(status.observed.empty());
        const Bytes mm = scan_test::read_file(big_endian);
        ASSERT_GE(mm.size(), 4u);
        EXPECT_EQ(Bytes(mm.begin(), mm.begin() + 4), (Bytes{'M', 'M', 0, 42}));
        EXPECT_EQ(static_cast<long long>(mm.size()), size);
        // libtiff cuts a large uncoded strip into strips of its own when reading: its strip fields are
        // compared with those it gives for the little-endian file (tiffdump checks that file's own below).
        const LibTiffPage little = read_with_libtiff(tif);
        const LibTiffPage big = read_with_libtiff(big_endian);
        EXPECT_TRUE(big.ok);
        EXPECT_EQ(big.complaints, 0);
        EXPECT_EQ(big.width, static_cast<std::uint32_t>(width));
        EXPECT_EQ(big.length, static_cast<std::uint32_t>(lines));
        EXPECT_EQ(big.rows_per_strip, little.rows_per_strip);
        EXPECT_EQ(big.strips, little.strips);
        EXPECT_EQ(big.compression, coding.compression);
        EXPECT_EQ(big.photometric, 0);
        EXPECT_TRUE(big.lines == page);

        scan_test::ToolResult info = scan_test::run_tool({"tiffinfo", "-D", tif});
        EXPECT_EQ(info.exit_code, 0);
        EXPECT_EQ(info.err, "");

        scan_test::ToolResult dump = scan_test::run_tool({"tiffdump", tif});
        ASSERT_EQ(dump.exit_code, 0) << dump.err;
        EXPECT_EQ(dumped(dump.out, 259), coding.compression);
        EXPECT_EQ(dumped(dump.out, 257), lines);
        EXPECT_EQ(dumped(dump.out, 278), lines);
        EXPECT_EQ(dumped(dump.out, 279), size - dumped(dump.out, 273));

        if (scan_test::oracle_available("tifftopnm")) {
            scan_test::ToolResult pnm = scan_test::run_tool({"tifftopnm", tif});
            EXPECT_EQ(pnm.exit_code, 0);
            EXPECT_TRUE(Bytes(pnm.out.begin(), pnm.out.end()) == pbm(page, width, lines));
        }

        if (width * static_cast<long long>(lines) > 10000000 && coding.compression != 4) {
            // ImageMagick takes seconds per widest page; it reads that one as MMR only, libtiff reads
            // it in every coding.
            EXPECT_TRUE(little.lines == page);
            continue;
        }
        scan_test::ToolResult conv = scan_test::run_tool({"convert", tif, "pbm:" + dir.path("page.pbm")});
        if (conv.exit_code != 0 && imagemagick_refuses_own_g4(dir, page, width, lines)) {
            // A file far smaller than one uncoded line is beyond what this ImageMagick reads, its own
            // included; libtiff reads the page instead.
            EXPECT_TRUE(little.lines == page);
            continue;
        }
        ASSERT_EQ(conv.exit_code, 0) << conv.err;
        EXPECT_TRUE(scan_test::read_file(dir.path("page.pbm")) == pbm(page, width, lines));
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, DeviceShapes, ::testing::Range(0, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(codings[info.param].name);
                         });

} // namespace
