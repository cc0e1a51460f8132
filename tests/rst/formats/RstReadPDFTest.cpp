// PDF pages through the probe and the reader dispatch: the page header, the composed pixels, and pages the
// library cannot show reported as their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tiffio.h>

#include "core/FileStorage.h"
#include "core/RstRead.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadPDF.h"
#include "formats/RstReadRaster.h"
#include "formats/pdf/PdfFilters.h"
#include "rst/formats/pdf/pdf_test_util.h"
#include "rst/support/RecordingStatus.h"

namespace {

// One page of MediaBox [0 0 w h] with the content and one image XObject /Im1.
std::string one_page(const std::string& box, const std::string& content, const std::string& image_dict,
                     const std::string& image_data, const std::string& extra_trailer = "",
                     const std::string& page_entries = "")
{
    // The object numbers are fixed: 1 catalog, 2 page tree, 3 page, 4 content, 5 image. Callers
    // rely on them, for instance when an image dictionary names object 4 as its mask.
    pdftest::PdfWriter w;
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Resources << /XObject << /Im1 5 0 R >> >> "
             "/Contents 4 0 R " + page_entries + " >>");
    w.stream(4, "", content);
    w.stream(5, "/Type /XObject /Subtype /Image " + image_dict, image_data);
    // Size is one more than the highest object number, 5; an extra object would need a larger
    // value here.
    w.classic("/Size 6 /Root 1 0 R " + extra_trailer);
    return w.out;
}

// 4 x 2 samples of one byte, so the image data that go with it have to be 8 bytes long, as kPixels
// is.
const std::string kGray = "/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray";
// The length is given because the first sample is 0: built from the literal alone, the string
// would end there and be empty.
const std::string kPixels = std::string("\x00\x40\x80\xC0\xFF\xC0\x80\x40", 8);

} // namespace

// The same page goes through the header, the image information and the reader in turn, all on one
// storage object, so each step also shows that the one before left the file usable.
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
    // 4 pixels lie across 48 points, which is 48 / 72 of an inch: 4 / (2 / 3) = 6 dots per inch.
    EXPECT_EQ(h->x_resolution(), 6);
    EXPECT_EQ(h->object_count(), 1);
    ASSERT_NE(h->doc_info(), nullptr);
    EXPECT_EQ(h->doc_info()->page_count, 1);
    EXPECT_EQ(h->doc_info()->version, 140);
    // A header from private_header() belongs to the caller and is given back with release(), here
    // before the file is opened by other routes.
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
        // Only the four samples are taken from each line; whatever the row holds beyond them does
        // not enter the comparison.
        got.append(reinterpret_cast<char*>(line.data()), 4);
    }
    EXPECT_EQ(got, kPixels);
}

namespace {

// The header status of page 1 (0: no header), after checking that neither the probe nor the dispatch
// takes the page.
int failing_page_status(const std::string& path, const std::string& what)
{
    // One storage serves all three attempts, and one recorder sees them all. The probe and the
    // dispatch must each give null with one report; the header is asked last, for the status that
    // the caller compares.
    FileInputStorage file(path);
    RecordingStatus status;
    // Each refusal is one negative status, reported once, whichever step found it.
    auto one_report = [&](const char* by) {
        // The assertion leaves only this lambda, so after a wrong count the function goes on with
        // the next attempt. It also guards the access to element 0 below.
        ASSERT_EQ(status.observed.size(), 1u) << what << ", " << by;
        EXPECT_LT(status.observed[0].code, 0) << what << ", " << by;
        // Cleared so that the next attempt is counted by itself; with the old report left in, the
        // size would be 2.
        status.observed.clear();
    };
    std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&file, 1));
    EXPECT_EQ(info, nullptr) << what;
    one_report("probe");
    RstEndPtr<RstRead> reader(RstReadRaster::create(&file, 1));
    EXPECT_FALSE(reader) << what;
    one_report("dispatch");
    // The page's own failure is the one report: the dispatch does not add "not recognised".
    EXPECT_FALSE(status.has(RST_NOT_THIS_FORMAT, "RstReadRaster::create()")) << what;
    // A page can fail in two ways here: no header at all, returned as 0, or a header that exists
    // and carries its failure as status.
    RstReadPDFHeader* h = RstReadPDF::private_header(&file, 1);
    if (!h)
        return 0;
    // The status has to be copied before release(), after which the header may no longer be
    // touched.
    const int code = h->status();
    EXPECT_NE(code, 1) << what;
    h->release();
    return code;
}

} // namespace

// Each case changes one thing of the page that reads in the first test, so the status belongs to
// that change: a path instead of an image, a mask entry, a rotation of 45, a box of height 0, or 7
// bytes of data where 4 * 2 = 8 are needed.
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
        {"Rotate 45", one_page("0 0 48 24", place, kGray, kPixels, "", "/Rotate 45"), RST_INCONSISTENT},
        {"empty box", one_page("0 0 48 0", place, kGray, kPixels), RST_INCONSISTENT},
        {"raw data a byte short", one_page("0 0 48 24", place, kGray, kPixels.substr(1)), RST_INCONSISTENT},
    };
    // Each case overwrites the same f.pdf; failing_page_status() opens it anew, so nothing of the
    // previous case is carried over.
    for (const auto& c : cases)
        EXPECT_EQ(failing_page_status(pdftest::write_pdf(dir, "f.pdf", c.bytes), c.what), c.status) << c.what;

    // Files of other formats pass the PDF slot silently.
    const std::string path = pdftest::write_pdf(dir, "x.bin", "%PDX- not a document");
    // The first bytes are %PDX and not the PDF signature, so no header comes back for this file,
    // not even one with a failure status.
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
    // The four commands depend on their order: this one makes g.png, from which raw.tif and g.jpg
    // are derived below. Each also makes the PDF that the table names.
    ASSERT_EQ(pdftest::sh(d, "convert -size 32x16 gradient:white-black -density 72 g.png && img2pdf -o png.pdf g.png"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert g.png -colorspace Gray -depth 8 -compress None raw.tif && tiff2pdf -z -o zip.pdf raw.tif"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert -size 32x16 gradient:white-navy -colorspace CMYK -density 72 c.jpg && img2pdf -o cmyk.pdf c.jpg"), 0);
    // jpeg.pdf is kept beside its encrypted copy enc.pdf, so that the last check can show that the
    // page itself is readable and only the encryption stops it.
    ASSERT_EQ(pdftest::sh(d, "convert g.png -density 72 -quality 80 g.jpg && img2pdf -o jpeg.pdf g.jpg && "
                    "qpdf --encrypt user owner 256 -- jpeg.pdf enc.pdf"), 0);
    const struct {
        const char* file;
        int status;
    } cases[] = {
        {"png.pdf", RST_UNSUPPORTED_OPTION},  // Flate image
        {"zip.pdf", RST_UNSUPPORTED_OPTION},  // Flate image
        {"cmyk.pdf", RST_INCONSISTENT},       // no colour space of the engine
        {"enc.pdf", RST_UNSUPPORTED_OPTION},
    };
    // The statuses are compared through the same three attempts as for the hand-made pages, so
    // files of real tools must also give one report per attempt.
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
    // Objects 1 and 2 are the catalog and the page tree; page i, counted from 0, takes 10 + 3i for
    // itself, the next number for its content and the one after for its image. The second page is
    // 13, 14 and 15.
    pdftest::PdfWriter w;
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // The numbers in Kids must follow the same formula as the loop below, or the tree would point
    // at contents or images.
    for (std::size_t i = 0; i < sizes.size(); ++i)
        kids += std::to_string(10 + 3 * i) + " 0 R ";
    w.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sizes.size()) + " >>");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const int n = 10 + 3 * static_cast<int>(i);
        const std::string width = std::to_string(sizes[i].first), height = std::to_string(sizes[i].second);
        w.obj(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height + "] /Resources << /XObject << "
                 "/Im1 " + std::to_string(n + 2) + " 0 R >> >> /Contents " + std::to_string(n + 1) + " 0 R " +
                 (i == 0 ? page1_entries : "") + " >>");
        // The image is scaled to the whole box, one pixel to one point, which makes the resolution
        // of every page 72.
        w.stream(n + 1, "", width + " 0 0 " + height + " 0 0 cm /Im1 Do");
        std::string samples;
        // Samples count up row by row and wrap after 255, so a pixel's value tells its place in a
        // small image.
        for (int k = 0; k < sizes[i].first * sizes[i].second; ++k)
            samples += static_cast<char>(k);
        w.stream(n + 2, "/Type /XObject /Subtype /Image /Width " + width + " /Height " + height +
                            " /BitsPerComponent 8 /ColorSpace /DeviceGray", samples);
    }
    // Extra objects share the numbering with the pages: number 30, used for a thumbnail, is free
    // only up to six pages, since the seventh would take 28 to 30.
    for (const auto& [n, body] : extra)
        w.obj(n, body);
    // Size 40 covers the numbers up to 39, which is the image of a tenth page (10 + 3 * 9 + 2).
    w.classic("/Size 40 /Root 1 0 R");
    return w.out;
}

} // namespace

TEST(RstReadPDF, PageZeroBuildsTheHeadersOfEveryPage)
{
    scan_test::TempDir dir;
    const std::string path = pdftest::write_pdf(dir, "p.pdf", pages_document({{4, 2}, {6, 3}, {8, 4}}));
    FileInputStorage file(path);
    // Page 0 asks for the whole document: the header returned is that of page 1, and the others
    // are reached through next().
    RstReadPDFHeader* h = RstReadPDF::private_header(&file, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->doc_info(), nullptr);
    EXPECT_EQ(h->doc_info()->page_count, 3);
    int page = 1;
    for (RstReadPDFHeader* p = h; p; p = p->next(), ++page) {
        EXPECT_EQ(p->page(), static_cast<unsigned>(page));
        EXPECT_EQ(p->status(), 1) << page;
        // The sizes were chosen to follow the page number: widths 4, 6, 8 are 2 + 2 * page,
        // heights 2, 3, 4 are 1 + page.
        EXPECT_EQ(p->rst_header().width, 2 + 2 * page) << page;
        EXPECT_EQ(p->rst_header().height, 1 + page) << page;
        EXPECT_EQ(p->x_resolution(), 72) << page;
        EXPECT_EQ(p->doc_info(), h->doc_info()) << page; // one record, shared
        EXPECT_EQ(p->next(), p->next()) << page;          // made once
    }
    // The counter ends one past the last page, so 4 proves that the chain held exactly three
    // headers and then ended in null.
    EXPECT_EQ(page, 4);
    // Only the first header is released by the test; those obtained with next() are not released
    // one by one.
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
    // Recording starts only now, so the single report counted below is that of page 4 and nothing
    // from the pages read before.
    RecordingStatus status;
    EXPECT_EQ(RstReadPDF::private_header(&file, 4), nullptr);
    EXPECT_TRUE(status.has(RST_PAGE_BEYOND_LAST, "RstReadPDFHeader::initialize()"));
    EXPECT_EQ(status.observed.size(), 1u);
    const pdftest::PageRows third = pdftest::read_page(path, 3);
    ASSERT_TRUE(third.read);
    // The page is 8 wide, so 9 bytes run from the first row into the second: 8 directly after 7
    // shows that the rows follow each other without padding. The explicit length is needed because
    // the string starts with a zero byte.
    EXPECT_EQ(third.rows.substr(0, 9), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9));
}

// The page has a thumbnail of another size and colour than its image. Width, samples and object
// count of the page must stay those of the gray image, while the thumbnail is described by a
// header of its own.
TEST(RstReadPDF, ThumbnailIsNoObjectOfThePage)
{
    scan_test::TempDir dir;
    // Length 8 matches the text JPEGDATA, which is no JPEG stream; the 4 x 2 size and the three
    // samples of the thumbnail can therefore come only from its dictionary.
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
    // The first 6 bytes of every row are joined, so the comparison holds whether or not
    // row_bytes() is larger than the width.
    std::string got;
    for (int y = 0; y < 3; ++y)
        got += page.rows.substr(static_cast<std::size_t>(y * page.header.row_bytes()), 6);
    EXPECT_EQ(got, samples);
}

// Four threads read the same page ten times each at once; every one of the 40 reads has to give
// the exact pixels.
TEST(RstReadPDF, ThreadsShareTheEngine)
{
    scan_test::TempDir dir;
    const std::string path =
        pdftest::write_pdf(dir, "p.pdf", one_page("0 0 48 24", "48 0 0 24 0 0 cm /Im1 Do", kGray, kPixels));
    // Each call opens its own storage and its own reader, so the threads share nothing of the test
    // but the path, which they only read. A failed read gives an empty or short string, which
    // cannot equal kPixels.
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
    // One int per thread: the elements are separate objects, so the threads may write them without
    // a lock. A vector of bool packs its elements together and would not allow that.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                good[static_cast<std::size_t>(t)] += read_page() == kPixels;
        });
    // All threads are joined before the counts are read; the join makes their writes visible, and
    // destroying a thread that was not joined would end the program.
    for (auto& th : threads)
        th.join();
    for (int g : good)
        EXPECT_EQ(g, 10);
}

namespace {

// The page as 8-bit samples, 0 black (1-bit rows unpacked in their colour type's polarity).
std::string page_gray(const std::string& path, int& width, int& height)
{
    // Turns the page into a plain run of samples that can be compared byte by byte with what other
    // tools write. If the page cannot be read the result is empty and width and height keep the
    // caller's values, which is why callers set them to 0.
    const pdftest::PageRows page = pdftest::read_page(path);
    std::string out;
    if (!page.read)
        return out;
    const RstHeader& h = page.header;
    width = h.width;
    height = h.height;
    // A missing colour type counts as not reversed, so a set bit is then taken as white.
    const bool reverse = h.color_type && h.color_type->is_gray_reverse();
    // A colour JPEG page keeps its YCbCr samples (the colour type says so); compared as RGB (JFIF).
    const bool ycbcr = h.color_type && h.color_type->is_ycbcr() && h.samples_per_pixel == 3;
    // Limits to 0..255 and rounds to the nearest: 254.6 becomes 255, and -0.2 becomes 0 where a
    // plain cast could not be relied on.
    auto byte = [](double v) { return static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5)); };
    const std::size_t row_bytes = static_cast<std::size_t>(h.row_bytes());
    // The number of rows comes from the data delivered, not from the header, so missing rows show
    // up as a result that is too short.
    for (std::size_t y = 0; y < page.rows.size() / row_bytes; ++y) {
        const unsigned char* line = reinterpret_cast<const unsigned char*>(page.rows.data()) + y * row_bytes;
        for (int x = 0; x < h.width; ++x) {
            if (h.bits_per_sample == 1) {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1 and is shifted down
                // by 7 - 2 = 5.
                const bool bit = (line[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
                // White is a set bit in the normal polarity and a clear bit in the reversed one;
                // comparing the bit with the flag covers all four combinations.
                out += static_cast<char>((bit != reverse) ? 255 : 0);
            } else if (ycbcr) {
                const unsigned char* p = &line[static_cast<std::size_t>(x) * 3];
                // Cb and Cr are stored with an offset of 128. The sample 76, 85, 255 gives cb =
                // -43 and cr = 127, and then red 254.05, green 0.10 and blue -0.20, that is 254,
                // 0, 0 after rounding and limiting.
                const double yy = p[0], cb = p[1] - 128.0, cr = p[2] - 128.0;
                out += byte(yy + 1.402 * cr);
                out += byte(yy - 0.344136 * cb - 0.714136 * cr);
                out += byte(yy + 1.772 * cb);
            } else {
                // Gray and RGB rows are copied sample by sample up to the width only, so padding
                // at the end of a row is left out.
                for (int c = 0; c < h.samples_per_pixel; ++c)
                    out += static_cast<char>(line[static_cast<std::size_t>(x * h.samples_per_pixel + c)]);
            }
        }
    }
    return out;
}

} // namespace

// The same checkerboard is stored in both polarities, and each PDF is compared with what pdfimages
// extracts from it. G4 loses nothing, so every sample must be equal.
TEST(RstReadPDF, G4PagesEqualTheirPdfimagesImages)
{
    for (const char* tool : {"tiff2pdf", "pdfimages", "convert"})
        SCAN_REQUIRE_TOOL(tool);
    scan_test::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(pdftest::sh(d, "convert -size 200x120 pattern:checkerboard -monochrome -density 300 -compress Group4 w.tif"), 0);
    // b.tif is made from w.tif and differs in the polarity asked for, so a reader that ignored the
    // polarity would give one of the two pages inverted.
    ASSERT_EQ(pdftest::sh(d, "convert w.tif -define quantum:polarity=min-is-black -compress Group4 b.tif"), 0);
    for (const std::string base : {"w", "b"}) {
        ASSERT_EQ(pdftest::sh(d, "tiff2pdf -o " + base + ".pdf " + base + ".tif && pdfimages -png " + base + ".pdf " + base +
                            " && convert " + base + "-000.png -depth 8 gray:" + base + ".gray"),
                  0);
        // Zeros make a page that was not read fail on its size as well, since page_gray() then
        // leaves both values alone.
        int w = 0, h = 0;
        const std::string ours = page_gray(dir.path(base + ".pdf"), w, h);
        EXPECT_EQ(w, 200) << base;
        EXPECT_EQ(h, 120) << base;
        const std::vector<unsigned char> theirs = scan_test::read_file(dir.path(base + ".gray"));
        // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both of them,
        // 24,000 bytes each, when they differ.
        EXPECT_TRUE(ours == std::string(theirs.begin(), theirs.end())) << base;
    }
}

// A gray and a colour JPEG are embedded by img2pdf and compared with the decoding of other tools,
// sample by sample within a tolerance, because JPEG decoders may round differently.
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
        // The output format for convert; it has to match the samples page_gray() gives, one per
        // pixel for the gray page and three for the colour one.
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
        // Has to stop the test on a mismatch, since the loop below indexes our samples by the
        // length of theirs: 96 * 64 = 6,144 for gray, three times that for colour.
        ASSERT_EQ(ours.size(), theirs.size()) << b;
        int worst = 0;
        // The cast matters: where char is signed, a sample of 200 would otherwise be -56 and give
        // a false difference.
        for (std::size_t i = 0; i < theirs.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<unsigned char>(ours[i]) - theirs[i]));
        EXPECT_LE(worst, 6) << b << " first samples " << int(static_cast<unsigned char>(ours[0])) << " " << int(static_cast<unsigned char>(ours[1])) << " " << int(static_cast<unsigned char>(ours[2])) << " theirs " << int(theirs[0]) << " " << int(theirs[1]) << " " << int(theirs[2]);
    }
}

namespace {

// The name is used twice, as the key in the page's resources and in the Do operators of the
// content, and both have to agree.
struct PageImage {
    std::string name;
    std::string dict; // entries besides Length and the XObject ones
    std::string data;
};

// One page of MediaBox [0 0 w h] with images Im..., its content Flate-compressed when asked.
std::string image_page(int w, int h, const std::string& content, const std::vector<PageImage>& images, bool flate)
{
    // Image i becomes object 10 + i, both in the resources and when its stream is written; numbers
    // 5 to 9 stay unused.
    pdftest::PdfWriter out;
    out.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    out.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string xobjects;
    for (std::size_t i = 0; i < images.size(); ++i)
        xobjects += "/" + images[i].name + " " + std::to_string(10 + i) + " 0 R ";
    out.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                   "] /Resources << /XObject << " + xobjects + ">> >> /Contents 4 0 R >>");
    // With flate set, the content is packed here, so callers can run one and the same content
    // through both ways of storing it.
    if (flate)
        out.stream(4, "/Filter /FlateDecode", pdftest::deflate(content));
    else
        out.stream(4, "", content);
    for (std::size_t i = 0; i < images.size(); ++i)
        out.stream(10 + static_cast<int>(i), "/Type /XObject /Subtype /Image " + images[i].dict, images[i].data);
    // Size follows the number of images: 95 of them take the objects 10 to 104, which gives 105.
    out.classic("/Size " + std::to_string(10 + images.size()) + " /Root 1 0 R");
    return out.out;
}

std::string file_text(const std::string& path)
{
    const std::vector<unsigned char> b = scan_test::read_file(path);
    return std::string(b.begin(), b.end());
}

// The CCITT G4 data of a one-strip TIFF as libtiff stores them, with the image's size.
std::string g4_strip(const std::string& tif, int& width, int& height)
{
    // The data stay empty when the file cannot be opened, has more than one strip or fails to
    // read; g4_image() reports that.
    std::string data;
    TIFF* t = TIFFOpen(tif.c_str(), "r");
    if (!t)
        return data;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    // Strips of G4 data are coded independently, so the strips of a longer file could not simply
    // be passed on as one image stream.
    if (TIFFNumberOfStrips(t) == 1) {
        data.resize(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
        // TIFFReadRawStrip gives the bytes read or -1; the maximum with 0 turns an error into
        // empty data. The outer resize cuts the buffer to the true length after the inner call has
        // filled it.
        data.resize(static_cast<std::size_t>(std::max<tmsize_t>(0, TIFFReadRawStrip(t, 0, data.data(), tmsize_t(data.size())))));
    }
    TIFFClose(t);
    return data;
}

// The two text arguments end up in different dictionaries: extra among the entries of the image,
// such as Decode or ImageMask, and parms inside DecodeParms, such as BlackIs1.
PageImage g4_image(const std::string& name, const std::string& tif, const std::string& extra, const std::string& parms)
{
    int w = 0, h = 0;
    const std::string data = g4_strip(tif, w, h);
    EXPECT_FALSE(data.empty()) << tif;
    // K -1 selects Group 4 coding, and Columns must be the width the strip was coded with, since
    // every line of the code is resolved against it.
    return {name, "/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                      " /BitsPerComponent 1 /Filter /CCITTFaxDecode " + extra + " /DecodeParms << /K -1 /Columns " +
                      std::to_string(w) + " /Rows " + std::to_string(h) + " " + parms + " >>",
            data};
}

// The images pdfimages -png extracts from a page, in drawing order, as 8-bit samples of `channels`.
std::vector<std::string> pdfimages_samples(const std::string& dir, const std::string& pdf, std::size_t count, int channels)
{
    std::vector<std::string> out;
    // Images of an earlier page are removed first; otherwise a page giving fewer images would be
    // completed from old files and the count would still look right.
    if (pdftest::sh(dir, "rm -f x-*.png && pdfimages -png " + pdf + " x") != 0)
        return out;
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        // pdfimages numbers its files with at least three digits from 0, so the second image is
        // x-001.
        std::snprintf(name, sizeof name, "x-%03zu", i);
        const std::string kind = channels == 3 ? "rgb" : "gray";
        // A failed conversion discards the images collected so far; callers recognise it by the
        // size of the result.
        if (pdftest::sh(dir, std::string("convert ") + name + ".png -depth 8 " + kind + ":" + name + ".raw") != 0)
            return {};
        out.push_back(file_text(dir + "/" + name + ".raw"));
    }
    return out;
}

// `base` (page-sized) with `image` (w x h) copied over it at column x, row y; both of `channels` samples.
std::string paste(std::string base, int page_w, const std::string& image, int w, int h, int x, int y, int channels)
{
    // Each row of the image replaces as many bytes of the page, so the page keeps its length.
    // Column 8, row 8 of a gray page 64 wide starts at (8 * 64 + 8) * 1 = 520. The rectangle has
    // to lie inside the page; base is a copy, so the caller's string stays as it was.
    for (int r = 0; r < h; ++r)
        base.replace(static_cast<std::size_t>(((y + r) * page_w + x) * channels), static_cast<std::size_t>(w * channels),
                     image, static_cast<std::size_t>(r * w * channels), static_cast<std::size_t>(w * channels));
    return base;
}

// The largest sample difference of a over b; -1 when their sizes differ.
int worst_difference(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return -1;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])));
    return worst;
}

// Samples of the rectangle (x, y, w, h) of a page of width page_w.
std::string region(const std::string& page, int page_w, int x, int y, int w, int h, int channels)
{
    // The counterpart of paste(): it uses the same offsets to take a rectangle out, row by row and
    // without gaps, in the layout of a separate image. A start beyond the end of the page makes
    // substr throw.
    std::string out;
    for (int r = 0; r < h; ++r)
        out += page.substr(static_cast<std::size_t>(((y + r) * page_w + x) * channels), static_cast<std::size_t>(w * channels));
    return out;
}

} // namespace

// Between two images stands a filler that paints nothing, so the expected page is always the photo
// with the patch on it. If interpretation stopped inside the filler, the patch would be missing.
TEST(RstReadPDF, LongContentStreamsReadTheirWholePage)
{
    RecordingStatus status; // a page that fails is no page, not an exception
    for (const char* tool : {"pdfimages", "convert"})
        SCAN_REQUIRE_TOOL(tool);
    scan_test::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(pdftest::sh(d, "convert -size 64x48 gradient:white-black -colorspace Gray -quality 85 g.jpg"), 0);
    // 64 different samples from 0 to 252 in steps of 4, so a shifted or flipped patch cannot
    // compare equal.
    std::string patch;
    for (int i = 0; i < 64; ++i)
        patch += static_cast<char>(i * 4);
    const std::vector<PageImage> images = {
        {"Im1", "/Width 64 /Height 48 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /DCTDecode", file_text(d + "/g.jpg")},
        {"Im2", "/Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray", patch}};
    // Every page draws the photo, then its filler, then the patch at column 8, row 8.
    auto text_layer = [](int lines) {
        // Text mode 3 paints nothing, so these blocks add length and operators but must not change
        // a pixel or make the page count as one with visible text.
        std::string t = "BT 3 Tr /F1 1 Tf ";
        // The remainder keeps every line's position within the 48 points of the page height.
        for (int i = 0; i < lines; ++i)
            t += "1 0 0 1 2 " + std::to_string(i % 48) + " Tm [(line " + std::to_string(i) + ") -250 (of words)] TJ\n";
        return t + "ET ";
    };
    // A pair takes 4 bytes, so the two fillers are 4,080 and 4,084 bytes long and differ by
    // exactly one pair.
    std::string q1020, q1021;
    for (int i = 0; i < 1020; ++i)
        q1020 += "q Q ";
    q1021 = q1020 + "q Q ";
    const struct {
        const char* what;
        std::string filler;
    } cases[] = {
        {"1,020 q Q pairs", q1020},
        {"1,021 q Q pairs", q1021},
        {"100 lines of invisible text", text_layer(100)},
        {"1,000 lines of invisible text", text_layer(1000)},
        {"a bad hexadecimal string in a text block", "BT [<zz>] TJ ET "},
    };
    const std::string draw1 = "q 64 0 0 48 0 0 cm /Im1 Do Q ";
    // PDF measures from the bottom: the patch covers heights 32 to 40 of 48, so its top row is 48
    // - 40 = 8 when counted from the top.
    const std::string draw2 = "q 8 0 0 8 8 32 cm /Im2 Do Q";
    for (const auto& c : cases)
        for (const bool flate : {true, false}) {
            const std::string what = std::string(c.what) + (flate ? ", Flate" : ", plain");
            const std::string pdf = pdftest::write_pdf(dir, "p.pdf", image_page(64, 48, draw1 + c.filler + draw2, images, flate));
            const std::vector<std::string> theirs = pdfimages_samples(d, "p.pdf", 2, 1);
            ASSERT_EQ(theirs.size(), 2u) << what;
            // The expected page is put together from the images pdfimages extracted, which makes
            // it independent of our decoder and of our composition.
            const std::string want = paste(theirs[0], 64, theirs[1], 8, 8, 8, 8, 1);
            int w = 0, h = 0;
            const std::string ours = page_gray(pdf, w, h);
            ASSERT_EQ(w, 64) << what;
            ASSERT_EQ(h, 48) << what;
            // The tolerance is for the JPEG photo, whose decoders may differ slightly; the raw
            // patch is checked exactly in the region below.
            EXPECT_LE(worst_difference(ours, want), 6) << what;
            EXPECT_EQ(region(ours, 64, 8, 8, 8, 8, 1), patch) << what;
        }
}

TEST(RstReadPDF, PageOfManyStripsReadsAsItsStrips)
{
    RecordingStatus status; // a page that fails is no page, not an exception
    for (const char* tool : {"pdfimages", "convert"})
        SCAN_REQUIRE_TOOL(tool);
    scan_test::TempDir dir;
    const std::string d = dir.path();
    // One pixel row per strip, so the number of strips is also the height of the page in points
    // and pixels.
    constexpr int kStrips = 95;
    std::vector<PageImage> images;
    std::string content;
    for (int i = 0; i < kStrips; ++i) {
        std::string row;
        // Strip i is shifted by 3i. As 3i modulo 256 is different for all 95 strips, no two rows
        // are equal and any exchange of strips is seen.
        for (int x = 0; x < 32; ++x)
            row += static_cast<char>((x * 8 + i * 3) & 0xFF);
        images.push_back({"Strip" + std::to_string(i), "/Width 32 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", row});
        // Strip 0 is placed highest, at 94, and strip 94 at 0, because PDF heights grow upwards.
        // The page therefore reads from top to bottom in the order of the strips.
        content += "q 32.0000 0 0 1.0000 0.0000 " + std::to_string(kStrips - 1 - i) + ".0000 cm /Strip" + std::to_string(i) +
                   " Do Q\n";
    }
    pdftest::write_pdf(dir, "s.pdf", image_page(32, kStrips, content, images, false));
    // The extracted files are numbered in drawing order and the shell sorts their names, so
    // appending them one below the other gives the whole page.
    ASSERT_EQ(pdftest::sh(d, "pdfimages -png s.pdf x && convert x-*.png -append -depth 8 gray:all.raw"), 0);
    const std::string want = file_text(d + "/all.raw");
    // 32 * 95 = 3,040 bytes; this shows that every strip was extracted before the result is used
    // as the reference.
    ASSERT_EQ(want.size(), std::size_t{32 * kStrips});
    for (const bool flate : {true, false}) {
        // The file is overwritten for each way of storing the content; the reference is already in
        // memory and stays valid for both.
        const std::string pdf = pdftest::write_pdf(dir, "s.pdf", image_page(32, kStrips, content, images, flate));
        int w = 0, h = 0;
        EXPECT_TRUE(page_gray(pdf, w, h) == want) << (flate ? "Flate" : "plain");
        EXPECT_EQ(h, kStrips);
    }
}

// A page-sized first image of one kind is partly covered by a 32 x 16 image of another. The result
// has to take the form that can hold both, and is compared with the two extracted images pasted
// together.
TEST(RstReadPDF, PagesOfMixedImageKindsComposeTheirImages)
{
    RecordingStatus status; // a page that fails is no page, not an exception
    for (const char* tool : {"pdfimages", "convert"})
        SCAN_REQUIRE_TOOL(tool);
    scan_test::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(pdftest::sh(d, "convert -size 64x48 gradient:white-navy -quality 85 c.jpg && "
                             "convert -size 64x48 gradient:white-black -colorspace Gray -quality 85 g.jpg && "
                             "convert -size 32x16 pattern:checkerboard -monochrome -compress Group4 small.tif && "
                             "convert -size 64x48 pattern:gray50 -monochrome -compress Group4 full.tif && "
                             "convert -size 32x16 gradient:white-red -quality 85 cs.jpg"),
              0);
    // It starts with a space because it is appended directly behind a colour space name, which
    // would otherwise run into it.
    const std::string dct = " /BitsPerComponent 8 /Filter /DCTDecode";
    const PageImage colour{"Im1", "/Width 64 /Height 48 /ColorSpace /DeviceRGB" + dct, file_text(d + "/c.jpg")};
    const PageImage gray{"Im1", "/Width 64 /Height 48 /ColorSpace /DeviceGray" + dct, file_text(d + "/g.jpg")};
    const PageImage full_g4 = g4_image("Im1", d + "/full.tif", "/ColorSpace /DeviceGray", "");
    const PageImage small_colour{"Im2", "/Width 32 /Height 16 /ColorSpace /DeviceRGB" + dct, file_text(d + "/cs.jpg")};
    std::string raw_bits;
    // 32 pixels of one bit are 4 bytes a row, 64 for 16 rows. A pattern of period 3 in rows of 4
    // bytes starts at another place in each row, so shifted rows do not look alike.
    for (int i = 0; i < 16 * 4; ++i)
        raw_bits += static_cast<char>(i % 3 == 0 ? 0xF0 : 0x3C);
    const PageImage raw1{"Im2", "/Width 32 /Height 16 /BitsPerComponent 1 /ColorSpace /DeviceGray", raw_bits};
    const struct {
        const char* what;
        PageImage first, second;
        // Samples per pixel of the composed page: 3 as soon as one of the two images is in colour,
        // even if the other is bilevel. Both references are extracted in that form.
        int channels;
        bool second_exact; // a bilevel second image must come out exactly
    } cases[] = {
        {"colour JPEG and G4", colour, g4_image("Im2", d + "/small.tif", "/ColorSpace /DeviceGray", ""), 3, true},
        {"colour JPEG and G4 with BlackIs1", colour,
         g4_image("Im2", d + "/small.tif", "/ColorSpace /DeviceGray", "/BlackIs1 true"), 3, true},
        {"gray JPEG and G4", gray, g4_image("Im2", d + "/small.tif", "/ColorSpace /DeviceGray", ""), 1, true},
        {"gray JPEG and G4 with Decode [1 0]", gray,
         g4_image("Im2", d + "/small.tif", "/ColorSpace /DeviceGray /Decode [1 0]", ""), 1, true},
        {"G4 and a raw bilevel image", full_g4, raw1, 1, true},
        {"G4 and a colour JPEG", full_g4, small_colour, 3, false},
    };
    for (const auto& c : cases) {
        // Im1 fills the page and Im2 is drawn after it, so Im2 covers it; the same order holds in
        // paste() below.
        const std::string pdf = pdftest::write_pdf(
            dir, "m.pdf",
            image_page(64, 48, "q 64 0 0 48 0 0 cm /Im1 Do Q q 32 0 0 16 16 8 cm /Im2 Do Q", {c.first, c.second}, false));
        const std::vector<std::string> theirs = pdfimages_samples(d, "m.pdf", 2, c.channels);
        ASSERT_EQ(theirs.size(), 2u) << c.what;
        // The second image's top-left pixel: column 16, row 48 - 8 - 16.
        const std::string want = paste(theirs[0], 64, theirs[1], 32, 16, 16, 24, c.channels);
        int w = 0, h = 0;
        const std::string ours = page_gray(pdf, w, h);
        // Equal sizes have to be sure before the next check, since worst_difference() gives -1 for
        // unequal ones and that would satisfy an upper limit.
        ASSERT_EQ(ours.size(), want.size()) << c.what;
        EXPECT_LE(worst_difference(ours, want), 8) << c.what;
        if (c.second_exact) {
            // Bilevel data come without loss, so the covered rectangle must equal the extracted
            // image, which also shows that nothing of the first image remains in it.
            EXPECT_TRUE(region(ours, 64, 16, 24, 32, 16, c.channels) == theirs[1]) << c.what;
        }
    }
}

// A stencil mask holds no colours but marks where the fill colour goes. Its polarity depends on
// Decode and, for CCITT data, also on BlackIs1; the cases combine both, and the rendering by gs
// decides which pixels are black.
TEST(RstReadPDF, StencilMasksPaintWherePdfPaints)
{
    RecordingStatus status; // a page that fails is no page, not an exception
    for (const char* tool : {"gs", "convert"})
        SCAN_REQUIRE_TOOL(tool);
    scan_test::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(pdftest::sh(d, "convert -size 32x16 pattern:leftshingle -monochrome -compress Group4 s.tif"), 0);
    std::string bits;
    // A varied bit pattern, 11, 48, 85 and so on, without symmetry that could hide an inverted or
    // mirrored mask.
    for (int i = 0; i < 16 * 4; ++i)
        bits += static_cast<char>((i * 37 + 11) & 0xFF);
    const std::string raw = "/Width 32 /Height 16 /ImageMask true /BitsPerComponent 1";
    const struct {
        const char* what;
        PageImage mask;
    } cases[] = {
        {"raw", {"Im1", raw, bits}},
        {"raw, Decode [0 1]", {"Im1", raw + " /Decode [0 1]", bits}},
        {"raw, Decode [1 0]", {"Im1", raw + " /Decode [1 0]", bits}},
        {"CCITT", g4_image("Im1", d + "/s.tif", "/ImageMask true", "")},
        {"CCITT, BlackIs1 false", g4_image("Im1", d + "/s.tif", "/ImageMask true", "/BlackIs1 false")},
        {"CCITT, BlackIs1", g4_image("Im1", d + "/s.tif", "/ImageMask true", "/BlackIs1 true")},
        {"CCITT, Decode [1 0]", g4_image("Im1", d + "/s.tif", "/ImageMask true /Decode [1 0]", "")},
        {"CCITT, Decode [1 0], BlackIs1", g4_image("Im1", d + "/s.tif", "/ImageMask true /Decode [1 0]", "/BlackIs1 true")},
    };
    for (const auto& c : cases) {
        // 0 g sets the fill colour to black, which is what the mask paints with; the unpainted
        // pixels keep the white of the page.
        const std::string pdf = pdftest::write_pdf(dir, "k.pdf", image_page(32, 16, "0 g 32 0 0 16 0 0 cm /Im1 Do", {c.mask}, false));
        // At 72 dots per inch the 32 x 16 points give one pixel for each mask sample, and with one
        // alpha bit gs does not smooth edges. Both are needed for the exact comparison below.
        ASSERT_EQ(pdftest::sh(d, "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pnggray -r72 -dGraphicsAlphaBits=1 "
                                 "-sOutputFile=k.png k.pdf && convert k.png -depth 8 gray:k.gray"),
                  0);
        int w = 0, h = 0;
        const std::string ours = page_gray(pdf, w, h);
        EXPECT_EQ(w, 32) << c.what;
        EXPECT_TRUE(ours == file_text(d + "/k.gray")) << c.what;
    }
}

TEST(RstReadPDF, ContentBombIsRefusedAtTheDecodedLimit)
{
    scan_test::TempDir dir;
    const std::string draw = "q 48 0 0 24 0 0 cm /Im1 Do Q ";
    // As many spaces as the limit allows stand between two drawings, so the decoded content is
    // past the limit. The first drawing lies before it: a reader that merely cut the content off
    // there would show a page instead of refusing it.
    const std::string bomb = pdftest::deflate(draw + std::string(std::size_t(PDF_MAX_DECODED_BYTES), ' ') + draw);
    const std::string path = pdftest::write_pdf(
        dir, "bomb.pdf", [&] {
            // The stream is handed over already deflated, so the document is written here and not
            // by one_page(), which stores its content without a filter.
            pdftest::PdfWriter out;
            out.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
            out.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
            out.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 24] /Resources << /XObject << /Im1 5 0 R >> >> "
                       "/Contents 4 0 R >>");
            out.stream(4, "/Filter /FlateDecode", bomb);
            out.stream(5, "/Type /XObject /Subtype /Image " + kGray, kPixels);
            out.classic("/Size 6 /Root 1 0 R");
            return out.out;
        }());
    EXPECT_EQ(failing_page_status(path, "bomb"), RST_UNSUPPORTED_OPTION);
}

TEST(RstReadPDF, RefusedPageRaisesOneStatusException)
{
    scan_test::TempDir dir;
    const std::string path = pdftest::write_pdf(dir, "v.pdf", one_page("0 0 48 24", "0 0 10 10 re f", kGray, kPixels));
    FileInputStorage file(path);
    RecordingStatus status;
    // set_observer() hands back the observer it replaces, and the test deletes that one. From here
    // on reports are thrown and no longer collected in status.observed, so the check below counts
    // status.messages.
    delete RstStatusHolder::instance()->set_observer(RstObserver::create()); // the default: reports throw
    // Starts at a value that is no failure, so a create that throws nothing is seen as 1.
    int thrown = 1;
    try {
        RstEndPtr<RstRead> reader(RstReadRaster::create(&file, 1));
    } catch (const RstStatus& s) {
        thrown = s.code;
    }
    EXPECT_EQ(thrown, RST_UNSUPPORTED_OPTION);
    int errors = 0;
    // Warnings have positive codes and do not count; only codes of 0 and below are errors, and the
    // refusal may leave just one.
    for (const auto& m : status.messages)
        errors += m.code <= 0;
    EXPECT_EQ(errors, 1);
}

namespace {

// One page drawing Im1 with the content deflated.
std::string deflated_page(const std::string& content)
{
    // The same five objects as in one_page(), with a fixed box of 48 x 24 and packed content, so
    // that contents of millions of bytes stay small in the file.
    pdftest::PdfWriter w;
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 24] /Resources << /XObject << /Im1 5 0 R >> >> "
             "/Contents 4 0 R >>");
    w.stream(4, "/Filter /FlateDecode", pdftest::deflate(content));
    w.stream(5, "/Type /XObject /Subtype /Image " + kGray, kPixels);
    w.classic("/Size 6 /Root 1 0 R");
    return w.out;
}

std::string repeated(const std::string& s, std::size_t n)
{
    std::string out;
    // The final size is known, so one allocation is enough even for millions of repetitions.
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

// Every operator gives back what it took, so a long page of balanced q Q runs in the engine's pool.
TEST(RstReadPDF, LongRunsOfOperatorsReadWithinTheEnginePool)
{
    scan_test::TempDir dir;
    const std::string draw = "q 48 0 0 24 0 0 cm /Im1 Do Q ";
    // 2^19 pairs are 524,288, at 4 bytes each 2 MiB of content before the image is drawn. Anything
    // kept per operator would add up over that run; the drawing comes last so that the pixels
    // prove the run was completed.
    const std::string path =
        pdftest::write_pdf(dir, "qq.pdf", deflated_page(repeated("q Q ", std::size_t(1) << 19) + draw));
    FileInputStorage file(path);
    RecordingStatus status;
    RstEndPtr<RstRead> reader(RstReadRaster::create(&file, 1));
    ASSERT_TRUE(reader);
    std::vector<unsigned char> row(static_cast<std::size_t>(reader->row_bytes()));
    std::string rows;
    for (int y = 0; y < 2 && reader->read(row.data()) > 0; ++y)
        rows.append(row.begin(), row.begin() + 4);
    EXPECT_EQ(rows, kPixels);
    // The pixels alone are not enough: the long run must not leave a report behind either.
    EXPECT_TRUE(status.observed.empty());
}

// Pages and documents the engine refuses: the reader gives null with one negative status, never 0.
TEST(RstReadPDF, HostileDocumentsEndWithOneNegativeStatus)
{
    scan_test::TempDir dir;
    const std::string draw = "48 0 0 24 0 0 cm /Im1 Do";
    // Builds a small document of four objects whose page tree node and trailer entries are
    // supplied by the case. The page has no content, because these cases are to fail before any
    // would be drawn.
    auto looping = [&](const std::string& pages, const std::string& trailer) {
        pdftest::PdfWriter w;
        w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        w.obj(2, pages);
        w.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 24] /Resources << >> >>");
        w.classic("/Size 4 /Root 1 0 R " + trailer);
        return w.out;
    };
    std::string self_prev = looping("<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "");
    // The newest (only) section names itself as the one before it.
    self_prev.insert(self_prev.rfind(">>\nstartxref"), "/Prev " + std::to_string(self_prev.rfind("xref\n0 ")) + " ");
    const struct {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"more than the pool holds", deflated_page("[" + repeated("0 ", 2000000) + "] " + draw), RST_NO_MEMORY},
        {"q nested past the state stack", deflated_page(repeated("q ", 25) + draw), RST_UNSUPPORTED_OPTION},
        {"arrays nested 300 deep", looping("<< /Type /Pages /Kids [3 0 R] /Count 1 /Deep " + repeated("[", 300) +
                                               repeated("]", 300) + " >>", ""),
         RST_INCONSISTENT},
        {"page tree whose kids hold it", looping("<< /Type /Pages /Kids [2 0 R] /Count 1 >>", ""), RST_INCONSISTENT},
        {"cross-reference section that is its own Prev", self_prev, RST_INCONSISTENT},
    };
    for (const auto& c : cases) {
        FileInputStorage file(pdftest::write_pdf(dir, "h.pdf", c.bytes));
        RecordingStatus status;
        // The reader is created directly and not through the dispatch, so the one report and its
        // code are those of the PDF reader itself.
        RstEndPtr<RstRead> reader(RstReadPDF::create(&file, 1u));
        EXPECT_FALSE(reader) << c.what;
        // Must stop on any other count, because the next line reads element 0.
        ASSERT_EQ(status.observed.size(), 1u) << c.what;
        EXPECT_EQ(status.observed[0].code, c.code) << c.what << ": " << status.observed[0].message;
    }
}

// A page that draws more objects than a canvas holds is refused -3 by the probe and by both readers alike,
// each with one report; the engine stops at the object that passes the limit (PdfRender tests count its
// work), so a page of 2.8 million drawings in 16 MiB of content costs no more than one of 1,001.
TEST(RstReadPDF, PagesOfMoreObjectsThanACanvasHoldsAreRefusedAlikeByProbeAndReaders)
{
    scan_test::TempDir dir;
    // The matrix is set once and every drawing repeats the same image in the same place, at 6
    // bytes a drawing. For 2,796,194 drawings that makes 16,777,164 + 18 = 16,777,182 bytes, 34
    // below 16 MiB, so the number of objects is what is tested and not the length.
    auto page = [](std::size_t draws) {
        std::string content = "q 4 0 0 2 0 0 cm ";
        // Room for the opening operators, 6 bytes per drawing and the closing Q, so the content
        // grows without another allocation.
        content.reserve(content.size() + 6 * draws + 1);
        for (std::size_t i = 0; i < draws; ++i)
            content += "/I Do ";
        content += "Q";
        pdftest::PdfWriter w;
        w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        w.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        w.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 4 2] /Resources << /XObject << /I 5 0 R >> >> "
                 "/Contents 4 0 R >>");
        w.stream(4, "/Filter /FlateDecode", pdftest::deflate(content));
        w.stream(5, "/Type /XObject /Subtype /Image " + kGray, kPixels);
        w.classic("/Size 6 /Root 1 0 R");
        return w.out;
    };
    // 1,000 is the largest number still accepted; together with the 1,001 below it fixes the limit
    // from both sides.
    const std::string path = pdftest::write_pdf(dir, "limit.pdf", page(1000));
    {
        FileInputStorage file(path);
        RecordingStatus status;
        RstReadPDFHeader* h = RstReadPDF::private_header(&file, 1);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->status(), 1);
        // All drawings count although they show the same image object: the limit is on drawings,
        // not on different images.
        EXPECT_EQ(h->object_count(), 1000);
        h->release();
        EXPECT_TRUE(status.observed.empty());
    }
    const struct {
        const char* what;
        std::size_t draws;
    } cases[] = {{"1,001 drawings", 1001}, {"300,000 drawings", 300000}, {"2,796,194 drawings", 2796194}};
    for (const auto& c : cases) {
        const std::string more = pdftest::write_pdf(dir, "more.pdf", page(c.draws));
        FileInputStorage file(more);
        {
            // A recorder for this block only, so the probe's report is not counted with those of
            // the readers that follow.
            RecordingStatus status;
            std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&file, 1));
            EXPECT_FALSE(info) << c.what;
            ASSERT_EQ(status.observed.size(), 1u) << c.what;
            EXPECT_EQ(status.observed[0].code, RST_UNSUPPORTED_INPUT) << c.what << ": " << status.observed[0].message;
        }
        for (int entry = 0; entry < 2; ++entry) {
            // The storage was used by the attempt before; it is put back to its start so that each
            // reader begins under the same conditions.
            file.rewind();
            RecordingStatus status;
            // Entry 0 is the PDF reader called directly, entry 1 the dispatch over all formats;
            // both must give the same code and neither may add a report.
            RstEndPtr<RstRead> reader(entry == 0 ? RstReadPDF::create(&file, 1u) : RstReadRaster::create(&file, 1));
            EXPECT_FALSE(reader) << c.what << " " << entry;
            ASSERT_EQ(status.observed.size(), 1u) << c.what << " " << entry;
            EXPECT_EQ(status.observed[0].code, RST_UNSUPPORTED_INPUT)
                << c.what << " " << entry << ": " << status.observed[0].message;
        }
    }
}

// The file is spoilt between making the header and making the reader. A reader without the header
// fails on it, while the one given the header still delivers the pixels, which shows that it uses
// what the header already rendered.
TEST(RstReadPDF, ReaderTakesThePageAsItsHeaderRenderedIt)
{
    scan_test::TempDir dir;
    const std::string content = "48 0 0 24 0 0 cm /Im1 Do";
    const std::string bytes = one_page("0 0 48 24", content, kGray, kPixels);
    const std::string path = pdftest::write_pdf(dir, "p.pdf", bytes);
    FileInputStorage file(path);
    RstReadPDFHeader* h = RstReadPDF::private_header(&file, 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->status(), 1);
    // The content is spoilt after the header was made: a page interpreted again would fail.
    std::string spoilt = bytes;
    // The replacement has the same length, so the offsets in the cross-reference table and the
    // stream's Length stay right and only the operators are broken.
    spoilt.replace(spoilt.find(content), content.size(), std::string(content.size(), ')'));
    scan_test::write_file(path, spoilt);
    FileInputStorage again(path);
    RecordingStatus status;
    // The cast chooses the overload that takes a header and passes none, so this reader has to
    // interpret the spoilt page itself. It is the control for the second reader.
    RstEndPtr<RstRead> reader(RstReadPDF::create(&again, static_cast<const RstReadPDFHeader*>(nullptr)));
    EXPECT_FALSE(reader) << "the spoilt page is read again";
    // The intact header is passed here; it stays the test's own and is released only after the
    // last row was read.
    RstEndPtr<RstRead> kept(RstReadPDF::create(&file, h));
    ASSERT_TRUE(kept);
    std::vector<unsigned char> row(static_cast<std::size_t>(kept->row_bytes()));
    std::string rows;
    // Whole rows are joined, so equality with the 8 bytes of kPixels also requires rows of exactly
    // 4 bytes.
    for (int y = 0; y < 2 && kept->read(row.data()) > 0; ++y)
        rows.append(row.begin(), row.end());
    EXPECT_EQ(rows, kPixels);
    h->release();
}
