// Pages as BMP, TIFF and JPEG files.
#include "rastgate_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

using namespace rastgate_test;

namespace {

// Runs the file transfer on small generated pages and checks the file it leaves, its result, its
// log line and the progress it reports. ImageMagick, tiffdump, tiff2rgba and djpeg read the
// results, so output is judged by other decoders than the library's own. Where a test looks at
// progress, the record callback appends each value to one list shared by the whole process, which
// has to be cleared before the transfer. Formats are passed as bare numbers: 0 for BMP, 1 for
// TIFF, 2 for JPEG.
std::vector<int>& seen()
{
    static std::vector<int> v;
    return v;
}

// Returns 0 so that the transfer goes on; another value stops it and becomes its result, as 9 and
// 7 do in the tests below.
int record(int p)
{
    seen().push_back(p);
    return 0;
}

// The pixels of an image file as ImageMagick reads them, as 8-bit RGB rows.
std::vector<Bytes> magick_rgb(const scan_test::TempDir& dir, const std::string& file)
{
    // The "ppm:" prefix makes gray and bilevel pages come out with three samples per pixel too, so
    // pages of different kinds compare row by row. Each call overwrites m.ppm; the rows are
    // returned by value, so two calls can stand in one comparison.
    scan_test::ToolResult r = scan_test::run_tool({"convert", file, "-depth", "8", "ppm:" + dir.path("m.ppm")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return pnm_rows(scan_test::read_file(dir.path("m.ppm")));
}

TEST_F(Rastgate, PlainCopiesAreByteForByte)
{
    SCAN_REQUIRE_TOOL("convert");
    std::string tif = convert_to(dir, pnm("P6", 300, 200, rgb_at), "c.tif", {"-density", "300", "-units", "PixelsPerInch"});
    std::string jpg = convert_to(dir, pnm("P6", 300, 200, rgb_at), "c.jpg", {"-density", "300", "-units", "PixelsPerInch"});
    // Each source is asked for in its own format, which makes the transfer a copy. Both passes
    // write to the same name, so the second also has to replace an existing destination.
    for (auto [source, format] : {std::pair{tif, 1}, {jpg, 2}}) {
        seen().clear();
        std::string out = dir.path("copy");
        ASSERT_EQ(RSTHelperFileTransfer(record, source.c_str(), out.c_str(), format), 0);
        EXPECT_EQ(scan_test::read_file(out), scan_test::read_file(source));
        ASSERT_FALSE(seen().empty());
        EXPECT_EQ(seen().front(), 0);
        // A copy ends its progress at 100, while a conversion to BMP stops short of it.
        EXPECT_EQ(seen().back(), 100);
    }
    // A host that stops the copy: its value, no destination.
    std::string out = dir.path("stopped");
    // The callback answers 9 to the first value it gets, so the copy is stopped at its first
    // report.
    EXPECT_EQ(RSTHelperFileTransfer([](int) { return 9; }, tif.c_str(), out.c_str(), 1), 9);
    EXPECT_FALSE(exists(out));
    // Onto itself: refused, the page untouched.
    Bytes before = scan_test::read_file(tif);
    EXPECT_EQ(RSTHelperFileTransfer(no_progress, tif.c_str(), tif.c_str(), 1), 174);
    // Format 0 would be a conversion, not a copy; it too must be refused before the destination is
    // opened for writing, or the source would be lost.
    EXPECT_EQ(RSTHelperFileTransfer(no_progress, tif.c_str(), tif.c_str(), 0), 174);
    EXPECT_EQ(scan_test::read_file(tif), before);
    // A copy into a folder that does not exist.
    EXPECT_EQ(RSTHelperFileTransfer(no_progress, tif.c_str(), dir.path("no/out.tif").c_str(), 1), 145);
    // 3 is the Windows error code for a path that is not found.
    EXPECT_TRUE(logged("[RSTHelperFileTransfer]Error occurred! : CopyFileEx(); : 3 = GetLastError();"));
}

TEST_F(Rastgate, JfifToTiffWrapsTheWholeStream)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("tiffdump");
    SCAN_REQUIRE_TOOL("tiff2rgba");
    SCAN_REQUIRE_TOOL("djpeg");
    std::string jpg = convert_to(dir, pnm("P6", 64, 48, rgb_at), "c.jpg", {"-density", "200", "-units", "PixelsPerInch"});
    std::string out = dir.path("c.tif");
    seen().clear();
    ASSERT_EQ(RSTHelperFileTransfer(record, jpg.c_str(), out.c_str(), 1), 0);
    EXPECT_EQ(seen().back(), 100);
    scan_test::ToolResult dump = scan_test::run_tool({"tiffdump", out});
    // tiffdump prints a count and then the values in angle brackets: one value, 6, the old-style
    // JPEG compression of TIFF 6.0.
    EXPECT_NE(dump.out.find("Compression (259) SHORT (3) 1<6>"), std::string::npos) << dump.out;
    Bytes stream = scan_test::read_file(jpg);
    // The length equals the size of the whole JPEG file, so its headers and tables are counted in,
    // not just the scan data.
    EXPECT_NE(dump.out.find("JPEGInterchangeFormatLength (514) LONG (4) 1<" + std::to_string(stream.size()) + ">"),
              std::string::npos)
        << dump.out;
    Bytes file = scan_test::read_file(out);
    // The JPEG file must appear in the TIFF as one unbroken run of bytes, which rules out a
    // re-encoded stream.
    EXPECT_NE(std::search(file.begin(), file.end(), stream.begin(), stream.end()), file.end());
    // libtiff decodes the wrapped stream as djpeg decodes the file.
    ASSERT_EQ(scan_test::run_tool({"tiff2rgba", out, dir.path("rgba.tif")}).exit_code, 0);
    ASSERT_EQ(scan_test::run_tool({"djpeg", "-outfile", dir.path("d.ppm"), jpg}).exit_code, 0);
    std::vector<Bytes> a = magick_rgb(dir, dir.path("rgba.tif")), b = pnm_rows(scan_test::read_file(dir.path("d.ppm")));
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (std::size_t y = 0; y < a.size(); ++y)
        for (std::size_t i = 0; i < a[y].size(); ++i)
            worst = std::max(worst, std::abs(int(a[y][i]) - int(b[y][i])));
    // The largest difference of any sample may be 2 levels of 255, so the two decoders need not
    // round alike.
    EXPECT_LE(worst, 2);

    // JPEG asked of a bilevel TIFF: refused before a destination exists.
    std::string bilevel = convert_to(dir, pnm("P4", 40, 20, [](int x, int, int) { return x % 3 == 0; }), "b.tif",
                                     {"-compress", "Group4"});
    EXPECT_EQ(RSTHelperFileTransfer(no_progress, bilevel.c_str(), dir.path("b.jpg").c_str(), 2), 174);
    EXPECT_TRUE(logged("[RSTHelperFileTransfer]Error occurred! : eOutFileFormat(2) is illegal."));
    // The source name ends in .tif and the refused one in .jpg, so any file found here could only
    // come from the transfer.
    EXPECT_FALSE(exists(dir.path("b.jpg")));
}

TEST_F(Rastgate, ConversionsOpenInTheTools)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("djpeg");
    // A width of 50 leaves padding in the rows: 50 one-bit pixels take 7 bytes with 6 bits unused,
    // and a 24-bit BMP row of 150 bytes is padded to 152.
    const int w = 50, h = 30;
    std::string rgb = convert_to(dir, pnm("P6", w, h, rgb_at), "c.tif", {"-density", "300", "-units", "PixelsPerInch"});
    std::string gray = convert_to(dir, pnm("P5", w, h, gray_at), "g.tif", {"-density", "150", "-units", "PixelsPerInch"});
    std::string bilevel = convert_to(dir, pnm("P4", w, h, [](int x, int y, int) { return (x + y) % 5 == 0; }), "b.tif",
                                     {"-compress", "Group4", "-density", "300", "-units", "PixelsPerInch"});
    std::string gray_jpg = convert_to(dir, pnm("P5", w, h, gray_at), "g.jpg",
                                      {"-quality", "95", "-density", "300", "-units", "PixelsPerInch"});

    // TIFF to BMP: the pixels ImageMagick reads from the TIFF; the last progress (h - 1) * 100 / h.
    for (const std::string& page : {rgb, gray, bilevel}) {
        std::string out = dir.path("o.bmp");
        seen().clear();
        ASSERT_EQ(RSTHelperFileTransfer(record, page.c_str(), out.c_str(), 0), 0) << page;
        EXPECT_EQ(magick_rgb(dir, out), magick_rgb(dir, page)) << page;
        ASSERT_FALSE(seen().empty());
        // With 30 rows this is 29 * 100 / 30 = 96 in integer division.
        EXPECT_EQ(seen().back(), (h - 1) * 100 / h);
    }
    // TIFF to JPEG: clean in djpeg, at the page's resolution, close to the page.
    for (const std::string& page : {rgb, gray}) {
        std::string out = dir.path("o.jpg");
        ASSERT_EQ(RSTHelperFileTransfer(no_progress, page.c_str(), out.c_str(), 2), 0) << page;
        scan_test::ToolResult r = scan_test::run_tool({"djpeg", "-outfile", dir.path("d.pnm"), out});
        EXPECT_EQ(r.exit_code, 0);
        // djpeg writes its warnings about damaged data to the error output, so that has to be
        // empty as well.
        EXPECT_EQ(r.err, "");
        RST_IMAGE_INFO info{};
        ASSERT_EQ(RSTHelperGetImageInfomation(out.c_str(), &info), 0);
        // The two pages differ in resolution, so a fixed value written into every JPEG would fail
        // for one of them.
        EXPECT_EQ(info.x_dpi, page == rgb ? 300 : 150);
    }
    // A gray JFIF to BMP: 24-bit.
    std::string out = dir.path("g.bmp");
    ASSERT_EQ(RSTHelperFileTransfer(no_progress, gray_jpg.c_str(), out.c_str(), 0), 0);
    scan_test::ToolResult r = scan_test::run_tool({"identify", "-format", "%[bit-depth] %[channels]", out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    RST_IMAGE_INFO info{};
    ASSERT_EQ(RSTHelperGetImageInfomation(out.c_str(), &info), 0);
    // Only the product is checked: 8 bits times 3 samples gives 24, where a gray page kept as it
    // is would give 8.
    EXPECT_EQ(info.bits_per_sample * info.samples_per_pixel, 24);
}

TEST_F(Rastgate, FileTransferRefusals)
{
    SCAN_REQUIRE_TOOL("convert");
    std::string tif = convert_to(dir, pnm("P5", 20, 10, gray_at), "g.tif", {"-density", "300", "-units", "PixelsPerInch"});
    // The refusals below share this destination name. None may leave a file there, so the checks
    // for its absence must come before "keep" is written to it.
    std::string out = dir.path("o");

    EXPECT_EQ(RSTHelperFileTransfer(no_progress, tif.c_str(), out.c_str(), 3), 174);
    // An unknown format is logged under the conversion function's name, unlike JPEG asked of a
    // bilevel page, which the transfer itself logs.
    EXPECT_TRUE(logged("[_RSTHelperConvertImgFile]Error occurred! : eOutFileFormat(3) is illegal."));
    EXPECT_FALSE(exists(out));

    std::string gif = convert_to(dir, pnm("P5", 20, 10, gray_at), "g.gif", {});
    // The row transfers read GIF pages, but a file transfer refuses one as its source.
    EXPECT_EQ(RSTHelperFileTransfer(no_progress, gif.c_str(), out.c_str(), 0), 174);
    EXPECT_TRUE(logged("[RSTHelperFileTransfer]Error occurred! : Input file is illegal."));

    EXPECT_EQ(RSTHelperFileTransfer(no_progress, dir.path("none").c_str(), out.c_str(), 0), 172);
    EXPECT_TRUE(logged("[RSTHelperFileTransfer]Error occurred! : FileBase::file_open_error"));
    scan_test::write_file(dir.path("x"), std::string(64, 'x'));
    // This file exists and opens but holds no known image format, hence 173 and not the 172 of a
    // missing file.
    EXPECT_EQ(RSTHelperFileTransfer(no_progress, dir.path("x").c_str(), out.c_str(), 0), 173);
    EXPECT_TRUE(logged("[RSTHelperFileTransfer]Error occurred! : RstStatus::Code = -3 : PLORB code = 173"));

    // No resolution: the BMP header refuses it; the destination it made is removed, one that was there
    // before a refusal that writes nothing is kept.
    std::string plain = convert_to(dir, pnm("P5", 20, 10, gray_at), "n.tif", {"-units", "Undefined"});
    EXPECT_EQ(RSTHelperFileTransfer(no_progress, plain.c_str(), out.c_str(), 0), 173);
    EXPECT_FALSE(exists(out));
    scan_test::write_file(out, std::string("keep"));
    EXPECT_EQ(RSTHelperFileTransfer(no_progress, dir.path("none").c_str(), out.c_str(), 0), 172);
    EXPECT_EQ(scan_test::read_file(out), Bytes({'k', 'e', 'e', 'p'}));

    // A host that stops a conversion: its value, no destination.
    EXPECT_EQ(RSTHelperFileTransfer([](int p) { return p >= 50 ? 7 : 0; }, tif.c_str(), dir.path("s.bmp").c_str(), 0), 7);
    // Progress below 50 is let through, so the stop comes in the middle of the conversion and the
    // BMP already begun has to be removed.
    EXPECT_FALSE(exists(dir.path("s.bmp")));
    // A destination that cannot be created.
    EXPECT_EQ(RSTHelperFileTransfer(no_progress, tif.c_str(), dir.path("no/o.bmp").c_str(), 0), 172);
}

} // namespace
