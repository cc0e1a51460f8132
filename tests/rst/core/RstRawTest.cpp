// Raw rows against files written and read by netpbm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "core/ByteArrayStorage.h"
#include "core/FileStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstReadCode.h"
#include "core/RstReadRaw.h"
#include "core/RstWriteColormap.h"
#include "core/RstWriteMemory.h"
#include "core/RstWriteRaw.h"
#include "core/StreamDecorator.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "support/oracle.h"

namespace {

// What a shell command prints, as bytes; exit_code receives its status.
std::vector<unsigned char> shell_output(const std::string& command, int* exit_code = nullptr)
{
    // The command goes through a shell so that callers can use pipes and redirections. Only what
    // the tool result holds in `out` comes back, and a caller that wants pure image bytes sends
    // stderr to /dev/null itself.
    scan_test::ToolResult r = scan_test::run_tool({"sh", "-c", command});
    if (exit_code)
        *exit_code = r.exit_code;
    return std::vector<unsigned char>(r.out.begin(), r.out.end());
}

// Runs the command for its status alone and drops its output. The tests use it where the command
// itself redirects its result to a file.
int shell_rc(const std::string& command)
{
    int rc = -1;
    shell_output(command, &rc);
    return rc;
}

} // namespace

using rsttest::gray_header;
using rsttest::raster_header;
using rsttest::rgb_header;
using rsttest::VectorReader;

namespace {

// A linear congruential generator whose arithmetic wraps modulo 2^32, so one seed gives the same
// bytes in each run and a failure can be repeated. Bits 16 to 23 are taken because the low bits of
// such a generator repeat after very short periods.
std::vector<unsigned char> pattern(std::size_t n, std::uint32_t seed)
{
    std::vector<unsigned char> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    return v;
}

// Builds a binary PPM in memory: a text header, then the samples with no row padding. The rgb
// vector must hold w * h * 3 bytes, since nothing here checks its size against the header.
std::vector<unsigned char> ppm(int w, int h, const std::vector<unsigned char>& rgb)
{
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<unsigned char> f(head.begin(), head.end());
    f.insert(f.end(), rgb.begin(), rgb.end());
    return f;
}

// The top byte is widened to unsigned before its shift, because a byte of 128 or more shifted by
// 24 would reach the sign bit of int. The caller must have at + 3 inside the vector.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// Appends the low byte first: 54 becomes 36 00 00 00 in hex. The value is unsigned, so the shifts
// bring in zeros.
void put_le32(std::vector<unsigned char>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Every row the reader hands out, concatenated.
std::vector<unsigned char> read_all(RstRead* r)
{
    // The buffer is sized by row_bytes(), which leaves out the stride's padding, so the result can
    // be compared directly with tightly packed pixels.
    std::vector<unsigned char> all, row(static_cast<std::size_t>(r->row_bytes()));
    // The loop stops on 0, the end of the rows, and also on a negative result. A failure therefore
    // shows up as a result that is too short, not as an endless loop.
    for (int n; (n = r->read(row.data())) > 0;)
        all.insert(all.end(), row.begin(), row.begin() + n);
    return all;
}

// BMP keeps 24-bit pixels as blue, green, red. Swapping the outer bytes of each triple is its own
// inverse, so the same function serves both directions, and the writer test uses it to go from RGB
// to BGR.
std::vector<unsigned char> bgr_to_rgb(std::vector<unsigned char> v)
{
    for (std::size_t i = 0; i + 2 < v.size(); i += 3)
        std::swap(v[i], v[i + 2]);
    return v;
}

} // namespace

// ppmtobmp stores rows bottom-up, padded to 4 bytes: read bottom-up they are the image, read top-down they
// are the image flipped (pnmflip -tb).
TEST(RstReadRaw, BmpPixelArrayOfNetpbmBottomUpAndTopDown)
{
    SCAN_REQUIRE_TOOL("ppmtobmp");
    scan_test::TempDir dir;
    // The widths cover different paddings: 1 pixel is 3 bytes padded to 4, 5 pixels are 15 padded
    // to 16, 37 are 111 padded to 112, and 1000 are 3000 bytes with no padding.
    for (int w : {1, 5, 37, 1000}) {
        SCOPED_TRACE(w);
        const int h = 23;
        auto rgb = pattern(static_cast<std::size_t>(w) * h * 3, static_cast<std::uint32_t>(w));
        scan_test::write_file(dir.path("a.ppm"), ppm(w, h, rgb));
        std::string bmp = dir.path("a.bmp");
        ASSERT_EQ(shell_rc("ppmtobmp -bpp=24 '" + dir.path("a.ppm") + "' > '" + bmp + "' 2>/dev/null"), 0);
        auto file = scan_test::read_file(bmp);
        // A BMP file stores the position of its pixel array as a little-endian 32-bit number at
        // byte 10. Reading it from there keeps the test independent of the header size that
        // ppmtobmp chooses.
        int offset = static_cast<int>(le32(file, 10));
        // Adding 3 and clearing the two low bits rounds up to a multiple of 4: for w = 5, 15 + 3 =
        // 18 becomes 16.
        int stride = (w * 3 + 3) & ~3;

        FileInputStorage in(bmp);
        // The reader takes the storage's current position as the start of the raster, so the seek
        // has to come before create().
        in.seek(offset);
        RstReadRaw* r = RstReadRaw::create(&in, rgb_header(w, h), stride, true, false);
        ASSERT_NE(r, nullptr);
        // The row size reported is that of the pixels, not of the stride; callers size their
        // buffers by it.
        EXPECT_EQ(r->row_bytes(), w * 3);
        EXPECT_EQ(bgr_to_rgb(read_all(r)), rgb);
        r->end();

        // The first reader has moved the shared storage, so it is put back to the pixel array
        // before a second reader is made on it.
        in.seek(offset);
        r = RstReadRaw::create(&in, rgb_header(w, h), stride, false, false);
        ASSERT_NE(r, nullptr);
        auto flipped = shell_output("pnmflip -tb '" + dir.path("a.ppm") + "'");
        // The tool's output begins with a PPM header. Taking the last rgb.size() bytes leaves just
        // the pixels, whatever the length of that header.
        std::vector<unsigned char> want(flipped.end() - static_cast<long>(rgb.size()), flipped.end());
        EXPECT_EQ(bgr_to_rgb(read_all(r)), want);
        r->end();
    }
}

// Rows written bottom-up with a padded stride behind a BMP header of our own are read back by bmptoppm.
TEST(RstWriteRaw, BottomUpPaddedRowsReadByNetpbm)
{
    SCAN_REQUIRE_TOOL("bmptoppm");
    scan_test::TempDir dir;
    // A row is 31 * 3 = 93 bytes and the stride 96, so each stored row ends in 3 bytes of padding.
    // The file should take 54 + 96 * 17 = 1686 bytes.
    const int w = 31, h = 17, stride = (w * 3 + 3) & ~3;
    auto rgb = pattern(static_cast<std::size_t>(w) * h * 3, 99);
    std::vector<std::vector<unsigned char>> rows;
    for (int y = 0; y < h; ++y) {
        std::vector<unsigned char> row(rgb.begin() + y * w * 3, rgb.begin() + (y + 1) * w * 3);
        rows.push_back(bgr_to_rgb(row));
    }
    // The header is laid out by hand: 14 bytes of file header, then a 40-byte info header. The
    // pixel array therefore starts at 54, the value given as the third number below.
    std::vector<unsigned char> head = {'B', 'M'};
    put_le32(head, 54 + stride * h);
    put_le32(head, 0);
    put_le32(head, 54);
    put_le32(head, 40);
    put_le32(head, w);
    // A positive height in a BMP header means that rows are stored bottom-up, which matches the
    // order the writer is asked for below.
    put_le32(head, h);
    // Two 16-bit fields, low byte first: 1 plane and 24 bits per pixel.
    head.push_back(1);
    head.push_back(0);
    head.push_back(24);
    head.push_back(0);
    // Six zero fields fill the remaining 24 bytes of the info header. Zero in the first of them
    // means uncompressed pixels.
    for (int i = 0; i < 6; ++i)
        put_le32(head, 0);
    std::string path = dir.path("b.bmp");
    {
        // The output lives in its own block so that it is destroyed before the file is read back
        // and handed to bmptoppm.
        FileOutputStorage out(path);
        ASSERT_EQ(out.write(head.data(), static_cast<int>(head.size())), 54);
        // The writer releases this input along with itself when it is ended. Where create()
        // refuses, as in the tests further down, the input stays with the test, which must end it.
        auto* in = new VectorReader(rgb_header(w, h), rows);
        RstWriteRaw* wr = RstWriteRaw::create(in, &out, stride, true, false);
        ASSERT_NE(wr, nullptr);
        int steps = 0;
        while (wr->write() > 0)
            ++steps;
        // Each successful write() counts as one row, even if the writer gathers several rows
        // before it passes them to the storage.
        EXPECT_EQ(steps, h);
        EXPECT_EQ(wr->status(), RST_OK);
        wr->end();
    }
    auto file = scan_test::read_file(path);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(54 + stride * h));
    // The padding is written as zeros.
    EXPECT_EQ(file[54 + w * 3], 0);
    auto back = shell_output("bmptoppm '" + path + "' 2>/dev/null");
    ASSERT_GE(back.size(), rgb.size());
    EXPECT_EQ(std::vector<unsigned char>(back.end() - static_cast<long>(rgb.size()), back.end()), rgb);
}

// 16-bit big-endian rows of a netpbm ramp, compared with netpbm's own plain (decimal) rendering.
TEST(RstReadRawDepth16, NetpbmSixteenBitRamp)
{
    SCAN_REQUIRE_TOOL("pgmramp");
    scan_test::TempDir dir;
    std::string pgm = dir.path("r.pgm");
    // Raising the maximum value to 65535 makes each sample two bytes in the binary PGM, most
    // significant byte first.
    ASSERT_EQ(shell_rc("pgmramp -lr 50 7 | pamdepth 65535 > '" + pgm + "'"), 0);
    auto plain = shell_output("pamtopnm -plain '" + pgm + "'");
    std::istringstream text(std::string(plain.begin(), plain.end()));
    std::string magic;
    int w, h, maxval;
    text >> magic >> w >> h >> maxval;
    std::vector<std::uint16_t> want(static_cast<std::size_t>(w) * h);
    for (auto& v : want)
        text >> v;
    auto file = scan_test::read_file(pgm);
    // The raster is the tail of the file, so its start is found from the end: 50 * 7 * 2 = 700
    // bytes before it. The header need not be parsed.
    int offset = static_cast<int>(file.size()) - w * h * 2;

    const RstHeader hd = raster_header(w, h, 16, 1, rst_color_type_gray());
    FileInputStorage in(pgm);
    in.seek(offset);
    RstReadRawDepth16* r = RstReadRawDepth16::create(&in, hd, w * 2, 0, false, false);
    ASSERT_NE(r, nullptr);
    auto bytes = read_all(r);
    ASSERT_EQ(bytes.size(), want.size() * 2);
    std::vector<std::uint16_t> got(want.size());
    // The rows are copied unchanged into native 16-bit integers and compared with the decimal
    // values. This holds only if the reader has already turned the big-endian samples into the
    // machine's own byte order.
    std::memcpy(got.data(), bytes.data(), bytes.size());
    EXPECT_EQ(got, want);
    r->end();
}

TEST(RstReadRaw, ShortLastRowGivesWarningBytesPresentAndBlanks)
{
    // The last code starts at OK, whatever tests run before in the same process left.
    RstStatusScope clean;
    scan_test::TempDir dir;
    const int w = 10, h = 4;
    auto rgb = pattern(w * h * 3, 5);
    auto file = ppm(w, h, rgb);
    const int head = static_cast<int>(file.size() - rgb.size());
    // A row is 30 bytes, so the raster keeps 120 - 7 = 113 bytes. The last row starts at 90 and
    // has 23 of its bytes.
    file.erase(file.end() - 7, file.end()); // the last row lacks 7 bytes
    scan_test::write_file(dir.path("t.ppm"), file);
    FileInputStorage in(dir.path("t.ppm"));
    in.seek(head);
    RstReadRaw* r = RstReadRaw::create(&in, rgb_header(w, h), w * 3, false, false);
    ASSERT_NE(r, nullptr);
    std::vector<unsigned char> row(30, 0xEE);
    RstStatusHolder::instance()->exchange_code(RST_OK); // what earlier tests of this thread left
    for (int y = 0; y < 3; ++y)
        ASSERT_EQ(r->read(row.data()), 30);
    // The three complete rows must not raise the warning: it belongs to the read that meets the
    // missing bytes, not to create() or to an earlier row.
    EXPECT_EQ(rst_last_code(), RST_OK);
    // The buffer is filled again with a value that is not the blank, so a zero found at byte 23
    // must have been put there by the reader.
    std::fill(row.begin(), row.end(), 0xEE);
    EXPECT_EQ(r->read(row.data()), 30);
    EXPECT_EQ(rst_last_code(), RST_WARN_DATA_ENDED);
    EXPECT_TRUE(std::equal(row.begin(), row.begin() + 23, rgb.begin() + 90));
    EXPECT_EQ(row[23], 0); // not in the file: blank, never the caller's byte
    // The short row counted as a row of its own, so the height is used up and the next read
    // reports the end.
    EXPECT_EQ(r->read(row.data()), 0);
    r->end();
}

TEST(RstReadRaw, StridesSkipsAndResets)
{
    // A 2 x 2, 8-bit image stored bottom-up with stride 4.
    const unsigned char data[8] = {10, 11, 0xAA, 0xAA, 20, 21, 0xBB, 0xBB};
    RstHeader g = gray_header(2, 2);
    RstRead* up = RstReadRawFromByteArray::create(data, g, 4, true, false);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(read_all(up), (std::vector<unsigned char>{20, 21, 10, 11}));
    up->end();
    RstRead* down = RstReadRawFromByteArray::create(data, g, 4, false, false);
    EXPECT_EQ(read_all(down), (std::vector<unsigned char>{10, 11, 20, 21}));
    // reset() goes back to the first row in reading order. Without it the skip below would start
    // at the end, where read_all() left the reader.
    down->reset();
    EXPECT_EQ(down->skip(1), 1);
    EXPECT_EQ(read_all(down), (std::vector<unsigned char>{20, 21}));
    down->end();

    const unsigned char three[12] = {1, 1, 0, 0, 2, 2, 0, 0, 3, 3, 0, 0};
    g.height = 3;
    RstRead* r = RstReadRawFromByteArray::create(three, g, 4, false, false);
    EXPECT_EQ(r->skip(2), 2);
    EXPECT_EQ(read_all(r), (std::vector<unsigned char>{3, 3}));
    r->end();
    r = RstReadRawFromByteArray::create(three, g, 4, true, false);
    // Skipping exactly the whole height is allowed and reports all three rows; the reader is then
    // at its end.
    EXPECT_EQ(r->skip(3), 3);
    EXPECT_TRUE(read_all(r).empty());
    r->reset();
    // Skips count in reading order, not in storage order. Bottom-up, the first row is the {3, 3}
    // stored last, so skipping one row leaves {2, 2} and {1, 1}.
    EXPECT_EQ(r->skip(1), 1);
    EXPECT_EQ(read_all(r), (std::vector<unsigned char>{2, 2, 1, 1}));
    r->end();

    // Bit reversal of 1-bit rows.
    const unsigned char bits[2] = {0x01, 0x80};
    const RstHeader b = raster_header(8, 2, 1, 1, rst_color_type_gray_reverse());
    r = RstReadRawFromByteArray::create(bits, b, 1, false, true);
    EXPECT_EQ(read_all(r), (std::vector<unsigned char>{0x80, 0x01}));
    r->end();
}

TEST(RstReadRaw, CreateRefusals)
{
    RecordingStatus rec;
    std::vector<unsigned char> data(16);
    ByteArrayInputStorage in(data.data(), 16);
    RstHeader g = rgb_header(2, 2);
    EXPECT_EQ(RstReadRaw::create(&in, g, 0, false, false), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReadRaw::create()"));
    // With a stride of 4, 2^30 rows would need 2^32 bytes, more than 32-bit positions can address.
    g.height = 0x40000000;
    EXPECT_EQ(RstReadRaw::create(&in, g, 4, false, false), nullptr);
    g = rgb_header(0x7FFFFFFF, 1);
    g.bits_per_sample = 16;
    EXPECT_EQ(RstReadRaw::create(&in, g, 8, false, false), nullptr); // row bytes beyond 32 bits
    EXPECT_EQ(RstReadRaw::create(nullptr, rgb_header(2, 2), 8, false, false), nullptr);
    EXPECT_EQ(RstReadRawDepth16::create(&in, rgb_header(2, 2), 0, 0, false, false), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReadRawDepth16::create()"));
    EXPECT_EQ(RstReadRawFromByteArray::create(nullptr, rgb_header(2, 2), 8, false, false), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReadRawFromByteArray::create()"));
    // An image without rows is refused at creation, although the data pointer and the stride are
    // usable.
    EXPECT_EQ(RstReadRawFromByteArray::create(data.data(), rgb_header(2, 0), 8, false, false), nullptr);
}

TEST(RstWriteRaw, RowsStridesAndRefusals)
{
    // Three rows bottom-up with stride 4: the first row pulled lands at bytes 8..11.
    RstHeader g = gray_header(3, 3);
    MemoryOutputStorage mem;
    auto* in = new VectorReader(g, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    RstWriteRaw* w = RstWriteRaw::create(in, &mem, 4, true, false);
    ASSERT_NE(w, nullptr);
    while (w->write() > 0) {
    }
    w->end();
    // The storage made here is held by a unique_ptr, because the caller has to delete it.
    std::unique_ptr<InputStorage> back(mem.create_input_storage());
    std::vector<unsigned char> got(12);
    ASSERT_EQ(back->read(got.data(), 12), 12);
    EXPECT_EQ(got, (std::vector<unsigned char>{3, 3, 3, 0, 2, 2, 2, 0, 1, 1, 1, 0}));

    RecordingStatus rec;
    unsigned char area[12];
    ByteArrayOutputStorage out(area, 12);
    // One input serves both refused calls below and is ended at the close of the test, which works
    // only because a refused create() neither ends nor keeps it.
    auto* r2 = new VectorReader(g, {{1, 1, 1}});
    EXPECT_EQ(RstWriteRaw::create(r2, &out, 0, false, false), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstWriteRaw::create()"));
    EXPECT_EQ(RstWriteRaw::create(r2, nullptr, 4, false, false), nullptr);
    // Rows that are still compressed have no fixed length, so they cannot be laid out at a stride.
    // The header's encoding is enough for the refusal, with code -3.
    g.encode_type = RST_ENCODE_PACKBITS;
    auto* coded = new VectorReader(g, {{1}});
    EXPECT_EQ(RstWriteRaw::create(coded, &out, 4, false, false), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstWriteRaw::create()"));
    coded->end();
    ByteArrayInputStorage codes(area, 12);
    // A reader that hands out codes in place of pixel rows is turned down with its own code, -5,
    // distinct from the -3 given for a header with an encoding.
    RstReadCode* code = RstReadCode::create(&codes, g, false);
    EXPECT_EQ(RstWriteRaw::create(code, &out, 4, false, false), nullptr);
    EXPECT_TRUE(rec.has(-5, "RstWriteRaw::create()"));
    code->end();
    r2->end();
}

TEST(RstWriteMemory, RowsIntoCallerBuffer)
{
    const RstHeader g = gray_header(3, 3);
    unsigned char buf[12];
    // The buffer starts as 0xEE so that the zeros expected at bytes 3, 7 and 11 prove that the
    // writer fills the padding itself.
    std::memset(buf, 0xEE, sizeof buf);
    auto* in = new VectorReader(g, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    RstWriteMemory* w = RstWriteMemory::create(in, buf, 4, 12);
    ASSERT_NE(w, nullptr);
    // A step reports the whole stride of 4 bytes, padding included, not the 3 bytes of pixels.
    EXPECT_EQ(w->write(), 4);
    EXPECT_EQ(w->write(), 4);
    EXPECT_EQ(w->write(), 4);
    EXPECT_EQ(w->write(), 0);
    w->end();
    const unsigned char want[12] = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0};
    EXPECT_EQ(std::memcmp(buf, want, 12), 0);

    // A buffer too small for the last row: the row that does not fit is refused, nothing past the buffer
    // is touched.
    RecordingStatus rec;
    unsigned char small[10];
    in = new VectorReader(g, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    // Rows start at 0, 4 and 8. The first two fit into 10 bytes, while the third would need its
    // pixels at 8 to 10, one byte past the end.
    w = RstWriteMemory::create(in, small, 4, 10);
    EXPECT_EQ(w->write(), 4);
    EXPECT_EQ(w->write(), 4);
    EXPECT_EQ(w->write(), 0);
    // The message names RstWriteRaw because the memory writer reports through that class's write
    // step. Anyone changing that text also changes what users of RstWriteMemory see.
    EXPECT_TRUE(rec.has(-11, "RstWriteRaw::write() - can't write."));
    // write() returns 0 both at a normal end and after a failure. status() is what tells them
    // apart, and it keeps the error code.
    EXPECT_EQ(w->status(), -11);
    w->end();
    in = new VectorReader(g, {{1, 1, 1}});
    EXPECT_EQ(RstWriteMemory::create(in, nullptr, 4, 10), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstWriteMemory::create"));
    EXPECT_EQ(RstWriteMemory::create(in, small, 0, 10), nullptr);
    in->end();
}

TEST(RstWriteColormap, FillsColormapFromOneLine)
{
    // One row of 256 RGB pixels is read as a palette: each pixel becomes an entry of three
    // components, which gives 256 * 3 = 768 bytes.
    RstHeader g = rgb_header(256, 1);
    std::vector<unsigned char> line(768);
    for (std::size_t i = 0; i < line.size(); ++i)
        line[i] = static_cast<unsigned char>(i * 7);
    auto* in = new VectorReader(g, {line});
    RstCountedPtr<RstColormap> map;
    RstWrite* w = RstWriteColormap::create(in, map);
    ASSERT_NE(w, nullptr);
    // create() already sets the caller's pointer to a colormap of the right shape. Its entries are
    // compared only after the write loop has run.
    ASSERT_TRUE(map);
    EXPECT_EQ(map->bits_per_component(), 8);
    EXPECT_EQ(map->components_per_entry(), 3);
    EXPECT_EQ(map->entry_count(), 256);
    while (w->write() > 0) {
    }
    w->end();
    EXPECT_EQ(std::memcmp(map->entries(), line.data(), 768), 0);

    RecordingStatus rec;
    // A palette must come from a single row, so a height of 2 is refused with -3 before any row is
    // pulled. That is why the input can have an empty row list.
    auto* two = new VectorReader(rgb_header(4, 2), {});
    EXPECT_EQ(RstWriteColormap::create(two, map), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstWriteColormap::create()"));
    two->end();
    EXPECT_EQ(RstWriteColormap::create(nullptr, map), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstWriteColormap::create()"));
}

TEST(RstReadRaw, OwningReaderDeletesItsStorage)
{
    auto* data = new std::vector<unsigned char>{1, 2, 3, 4};
    auto* storage = new ByteArrayInputStorage(*data);
    // The vector is deleted before the first read, so the rows can only come out right if the
    // storage holds its own copy of the bytes.
    delete data;
    const RstHeader g = gray_header(2, 2);
    RstRead* r = RstReadRaw::create_owning(storage, g, 2, false, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(read_all(r), (std::vector<unsigned char>{1, 2, 3, 4}));
    r->end(); // AddressSanitizer's leak check sees the storage freed

    // A failed create leaves the storage to its maker.
    RecordingStatus rec;
    // Ownership passes to the reader only when create_owning() succeeds. After the refusal the
    // storage must still be open, and the test deletes it; had the reader freed it, this would be
    // a double delete.
    auto* kept = new ByteArrayInputStorage(std::vector<unsigned char>{1, 2, 3, 4});
    EXPECT_EQ(RstReadRaw::create_owning(kept, g, 0, false, false), nullptr);
    EXPECT_FALSE(kept->closed());
    delete kept;
}

namespace {

// The calls a reader makes on its storage: reads (with the largest asked for) and positionings.
class CountingInput : public StreamDecorator<InputStorage> {
public:
    using StreamDecorator<InputStorage>::StreamDecorator;
    int read(unsigned char* buf, int n) override
    {
        ++reads;
        largest = std::max(largest, n);
        return StreamDecorator<InputStorage>::read(buf, n);
    }
    int get() override
    {
        ++reads;
        return StreamDecorator<InputStorage>::get();
    }
    int seek(int pos) override
    {
        ++positionings;
        return StreamDecorator<InputStorage>::seek(pos);
    }
    int move(int delta) override
    {
        ++positionings;
        return StreamDecorator<InputStorage>::move(delta);
    }
    int size() override
    {
        ++sizes;
        return StreamDecorator<InputStorage>::size();
    }
    // The counters are public so that a test can set them back to zero after create() and measure
    // only the reading of rows.
    int reads = 0, positionings = 0, sizes = 0, largest = 0;
};

// The same for a writer's output.
class CountingOutput : public StreamDecorator<OutputStorage> {
public:
    using StreamDecorator<OutputStorage>::StreamDecorator;
    int write(const unsigned char* buf, int n) override
    {
        ++writes;
        largest = std::max(largest, n);
        return StreamDecorator<OutputStorage>::write(buf, n);
    }
    int put(int byte) override
    {
        ++writes;
        return StreamDecorator<OutputStorage>::put(byte);
    }
    int skip(int n) override
    {
        ++positionings;
        return StreamDecorator<OutputStorage>::skip(n);
    }
    int move(int delta) override
    {
        ++positionings;
        return StreamDecorator<OutputStorage>::move(delta);
    }
    int seek(int pos) override
    {
        ++positionings;
        return StreamDecorator<OutputStorage>::seek(pos);
    }
    int writes = 0, positionings = 0, largest = 0;
};

// The block limit the tests expect of reader and writer, 262144 bytes. It is used only to work out
// bounds here, so it has to follow if the block size in those classes changes.
constexpr int kBlockBytes = 256 * 1024;

} // namespace

// Random shapes, strides, orders and truncations: every row the reader hands out is the stored row's
// bytes that exist, rows missing bytes come with warning 3, and nothing is read or written out of bounds.
TEST(RstReadRaw, RandomShapesAndTruncations)
{
    RecordingStatus rec;
    std::uint32_t seed = 2026;
    // Gives a value from 0 to n - 1; n must not be 0. The seed is fixed, so the 300 rounds draw
    // the same shapes each time.
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 300; ++round) {
        const int width = 1 + static_cast<int>(next(40));
        const int height = 1 + static_cast<int>(next(12));
        const int bits_choice[] = {1, 2, 4, 8, 16};
        const int bits = bits_choice[next(5)];
        const bool rgb = next(2) != 0;
        const RstHeader g = raster_header(width, height, bits, rgb ? 3 : 1,
                                          rgb ? rst_color_type_rgb() : rst_color_type_gray());
        const int row = static_cast<int>(g.line_bytes());
        const int stride = row + static_cast<int>(next(6));
        const bool up = next(2) == 1;
        const std::size_t full = static_cast<std::size_t>(stride) * g.height;
        std::vector<unsigned char> data = pattern(full, static_cast<std::uint32_t>(round));
        // About one round in four cuts the data at a random length from 0 to the full size, so
        // empty and uncut data can both occur.
        const std::size_t have = next(4) == 0 ? next(static_cast<std::uint32_t>(full) + 1) : full;
        // Only the first `have` bytes are readable (AddressSanitizer would see any read past them).
        std::vector<unsigned char> stored(data.begin(), data.begin() + static_cast<long>(have));
        // An empty vector may return a null data() pointer. Reserving one byte gives it real
        // memory, so a cut to length 0 still passes a usable address.
        stored.reserve(1);
        ByteArrayInputStorage bytes(stored.data(), static_cast<int>(stored.size()));
        // Every other round through a storage outside memory, which the reader reads in blocks.
        CountingInput outside(&bytes);
        InputStorage& in = round % 2 == 0 ? static_cast<InputStorage&>(bytes) : outside;
        RstReadRaw* r = RstReadRaw::create(&in, g, stride, up, false);
        ASSERT_NE(r, nullptr);
        // A skip over missing data stops early (with warning 3); reading goes on from where it stopped.
        const int skip_first = static_cast<int>(next(3));
        // The number actually skipped is kept and the loop below starts from it, because with
        // missing data it can be smaller than the number asked for.
        const int skipped = r->skip(static_cast<unsigned>(skip_first));
        EXPECT_LE(skipped, std::min(skip_first, g.height));
        if (have == full) {
            EXPECT_EQ(skipped, std::min(skip_first, g.height));
        }
        for (int y = skipped; y < g.height; ++y) {
            std::vector<unsigned char> out(static_cast<std::size_t>(row), 0xEE);
            // Messages from earlier rows and from the skip are dropped, so the check at the end of
            // the loop concerns this row alone.
            rec.messages.clear();
            ASSERT_EQ(r->read(out.data()), row);
            const std::size_t at = static_cast<std::size_t>(up ? g.height - 1 - y : y) * stride;
            // Counts the row's bytes that exist. With a row of 10, a stride of 12 and 27 bytes
            // stored, row 2 starts at 24 and has 3; row 3 starts at 36 and has none. Testing `at
            // >= have` first keeps the unsigned subtraction from wrapping.
            const std::size_t present = at >= have ? 0 : std::min<std::size_t>(row, have - at);
            const auto first = data.begin() + static_cast<long>(at);
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(present), first))
                << "round " << round << " row " << y;
            for (std::size_t k = present; k < out.size(); ++k)
                ASSERT_EQ(out[k], 0) << "round " << round << " row " << y;
            // The check works both ways: a short or wholly absent row must warn, and a complete
            // one must not. Missing padding after complete pixels is no reason for a warning.
            EXPECT_EQ(rec.has_code(RST_WARN_DATA_ENDED), present < static_cast<std::size_t>(row)) << round;
        }
        std::vector<unsigned char> out(static_cast<std::size_t>(row) + 1);
        EXPECT_EQ(r->read(out.data()), 0);
        r->end();
    }
}

// What the writer stores with a stride, order and bit reversal, the reader with the same values gives back.
TEST(RstWriteRaw, RoundTripThroughFileWithReader)
{
    scan_test::TempDir dir;
    struct Case {
        int width, height, bits, samples, pad;
        bool up, reverse;
    };
    // The cases mix 1-bit rows whose last byte is partly used, padded and unpadded strides, both
    // orders, and bit reversal with 1-bit and 16-bit samples.
    const Case cases[] = {
        {13, 7, 1, 1, 3, false, true},     {13, 7, 1, 1, 0, true, true},     {5, 9, 8, 3, 1, true, false},
        {3000, 5, 8, 1, 0, false, false}, {3000, 5, 8, 3, 5, true, false}, {7, 4, 16, 1, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width * 1000 + c.bits * 10 + c.up);
        const RstHeader g = raster_header(c.width, c.height, c.bits, c.samples,
                                          c.samples == 3 ? rst_color_type_rgb() : rst_color_type_gray());
        const int row = g.line_bytes();
        const int stride = row + c.pad;
        std::vector<std::vector<unsigned char>> rows;
        for (int y = 0; y < c.height; ++y)
            rows.push_back(pattern(static_cast<std::size_t>(row), static_cast<std::uint32_t>(y * 31 + c.width)));
        const std::string path = dir.path("rt.bin");
        {
            FileOutputStorage out(path);
            // Four bytes ahead of the raster make its start differ from the start of the file.
            // Writer and reader both have to count from the position they were given, also when
            // they place rows bottom-up.
            ASSERT_EQ(out.write(reinterpret_cast<const unsigned char*>("HEAD"), 4), 4);
            RstWriteRaw* w = RstWriteRaw::create(new VectorReader(g, rows), &out, stride, c.up, c.reverse);
            ASSERT_NE(w, nullptr);
            while (w->write() > 0) {
            }
            EXPECT_EQ(w->status(), RST_OK);
            w->end();
        }
        // The last row's padding is stored too. In the first case a row is 2 bytes and the stride
        // 5, so the file takes 4 + 5 * 7 = 39 bytes.
        EXPECT_EQ(scan_test::read_file(path).size(), 4 + static_cast<std::size_t>(stride) * c.height);
        FileInputStorage in(path);
        in.seek(4);
        RstReadRaw* r = RstReadRaw::create(&in, g, stride, c.up, c.reverse);
        ASSERT_NE(r, nullptr);
        std::vector<unsigned char> want;
        for (const auto& l : rows)
            want.insert(want.end(), l.begin(), l.end());
        EXPECT_EQ(read_all(r), want);
        r->end();
    }
}


// Rows of a storage outside memory come a block of rows per read and positioning, never more than 256 KiB
// at a time nor any size query per row; rows longer than half a block come one by one. Data that end
// early give the bytes present, blanks and warning 3 for each short row, in either order.
TEST(RstReadRaw, BlocksOfRowsFromStoragesOutsideMemory)
{
    struct Case {
        int stride, height;
        bool up;
        std::int64_t have; // bytes present; -1 all
    };
    // The cuts hit the orders differently. Bottom-up with 1500 rows and 77 bytes present, the 500
    // short rows come first; top-down with 700 rows and 5 bytes, the last 1300 are short.
    const Case cases[] = {
        {12000, 2000, true, -1},      {12000, 2000, false, -1},     {12000, 2000, true, 12000 * 1500 + 77},
        {12000, 2000, false, 12000 * 700 + 5}, {70000, 10, true, 70000 * 3 + 100}, {70000, 10, false, 70000 + 10},
        {3, 5, true, 14},             {200000, 3, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stride) + " x " + std::to_string(c.height) + (c.up ? " up" : " down") +
                     ", " + std::to_string(c.have));
        // The pixels are 3 bytes narrower than the stride, so there is padding to step over. The
        // stride of 3 is the exception: there the row fills it completely, since a width of 0
        // would not be an image.
        const RstHeader g = gray_header(c.stride - (c.stride > 3 ? 3 : 0), c.height);
        const int row = g.line_bytes();
        const std::size_t full = static_cast<std::size_t>(c.stride) * c.height;
        const std::vector<unsigned char> data = pattern(full, static_cast<std::uint32_t>(c.stride + c.height));
        const std::size_t have = c.have < 0 ? full : static_cast<std::size_t>(c.have);
        std::vector<unsigned char> stored(data.begin(), data.begin() + static_cast<long>(have));
        stored.reserve(1);
        ByteArrayInputStorage bytes(stored.data(), static_cast<int>(stored.size()));
        CountingInput counted(&bytes);
        RecordingStatus rec;
        RstReadRaw* r = RstReadRaw::create(&counted, g, c.stride, c.up, false);
        ASSERT_NE(r, nullptr);
        // Calls made by create() are left out of the count; the limits below apply to reading rows
        // only.
        counted.reads = counted.positionings = counted.sizes = 0;
        std::vector<unsigned char> out(static_cast<std::size_t>(row));
        int short_rows = 0;
        for (int y = 0; y < c.height; ++y) {
            std::fill(out.begin(), out.end(), 0xEE);
            ASSERT_EQ(r->read(out.data()), row);
            const std::size_t at = static_cast<std::size_t>(c.up ? c.height - 1 - y : y) * c.stride;
            const std::size_t present = at >= have ? 0 : std::min<std::size_t>(row, have - at);
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(present), data.begin() + static_cast<long>(at)))
                << "row " << y;
            ASSERT_TRUE(std::all_of(out.begin() + static_cast<long>(present), out.end(), [](unsigned char b) { return b == 0; }))
                << "row " << y;
            // The comparison adds 1 for each row with missing pixels, which gives the exact number
            // of warnings to expect.
            short_rows += present < static_cast<std::size_t>(row);
        }
        EXPECT_EQ(r->read(out.data()), 0);
        // Several short rows may come from a single block, yet each gives its own warning at the
        // time it is handed out.
        EXPECT_EQ(rec.count(RST_WARN_DATA_ENDED, "RstReadRaw::read() - can't read. maybe found EOF"), short_rows);
        // Whole rows per block: 262144 / 12000 gives 21, and 2000 rows then take 96 blocks. A
        // stride of 200000 gives 1, and the limit becomes one read per row.
        const int per_block = std::max(1, std::min(c.height, kBlockBytes / c.stride));
        const int blocks = per_block == 1 ? c.height : (c.height + per_block - 1) / per_block;
        EXPECT_LE(counted.reads, per_block == 1 ? c.height : blocks + 1);
        EXPECT_LE(counted.positionings, per_block == 1 ? c.height : blocks + 1);
        EXPECT_LE(counted.largest, std::max(kBlockBytes, row));
        EXPECT_EQ(counted.sizes, 0);
        r->end();
        // The storage is left right after the bytes of the last row handed out.
        const std::size_t last = static_cast<std::size_t>(c.up ? 0 : c.height - 1) * c.stride;
        EXPECT_EQ(static_cast<std::size_t>(bytes.tell()), std::min(last + static_cast<std::size_t>(row), have));
    }
}

// Rows written to an output outside memory go out a block at a time (at most 256 KiB, one positioning per
// block bottom-up), laid out as one by one; the rows pulled before the input ends, or before the writer
// is ended early, are all written where they belong.
TEST(RstWriteRaw, BlocksOfRowsAndNothingPulledIsLost)
{
    scan_test::TempDir dir;
    struct Case {
        int width, stride, height;
        bool up;
        int rows_given; // the input's rows (fewer than the height: it ends early)
        int writes;     // write steps before end() (-1: until write() gives 0)
    };
    // With a stride of 12000 a block holds 21 rows. Inputs of 30 rows and stops after 27 writes
    // therefore leave a block partly filled, 9 and 6 rows, which the writer still has to store.
    const Case cases[] = {
        {11997, 12000, 2000, true, 2000, -1}, {11997, 12000, 2000, false, 2000, -1},
        {5, 8, 3, true, 3, -1},               {70000, 70001, 9, true, 9, -1},
        {11997, 12000, 50, true, 30, -1},      {11997, 12000, 50, false, 30, -1},
        {11997, 12000, 50, true, 50, 27},      {11997, 12000, 50, false, 50, 27},
        {200000, 200000, 3, true, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stride) + " x " + std::to_string(c.height) + (c.up ? " up" : " down") +
                     ", " + std::to_string(c.rows_given) + " rows, " + std::to_string(c.writes) + " writes");
        std::vector<std::vector<unsigned char>> rows;
        for (int y = 0; y < c.rows_given; ++y)
            rows.push_back(pattern(static_cast<std::size_t>(c.width), static_cast<std::uint32_t>(y + 1)));
        const std::string path = dir.path("blocks.bin");
        CountingOutput* seen = nullptr;
        int pulled = 0;
        {
            FileOutputStorage file(path);
            CountingOutput counted(&file);
            seen = &counted;
            RstWriteRaw* w = RstWriteRaw::create(new VectorReader(gray_header(c.width, c.height), rows), &counted,
                                                 c.stride, c.up, false);
            ASSERT_NE(w, nullptr);
            // The limit is tested before write() is called, so a case with 27 writes pulls exactly
            // 27 rows and not one more.
            while ((c.writes < 0 || pulled < c.writes) && w->write() > 0)
                ++pulled;
            // Rows still waiting in an unfinished block must reach the output here. The counters
            // are read only afterwards, so that this last write is included, and before `counted`
            // goes out of scope.
            w->end();
            const int per_block = std::max(1, std::min(c.height, kBlockBytes / c.stride));
            const int blocks = per_block == 1 ? c.height : (c.height + per_block - 1) / per_block;
            EXPECT_LE(seen->writes, blocks + 1);
            // Where a block is a single row, the limit allows two moves per row; otherwise it is
            // one per block with two to spare.
            EXPECT_LE(seen->positionings, per_block == 1 ? 2 * c.height : blocks + 2);
            EXPECT_LE(seen->largest, std::max(kBlockBytes, c.stride));
        }
        // Takes the smaller number, so the checks below touch only rows that the input really had,
        // even if write() went on succeeding after the input ended.
        const int stored_rows = std::min(pulled, c.rows_given);
        ASSERT_EQ(stored_rows, c.writes < 0 ? c.rows_given : c.writes);
        const std::vector<unsigned char> file = scan_test::read_file(path);
        // Bottom-up the k-th row pulled lies at height - 1 - k; top-down at k. Unwritten places read as zeros.
        ASSERT_GE(file.size(), static_cast<std::size_t>(c.stride) * (c.up ? c.height : stored_rows));
        for (int k = 0; k < stored_rows; ++k) {
            const std::size_t at = static_cast<std::size_t>(c.up ? c.height - 1 - k : k) * c.stride;
            ASSERT_TRUE(std::equal(rows[k].begin(), rows[k].end(), file.begin() + static_cast<long>(at))) << "row " << k;
            ASSERT_TRUE(std::all_of(file.begin() + static_cast<long>(at) + c.width,
                                    file.begin() + static_cast<long>(at) + c.stride, [](unsigned char b) { return b == 0; }))
                << "padding of row " << k;
        }
        if (c.up) {
            // Rows never supplied belong at the start of a bottom-up raster. With 30 of 50 rows
            // that is (50 - 30) * 12000 = 240000 bytes, which must read as zeros and not as
            // leftovers of a block buffer.
            const std::size_t unwritten = static_cast<std::size_t>(c.height - stored_rows) * c.stride;
            EXPECT_TRUE(std::all_of(file.begin(), file.begin() + static_cast<long>(unwritten),
                                    [](unsigned char b) { return b == 0; }));
        }
    }
}
