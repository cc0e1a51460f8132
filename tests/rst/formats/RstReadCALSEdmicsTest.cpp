// CALS raster and Edmics (RLC, MMR) reading: ImageMagick's CALS files and libtiff's Group 4 strips wrapped in
// the formats' headers read back as their source pages; headers made here show the limits and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/BitReverse.h"
#include "core/ByteArrayStorage.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadCALSRaster.h"
#include "formats/RstReadEdmicsMMR.h"
#include "formats/RstReadEdmicsRLC.h"
#include "formats/RstReadRaster.h"
#include "rst/codec/ccitt_support.h"
#include "rst/support/RecordingStatus.h"
#include "support/oracle.h"

namespace {

using namespace scan_test;
using Bytes = std::vector<unsigned char>;
using ccitt_test::Page;

// Writes v high byte first into bytes that must already exist, as nothing here grows b. A negative
// v goes in as two's complement, so -2 becomes FF FE; the MMR block identifiers rely on that.
void put16(Bytes& b, std::size_t at, int v)
{
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}

// Big-endian like put16, over four bytes: the shifts run 24, 16, 8, 0, so 740 is stored as 00 00
// 02 E4.
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Takes a by value and appends to that copy, so a header or file passed in stays as it was and can
// be used again for the next case.
Bytes joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Mirrors the bits inside each byte and leaves the order of the bytes alone: 0x01 becomes 0x80.
// This turns code packed from the high bit into code packed from the low bit, and back.
Bytes reversed_bits(Bytes b)
{
    rst_bit_reverse_bytes(b.data(), static_cast<int>(b.size()));
    return b;
}

// Page keeps its rows packed from the high bit with 1 as black, which is also the P4 layout, so
// the bits follow the text header without conversion.
std::string pbm_of(const Page& p)
{
    std::string s = "P4\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    s.append(p.bits.begin(), p.bits.end());
    return s;
}

// Every row of a reader of packed 1-bit rows (set = black) as a page.
Page page_of(RstRead* r)
{
    RstHeader h(r);
    EXPECT_EQ(h.bits_per_sample, 1);
    EXPECT_EQ(h.color_type, rst_color_type_gray_reverse());
    Page p(h.width, h.height);
    std::vector<unsigned char> line(static_cast<std::size_t>(r->row_bytes()));
    for (int y = 0; y < h.height; ++y) {
        // The return value is the row's byte count. A short or failed read is recorded but does
        // not stop the loop, so the caller's page comparison still runs.
        EXPECT_EQ(r->read(line.data()), p.row()) << "row " << y;
        std::memcpy(p.line(y), line.data(), static_cast<std::size_t>(p.row()));
    }
    return p;
}

// The CALS header records (the first eleven, text without the blank padding).
struct CalsRecords {
    // The position in this list is the record's place in the file, and the tests replace records
    // by index: 6 raster type, 7 orientation, 8 size, 10 notes. Adding or moving an entry would
    // break them and with_notes().
    std::vector<std::string> text = {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
                                     "srcgph: NONE",   "doccls: NONE",   "rtype: 1",       "rorient: 000,270",
                                     "rpelcnt: 000010,000003", "rdensty: 0200", "notes: NONE"};

    // Pads or cuts each record to exactly 128 bytes, with no line ends between them, so record i
    // starts at 128 * i.
    Bytes bytes() const
    {
        Bytes b;
        for (const std::string& r : text) {
            std::string padded = r;
            padded.resize(128, ' ');
            b.insert(b.end(), padded.begin(), padded.end());
        }
        // The eleven records fill 1408 bytes; 640 blanks bring the header to 2048, where the code
        // begins.
        b.resize(2048, ' ');
        return b;
    }
};

// These two texts are matched by the header reader: kUp gives bit order 1, used here with code
// packed from the low bit, and kDown gives 0, for code packed from the high bit.
const std::string kUp = "notes: This file is written by up bit ordering in a byte.";
const std::string kDown = "notes: This file is written by down bit ordering in a byte.";

// Only the size and the notes differ from the default records, so density stays 200 and
// orientation 000,270. The notes are not checked against the code: the caller must pass code in
// the bit order they state.
Bytes cals_file(const Page& p, const Bytes& code, const std::string& notes)
{
    CalsRecords r;
    char count[64];
    // A page of 301 by 70 gives "rpelcnt: 000301,000070", width first.
    std::snprintf(count, sizeof count, "rpelcnt: %06d,%06d", p.width, p.height);
    r.text[8] = count;
    r.text[10] = notes;
    return joined(r.bytes(), code);
}

// A file's notes record replaced by notes (a CALS file of 2048 header bytes or more).
Bytes with_notes(Bytes file, const std::string& notes)
{
    std::string padded = notes;
    padded.resize(128, ' ');
    // 1280 is 10 * 128, the start of the notes record. The copy overwrites the whole record, so no
    // tail of a longer old text is left behind.
    std::memcpy(file.data() + 1280, padded.data(), 128);
    return file;
}

// The three Edmics MMR descriptor blocks of an image, as an empty file's, with its size and resolutions.
struct MMRBlocks {
    // The sizes 132, 476 and 132 put the second block at 132, the third at 608 and the code at
    // 740. The blocks are public so that a test can damage one before calling bytes().
    Bytes file_desc = Bytes(132, 0), doc_desc = Bytes(476, 0), image_desc = Bytes(132, 0);

    // Each block opens with its identifier (-1, -2, -3) and version 1, and holds its own size in a
    // 32-bit field. Bytes not set here stay zero. A dpi of 0 makes the reader fall back on dpcm,
    // the dots per centimetre.
    MMRBlocks(int width, int height, int dpi, int dpcm)
    {
        put16(file_desc, 0, -1);
        put16(file_desc, 2, 1);
        put16(file_desc, 44, 1);
        put32(file_desc, 48, 132);
        put16(doc_desc, 0, -2);
        put16(doc_desc, 2, 1);
        put32(doc_desc, 468, 476);
        put16(image_desc, 0, -3);
        put16(image_desc, 2, 1);
        put16(image_desc, 6, dpi);
        put16(image_desc, 8, dpcm);
        put16(image_desc, 10, 2);
        put32(image_desc, 112, 132);
        // Height comes before width, and both are 32 bits wide, so their low halves lie at 126 and
        // 130. The refusal cases patch these halves separately.
        put32(image_desc, 124, static_cast<std::uint32_t>(height));
        put32(image_desc, 128, static_cast<std::uint32_t>(width));
    }
    Bytes bytes(const Bytes& code = {}) const { return joined(joined(joined(file_desc, doc_desc), image_desc), code); }
};

// The page's rows as Edmics run-length code: per row a run count and (start, end) pairs of its black runs.
Bytes rlc_code(const Page& p)
{
    // Collects the columns where the colour changes, then writes them as 16-bit values after the
    // run count. A row with pixels 2 to 4 black gives edges 2 and 5 and the bytes 00 01 00 02 00
    // 05; a white row is just 00 00.
    Bytes out;
    for (int y = 0; y < p.height; ++y) {
        std::vector<int> edges;
        bool black = false;
        // Runs one step past the last pixel. That step counts as white, so a run touching the
        // right edge is closed at p.width and the edges always come in pairs.
        for (int x = 0; x <= p.width; ++x) {
            // The width test must come first: at x == p.width it keeps the lookup from reading
            // beyond the row.
            const bool b = x < p.width && ((p.line(y)[x / 8] >> (7 - x % 8)) & 1);
            if (b != black)
                edges.push_back(x);
            black = b;
        }
        // Division binds tighter than the shift, so this is the high byte of the number of runs,
        // not of the number of edges.
        out.push_back(static_cast<unsigned char>(edges.size() / 2 >> 8));
        out.push_back(static_cast<unsigned char>(edges.size() / 2));
        for (int e : edges) {
            out.push_back(static_cast<unsigned char>(e >> 8));
            out.push_back(static_cast<unsigned char>(e));
        }
    }
    return out;
}

// A fixed header of 524 bytes, with the code right behind it. Height is stored before width, and
// the resolution sits far from both, at 270.
Bytes rlc_sane_header(int width, int height, int dpi)
{
    Bytes b(524, 0);
    std::memcpy(b.data(), "Sane", 4);
    put16(b, 4, height);
    put16(b, 6, width);
    put16(b, 270, dpi);
    return b;
}

// The header's length depends on entries: 24 bytes plus 8 for each, so 3 entries make 48. The
// entries themselves stay zero.
Bytes rlc_header(int width, int height, std::uint32_t resolution, std::uint32_t entries)
{
    Bytes b(24 + 8 * std::size_t{entries}, 0);
    // Copies four bytes, so the literal's closing zero is part of the magic; the "another magic"
    // case changes just that byte.
    std::memcpy(b.data(), "RLC", 4);
    put32(b, 4, 0x01020304);
    put16(b, 8, height);
    put16(b, 10, width);
    put32(b, 12, resolution);
    put32(b, 16, entries);
    // The trailing word is the header's last four bytes, so it moves with the entry count: at 20
    // with no entries, at 44 with three.
    put32(b, b.size() - 4, 0x05060708);
    return b;
}

// The page as a libtiff Group 4 strip (tiffcp -c g4), bits in each byte reversed with lsb2msb.
Bytes g4_strip(const Page& p, bool lsb2msb)
{
    TempDir dir;
    EXPECT_TRUE(ccitt_test::write_tiff(dir.path("plain.tif"), p));
    // Rows per strip is set to the page height so that the whole page lands in one strip;
    // read_raw_strip() then returns all of its code.
    std::vector<std::string> argv{"tiffcp", "-c", "g4", "-r", std::to_string(p.height)};
    if (lsb2msb)
        argv.insert(argv.end(), {"-f", "lsb2msb"});
    argv.insert(argv.end(), {dir.path("plain.tif"), dir.path("g4.tif")});
    ToolResult r = run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return ccitt_test::read_raw_strip(dir.path("g4.tif"));
}

// ImageMagick's CALS file of the page.
Bytes imagemagick_cals(const Page& p)
{
    TempDir dir;
    write_file(dir.path("a.pbm"), pbm_of(p));
    // The "cals:" prefix picks the output format explicitly instead of leaving it to the file
    // extension.
    ToolResult r = run_tool({"convert", dir.path("a.pbm"), "cals:" + dir.path("a.cals")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir.path("a.cals"));
}

std::vector<Page> source_pages()
{
    // A page one pixel wide, with rows 1 and 2 black, tests the smallest row. The 301-pixel page
    // covers a width that is no multiple of 8: its rows take 38 bytes with 3 spare bits.
    Page one(1, 5);
    one.set(0, 1);
    one.set(0, 2);
    return {ccitt_test::text_page(301, 70), ccitt_test::staircase_page(200, 40), one};
}

// The page read back through the dispatch, and described by the probe with the format code and resolution.
void expect_reads_back(const Bytes& file, const Page& page, int code, int dpi)
{
    // Probe and reader share one storage with no seek between them, so this also checks that the
    // reader still finds the start of the file after the probe has looked at it.
    ByteArrayInputStorage s(file);
    std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format.code, code);
    EXPECT_EQ(info->width, page.width);
    EXPECT_EQ(info->height, page.height);
    EXPECT_EQ(info->x_resolution, dpi);
    EXPECT_EQ(info->y_resolution, dpi);
    // CALS and Edmics MMR files both carry MMR code, so only the run-length format expects a
    // different encode type.
    EXPECT_EQ(info->encode_type, code == RstImageFormat::EDMICS_RLC ? RST_ENCODE_EDMICS_RLC : RST_ENCODE_MMR);
    RstEndPtr<RstRead> r(RstReadRaster::create(&s, 1));
    ASSERT_TRUE(r);
    EXPECT_TRUE(page_of(r.get()) == page);
    Bytes line(static_cast<std::size_t>(r->row_bytes()));
    // Once all rows are out, a further read must return 0 rather than an error or another row.
    EXPECT_EQ(r->read(line.data()), 0);
}

// The second argument picks the number by its place between commas. Leading blanks are skipped,
// reading stops at the first non-digit, and a missing number gives 0. A value above 2147483647
// gives -1, but leading zeros do not count towards that limit.
TEST(RstReadCALSRaster, FieldNumbers)
{
    struct Case {
        const char* record;
        int n;
        int value;
    } cases[] = {
        {"rpelcnt: 001728,002200", 0, 1728}, {"rpelcnt: 001728,002200", 1, 2200}, {"rdensty: 0200", 0, 200},
        {"rorient:   90,270", 0, 90},        {"rpelcnt: 12x,5", 0, 12},            {"rtype", 0, 0},
        {"rpelcnt: 5", 1, 0},                {"rpelcnt: 2147483647,1", 0, 2147483647},
        {"rpelcnt: 2147483648,1", 0, -1},    {"rpelcnt: 1,000000000000000000000000009", 1, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cals_field_int(c.record, c.n), c.value) << c.record << " " << c.n;
}

// A wrong label or a short header means another format and stays silent; once the labels fit, an
// unusable value is a refusal that gets reported. The lines value 4294967306 is 2^32 + 10, which
// would pass for 10 if it were cut to 32 bits.
TEST(RstReadCALSRaster, HeadersAndTheirRefusals)
{
    struct Case {
        const char* name;
        int record;
        const char* text;
        int status;
        // The cuts aim at particular records: 1300 falls in the notes (1280 to 1407), 1100 in the
        // size (1024 to 1151), and 2047 is one byte short of a full header.
        std::size_t cut = 0; // header bytes kept, 0 = all
    } cases[] = {
        {"size", 8, "rpelcnt: 001728,002200", 1},
        {"orientation 0 270", 7, "rorient: 000,270", 1},
        {"orientation 90 180", 7, "rorient: 090,180", RST_INCONSISTENT},
        {"orientation 45 270", 7, "rorient: 45,270", RST_INCONSISTENT},
        {"raster type 5", 6, "rtype: 5", RST_INCONSISTENT},
        {"upper-case label", 0, "SRCDOCID: NONE", RST_NOT_THIS_FORMAT},
        {"second label", 1, "dstdocid:NONE", RST_NOT_THIS_FORMAT},
        {"no width", 8, "rpelcnt: 000000,002200", RST_UNSUPPORTED_INPUT},
        {"no lines", 8, "rpelcnt: 001728", RST_UNSUPPORTED_INPUT},
        {"width beyond an int", 8, "rpelcnt: 99999999999,000010", RST_UNSUPPORTED_INPUT},
        {"lines beyond an int", 8, "rpelcnt: 000010,4294967306", RST_UNSUPPORTED_INPUT},
        {"cut in the filler", 8, "rpelcnt: 001728,002200", RST_NOT_THIS_FORMAT, 2047},
        {"cut in the notes", 8, "rpelcnt: 001728,002200", RST_NOT_THIS_FORMAT, 1300},
        {"cut in the size", 8, "rpelcnt: 001728,002200", RST_NOT_THIS_FORMAT, 1100},
        {"cut in the first record", 8, "rpelcnt: 001728,002200", RST_NOT_THIS_FORMAT, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh records for each case, so the one replaced record is the only difference from a
        // header that is accepted.
        CalsRecords r;
        r.text[static_cast<std::size_t>(c.record)] = c.text;
        Bytes file = r.bytes();
        if (c.cut)
            file.resize(c.cut);
        ByteArrayInputStorage s(file);
        RstReadCALSRasterHeader h(&s, RstCALSRasterTypes::BIT_ORDER_FROM_NOTES);
        EXPECT_EQ(h.status, c.status);
        if (c.status == RST_OK) {
            // A header that was read leaves the storage at the first byte of code; the readers
            // depend on this when they are handed a finished header.
            EXPECT_EQ(s.tell(), 2048);
            EXPECT_EQ(h.density, 200);
            // The record is kept whole, label and blank padding included, hence 128 characters and
            // the substr in the next check.
            EXPECT_EQ(h.srcdocid.size(), 128u);
            EXPECT_EQ(h.srcdocid.substr(0, 14), "srcdocid: NONE");
        }
        // The probe: not this format quietly, refusals reported with the reader's name.
        RecordingStatus status;
        // The header above has already consumed the storage, and the probe reads from the current
        // position.
        s.seek(0);
        std::unique_ptr<RstReadCALSRasterHeader> probed(RstReadCALSRaster::private_header(&s));
        EXPECT_EQ(probed != nullptr, c.status == RST_OK);
        if (c.status == RST_NOT_THIS_FORMAT || c.status == RST_OK)
            EXPECT_TRUE(status.messages.empty());
        else
            EXPECT_TRUE(status.has(c.status, "RstReadCALSRaster"));
    }
    CalsRecords r;
    r.text[8] = "rpelcnt: 001728,002200";
    const Bytes file = r.bytes();
    ByteArrayInputStorage s(file);
    RstReadCALSRasterHeader h(&s, 3);
    EXPECT_EQ(h.pixels_per_line, 1728);
    EXPECT_EQ(h.number_of_lines, 2200);
    RstHeader rh = h.rst_header();
    EXPECT_EQ(rh.encode_type, RST_ENCODE_MMR);
    EXPECT_EQ(rh.color_type, rst_color_type_gray_reverse());
}

// Argument 3 asks for the order in the notes: 1 for up, 0 for down, 2 when they state neither.
// Other arguments are stored unchanged, even 5, and win over the notes.
TEST(RstReadCALSRaster, BitOrderFromTheNotes)
{
    struct Case {
        std::string notes;
        int argument;
        int bit_order;
    } cases[] = {
        {kUp, 3, 1}, {kDown, 3, 0}, {"notes: NONE", 3, 2}, {kUp, 0, 0}, {"notes: NONE", 1, 1}, {kUp, 5, 5},
    };
    for (const Case& c : cases) {
        CalsRecords r;
        r.text[10] = c.notes;
        const Bytes file = r.bytes();
        ByteArrayInputStorage s(file);
        RstReadCALSRasterHeader h(&s, c.argument);
        EXPECT_EQ(h.status, 1);
        EXPECT_EQ(h.bit_order, c.bit_order) << c.notes << " " << c.argument;
    }
}

// Runs the same pages through each pairing of bit packing and notes, so a reader that ignored the
// notes would fail at least one of them.
TEST(RstReadCALSRaster, ImageMagickAndLibtiffCodeReadsBackAsThePBM)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("tiffcp");
    for (const Page& page : source_pages()) {
        SCOPED_TRACE(std::to_string(page.width) + "x" + std::to_string(page.height));
        const Bytes im = imagemagick_cals(page);
        // The steps below overwrite the notes record and split the file at 2048, which needs a
        // full header with some code behind it.
        ASSERT_GT(im.size(), 2048u);
        {
            SCOPED_TRACE("ImageMagick");
            expect_reads_back(im, page, RstImageFormat::CALS, 200);
        }
        {
            SCOPED_TRACE("ImageMagick, reversed, up");
            Bytes up = with_notes(im, kUp);
            // The code has to be copied out before the resize on the next line drops it from the
            // buffer.
            Bytes code(up.begin() + 2048, up.end());
            up.resize(2048);
            expect_reads_back(joined(up, reversed_bits(code)), page, RstImageFormat::CALS, 200);
        }
        {
            SCOPED_TRACE("tiffcp lsb2msb, up");
            expect_reads_back(cals_file(page, g4_strip(page, true), kUp), page, RstImageFormat::CALS, 200);
        }
        {
            SCOPED_TRACE("tiffcp, down");
            expect_reads_back(cals_file(page, g4_strip(page, false), kDown), page, RstImageFormat::CALS, 200);
        }
        // The bit order argument overrides the notes; the header may be left to the reader.
        const Bytes unstated = cals_file(page, g4_strip(page, true), "notes: NONE");
        // With notes that state no order, only the argument 1 passed to create() tells the reader
        // that this strip is packed from the low bit.
        ByteArrayInputStorage s(unstated);
        RstEndPtr<RstRead> r(RstReadCALSRaster::create(&s, nullptr, 1));
        ASSERT_TRUE(r);
        EXPECT_TRUE(page_of(r.get()) == page);
        // Reading the page moved the storage on. The header must be parsed from the start again,
        // and that leaves the storage at 2048, where the converting reader begins.
        s.seek(0);
        std::unique_ptr<RstReadCALSRasterHeader> h(RstReadCALSRaster::private_header(&s));
        ASSERT_TRUE(h);
        // The header stays owned by h, which is declared first and therefore outlives the reader
        // made from it.
        RstEndPtr<RstRead> rle(RstReadCALSRasterAndConvertToRLE::create(&s, h.get(), 1));
        ASSERT_TRUE(rle);
        EXPECT_EQ(RstHeader(rle.get()).encode_type, RST_ENCODE_RLE);
    }
}

TEST(RstReadEdmicsMMR, LibtiffStripsInTheBlocksReadBack)
{
    SCAN_REQUIRE_TOOL("tiffcp");
    for (const Page& page : source_pages()) {
        SCOPED_TRACE(std::to_string(page.width) + "x" + std::to_string(page.height));
        // The strip is packed from the low bit, the order this reader expects; unlike the CALS
        // reader it takes no bit order argument.
        const Bytes code = g4_strip(page, true);
        const int mmr = RstImageFormat::EDMICS_MMR;
        expect_reads_back(MMRBlocks(page.width, page.height, 400, 0).bytes(code), page, mmr, 400);
        // 0 dpi and 118 dots per centimetre: 299.72 dpi, rounded.
        expect_reads_back(MMRBlocks(page.width, page.height, 0, 118).bytes(code), page, mmr, 300);
        const Bytes file = MMRBlocks(page.width, page.height, 0, 118).bytes(code);
        ByteArrayInputStorage s(file);
        // With no header given, create() parses the three blocks itself from the current position.
        RstEndPtr<RstRead> r(RstReadEdmicsMMR::create(&s, nullptr));
        ASSERT_TRUE(r);
        EXPECT_TRUE(page_of(r.get()) == page);
    }
}

// The first block decides whether the file is this format, so a fault there is silent. A fault in
// the second or third block, or in the size, is reported as unsupported.
TEST(RstReadEdmicsMMR, BlocksAndTheirRefusals)
{
    struct Case {
        const char* name;
        int block; // 0, 1, 2: file, document, image descriptor
        std::size_t at;
        int value;
        int status;
    } cases[] = {
        {"as made", 0, 44, 1, RST_OK},
        {"first block version 2", 0, 2, 2, RST_NOT_THIS_FORMAT},
        {"first block identifier -4", 0, 0, -4, RST_NOT_THIS_FORMAT},
        {"second block identifier -3", 1, 0, -3, RST_UNSUPPORTED_INPUT},
        {"third block version 0", 2, 2, 0, RST_UNSUPPORTED_INPUT},
        {"width 0", 2, 130, 0, RST_UNSUPPORTED_INPUT},
        {"width 1,114,132", 2, 128, 17, RST_UNSUPPORTED_INPUT},
        {"height negative", 2, 124, -1, RST_UNSUPPORTED_INPUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MMRBlocks m(20, 10, 200, 0);
        // These point into m, so the patch below is in place before m.bytes() joins the blocks.
        Bytes* block[] = {&m.file_desc, &m.doc_desc, &m.image_desc};
        // Replaces 16 bits only. Writing 17 at 128 changes the high half of the width and leaves
        // 20 in the low half: 17 * 65536 + 20 = 1,114,132.
        put16(*block[c.block], c.at, c.value);
        // Only the height case uses -1. Filling the low half as well makes the 32-bit field -1;
        // without this it would be FFFF000A, or -65526.
        if (c.value == -1)
            put16(*block[c.block], c.at + 2, -1);
        const Bytes file = m.bytes();
        ByteArrayInputStorage s(file);
        RstReadEdmicsMMRHeader h(&s);
        EXPECT_EQ(h.status, c.status);
        RecordingStatus status;
        s.seek(0);
        std::unique_ptr<RstReadEdmicsMMRHeader> probed(RstReadEdmicsMMR::private_header(&s));
        EXPECT_EQ(probed != nullptr, c.status == RST_OK);
        if (c.status == RST_UNSUPPORTED_INPUT)
            EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstReadEdmicsMMR"));
        else
            EXPECT_TRUE(status.messages.empty());
        if (probed) {
            // 132 + 476 + 132 bytes: the storage stands at the start of the code.
            EXPECT_EQ(s.tell(), 740);
            EXPECT_EQ(probed->image_desc.width, 20);
            EXPECT_EQ(probed->image_desc.height, 10);
            EXPECT_EQ(probed->resolution(), 200);
            EXPECT_EQ(probed->doc_desc.length, 476u);
        }
    }
    // Cut inside any block: not taken, and nothing said.
    const Bytes whole = MMRBlocks(20, 10, 200, 0).bytes();
    // 131, 607 and 739 each stop one byte before the end of a block; 3 and 134 stop just after the
    // start of the first and second.
    for (std::size_t n : {std::size_t(3), std::size_t(131), std::size_t(134), std::size_t(607), std::size_t(739)}) {
        RecordingStatus status;
        Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        ByteArrayInputStorage s(cut);
        EXPECT_EQ(RstReadEdmicsMMRHeader(&s).status, RST_IO) << n;
        s.seek(0);
        EXPECT_EQ(RstReadEdmicsMMR::private_header(&s), nullptr);
        EXPECT_TRUE(status.messages.empty()) << n;
    }
}

// The same code goes behind both kinds of header, so a difference in the result can only come from
// the header parsing.
TEST(RstReadEdmicsRLC, HandBuiltLinesInBothHeadersReadBack)
{
    for (const Page& page : source_pages()) {
        SCOPED_TRACE(std::to_string(page.width) + "x" + std::to_string(page.height));
        const Bytes code = rlc_code(page);
        expect_reads_back(joined(rlc_sane_header(page.width, page.height, 300), code), page,
                          RstImageFormat::EDMICS_RLC, 300);
        // Three entries: the data start at 48; only the low 16 bits of the resolution word count.
        const Bytes file = joined(rlc_header(page.width, page.height, 0x00010096, 3), code);
        // The low half of the resolution word is 0x0096, which is 150; the 1 in the upper half
        // must not show.
        expect_reads_back(file, page, RstImageFormat::EDMICS_RLC, 150);
        ByteArrayInputStorage s(file);
        std::unique_ptr<RstReadEdmicsRLCHeader> h(RstReadEdmicsRLC::private_header(&s));
        ASSERT_TRUE(h);
        // 24 bytes plus 3 entries of 8.
        EXPECT_EQ(s.tell(), 48);
        EXPECT_EQ(h->leading_word, 0x01020304u);
        EXPECT_EQ(h->trailing_word, 0x05060708u);
        EXPECT_EQ(h->entry_count, 3u);
        RstEndPtr<RstRead> rle(RstReadEdmicsRLCAndConvertToRLE::create(&s, h.get()));
        ASSERT_TRUE(rle);
        EXPECT_EQ(RstHeader(rle.get()).encode_type, RST_ENCODE_RLE);
    }
}

// An entry count of 0x0FFFFFFD puts the data at 24 + 8 * n = 2^31, one more than an int holds;
// 0x20000000 times 8 wraps to 0 in 32 bits and would look like an empty table. A count of 100 is a
// legal position, 824, but lies beyond the 24 bytes present, so it is a read error instead.
TEST(RstReadEdmicsRLC, HeadersAndTheirRefusals)
{
    struct Case {
        const char* name;
        Bytes file;
        int status;
    } cases[] = {
        {"sane", rlc_sane_header(10, 4, 200), RST_OK},
        {"rlc", rlc_header(10, 4, 200, 0), RST_OK},
        {"another magic", [] { Bytes b = rlc_header(10, 4, 200, 0); b[3] = '1'; return b; }(), RST_NOT_THIS_FORMAT},
        {"lower-case magic", [] { Bytes b = rlc_sane_header(10, 4, 200); b[0] = 's'; return b; }(),
         RST_NOT_THIS_FORMAT},
        {"width 0", rlc_sane_header(0, 4, 200), RST_UNSUPPORTED_INPUT},
        {"height 0", rlc_header(10, 0, 200, 0), RST_UNSUPPORTED_INPUT},
        // 8 x n reaching past 31-bit positions, and wrapping 32 bits.
        {"entries to 2^31", [] { Bytes b = rlc_header(10, 4, 200, 0); put32(b, 16, 0x0FFFFFFD); return b; }(),
         RST_UNSUPPORTED_INPUT},
        {"entries wrapping", [] { Bytes b = rlc_header(10, 4, 200, 0); put32(b, 16, 0x20000000); return b; }(),
         RST_UNSUPPORTED_INPUT},
        {"entries past the end", [] { Bytes b = rlc_header(10, 4, 200, 0); put32(b, 16, 100); return b; }(), RST_IO},
        {"sane cut", [] { Bytes b = rlc_sane_header(10, 4, 200); b.resize(523); return b; }(), RST_IO},
        {"rlc cut", [] { Bytes b = rlc_header(10, 4, 200, 0); b.resize(15); return b; }(), RST_IO},
        {"magic cut", Bytes{'S', 'a', 'n'}, RST_NOT_THIS_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteArrayInputStorage s(c.file);
        RstReadEdmicsRLCHeader h(&s);
        EXPECT_EQ(h.status, c.status);
        RecordingStatus status;
        s.seek(0);
        std::unique_ptr<RstReadEdmicsRLCHeader> probed(RstReadEdmicsRLC::private_header(&s));
        EXPECT_EQ(probed != nullptr, c.status == RST_OK);
        // Only unsupported values are reported. A truncated header sets RST_IO on the header
        // object, yet the probe stays silent about it.
        if (c.status == RST_UNSUPPORTED_INPUT)
            EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstReadEdmicsRLC"));
        else
            EXPECT_TRUE(status.messages.empty());
        if (probed) {
            EXPECT_EQ(probed->width, 10);
            EXPECT_EQ(probed->height, 4);
            EXPECT_EQ(probed->resolution, 200);
            // These files are header only, so a probe that stops right behind the header stands at
            // the end: 524 for the one kind, 24 for the other.
            EXPECT_EQ(s.tell(), static_cast<int>(c.file.size()));
        }
    }
}

TEST(RstReadCALSEdmics, FactoryRefusalsNameTheirEntry)
{
    // Must exist before the table below: the factories run while the table is being initialised,
    // and their reports have to land here.
    RecordingStatus status;
    const Bytes none(16, 0);
    ByteArrayInputStorage s(none);
    ByteArrayInputStorage closed(none);
    // A closed storage is a valid pointer, yet the factories must refuse it the same way as a null
    // one.
    closed.close();
    RstReadCALSRasterHeader cals(&s, 3);
    s.seek(0);
    RstReadEdmicsRLCHeader rlc(&s);
    s.seek(0);
    RstReadEdmicsMMRHeader mmr(&s);
    // The made pointers have no owner because each is expected to be null.
    struct Case {
        RstRead* made;
        int code;
        const char* text;
    } cases[] = {
        {RstReadCALSRaster::create(nullptr, &cals, 3), RST_INVALID_ARGUMENT, "RstReadCALSRaster::create()"},
        {RstReadCALSRaster::create(&closed, &cals, 3), RST_INVALID_ARGUMENT, "RstReadCALSRaster::create()"},
        {RstReadEdmicsRLC::create(nullptr, &rlc), RST_INVALID_ARGUMENT, "RstReadEdmicsRLC::create()"},
        {RstReadEdmicsMMR::create(&closed, &mmr), RST_INVALID_ARGUMENT, "RstReadEdmicsMMR::create()"},
        {RstReadCALSRaster::create(&s, nullptr, 3), RST_NOT_THIS_FORMAT, "RstReadCALSRaster::create()"},
        {RstReadEdmicsRLC::create(&s, nullptr), RST_NOT_THIS_FORMAT, "RstReadEdmicsRLC::create()"},
        {RstReadEdmicsMMR::create(&s, nullptr), RST_NOT_THIS_FORMAT, "RstReadEdmicsMMR::create()"},
        {RstReadCALSRasterAndConvertToRLE::create(&s, nullptr, 3), RST_INVALID_ARGUMENT,
         "RstReadCALSRasterAndConvertToRLE::create()"},
        {RstReadCALSRasterAndConvertToRLE::create(&s, &cals, 2), RST_INVALID_ARGUMENT,
         "RstReadCALSRasterAndConvertToRLE::create()"},
        {RstReadEdmicsRLCAndConvertToRLE::create(&closed, &rlc), RST_INVALID_ARGUMENT,
         "RstReadEdmicsRLCAndConvertToRLE::create()"},
        {RstReadEdmicsMMRAndConvertToRLE::create(&s, nullptr), RST_INVALID_ARGUMENT,
         "RstReadEdmicsMMRAndConvertToRLE::create()"},
        {nullptr, RST_INVALID_ARGUMENT, "RstReadCALSRaster"},
    };
    // Has to come before the loop: the last row of the table makes no call of its own and looks
    // for the report of this one.
    EXPECT_EQ(RstReadCALSRaster::private_header(nullptr), nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(c.made, nullptr) << c.text;
        EXPECT_TRUE(status.has(c.code, c.text)) << c.text;
    }
}

// Each file and its prefixes through both entry points: the file's own format or nothing, and never a
// report that the default observer would throw (the dispatch's own "not recognised" aside).
void expect_own_format_or_silence(const Bytes& whole, int code)
{
    // Keeps the header of the complete file beyond the block below; prefixes that are still
    // accepted are compared with it.
    RstHeader full;
    {
        ByteArrayInputStorage s(whole);
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
        ASSERT_TRUE(info);
        full = *info;
    }
    std::vector<std::size_t> cuts;
    // Tries each length from 0 to 48, where the magics and first fields lie, then moves on in
    // steps of 29: 77, 106 and so on.
    for (std::size_t n = 0; n <= whole.size(); n += n < 48 ? 1 : 29)
        cuts.push_back(n);
    for (std::size_t n : {131, 132, 135, 136, 607, 608, 611, 612, 739, 740, 1279, 2047, 2048, 2049})
        cuts.push_back(n);
    // Needs a file that is not empty, otherwise the unsigned subtraction would wrap.
    cuts.push_back(whole.size() - 1);
    cuts.push_back(whole.size());
    for (std::size_t n : cuts) {
        if (n > whole.size())
            continue;
        SCOPED_TRACE("prefix " + std::to_string(n));
        Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        ByteArrayInputStorage s(prefix);
        RecordingStatus status;
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
        // No result is fine for a prefix; a result naming another format is not.
        if (info) {
            EXPECT_EQ(info->format.code, code);
        }
        EXPECT_TRUE(status.observed.empty());
        s.seek(0);
        RstEndPtr<RstRead> r(RstReadRaster::create(&s, 1));
        if (r) {
            RstHeader h(r.get());
            // A prefix may keep its header and lose part of its data. Such a file can still open,
            // so only the size is compared and no row is read.
            EXPECT_EQ(h.width, full.width);
            EXPECT_EQ(h.height, full.height);
            EXPECT_TRUE(status.observed.empty());
        } else {
            // The assertion also guards the front() calls below; when it fails, the remaining
            // prefixes of this file are not tried.
            ASSERT_EQ(status.observed.size(), 1u);
            EXPECT_EQ(status.observed.front().message, "RstReadRaster::create()");
            EXPECT_EQ(status.observed.front().code, RST_NOT_THIS_FORMAT);
        }
    }
}

TEST(RstReadCALSEdmics, ProbeConfusion)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("tiffcp");
    SCAN_REQUIRE_TOOL("pnmtorast");
    const Page page = ccitt_test::text_page(120, 40);
    const Bytes im = imagemagick_cals(page);
    TempDir dir;
    // Written before the table, whose lambdas are called in place and read this file while the
    // table is being built.
    write_file(dir.path("a.pbm"), pbm_of(page));
    struct Case {
        const char* name;
        Bytes file;
        int code;
    } cases[] = {
        {"cals", im, RstImageFormat::CALS},
        {"cals up", cals_file(page, g4_strip(page, true), kUp), RstImageFormat::CALS},
        {"edmics mmr", MMRBlocks(page.width, page.height, 200, 0).bytes(g4_strip(page, true)),
         RstImageFormat::EDMICS_MMR},
        {"edmics rlc sane", joined(rlc_sane_header(page.width, page.height, 200), rlc_code(page)),
         RstImageFormat::EDMICS_RLC},
        {"edmics rlc", joined(rlc_header(page.width, page.height, 200, 3), rlc_code(page)), RstImageFormat::EDMICS_RLC},
        {"png", [&] {
             run_tool({"convert", dir.path("a.pbm"), "-type", "Palette", dir.path("a.png")});
             return read_file(dir.path("a.png"));
         }(),
         RstImageFormat::PNG},
        {"sun", [&] {
             // The shell is needed because pnmtorast writes to standard output, which has to be
             // redirected into the file.
             run_tool({"sh", "-c", "pnmtorast -rle " + dir.path("a.pbm") + " > " + dir.path("a.ras")});
             return read_file(dir.path("a.ras"));
         }(),
         RstImageFormat::SUN_RASTER},
        {"sun 8 bits", [&] {
             // The detour through pbmtopgm yields gray samples, so the Sun raster holds 8 bits per
             // pixel rather than 1.
             run_tool({"sh", "-c",
                       "pbmtopgm 1 1 " + dir.path("a.pbm") + " | pnmtorast -standard > " + dir.path("b.ras")});
             return read_file(dir.path("b.ras"));
         }(),
         RstImageFormat::SUN_RASTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        expect_own_format_or_silence(c.file, c.code);
    }
}

} // namespace
