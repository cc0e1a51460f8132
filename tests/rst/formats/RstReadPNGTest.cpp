// PNG reading against netpbm's pngtopam, and over files made here to show damage and limits.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadPNG.h"
#include "formats/RstReadRaster.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/raster_rgb.h"
#include "support/oracle.h"

namespace {

using namespace scan_test;
using Bytes = std::vector<unsigned char>;
using rsttest::source_ppm;

// Most significant byte first, the order PNG uses for its integers: 500 becomes 00 00 01 F4.
void put32be(Bytes& b, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One chunk with its CRC (made wrong when bad_crc).
void chunk(Bytes& png, const char* type, const Bytes& data, bool bad_crc = false)
{
    // The length counts the data alone; the four type letters and the CRC are not part of it.
    put32be(png, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because a chunk's CRC covers the type and the data but
    // not the length.
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
    // Flipping the lowest bit makes the CRC wrong for certain, while length, type and data stay
    // intact, so a reader can still find the next chunk.
    put32be(png, static_cast<std::uint32_t>(crc ^ (bad_crc ? 1u : 0u)));
}

// A non-interlaced PNG of the given rows (each without its filter byte), with the extra chunks before IDAT.
struct HandPNG {
    // These go into IHDR as they stand and are not compared with rows, so a test can declare a
    // size that the image data do not have.
    std::uint32_t width = 4, height = 2;
    int bit_depth = 8, color_type = 0;
    // Written in this order between IHDR and IDAT. Each type needs four characters, since chunk()
    // copies exactly four.
    std::vector<std::pair<std::string, Bytes>> extra;
    std::vector<Bytes> rows;
    bool bad_ancillary_crc = false;
    bool bad_idat_crc = false;

    Bytes bytes() const
    {
        Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        Bytes ihdr;
        put32be(ihdr, width);
        put32be(ihdr, height);
        // The three zeros are the compression method, the filter method and the interlace method,
        // the last meaning no interlace.
        ihdr.insert(ihdr.end(), {static_cast<unsigned char>(bit_depth), static_cast<unsigned char>(color_type), 0, 0, 0});
        chunk(png, "IHDR", ihdr);
        // A lower-case first letter marks an ancillary chunk, so bad_ancillary_crc spoils tEXt or
        // pHYs but leaves PLTE good.
        for (auto& [type, data] : extra)
            chunk(png, type.c_str(), data, bad_ancillary_crc && std::islower(static_cast<unsigned char>(type[0])));
        Bytes raw;
        for (auto& r : rows) {
            // Filter type 0 stores the row's bytes unchanged, so the values in rows are the ones a
            // reader must deliver.
            raw.push_back(0);
            raw.insert(raw.end(), r.begin(), r.end());
        }
        // compressBound gives the worst case for the buffer; compress then sets size to the length
        // really used, and z is cut to it so that no slack bytes enter IDAT.
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        Bytes z(size);
        compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
        z.resize(size);
        chunk(png, "IDAT", z, bad_idat_crc);
        chunk(png, "IEND", {});
        return png;
    }
};

// Gray forms of the source picture; an alpha plane.
std::string source_pgm(int maxval)
{
    std::string s = "P5\n13 7\n" + std::to_string(maxval) + "\n";
    for (int i = 0; i < 13 * 7; ++i) {
        // Pixel 5 has very different high and low bytes, which shows which one a reader keeps from
        // a 16-bit sample. At maxval 255 only the low byte, 0xFF, is written.
        const int v = i == 5 ? 0x80FF : (i * 37) % (maxval + 1);
        if (maxval > 255)
            s.push_back(static_cast<char>(v >> 8));
        s.push_back(static_cast<char>(v));
    }
    return s;
}
std::string source_ppm16()
{
    std::string s = "P6\n13 7\n65535\n";
    for (int i = 0; i < 13 * 7 * 3; ++i) {
        // The step of 7919 changes both bytes from sample to sample: sample 1 is 0x1EEF, for
        // instance.
        const int v = (i * 7919) & 0xFFFF;
        s.push_back(static_cast<char>(v >> 8));
        s.push_back(static_cast<char>(v));
    }
    return s;
}
// The alpha plane: transparent, opaque and partial pixels in turn; 16-bit samples repeat the byte.
std::string alpha_pgm(int maxval = 255)
{
    std::string s = "P5\n13 7\n" + std::to_string(maxval) + "\n";
    for (int i = 0; i < 13 * 7; ++i) {
        // Pixel 2 gets 2 * 29 = 58. For the 91 pixels here the third form never comes to 0 or 255,
        // so those pixels are always truly partial.
        const char a = static_cast<char>(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : (i * 29) & 0xFF);
        s.push_back(a);
        if (maxval > 255)
            s.push_back(a);
    }
    return s;
}

// A refused file gives a null pointer, so callers assert the result before using it.
RstEndPtr<RstRead> read_png(InputStorage& s)
{
    return RstEndPtr<RstRead>(RstReadPNG::create(&s, nullptr));
}

// Each case writes a PNG with an outside tool, decodes it with pngtopam and with the reader, and
// compares the two as RGB bytes. The header is checked too, because equal pixels alone would not
// show which row layout was chosen.
TEST(RstReadPNG, PixelsEqualPngtopamForEveryDepthAndColourType)
{
    SCAN_REQUIRE_TOOL("pnmtopng");
    SCAN_REQUIRE_TOOL("pngtopam");
    SCAN_REQUIRE_TOOL("convert");
    TempDir dir;
    const std::string ppm = dir.path("src.ppm"), ppm4 = dir.path("src4.ppm"), ppm2 = dir.path("src2.ppm");
    write_file(ppm, source_ppm());
    write_file(ppm4, source_ppm(4));
    write_file(ppm2, source_ppm(2));
    write_file(dir.path("src16.ppm"), source_ppm16());
    write_file(dir.path("g8.pgm"), source_pgm(255));
    write_file(dir.path("g16.pgm"), source_pgm(65535));
    const std::string alpha = dir.path("a.pgm");
    write_file(alpha, alpha_pgm());
    write_file(dir.path("a16.pgm"), alpha_pgm(65535));
    const std::string out = dir.path("out.png");
    // Goes through a shell for the redirection. This only builds the command; all cases share one
    // output file, so each must run just before its result is read.
    auto pnmtopng = [&](const std::string& args) {
        return std::vector<std::string>{"sh", "-c", "pnmtopng " + args + " > " + out};
    };
    // The defines hold convert to plain gray at the asked depth, so that it does not choose
    // another PNG form for the same pixels.
    auto gray = [&](int d) {
        return std::vector<std::string>{"convert", dir.path("g8.pgm"), "-depth", std::to_string(d),
                                        "-define", "png:bit-depth=" + std::to_string(d),
                                        "-define", "png:color-type=0", out};
    };
    struct Case {
        const char* name;
        std::vector<std::string> make;
        int bits, samples;
        bool colormap;
        // Composed with a.pgm's alpha against this background (R, G, B). Empty: not composed. libpng mixes
        // in linear light through 8-bit tables: a transparent pixel is the background and an opaque one
        // pngtopam's colour, each +-1; one between lies between the two, +-4 for the tables' steps in the darks.
        std::vector<int> background;
    } cases[] = {
        {"gray 1", gray(1), 1, 1, false, {}},
        {"gray 2", gray(2), 8, 1, false, {}},
        {"gray 4", gray(4), 8, 1, false, {}},
        {"gray 8", gray(8), 8, 1, false, {}},
        {"gray 16", pnmtopng(dir.path("g16.pgm")), 8, 1, false, {}},
        {"palette 1", pnmtopng(ppm2), 8, 1, true, {}},
        {"palette 2", pnmtopng(ppm4), 8, 3, false, {}},
        {"palette 8", pnmtopng(ppm), 8, 1, true, {}},
        {"rgb 8", pnmtopng("-force " + ppm), 8, 3, false, {}},
        {"rgb 16", pnmtopng(dir.path("src16.ppm")), 8, 3, false, {}},
        {"gray alpha", pnmtopng("-alpha=" + alpha + " " + dir.path("g8.pgm")), 8, 1, true, {255, 255, 255}},
        {"gray alpha bKGD", pnmtopng("-alpha=" + alpha + " -background=rgb:50/50/50 " + dir.path("g8.pgm")), 8, 1,
         true, {0x50, 0x50, 0x50}},
        {"rgba", pnmtopng("-force -alpha=" + alpha + " " + ppm), 8, 3, false, {255, 255, 255}},
        {"rgba bKGD", pnmtopng("-force -alpha=" + alpha + " -background=rgb:40/80/c0 " + ppm), 8, 3, false,
         {0x40, 0x80, 0xC0}},
        {"rgba 16", pnmtopng("-alpha=" + dir.path("a16.pgm") + " " + dir.path("src16.ppm")), 8, 3, false,
         {255, 255, 255}},
        {"adam7 rgb", pnmtopng("-interlace -force " + ppm), 8, 3, false, {}},
        {"adam7 gray 1", {"convert", dir.path("g8.pgm"), "-depth", "1", "-interlace", "PNG", "-define",
                          "png:bit-depth=1", "-define", "png:color-type=0", out}, 1, 1, false, {}},
        {"adam7 palette", pnmtopng("-interlace " + ppm), 8, 1, true, {}},
    };
    // The last 91 bytes are the samples without the text header. The 16-bit alpha file repeats
    // these same bytes, so this plane serves the "rgba 16" case as well.
    const std::string alpha_plane = alpha_pgm().substr(alpha_pgm().size() - 13 * 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult made = run_tool(c.make);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const Bytes file = read_file(out);
        ToolResult expected = run_tool({"pngtopam", out});
        ASSERT_EQ(expected.exit_code, 0) << expected.err;
        Bytes theirs = rsttest::pnm_rgb(expected.out);
        // Three bytes for each of 91 pixels, 273 in all, for gray files too, so one comparison
        // fits every case.
        ASSERT_EQ(theirs.size(), 13u * 7 * 3);

        // Not passed to the reader, so it must exist before the reader is made if messages from
        // creation are to be seen.
        RecordingStatus status;
        ByteArrayInputStorage s(file);
        auto reader = read_png(s);
        ASSERT_TRUE(reader);
        RstHeader h(reader.get());
        EXPECT_EQ(h.width, 13);
        EXPECT_EQ(h.height, 7);
        EXPECT_EQ(h.bits_per_sample, c.bits);
        EXPECT_EQ(h.samples_per_pixel, c.samples);
        EXPECT_EQ(h.encode_type, RST_ENCODE_RAW);
        EXPECT_EQ(bool(h.colormap), c.colormap);
        // A colormapped row has one sample per pixel, yet its type is RGB, as the colours come
        // from the map.
        EXPECT_EQ(h.color_type, (c.samples == 3 || c.colormap) ? rst_color_type_rgb() : rst_color_type_gray());
        const Bytes ours = rsttest::rgb_rows(reader.get());
        if (c.background.empty()) {
            EXPECT_EQ(ours, theirs);
        } else {
            ASSERT_EQ(ours.size(), theirs.size());
            for (std::size_t i = 0; i < ours.size(); ++i) {
                // Sample 7 belongs to pixel 2 (7 / 3) and is its green value (7 % 3 = 1), so it
                // uses alpha 58 and the background's second number.
                const int a = static_cast<unsigned char>(alpha_plane[i / 3]), b = c.background[i % 3];
                // With a colour of 200 over a background of 0x40 (64), a partial pixel may lie
                // from 60 to 204.
                const int lo = std::min<int>(theirs[i], b) - 4, hi = std::max<int>(theirs[i], b) + 4;
                // -1 means that no single value is expected and the range is tested instead.
                const int want = a == 0 ? b : a == 255 ? theirs[i] : -1;
                if (want >= 0) {
                    EXPECT_NEAR(ours[i], want, 1) << "sample " << i;
                } else {
                    EXPECT_TRUE(ours[i] >= lo && ours[i] <= hi) << "sample " << i;
                }
            }
        }
        EXPECT_TRUE(status.messages.empty());
        // The 16-bit sample 0x80FF comes out as its high byte.
        if (std::string(c.name) == "gray 16") {
            // Index 15 is the red value of pixel 5, the one source_pgm() sets apart.
            EXPECT_EQ(ours[3 * 5], 0x80);
        }
        // A second pass after reset gives the same rows.
        reader->reset();
        EXPECT_EQ(rsttest::rgb_rows(reader.get()), ours);
    }
}

TEST(RstReadPNG, ProbeSlotsResolutionAndTheHeaderView)
{
    HandPNG p;
    p.color_type = 3;
    p.extra = {{"PLTE", {10, 20, 30, 40, 50, 60}}};
    p.rows = {{0, 1, 0, 1}, {1, 0, 200, 0}};
    Bytes phys;
    // Pixels per metre: 11811 * 0.0254 is 299.9994 and 3780 * 0.0254 is 96.012, which must come
    // out as 300 and 96. The unit byte 1 pushed after them means metre.
    put32be(phys, 11811);
    put32be(phys, 3780);
    phys.push_back(1);
    p.extra.push_back({"pHYs", phys});
    const Bytes file = p.bytes();

    RecordingStatus status;
    ByteArrayInputStorage s(file);
    // Starting off the beginning shows that the probe finds the image wherever the storage stands,
    // and the later tell() that it puts the position back.
    s.seek(3);
    std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format.code, RstImageFormat::PNG);
    EXPECT_EQ(info->x_resolution, 300);
    EXPECT_EQ(info->y_resolution, 96);
    EXPECT_EQ(info->encode_type, RST_ENCODE_DEFLATE);
    EXPECT_EQ(s.tell(), 3);
    // A two-entry PLTE of an 8-bit palette image: index 200 finds a black entry, not the end of the map.
    ASSERT_TRUE(info->colormap);
    EXPECT_EQ(info->colormap->entry_count(), 256);

    // The probe left the position at 3, so it is set to the start before the decoding reader is
    // made.
    s.seek(0);
    RstEndPtr<RstRead> r(RstReadRaster::create(&s, 1));
    ASSERT_TRUE(r);
    const Bytes rgb = rsttest::rgb_rows(r.get());
    // The second row's indices 1, 0, 200, 0 give the second entry, the first, black and the first
    // again.
    const Bytes want{10, 20, 30, 40, 50, 60, 10, 20, 30, 40, 50, 60, 40, 50, 60, 10, 20, 30, 0, 0, 0, 10, 20, 30};
    EXPECT_EQ(rgb, want);

    // pHYs of unit 0 gives no resolution.
    phys.back() = 0;
    // The vector holds its own copy of phys, so the changed bytes must be stored again; pHYs was
    // added last and is therefore back().
    p.extra.back().second = phys;
    const Bytes unitless = p.bytes();
    ByteArrayInputStorage u(unitless);
    std::unique_ptr<RstReadPNGHeader> h(RstReadPNG::private_header(&u));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->x_dpi(), 0);
    EXPECT_EQ(h->y_dpi(), 0);
}

TEST(RstReadPNG, DamageAndLimits)
{
    // Rows of bytes that do not compress, so that a cut falls inside the image data.
    HandPNG good;
    good.width = 500;
    good.height = 40;
    unsigned seed = 1;
    for (int y = 0; y < 40; ++y) {
        Bytes row(500);
        // The middle bits are used because the low bits of such a generator repeat after short
        // periods. Overflow of the unsigned seed wraps and is well defined.
        for (auto& b : row)
            b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
        // The row number in the first byte lets a test see that rows arrive in order and none is
        // skipped.
        row[0] = static_cast<unsigned char>(y);
        good.rows.push_back(row);
    }
    // A keyword, its zero terminator and the text; it is here as the ancillary chunk whose CRC can
    // be spoiled.
    good.extra = {{"tEXt", {'a', 0, 'b'}}};

    {
        // Not a PNG, and a PNG's leading bytes only: silent null; the dispatch entry says -12.
        const Bytes whole = good.bytes();
        // Empty, one byte short of the signature, the signature alone, inside IHDR after the
        // width, and past IHDR (which ends at byte 33) within the type letters of tEXt.
        for (std::size_t n : {std::size_t(0), std::size_t(7), std::size_t(8), std::size_t(20), std::size_t(40)}) {
            RecordingStatus status;
            Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            ByteArrayInputStorage s(prefix);
            EXPECT_EQ(RstReadPNG::private_header(&s), nullptr) << n;
            EXPECT_TRUE(status.messages.empty()) << n;
            // The header attempt may have moved the position, and create() is to see the same
            // bytes from the start.
            s.seek(0);
            EXPECT_EQ(RstReadPNG::create(&s, nullptr), nullptr);
            EXPECT_TRUE(status.has(RST_NOT_THIS_FORMAT, "RstReadPNG::create()"));
        }
    }
    {
        // A bad CRC in an ancillary chunk is a warning; the image reads whole.
        HandPNG p = good;
        p.bad_ancillary_crc = true;
        const Bytes file = p.bytes();
        RecordingStatus status;
        ByteArrayInputStorage s(file);
        auto r = read_png(s);
        ASSERT_TRUE(r);
        EXPECT_TRUE(status.has(RstPNGTypes::STATUS_WARNING, "RstReadPNG"));
        EXPECT_TRUE(status.observed.empty());
        std::vector<unsigned char> line(500);
        for (int y = 0; y < 40; ++y) {
            ASSERT_EQ(r->read(line.data()), 500);
            EXPECT_EQ(line[0], y);
        }
        // After the last row, read() returns 0 rather than a row size.
        EXPECT_EQ(r->read(line.data()), 0);
        EXPECT_FALSE(status.has_code(RST_WARN_RESYNC));
    }
    {
        // A bad CRC in IDAT fails the image data: every row comes back, those from the failure on with
        // warning 4.
        HandPNG p = good;
        p.bad_idat_crc = true;
        const Bytes file = p.bytes();
        RecordingStatus status;
        ByteArrayInputStorage s(file);
        auto r = read_png(s);
        ASSERT_TRUE(r);
        std::vector<unsigned char> line(500);
        for (int y = 0; y < 40; ++y)
            ASSERT_EQ(r->read(line.data()), 500);
        EXPECT_GT(status.count(RST_WARN_RESYNC, "RstReadPNGNonInterlaced::read()"), 0);
        EXPECT_TRUE(status.observed.empty());
    }
    {
        // Cut short inside IDAT: full height, warning 4 from the failing row on, which and every later row
        // blank, no hang.
        const Bytes whole = good.bytes();
        // The noise keeps IDAT near its raw 40 * 501 = 20040 bytes and the other chunks are tiny,
        // so half the file ends well inside the image data, with some rows before the cut.
        Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
        RecordingStatus status;
        ByteArrayInputStorage s(cut);
        auto r = read_png(s);
        ASSERT_TRUE(r);
        // The 0xEE fill, renewed after each row, makes a zero row proof that read() cleared the
        // buffer and did not just leave it alone.
        std::vector<unsigned char> line(500, 0xEE);
        int rows = 0;
        while (r->read(line.data()) == 500) {
            // Looked at after the read, so the row that first raises the warning is itself held to
            // be blank.
            if (status.count(RST_WARN_RESYNC, "RstReadPNGNonInterlaced::read()") > 0) {
                EXPECT_EQ(line, std::vector<unsigned char>(500, 0)) << "row " << rows;
            }
            std::fill(line.begin(), line.end(), 0xEE);
            ++rows;
        }
        EXPECT_EQ(rows, 40);
        const int warned = status.count(RST_WARN_RESYNC, "RstReadPNGNonInterlaced::read()");
        EXPECT_GT(warned, 0);
        // Fewer warnings than rows means that rows before the cut were delivered without one.
        EXPECT_LT(warned, 40);
        EXPECT_TRUE(status.observed.empty());
    }
    {
        // Sides beyond libpng's million-pixel limit are refused quietly.
        HandPNG p = good;
        // One more than the limit. With no rows, IDAT holds an empty stream, but the refusal is
        // expected from the header alone.
        p.width = 1000001;
        p.height = 1;
        p.rows = {};
        const Bytes file = p.bytes();
        RecordingStatus status;
        ByteArrayInputStorage s(file);
        EXPECT_EQ(RstReadPNG::private_header(&s), nullptr);
        EXPECT_TRUE(status.messages.empty());
        s.seek(0);
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
        EXPECT_EQ(info, nullptr);
    }
}

TEST(RstReadPNG, CreateRefusals)
{
    RecordingStatus status;
    Bytes none(8, 0);
    ByteArrayInputStorage closed(none);
    closed.close();
    EXPECT_EQ(RstReadPNG::private_header(nullptr), nullptr);
    EXPECT_EQ(RstReadPNG::private_header(&closed), nullptr);
    // One for the null storage and one for the closed one.
    EXPECT_EQ(status.count(RST_INVALID_ARGUMENT, "RstReadPNG"), 2);
    EXPECT_EQ(RstReadPNG::create(&closed, nullptr), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstReadPNG::create()"));
    ByteArrayInputStorage s(none);
    // The storage is open here, and the null second argument, which RstReadPNG::create() accepts
    // in read_png(), is refused by both of these.
    EXPECT_EQ(RstReadPNGInterlaced::create(&s, nullptr), nullptr);
    EXPECT_EQ(RstReadPNGNonInterlaced::create(&s, nullptr), nullptr);
    // Both calls are expected to report under the non-interlaced name, hence two under one origin.
    EXPECT_EQ(status.count(RST_INVALID_ARGUMENT, "RstReadPNGNonInterlaced::create()"), 2);
}

} // namespace
