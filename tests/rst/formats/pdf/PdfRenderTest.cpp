// Page interpretation: small hand-written pages rendered into object lists, checked record by record, and
// pages the engine cannot show ending in their codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/RstStatus.h"
#include "formats/RstReadPDFToMRCCanvasImpl.h"
#include "formats/pdf/PdfEngine.h"
#include "rst/formats/pdf/pdf_test_util.h"

namespace {

// One object node copied out as 24 words, word i from byte 4 * i. The tests rely on these places:
// 0 kind, 5 and 6 size in pixels, 7 row bytes, 8 compression, 9 colour code, 10 whether clear mask
// bits paint, 13 and 14 the first parts of the fill colour, 16 and 17 data length and file offset,
// 18 to 23 the placement.
struct Record {
    std::uint32_t w[24] = {};
    // Good for i from 0 to 3: words 18 to 21 are floats stored as bits, while the offsets in 22
    // and 23 are integers and are read straight from w.
    float ctm(int i) const
    {
        float f;
        std::memcpy(&f, &w[18 + i], 4);
        return f;
    }
};

struct Rendered {
    int rc = -1;
    std::uint32_t header[8] = {}; // the 28-byte record and the rotation word
    std::vector<Record> objects;
    std::uint32_t end_count = 0;
    bool suppressed_after = false;
};

struct Image {
    std::string name;
    std::string dict; // entries besides Length
    std::string data;
};

// A one-page document: page entries, content streams (more than one make a Contents array, deflated when
// asked), XObjects.
std::string page_document(const std::string& page_entries, const std::vector<std::string>& contents,
                          const std::vector<Image>& images, bool deflated = false)
{
    // Object numbers are fixed: 1 to 3 for catalog, page tree and page, contents from 10, images
    // from 20, so a case can name an object directly, as /Thumb 21 0 R does for the second image.
    // Size 30 leaves room for ten of each.
    pdftest::PdfWriter w;
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string xobjects, refs;
    for (std::size_t i = 0; i < images.size(); ++i)
        xobjects += "/" + images[i].name + " " + std::to_string(20 + i) + " 0 R ";
    for (std::size_t i = 0; i < contents.size(); ++i)
        refs += std::to_string(10 + i) + " 0 R ";
    const std::string c = contents.size() == 1 ? refs : "[" + refs + "]";
    w.obj(3, "<< /Type /Page /Parent 2 0 R " + page_entries + " /Resources << /XObject << " + xobjects +
                 ">> >> /Contents " + c + " >>");
    for (std::size_t i = 0; i < contents.size(); ++i)
        w.stream(10 + static_cast<int>(i), deflated ? "/Filter /FlateDecode" : "",
                 deflated ? pdftest::deflate(contents[i]) : contents[i]);
    for (std::size_t i = 0; i < images.size(); ++i)
        w.stream(20 + static_cast<int>(i), "/Type /XObject /Subtype /Image " + images[i].dict, images[i].data);
    w.classic("/Size 30 /Root 1 0 R");
    return w.out;
}

Rendered render(const std::string& bytes, int page = 1)
{
    Rendered r;
    // The engine is local to this call, so the list is copied into r word by word before
    // returning.
    pdftest::OpenEngine engine(bytes);
    EXPECT_EQ(engine.rc, 0);
    PdfDocInfo info{};
    EXPECT_EQ(pdf_get_info(&info), 0);
    PdfImtNode* list = nullptr;
    r.rc = pdf_get_page(page, &list);
    // Read right after the page is done, on failing pages too, so that a suppression left over
    // from a text block shows.
    r.suppressed_after = pdf_errors_suppressed();
    // A failed page keeps its object list empty, which is why the failing cases below expect 0
    // objects.
    if (r.rc != 0)
        return r;
    EXPECT_NE(list, nullptr);
    for (int i = 0; i < 8; ++i)
        r.header[i] = pdf_imt_word(list, 4 * i);
    // The first node is the header; objects follow it up to the end node, whose count the tests
    // find one above the number of objects.
    for (PdfImtNode* n = list->next; n; n = n->next) {
        if (pdf_imt_word(n, 0) == PDF_IMT_END) {
            r.end_count = pdf_imt_word(n, 4);
            break;
        }
        Record rec;
        for (int i = 0; i < 24; ++i)
            rec.w[i] = pdf_imt_word(n, 4 * i);
        r.objects.push_back(rec);
    }
    return r;
}

const std::string kMedia = "/MediaBox [0 0 612 792]";
// The matrix is in points and the device has 600 units to the inch, so 2550 becomes 2550 * 600 /
// 72 = 21250. The image reaches far past the page, and the list keeps its full placement.
const std::string kPlace = "q 2550 0 0 3300 0 0 cm /Im1 Do Q";
// The data need not be a JPEG: the list records where the bytes are and how long they are without
// decoding them.
const Image kDctGray{"Im1", "/Width 2550 /Height 3300 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /DCTDecode",
                     "JPEGDATA"};

// extra goes into the image dictionary and parms into DecodeParms, so the two entries that can
// turn the polarity, Decode and BlackIs1, are set separately.
Image ccitt(const std::string& name, const std::string& extra, const std::string& parms)
{
    return {name, "/Width 8 /Height 2 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode " +
                      extra + " /DecodeParms << /K -1 /Columns 8 " + parms + " >>",
            "G4"};
}

TEST(PdfRender, WorkedPages)
{
    // A DCT gray image placed over the whole Letter page.
    Rendered r = render(page_document(kMedia, {kPlace}, {kDctGray}));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.header[0], PDF_IMT_MAGIC);
    EXPECT_EQ(r.header[1], 0x00010000u);
    EXPECT_EQ(r.header[2], 5100u);
    EXPECT_EQ(r.header[3], 6600u);
    EXPECT_EQ(r.header[4], 600u);
    EXPECT_EQ(r.header[6], 1u);
    // -1 tells a page without Rotate from one with /Rotate 0, whose word is 0.
    EXPECT_EQ(static_cast<std::int32_t>(r.header[7]), -1);
    ASSERT_EQ(r.objects.size(), 1u);
    const Record& o = r.objects[0];
    EXPECT_EQ(o.w[0], 1u);
    EXPECT_EQ(o.w[5], 2550u);
    EXPECT_EQ(o.w[6], 3300u);
    // Row bytes come as for one bit per pixel, 2557 / 8 = 319, although this image has 8; the
    // normalised lists further down carry other values for raw images.
    EXPECT_EQ(o.w[7], (2550u + 7) / 8);
    EXPECT_EQ(o.w[8], 32u);
    EXPECT_EQ(o.w[9], 16u);
    EXPECT_EQ(o.w[16], 8u); // data length
    EXPECT_EQ(o.ctm(0), 21250.0f);
    EXPECT_EQ(o.ctm(1), 0.0f);
    EXPECT_EQ(o.ctm(2), 0.0f);
    // Negative because device rows run downwards; the origin in word 23 is therefore the bottom of
    // the page, 6600.
    EXPECT_EQ(o.ctm(3), -8.333333f * 3300.0f);
    EXPECT_EQ(o.w[22], 0u);
    EXPECT_EQ(o.w[23], 6600u);
    EXPECT_EQ(r.end_count, 2u);

    // The data range is where the stream's bytes are in the file.
    const std::string doc = page_document(kMedia, {kPlace}, {kDctGray});
    EXPECT_EQ(doc.substr(o.w[17], o.w[16]), "JPEGDATA");

    // A crop box: 590 x 770 points, its lower-left corner (10, 10) at device (0, 6416.67).
    r = render(page_document(kMedia + " /CropBox [10 10 600 780]", {"/Im1 Do"}, {kDctGray}));
    ASSERT_EQ(r.rc, 0);
    // 590 * 600 / 72 = 4916.67 and 770 * 600 / 72 = 6416.67, both cut down to whole units.
    EXPECT_EQ(r.header[2], 4916u);
    EXPECT_EQ(r.header[3], 6416u);
    // The page's origin lies 10 points left of and below the crop box: -83.33 becomes -83, and
    // 6416.67 + 83.33 gives 6500. Adding the values already cut would give 6499.
    EXPECT_EQ(static_cast<std::int32_t>(r.objects[0].w[22]), -83);
    EXPECT_EQ(r.objects[0].w[23], 6500u);
}

TEST(PdfRender, RotationIsCarriedUnchanged)
{
    const struct {
        const char* rotate;
        int rc;
        std::int32_t word;
    } cases[] = {{"/Rotate 270", 0, 270}, {"/Rotate -90", 0, -90}, {"/Rotate 45", 16, 0}, {"/Rotate 0", 0, 0}};
    for (const auto& c : cases) {
        const Rendered r = render(page_document(kMedia + " " + c.rotate, {kPlace}, {kDctGray}));
        EXPECT_EQ(r.rc, c.rc) << c.rotate;
        if (r.rc == 0) {
            // -90 is not turned into 270, and the scale checked next is that of the unrotated
            // page: the rotation travels in the header alone.
            EXPECT_EQ(static_cast<std::int32_t>(r.header[7]), c.word) << c.rotate;
            EXPECT_EQ(r.objects[0].ctm(0), 21250.0f) << c.rotate;
        }
    }
}

TEST(PdfRender, ContentOperators)
{
    const Image second{"Im2", kDctGray.dict, "JPEG2"};
    // Inside BT and ET bad tokens, missing operands and text operators are passed over, while the
    // same content outside ends the page: 1 for a bad token or unknown operator, 2 for a wrong
    // type, 5 for a missing operand, 20 for something the engine cannot show. The far placement is
    // 300000000 * 600 / 72 = 2.5e9, above 2147483647, so it gives 3. The twentieth nested q gives
    // 4.
    const struct {
        const char* what;
        std::vector<std::string> contents;
        int rc;
        std::size_t objects;
    } cases[] = {
        {"text block between images", {"/Im1 Do BT /F1 12 Tf (x) Tj ET /Im2 Do"}, 0, 2},
        {"text outside a text block", {"/Im1 Do /F1 12 Tf (x) Tj /Im2 Do"}, 20, 0},
        {"rectangle fill", {"0 0 10 10 re f"}, 20, 0},
        {"operands carried into the next stream", {"/Im1 Do 100 0 0 100 0 0", "cm /Im2 Do"}, 0, 2},
        {"unknown operator in a compatibility section", {"BX 1 2 foo EX /Im1 Do"}, 0, 1},
        {"unknown operator outside one", {"1 2 foo /Im1 Do"}, 1, 0},
        {"a byte that starts no token inside a text block", {"BT ) ET /Im1 Do /Im2 Do"}, 0, 2},
        {"a bad hexadecimal string inside a text block", {"q /Im1 Do Q BT [<zz>] TJ ET q /Im2 Do Q"}, 0, 2},
        {"a bad hexadecimal string outside one", {"/Im1 Do <4z> Tj /Im2 Do"}, 1, 0},
        {"a hexadecimal string cut by the end of the data", {"/Im1 Do BT <4"}, 0, 1},
        {"missing operand in a text block skips the operator", {"BT Tf ET /Im1 Do"}, 0, 1},
        {"missing operand outside one", {"cm /Im1 Do"}, 5, 0},
        {"wrong operand type", {"/a 0 0 1 0 0 cm"}, 2, 0},
        {"19 nested q", {"q q q q q q q q q q q q q q q q q q q /Im1 Do"}, 0, 1},
        {"20 nested q", {"q q q q q q q q q q q q q q q q q q q q /Im1 Do"}, 4, 0},
        {"stroke colour", {"1 0 0 RG /Im1 Do"}, 20, 0},
        {"CMYK colour", {"0 0 0 1 k"}, 20, 0},
        {"pattern fill", {"/P1 scn"}, 20, 0},
        {"stroke colour by components", {"0.5 SCN"}, 20, 0},
        {"placement beyond the device's integers", {"1 0 0 1 300000000 0 cm /Im1 Do"}, 3, 0},
        {"marked content", {"/Span << /MCID 0 >> BDC /Im1 Do EMC /Tag MP"}, 0, 1},
    };
    for (const auto& c : cases) {
        const Rendered r = render(page_document(kMedia, c.contents, {kDctGray, second}));
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_EQ(r.objects.size(), c.objects) << c.what;
        EXPECT_FALSE(r.suppressed_after) << c.what;
    }

    // Operands carried over: the second image is placed by the cm the first stream's operands feed.
    Rendered r = render(page_document(kMedia, {"/Im1 Do 100 0 0 100 0 0", "cm /Im2 Do"}, {kDctGray, second}));
    ASSERT_EQ(r.objects.size(), 2u);
    // 100 * 600 / 72. Had the first stream's six numbers been dropped at its end, cm would have
    // ended the page with 5.
    EXPECT_FLOAT_EQ(r.objects[1].ctm(0), 833.3333f);

    // Annotations take one level: 18 nested q fit, the 19th does not.
    std::string q18, q19 = "q ";
    for (int i = 0; i < 18; ++i)
        q18 += "q ";
    q19 += q18;
    // Without annotations 19 levels fit, as the table above shows, so an empty Annots array
    // already costs the level.
    EXPECT_EQ(render(page_document(kMedia + " /Annots []", {q18 + "/Im1 Do"}, {kDctGray})).rc, 0);
    EXPECT_EQ(render(page_document(kMedia + " /Annots []", {q19 + "/Im1 Do"}, {kDctGray})).rc, 4);

    // A stream that ends inside a text block leaves nothing suppressed.
    r = render(page_document(kMedia, {"/Im1 Do BT"}, {kDctGray}));
    EXPECT_EQ(r.rc, 0);
    EXPECT_FALSE(r.suppressed_after);
}

TEST(PdfRender, ImageKindsAndColours)
{
    // Bilevel polarity from Decode and the image's own BlackIs1.
    const struct {
        // BlackIs1 and Decode [1 0] each turn the polarity, so one alone changes kind 7 into 9 and
        // both together cancel out.
        const char* what;
        Image image;
        std::uint32_t kind;
    } bilevel[] = {
        {"Decode [1 0], BlackIs1", ccitt("Im1", "/Decode [1 0]", "/BlackIs1 true"), 7},
        {"Decode [1 0]", ccitt("Im1", "/Decode [1 0]", ""), 9},
        {"BlackIs1", ccitt("Im1", "", "/BlackIs1 true"), 9},
        {"plain", ccitt("Im1", "", ""), 7},
    };
    for (const auto& c : bilevel) {
        const Rendered r = render(page_document(kMedia, {"/Im1 Do"}, {c.image}));
        ASSERT_EQ(r.rc, 0) << c.what;
        EXPECT_EQ(r.objects[0].w[0], c.kind) << c.what;
        EXPECT_EQ(r.objects[0].w[8], 17u) << c.what;
        EXPECT_EQ(r.objects[0].w[9], 16u) << c.what;
    }

    // A raw 1-bit image after a BlackIs1 CCITT one takes nothing from it; so does a raw image after a DCT one.
    const Image raw1{"Im2", "/Width 8 /Height 2 /BitsPerComponent 1 /ColorSpace /DeviceGray", "\xF0\x0F"};
    const Image raw8{"Im3", "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "abcdef"};
    // The images are found by name, so the order of drawing, Im1 Im2 Im4 Im3, sets the order of
    // the records, not the order in which they are passed here. Each raw image follows a filtered
    // one whose mode and polarity the engine could still hold.
    Rendered r = render(page_document(kMedia, {"/Im1 Do /Im2 Do /Im4 Do /Im3 Do"},
                                      {ccitt("Im1", "", "/BlackIs1 true"), raw1, raw8, {"Im4", kDctGray.dict, "J"}}));
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.objects.size(), 4u);
    EXPECT_EQ(r.objects[0].w[0], 9u);
    EXPECT_EQ(r.objects[1].w[0], 7u);
    EXPECT_EQ(r.objects[1].w[8], 1u);
    EXPECT_EQ(r.objects[2].w[8], 32u);
    EXPECT_EQ(r.objects[3].w[8], 1u);
    EXPECT_EQ(r.objects[3].w[9], 32u);
    EXPECT_EQ(r.end_count, 5u);

    // Stencil masks in the fill colour, with the current space's colour code.
    const Image stencil{"Im1", "/Width 8 /Height 2 /ImageMask true /BitsPerComponent 1", "\xF0\x0F"};
    r = render(page_document(kMedia, {"1 0 0 rg /Im1 Do"}, {stencil}));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.objects[0].w[0], 3u);
    // The colour code follows the latest colour operator: 32 after rg and 16 after g. With no such
    // operator the page starts at 32 and black.
    EXPECT_EQ(r.objects[0].w[9], 32u);
    EXPECT_EQ(r.objects[0].w[13], 255u);
    EXPECT_EQ(r.objects[0].w[14], 0u);
    r = render(page_document(kMedia, {"/Im1 Do"}, {stencil}));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.objects[0].w[9], 32u);
    EXPECT_EQ(r.objects[0].w[13], 0u);
    r = render(page_document(kMedia, {"0.5 g /Im1 Do"}, {stencil}));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.objects[0].w[9], 16u);
    // 0.5 * 255 = 127.5, rounded up.
    EXPECT_EQ(r.objects[0].w[13], 128u);

    // A stencil paints where its sample is 0 (1 with Decode [1 0]); word 40 tells the list's mask, whose
    // set bits are raw samples or CCITT black, to paint where its bits are clear.
    const struct {
        // A raw stencil paints at sample 0, a clear bit, so word 10 is 1. CCITT sets the bits that
        // are black, and black is sample 0 by default, so there the set bits paint and word 10 is
        // 0. BlackIs1 and Decode [1 0] each turn the answer once.
        const char* what;
        Image image;
        std::uint32_t clear_paints;
    } stencils[] = {
        {"raw", stencil, 1},
        {"raw, Decode [0 1]", {"Im1", stencil.dict + " /Decode [0 1]", stencil.data}, 1},
        {"raw, Decode [1 0]", {"Im1", stencil.dict + " /Decode [1 0]", stencil.data}, 0},
        {"CCITT", ccitt("Im1", "/ImageMask true", ""), 0},
        {"CCITT, BlackIs1", ccitt("Im1", "/ImageMask true", "/BlackIs1 true"), 1},
        {"CCITT, Decode [1 0]", ccitt("Im1", "/ImageMask true /Decode [1 0]", ""), 1},
        {"CCITT, Decode [1 0], BlackIs1", ccitt("Im1", "/ImageMask true /Decode [1 0]", "/BlackIs1 true"), 0},
    };
    for (const auto& c : stencils) {
        Image mask = c.image;
        // ccitt() writes a colour space, which is taken out of the copy because a mask has none;
        // the text is 23 characters long. The raw stencils have nothing to remove.
        const std::size_t space = mask.dict.find("/ColorSpace /DeviceGray");
        if (space != std::string::npos)
            mask.dict.erase(space, 23);
        r = render(page_document(kMedia, {"/Im1 Do"}, {mask}));
        ASSERT_EQ(r.rc, 0) << c.what;
        EXPECT_EQ(r.objects[0].w[0], 3u) << c.what;
        EXPECT_EQ(r.objects[0].w[10], c.clear_paints) << c.what;
    }
}

TEST(PdfRender, Thumbnails)
{
    // The page's thumbnail (object 21) comes first, unplaced; the page's raw gray image follows.
    const Image page_image{"Im1", "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", "abcd"};
    const std::string gray8 = "/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray";
    // page_document numbers the two images 20 and 21, so the thumbnail is the second one. It is
    // listed though no Do draws it. The 4-bit and the Lab thumbnails are skipped without an error,
    // while one without a colour space or given as a direct object ends the page.
    const struct {
        const char* what;
        std::string thumb_entry;
        std::string dict;
        std::uint32_t kind; // 0: no thumbnail node
        std::uint32_t compression;
        std::uint32_t color;
        int rc;
    } cases[] = {
        {"8-bit gray", "/Thumb 21 0 R", gray8, 6, 1, 16, 0},
        {"1-bit gray", "/Thumb 21 0 R", "/Width 8 /Height 2 /BitsPerComponent 1 /ColorSpace /DeviceGray", 8, 1, 16, 0},
        {"RGB JPEG", "/Thumb 21 0 R", "/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode",
         6, 32, 32, 0},
        // Not written, and its JPEG filter does not pass to the raw image after it.
        {"4-bit JPEG", "/Thumb 21 0 R", "/Width 4 /Height 2 /BitsPerComponent 4 /ColorSpace /DeviceGray /Filter /DCTDecode",
         0, 0, 0, 0},
        {"Lab", "/Thumb 21 0 R", "/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] >>]",
         0, 0, 0, 0},
        {"no colour space", "/Thumb 21 0 R", "/Width 4 /Height 2 /BitsPerComponent 8", 0, 0, 0, 7},
        {"a direct object", "/Thumb << >>", gray8, 0, 0, 0, 2},
    };
    for (const auto& c : cases) {
        const Rendered r = render(page_document(kMedia + " " + c.thumb_entry, {"10 0 0 10 0 0 cm /Im1 Do"},
                                                {page_image, {"Th", c.dict, "abcdefgh"}}));
        ASSERT_EQ(r.rc, c.rc) << c.what;
        if (r.rc != 0)
            continue;
        ASSERT_EQ(r.objects.size(), c.kind ? 2u : 1u) << c.what;
        // The last record is the page's image with or without a thumbnail before it. It must stay
        // raw gray even after a thumbnail with a JPEG filter.
        const Record& image = r.objects.back();
        EXPECT_EQ(image.w[0], 1u) << c.what;
        EXPECT_EQ(image.w[8], 1u) << c.what;
        EXPECT_EQ(image.w[9], 16u) << c.what;
        if (!c.kind)
            continue;
        const Record& t = r.objects[0];
        EXPECT_EQ(t.w[0], c.kind) << c.what;
        EXPECT_EQ(t.w[5], c.kind == 8 ? 8u : 4u) << c.what;
        EXPECT_EQ(t.w[6], 2u) << c.what;
        EXPECT_EQ(t.w[8], c.compression) << c.what;
        EXPECT_EQ(t.w[9], c.color) << c.what;
        // The stream's full 8 bytes, though the 1-bit thumbnail needs 2: the length is not cut to
        // the picture's size.
        EXPECT_EQ(t.w[16], 8u) << c.what;
        for (int i = 18; i < 24; ++i)
            EXPECT_EQ(t.w[i], 0u) << c.what << " CTM word " << i;
    }
}

TEST(PdfRender, PagesTheEngineCannotShow)
{
    const std::string gray8 = "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray ";
    // A 2 x 2 image of 8 bits needs 4 bytes, so "abc" is one short and gives 3. Decode [0 1]
    // restates the default and passes; [1 0] would invert the samples and gives 20. A Decode of
    // three numbers for a 1-bit image gives 2.
    const struct {
        const char* what;
        std::string page;
        Image image;
        int rc;
    } cases[] = {
        {"Flate image", kMedia, {"Im1", gray8 + "/Filter /FlateDecode", pdftest::deflate("abcd")}, 20},
        {"colour-key Mask", kMedia, {"Im1", gray8 + "/Mask [0 0]", "abcd"}, 20},
        {"SMask", kMedia, {"Im1", gray8 + "/SMask 3 0 R", "abcd"}, 20},
        {"stencil Mask", kMedia, {"Im1", gray8 + "/Mask 10 0 R", "abcd"}, 20},
        // DeviceCMYK is no space of the interpreter: looked up among the page's named spaces, it is missing.
        {"CMYK image", kMedia, {"Im1", "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK", "abcd"}, 7},
        {"1-bit CalGray", kMedia,
         {"Im1", "/Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace [/CalGray << /WhitePoint [0.9505 1 1.089] >>]",
          "a"},
         20},
        {"8-bit negative Decode", kMedia, {"Im1", gray8 + "/Decode [1 0]", "abcd"}, 20},
        {"8-bit default Decode", kMedia, {"Im1", gray8 + "/Decode [0 1]", "abcd"}, 0},
        {"raw data a byte short", kMedia, {"Im1", gray8, "abc"}, 3},
        {"4 bits", kMedia, {"Im1", "/Width 2 /Height 2 /BitsPerComponent 4 /ColorSpace /DeviceGray", "ab"}, 20},
        {"Form", kMedia, {"Im1", "/BBox [0 0 1 1]", ""}, 20},
        {"empty box", "/MediaBox [0 0 0 792]", {"Im1", gray8, "abcd"}, 3},
        {"no MediaBox", "", {"Im1", gray8, "abcd"}, 7},
        {"1-bit Decode of three numbers", kMedia,
         {"Im1", "/Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray /Decode [1 0 1]", "a"}, 2},
    };
    for (const auto& c : cases) {
        std::string doc = page_document(c.page, {"/Im1 Do"}, {c.image});
        // page_document writes /Subtype /Image, so the text is changed afterwards. The space after
        // /Form keeps it at 15 characters; a different length would shift the offsets in the
        // cross-reference table.
        if (std::string(c.what) == "Form") {
            const std::size_t at = doc.find("/Subtype /Image");
            doc.replace(at, 15, "/Subtype /Form ");
        }
        const Rendered r = render(doc);
        EXPECT_EQ(r.rc, c.rc) << c.what;
    }
}

// A page ends at the object that would pass what a canvas holds (thumbnails counted, in a text block as
// anywhere), before that object's record is made and before the rest of its content is read: the list
// keeps the objects up to the limit and the operators after that one never run.
TEST(PdfRender, PagesEndAtTheObjectThatPassesTheLimit)
{
    // The one-letter name keeps a draw at six bytes, "/I Do ", so millions of them fit in the
    // content.
    const Image gray{"I", "/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                     std::string("\x00\x40\x80\xC0\xFF\xC0\x80\x40", 8)};
    auto draws = [](std::size_t n) {
        std::string s;
        s.reserve(6 * n);
        for (std::size_t i = 0; i < n; ++i)
            s += "/I Do ";
        return s;
    };
    const std::size_t limit = PDF_IMT_MAX_OBJECTS;
    // The count of operators includes the Do that fails: limit + 1 draws stop at operator limit +
    // 1. The thumbnail takes one place, so the last of limit draws fails. BT adds one more, and ET
    // is not reached; q and cm add two. The last content is 17 + 6 * 2,796,194 + 1 = 16,777,182
    // bytes long.
    const struct {
        const char* what;
        std::string page;
        std::string content;
        int rc;
        std::size_t listed;
        std::int64_t operators;
    } cases[] = {
        {"as many images as a canvas holds", kMedia, draws(limit), 0, limit, limit},
        {"one image more", kMedia, draws(limit + 1), PDF_ERR_OBJECTS, limit, limit + 1},
        {"a thumbnail and as many images", kMedia + " /Thumb 20 0 R", draws(limit), PDF_ERR_OBJECTS, limit, limit},
        {"one image more in a text block", kMedia, "BT " + draws(limit + 1) + "ET", PDF_ERR_OBJECTS, limit,
         limit + 2},
        // 16 MiB of content: 2,796,194 images drawn.
        {"2,796,194 images", kMedia, "q 4 0 0 2 0 0 cm " + draws(2796194) + "Q", PDF_ERR_OBJECTS, limit, limit + 3},
    };
    for (const auto& c : cases) {
        // render() drops the list of a failed page, so its steps are repeated here and the list is
        // read through pdf_imt_head() instead of the pointer handed to pdf_get_page. The content
        // is deflated to keep the document small.
        pdftest::OpenEngine engine(page_document(c.page, {c.content}, {gray}, true));
        ASSERT_EQ(engine.rc, 0) << c.what;
        PdfDocInfo info{};
        ASSERT_EQ(pdf_get_info(&info), 0) << c.what;
        PdfImtNode* list = nullptr;
        EXPECT_EQ(pdf_get_page(1, &list), c.rc) << c.what;
        std::size_t listed = 0;
        for (PdfImtNode* n = pdf_imt_head() ? pdf_imt_head()->next : nullptr; n; n = n->next)
            listed += pdf_imt_word(n, 0) != PDF_IMT_END;
        EXPECT_EQ(listed, c.listed) << c.what;
        EXPECT_EQ(pdf_page_operators(), c.operators) << c.what;
    }
}

} // namespace

namespace {

// One image as `pdfimages -list` describes it: width height color bpc enc x-ppi y-ppi.
std::string describe(const Record& o)
{
    // Goes by the kinds and colour codes of a list fresh from pdf_get_page; a normalised one has
    // no kind 9 and uses other colour codes.
    const bool bilevel = o.w[0] == 7 || o.w[0] == 9;
    const std::uint32_t comp = o.w[8];
    const char* enc = comp == 32 ? "jpeg" : comp == 1 ? "image" : "ccitt";
    const char* color = o.w[9] == 32 ? "rgb" : "gray";
    // Pixels divided by inches: 300 pixels placed 1200 units wide cover 2 inches, so 150. The
    // absolute value is needed for the height, whose scale is negative.
    const double xppi = o.w[5] * 600.0 / std::fabs(o.ctm(0));
    const double yppi = o.w[6] * 600.0 / std::fabs(o.ctm(3));
    char buf[128];
    std::snprintf(buf, sizeof buf, "%u %u %s %d %s %.0f %.0f", o.w[5], o.w[6], color, bilevel ? 1 : 8, enc, xppi,
                  yppi);
    return buf;
}

std::vector<std::string> pdfimages_list(const std::string& path)
{
    const scan_test::ToolResult r = scan_test::run_tool({"pdfimages", "-list", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> rows;
    std::istringstream in(r.out);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (n++ < 2)
            continue;
        std::istringstream f(line);
        // The object ID takes two columns, obj and id, so both must be read to reach the
        // resolutions.
        std::string page, num, type, w, h, color, comp, bpc, enc, interp, obj, id, xppi, yppi;
        f >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> obj >> id >> xppi >> yppi;
        rows.push_back(w + " " + h + " " + color + " " + bpc + " " + enc + " " + xppi + " " + yppi);
    }
    return rows;
}

std::vector<std::string> engine_list(const std::string& path, int pages)
{
    std::vector<std::string> rows;
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (int p = 1; p <= pages; ++p) {
        const Rendered r = render(bytes, p);
        EXPECT_EQ(r.rc, 0) << path << " page " << p;
        for (const Record& o : r.objects)
            rows.push_back(describe(o));
    }
    return rows;
}

} // namespace

TEST(PdfRender, ObjectListsAgreeWithPdfimagesAndRewrittenFormsKeepThePixels)
{
    for (const char* tool : {"img2pdf", "tiff2pdf", "qpdf", "pdfimages", "convert"})
        SCAN_REQUIRE_TOOL(tool);
    scan_test::TempDir dir;
    const std::string d = dir.path();
    // The densities differ (150, 200 and 300), so that a mixed-up resolution shows. b.tif further
    // down is w.tif written again with its polarity set to min-is-black.
    ASSERT_EQ(pdftest::sh(d, "convert -size 300x200 gradient:white-black -colorspace Gray -density 150 -quality 80 g.jpg"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert -size 240x180 gradient:white-navy -density 200 -quality 80 c.jpg"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert -size 200x120 pattern:checkerboard -monochrome -density 300 -compress Group4 w.tif"), 0);
    ASSERT_EQ(pdftest::sh(d, "convert w.tif -define quantum:polarity=min-is-black -compress Group4 b.tif"), 0);
    ASSERT_EQ(pdftest::sh(d, "img2pdf -o jpeg.pdf g.jpg c.jpg"), 0);
    ASSERT_EQ(pdftest::sh(d, "tiff2pdf -o w.pdf w.tif && tiff2pdf -o b.pdf b.tif"), 0);
    const struct {
        const char* file;
        int pages;
    } files[] = {{"jpeg", 2}, {"w", 1}, {"b", 1}};
    for (const auto& f : files) {
        const std::string base = f.file;
        // Three ways of writing the same document: objects packed into object streams, a
        // linearised file, and an expanded one in QDF form. They move the objects and change the
        // cross-reference data, not the pictures.
        ASSERT_EQ(pdftest::sh(d, "qpdf --object-streams=generate " + base + ".pdf " + base + "-os.pdf && qpdf --linearize " +
                            base + ".pdf " + base + "-lin.pdf && qpdf --qdf " + base + ".pdf " + base + "-qdf.pdf"),
                  0);
        const std::vector<std::string> expected = pdfimages_list(dir.path(base + ".pdf"));
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(f.pages)) << base;
        // The rewritten forms also give the original's pixels, page by page.
        std::vector<pdftest::PageRows> original;
        for (int p = 1; p <= f.pages; ++p) {
            original.push_back(pdftest::read_page(dir.path(base + ".pdf"), static_cast<unsigned>(p)));
            ASSERT_TRUE(original.back().read) << base << " page " << p;
            // An empty page would let the comparison of rows below pass without proving anything.
            ASSERT_FALSE(original.back().rows.empty()) << base << " page " << p;
        }
        for (const char* form : {"", "-os", "-lin", "-qdf"}) {
            const std::string path = dir.path(base + form + ".pdf");
            EXPECT_EQ(engine_list(path, f.pages), expected) << path;
            for (int p = 1; p <= f.pages; ++p) {
                const pdftest::PageRows page = pdftest::read_page(path, static_cast<unsigned>(p));
                const pdftest::PageRows& want = original[static_cast<std::size_t>(p - 1)];
                EXPECT_EQ(page.header.width, want.header.width) << path << " page " << p;
                EXPECT_EQ(page.header.height, want.header.height) << path << " page " << p;
                EXPECT_TRUE(page.rows == want.rows) << path << " page " << p;
            }
        }
    }
}

namespace {

struct Normalised {
    int code = 1; // the status the normalisation reported, 1 when none
    int canvas_width = 0;
    int canvas_height = 0;
    // header and objects are filled; rc and end_count keep their starting values.
    Rendered list;
};

// Renders page 1 and normalises its list to the images' pixel grid.
Normalised normalise(const std::string& bytes)
{
    Normalised out;
    pdftest::OpenEngine engine(bytes);
    PdfDocInfo info{};
    EXPECT_EQ(pdf_get_info(&info), 0);
    PdfImtNode* list = nullptr;
    EXPECT_EQ(pdf_get_page(1, &list), 0);
    RstReadPDFToMRCCanvasImpl maker;
    try {
        // mod_imt rewrites the list in place, so the words are read from the same nodes
        // afterwards. Success is 1.
        out.code = maker.mod_imt(list);
        out.canvas_width = maker.canvas_width();
        out.canvas_height = maker.canvas_height();
    } catch (const RstStatus& s) {
        // Refusals arrive as a thrown status. The list is not copied then, so a failing case can
        // look at code alone.
        out.code = s.code;
        return out;
    }
    for (int i = 0; i < 8; ++i)
        out.list.header[i] = pdf_imt_word(list, 4 * i);
    for (PdfImtNode* n = list->next; n && pdf_imt_word(n, 0) != PDF_IMT_END; n = n->next) {
        Record rec;
        for (int i = 0; i < 24; ++i)
            rec.w[i] = pdf_imt_word(n, 4 * i);
        out.list.objects.push_back(rec);
    }
    return out;
}

} // namespace

TEST(PdfRender, ListsNormalisedToTheImagesPixels)
{
    const Image rgb{"Im1", "/Width 2550 /Height 3300 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode", "J"};
    // 2550 pixels over 8.5 inches are 300 to the inch, so the canvas turns from 5100 by 6600
    // device units into the image's own 2550 by 3300.
    Normalised n = normalise(page_document(kMedia, {"612 0 0 792 0 0 cm /Im1 Do"}, {rgb}));
    ASSERT_EQ(n.code, 1);
    EXPECT_EQ(n.canvas_width, 2550);
    EXPECT_EQ(n.canvas_height, 3300);
    EXPECT_EQ(n.list.header[2], 2550u);
    EXPECT_EQ(n.list.header[3], 3300u);
    EXPECT_EQ(n.list.header[4], 300u);
    EXPECT_EQ(n.list.header[5], 300u);
    const Record& o = n.list.objects.at(0);
    // The page list's 32 for RGB has become 38.
    EXPECT_EQ(o.w[9], 38u);
    EXPECT_EQ(o.ctm(0), 2550.0f);
    EXPECT_FLOAT_EQ(o.ctm(3), -3300.0f);
    EXPECT_EQ(o.w[22], 0u);
    EXPECT_EQ(o.w[23], 3300u);

    // Uncompressed row bytes and the data length they need.
    const std::string gray = "/Width 1000 /Height 10 /BitsPerComponent 8 /ColorSpace /DeviceGray";
    // 120 points are 1.667 inches, so 1000 pixels are 600 to the inch. A row is 1000 bytes and ten
    // rows need exactly 10000; one byte more is refused below with -50.
    n = normalise(page_document(kMedia, {"120 0 0 1.2 0 0 cm /Im1 Do"}, {{"Im1", gray, std::string(10000, 'x')}}));
    ASSERT_EQ(n.code, 1);
    EXPECT_EQ(n.list.objects.at(0).w[7], 1000u);
    n = normalise(page_document(kMedia, {"120 0 0 1.2 0 0 cm /Im1 Do"}, {{"Im1", gray, std::string(10001, 'x')}}));
    EXPECT_EQ(n.code, -50);
    const std::string calgray =
        "/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.222 >>]";
    n = normalise(page_document(kMedia, {"40 0 0 20 0 0 cm /Im1 Do"}, {{"Im1", calgray, "abcdefgh"}}));
    ASSERT_EQ(n.code, 1);
    EXPECT_EQ(n.list.objects.at(0).w[7], 4u);

    // Bilevel polarity becomes the colour code; kind 9 is no kind of the readers.
    n = normalise(page_document(kMedia, {"8 0 0 2 0 0 cm /Im1 Do /Im2 Do"},
                                {ccitt("Im1", "", ""), ccitt("Im2", "/Decode [1 0]", "")}));
    ASSERT_EQ(n.code, 1);
    EXPECT_EQ(n.list.objects.at(0).w[0], 7u);
    EXPECT_EQ(n.list.objects.at(0).w[9], 1u);
    EXPECT_EQ(n.list.objects.at(1).w[0], 7u);
    // Both images leave as kind 7; the difference between 7 and 9 has moved into the colour code,
    // 1 against 2.
    EXPECT_EQ(n.list.objects.at(1).w[9], 2u);

    // Two images side by side: the canvas is their bounding rectangle and the first one starts at 0.
    n = normalise(page_document(kMedia, {"q 72 0 0 72 72 72 cm /Im1 Do Q q 72 0 0 72 144 72 cm /Im2 Do Q"},
                                {ccitt("Im1", "", ""), ccitt("Im2", "", "")}));
    ASSERT_EQ(n.code, 1);
    // 8 pixels across 72 points are 8 to the inch. The images cover 72 to 216 points, two inches,
    // so 16 pixels; with the left edge taken off, the second starts at 8.
    EXPECT_EQ(n.list.header[2], 16u);
    EXPECT_EQ(n.list.header[3], 2u);
    EXPECT_EQ(n.list.objects.at(0).w[22], 0u);
    EXPECT_EQ(n.list.objects.at(1).w[22], 8u);

    // A page without images, and placements that are rotated.
    EXPECT_EQ(normalise(page_document(kMedia, {"q Q"}, {})).code, -105);
    // The page itself lists without error; the quarter turn, whose scale terms are zero, is
    // refused by the normalisation.
    EXPECT_EQ(normalise(page_document(kMedia, {"0 1 -1 0 100 0 cm /Im1 Do"}, {ccitt("Im1", "", "")})).code, -3);
}
