// Directories, file structure and the push writer, checked byte by byte and read back with libtiff.
#include <gtest/gtest.h>

#include "core/MemoryStorage.h"
#include "core/RstColorType.h"
#include "rst/support/RecordingStatus.h"
#include "rst/tiff/tiff_test_support.h"
#include "support/oracle.h"
#include "tiff/RstPushWriteTIFF.h"

using namespace tiff_test;

namespace {

// The bytes written to a memory storage.
Bytes storage_bytes(MemoryOutputStorage& out)
{
    // The write position is noted in `back` and restored at the end, so a test can look at the
    // bytes halfway through writing and then carry on from the same place.
    // UnfinishedDirectoryIsUnlinked depends on this when it compares a link with out.tell() after
    // taking a copy.
    Bytes b(static_cast<std::size_t>(out.size()));
    int back = out.tell();
    InputStorage* in = out.create_input_storage();
    in->seek(0);
    in->read(b.data(), static_cast<int>(b.size()));
    delete in;
    out.seek(back);
    return b;
}

// Low byte first, because the expected bytes built with these helpers describe little-endian
// files: 0x0102 becomes 02 01.
void put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
// Low half first, again for little-endian files: 200 becomes C8 00 00 00.
void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// One 12-byte directory entry: tag, type, count, then a 4-byte value field. A single SHORT (type
// 3) fills the first two bytes of that field and the rest is zero. For values that don't fit the
// field, the caller passes their file offset as `value`.
void entry(Bytes& b, unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value)
{
    put16(b, tag);
    put16(b, type);
    put32(b, count);
    if (type == 3 && count == 1) {
        put16(b, value);
        put16(b, 0);
    } else {
        put32(b, value);
    }
}

// The top byte is cast before the shift by 24 because an unsigned char promotes to int, and 0x80
// or more would not fit there. Nothing checks the range, so the caller must make sure that at + 3
// lies inside b.
std::uint32_t get32(const Bytes& b, std::size_t at, bool little = true)
{
    if (little)
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
    return std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Pins the whole file for the default options, so a new default tag, another order or extra
// padding shows up here. Each row of 16 pixels takes 2 bytes, which makes the page the 4 bytes
// given.
TEST(RstWriteTIFF, DefaultTagSetDirectoryIsByteExact)
{
    MemoryOutputStorage out;
    Bytes page = {0x80, 0x01, 0xFF, 0x00};
    RstPushWrite* w = RstPushWriteTIFF::create(&out, bilevel_header(16, 2), nullptr);
    ASSERT_NE(w, nullptr);
    push_lines(w, page, 16, 2);
    w->end();

    // "II" for little-endian, the number 42, and the first directory at offset 8, directly after
    // this header.
    Bytes want = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    put16(want, 15);
    entry(want, 254, 4, 1, 0);
    entry(want, 256, 4, 1, 16);
    entry(want, 257, 4, 1, 2);
    entry(want, 258, 3, 1, 1);
    entry(want, 259, 3, 1, 1);
    entry(want, 262, 3, 1, 0);
    entry(want, 266, 3, 1, 1);
    // The strip follows everything the directory needs: 2 bytes of count, 15 entries of 12 bytes
    // and a 4-byte next link make 186, and two resolutions of 8 bytes bring it to 202.
    entry(want, 273, 4, 1, 8 + 202);
    entry(want, 274, 3, 1, 1);
    entry(want, 277, 3, 1, 1);
    entry(want, 278, 4, 1, 2);
    entry(want, 279, 4, 1, 4);
    // A RATIONAL takes 8 bytes and can't sit in the value field, so the entry holds an offset. The
    // two resolutions lie right behind the 186 directory bytes, 8 bytes apart.
    entry(want, 282, 5, 1, 8 + 186);
    entry(want, 283, 5, 1, 8 + 194);
    entry(want, 296, 3, 1, 2);
    // The next-directory link is zero, which ends the chain. The resolutions 200/1 and 200/1 come
    // after it, at the offsets the entries gave.
    put32(want, 0);
    put32(want, 200);
    put32(want, 1);
    put32(want, 200);
    put32(want, 1);
    want.insert(want.end(), page.begin(), page.end());
    EXPECT_EQ(storage_bytes(out), want);
}

// Byte order applies to the header and the directory numbers but not to the pixels: 42 and the
// offset 8 appear high byte first, while the single image byte 0x5A ends the file unchanged.
TEST(RstWriteTIFF, BigEndianFileHeader)
{
    MemoryOutputStorage out;
    RstWriteTIFFOption option(200, 200, 0, 0, nullptr);
    option.byte_order = 0x4D4D;
    RstPushWrite* w = RstPushWriteTIFF::create(&out, bilevel_header(8, 1), &option);
    ASSERT_NE(w, nullptr);
    unsigned char line = 0x5A;
    EXPECT_EQ(w->write(&line), 1);
    w->end();
    Bytes b = storage_bytes(out);
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(b.back(), 0x5A);
}

// A row of 2480 pixels takes 310 bytes. With 1000 rows per strip, 3508 rows give three strips of
// 310000 bytes and a last one of 508 rows. Both 0 and 5000, which is more than the page has, end
// up as one strip of 3508 rows, but 5000 is also reported with code 202.
TEST(RstWriteTIFF, StripLayoutOfUncompressedPages)
{
    struct Case {
        unsigned rows_per_strip;
        std::vector<std::uint32_t> counts;
    } cases[] = {{0, {310 * 3508}}, {1000, {310000, 310000, 310000, 310 * 508}}, {5000, {310 * 3508}}};
    for (const Case& c : cases) {
        RecordingStatus status;
        RstWriteTIFFOption option(200, 200, 0, c.rows_per_strip, nullptr);
        // `tags` starts with 0 rows per strip, so the strip height checked below can come only
        // from `option` and the header, through rst_write_tiff_header_from_option().
        RstWriteTIFFOption tags(200, 200, 0, 0, nullptr);
        ASSERT_TRUE(rst_write_tiff_header_from_option(&tags, &option, bilevel_header(2480, 3508)));
        auto specs = tags.tile_specs();
        ASSERT_TRUE(specs);
        EXPECT_EQ(tags.strip_byte_counts, c.counts);
        MemoryOutputStorage out;
        // Leaves room for the 8-byte file header, since strip offsets count from the start of the
        // file. The first strip is then expected at 8 plus the directory size.
        out.skip(8);
        ASSERT_GT(tags.write_ifd(&out), 0u);
        std::uint32_t first = 8 + static_cast<std::uint32_t>(tags.directory().size());
        EXPECT_EQ(tags.strip_offsets[0], first);
        // Strips lie back to back: each begins where the one before it ends, with no padding
        // between them.
        for (std::size_t i = 1; i < tags.strip_offsets.size(); ++i)
            EXPECT_EQ(tags.strip_offsets[i], tags.strip_offsets[i - 1] + c.counts[i - 1]);
        EXPECT_EQ(status.has(202, "RstWriteTIFFHeader::validate_strip_attrs() -  rows_per_strip > image_length."),
                  c.rows_per_strip == 5000);
        EXPECT_EQ(tags.rows_per_strip_field, c.rows_per_strip == 1000 ? 1000u : 3508u);
    }
}

// Checks which values fit an entry and which go elsewhere, the order of the tags, and that the
// directory's size covers its out-of-line values too.
TEST(RstWriteTIFF, DirectoryValuesAndOrder)
{
    RstWriteTIFFOption tags(200, 200, 0, 0, nullptr);
    ASSERT_TRUE(tags.rst_header(bilevel_header(8, 4), true));
    tags.artist = "abcde";   // 6 bytes out of line
    tags.software = "abc";   // 4 bytes in line
    // Two strips with their own row counts. A list like this is written as tag 559 and takes the
    // place of the single RowsPerStrip value, tag 278.
    tags.strip_row_counts = {2, 2};
    ASSERT_TRUE(tags.tile_specs());
    MemoryOutputStorage out;
    out.skip(8);
    ASSERT_GT(tags.write_ifd(&out), 0u);
    Bytes b = storage_bytes(out);
    // The directory starts at offset 8 with its 2-byte entry count, so entry i begins at 10 + 12 *
    // i.
    unsigned n = b[8] | b[9] << 8;
    std::vector<unsigned> tags_written;
    for (unsigned i = 0; i < n; ++i)
        tags_written.push_back(b[10 + 12 * i] | b[11 + 12 * i] << 8);
    // TIFF requires entries in ascending tag order, and readers may rely on it.
    EXPECT_TRUE(std::is_sorted(tags_written.begin(), tags_written.end()));
    EXPECT_EQ(std::count(tags_written.begin(), tags_written.end(), 278u), 0); // StripRowCounts instead
    EXPECT_EQ(std::count(tags_written.begin(), tags_written.end(), 559u), 1);
    for (unsigned i = 0; i < n; ++i) {
        std::size_t at = 10 + 12 * i;
        unsigned tag = tags_written[i];
        if (tag == 305) {
            // The count includes the closing NUL, so "abc" has count 4 and just fits the value
            // field, where the text itself is stored.
            EXPECT_EQ(get32(b, at + 4), 4u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[at + 8]), 4), std::string("abc\0", 4));
        }
        if (tag == 315) {
            // With its NUL, "abcde" needs 6 bytes, so the field holds an offset. TIFF wants such
            // values on an even offset, which the modulo check covers.
            EXPECT_EQ(get32(b, at + 4), 6u);
            std::uint32_t off = get32(b, at + 8);
            EXPECT_EQ(off % 2, 0u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[off]), 6), std::string("abcde\0", 6));
        }
    }
    EXPECT_EQ(b.size() % 2, 0u);
    EXPECT_EQ(b.size(), 8 + tags.directory().size());

    // add() sorts by tag, and entries with an equal tag keep the order they were added in: 200
    // moves to the front, and the two 300 entries follow with values 1 and then 3.
    RstWriteTIFFImageFileDirectory dir;
    dir.add(RstWriteTIFFIFDEntry(300, 4, 1, 1));
    dir.add(RstWriteTIFFIFDEntry(200, 4, 1, 2));
    dir.add(RstWriteTIFFIFDEntry(300, 4, 1, 3));
    ASSERT_EQ(dir.entry_count(), 3u);
    EXPECT_EQ(dir.entries[0].tag, 200u);
    EXPECT_EQ(dir.entries[1].value, 1u);
    EXPECT_EQ(dir.entries[2].value, 3u);
}

// Each case changes one aspect of an option that is otherwise acceptable, so the code and message
// can be traced to that change. Code 1 with an empty message means accepted; the negative codes go
// with a false result.
TEST(RstWriteTIFF, ValidOptionFindings)
{
    struct Case {
        const char* name;
        void (*set)(RstWriteTIFFOption&);
        int code;
        const char* text;
    } cases[] = {
        {"G3 uncompressed mode", [](RstWriteTIFFOption& o) { o.compression_field = 3; o.t4_options = 2; }, -50,
         "RstWriteTIFF::valid_option() - not supported UncompressedMode in G3 or G4 compression."},
        {"JPEG strips", [](RstWriteTIFFOption& o) { o.compression_field = 6; o.rows_per_strip_field = 10; }, -50,
         "RstWriteTIFF::valid_option() - not supported multiple strips in JPEG compression(Compression=6)."},
        {"sub-sampling 2x2", [](RstWriteTIFFOption& o) { o.photometric_interpretation = 6; o.ycbcr_sub_sampling = {2, 2}; },
         -50, "RstWriteTIFF::valid_option() - not supported sub-sampling for non-jpeg."},
        {"three factors", [](RstWriteTIFFOption& o) { o.photometric_interpretation = 6; o.ycbcr_sub_sampling = {1, 1, 1}; },
         -2, "RstWriteTIFF::valid_option() - sub-sampling's size is illegal."},
        {"1x1", [](RstWriteTIFFOption& o) { o.photometric_interpretation = 6; o.ycbcr_sub_sampling = {1, 1}; }, 1, ""},
        {"no width", [](RstWriteTIFFOption& o) { o.image_width = 0; }, -2,
         "RstWriteTIFF::valid_option() - invalid parameters."},
    };
    for (const Case& c : cases) {
        RstWriteTIFFOption o(200, 200, 0, 0, nullptr);
        // The size is set before the case runs because a zero width is a finding of its own, as
        // the last case shows. It also makes 10 rows per strip mean ten strips in the JPEG case.
        o.image_width = 100;
        o.image_length = 100;
        c.set(o);
        int code = 0;
        std::string message;
        EXPECT_EQ(RstWriteTIFF::valid_option(o, code, &message), c.code == 1) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(message, c.text) << c.name;
    }
}

// Requests that create() must turn down before it writes anything: it returns null, reports a code
// under its own name, and leaves the storage empty.
TEST(RstWriteTIFF, PushWriterRefusals)
{
    RecordingStatus status;
    MemoryOutputStorage out;
    RstWriteTIFFOption jbig(200, 200, 6, 0, nullptr);
    RstWriteTIFFOption mmr(200, 200, 3, 0, nullptr);
    RstWriteTIFFOption mask(200, 200, 0, 0, nullptr);
    // NewSubfileType 0x10 together with ImageLayer {2, 1} marks the page as the mask layer of a
    // mixed-raster page.
    mask.new_subfile_type = 0x10;
    mask.image_layer = {2, 1};
    RstWriteTIFFOption one_stream(200, 200, RST_ENCODE_JPEG, 0, nullptr);
    one_stream.compression_field = 6;
    struct Case {
        const char* name;
        OutputStorage* out;
        RstHeader header;
        const RstWriteTIFFOption* option;
        int code;
    } cases[] = {
        {"no output", nullptr, bilevel_header(8, 8), nullptr, -2},
        {"JBIG of unknown length", &out, bilevel_header(8, 0), &jbig, -50},
        {"MRC mask layer", &out, bilevel_header(8, 8), &mask, -50},
        {"run lines", &out, rsttest::raster_header(8, 8, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RLE), nullptr, -3},
        {"RGB as MMR", &out, rsttest::rgb_header(8, 8), &mmr, -3},
        {"min-is-black as MMR", &out, rsttest::raster_header(8, 8, 1, 1, rst_color_type_gray()), &mmr, -3},
        {"RGB as one JPEG stream", &out, rsttest::rgb_header(8, 8), &one_stream, -3},
    };
    for (const Case& c : cases) {
        // Several cases share a code, so messages left from an earlier case could satisfy the
        // check of a later one.
        status.messages.clear();
        EXPECT_EQ(RstPushWriteTIFF::create(c.out, c.header, c.option), nullptr) << c.name;
        EXPECT_TRUE(status.has(c.code, "RstPushWriteTIFF::create()")) << c.name;
    }
    EXPECT_EQ(out.size(), 0);
}

// Bit 1 (value 2) marks one page of several and bit 0 (value 1) a reduced image. With one page
// announced, bit 1 is dropped, so 3 becomes 1. With three announced, bit 0 is dropped, so 3
// becomes 2 and 1 becomes 0; a missing page bit is not added.
TEST(RstWriteTIFF, NewSubfileTypeFollowsThePageCount)
{
    struct Case {
        int announced;
        std::uint32_t asked, written;
    } cases[] = {{1, 2, 0}, {1, 3, 1}, {3, 3, 2}, {3, 1, 0}};
    for (const Case& c : cases) {
        MemoryOutputStorage out;
        RstWriteTIFFMultiPageManager manager(&out, c.announced, 0x4949);
        RstWriteTIFFOption option(200, 200, 0, 0, nullptr);
        option.new_subfile_type = c.asked;
        RstPushWrite* w = RstPushWriteTIFF::create(&out, bilevel_header(8, 1), &option, &manager);
        ASSERT_NE(w, nullptr);
        unsigned char line = 0;
        w->write(&line);
        w->end();
        Bytes b = storage_bytes(out);
        // Entries start at offset 10, and an entry's value field lies 8 bytes into it.
        EXPECT_EQ(get32(b, 10 + 8), c.written) << c.announced << " " << c.asked; // the first entry is 254
    }
}

// One manager links pages from three separate writers with different sizes and encodings. The
// middle page is announced with height 0, meaning unknown, and its 40 lines must still be found
// when read back.
TEST(RstWriteTIFF, PagesChainedByASharedManager)
{
    scan_test::TempDir dir;
    std::string path = dir.path("three.tif");
    Bytes pages[3] = {bilevel_page(9, 5, 1), bilevel_page(33, 40, 2), bilevel_page(100, 17, 3)};
    const int widths[3] = {9, 33, 100};
    const int heights[3] = {5, 40, 17};
    {
        // This scope ends the manager first and then the storage, before libtiff opens the path.
        FileOutputStorage out(path);
        RstWriteTIFFMultiPageManager manager(&out, 3, 0x4949);
        const int types[3] = {3, 0, 1};
        for (int i = 0; i < 3; ++i) {
            RstWriteTIFFOption option(200, 200, types[i], 0, nullptr);
            RstPushWrite* w = RstPushWriteTIFF::create(&out, bilevel_header(widths[i], i == 1 ? 0 : heights[i]),
                                                       &option, &manager);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(push_lines(w, pages[i], widths[i], heights[i]), heights[i]);
            w->end();
        }
        EXPECT_EQ(manager.pages_written(), 3);
    }
    for (int i = 0; i < 3; ++i) {
        LibTiffPage p = read_with_libtiff(path, i);
        ASSERT_TRUE(p.ok) << i;
        EXPECT_EQ(p.width, static_cast<std::uint32_t>(widths[i]));
        EXPECT_EQ(p.lines, pages[i]) << i;
    }
    // Asking for a fourth directory has to fail, which shows that the last page's link ends the
    // chain.
    EXPECT_FALSE(read_with_libtiff(path, 3).ok);
}

TEST(RstWriteTIFF, UnfinishedDirectoryIsUnlinked)
{
    // The second page's directory fails after it was linked into the first: the link is taken back.
    MemoryOutputStorage out;
    {
        RstWriteTIFFMultiPageManager manager(&out, 2, 0x4949);
        RstPushWrite* w = RstPushWriteTIFF::create(&out, bilevel_header(8, 1), nullptr, &manager);
        ASSERT_NE(w, nullptr);
        unsigned char line = 0xF0;
        w->write(&line); // the file ends at an odd offset
        w->end();
        // The first page ends at 211: 8 bytes of header, 202 of directory with its resolutions,
        // and 1 byte of image. Directories must start on an even offset, so page_start() has to
        // move on before the next one.
        EXPECT_EQ(out.size() % 2, 1);
        ASSERT_TRUE(manager.page_start());
        EXPECT_EQ(out.tell() % 2, 0);
        manager.set_next_ifd_field(0, 0);
        Bytes linked = storage_bytes(out);
        // The first page's link sits behind its entry count and 15 entries, at 8 + 2 + 180 = 190.
        std::uint32_t next_field = 8 + 2 + 15 * 12;
        EXPECT_EQ(get32(linked, next_field), static_cast<std::uint32_t>(out.tell()));
        manager.set_next_ifd_field(static_cast<std::uint32_t>(out.tell()), next_field);
    }
    // Read after the manager is gone. The link must be zero again, so that a reader stops after
    // the first page and does not follow it to a directory that was never completed.
    Bytes b = storage_bytes(out);
    EXPECT_EQ(get32(b, 8 + 2 + 15 * 12), 0u);
}

// 250 rows at 100 per strip give strips of 100, 100 and 50 rows, each coded on its own. Encode
// type 3 appears in the file as Compression 4.
TEST(RstWriteTIFF, MultiStripMMRPage)
{
    scan_test::TempDir dir;
    std::string path = dir.path("mmr.tif");
    Bytes page = bilevel_page(1000, 250);
    for (std::uint32_t fill_order : {1u, 2u}) {
        RstWriteTIFFOption option(200, 200, 3, 100, nullptr);
        option.fill_order = fill_order; // 2: every strip written least significant bit first
        ASSERT_TRUE(write_page(path, page, 1000, 250, 250, &option));
        LibTiffPage p = read_with_libtiff(path);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.compression, 4);
        EXPECT_EQ(p.strips, 3u);
        EXPECT_EQ(p.rows_per_strip, 100u);
        EXPECT_EQ(p.lines, page) << fill_order;
        // With -D tiffinfo also decodes the image data, so an empty error output covers the strips
        // as well as the tags.
        scan_test::ToolResult r = scan_test::run_tool({"tiffinfo", "-D", path});
        EXPECT_EQ(r.err, "");
    }
}

// When fewer lines arrive than were declared, end() must bring the length and the strip tables
// down to what was written. The strip count is lines over rows per strip, rounded up: 150 lines at
// 100 leave 2 strips of the planned 3, and 40 lines leave 1.
TEST(RstWriteTIFF, ShortPagesAreCutToTheLinesWritten)
{
    struct Case {
        const char* name;
        int encode;
        unsigned rows_per_strip;
        int declared, lines;
        std::uint32_t strips;
    } cases[] = {
        {"MMR, three strips, 150 lines", 3, 100, 250, 150, 2},
        {"MMR, three strips, 120 lines", 3, 100, 250, 120, 2},
        {"MMR, one strip", 3, 0, 3508, 10, 1},
        {"raw, three strips, 130 lines", 0, 100, 250, 130, 2},
        {"raw, three strips, 40 lines", 0, 100, 250, 40, 1},
        {"PackBits, one strip", 10, 0, 300, 299, 1},
        {"MR, two strips", 2, 60, 100, 59, 1},
    };
    scan_test::TempDir dir;
    for (const Case& c : cases) {
        RecordingStatus status;
        std::string path = dir.path("short.tif");
        Bytes page = bilevel_page(200, c.declared);
        RstWriteTIFFOption option(200, 200, c.encode, c.rows_per_strip, nullptr);
        ASSERT_TRUE(write_page(path, page, 200, c.declared, c.lines, &option)) << c.name;
        // A short page is not an error as long as it has at least one line, so no status is
        // expected. A page with no lines is treated differently, as PageWithoutLinesIsReported
        // shows.
        EXPECT_TRUE(status.observed.empty()) << c.name;
        LibTiffPage p = read_with_libtiff(path);
        ASSERT_TRUE(p.ok) << c.name;
        EXPECT_EQ(p.length, static_cast<std::uint32_t>(c.lines)) << c.name;
        EXPECT_EQ(p.strips, c.strips) << c.name;
        EXPECT_EQ(p.lines, first_lines(page, 200, c.lines)) << c.name;
        if (scan_test::oracle_available("tiffinfo")) {
            scan_test::ToolResult r = scan_test::run_tool({"tiffinfo", "-D", path});
            EXPECT_EQ(r.exit_code, 0) << c.name;
            EXPECT_EQ(r.err, "") << c.name;
        }
    }
}

// The header declares height 0, which create() accepts as unknown length. Only at end() is it
// clear that no line came, and the first-directory offset at byte 4 of the file must then be zero.
TEST(RstWriteTIFF, PageWithoutLinesIsReported)
{
    RecordingStatus status;
    MemoryOutputStorage out;
    RstWriteTIFFOption option(200, 200, 3, 0, nullptr);
    RstPushWrite* w = RstPushWriteTIFF::create(&out, bilevel_header(64, 0), &option);
    ASSERT_NE(w, nullptr);
    w->end();
    EXPECT_TRUE(status.has(-3, "RstPushWriteTIFF::end() - fewer lines than the page's length."));
    // No directory is left to claim rows the file does not hold.
    EXPECT_EQ(get32(storage_bytes(out), 4), 0u);
}

// A page that receives no line, of known or unknown length, first or between two pages, leaves the
// chain: libtiff finds the other pages only, whole.
TEST(RstWriteTIFF, PageWithoutLinesLeavesTheChain)
{
    struct Case {
        const char* name;
        int empty_page; // 0-based
        int empty_height;
        int compression;
    } cases[] = {
        {"unknown length MMR between pages", 1, 0, 3},
        {"known length PackBits between pages", 1, 30, 10},
        {"unknown length raw first", 0, 0, 0},
        {"unknown length MMR last", 2, 0, 3},
    };
    scan_test::TempDir dir;
    for (const Case& c : cases) {
        RecordingStatus status;
        std::string path = dir.path("pages.tif");
        // Both pages that receive lines use the same image, so the checks below need not know
        // which of the three positions was left empty.
        const Bytes page = bilevel_page(40, 20, 5);
        {
            FileOutputStorage out(path);
            RstWriteTIFFMultiPageManager manager(&out, 3, 0x4949);
            for (int i = 0; i < 3; ++i) {
                RstWriteTIFFOption option(200, 200, c.compression, 0, nullptr);
                const bool empty = i == c.empty_page;
                // The empty page gets the height of its case, 0 for unknown or 30 for a declared
                // length; the other two declare the 20 lines they really receive.
                RstPushWrite* w =
                    RstPushWriteTIFF::create(&out, bilevel_header(40, empty ? c.empty_height : 20), &option, &manager);
                ASSERT_NE(w, nullptr) << c.name;
                if (!empty) {
                    EXPECT_EQ(push_lines(w, page, 40, 20), 20) << c.name;
                }
                w->end();
            }
        }
        EXPECT_TRUE(status.has(-3, "RstPushWriteTIFF::end() - fewer lines than the page's length.")) << c.name;
        // Three pages were started and one dropped, so directories 0 and 1 must be complete and
        // directory 2 must not exist.
        for (int d = 0; d < 2; ++d) {
            LibTiffPage p = read_with_libtiff(path, d);
            ASSERT_TRUE(p.ok) << c.name << " " << d;
            EXPECT_EQ(p.length, 20u) << c.name;
            EXPECT_EQ(p.lines, page) << c.name;
        }
        EXPECT_FALSE(read_with_libtiff(path, 2).ok) << c.name;
        scan_test::ToolResult r = scan_test::run_tool({"tiffinfo", path});
        EXPECT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

// A storage that stops moving backwards once told to, as a pipe or a full device would.
class ForwardOnlyStorage : public MemoryOutputStorage {
public:
    // A refused move reports 0 bytes moved. Forward moves and writes still work, so a writer fails
    // only where it goes back to patch something.
    int move(int delta) override { return forward_only && delta < 0 ? 0 : MemoryOutputStorage::move(delta); }
    bool rewind() override { return forward_only ? false : MemoryOutputStorage::rewind(); }
    // A refused seek returns the current position, so the caller can see the failure only by
    // comparing the result with the position it asked for.
    int seek(int pos) override { return forward_only && pos < tell() ? tell() : MemoryOutputStorage::seek(pos); }
    bool forward_only = false;
};

// Both cases need a value that is known only after later data has been written: the final figures
// of a page of unknown length, and the offset of a second strip, which depends on how long the
// first strip's code turned out.
TEST(RstWriteTIFF, FailedStripPatchesAreReported)
{
    Bytes page = bilevel_page(64, 30);
    struct Case {
        const char* name;
        int encode;
        unsigned rows_per_strip;
        int declared;
        const char* text;
    } cases[] = {
        {"one strip of unknown length", 3, 0, 0, "RstWriteTIFFBase::finish_strip() - can't patch strip."},
        {"second strip's offset", 3, 10, 30, "RstWriteTIFFBase::finish_strip() - can't patch strip."},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        ForwardOnlyStorage out;
        RstWriteTIFFOption option(200, 200, c.encode, c.rows_per_strip, nullptr);
        RstPushWrite* w = RstPushWriteTIFF::create(&out, bilevel_header(64, c.declared), &option);
        ASSERT_NE(w, nullptr);
        // Switched on after create(), so that the header and directory are written normally and
        // the failure falls on the strip patches.
        out.forward_only = true;
        push_lines(w, page, 64, 30);
        w->end();
        EXPECT_TRUE(status.has(-11, c.text)) << c.name;
    }
}

} // namespace

namespace {

// Copies a reader into a TIFF file with the pull writer; false when create refused.
bool copy_into_tiff(const std::string& path, RstRead* reader, const RstWriteTIFFOption& option)
{
    FileOutputStorage out(path);
    RstWriteTIFFCode* w = RstWriteTIFFCode::create(reader, &out, &option);
    if (!w)
        return false;
    // Each write() copies one step; zero or a negative result ends the loop, so an error stops the
    // copy just as the end of the data does.
    while (w->write() > 0) {
    }
    // The writer is ended while the storage is still open, since finishing a page can mean going
    // back to patch its directory.
    w->end();
    out.close();
    return true;
}

TEST(RstWriteTIFFCode, CopiesCodeAndLinesIntoStrips)
{
    scan_test::TempDir dir;
    const int width = 300, height = 45;
    Bytes page = bilevel_page(width, height, 99);

    // MMR code taken from a page the push writer made, copied undecoded into a new page.
    RstWriteTIFFOption mmr(200, 200, 3, 0, nullptr);
    ASSERT_TRUE(write_page(dir.path("source.tif"), page, width, height, height, &mmr));
    Bytes code;
    {
        TIFF* t = TIFFOpen(dir.path("source.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        // The source was written with 0 rows per strip, so strip 0 holds the code of the whole
        // page. TIFFReadRawStrip returns it without decoding.
        code.resize(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
        ASSERT_GT(TIFFReadRawStrip(t, 0, code.data(), static_cast<tmsize_t>(code.size())), 0);
        TIFFClose(t);
    }
    RstHeader coded = bilevel_header(width, height);
    // The reader's header has to say that its data is MMR already; together with encode type 3 in
    // the options, this lets the code be copied as it is.
    coded.encode_type = RST_ENCODE_MMR;
    RstWriteTIFFOption copy(300, 300, 3, 0, nullptr);
    ASSERT_TRUE(copy_into_tiff(dir.path("code.tif"), rsttest::VectorReader::code_blocks(coded, code, 100), copy));
    LibTiffPage p = read_with_libtiff(dir.path("code.tif"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.compression, 4);
    EXPECT_EQ(p.lines, page);

    // Raster lines cut into strips of 20 rows.
    std::vector<Bytes> lines;
    // A row of 300 pixels takes (300 + 7) / 8 = 38 bytes. The 45 lines at 20 rows per strip then
    // make strips of 20, 20 and 5.
    for (int y = 0; y < height; ++y)
        lines.emplace_back(page.begin() + y * 38, page.begin() + (y + 1) * 38);
    RstWriteTIFFOption raw(200, 200, 0, 20, nullptr);
    ASSERT_TRUE(copy_into_tiff(dir.path("raw.tif"), new rsttest::VectorReader(bilevel_header(width, height), lines), raw));
    p = read_with_libtiff(dir.path("raw.tif"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.strips, 3u);
    EXPECT_EQ(p.lines, page);
}

// Wraps a JPEG file made by cjpeg under Compression 6. The stream must arrive byte for byte, found
// through the JPEGInterchangeFormat offset and length tags.
TEST(RstWriteTIFFCode, JpegStreamWrappedWholeWithBytesPerStep)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    scan_test::TempDir dir;
    std::string pgm = "P5\n64 40\n255\n";
    for (int i = 0; i < 64 * 40; ++i)
        pgm.push_back(static_cast<char>(i * 7));
    scan_test::write_file(dir.path("a.pgm"), pgm);
    ASSERT_EQ(scan_test::run_tool({"cjpeg", "-outfile", dir.path("a.jpg"), dir.path("a.pgm")}).exit_code, 0);
    Bytes jpeg = scan_test::read_file(dir.path("a.jpg"));

    RstHeader coded = rsttest::gray_header(64, 40);
    coded.encode_type = RST_ENCODE_JPEG;
    RstWriteTIFFOption option(150, 150, 0, 0, nullptr);
    option.set_encode_type(RST_ENCODE_JPEG);
    option.set_compression(6);
    // The stream's full length is given in advance, and the same number is read back below as the
    // byte count tag.
    option.jpeg_interchange_format_length = static_cast<std::uint32_t>(jpeg.size());
    std::size_t copied = 0;
    {
        FileOutputStorage out(dir.path("j.tif"));
        RstWriteTIFFCode* w = RstWriteTIFFCode::create(rsttest::VectorReader::code_blocks(coded, jpeg, 1000), &out,
                                                       &option);
        ASSERT_NE(w, nullptr);
        // A step passes on at most one block of the reader, 1000 bytes here. The sum must equal
        // the stream's size, so nothing is lost or counted twice.
        for (int n; (n = w->write()) > 0;) {
            EXPECT_LE(n, 1000);
            copied += static_cast<std::size_t>(n);
        }
        w->end();
    }
    EXPECT_EQ(copied, jpeg.size());
    TIFF* t = TIFFOpen(dir.path("j.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint16_t compression = 0;
    // libtiff 4 returns these two fields as 64-bit values, so narrower variables would be overrun.
    std::uint64_t offset = 0, length = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(compression, 6);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_JPEGIFOFFSET, &offset), 1);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_JPEGIFBYTECOUNT, &length), 1);
    TIFFClose(t);
    Bytes file = scan_test::read_file(dir.path("j.tif"));
    // Both assertions must hold before std::equal, which would otherwise read beyond the end of
    // `file`.
    ASSERT_EQ(length, jpeg.size());
    ASSERT_LE(offset + length, file.size());
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), file.begin() + static_cast<std::ptrdiff_t>(offset)));
}

TEST(RstWriteTIFFCode, RefusesMissingArguments)
{
    RecordingStatus status;
    MemoryOutputStorage out;
    RstWriteTIFFOption option(200, 200, 0, 0, nullptr);
    EXPECT_EQ(RstWriteTIFFCode::create(nullptr, &out, &option), nullptr);
    auto* reader = new rsttest::VectorReader(bilevel_header(8, 1), {Bytes{0}});
    EXPECT_EQ(RstWriteTIFFCode::create(reader, &out, nullptr), nullptr);
    // The two calls, one without a reader and one without an option, must each report code -2.
    EXPECT_EQ(status.count(-2, "RstWriteTIFFCode::create()"), 2);
    // The refused create() did not take the reader over, so the test ends it itself.
    reader->end();
}

// Compression 5 passes create(), but no strip writer exists for it. write() then accepts no line,
// and end() reports the page as one without lines.
TEST(RstWriteTIFF, CompressionsWithoutStripWriterAreRefusedCleanly)
{
    RecordingStatus status;
    MemoryOutputStorage out;
    RstWriteTIFFOption lzw(200, 200, 0, 0, nullptr);
    lzw.compression_field = 5;
    RstPushWrite* w = RstPushWriteTIFF::create(&out, rsttest::gray_header(8, 2), &lzw);
    ASSERT_NE(w, nullptr);
    Bytes line(8, 0x80);
    EXPECT_EQ(w->write(line.data()), 0);
    w->end();
    EXPECT_TRUE(status.has(-3, "RstPushWriteTIFF::end() - fewer lines than the page's length."));
}

// The global parameters form a small directory of their own between the page's directory and its
// first strip, and the page's tags record where it starts.
TEST(RstWriteTIFF, GlobalParametersDirectoryFollowsThePage)
{
    RstWriteTIFFOption tags(200, 200, 0, 0, nullptr);
    ASSERT_TRUE(tags.rst_header(bilevel_header(8, 2), true));
    RstTIFFGlobalParameters params;
    params.profile_type = 2;
    params.fax_profile = 3;
    params.version_year = {'1', '9', '9', '8'};
    tags.set_global_parameters(params);
    ASSERT_TRUE(tags.tile_specs());
    MemoryOutputStorage out;
    out.skip(8);
    ASSERT_GT(tags.write_ifd(&out), 0u);
    Bytes b = storage_bytes(out);
    std::uint32_t gp = tags.global_parameters_ifd;
    EXPECT_EQ(gp % 2, 0u);
    // The page's directory starts at 8, and one pad byte is added if its size is odd: a size of
    // 203 would put this directory at 212.
    EXPECT_EQ(gp, 8 + tags.directory().size() + (tags.directory().size() & 1));
    ASSERT_GT(b.size(), gp + 2);
    // The low byte of the entry count. Three parameters were set, so three entries are expected.
    EXPECT_EQ(b[gp], 3); // ProfileType, FaxProfile, VersionYear
    // Nothing has been written after the directories yet, so the end of the storage is where the
    // first strip must begin.
    EXPECT_EQ(tags.strip_offsets[0], b.size());
}

} // namespace
