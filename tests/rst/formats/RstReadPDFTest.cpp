// PDF pages through the probe and the reader dispatch: the page header, the composed pixels, and pages the
// library cannot show reported as their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/FileStorage.h"
#include "core/RstRead.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadPDF.h"
#include "formats/RstReadRaster.h"
#include "rst/formats/pdf/pdf_test_util.h"
#include "rst/support/RecordingStatus.h"

namespace {

// One page of MediaBox [0 0 w h] with the content and one image XObject /Im1.
std::string one_page(const std::string& box, const std::string& content, const std::string& image_dict,
                     const std::string& image_data, const std::string& extra_trailer = "",
                     const std::string& page_entries = "")
{
    pdftest::PdfWriter w;
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Resources << /XObject << /Im1 5 0 R >> >> "
             "/Contents 4 0 R " + page_entries + " >>");
    w.stream(4, "", content);
    w.stream(5, "/Type /XObject /Subtype /Image " + image_dict, image_data);
    w.classic("/Size 6 /Root 1 0 R " + extra_trailer);
    return w.out;
}

const std::string kGray = "/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray";
const std::string kPixels = std::string("\x00\x40\x80\xC0\xFF\xC0\x80\x40", 8);

} // namespace

TEST(RstReadPDF, UncompressedGrayPageReadsItsPixels)
{
    scan_test::TempDir dir;
    const std::string path = pdftest::write_pdf(dir, "p.pdf", one_page("0 0 48 24", "48 0 0 24 0 0 cm /Im1 Do", kGray, kPixels));
    FileInputStorage file(path);
    RstReadPDFHeader* h = RstReadPDF::private_header(&file, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->status(), 1);
    EXPECT_EQ(h->rst_header().width, 4);
    EXPECT_EQ(h->rst_header().height, 2);
    EXPECT_EQ(h->x_resolution(), 6);
    EXPECT_EQ(h->object_count(), 1);
    ASSERT_NE(h->doc_info(), nullptr);
    EXPECT_EQ(h->doc_info()->page_count, 1);
    EXPECT_EQ(h->doc_info()->version, 140);
    h->release();

    std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&file, 1));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->format.code, RstImageFormat::PDF);
    EXPECT_EQ(info->page_count, 1);
    EXPECT_EQ(info->width, 4);

    RstEndPtr<RstRead> reader(RstReadRaster::create(&file, 1));
    ASSERT_TRUE(reader);
    RstHeader rh(*reader);
    ASSERT_EQ(rh.width, 4);
    ASSERT_EQ(rh.height, 2);
    std::vector<unsigned char> line(static_cast<std::size_t>(rh.row_bytes()) + 16);
    std::string got;
    for (int y = 0; y < 2; ++y) {
        ASSERT_GT(reader->read(line.data()), 0);
        got.append(reinterpret_cast<char*>(line.data()), 4);
    }
    EXPECT_EQ(got, kPixels);
}

namespace {

// The header status of page 1 (0: no header), after checking that neither the probe nor the dispatch
// takes the page.
int failing_page_status(const std::string& path, const std::string& what)
{
    FileInputStorage file(path);
    RecordingStatus status;
    std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&file, 1));
    EXPECT_EQ(info, nullptr) << what;
    RstEndPtr<RstRead> reader(RstReadRaster::create(&file, 1));
    EXPECT_FALSE(reader) << what;
    // The page's own failure is the one report: the dispatch does not add "not recognised".
    EXPECT_FALSE(status.has(RST_NOT_THIS_FORMAT, "RstReadRaster::create()")) << what;
    RstReadPDFHeader* h = RstReadPDF::private_header(&file, 1);
    if (!h)
        return 0;
    const int code = h->status();
    EXPECT_NE(code, 1) << what;
    h->release();
    return code;
}

} // namespace

TEST(RstReadPDF, PagesTheLibraryCannotShowAreTheirFailures)
{
    scan_test::TempDir dir;
    const std::string place = "48 0 0 24 0 0 cm /Im1 Do";
    const struct {
        const char* what;
        std::string bytes;
        int status; // of the page header; 0 when there is none (the engine's failure was reported)
    } cases[] = {
        {"vector page", one_page("0 0 48 24", "0 0 10 10 re f", kGray, kPixels), RST_UNSUPPORTED_OPTION},
        {"no image", one_page("0 0 48 24", "q Q", kGray, kPixels), RST_OBJECT_LIST},
        {"rotated image", one_page("0 0 48 24", "0 24 -48 0 48 0 cm /Im1 Do", kGray, kPixels), RST_UNSUPPORTED_INPUT},
        {"encrypted", one_page("0 0 48 24", "/Im1 Do", kGray, kPixels, "/Encrypt << /Filter /Standard >>"),
         RST_UNSUPPORTED_OPTION},
        {"stencil-masked image", one_page("0 0 48 24", place, kGray + " /Mask 4 0 R", kPixels), RST_UNSUPPORTED_OPTION},
        {"soft-masked image", one_page("0 0 48 24", place, kGray + " /SMask 4 0 R", kPixels), RST_UNSUPPORTED_OPTION},
        {"Rotate 45", one_page("0 0 48 24", place, kGray, kPixels, "", "/Rotate 45"), 0},
        {"empty box", one_page("0 0 48 0", place, kGray, kPixels), 0},
        {"raw data a byte short", one_page("0 0 48 24", place, kGray, kPixels.substr(1)), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failing_page_status(pdftest::write_pdf(dir, "f.pdf", c.bytes), c.what), c.status) << c.what;

    // Files of other formats pass the PDF slot silently.
    const std::string path = pdftest::write_pdf(dir, "x.bin", "%PDX- not a document");
    FileInputStorage file(path);
    RstReadPDFHeader* h = RstReadPDF::private_header(&file, 1);
    EXPECT_EQ(h, nullptr);
}

TEST(RstReadPDF, ToolMadePagesTheLibraryCannotShow)
{
    for (const char* tool : {"img2pdf", "tiff2pdf", "qpdf", "convert"})
        SCAN_REQUIRE_TOOL(tool);
    scan_test::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(pdftest::sh(d, "convert -size 32x16 gradient:white-black -density 72 g.png && img2pdf -o png.pdf g.png"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert g.png -colorspace Gray -depth 8 -compress None raw.tif && tiff2pdf -z -o zip.pdf raw.tif"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert -size 32x16 gradient:white-navy -colorspace CMYK -density 72 c.jpg && img2pdf -o cmyk.pdf c.jpg"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert g.png -density 72 -quality 80 g.jpg && img2pdf -o jpeg.pdf g.jpg && "
                    "qpdf --encrypt user owner 256 -- jpeg.pdf enc.pdf"), 0);
    const struct {
        const char* file;
        int status;
    } cases[] = {
        {"png.pdf", RST_UNSUPPORTED_OPTION},  // Flate image
        {"zip.pdf", RST_UNSUPPORTED_OPTION},  // Flate image
        {"cmyk.pdf", 0},                      // no colour space of the engine
        {"enc.pdf", RST_UNSUPPORTED_OPTION},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failing_page_status(dir.path(c.file), c.file), c.status) << c.file;
    // The unencrypted original reads.
    EXPECT_TRUE(pdftest::read_page(dir.path("jpeg.pdf")).read);
}

namespace {

// A document of one page per size, each drawing its own raw gray image (w x h, samples 0, 1, 2, ...) over
// a box of w x h points; `page1_entries` goes into the first page's dictionary, `extra` objects after them.
std::string pages_document(const std::vector<std::pair<int, int>>& sizes, const std::string& page1_entries = "",
                           const std::vector<std::pair<int, std::string>>& extra = {})
{
    pdftest::PdfWriter w;
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        kids += std::to_string(10 + 3 * i) + " 0 R ";
    w.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sizes.size()) + " >>");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const int n = 10 + 3 * static_cast<int>(i);
        const std::string width = std::to_string(sizes[i].first), height = std::to_string(sizes[i].second);
        w.obj(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height + "] /Resources << /XObject << "
                 "/Im1 " + std::to_string(n + 2) + " 0 R >> >> /Contents " + std::to_string(n + 1) + " 0 R " +
                 (i == 0 ? page1_entries : "") + " >>");
        w.stream(n + 1, "", width + " 0 0 " + height + " 0 0 cm /Im1 Do");
        std::string samples;
        for (int k = 0; k < sizes[i].first * sizes[i].second; ++k)
            samples += static_cast<char>(k);
        w.stream(n + 2, "/Type /XObject /Subtype /Image /Width " + width + " /Height " + height +
                            " /BitsPerComponent 8 /ColorSpace /DeviceGray", samples);
    }
    for (const auto& [n, body] : extra)
        w.obj(n, body);
    w.classic("/Size 40 /Root 1 0 R");
    return w.out;
}

} // namespace

TEST(RstReadPDF, PageZeroBuildsTheHeadersOfEveryPage)
{
    scan_test::TempDir dir;
    const std::string path = pdftest::write_pdf(dir, "p.pdf", pages_document({{4, 2}, {6, 3}, {8, 4}}));
    FileInputStorage file(path);
    RstReadPDFHeader* h = RstReadPDF::private_header(&file, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->doc_info(), nullptr);
    EXPECT_EQ(h->doc_info()->page_count, 3);
    int page = 1;
    for (RstReadPDFHeader* p = h; p; p = p->next(), ++page) {
        EXPECT_EQ(p->page(), static_cast<unsigned>(page));
        EXPECT_EQ(p->status(), 1) << page;
        EXPECT_EQ(p->rst_header().width, 2 + 2 * page) << page;
        EXPECT_EQ(p->rst_header().height, 1 + page) << page;
        EXPECT_EQ(p->x_resolution(), 72) << page;
        EXPECT_EQ(p->doc_info(), h->doc_info()) << page; // one record, shared
        EXPECT_EQ(p->next(), p->next()) << page;          // made once
    }
    EXPECT_EQ(page, 4);
    h->release();

    // A later page alone; the probe's page count; a page past the last.
    h = RstReadPDF::private_header(&file, 2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->rst_header().width, 6);
    h->release();
    for (unsigned p : {1u, 3u}) {
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&file, p));
        ASSERT_NE(info, nullptr) << p;
        EXPECT_EQ(info->page_count, 3) << p;
        EXPECT_EQ(info->width, static_cast<std::int32_t>(2 + 2 * p)) << p;
    }
    RecordingStatus status;
    EXPECT_EQ(RstReadPDF::private_header(&file, 4), nullptr);
    EXPECT_TRUE(status.has(RST_PAGE_BEYOND_LAST, "RstReadPDFHeader::initialize()"));
    const pdftest::PageRows third = pdftest::read_page(path, 3);
    ASSERT_TRUE(third.read);
    EXPECT_EQ(third.rows.substr(0, 9), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9));
}

TEST(RstReadPDF, ThumbnailIsNoObjectOfThePage)
{
    scan_test::TempDir dir;
    const std::string thumb = "<< /Length 8 /Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                              "/Filter /DCTDecode >>\nstream\nJPEGDATA\nendstream";
    const std::string path =
        pdftest::write_pdf(dir, "p.pdf", pages_document({{6, 3}}, "/Thumb 30 0 R", {{30, thumb}}));
    FileInputStorage file(path);
    RstReadPDFHeader* h = RstReadPDF::private_header(&file, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->status(), 1);
    EXPECT_TRUE(h->has_thumbnail());
    ASSERT_NE(h->thumbnail_header(), nullptr);
    EXPECT_EQ(h->thumbnail_header()->width, 4);
    EXPECT_EQ(h->thumbnail_header()->height, 2);
    EXPECT_EQ(h->thumbnail_header()->samples_per_pixel, 3);
    EXPECT_EQ(h->object_count(), 1);
    EXPECT_EQ(h->rst_header().width, 6);
    EXPECT_EQ(h->rst_header().height, 3);
    EXPECT_EQ(h->rst_header().samples_per_pixel, 1);
    h->release();

    // The page reads as its image alone.
    const pdftest::PageRows page = pdftest::read_page(path);
    ASSERT_TRUE(page.read);
    EXPECT_EQ(page.header.width, 6);
    std::string samples;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            samples += static_cast<char>(y * 6 + x);
    std::string got;
    for (int y = 0; y < 3; ++y)
        got += page.rows.substr(static_cast<std::size_t>(y * page.header.row_bytes()), 6);
    EXPECT_EQ(got, samples);
}

TEST(RstReadPDF, ThreadsShareTheEngine)
{
    scan_test::TempDir dir;
    const std::string path =
        pdftest::write_pdf(dir, "p.pdf", one_page("0 0 48 24", "48 0 0 24 0 0 cm /Im1 Do", kGray, kPixels));
    auto read_page = [&path]() {
        FileInputStorage file(path);
        RstEndPtr<RstRead> reader(RstReadRaster::create(&file, 1));
        std::string got;
        if (!reader)
            return got;
        std::vector<unsigned char> line(64);
        for (int y = 0; y < 2 && reader->read(line.data()) > 0; ++y)
            got.append(reinterpret_cast<char*>(line.data()), 4);
        return got;
    };
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                good[static_cast<std::size_t>(t)] += read_page() == kPixels;
        });
    for (auto& th : threads)
        th.join();
    for (int g : good)
        EXPECT_EQ(g, 10);
}

namespace {

// The page as 8-bit samples, 0 black (1-bit rows unpacked in their colour type's polarity).
std::string page_gray(const std::string& path, int& width, int& height)
{
    const pdftest::PageRows page = pdftest::read_page(path);
    std::string out;
    if (!page.read)
        return out;
    const RstHeader& h = page.header;
    width = h.width;
    height = h.height;
    const bool reverse = h.color_type && h.color_type->is_gray_reverse();
    // A colour JPEG page keeps its YCbCr samples (the colour type says so); compared as RGB (JFIF).
    const bool ycbcr = h.color_type && h.color_type->is_ycbcr() && h.samples_per_pixel == 3;
    auto byte = [](double v) { return static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5)); };
    const std::size_t row_bytes = static_cast<std::size_t>(h.row_bytes());
    for (std::size_t y = 0; y < page.rows.size() / row_bytes; ++y) {
        const unsigned char* line = reinterpret_cast<const unsigned char*>(page.rows.data()) + y * row_bytes;
        for (int x = 0; x < h.width; ++x) {
            if (h.bits_per_sample == 1) {
                const bool bit = (line[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
                out += static_cast<char>((bit != reverse) ? 255 : 0);
            } else if (ycbcr) {
                const unsigned char* p = &line[static_cast<std::size_t>(x) * 3];
                const double yy = p[0], cb = p[1] - 128.0, cr = p[2] - 128.0;
                out += byte(yy + 1.402 * cr);
                out += byte(yy - 0.344136 * cb - 0.714136 * cr);
                out += byte(yy + 1.772 * cb);
            } else {
                for (int c = 0; c < h.samples_per_pixel; ++c)
                    out += static_cast<char>(line[static_cast<std::size_t>(x * h.samples_per_pixel + c)]);
            }
        }
    }
    return out;
}

} // namespace

TEST(RstReadPDF, G4PagesEqualTheirPdfimagesImages)
{
    for (const char* tool : {"tiff2pdf", "pdfimages", "convert"})
        SCAN_REQUIRE_TOOL(tool);
    scan_test::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(pdftest::sh(d, "convert -size 200x120 pattern:checkerboard -monochrome -density 300 -compress Group4 w.tif"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert w.tif -define quantum:polarity=min-is-black -compress Group4 b.tif"), 0);
    for (const std::string base : {"w", "b"}) {
        ASSERT_EQ(pdftest::sh(d, "tiff2pdf -o " + base + ".pdf " + base + ".tif && pdfimages -png " + base + ".pdf " + base +
                            " && convert " + base + "-000.png -depth 8 gray:" + base + ".gray"),
                  0);
        int w = 0, h = 0;
        const std::string ours = page_gray(dir.path(base + ".pdf"), w, h);
        EXPECT_EQ(w, 200) << base;
        EXPECT_EQ(h, 120) << base;
        const std::vector<unsigned char> theirs = scan_test::read_file(dir.path(base + ".gray"));
        EXPECT_TRUE(ours == std::string(theirs.begin(), theirs.end())) << base;
    }
}

TEST(RstReadPDF, JpegPagesMatchTheirPdfimagesImages)
{
    for (const char* tool : {"img2pdf", "pdfimages", "convert"})
        SCAN_REQUIRE_TOOL(tool);
    scan_test::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(pdftest::sh(d, "convert -size 96x64 gradient:white-black -colorspace Gray -density 150 -quality 85 g.jpg"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert -size 96x64 gradient:white-navy -density 150 -quality 85 c.jpg"), 0);
    const struct {
        const char* base;
        const char* raw;
    } cases[] = {{"g", "gray"}, {"c", "rgb"}};
    for (const auto& c : cases) {
        const std::string b = c.base;
        ASSERT_EQ(pdftest::sh(d, "img2pdf -o " + b + ".pdf " + b + ".jpg && pdfimages -png " + b + ".pdf " + b +
                            " && convert " + b + "-000.png -depth 8 " + c.raw + ":" + b + ".raw"),
                  0);
        int w = 0, h = 0;
        const std::string ours = page_gray(dir.path(b + ".pdf"), w, h);
        const std::vector<unsigned char> theirs = scan_test::read_file(dir.path(b + ".raw"));
        EXPECT_EQ(w, 96) << b;
        EXPECT_EQ(h, 64) << b;
        ASSERT_EQ(ours.size(), theirs.size()) << b;
        int worst = 0;
        for (std::size_t i = 0; i < theirs.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<unsigned char>(ours[i]) - theirs[i]));
        EXPECT_LE(worst, 6) << b << " first samples " << int(static_cast<unsigned char>(ours[0])) << " " << int(static_cast<unsigned char>(ours[1])) << " " << int(static_cast<unsigned char>(ours[2])) << " theirs " << int(theirs[0]) << " " << int(theirs[1]) << " " << int(theirs[2]);
    }
}
