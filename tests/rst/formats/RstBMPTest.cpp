// BMP and DIB reading and writing, against netpbm and ImageMagick and against bitmaps made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstColorType.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadBMP.h"
#include "formats/RstWriteBMP.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "rst/support/raster_rgb.h"
#include "support/oracle.h"

namespace {

using namespace scan_test;
using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, int v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(Bytes& b, std::int64_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A bitmap file of the given fields: file header, an info header of header_size bytes (the bytes past 40
// zero), 4-byte palette entries, then data.
struct Bitmap {
    int header_size = 40;
    std::int64_t width = 4;
    std::int64_t height = 2;
    int bit_count = 8;
    int compression = 0;
    std::int64_t image_size = 0;
    std::int64_t colors_used = -1; // -1: the palette's size
    std::int64_t offset = -1;      // -1: right after the palette
    int x_ppm = 3780;
    std::vector<std::array<unsigned char, 3>> palette; // red, green, blue
    Bytes data;

    Bytes bytes() const
    {
        Bytes b{'B', 'M'};
        const std::int64_t start = 14 + header_size + 4 * std::int64_t(palette.size());
        put32(b, start + std::int64_t(data.size()));
        put32(b, 0);
        put32(b, offset < 0 ? start : offset);
        put32(b, header_size);
        put32(b, width);
        put32(b, height);
        put16(b, 1);
        put16(b, bit_count);
        put32(b, compression);
        put32(b, image_size);
        put32(b, x_ppm);
        put32(b, x_ppm);
        put32(b, colors_used < 0 ? std::int64_t(palette.size()) : colors_used);
        put32(b, 0);
        b.resize(14 + static_cast<std::size_t>(header_size), 0);
        for (auto& e : palette) {
            b.push_back(e[2]);
            b.push_back(e[1]);
            b.push_back(e[0]);
            b.push_back(0);
        }
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

using rsttest::pnm_rgb;
using rsttest::rgb_rows;
using rsttest::source_ppm;

// A 13 x 7 bilevel picture.
std::string source_pbm()
{
    std::string s = "P4\n13 7\n";
    for (int y = 0; y < 7; ++y)
        for (int b = 0; b < 2; ++b)
            s.push_back(static_cast<char>(0x5A ^ (y * 37) ^ b));
    return s;
}

RstEndPtr<RstRead> read_bmp(InputStorage& s, bool flip = true)
{
    return RstEndPtr<RstRead>(RstReadBMP::create(&s, nullptr, flip));
}

TEST(RstReadBMP, RowsEqualNetpbmForFilesOfTheIndependentWriters)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("ppmtobmp");
    SCAN_REQUIRE_TOOL("bmptopnm");
    TempDir dir;
    write_file(dir.path("src.ppm"), source_ppm());
    write_file(dir.path("src16.ppm"), source_ppm(12));
    // Run-length rows of a width the 4-byte row padding does not change: ImageMagick codes the padding of
    // other widths as a run past the row's end, which the decoder takes as damage.
    write_file(dir.path("src-w16.ppm"), source_ppm(24, 16));
    write_file(dir.path("src.pbm"), source_pbm());
    const std::string ppm = dir.path("src.ppm"), ppm16 = dir.path("src16.ppm"), pbm = dir.path("src.pbm");
    struct Case {
        const char* name;
        std::vector<std::string> argv; // writes out.bmp
        int header_size;
        int bit_count;
        int compression;
    } cases[] = {
        {"BMP3 24-bit", {"convert", ppm, "-type", "TrueColor", "BMP3:" + dir.path("out.bmp")}, 40, 24, 0},
        {"BMP3 palette", {"convert", ppm, "-type", "Palette", "-compress", "None", "BMP3:" + dir.path("out.bmp")}, 40, 8, 0},
        {"BMP 124", {"convert", ppm, "-type", "TrueColor", "BMP:" + dir.path("out.bmp")}, 124, 24, 0},
        {"RLE8", {"convert", dir.path("src-w16.ppm"), "-type", "Palette", "-compress", "RLE", "BMP3:" + dir.path("out.bmp")},
         40, 8, 1},
        {"bilevel", {"convert", pbm, "-type", "Bilevel", "BMP3:" + dir.path("out.bmp")}, 40, 1, 0},
        {"ppmtobmp 24", {"sh", "-c", "ppmtobmp -bpp 24 " + ppm + " > " + dir.path("out.bmp")}, 40, 24, 0},
        {"ppmtobmp 8", {"sh", "-c", "ppmtobmp -bpp 8 " + ppm + " > " + dir.path("out.bmp")}, 40, 8, 0},
        {"BMP3 16 colours", {"convert", ppm16, "-type", "Palette", "-compress", "None", "BMP3:" + dir.path("out.bmp")}, 40, 4, 0},
        {"ppmtobmp 4", {"sh", "-c", "ppmtobmp -bpp 4 " + ppm16 + " > " + dir.path("out.bmp")}, 40, 4, 0},
        {"ppmtobmp 1", {"sh", "-c", "ppmtobmp -bpp 1 " + pbm + " > " + dir.path("out.bmp")}, 40, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult made = run_tool(c.argv);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const Bytes file = read_file(dir.path("out.bmp"));
        ToolResult expected = run_tool({"bmptopnm", dir.path("out.bmp")});
        ASSERT_EQ(expected.exit_code, 0) << expected.err;

        ByteArrayInputStorage s(file);
        std::unique_ptr<RstReadBMPHeader> header(RstReadBMP::private_header(&s));
        ASSERT_TRUE(header);
        EXPECT_EQ(int(header->header_size), c.header_size);
        EXPECT_EQ(header->bit_count, c.bit_count);
        EXPECT_EQ(int(header->compression), c.compression);
        s.seek(0);
        auto reader = read_bmp(s);
        ASSERT_TRUE(reader);
        RstHeader h(reader.get());
        EXPECT_EQ(h.width, c.compression ? 16 : 13);
        EXPECT_EQ(h.height, 7);
        EXPECT_EQ(rgb_rows(reader.get()), pnm_rgb(expected.out));
    }
}

TEST(RstReadBMP, BitmapsOfEveryKindMadeByHand)
{
    const std::array<unsigned char, 3> red{200, 10, 20}, blue{5, 6, 250}, black{0, 0, 0}, white{255, 255, 255};
    struct Case {
        const char* name;
        Bitmap bmp;
        bool flip;
        Bytes rgb; // top-down unless flip is off
        RstColorType* type;
        int bits;
    };
    Bitmap b108;
    b108.header_size = 108;
    b108.width = 2;
    b108.height = 2;
    b108.bit_count = 24;
    b108.data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}; // bottom row first, BGR
    Bitmap top_down = b108;
    top_down.header_size = 40;
    top_down.height = -2;
    Bitmap b16;
    b16.width = 2;
    b16.height = 1;
    b16.bit_count = 16;
    b16.data = {0xFF, 0x7F, 0x1F, 0x00}; // 0x7FFF white, 0x001F blue
    Bitmap coloured;
    coloured.width = 3;
    coloured.height = 1;
    coloured.bit_count = 1;
    coloured.palette = {red, blue};
    coloured.data = {0xA0, 0, 0, 0};
    Bitmap reverse = coloured;
    reverse.palette = {white, black};
    Bitmap gray = coloured;
    gray.palette = {black, white};
    // RLE4: a run of 3 from column 1 after a delta, then end of line, end of bitmap; 4 x 2 bottom-up.
    Bitmap rle4;
    rle4.width = 4;
    rle4.height = 2;
    rle4.bit_count = 4;
    rle4.compression = 2;
    rle4.palette = {black, red, blue};
    rle4.data = {0x00, 0x02, 0x01, 0x00, 0x03, 0x12, 0x00, 0x00, 0x00, 0x01};
    // A palette of one entry: index 1 reads as the black the palette is padded with.
    Bitmap short_palette = coloured;
    short_palette.palette = {red};
    short_palette.bit_count = 8;
    short_palette.data = {0, 1, 0, 0};
    // Colours used far beyond what 8 bits index: 256 entries are read and the pixels still found.
    Bitmap huge_count = short_palette;
    huge_count.palette = {red, blue};
    huge_count.colors_used = 0xFFFFFFFF;
    huge_count.offset = 14 + 40 + 8;
    huge_count.data = {1, 0, 0, 0};

    const Case cases[] = {
        {"108-byte header", b108, true, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}, rst_color_type_rgb(), 8},
        {"file order", b108, false, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}, rst_color_type_rgb(), 8},
        {"top-down", top_down, true, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}, rst_color_type_rgb(), 8},
        {"16-bit 5-5-5", b16, true, {248, 248, 248, 0, 0, 248}, rst_color_type_rgb(), 8},
        {"coloured 1-bit", coloured, true, {5, 6, 250, 200, 10, 20, 5, 6, 250}, rst_color_type_rgb(), 8},
        {"white first", reverse, true, {0, 0, 0, 255, 255, 255, 0, 0, 0}, rst_color_type_gray_reverse(), 1},
        {"black first", gray, true, {255, 255, 255, 0, 0, 0, 255, 255, 255}, rst_color_type_gray(), 1},
        {"RLE4", rle4, true,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 10, 20, 5, 6, 250, 200, 10, 20}, rst_color_type_rgb(), 8},
        {"short palette", short_palette, true, {200, 10, 20, 0, 0, 0, 200, 10, 20}, rst_color_type_rgb(), 8},
        {"colours used 2^32 - 1", huge_count, true, {5, 6, 250, 200, 10, 20, 200, 10, 20}, rst_color_type_rgb(), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.bmp.bytes();
        ByteArrayInputStorage s(file);
        auto reader = read_bmp(s, c.flip);
        ASSERT_TRUE(reader);
        RstHeader h(reader.get());
        EXPECT_EQ(h.color_type, c.type);
        EXPECT_EQ(h.bits_per_sample, c.bits);
        EXPECT_EQ(rgb_rows(reader.get()), c.rgb);
        if (h.colormap && c.bmp.bit_count <= 8) {
            EXPECT_EQ(h.colormap->entry_count(), 1 << c.bmp.bit_count);
        }
    }
}

TEST(RstReadBMP, ProbeGivesTheFileHeaderViewAndResolution)
{
    Bitmap b;
    b.bit_count = 4;
    b.width = 5;
    b.palette = {{1, 2, 3}};
    b.data.assign(8, 0x11);
    for (auto [ppm, dpi] : {std::pair{3780, 96}, {3779, 96}, {11811, 300}}) {
        b.x_ppm = ppm;
        const Bytes file = b.bytes();
        ByteArrayInputStorage s(file);
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format.code, RstImageFormat::BMP);
        EXPECT_EQ(info->x_resolution, dpi);
        EXPECT_EQ(info->bits_per_sample, 4); // the file's bits; the reader delivers 8-bit indices
        EXPECT_EQ(info->colormap->entry_count(), 16);
        std::unique_ptr<RstImageInfo> page2(RstImageInfo::create(&s, 2));
        EXPECT_FALSE(page2);
    }
}

TEST(RstReadBMP, HeadersTheReaderRefusesEndInTheirCodes)
{
    SCAN_REQUIRE_TOOL("convert");
    TempDir dir;
    write_file(dir.path("src.ppm"), source_ppm());
    auto magick = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"convert", dir.path("src.ppm")};
        argv.insert(argv.end(), args.begin(), args.end());
        ToolResult r = run_tool(argv);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return read_file(argv.back().substr(argv.back().find(':') + 1));
    };
    auto patched = [](Bytes b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<unsigned char>(v >> (8 * i));
        return b;
    };
    auto with_field = [](Bitmap b, void (*change)(Bitmap&)) {
        change(b);
        return b.bytes();
    };
    Bitmap plain;
    plain.palette = {{1, 2, 3}};
    plain.data.assign(8, 0);
    const Bytes whole = plain.bytes();
    struct Case {
        const char* name;
        Bytes file;
        int code;
    } cases[] = {
        {"16-bit bit fields", magick({"-define", "bmp:subtype=RGB565", "BMP:" + dir.path("a.bmp")}), -14},
        {"32-bit bit fields", magick({"-alpha", "on", "BMP:" + dir.path("b.bmp")}), RST_HEADER_CONVERSION},
        {"12-byte core header", magick({"BMP2:" + dir.path("c.bmp")}), 0},
        {"32 bits, colours used", with_field(plain, [](Bitmap& b) { b.bit_count = 32; }), RST_HEADER_CONVERSION},
        {"2 bits", with_field(plain, [](Bitmap& b) { b.bit_count = 2; }), RST_HEADER_CONVERSION},
        {"planes 2 via compression 7", with_field(plain, [](Bitmap& b) { b.compression = 7; }), -14},
        {"RLE top-down", with_field(plain, [](Bitmap& b) { b.compression = 1, b.height = -2; }), RST_INCONSISTENT},
        {"negative width", with_field(plain, [](Bitmap& b) { b.width = -4; }), RST_INCONSISTENT},
        {"height INT_MIN", with_field(plain, [](Bitmap& b) { b.height = INT_MIN; }), RST_INCONSISTENT},
        {"width over 2^20", with_field(plain, [](Bitmap& b) { b.width = (1 << 20) + 1; }), RST_INCONSISTENT},
        {"height over 2^20", with_field(plain, [](Bitmap& b) { b.height = (1 << 20) + 1; }), RST_INCONSISTENT},
        {"top-down height over 2^20", with_field(plain, [](Bitmap& b) { b.height = -(1 << 20) - 1; }),
         RST_INCONSISTENT},
        {"header size 2^32 - 1", patched(plain.bytes(), 14, 0xFFFFFFFF), RST_IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus status;
        ByteArrayInputStorage s(c.file);
        std::unique_ptr<RstReadBMPHeader> header(RstReadBMP::private_header(&s));
        EXPECT_FALSE(header);
        ASSERT_FALSE(status.observed.empty());
        if (c.code != 0) {
            EXPECT_EQ(status.observed.back().code, c.code);
        }
        EXPECT_EQ(status.observed.back().message, "RstReadBMP");
        s.seek(0);
        EXPECT_FALSE(read_bmp(s));
    }
    // A file that ends inside its header is the start of a bitmap, no damaged one: passed over silently.
    RecordingStatus status;
    const Bytes cut(whole.begin(), whole.begin() + 30);
    ByteArrayInputStorage s(cut);
    EXPECT_FALSE(std::unique_ptr<RstReadBMPHeader>(RstReadBMP::private_header(&s)));
    EXPECT_TRUE(status.messages.empty());
}

TEST(RstReadBMP, DamagedPixelDataGiveWarningsAndEveryRow)
{
    struct Case {
        const char* name;
        Bitmap bmp;
        int warning;
    };
    Bitmap past_end;
    past_end.palette = {{9, 9, 9}};
    past_end.offset = 100000;
    Bitmap rle_past_end = past_end;
    rle_past_end.compression = 1;
    Bitmap rle_short;
    rle_short.compression = 1;
    rle_short.palette = {{9, 9, 9}};
    rle_short.data = {0x03};
    rle_short.image_size = 1000;
    Bitmap run_past_row = rle_short;
    run_past_row.data = {0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0x05, 0x00};
    Bitmap wide;
    wide.bit_count = 24;
    wide.width = 0x7FFFFFFF;
    wide.height = 1;
    const Case cases[] = {
        {"rows past the end", past_end, RST_WARN_DATA_ENDED},
        {"RLE past the end", rle_past_end, RST_WARN_RESYNC},
        {"RLE cut in a run", rle_short, RST_WARN_RESYNC},
        {"runs past the row and the image", run_past_row, RST_WARN_RESYNC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus status;
        const Bytes file = c.bmp.bytes();
        ByteArrayInputStorage s(file);
        auto reader = read_bmp(s);
        ASSERT_TRUE(reader);
        RstHeader h(reader.get());
        Bytes line(static_cast<std::size_t>(reader->row_bytes()));
        for (int y = 0; y < h.height; ++y)
            EXPECT_EQ(reader->read(line.data()), reader->row_bytes());
        EXPECT_EQ(reader->read(line.data()), 0);
        EXPECT_TRUE(status.has_code(c.warning));
    }
    RecordingStatus status;
    const Bytes file = wide.bytes();
    ByteArrayInputStorage s(file);
    EXPECT_FALSE(read_bmp(s));
    EXPECT_FALSE(status.observed.empty());
}

TEST(RstReadBMP, BottomUpRunLengthCodeIsDeliveredTopDownFromThePaintedRows)
{
    // Rows in the file's order; turned over they must be the rows delivered top-down. A decoding error is
    // reported with the first row delivered, not when the reader is made.
    struct Case {
        const char* name;
        int bit_count;
        int width, height;
        Bytes data;
        std::vector<Bytes> file_rows;
        bool damaged;
    };
    const Bytes none(3, 0);
    const Case cases[] = {
        {"RLE8 cut after two of five rows", 8, 3, 5, {2, 7, 1, 8, 0, 0, 3, 9, 0, 0},
         {{7, 7, 8}, {9, 9, 9}, none, none, none}, true},
        {"RLE8 delta over two rows, then the end of bitmap", 8, 3, 6, {1, 5, 0, 0, 0, 2, 1, 2, 1, 6, 0, 1},
         {{5, 0, 0}, none, none, {0, 6, 0}, none, none}, false},
        {"RLE4 cut after the first row", 4, 3, 3, {3, 0x12, 0, 0}, {{1, 2, 1}, none, none}, true},
        {"RLE4 delta past the top", 4, 3, 3, {1, 0x40, 0, 2, 0, 9}, {{4, 0, 0}, none, none}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bmp;
        bmp.width = c.width;
        bmp.height = c.height;
        bmp.bit_count = c.bit_count;
        bmp.compression = c.bit_count == 8 ? 1 : 2;
        bmp.palette = {{0, 0, 0}, {9, 9, 9}};
        bmp.data = c.data;
        const Bytes file = bmp.bytes();
        for (bool flip : {false, true}) {
            RecordingStatus status;
            ByteArrayInputStorage s(file);
            auto reader = read_bmp(s, flip);
            ASSERT_TRUE(reader);
            EXPECT_FALSE(status.has_code(RST_WARN_RESYNC));
            std::vector<Bytes> rows;
            for (int pass = 0; pass < 2; ++pass) {
                rows.clear();
                for (Bytes row = rsttest::read_line(reader.get()); !row.empty(); row = rsttest::read_line(reader.get()))
                    rows.push_back(row);
                reader->reset();
            }
            if (flip)
                std::reverse(rows.begin(), rows.end());
            EXPECT_EQ(rows, c.file_rows) << flip;
            EXPECT_EQ(status.count(RST_WARN_RESYNC, c.bit_count == 8 ? "RstDecodeWinRLE8::read()"
                                                                      : "RstDecodeWinRLE4::read()"),
                      c.damaged ? 2 : 0)
                << flip;
        }
    }
    // A page of 2^20 x 2^20 bytes held in one end of bitmap, or in no code at all: only what the code
    // paints is kept, and the damage is told with the first row.
    for (const Bytes& code : {Bytes{0, 1}, Bytes{}}) {
        Bitmap huge;
        huge.width = huge.height = 1 << 20;
        huge.compression = 1;
        huge.palette = {{0, 0, 0}};
        huge.data = code;
        const Bytes file = huge.bytes();
        RecordingStatus status;
        ByteArrayInputStorage s(file);
        auto reader = read_bmp(s);
        ASSERT_TRUE(reader);
        Bytes line(std::size_t{1} << 20, 0xEE);
        EXPECT_EQ(reader->read(line.data()), 1 << 20);
        EXPECT_EQ(std::count(line.begin(), line.end(), 0), 1 << 20);
        EXPECT_EQ(reader->skip(1u << 20), (1 << 20) - 1);
        EXPECT_EQ(reader->read(line.data()), 0);
        EXPECT_EQ(status.has_code(RST_WARN_RESYNC), code.empty());
    }
}

// Rows of the run-length decoders in file order, for code given whole.
std::vector<Bytes> decode(int bits, int width, int height, const Bytes& code, RecordingStatus& status)
{
    RstHeader h = rsttest::raster_header(width, height, bits, 1, rst_color_type_rgb(), RST_ENCODE_BMP_RLE);
    auto* input = new rsttest::CodeBlockReader(h, code, 3);
    RstEndPtr<RstRead> d(bits == 8 ? RstDecodeWinRLE8::create(input) : RstDecodeWinRLE4::create(input));
    std::vector<Bytes> rows;
    if (!d) {
        input->end();
        return rows;
    }
    for (Bytes row = rsttest::read_line(d.get()); !row.empty(); row = rsttest::read_line(d.get()))
        rows.push_back(row);
    (void)status;
    return rows;
}

TEST(RstDecodeWinRLE, RunsEscapesAndDamage)
{
    struct Case {
        const char* name;
        int bits, width, height;
        Bytes code;
        std::vector<Bytes> rows;
        bool warning;
    } cases[] = {
        {"run, end of line, end of bitmap", 8, 4, 2, {3, 0x41, 0, 0, 0, 1}, {{0x41, 0x41, 0x41, 0}, {0, 0, 0, 0}}, false},
        {"delta down two rows", 8, 4, 4, {0, 2, 1, 2, 1, 7, 0, 0, 0, 1},
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 7, 0, 0}, {0, 0, 0, 0}}, false},
        {"absolute run with padding", 8, 4, 1, {0, 3, 0x11, 0x22, 0x33, 0, 0, 0}, {{0x11, 0x22, 0x33, 0}}, false},
        {"absolute run cut short", 8, 4, 2, {0, 5, 0x11}, {{0x11, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}}, true},
        {"run past the row", 8, 2, 2, {5, 0x33, 0, 0, 2, 0x44, 0, 1}, {{0x33, 0x33}, {0x44, 0x44}}, false},
        {"no end of line at the width", 8, 2, 2, {2, 0x33, 2, 0x44}, {{0x33, 0x33}, {0, 0}}, true},
        {"code ends before a count", 8, 2, 2, {}, {{0, 0}, {0, 0}}, true},
        {"RLE4 run from column 1", 4, 4, 1, {0, 2, 1, 0, 3, 0xAB, 0, 0}, {{0x0A, 0xBA}}, false},
        {"RLE4 absolute run of 3", 4, 5, 1, {0, 3, 0x12, 0x30, 0, 0}, {{0x12, 0x30, 0x00}}, false},
        {"RLE4 odd run from an odd column", 4, 4, 1, {1, 0xC0, 3, 0xDE, 0, 0}, {{0xCD, 0xED}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus status;
        EXPECT_EQ(decode(c.bits, c.width, c.height, c.code, status), c.rows);
        EXPECT_EQ(status.has_code(RST_WARN_RESYNC), c.warning);
    }
}

TEST(RstDecodeWinRLE, RefusesOtherInputs)
{
    RecordingStatus status;
    EXPECT_EQ(RstDecodeWinRLE8::create(nullptr), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstDecodeWinRLE8::create()"));
    Bytes code{0, 1};
    rsttest::CodeBlockReader four(rsttest::raster_header(4, 1, 4, 1, rst_color_type_rgb(), RST_ENCODE_BMP_RLE), code, 8);
    EXPECT_EQ(RstDecodeWinRLE8::create(&four), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstDecodeWinRLE8::create()"));
}

// A written bitmap's bytes.
Bytes write_bmp(const RstHeader& h, std::vector<Bytes> rows, int dpi, bool rle = false, int* failure = nullptr)
{
    MemoryOutputStorage out;
    auto* reader = new rsttest::VectorReader(h, std::move(rows));
    RecordingStatus status;
    RstEndPtr<RstWrite> w(RstWriteBMP::create(reader, &out, dpi, dpi, rle));
    if (!w) {
        if (failure && !status.observed.empty())
            *failure = status.observed.back().code;
        reader->end();
        return {};
    }
    while (w->write() > 0) {
    }
    w.reset();
    std::unique_ptr<InputStorage> in(out.create_input_storage());
    Bytes bytes(static_cast<std::size_t>(in->size()));
    in->read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

std::uint32_t le32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

TEST(RstWriteBMP, HeadersPalettesAndRows)
{
    using rsttest::raster_header;
    // 1-bit gray at 200 dpi, two rows of 10 pixels.
    {
        const Bytes f = write_bmp(raster_header(10, 2, 1, 1, rst_color_type_gray()), {{0xFF, 0xC0}, {0x00, 0x40}}, 200);
        ASSERT_EQ(f.size(), 62u + 8u);
        EXPECT_EQ(le32(f, 10), 62u);
        EXPECT_EQ(le32(f, 2), 70u);
        EXPECT_EQ(le32(f, 38), 7874u);
        EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 62), (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
        // Bottom-up: the second row first, padded to 4 bytes with zeros.
        EXPECT_EQ(Bytes(f.begin() + 62, f.end()), (Bytes{0x00, 0x40, 0, 0, 0xFF, 0xC0, 0, 0}));
    }
    // Gray-reverse: white first.
    {
        const Bytes f = write_bmp(raster_header(8, 1, 1, 1, rst_color_type_gray_reverse()), {{0x0F}}, 96);
        ASSERT_GE(f.size(), 62u);
        EXPECT_EQ(le32(f, 38), 3780u);
        EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 62), (Bytes{255, 255, 255, 0, 0, 0, 0, 0}));
    }
    // RGB rows become blue, green, red.
    {
        const Bytes f = write_bmp(rsttest::rgb_header(2, 1), {{1, 2, 3, 4, 5, 6}}, 100);
        ASSERT_EQ(f.size(), 54u + 8u);
        EXPECT_EQ(f[28], 24);
        EXPECT_EQ(Bytes(f.begin() + 54, f.end()), (Bytes{3, 2, 1, 6, 5, 4, 0, 0}));
    }
    // A one-component colormap is written as gray entries.
    {
        RstHeader h = raster_header(4, 1, 8, 1, rst_color_type_rgb());
        const unsigned char levels[3] = {10, 20, 30};
        h.colormap = RstColormapPtr(new RstColormap(8, 1, 3, levels));
        const Bytes f = write_bmp(h, {{0, 1, 2, 1}}, 100);
        ASSERT_GE(f.size(), 54u + 12u);
        EXPECT_EQ(le32(f, 46), 3u);
        EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 66), (Bytes{10, 10, 10, 0, 20, 20, 20, 0, 30, 30, 30, 0}));
    }
    // 4-bit gray: a rising palette of 16.
    {
        const Bytes f = write_bmp(raster_header(2, 1, 4, 1, rst_color_type_gray()), {{0xF0}}, 100);
        ASSERT_GE(f.size(), 54u + 64u);
        EXPECT_EQ(f[54 + 4 * 15], 240);
    }
}

TEST(RstWriteBMP, Refusals)
{
    using rsttest::raster_header;
    struct Case {
        const char* name;
        RstHeader header;
        int dpi;
        bool rle;
        int code;
    } cases[] = {
        {"run-length 8-bit", raster_header(4, 1, 8, 1, rst_color_type_gray()), 100, true, RST_UNSUPPORTED_OPTION},
        {"run-length 4-bit", raster_header(4, 1, 4, 1, rst_color_type_gray()), 100, true, RST_UNSUPPORTED_OPTION},
        {"resolution 0", raster_header(4, 1, 8, 1, rst_color_type_gray()), 0, false, RST_UNSUPPORTED_INPUT},
        {"CMYK", raster_header(4, 1, 8, 4, rst_color_type_cmyk()), 100, false, RST_UNSUPPORTED_INPUT},
        {"16-bit gray", raster_header(4, 1, 16, 1, rst_color_type_gray()), 100, false, RST_UNSUPPORTED_INPUT},
        {"1-bit RGB", raster_header(4, 1, 1, 3, rst_color_type_rgb()), 100, false, RST_UNSUPPORTED_INPUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int failure = 1;
        Bytes row(static_cast<std::size_t>(c.header.line_bytes()), 0);
        EXPECT_TRUE(write_bmp(c.header, {row}, c.dpi, c.rle, &failure).empty());
        EXPECT_EQ(failure, c.code);
    }
}

TEST(RstWriteBMP, NetpbmAndImageMagickReadWhatIsWritten)
{
    SCAN_REQUIRE_TOOL("bmptopnm");
    SCAN_REQUIRE_TOOL("identify");
    using rsttest::raster_header;
    TempDir dir;
    struct Case {
        const char* name;
        RstHeader header;
        std::vector<Bytes> rows;
        Bytes rgb;
    } cases[] = {
        {"1-bit gray", raster_header(3, 2, 1, 1, rst_color_type_gray()), {{0xA0}, {0x40}},
         {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0}},
        {"8-bit gray", raster_header(2, 1, 8, 1, rst_color_type_gray()), {{7, 200}}, {7, 7, 7, 200, 200, 200}},
        {"RGB", rsttest::rgb_header(3, 1), {{1, 2, 3, 4, 5, 6, 7, 8, 9}}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.path("w.bmp"), write_bmp(c.header, c.rows, 150));
        ToolResult pnm = run_tool({"bmptopnm", dir.path("w.bmp")});
        ASSERT_EQ(pnm.exit_code, 0) << pnm.err;
        EXPECT_EQ(pnm_rgb(pnm.out), c.rgb);
        ToolResult id = run_tool({"identify", "-format", "%w %h %x", dir.path("w.bmp")});
        ASSERT_EQ(id.exit_code, 0) << id.err;
        EXPECT_EQ(id.out.substr(0, id.out.find(' ', id.out.find(' ') + 1)),
                  std::to_string(c.header.width) + " " + std::to_string(c.header.height));
        // The written file reads back through the reader to the same pixels.
        const Bytes file = read_file(dir.path("w.bmp"));
        ByteArrayInputStorage s(file);
        auto r = read_bmp(s);
        ASSERT_TRUE(r);
        EXPECT_EQ(rgb_rows(r.get()), c.rgb);
    }
}

} // namespace
