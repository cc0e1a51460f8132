// Files written by img2pdf and tiff2pdf (JPEG and G4 pages) and their qpdf forms (object streams,
// linearized, QDF edited and fixed): structure, Info and every stream as pdfinfo and qpdf read them.
#include <gtest/gtest.h>

#include <map>

#include "formats/pdf/PdfDocument.h"
#include "formats/pdf/PdfEngine.h"
#include "formats/pdf/PdfFilters.h"
#include "formats/pdf/PdfLexer.h"
#include "rst/formats/pdf/pdf_test_util.h"

using pdftest::trapped;

namespace {

// Snapshot of one PDF as the engine sees it, filled by read_all and compared by the test with what
// pdfinfo and qpdf report. rc stays -1 when the file can't be opened. streams and decoder_modes
// are filled together, so a number found in one is also a key of the other.
struct Read {
    int rc = -1;
    int pages = 0;
    int version = 0;
    std::string title;
    std::map<int, std::string> streams; // decoded data of every stream object
    // 0 means no image decoder was recorded, and the test then expects fully decoded data.
    std::map<int, int> decoder_modes;   // the image decoder mode each image stream recorded
    std::map<int, std::string> xref;    // in-use entries as qpdf --show-xref writes them
    int stream_error = 0;
};

Read read_all(const std::string& path)
{
    Read out;
    // A failed open returns with rc still -1 and without reaching pdf_close.
    if (pdf_open(path.c_str()) != 0)
        return out;
    PdfDocInfo info{};
    out.rc = pdf_get_info(&info);
    if (out.rc == 0) {
        out.pages = info.page_count;
        out.version = info.version;
        out.title = info.title ? info.title : "";
        // Object numbers may have gaps, so a missing or free entry is skipped rather than ending
        // the scan. Numbers from 100000 up are not looked at.
        for (int n = 1; n < 100000; ++n) {
            const PdfXrefEntry* e = pdf_xref_lookup(n);
            if (!e || (e->type != 'n' && e->type != 'i'))
                continue;
            // Must match the text qpdf_xref builds: an object at offset 15 gives "u 15", and one
            // at index 2 of object stream 5 gives "c 5 2".
            out.xref[n] = e->type == 'n' ? "u " + std::to_string(e->field1)
                                         : "c " + std::to_string(e->field1) + " " + std::to_string(e->field2);
            const int code = trapped([&] {
                pdf_scope_push();
                // Cleared for each object, because the mode is read back below and one left by an
                // earlier image would mark a plain stream as an image.
                pdf_image_set_decoder(0, -1);
                PdfObject* o = pdftest::resolve_number(n);
                if (o->kind == PDF_STREAM) {
                    std::string data;
                    unsigned char buf[4096];
                    // Appending by count keeps zero bytes in binary data. The stream is drained
                    // before its mode is recorded.
                    for (int k; (k = pdf_source_read(o->source, buf, sizeof buf)) > 0;)
                        data.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(k));
                    out.streams[n] = data;
                    out.decoder_modes[n] = pdf_image_decoder_mode();
                }
                pdf_scope_pop();
            });
            // One failing object does not stop the scan; the last nonzero code is kept.
            if (code)
                out.stream_error = code;
        }
    }
    pdf_close();
    return out;
}

} // namespace

TEST(PdfToolFiles, ImageOnlyFilesInEveryFormReadAsQpdfAndPdfinfoReadThem)
{
    for (const char* tool : {"img2pdf", "tiff2pdf", "qpdf", "fix-qdf", "pdfinfo", "convert"})
        SCAN_REQUIRE_TOOL(tool);
    scan_test::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(pdftest::sh(d, "convert -size 96x64 gradient:white-navy -quality 80 a.jpg"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert -size 200x120 pattern:checkerboard -monochrome -compress Group4 g4.tif"), 0);
    // The same JPEG is passed twice, hence the two images expected at the end.
    ASSERT_EQ(pdftest::sh(d, "img2pdf --title 'Fixture title' --author Someone -o jpeg.pdf a.jpg a.jpg"), 0);
    ASSERT_EQ(pdftest::sh(d, "tiff2pdf -t 'Fixture title' -a Someone -o g4.pdf g4.tif"), 0);
    std::vector<std::string> files = {"jpeg.pdf", "g4.pdf"};
    for (const std::string base : {"jpeg", "g4"}) {
        ASSERT_EQ(pdftest::sh(d, "qpdf --object-streams=generate " + base + ".pdf " + base + "-os.pdf"), 0);
        ASSERT_EQ(pdftest::sh(d, "qpdf --linearize " + base + ".pdf " + base + "-lin.pdf"), 0);
        // The new title is 9 bytes longer (22 against 13), which shifts whatever follows it;
        // fix-qdf then rebuilds the offsets.
        ASSERT_EQ(pdftest::sh(d, "qpdf --qdf " + base + ".pdf " + base + "-qdf.pdf && sed 's/Fixture title/Edited, a longer "
                        "title/' " + base + "-qdf.pdf > e.pdf && fix-qdf e.pdf > " + base + "-edited.pdf"),
                  0);
        for (const char* form : {"-os", "-lin", "-edited"})
            files.push_back(base + form + ".pdf");
    }
    for (const std::string& f : files) {
        const std::string path = dir.path(f);
        const Read r = read_all(path);
        ASSERT_EQ(r.rc, 0) << f;
        EXPECT_EQ(r.stream_error, 0) << f;
        const scan_test::ToolResult check = scan_test::run_tool({"qpdf", "--check", path});
        EXPECT_EQ(check.exit_code, 0) << f << check.out;
        const scan_test::ToolResult info = scan_test::run_tool({"pdfinfo", path});
        EXPECT_EQ(std::to_string(r.pages), pdftest::pdfinfo_field(info.out, "Pages")) << f;
        // The version is held as major * 10 + minor, so 14 is compared as "1.4".
        EXPECT_EQ(std::to_string(r.version / 10) + "." + std::to_string(r.version % 10),
                  pdftest::pdfinfo_field(info.out, "PDF version"))
            << f;
        EXPECT_EQ(r.title, pdftest::pdfinfo_field(info.out, "Title")) << f;
        // Whole maps are compared, so an extra entry fails as surely as a missing or different
        // one.
        EXPECT_EQ(r.xref, pdftest::qpdf_xref(path)) << f;
        EXPECT_FALSE(r.streams.empty()) << f;
        int images = 0;
        for (const auto& [n, data] : r.streams) {
            // Image data stay coded: they equal qpdf's raw bytes, everything else its decoded bytes.
            const int mode = r.decoder_modes.at(n);
            const scan_test::ToolResult q = scan_test::run_tool(
                {"qpdf", "--show-object=" + std::to_string(n),
                 mode != 0 ? "--raw-stream-data" : "--filtered-stream-data", "--decode-level=specialized", path});
            EXPECT_EQ(q.exit_code, 0) << f << " " << n << q.err;
            // Comparing inside EXPECT_TRUE keeps binary data out of the failure message, which
            // gives just the two sizes.
            EXPECT_TRUE(q.out == data) << f << " object " << n << ": " << data.size() << " bytes, qpdf "
                                       << q.out.size();
            if (mode != 0) {
                ++images;
                // The first letter of the file name tells the source: 'j' for the jpeg family,
                // otherwise g4.
                EXPECT_EQ(mode, f[0] == 'j' ? PDF_DECODER_JPEG : PDF_DECODER_G4) << f << " " << n;
            }
        }
        EXPECT_EQ(images, f[0] == 'j' ? 2 : 1) << f;
    }
}
