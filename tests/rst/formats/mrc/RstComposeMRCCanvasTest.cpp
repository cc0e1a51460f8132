/*
 * Composes lists of placed objects into pages and compares the result with pages known by other
 * means. A list is written as bytes, RstReadIMTToMRCCanvas turns it and its data storage into a
 * canvas, RstComposeMRCCanvas makes a row reader from the canvas, and read_page collects the rows.
 * The expected pixels are pasted by hand, written out as literal bytes, or produced by command
 * line tools from the same input. A composed page takes the canvas over, while a failed
 * composition leaves it with the caller. Storage for object data is declared before the page that
 * reads it, so it is destroyed after the page.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>
#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "core/RstPtr.h"
#include "core/RstRowCode.h"
#include "core/RstStatus.h"
#include "formats/mrc/RstComposeMRCCanvas.h"
#include "formats/mrc/RstReadIMT.h"
#include "geometry/RstScaleCommand.h"
#include "rst/formats/mrc/imt_list_builder.h"
#include "rst/support/RecordingStatus.h"

using imttest::ListWriter;
using imttest::object;
using imttest::Record;

namespace {

using Page = std::vector<std::vector<unsigned char>>;

// A reader that stops early gives a page with fewer rows instead of an error, so callers see a
// short read as a difference in size.
Page read_page(RstRead* r)
{
    RstHeader h(r);
    Page page;
    std::vector<unsigned char> row(static_cast<std::size_t>(r->row_bytes()));
    for (int y = 0; y < h.height; ++y) {
        int n = r->read(row.data());
        if (n <= 0)
            break;
        // The buffer is row_bytes() long, but only the line_bytes() of the header are kept; bytes
        // beyond the pixels of a row never reach a comparison.
        page.emplace_back(row.begin(), row.begin() + h.line_bytes());
    }
    return page;
}

// A page of 8-bit gray objects pasted by hand: images copied, masked colours where the mask bit is set.
struct Reference {
    // Every pixel starts as 0xFF, the white that a composed gray page shows where no object
    // paints.
    Reference(int w, int h) : page(std::size_t(h), std::vector<unsigned char>(std::size_t(w), 0xFF)) {}
    void put(int x, int y, unsigned char v)
    {
        // Clipping happens here, pixel by pixel, so the scenes can paste at negative or too large
        // positions without working out the overlap themselves.
        if (y >= 0 && y < int(page.size()) && x >= 0 && x < int(page[0].size()))
            page[std::size_t(y)][std::size_t(x)] = v;
    }
    Page page;
};

// The list and the data are separate byte streams: a record in the list finds its bytes through an
// offset and a length into data. The page in expected is built from the same values while the data
// is written.
struct Scene {
    std::vector<unsigned char> list;
    std::vector<unsigned char> data;
    Page expected;
};

// Objects across every edge: an image over the left and bottom edges, a stencil over the top and right
// edges, a filled rectangle inside and an image wholly outside.
Scene gray_scene()
{
    const int W = 10, H = 8;
    Scene s;
    Reference ref(W, H);
    ListWriter w(W, H);
    // 4 x 3 image at (-2, 6).
    Record img = object(1, 16, 1, 4, 3, -2, 6);
    // The offset is taken before the object's bytes are appended, so it points at the first of
    // them: 0 for this image, 12 for the stencil that follows.
    img.data_offset = std::uint32_t(s.data.size());
    // Word 15 holds the length of the object's data in bytes, here 4 x 3 = 12.
    img.words[15] = 12;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // Each value tells its row and column, so a wrong cut shows in the numbers. With the
            // image at x = -2, page row 6 starts with 2, 3 and page row 7 with 12, 13; the image's
            // last row would be page row 8 and is lost.
            unsigned char v = static_cast<unsigned char>(10 * y + x);
            s.data.push_back(v);
            ref.put(-2 + x, 6 + y, v);
        }
    w.add(img);
    // 5 x 3 stencil at (7, -1), gray 0x40, one byte a row, bits 10110 / 01101 / 11111.
    Record st = object(3, 16, 1, 5, 3, 7, -1);
    // A stencil has no colour data of its own: word 12 gives the one colour, and the data holds
    // only the mask bits.
    st.words[12] = 0x40;
    st.data_offset = std::uint32_t(s.data.size());
    st.words[15] = 3;
    // Rows are padded to whole bytes with the leftmost pixel in the top bit. Page columns 10 and
    // 11 do not exist and the first row lies above the page, so 0x68 (01101) paints columns 8 and
    // 9 of page row 0, and 0xF8 paints columns 7 to 9 of page row 1.
    const unsigned char bits[3] = {0xB0, 0x68, 0xF8};
    for (int y = 0; y < 3; ++y) {
        s.data.push_back(bits[y]);
        for (int x = 0; x < 5; ++x)
            if (bits[y] & (0x80 >> x))
                ref.put(7 + x, -1 + y, 0x40);
    }
    w.add(st);
    // 2 x 2 fill at (3, 2), gray 0x80.
    Record fill = object(4, 16, 1, 2, 2, 3, 2);
    // A fill needs neither an offset nor a length, as its colour and rectangle are all in the
    // record.
    fill.words[12] = 0x80;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            ref.put(3 + x, 2 + y, 0x80);
    w.add(fill);
    // Nothing is put in the reference for this object, and it gets no data length. The canvas is
    // expected to leave it out of its object count.
    w.add(object(1, 16, 1, 4, 3, 50, 50));
    s.list = w.finish();
    s.expected = ref.page;
    return s;
}

// Two different calls are named release here. The canvas's own release() gives the object up, and
// this deleter calls it in place of delete; release() on the CanvasPtr only hands the raw pointer
// over, as is done when a page takes the canvas.
struct CanvasDeleter {
    void operator()(RstMRCCanvas* c) const
    {
        if (c)
            c->release();
    }
};
using CanvasPtr = std::unique_ptr<RstMRCCanvas, CanvasDeleter>;

CanvasPtr canvas_of(const Scene& s, InputStorage* data)
{
    // The description lives only for this call, so the list must be fully read by the time
    // create() returns. The object data is read later, and its storage stays with the caller.
    ByteArrayInputStorage description(s.list);
    return CanvasPtr(RstReadIMTToMRCCanvas::create(&description, data, nullptr));
}

// The page of a list over data composed at a scale (1 unless given); null when either step fails.
RstRead* compose_list(const std::vector<unsigned char>& list, InputStorage* data, double scale = 1.0)
{
    ByteArrayInputStorage description(list);
    CanvasPtr canvas(RstReadIMTToMRCCanvas::create(&description, data, nullptr));
    if (!canvas)
        return nullptr;
    RstScale::Linear linear;
    RstRead* page = RstComposeMRCCanvas::create(canvas.get(), scale, linear);
    // Ownership moves only on success. If composing failed, the CanvasPtr still holds the canvas
    // and releases it on return.
    if (page)
        canvas.release();
    return page;
}

} // namespace

TEST(RstComposeMRCCanvas, ObjectsAcrossEveryEdgeAreCutAtThePage)
{
    Scene s = gray_scene();
    ByteArrayInputStorage data(s.data);
    CanvasPtr canvas = canvas_of(s, &data);
    ASSERT_NE(canvas, nullptr);
    // Four records were written, but the one at (50, 50) does not touch the 10 x 8 page.
    EXPECT_EQ(canvas->object_count(), 3u);
    RstScale::Linear linear;
    // The clone composes to the same page as the original, before and after it.
    CanvasPtr copy(canvas->clone());
    ASSERT_NE(copy, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 uses up the original and pass 1 the clone, which was made before either was
        // composed. The clone is therefore read after the original and its page are gone, so it
        // may not depend on them.
        RstEndPtr<RstRead> page(RstComposeMRCCanvas::create(pass ? copy.release() : canvas.release(), 1.0, linear));
        ASSERT_TRUE(page);
        EXPECT_EQ(read_page(page.get()), s.expected);
        // After a reset the page has to come out the same from its first row, with every object's
        // data read again.
        page->reset();
        EXPECT_EQ(read_page(page.get()), s.expected) << "composing again";
    }
}

TEST(RstComposeMRCCanvas, SizesAndScales)
{
    RecordingStatus status;
    Scene s = gray_scene();
    ByteArrayInputStorage data(s.data);
    RstScale::Linear linear;
    // These are zero, negative, not a number, infinite, and a finite scale that would make the 10
    // pixel width 10,000,000,000, more than a 32-bit size can hold.
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e9}) {
        CanvasPtr canvas = canvas_of(s, &data);
        EXPECT_EQ(RstComposeMRCCanvas::create(canvas.get(), bad, linear), nullptr) << bad;
        EXPECT_TRUE(status.has(-2, "RstComposeMRCCanvas::create()"));
    }
    CanvasPtr canvas = canvas_of(s, &data);
    // The unsigned arguments choose the overload that takes a width and a height, here with a
    // width of zero. The canvas stays with the caller after the failure and is composed properly
    // by the next call.
    EXPECT_EQ(RstComposeMRCCanvas::create(canvas.get(), 0u, 5u, linear), nullptr);
    RstEndPtr<RstRead> half(RstComposeMRCCanvas::create(canvas.release(), 0.5, linear));
    ASSERT_TRUE(half);
    RstHeader h(half.get());
    EXPECT_EQ(h.width, 5);
    EXPECT_EQ(h.height, 4);
    // Half of 10 x 8 is 5 x 4. Only the row count is compared, because the scaled objects have no
    // pixel reference here.
    EXPECT_EQ(read_page(half.get()).size(), 4u);
}

TEST(RstComposeMRCCanvas, EmptyCanvasIsTheBaseColour)
{
    unsigned char white = 0xFF;
    // The base colour is one gray sample of 8 bits. With no objects to scale, doubling 7 x 3 to 14
    // x 6 must repeat that colour exactly.
    CanvasPtr canvas(RstMRCCanvas::create(7, 3, RstMRCCanvas::ConstantColor(&white, 1, rst_color_type_gray(), 8)));
    RstScale::Linear linear;
    RstEndPtr<RstRead> page(RstComposeMRCCanvas::create(canvas.release(), 14u, 6u, linear));
    ASSERT_TRUE(page);
    EXPECT_EQ(read_page(page.get()), Page(6, std::vector<unsigned char>(14, 0xFF)));
}

TEST(RstComposeMRCCanvas, FirstBilevelImageThresholdsTheCanvas)
{
    // One 1-bit gray image (0 = black) 8 x 2 at (0, 0) on a 16 x 2 page.
    std::vector<unsigned char> data = {0x0F, 0xF0};
    // The object starts at x = 4, so each of its bytes is spread over two page bytes. Row 0, 0x0F,
    // puts four black pixels at 4 to 7 and four white ones at 8 to 11, which gives 0xF0, 0xFF; row
    // 1, 0xF0, puts the black ones at 8 to 11 and gives 0xFF, 0x0F.
    Record r = object(7, 2, 1, 8, 2, 4, 0);
    r.words[15] = 2;
    ListWriter w(16, 2);
    w.add(r);
    ByteArrayInputStorage storage(data);
    RstEndPtr<RstRead> page(compose_list(w.finish(), &storage));
    ASSERT_TRUE(page);
    RstHeader h(page.get());
    EXPECT_EQ(h.bits_per_sample, 1);
    Page p = read_page(page.get());
    ASSERT_EQ(p.size(), 2u);
    // White is 1 in gray: the image's own bytes shifted right by 4 pixels over a white base.
    EXPECT_EQ(p[0], (std::vector<unsigned char>{0xF0, 0xFF}));
    EXPECT_EQ(p[1], (std::vector<unsigned char>{0xFF, 0x0F}));
}

// ---- Against ImageMagick's composite, with mask data coded by libtiff ----

#include "rst/codec/ccitt_support.h"
#include "rst/tarvel/jpeg_test_support.h"
#include "support/oracle.h"

namespace {

std::vector<unsigned char> pgm(int w, int h, const std::vector<unsigned char>& pixels)
{
    std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<unsigned char> out(head.begin(), head.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// The pixels of a P5 file written by a tool.
std::vector<unsigned char> pgm_pixels(const std::vector<unsigned char>& file, std::size_t count)
{
    // Pixels are the last count bytes of the file, so the text header is skipped without being
    // parsed, whatever its length or comments. This also serves colour files when count includes
    // the channels. A file that is too short gives an empty vector, which callers can tell from
    // real pixels.
    return file.size() < count ? std::vector<unsigned char>() : std::vector<unsigned char>(file.end() - long(count), file.end());
}

} // namespace

TEST(RstComposeMRCCanvasOracle, MaskedImageAcrossEdgesEqualsComposite)
{
    SCAN_REQUIRE_TOOL("composite");
    SCAN_REQUIRE_TOOL("tiffcp");
    scan_test::TempDir dir;
    const int W = 40, H = 30, FW = 13, FH = 10;
    std::vector<unsigned char> bg(W * H), fg(FW * FH);
    // The step of 7 modulo the prime 251 repeats only after 251 pixels, which is no multiple of
    // the 40 pixel row, so neighbouring rows differ and a shifted copy would not match.
    for (int i = 0; i < W * H; ++i)
        bg[std::size_t(i)] = static_cast<unsigned char>(i * 7 % 251);
    for (int i = 0; i < FW * FH; ++i)
        fg[std::size_t(i)] = static_cast<unsigned char>(255 - i * 3 % 200);
    // The mask: set (black in the bilevel file) in a diagonal band.
    std::vector<unsigned char> pbm_bits(std::size_t((FW + 7) / 8 * FH), 0);
    // Two pixels of every five are set, and the band moves two pixels to the left with each row.
    // Row 0 sets x = 0, 1, 5, 6, 10 and 11, which packs into the two bytes 0xC6, 0x30.
    auto set = [&](int x, int y) { return (x + 2 * y) % 5 < 2; };
    for (int y = 0; y < FH; ++y)
        for (int x = 0; x < FW; ++x)
            if (set(x, y))
                pbm_bits[std::size_t(y * ((FW + 7) / 8) + x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
    ccitt_test::Page mask_page(FW, FH);
    mask_page.bits = pbm_bits;
    ASSERT_TRUE(ccitt_test::write_tiff(dir.path("mask_in.tif"), mask_page));
    // The mask's data as libtiff codes it: G4 (list compression 17) and one-dimensional G3 (16).
    struct Coding {
        const char* tiffcp;
        std::uint32_t compression;
    };
    for (const Coding coding : {Coding{"g4", 17}, Coding{"g3:1d", 16}}) {
        SCOPED_TRACE(coding.tiffcp);
        // A strip height of 1000 rows is more than the mask's 10, so the whole mask is coded into
        // a single strip and read_raw_strip() returns all of it.
        auto t = scan_test::run_tool({"tiffcp", "-c", coding.tiffcp, "-r", "1000", dir.path("mask_in.tif"), dir.path("mask.tif")});
        ASSERT_EQ(t.exit_code, 0) << t.err;
        std::vector<unsigned char> code = ccitt_test::read_raw_strip(dir.path("mask.tif"));
        ASSERT_FALSE(code.empty());

        // The first place runs over the left and bottom edges (24 + 10 > 30), the second over the
        // right and top ones (30 + 13 > 40), and the third lies wholly inside.
        for (auto [fx, fy] : {std::pair<int, int>{-3, 24}, {30, -4}, {10, 8}}) {
            SCOPED_TRACE(std::to_string(fx) + "," + std::to_string(fy));
            // One storage holds all three parts in a row: the background at 0, the foreground at
            // 1200 and the coded mask at 1330. The offsets below are sums of the sizes before
            // them.
            std::vector<unsigned char> data = bg;
            data.insert(data.end(), fg.begin(), fg.end());
            data.insert(data.end(), code.begin(), code.end());
            Record back = object(1, 16, 1, W, H, 0, 0);
            back.words[15] = std::uint32_t(bg.size());
            Record mask = object(2, 1, coding.compression, FW, FH, fx, fy);
            mask.data_offset = std::uint32_t(bg.size() + fg.size());
            mask.words[15] = std::uint32_t(code.size());
            Record image = object(1, 16, 1, FW, FH, fx, fy);
            image.data_offset = std::uint32_t(bg.size());
            image.words[15] = std::uint32_t(fg.size());
            ListWriter w(W, H);
            // Order matters: the background is painted first, and a mask comes directly before the
            // image it applies to, with the same place and size.
            w.add(back).add(mask).add(image);
            ByteArrayInputStorage storage(data);
            RstEndPtr<RstRead> page(compose_list(w.finish(), &storage));
            ASSERT_TRUE(page);
            Page ours = read_page(page.get());

            // The tool takes a mask as large as the background, so the small mask is redrawn in
            // page coordinates. Both coordinates must be checked, since an x past the right edge
            // would otherwise land at the start of the next row.
            std::vector<unsigned char> page_mask(W * H, 0);
            for (int y = 0; y < FH; ++y)
                for (int x = 0; x < FW; ++x)
                    if (set(x, y) && fx + x >= 0 && fx + x < W && fy + y >= 0 && fy + y < H)
                        page_mask[std::size_t((fy + y) * W + fx + x)] = 255;
            scan_test::write_file(dir.path("bg.pgm"), pgm(W, H, bg));
            scan_test::write_file(dir.path("fg.pgm"), pgm(FW, FH, fg));
            scan_test::write_file(dir.path("m.pgm"), pgm(W, H, page_mask));
            char geometry[32];
            // The plus flag writes a sign before each number, as the tool's geometry syntax needs:
            // -3 and 24 become -3+24.
            std::snprintf(geometry, sizeof geometry, "%+d%+d", fx, fy);
            auto c = scan_test::run_tool({"composite", "-geometry", geometry, dir.path("fg.pgm"), dir.path("bg.pgm"),
                                          dir.path("m.pgm"), "-depth", "8", dir.path("out.pgm")});
            ASSERT_EQ(c.exit_code, 0) << c.err;
            std::vector<unsigned char> theirs = pgm_pixels(scan_test::read_file(dir.path("out.pgm")), W * H);
            Page expected;
            // If the tool's file was too short, expected stays empty and the comparison below
            // fails instead of reading past the end.
            for (int y = 0; y < H && !theirs.empty(); ++y)
                expected.emplace_back(theirs.begin() + y * W, theirs.begin() + (y + 1) * W);
            EXPECT_EQ(ours, expected);
        }
    }
}

TEST(RstComposeMRCCanvas, MostObjectsComposeReadAndEndWithinTheStack)
{
    // As many masked images as a canvas may hold: the chain is read and ended by recursion.
    const int W = 64, H = 64;
    // All the objects share these bytes: byte 0 is a mask row with all 8 pixels set, and the bytes
    // from 1 on are the image's gray 0x33.
    std::vector<unsigned char> data(64, 0x33);
    data[0] = 0xFF;
    ListWriter w(W, H);
    // Each turn adds two records, a mask and its image, so half the limit in turns reaches the
    // limit in objects.
    for (std::size_t i = 0; i < RstMRCLimits::max_objects / 2; ++i) {
        // x is at most 55, so an 8 pixel object ends at column 62 and column 63 is never painted;
        // y is at most 62. That is why the last pixel of row 0 must still be white, while the
        // first is painted by object 0.
        Record mask = object(2, 1, 1, 8, 1, int(i % 56), int(i % 63));
        mask.words[15] = 1;
        Record image = object(1, 16, 1, 8, 1, int(i % 56), int(i % 63));
        image.data_offset = 1;
        image.words[15] = 8;
        w.add(mask).add(image);
    }
    ByteArrayInputStorage storage(data);
    RstEndPtr<RstRead> page(compose_list(w.finish(), &storage));
    ASSERT_TRUE(page);
    Page p = read_page(page.get());
    ASSERT_EQ(p.size(), std::size_t(H));
    EXPECT_EQ(p[0][0], 0x33);
    EXPECT_EQ(p[0][63], 0xFF);
}

TEST(RstComposeMRCCanvasOracle, ByteAlignedG4FromGhostscriptReadsAsItsBitmap)
{
    SCAN_REQUIRE_TOOL("gs");
    scan_test::TempDir dir;
    // K -1 selects G4, and EncodedByteAlign starts each coded row on a byte boundary. With
    // BlackIs1 the 1 bits are black, so the hex string is the bitmap itself, two bytes for each of
    // the 4 rows.
    const std::string ps = "%!\n/out (" + dir.path("g4.bin") +
                           ") (w) file def\n"
                           "/f out << /K -1 /Columns 16 /Rows 4 /EncodedByteAlign true /BlackIs1 true >> "
                           "/CCITTFaxEncode filter def\nf <F00F0FF08001FFFF> writestring f closefile out closefile\n";
    scan_test::write_file(dir.path("g4.ps"), ps);
    // The script opens a file for writing, which the interpreter's default safety mode may refuse,
    // hence NOSAFER.
    auto r = scan_test::run_tool({"gs", "-q", "-dNOSAFER", "-dBATCH", "-dNODISPLAY", dir.path("g4.ps")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<unsigned char> g4 = scan_test::read_file(dir.path("g4.bin"));
    ASSERT_FALSE(g4.empty());
    // List compression 999 is read as G4 with byte-aligned rows, unlike the 17 used for plain G4
    // above.
    Record bilevel = object(7, 1, 999, 16, 4, 0, 0);
    bilevel.words[15] = std::uint32_t(g4.size());
    ListWriter w(16, 4);
    w.add(bilevel);
    ByteArrayInputStorage storage(g4);
    RstEndPtr<RstRead> page(compose_list(w.finish(), &storage));
    ASSERT_TRUE(page);
    RstHeader h(page.get());
    // In reversed gray 1 is black, the same sense as the encoder's input, so the bytes below must
    // come back without inversion.
    EXPECT_TRUE(h.color_type->is_gray_reverse());
    EXPECT_EQ(read_page(page.get()), (Page{{0xF0, 0x0F}, {0x0F, 0xF0}, {0x80, 0x01}, {0xFF, 0xFF}}));
}

TEST(RstComposeMRCCanvasOracle, JpegObjectMatchesDjpegWithinTheDecoderTolerance)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    scan_test::TempDir dir;
    const int FW = 24, FH = 16, W = 40, H = 30, X = 20, Y = -5;
    std::vector<unsigned char> gray(FW * FH);
    // The sum reaches 23 * 9 + 15 * 5 = 282 and the cast wraps it to 26, so the picture is a ramp
    // with a sharp jump near its lower right corner.
    for (int i = 0; i < FW * FH; ++i)
        gray[std::size_t(i)] = static_cast<unsigned char>((i % FW) * 9 + (i / FW) * 5);
    scan_test::write_file(dir.path("in.pgm"), pgm(FW, FH, gray));
    auto c = scan_test::run_tool({"cjpeg", "-quality", "85", "-outfile", dir.path("in.jpg"), dir.path("in.pgm")});
    ASSERT_EQ(c.exit_code, 0) << c.err;
    auto d = scan_test::run_tool({"djpeg", "-pnm", "-outfile", dir.path("out.pgm"), dir.path("in.jpg")});
    ASSERT_EQ(d.exit_code, 0) << d.err;
    std::vector<unsigned char> jpeg = scan_test::read_file(dir.path("in.jpg"));
    std::vector<unsigned char> theirs = pgm_pixels(scan_test::read_file(dir.path("out.pgm")), FW * FH);
    ASSERT_EQ(theirs.size(), std::size_t(FW * FH));
    Record r = object(1, 16, 32, FW, FH, X, Y);
    r.words[15] = std::uint32_t(jpeg.size());
    ListWriter w(W, H);
    w.add(r);
    ByteArrayInputStorage storage(jpeg);
    RstEndPtr<RstRead> page(compose_list(w.finish(), &storage));
    ASSERT_TRUE(page);
    Page ours = read_page(page.get());
    ASSERT_EQ(ours.size(), std::size_t(H));
    int worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int fx = x - X, fy = y - Y;
            // The object covers columns 20 to 43 and rows -5 to 10 of a 40 x 30 page. Inside that
            // area the tool's pixel is wanted, elsewhere the white base.
            int want = fx >= 0 && fx < FW && fy >= 0 && fy < FH ? theirs[std::size_t(fy * FW + fx)] : 0xFF;
            worst = std::max(worst, std::abs(int(ours[std::size_t(y)][std::size_t(x)]) - want));
        }
    // Two JPEG decoders may round the inverse transform differently, so one gray level of
    // difference is accepted.
    EXPECT_LE(worst, 1);
}

// A JPEG background whose components are stored without a colour transform holds the colour model its
// record names (ITU or CIE Lab, L*): the page keeps that model, so a masked foreground of the same model is
// copied byte for byte and the background is djpeg's components. Components coded as YCbCr stay YCbCr.
TEST(RstComposeMRCCanvasOracle, JpegObjectKeepsItsRecordsColourModel)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    const int W = 24, H = 16;
    const struct {
        const char* what;
        std::vector<std::string> cjpeg;
        int channels;
        std::uint32_t colour;
        // Colour types are compared by pointer, so the page must carry the very object this
        // function returns.
        RstColorType* page_type;
        bool components_as_stored; // djpeg delivers the stored components
    } cases[] = {
        {"ITU Lab stored untransformed", {"-rgb"}, 3, 35, rst_color_type_itu_lab(), true},
        {"CIE Lab stored untransformed", {"-rgb"}, 3, 36, rst_color_type_lab(), true},
        {"L* in one component", {}, 1, 19, rst_color_type_lstar(), true},
        {"RGB coded as YCbCr", {}, 3, 32, rst_color_type_ycbcr(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scan_test::TempDir dir;
        const std::vector<unsigned char> jpeg = jpeg_test::independent_jpeg(W, H, c.channels, c.cjpeg);
        ASSERT_FALSE(jpeg.empty());
        scan_test::write_file(dir.path("bg.jpg"), jpeg);
        auto d = scan_test::run_tool({"djpeg", "-pnm", "-outfile", dir.path("bg.pnm"), dir.path("bg.jpg")});
        ASSERT_EQ(d.exit_code, 0) << d.err;
        const std::size_t row = std::size_t(W) * std::size_t(c.channels);
        const std::vector<unsigned char> theirs = pgm_pixels(scan_test::read_file(dir.path("bg.pnm")), row * H);
        ASSERT_EQ(theirs.size(), row * H);

        // The foreground: one ink a channel; the mask: every third pixel on a diagonal, one byte of 24 bits
        // a row (uncompressed, 1 = set).
        auto set = [](int x, int y) { return (x + y) % 3 == 0; };
        std::vector<unsigned char> fg(row * H), bits;
        // The channels get 20, 60 and 100 in turn, so swapped or converted channels would show.
        // These bytes are stored uncompressed and must reach the page unchanged.
        for (std::size_t i = 0; i < fg.size(); ++i)
            fg[i] = static_cast<unsigned char>(20 + 40 * (i % std::size_t(c.channels)));
        for (int y = 0; y < H; ++y)
            for (int byte = 0; byte < W / 8; ++byte) {
                // Three bytes make a mask row. In row 0 every x divisible by 3 is set, which gives
                // 0x92, 0x49, 0x24.
                unsigned char b = 0;
                for (int k = 0; k < 8; ++k)
                    if (set(byte * 8 + k, y))
                        b |= static_cast<unsigned char>(0x80 >> k);
                bits.push_back(b);
            }
        std::vector<unsigned char> data = jpeg;
        Record back = object(1, c.colour, 32, W, H);
        back.words[15] = std::uint32_t(jpeg.size());
        Record mask = object(2, 1, 1, W, H);
        // As each part is appended, the size of data before the append is the offset of that part:
        // first the JPEG file, then the mask bits, then the foreground.
        mask.data_offset = std::uint32_t(data.size());
        mask.words[15] = std::uint32_t(bits.size());
        data.insert(data.end(), bits.begin(), bits.end());
        Record image = object(1, c.colour, 1, W, H);
        image.data_offset = std::uint32_t(data.size());
        image.words[15] = std::uint32_t(fg.size());
        data.insert(data.end(), fg.begin(), fg.end());
        ListWriter w(W, H);
        w.add(back).add(mask).add(image);
        ByteArrayInputStorage storage(data);
        RstEndPtr<RstRead> page(compose_list(w.finish(), &storage));
        ASSERT_TRUE(page);
        EXPECT_EQ(RstHeader(page.get()).color_type, c.page_type);
        // For the YCbCr case djpeg writes converted RGB, which cannot be compared with the page's
        // stored components, so only the colour type is checked.
        if (!c.components_as_stored)
            continue;
        const Page ours = read_page(page.get());
        ASSERT_EQ(ours.size(), std::size_t(H));
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int k = 0; k < c.channels; ++k) {
                    // The index i counts through the whole picture, as theirs and fg do; taking
                    // off the rows above gives the place within one page row.
                    const std::size_t i = std::size_t(y) * row + std::size_t(x * c.channels + k);
                    const int got = ours[std::size_t(y)][i - std::size_t(y) * row];
                    if (set(x, y))
                        ASSERT_EQ(got, fg[i]) << x << "," << y;
                    else
                        worst = std::max(worst, std::abs(got - int(theirs[i])));
                }
        EXPECT_LE(worst, 1);
    }
}

namespace {

// A JPEG made by cjpeg from an 8 x 8 gray picture whose frame then claims width x height pixels; with
// scan false it ends before its scan data. Empty when cjpeg fails.
std::vector<unsigned char> jpeg_claiming(int width, int height, bool scan)
{
    std::vector<unsigned char> jpeg = jpeg_test::independent_jpeg(8, 8, 1, {});
    auto marker = [&](unsigned char m) {
        // Writing i + 1 < size rather than subtracting from the size keeps an empty vector from
        // wrapping round. A marker that is not found is reported as the size of the data.
        for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == m)
                return i;
        return jpeg.size();
    };
    const std::size_t sof = marker(0xC0), sos = marker(0xDA);
    // This covers each missing marker: without a frame marker sof is the size and cannot be below
    // sos, and without a scan marker sos + 4 lies past the end. It also ensures that the scan
    // header's length bytes can be read.
    if (sof >= sos || sos + 4 >= jpeg.size())
        return {};
    const unsigned char frame[4] = {static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                                    static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width)};
    // The height follows the two marker bytes, the two length bytes and the precision byte, so it
    // starts 5 bytes in, with the width after it, high byte first. A frame of 65527 x 65271 gets
    // FE F7 FF F7.
    std::copy(frame, frame + 4, jpeg.begin() + long(sof + 5));
    if (!scan)
        jpeg.resize(sos + 2 + (std::size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]));
    // When the scan is dropped, the cut falls right after the scan header, whose length field
    // counts its own two bytes but not the marker.
    return jpeg;
}

} // namespace

// JPEG objects whose frame claims far more rows than their data hold (one ends before its scan data, one
// within its first rows), composed small: making the page leaves the data's end as the last code, and the
// page comes out whole, blank (zero) from where the object's data ended; the rows past the data are
// neither decoded nor scaled one by one.
TEST(RstComposeMRCCanvasOracle, JpegObjectsAreBlankFromWhereTheirDataEnded)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    const struct {
        const char* what;
        int frame_width, frame_height;
        bool scan;
        int side;     // of the object and the page
        double scale; // of the page
    } cases[] = {
        {"frame of 65527 x 65271 drawn 8 x 8, no scan data", 65527, 65271, false, 8, 1.0},
        {"20000 x 20000 cut in its first rows", 20000, 20000, true, 20000, 0.1},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> jpeg = jpeg_claiming(c.frame_width, c.frame_height, c.scan);
        ASSERT_FALSE(jpeg.empty()) << c.what;
        // The record gives the object's drawn size, which in the first case is 8 x 8 although the
        // JPEG frame claims 65527 x 65271.
        Record r = object(1, 16, 32, c.side, c.side);
        r.words[15] = std::uint32_t(jpeg.size());
        ListWriter w(std::uint32_t(c.side), std::uint32_t(c.side));
        w.add(r);
        ByteArrayInputStorage storage(jpeg);
        RecordingStatus status;
        RstEndPtr<RstRead> page(compose_list(w.finish(), &storage, c.scale));
        ASSERT_TRUE(page) << c.what;
        EXPECT_EQ(rst_last_code(), RST_WARN_DATA_ENDED) << c.what;
        const Page rows = read_page(page.get());
        // Adding a half rounds to the nearest whole size: 20000 * 0.1 gives 2000.
        const std::size_t n = std::size_t(c.side * c.scale + 0.5);
        ASSERT_EQ(rows.size(), n) << c.what;
        // Zero tells the object's blank rows from the page's own base, which would be 0xFF.
        EXPECT_EQ(rows.back(), std::vector<unsigned char>(n, 0)) << c.what;
    }
}

// A header warning reported before the objects are composed is put back as the last code, never as a row's
// fault: the page composed from whole objects is judged whole.
TEST(RstComposeMRCCanvas, ComposingKeepsTheRowCodeItFound)
{
    RecordingStatus status;
    Scene s = gray_scene();
    ByteArrayInputStorage data(s.data);
    // The status holder is shared by the whole process, so a code left by an earlier test is
    // cleared before the header warning is reported.
    RstStatusHolder::instance()->exchange_code(RST_OK);
    rst_report_header_warning(RST_WARN_STRIP_ADJUSTED, "RstComposeMRCCanvasTest::header()");
    RstScale::Linear linear;
    RstEndPtr<RstRead> page(RstComposeMRCCanvas::create(canvas_of(s, &data).release(), 1.0, linear));
    ASSERT_TRUE(page);
    EXPECT_EQ(read_page(page.get()), s.expected);
    // The two codes are checked apart: the last code is still the header warning, while the last
    // row code must be clear, as no row of these objects had a fault.
    EXPECT_EQ(rst_last_code(), RST_WARN_STRIP_ADJUSTED);
    EXPECT_EQ(rst_last_row_code(), RST_OK);
}
