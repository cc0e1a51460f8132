// The pages the scanner's host stores (scanhost against the simulated scanner), through the exports:
// descriptions as tiffinfo and identify give them, bitmaps as libtiff and djpeg decode the pages.
#include "rastgate_fixture.h"

#include <algorithm>
#include <cstdlib>

using namespace rastgate_test;

namespace {

// Scans one page of 50 x 40 mm at 300 dpi (591 x 472) into dir/name; the page file's path.
std::string scan(const scan_test::TempDir& dir, const std::string& name, std::vector<std::string> options)
{
    std::vector<std::string> argv{std::string(SCAN_BINARY_DIR) + "/scanhost", "--pictures", "no", "--width", "50",
                                  "--length", "40", "--out", dir.path(name)};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string runtime = dir.path("run");
    setenv("SCAN_RUNTIME_DIR", runtime.c_str(), 1);
    scan_test::ToolResult r = scan_test::run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string ext = std::find(options.begin(), options.end(), "jpeg") != options.end() ? "jpg" : "tif";
    return dir.path(name) + "/page-001." + ext;
}

// The page decoded by the independent tools as PNM rows: djpeg for JPEG files, tiff2rgba for TIFF files.
std::vector<Bytes> decoded(const scan_test::TempDir& dir, const std::string& page, bool gray)
{
    if (page.substr(page.size() - 3) == "jpg") {
        EXPECT_EQ(scan_test::run_tool({"djpeg", "-nosmooth", "-outfile", dir.path("d.pnm"), page}).exit_code, 0);
    } else {
        EXPECT_EQ(scan_test::run_tool({"tiff2rgba", page, dir.path("d.tif")}).exit_code, 0);
        EXPECT_EQ(scan_test::run_tool({"convert", dir.path("d.tif"), "-alpha", "off", "-depth", "8",
                                       std::string(gray ? "pgm:" : "ppm:") + dir.path("d.pnm")})
                      .exit_code,
                  0);
    }
    return pnm_rows(scan_test::read_file(dir.path("d.pnm")));
}

TEST_F(Rastgate, ScannerPagesThroughTheExports)
{
    SCAN_REQUIRE_TOOL("tiffinfo");
    SCAN_REQUIRE_TOOL("tiff2rgba");
    SCAN_REQUIRE_TOOL("djpeg");
    SCAN_REQUIRE_TOOL("convert");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int bits, samples;
    } cases[] = {
        {"mmr", {}, 1, 1},
        {"packbits", {"--compression", "packbits"}, 1, 1},
        {"jpeg", {"--type", "color", "--format", "jpeg"}, 8, 3},
        {"gray", {"--type", "gray", "--format", "jpeg"}, 8, 1},
        {"tiff6", {"--type", "color", "--format", "tiff6"}, 8, 3},
        {"tiff7", {"--type", "gray", "--format", "tiff7"}, 8, 1},
    };
    for (const Case& c : cases) {
        std::string page = scan(dir, c.name, c.options);
        RST_IMAGE_INFO info{};
        ASSERT_EQ(RSTHelperGetImageInfomation(page.c_str(), &info), 0) << c.name;
        RST_IMAGE_INFO want{591, 472, 300, 300, 11811, 11811, c.bits, c.samples};
        EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0) << c.name << " " << info.width << "x" << info.height;
        scan_test::ToolResult id = scan_test::run_tool({"identify", "-format", "%w %h", page});
        EXPECT_EQ(id.out, "591 472") << c.name;

        HGLOBAL block = nullptr;
        ASSERT_EQ(RSTHelperNativeTransfer(no_progress, page.c_str(), &block), 0) << c.name;
        Dib d = take_dib(block);
        scan_test::write_file(dir.path("out.bmp"), bmp_file(d));
        EXPECT_EQ(scan_test::run_tool({"identify", "-regard-warnings", dir.path("out.bmp")}).exit_code, 0) << c.name;
        const bool gray = c.samples == 1;
        std::vector<Bytes> want_rows = decoded(dir, page, gray);
        ASSERT_EQ(want_rows.size(), d.rows.size()) << c.name;
        int worst = 0;
        for (std::size_t y = 0; y < want_rows.size(); ++y)
            for (int x = 0; x < 591; ++x) {
                if (c.bits == 1) {
                    // tiff2rgba gives the bilevel page as gray: 0 black, 255 white; the bitmap's bit 1 is white.
                    int bit = (d.rows[y][std::size_t(x / 8)] >> (7 - x % 8)) & 1;
                    worst = std::max(worst, std::abs(bit * 255 - int(want_rows[y][std::size_t(x)])));
                } else if (gray) {
                    worst = std::max(worst, std::abs(int(d.rows[y][std::size_t(x)]) - int(want_rows[y][std::size_t(x)])));
                } else {
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(worst, std::abs(int(d.rows[y][std::size_t(3 * x + 2 - k)]) -
                                                         int(want_rows[y][std::size_t(3 * x + k)])));
                }
            }
        EXPECT_LE(worst, c.bits == 1 ? 0 : 3) << c.name;

        // Every page converts to a BMP file that ImageMagick reads as the bitmap holds it.
        ASSERT_EQ(RSTHelperFileTransfer(no_progress, page.c_str(), dir.path("f.bmp").c_str(), RSTHELPER_OUT_BMP), 0)
            << c.name;
        EXPECT_EQ(scan_test::run_tool({"compare", "-metric", "AE", dir.path("f.bmp"), dir.path("out.bmp"), "null:"})
                      .exit_code,
                  0)
            << c.name;
    }
}

} // namespace
