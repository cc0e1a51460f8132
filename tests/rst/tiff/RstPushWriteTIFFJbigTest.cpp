// Compression 9 (JBIG T.85) and 10 (T.43) pages in several strips: each strip is a whole stream that our
// JBIG readers and jbigkit's decoder read back, and the page reader reads such pages, ours and jbigkit's.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "formats/RstReadTIFF.h"
#include "rst/support/RecordingStatus.h"
#include "rst/tiff/tiff_test_support.h"
#include "support/oracle.h"
#include "tarvel/RstJBIG.h"

using namespace tiff_test;

TEST(RstPushWriteTIFFJbig, StripsAreT85Streams)
{
    scan_test::TempDir dir;
    // A line takes (203 + 7) / 8 = 26 bytes with 3 pixels in the last one, and 100 lines at 40 per
    // strip make strips of 40, 40 and 20 lines. Both the partial byte and the short last strip are
    // thus covered.
    const int width = 203, height = 100, rows = 40;
    Bytes page(static_cast<std::size_t>((width + 7) / 8) * height);
    std::mt19937 rng(3);
    // About three bytes in four are 0 and the rest are noise; the fixed seed gives the same page
    // on every run.
    for (auto& b : page)
        b = static_cast<unsigned char>(rng() % 4 ? 0 : rng());
    // Lines are compared as whole bytes, so noise in the 5 unused bits would count as a
    // difference. Byte 203 / 8 = 25 is the last of the line, and 0xE0 keeps its top 3 bits.
    for (int y = 0; y < height; ++y) // bits past the width stay 0
        page[static_cast<std::size_t>(y) * ((width + 7) / 8) + (width / 8)] &= 0xE0;
    RecordingStatus status;
    RstEncodeJBIGT85Option jbig(16, 0, 0x08);
    RstWriteTIFFOption option(200, 200, RST_ENCODE_JBIG, rows, &jbig);
    const std::string tif = dir.path("j.tif");
    ASSERT_TRUE(write_page(tif, page, width, height, height, &option));
    EXPECT_TRUE(status.observed.empty());

    TIFF* t = TIFFOpen(tif.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint16_t compression = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(compression, 9);
    const int row = (width + 7) / 8;
    ASSERT_EQ(TIFFNumberOfStrips(t), 3u);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        // TIFFReadRawStrip hands over the stored bytes undecoded, so libtiff needs no JBIG codec
        // for this check.
        const tmsize_t n = TIFFRawStripSize(t, s);
        Bytes code(static_cast<std::size_t>(n));
        ASSERT_EQ(TIFFReadRawStrip(t, s, code.data(), n), n);
        // For the last strip this is min(40, 100 - 80) = 20 lines, so the expected bytes run from
        // 80 * 26 = 2080 to 100 * 26 = 2600, the end of the page.
        const int lines = std::min(rows, height - static_cast<int>(s) * rows);
        const Bytes expected(page.begin() + static_cast<long>(s) * rows * row,
                             page.begin() + (static_cast<long>(s) * rows + lines) * row);
        // The reader sees this strip's bytes alone, so it can succeed only if the strip is a
        // complete stream with its own header.
        ByteArrayInputStorage in(code.data(), static_cast<int>(code.size()));
        RstRead* r = RstReadJBIGT85::create(&in);
        ASSERT_NE(r, nullptr);
        Bytes got, line(static_cast<std::size_t>(row));
        while (r->read(line.data()) > 0)
            got.insert(got.end(), line.begin(), line.end());
        r->end();
        EXPECT_EQ(got, expected) << "strip " << s;
        if (scan_test::oracle_available("jbgtopbm85")) {
            scan_test::write_file(dir.path("s.jbg"), code);
            const auto res = scan_test::run_tool({"jbgtopbm85", dir.path("s.jbg"), dir.path("s.pbm")});
            ASSERT_EQ(res.exit_code, 0) << res.err;
            // jbgtopbm85 pads its PBM header: compare the raster at the end of the file.
            const Bytes pbm_file = scan_test::read_file(dir.path("s.pbm"));
            // Without this check a short output file would put the start of the range below before
            // the beginning of the buffer.
            ASSERT_GE(pbm_file.size(), expected.size());
            EXPECT_EQ(Bytes(pbm_file.end() - static_cast<long>(expected.size()), pbm_file.end()), expected)
                << "strip " << s;
        }
    }
    TIFFClose(t);
}

namespace {

// Every line the page reader gives for the first page of the file; no reader: empty and made false.
Bytes read_page(const Bytes& file, bool& made, RstHeader* header = nullptr)
{
    // The cast gives the null header pointer its type for the call. made is set before the early
    // return, so a caller can tell a missing reader from a page without lines.
    ByteArrayInputStorage storage(file);
    RstEndPtr<RstRead> reader(RstReadTIFF::create(&storage, static_cast<const RstReadTIFFHeader*>(nullptr)));
    made = bool(reader);
    Bytes all;
    if (!reader)
        return all;
    if (header)
        reader->header(*header);
    Bytes line(static_cast<std::size_t>(reader->row_bytes()));
    // The value read returns is used as the number of bytes to keep from the line buffer, and 0
    // ends the loop.
    while (int n = reader->read(line.data()))
        all.insert(all.end(), line.begin(), line.begin() + n);
    return all;
}

// Takes the written file out of memory: the size fixes the buffer, and the seek to 0 makes the
// read start at the file's first byte. Call it only after the writer's end().
Bytes memory_bytes(MemoryOutputStorage& out)
{
    std::unique_ptr<InputStorage> in(out.create_input_storage());
    Bytes b(static_cast<std::size_t>(in->size()));
    in->seek(0);
    in->read(b.data(), static_cast<int>(b.size()));
    return b;
}

} // namespace

// Our Compression 9 and 10 pages in several strips read back through the page reader: bi-level, 8-bit
// gray, 3-bit RGB and palette pages.
TEST(RstReadTIFFJbig, WriterPagesReadBack)
{
    struct Case {
        const char* name;
        RstHeader header;
        int encode;
    };
    // The palette page has one 8-bit index per pixel, and its colour type describes the colours in
    // the map.
    RstHeader palette = rsttest::raster_header(45, 70, 8, 1, rst_color_type_itu_lab(), RST_ENCODE_RAW);
    Bytes map(768);
    // 256 entries of 3 components fill the 768 bytes. The cast keeps the low 8 bits, so the values
    // wrap: i = 85 gives 255 and i = 86 gives 258 - 256 = 2.
    for (int i = 0; i < 768; ++i)
        map[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 3);
    palette.set_colormap(RstColormapPtr(new RstColormap(8, 3, 256, map.data())));
    const Case cases[] = {
        {"bilevel", bilevel_header(203, 70), RST_ENCODE_JBIG},
        {"gray", rsttest::raster_header(61, 70, 8, 1, rst_color_type_gray(), RST_ENCODE_RAW), RST_ENCODE_JBIG_T43},
        {"rgb", rsttest::raster_header(37, 70, 1, 3, rst_color_type_rgb(), RST_ENCODE_RAW), RST_ENCODE_JBIG_T43},
        {"palette", palette, RST_ENCODE_JBIG_T43},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        const std::size_t row = static_cast<std::size_t>(c.header.line_bytes());
        Bytes src(row * static_cast<std::size_t>(c.header.height));
        std::mt19937 rng(11);
        for (auto& b : src)
            b = static_cast<unsigned char>(rng() % 3 ? 0 : rng());
        // The used bits of a line decide the mask for its last byte. The RGB page has 37 * 3 = 111
        // bits, 111 % 8 = 7, and 0xFF00 >> 7 = 0x1FE, whose low byte 0xFE clears the one pad bit.
        // The bi-level page has 203 % 8 = 3 and gets 0xE0. The 8-bit pages have no pad bits and
        // skip this.
        const int bits = c.header.width * c.header.samples_per_pixel * c.header.bits_per_sample;
        if (bits % 8)
            for (int y = 0; y < c.header.height; ++y)
                src[static_cast<std::size_t>(y) * row + row - 1] &= static_cast<unsigned char>(0xFF00 >> (bits % 8));
        RstEncodeJBIGT85Option t85(16, 0, 0x08);
        RstEncodeJBIGT43Option t43(8, 0, 200, 0);
        // Only the option that matches the encoding is passed on; the cast gives both arms of the
        // conditional one pointer type.
        const RstCodingOption* coding = c.encode == RST_ENCODE_JBIG ? static_cast<const RstCodingOption*>(&t85) : &t43;
        // 70 lines at 30 per strip make three strips of 30, 30 and 10 lines.
        RstWriteTIFFOption option(200, 200, c.encode, 30, coding);
        MemoryOutputStorage out;
        RstPushWrite* w = RstPushWriteTIFF::create(&out, c.header, &option);
        ASSERT_NE(w, nullptr) << c.name;
        for (int y = 0; y < c.header.height; ++y)
            w->write(src.data() + static_cast<std::size_t>(y) * row);
        w->end();
        // 1-bit colour is delivered widened to 0 and 255.
        Bytes expected = src;
        if (c.header.bits_per_sample == 1 && c.header.samples_per_pixel == 3) {
            expected.clear();
            // Takes one bit per sample, most significant first, and leaves out the pad bit: i = 9
            // reads byte 1 shifted right by 7 - 1 = 6. A 14-byte source line becomes 111 bytes.
            for (int y = 0; y < c.header.height; ++y)
                for (int i = 0; i < 3 * c.header.width; ++i)
                    expected.push_back((src[static_cast<std::size_t>(y) * row + static_cast<std::size_t>(i / 8)] >>
                                        (7 - i % 8)) & 1 ? 255 : 0);
        }
        bool made = false;
        RstHeader got;
        // This call also fills made and got, so the checks on them have to come after it.
        EXPECT_EQ(read_page(memory_bytes(out), made, &got), expected) << c.name;
        EXPECT_TRUE(made) << c.name;
        // The page was stored as JBIG, but the reader's header describes the decoded lines it
        // delivers.
        EXPECT_EQ(got.encode_type, RST_ENCODE_RAW) << c.name;
        EXPECT_EQ(got.height, c.header.height) << c.name;
        // A T.43 gray strip reads as L*, which the page's PhotometricInterpretation 1 does not name: warning 3
        // for each of the three strips.
        if (c.header.color_type == rst_color_type_gray()) {
            // A total of 3 together with 3 matches of this one message means that nothing else was
            // reported.
            EXPECT_EQ(status.messages.size(), 3u) << c.name;
            EXPECT_EQ(status.count(RST_WARN_DATA_ENDED,
                                   "RstReadAndDecodeCodeTiles::next_link() -  header of tile or strip is invalid."),
                      3);
        } else {
            EXPECT_TRUE(status.messages.empty()) << c.name;
        }
    }
}

// jbigkit's T.85 streams, one per strip, put into a Compression 9 page by libtiff's raw strip writer,
// read as the PBM; with a byte count of 0 the last strip is read to the file's end.
TEST(RstReadTIFFJbig, JbigkitStripsReadAsThePbm)
{
    SCAN_REQUIRE_TOOL("pbmtojbg85");
    scan_test::TempDir dir;
    // A line takes (301 + 7) / 8 = 38 bytes, and 90 lines at 32 per strip make strips of 32, 32
    // and 26 lines.
    const int width = 301, height = 90, rows = 32;
    const int row = (width + 7) / 8;
    const Bytes page = bilevel_page(width, height, 5);
    const std::string tif = dir.path("k.tif");
    TIFF* t = TIFFOpen(tif.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, 9);
    // In a PBM a 1 bit is black, which is what MINISWHITE says of the samples, so the page needs
    // no inversion on its way through the tools.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Each strip goes through pbmtojbg85 as a PBM of its own, with its own line count, so each
    // becomes a separate stream. The temporary files are reused from one strip to the next.
    for (int s = 0; s * rows < height; ++s) {
        const int lines = std::min(rows, height - s * rows);
        const Bytes part(page.begin() + static_cast<long>(s) * rows * row,
                         page.begin() + (static_cast<long>(s) * rows + lines) * row);
        scan_test::write_file(dir.path("s.pbm"), pbm(part, width, lines));
        const auto r = scan_test::run_tool({"pbmtojbg85", "-p", "8", dir.path("s.pbm"), dir.path("s.jbg")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        Bytes code = scan_test::read_file(dir.path("s.jbg"));
        // TIFFWriteRawStrip stores the bytes as they are and returns their number; any other
        // result means the strip was not written whole.
        ASSERT_EQ(TIFFWriteRawStrip(t, static_cast<tstrip_t>(s), code.data(), static_cast<tmsize_t>(code.size())),
                  static_cast<tmsize_t>(code.size()));
    }
    // Closing writes the directory, so the file can be read back only after this.
    TIFFClose(t);
    RecordingStatus status;
    Bytes file = scan_test::read_file(tif);
    bool made = false;
    EXPECT_EQ(read_page(file, made), page);
    EXPECT_TRUE(made);
    EXPECT_TRUE(status.messages.empty());
}
