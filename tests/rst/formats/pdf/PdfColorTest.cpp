// Colour-space operands and colour operators.
#include <gtest/gtest.h>

#include "formats/pdf/PdfColor.h"
#include "formats/pdf/PdfDocument.h"
#include "formats/pdf/PdfEngine.h"
#include "formats/pdf/PdfLexer.h"
#include "rst/formats/pdf/pdf_test_util.h"

using pdftest::trapped;

namespace {

// Shared by the CalGray, CalRGB and Lab operands. Leaving it out of a CalGray dictionary gives
// PDF_ERR_MISSING.
const std::string kWhite = "/WhitePoint [0.9505 1 1.089]";
// The matrix that is accepted for CalRGB. The comparison is tight: the case that changes only the
// first number, from 0.4124 to 0.4125, is refused as unsupported.
const std::string kMatrix = "/Matrix [0.4124 0.2126 0.0193 0.3576 0.71519 0.1192 0.1805 0.0722 0.9505]";

// A document whose object 10 is the page resources (ColorSpace /CS0 .. /CS4) and whose objects from 20
// on are the operands under test.
class ColorDoc {
public:
    // Writes the file, opens it and pushes object 10 as the current resources, so that names such
    // as /CS0 can be looked up. The pushed entry already takes one place on the resource stack,
    // which the stack test counts on.
    explicit ColorDoc(const std::vector<std::string>& operands)
    {
        pdftest::PdfWriter w;
        w.simple_document(1);
        w.obj(10, "<< /ColorSpace << /CS0 [/ICCBased 11 0 R] /CS1 /DeviceGray /CS2 /DeviceCMYK /CS3 [/Indexed "
                  "/DeviceRGB 1 <000000FFFFFF>] /CS4 [/ICCBased 12 0 R] /CS5 [/ICCBased 13 0 R] >> >>");
        // Three ICC streams for three outcomes: N 3 needs no alternate and gives RGB, N 4 with a
        // gray alternate gives gray, and N 4 alone is unsupported.
        w.stream(11, "/N 3", "icc");
        w.stream(12, "/N 4 /Alternate /DeviceGray", "icc");
        w.stream(13, "/N 4", "icc");
        for (std::size_t i = 0; i < operands.size(); ++i)
            w.obj(20 + static_cast<int>(i), operands[i]);
        // Size 100 covers object numbers up to 99, so there is room for 80 operands starting at
        // object 20.
        w.classic("/Size 100 /Root 1 0 R");
        path_ = pdftest::write_pdf(dir_, "c.pdf", w.out);
        // The open document is global state with no handle, which is why the destructor closes it
        // and only one ColorDoc should exist at a time.
        EXPECT_EQ(pdf_open(path_.c_str()), 0);
        PdfDocInfo info;
        EXPECT_EQ(pdf_get_info(&info), 0);
        EXPECT_EQ(trapped([] { pdf_resource_push(object(10)); }), 0);
    }
    ~ColorDoc() { pdf_close(); }

    static PdfObject* object(int n) { return pdftest::resolve_number(n); }

private:
    scan_test::TempDir dir_;
    std::string path_;
};

} // namespace

// Resolves each operand against the resources of object 10 and checks three kinds of outcome: a
// space is set, the operand is refused with -1, or an error is trapped. The form matters as well
// as the name: /DeviceCMYK alone ends as PDF_ERR_MISSING, just like the unknown /Nope, while
// [/DeviceCMYK] is PDF_ERR_UNSUPPORTED.
TEST(PdfColor, ColorSpaceOperands)
{
    struct Case {
        std::string operand;
        // The spaces the caller will take. A valid operand outside the mask gives -1 rather than
        // an error: Lab is set under PDF_CS_ACCEPT but refused once its bit is removed.
        int mask;
        int result; // 0 set, -1 refused, else the error code
        // Compared only when result is 0.
        int space = 0;
    } cases[] = {
        {"/DeviceGray", PDF_CS_ACCEPT, 0, PDF_CS_GRAY},
        {"/RGB", PDF_CS_ACCEPT, 0, PDF_CS_RGB},
        {"/CS0", PDF_CS_ACCEPT, 0, PDF_CS_RGB},     // ICC-based, N 3, no alternate
        {"/CS1", PDF_CS_ACCEPT, 0, PDF_CS_GRAY},
        {"/CS2", PDF_CS_ACCEPT, PDF_ERR_TYPE},      // a resource name other than gray or RGB
        {"/CS3", PDF_CS_ACCEPT, -1},                // Indexed: not accepted, nothing changes
        {"/CS4", PDF_CS_ACCEPT, 0, PDF_CS_GRAY},    // N 4 with a usable alternate
        {"/CS5", PDF_CS_ACCEPT, PDF_ERR_UNSUPPORTED},
        {"/DeviceCMYK", PDF_CS_ACCEPT, PDF_ERR_MISSING},
        {"/Nope", PDF_CS_ACCEPT, PDF_ERR_MISSING},
        {"[/DeviceCMYK]", PDF_CS_ACCEPT, PDF_ERR_UNSUPPORTED},
        {"[/Whatever]", PDF_CS_ACCEPT, PDF_ERR_UNSUPPORTED},
        {"[5]", PDF_CS_ACCEPT, PDF_ERR_TYPE},
        {"5", PDF_CS_ACCEPT, PDF_ERR_TYPE},
        {"[/Indexed /DeviceRGB 255 <00>]", PDF_CS_ACCEPT, -1},
        {"[/CalGray << " + kWhite + " /Gamma 2.22 >>]", PDF_CS_ACCEPT, 0, PDF_CS_CALGRAY},
        {"[/CalGray << " + kWhite + " /Gamma 1.8 >>]", PDF_CS_ACCEPT, PDF_ERR_UNSUPPORTED},
        {"[/CalGray << " + kWhite + " >>]", PDF_CS_ACCEPT, PDF_ERR_UNSUPPORTED},
        {"[/CalGray << /Gamma 2.22 >>]", PDF_CS_ACCEPT, PDF_ERR_MISSING},
        {"[/CalGray << " + kWhite + " /Gamma /x >>]", PDF_CS_ACCEPT, PDF_ERR_SYNTAX},
        {"[/CalGray << " + kWhite + " /BlackPoint [0 0] /Gamma 2.22 >>]", PDF_CS_ACCEPT, PDF_ERR_SYNTAX},
        {"[/CalGray]", PDF_CS_ACCEPT, PDF_ERR_SYNTAX},
        {"[/CalRGB << " + kWhite + " /Gamma [2.2222 2.2222 2.2222] " + kMatrix + " >>]", PDF_CS_ACCEPT, 0,
         PDF_CS_CALRGB},
        {"[/CalRGB << " + kWhite + " /Gamma [2.2222 2.2222 2.2222] " +
             "/Matrix [0.4125 0.2126 0.0193 0.3576 0.71519 0.1192 0.1805 0.0722 0.9505] >>]",
         PDF_CS_ACCEPT, PDF_ERR_UNSUPPORTED},
        {"[/CalRGB << " + kWhite + " " + kMatrix + " >>]", PDF_CS_ACCEPT, PDF_ERR_UNSUPPORTED},
        {"[/Lab << " + kWhite + " >>]", PDF_CS_ACCEPT, 0, PDF_CS_LAB},
        {"[/Lab << " + kWhite + " >>]", PDF_CS_ACCEPT_ALTERNATE & ~PDF_CS_LAB, -1},
        {"[/ICCBased 11 0 R]", PDF_CS_ACCEPT_ALTERNATE, -1},
        {"[/ICCBased << /N 7 >>]", PDF_CS_ACCEPT, PDF_ERR_SYNTAX},
        {"[/ICCBased << >>]", PDF_CS_ACCEPT, PDF_ERR_SYNTAX},
    };
    std::vector<std::string> operands;
    for (const Case& c : cases)
        operands.push_back(c.operand);
    ColorDoc doc(operands);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        pdf_color_reset();
        pdf_gstate_color()->space = 4096; // something no operand sets
        int result = 0;
        // An error leaves the lambda before result is assigned, so the code is the outcome if
        // there is one, and the return value otherwise.
        const int code = trapped([&] {
            result = pdf_resolve_color_space(1, ColorDoc::object(20 + static_cast<int>(i)), c.mask);
        });
        EXPECT_EQ(code ? code : result, c.result) << c.operand;
        if (c.result == 0) {
            EXPECT_EQ(pdf_gstate_color()->space, c.space) << c.operand;
        }
        if (c.result == -1) {
            // A refusal must leave the current space alone, so the marker value is still there.
            EXPECT_EQ(pdf_gstate_color()->space, 4096) << c.operand;
        }
    }
}

// The number of values can override the current space. One value in Lab switches to gray, three in
// gray switch to RGB, and two are a syntax error that leaves the space as it was. Values out of
// range are clamped, so RGB -3 gives 0 and gray 1.2 gives 255.
TEST(PdfColor, ColorOperandsBecomeFillBytes)
{
    ColorDoc doc({"[/Lab << " + kWhite + " >>]"});
    struct Case {
        int space; // before
        std::vector<float> values;
        // Gray and RGB values are scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.25
        // gives 63.75 and so 64. Lab lightness 50 gives 127 instead, and its a and b are centred
        // on 128.
        int bytes[3];
        int space_after;
        int code = 0;
    } cases[] = {
        {PDF_CS_GRAY, {0.5f}, {128, 128, 128}, PDF_CS_GRAY},
        {PDF_CS_GRAY, {1.2f}, {255, 255, 255}, PDF_CS_GRAY}, // clamped as g is
        {PDF_CS_CALGRAY, {0.0f}, {0, 0, 0}, PDF_CS_CALGRAY},
        {PDF_CS_RGB, {1.0f, 0.5f, -3.0f}, {255, 128, 0}, PDF_CS_RGB},
        {PDF_CS_CALRGB, {1e30f, 0, 0}, {255, 0, 0}, PDF_CS_CALRGB},
        {PDF_CS_LAB, {50, 0, 0}, {127, 128, 128}, PDF_CS_LAB},
        {PDF_CS_LAB, {500, -500, 500}, {255, 0, 255}, PDF_CS_LAB},
        {PDF_CS_LAB, {0.25f}, {64, 64, 64}, PDF_CS_GRAY},
        {PDF_CS_GRAY, {0, 0, 1}, {0, 0, 255}, PDF_CS_RGB},
        {PDF_CS_GRAY, {0, 0}, {0, 0, 0}, PDF_CS_GRAY, PDF_ERR_SYNTAX},
    };
    for (const Case& c : cases) {
        pdf_color_reset();
        // Set directly, so the case does not depend on resolving an operand first.
        pdf_gstate_color()->space = c.space;
        unsigned char out[3] = {};
        const int code = trapped([&] {
            pdf_set_color_components(static_cast<int>(c.values.size()), c.values.data(), out);
        });
        EXPECT_EQ(code, c.code);
        // The bytes are compared only on success; the failing case checks just the code and the
        // space.
        if (code == 0) {
            EXPECT_EQ(out[0], c.bytes[0]);
            EXPECT_EQ(out[1], c.bytes[1]);
            EXPECT_EQ(out[2], c.bytes[2]);
        }
        EXPECT_EQ(pdf_gstate_color()->space, c.space_after);
    }
    pdf_color_reset();
    // From here on the operators themselves run, and their result lands in the fill colour of the
    // graphics state instead of a caller's buffer.
    EXPECT_EQ(trapped([] { pdf_set_gray(1, 0.5f); }), 0);
    EXPECT_EQ(pdf_gstate_color()->fill[0], 128);
    EXPECT_EQ(trapped([] { pdf_set_gray(1, 1.2f); }), 0);
    EXPECT_EQ(pdf_gstate_color()->fill[2], 255);
    EXPECT_EQ(trapped([] { pdf_set_rgb(1, 0, 0.2f, 2); }), 0);
    // 0.2 * 255 = 51.
    EXPECT_EQ(pdf_gstate_color()->fill[1], 51);
    EXPECT_EQ(pdf_gstate_color()->space, PDF_CS_RGB);
    // With 0 as first argument the call ends in an error, but the space has changed by then: it
    // was RGB before this line and is gray after it. The RGB call below shows the same in the
    // other direction.
    EXPECT_EQ(trapped([] { pdf_set_gray(0, 0.5f); }), PDF_ERR_UNSUPPORTED);
    EXPECT_EQ(pdf_gstate_color()->space, PDF_CS_GRAY);
    EXPECT_EQ(trapped([] { pdf_set_rgb(0, 0, 0, 0); }), PDF_ERR_UNSUPPORTED);
    EXPECT_EQ(pdf_gstate_color()->space, PDF_CS_RGB);
}

// Fills the stack to its limit, goes one over, then empties it and goes one under.
TEST(PdfColor, ResourceStackHoldsSixteen)
{
    ColorDoc doc({});
    PdfObject o{};
    EXPECT_EQ(trapped([&] {
                  // Starts at 1 because ColorDoc has already pushed the page resources, so these
                  // pushes take exactly the places that are left.
                  for (int i = 1; i < PDF_RESOURCE_DEPTH; ++i)
                      pdf_resource_push(&o);
              }),
              0);
    EXPECT_EQ(trapped([&] { pdf_resource_push(&o); }), PDF_ERR_OVERFLOW);
    EXPECT_EQ(trapped([&] {
                  // All PDF_RESOURCE_DEPTH pops succeed and leave the stack empty, which shows
                  // that the push that overflowed was not counted.
                  for (int i = 0; i < PDF_RESOURCE_DEPTH; ++i)
                      pdf_resource_pop();
              }),
              0);
    EXPECT_EQ(pdf_resource_top(), nullptr);
    EXPECT_EQ(trapped([] { pdf_resource_pop(); }), PDF_ERR_UNDERFLOW);
}
