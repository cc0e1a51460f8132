// JBIG T.85 and T.43: our writers and readers against jbigkit's tools, and hostile streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstColorType.h"
#include "core/RstPushWrite.h"
#include "core/RstStatus.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/jbig_stream.h"
#include "rst/support/pipeline_util.h"
#include "support/oracle.h"
#include "tarvel/RstJBIG.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Page {
    int width, height;
    Bytes bits; // rows of (width + 7) / 8 bytes, 1 = black
    int row() const { return (width + 7) / 8; }
};

// Text-like strokes, noise and a halftone pattern.
Page make_page(int width, int height, int kind)
{
    Page p{width, height, Bytes(std::size_t((width + 7) / 8) * height)};
    std::mt19937 rng(unsigned(width * 31 + height + kind));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool v;
            if (kind == 0)
                v = ((y / 12) % 3 != 2) && ((x / 7 + y / 12) % 5 < 2) && ((x ^ y) % 9 < 5);
            else if (kind == 1)
                v = rng() % 2;
            else
                v = ((x % 6) < (3 + (y % 4) / 2)) ^ ((y / 3) % 2 == 0);
            if (v)
                p.bits[std::size_t(y) * p.row() + x / 8] |= std::uint8_t(0x80 >> (x & 7));
        }
    return p;
}

// Large black and white areas with ragged edges, a band of clustered dots from light to dark, a band of
// noise, then all black and all white lines.
Page areas_page(int width)
{
    Page page{width, 300, Bytes(std::size_t((width + 7) / 8) * 300)};
    std::mt19937 rng{unsigned(width)};
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < width; ++x) {
            bool v;
            if (y < 120)
                v = (x - 500) * (x - 500) + (y - 60) * (y - 60) < 2500 + int(rng() % 200) ||
                    (x > width / 3 && x < 2 * width / 3 && y > 20 && y < 90);
            else if (y < 200)
                v = ((x % 8 - 4) * (x % 8 - 4) + (y % 8 - 4) * (y % 8 - 4)) * width < 32 * x + 8 * width;
            else if (y < 240)
                v = rng() % 3 == 0;
            else
                v = y < 270;
            if (v)
                page.bits[std::size_t(y) * page.row() + x / 8] |= std::uint8_t(0x80 >> (x & 7));
        }
    return page;
}

Bytes pbm(const Page& p)
{
    std::string h = "P4\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    Bytes out(h.begin(), h.end());
    out.insert(out.end(), p.bits.begin(), p.bits.end());
    return out;
}

// The raster of a PBM or PGM file (header skipped).
Bytes pnm_raster(const Bytes& f, int& width, int& height)
{
    std::size_t i = 2;
    int nums[3] = {0, 0, 0};
    const int need = (f[1] == '4') ? 2 : 3;
    for (int n = 0; n < need; ++n) {
        while (i < f.size() && (f[i] == ' ' || f[i] == '\n' || f[i] == '#')) {
            if (f[i] == '#')
                while (i < f.size() && f[i] != '\n')
                    ++i;
            ++i;
        }
        while (i < f.size() && f[i] >= '0' && f[i] <= '9')
            nums[n] = nums[n] * 10 + (f[i++] - '0');
    }
    ++i;
    width = nums[0];
    height = nums[1];
    return Bytes(f.begin() + long(i), f.end());
}

Bytes storage_bytes(MemoryOutputStorage& out)
{
    std::unique_ptr<InputStorage> in(out.create_input_storage());
    Bytes b(std::size_t(in->size()));
    if (!b.empty())
        in->read(b.data(), int(b.size()));
    return b;
}

Bytes encode_t85(const Page& p, const RstEncodeJBIGT85Option* option)
{
    MemoryOutputStorage out;
    RstHeader h = rsttest::raster_header(p.width, p.height, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RAW);
    RstPushWrite* w = RstPushWriteT85::create(&out, h, option);
    EXPECT_NE(w, nullptr);
    if (!w)
        return {};
    for (int y = 0; y < p.height; ++y)
        EXPECT_EQ(w->write(p.bits.data() + std::size_t(y) * p.row()), p.row());
    w->end();
    return storage_bytes(out);
}

// Every line the reader delivers, concatenated; reports recorded by the caller.
Bytes read_all(RstRead* r, int& lines, int max_lines = 1 << 30)
{
    Bytes all;
    lines = 0;
    if (!r)
        return all;
    Bytes line(std::size_t(r->row_bytes()) + 8);
    for (int n; lines < max_lines && (n = r->read(line.data())) > 0; ++lines)
        all.insert(all.end(), line.begin(), line.begin() + n);
    return all;
}

Bytes decode_t85(const Bytes& code, RstHeader* header = nullptr)
{
    ByteArrayInputStorage in(code.data(), int(code.size()));
    RstRead* r = RstReadJBIGT85::create(&in);
    if (!r)
        return {};
    if (header)
        r->header(*header);
    int lines = 0;
    Bytes all = read_all(r, lines);
    r->end();
    return all;
}

// What a jbigkit tool (its arguments without the files) makes of dir's in.pbm; empty when it fails.
Bytes jbigkit_code(const std::vector<std::string>& run, const scan_test::TempDir& dir)
{
    std::vector<std::string> argv = run;
    argv.push_back(dir.path("in.pbm"));
    argv.push_back(dir.path("out.jbg"));
    const auto r = scan_test::run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? scan_test::read_file(dir.path("out.jbg")) : Bytes{};
}

// The BIE inside a T.43 stream: from the BIH after the end-of-segments segment to before the end marker;
// empty when the stream has no such parts.
Bytes bie_of(const Bytes& code)
{
    for (std::size_t i = 0; i + 10 <= code.size(); ++i)
        if (code[i] == 0xFF && code[i + 1] == 0xE1 && code[i + 2] == 0 && code[i + 3] == 8 && code[i + 9] == 0xFF) {
            if (code.size() < i + 12 || code[code.size() - 2] != 0xFF || code.back() != 0xA9)
                return {};
            return Bytes(code.begin() + long(i + 10), code.end() - 2);
        }
    return {};
}

// A T.43 stream of the lines given, written for a header of `declared` lines; the writer's reports are
// left to the caller.
Bytes encode_t43(const RstHeader& h, const Bytes& src, int lines, const RstEncodeJBIGT43Option& option)
{
    MemoryOutputStorage out;
    RstPushWrite* w = RstPushWriteT43::create(&out, h, &option);
    EXPECT_NE(w, nullptr);
    if (!w)
        return {};
    const std::size_t row = std::size_t(h.line_bytes());
    for (int y = 0; y < lines; ++y)
        w->write(src.data() + std::size_t(y) * row);
    w->end();
    return storage_bytes(out);
}

} // namespace

TEST(JbigT85, DecodesJbigkitStreams)
{
    SCAN_REQUIRE_TOOL("pbmtojbg85");
    SCAN_REQUIRE_TOOL("pbmtojbg");
    scan_test::TempDir dir;
    const std::vector<std::vector<std::string>> runs = {
        {"pbmtojbg85"},           {"pbmtojbg85", "-p", "72"}, {"pbmtojbg85", "-s", "1"},
        {"pbmtojbg85", "-C", "x"}, {"pbmtojbg", "-q"},
        {"pbmtojbg", "-q", "-p", "0"}, {"pbmtojbg", "-q", "-p", "8"}, {"pbmtojbg", "-q", "-p", "64"},
        {"pbmtojbg", "-q", "-s", "2"}, {"pbmtojbg", "-q", "-s", "128"}, {"pbmtojbg", "-q", "-m", "0"},
        {"pbmtojbg", "-q", "-m", "8"}, {"pbmtojbg", "-q", "-m", "127"}, {"pbmtojbg", "-q", "-c"},
        {"pbmtojbg", "-q", "-C", "comment"}, {"pbmtojbg", "-q", "-Y", "5000"},
    };
    for (int kind = 0; kind < 5; ++kind) {
        // Kinds 3 and 4 change from sparse lines to dense ones and back, which are decoded differently; kind 3
        // is narrow enough for the decoder's general line coder.
        const Page page = kind == 3 ? areas_page(13)
                          : kind == 4 ? areas_page(1003)
                                      : make_page(kind == 1 ? 203 : 600, kind == 1 ? 77 : 300, kind);
        scan_test::write_file(dir.path("in.pbm"), pbm(page));
        auto all = runs;
        all.push_back({"pbmtojbg85", "-Y", "5000", std::to_string(page.height / 2)});
        for (const auto& run : all) {
            const Bytes code = jbigkit_code(run, dir);
            ASSERT_FALSE(code.empty());
            RecordingStatus status;
            RstHeader h;
            EXPECT_EQ(decode_t85(code, &h), page.bits) << run.back() << " " << run.size() << " kind " << kind;
            EXPECT_EQ(h.height, page.height);
            EXPECT_TRUE(status.observed.empty()) << run[0] << " " << status.observed[0].code;
        }
    }
}

TEST(JbigT85, EncodesForJbigkit)
{
    SCAN_REQUIRE_TOOL("jbgtopbm");
    scan_test::TempDir dir;
    struct Case {
        int width, height, kind;
        RstEncodeJBIGT85Option option;
        const char* bih; // expected in jbgtopbm -d
    };
    const Case cases[] = {
        {600, 300, 0, RstEncodeJBIGT85Option(), "L0 = 128"},
        {600, 300, 0, RstEncodeJBIGT85Option(64, 2, 0x48), "L0 = 64"},
        {203, 77, 1, RstEncodeJBIGT85Option(1, 0, 0x08), "L0 = 1"},
        {300, 40, 2, RstEncodeJBIGT85Option(500, 0, 0x40), "L0 = 500"},
        {1, 30, 1, RstEncodeJBIGT85Option(), nullptr},
        {9, 30, 1, RstEncodeJBIGT85Option(7, 0, 0x48), nullptr},
        {32768, 3, 1, RstEncodeJBIGT85Option(), nullptr},
    };
    for (const Case& c : cases) {
        const Page page = make_page(c.width, c.height, c.kind);
        const Bytes code = encode_t85(page, &c.option);
        scan_test::write_file(dir.path("a.jbg"), code);
        auto r = scan_test::run_tool({"jbgtopbm", "-x", "40000", dir.path("a.jbg"), dir.path("a.pbm")});
        ASSERT_EQ(r.exit_code, 0) << r.err << " width " << c.width;
        int w = 0, h = 0;
        EXPECT_EQ(pnm_raster(scan_test::read_file(dir.path("a.pbm")), w, h), page.bits) << c.width;
        EXPECT_EQ(decode_t85(code), page.bits) << c.width;
        if (c.bih) {
            r = scan_test::run_tool({"jbgtopbm", "-d", dir.path("a.jbg"), dir.path("b.pbm")});
            EXPECT_NE(r.out.find(c.bih) == std::string::npos ? r.err.find(c.bih) : 0, std::string::npos)
                << r.out << r.err;
        }
    }
}

// A page ended early: with VLENGTH the lines written become the image, which jbigkit's T.85 and T.82
// decoders and our reader read back; without VLENGTH the writer's end reports the loss. Ends inside a
// stripe, at a stripe's end and with a stripe per line.
TEST(JbigT85, EndedEarlyWithVlengthIsShorterImage)
{
    const bool jbigkit = scan_test::oracle_available("jbgtopbm85") && scan_test::oracle_available("jbgtopbm");
    scan_test::TempDir dir;
    struct Case {
        int width, height, l0, options, lines;
    };
    const Case cases[] = {
        {1000, 100, 128, 0x28, 10}, {1000, 100, 10, 0x28, 10}, {1000, 100, 4, 0x28, 10},
        {1000, 100, 1, 0x28, 10},   {100, 50, 16, 0x20, 20},   {100, 50, 16, 0x68, 37},
        {100, 50, 16, 0x00, 20},
    };
    for (const Case& c : cases) {
        const std::string what = "L0 " + std::to_string(c.l0) + " options " + std::to_string(c.options) +
                                 " lines " + std::to_string(c.lines);
        const Page page = make_page(c.width, c.height, 0);
        MemoryOutputStorage out;
        RecordingStatus status;
        RstEncodeJBIGT85Option o(c.l0, 0, c.options);
        RstHeader h = rsttest::raster_header(c.width, c.height, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RAW);
        RstPushWrite* w = RstPushWriteT85::create(&out, h, &o);
        ASSERT_NE(w, nullptr);
        for (int y = 0; y < c.lines; ++y)
            w->write(page.bits.data() + std::size_t(y) * page.row());
        w->end();
        if (!(c.options & 0x20)) {
            EXPECT_TRUE(status.has_code(RST_UNSUPPORTED_INPUT)) << what;
            continue;
        }
        EXPECT_TRUE(status.observed.empty()) << what;
        const Bytes code = storage_bytes(out);
        const Bytes expected(page.bits.begin(), page.bits.begin() + long(c.lines) * page.row());
        RstHeader got;
        EXPECT_EQ(decode_t85(code, &got), expected) << what;
        EXPECT_EQ(got.height, c.lines) << what;
        EXPECT_TRUE(status.observed.empty()) << what;
        if (!jbigkit)
            continue;
        scan_test::write_file(dir.path("e.jbg"), code);
        for (const char* tool : {"jbgtopbm85", "jbgtopbm"}) {
            const auto r = scan_test::run_tool({tool, dir.path("e.jbg"), dir.path("e.pbm")});
            ASSERT_EQ(r.exit_code, 0) << tool << " " << what << " " << r.err;
            int pw = 0, ph = 0;
            EXPECT_EQ(pnm_raster(scan_test::read_file(dir.path("e.pbm")), pw, ph), expected) << tool << " " << what;
            EXPECT_EQ(ph, c.lines) << tool << " " << what;
        }
    }
}

TEST(JbigT85, RefusesWhatItCannotWrite)
{
    RecordingStatus status;
    MemoryOutputStorage out;
    RstHeader h = rsttest::raster_header(10, 10, 8, 1, rst_color_type_gray(), RST_ENCODE_RAW);
    EXPECT_EQ(RstPushWriteT85::create(&out, h), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstPushWriteT85:create()"));
    RstHeader rgb = rsttest::raster_header(10, 10, 8, 3, rst_color_type_rgb(), RST_ENCODE_RAW);
    EXPECT_EQ(RstPushWriteT43::create(&out, rgb), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstPushWriteT43::create()"));
}

// Cuts at every byte and flipped bytes end in a status or warnings with the full height, never a crash.
TEST(JbigT85, HostileStreamsEndInStatus)
{
    const Page page = make_page(64, 40, 0);
    RstEncodeJBIGT85Option o(8, 0, 0x08);
    const Bytes code = encode_t85(page, &o);
    RecordingStatus status;
    for (std::size_t cut = 0; cut < code.size(); ++cut) {
        Bytes part(code.begin(), code.begin() + long(cut));
        ByteArrayInputStorage in(part.data(), int(part.size()));
        RstRead* r = RstReadJBIGT85::create(&in);
        if (!r)
            continue;
        int lines = 0;
        read_all(r, lines, 64);
        EXPECT_EQ(lines, 40);
        r->end();
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        Bytes bad = code;
        bad[rng() % bad.size()] = std::uint8_t(rng());
        bad[20 + rng() % (bad.size() - 20)] = (i & 1) ? 0xFF : std::uint8_t(rng());
        ByteArrayInputStorage in(bad.data(), int(bad.size()));
        RstRead* r = RstReadJBIGT85::create(&in);
        if (!r)
            continue;
        int lines = 0;
        read_all(r, lines, 64);
        r->end();
    }
}

TEST(JbigT43, RoundTripsEveryLayout)
{
    struct Case {
        RstColorType* type;
        int samples, bits;
        int options;
        bool palette;
    };
    const Case cases[] = {
        {rst_color_type_rgb(), 3, 1, 0, false},       {rst_color_type_cmyk(), 3, 1, 0, false},
        {rst_color_type_cmyk(), 4, 1, 1, false},      {rst_color_type_gray(), 1, 8, 0, false},
        {rst_color_type_lstar(), 1, 8, 1, false},     {rst_color_type_itu_lab(), 3, 8, 0, false},
        {rst_color_type_itu_lab(), 3, 8, 0x49, false}, {rst_color_type_itu_lab(), 1, 8, 0, true},
    };
    for (const Case& c : cases) {
        const int width = 37, height = 21;
        RstHeader h = rsttest::raster_header(width, height, c.bits, c.samples, c.type, RST_ENCODE_RAW);
        if (c.palette) {
            Bytes map(768);
            for (int i = 0; i < 768; ++i)
                map[std::size_t(i)] = std::uint8_t(i * 7);
            h.set_colormap(RstColormapPtr(new RstColormap(8, 3, 256, map.data())));
        }
        const int row = int(h.line_bytes());
        Bytes src(std::size_t(row) * height);
        std::mt19937 rng(unsigned(c.samples * 10 + c.bits));
        for (auto& b : src)
            b = std::uint8_t(rng() % 3 ? rng() : 0x55);
        for (int y = 0; y < height; ++y) // pad bits stay 0
            if ((width * c.samples * c.bits) % 8)
                src[std::size_t(y) * row + row - 1] &= std::uint8_t(0xFF00 >> ((width * c.samples * c.bits) % 8));
        MemoryOutputStorage out;
        RstEncodeJBIGT43Option o(5, 0, 300, c.options);
        RstPushWrite* w = RstPushWriteT43::create(&out, h, &o);
        ASSERT_NE(w, nullptr);
        for (int y = 0; y < height; ++y)
            w->write(src.data() + std::size_t(y) * row);
        w->end();
        const Bytes code = storage_bytes(out);
        ByteArrayInputStorage in(code.data(), int(code.size()));
        RecordingStatus status;
        RstRead* r = RstReadJBIGT43::create(&in);
        ASSERT_NE(r, nullptr) << c.samples << "x" << c.bits;
        RstHeader got;
        r->header(got);
        // Gray reads back as L*, 3-bit CMYK as CMY.
        RstColorType* expected = c.type == rst_color_type_gray() ? rst_color_type_lstar() : c.type;
        if (c.type == rst_color_type_cmyk() && c.samples == 3)
            expected = rst_color_type_cmy();
        EXPECT_EQ(got.color_type, expected) << c.samples << "x" << c.bits;
        EXPECT_EQ(got.samples_per_pixel * got.bits_per_sample, c.samples * c.bits);
        EXPECT_EQ(bool(got.colormap), c.palette);
        int lines = 0;
        EXPECT_EQ(read_all(r, lines), src) << c.samples << "x" << c.bits << " opts " << c.options;
        EXPECT_TRUE(status.observed.empty());
        r->end();
    }
}

TEST(JbigT43, GrayBieReadsInJbigkit)
{
    SCAN_REQUIRE_TOOL("jbgtopbm");
    scan_test::TempDir dir;
    const int width = 50, height = 30;
    RstHeader h = rsttest::raster_header(width, height, 8, 1, rst_color_type_gray(), RST_ENCODE_RAW);
    Bytes src(std::size_t(width) * height);
    for (int i = 0; i < width * height; ++i)
        src[std::size_t(i)] = std::uint8_t(i * 13 + i / width);
    MemoryOutputStorage out;
    RstPushWrite* w = RstPushWriteT43::create(&out, h);
    ASSERT_NE(w, nullptr);
    for (int y = 0; y < height; ++y)
        w->write(src.data() + std::size_t(y) * width);
    w->end();
    const Bytes bie = bie_of(storage_bytes(out));
    ASSERT_FALSE(bie.empty());
    scan_test::write_file(dir.path("g.jbg"), bie);
    const auto r = scan_test::run_tool({"jbgtopbm", dir.path("g.jbg"), dir.path("g.pgm")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int w2 = 0, h2 = 0;
    EXPECT_EQ(pnm_raster(scan_test::read_file(dir.path("g.pgm")), w2, h2), src);
}

TEST(JbigT43, NotThisFormat)
{
    const Page page = make_page(20, 10, 0);
    const Bytes code = encode_t85(page, nullptr);
    ByteArrayInputStorage in(code.data(), int(code.size()));
    RecordingStatus status;
    EXPECT_EQ(RstReadJBIGT43::create(&in), nullptr);
    EXPECT_TRUE(status.has(RST_NOT_THIS_FORMAT, "RstReadJBIGT43::create()"));
    EXPECT_EQ(status.observed.size(), 1u);
    EXPECT_EQ(in.tell(), 0);
    // Asked for directly, the private header reports its own failure under its text, "RstReadJBIGT43".
    RecordingStatus direct;
    EXPECT_EQ(RstReadJBIGT43::private_header(&in), nullptr);
    ASSERT_EQ(direct.observed.size(), 1u);
    EXPECT_EQ(direct.observed[0].message, "RstReadJBIGT43");
}

// Streams outside the profile (resolution layers, several planes for T.85, width above 32768) give a
// status and no reader.
TEST(JbigT85, OutsideProfileIsRefused)
{
    SCAN_REQUIRE_TOOL("pbmtojbg");
    SCAN_REQUIRE_TOOL("pgmnoise");
    scan_test::TempDir dir;
    const Page page = make_page(700, 500, 0);
    scan_test::write_file(dir.path("big.pbm"), pbm(page));
    ASSERT_EQ(scan_test::run_tool({"pbmtojbg", dir.path("big.pbm"), dir.path("d.jbg")}).exit_code, 0);
    auto pgm = scan_test::run_tool({"pgmnoise", "30", "20"});
    scan_test::write_file(dir.path("g.pgm"), pgm.out);
    ASSERT_EQ(scan_test::run_tool({"pbmtojbg", "-q", dir.path("g.pgm"), dir.path("p.jbg")}).exit_code, 0);
    Bytes wide(20, 0);
    wide[2] = 1;
    wide[5] = 0x80, wide[7] = 0x01; // Xd 32769
    wide[11] = 1, wide[15] = 1;
    for (const Bytes& code : {scan_test::read_file(dir.path("d.jbg")), scan_test::read_file(dir.path("p.jbg")), wide}) {
        RecordingStatus status;
        ByteArrayInputStorage in(code.data(), int(code.size()));
        EXPECT_EQ(RstReadJBIGT85::create(&in), nullptr);
        EXPECT_TRUE(status.has(RST_NOT_THIS_FORMAT, "RstReadJBIGT85::create()"));
        EXPECT_EQ(status.observed.size(), 1u);
        EXPECT_EQ(in.tell(), 0);
    }
}

// A PGM coded by jbigkit as bit planes, wrapped in T.43 segments by hand, reads back as the PGM.
TEST(JbigT43, ReadsJbigkitPlanesInG3faxWrapper)
{
    SCAN_REQUIRE_TOOL("pbmtojbg");
    SCAN_REQUIRE_TOOL("pgmnoise");
    scan_test::TempDir dir;
    auto pgm = scan_test::run_tool({"pgmnoise", "45", "33"});
    scan_test::write_file(dir.path("g.pgm"), pgm.out);
    ASSERT_EQ(scan_test::run_tool({"pbmtojbg", "-q", dir.path("g.pgm"), dir.path("g.jbg")}).exit_code, 0);
    const Bytes bie = scan_test::read_file(dir.path("g.jbg"));
    Bytes code = {0xFF, 0xA8, 0xFF, 0xE1, 0x00, 0x12, 'G', '3', 'F', 'A', 'X', 0x00, 0x07, 0xCD, 0x00, 0xC8, 0x00,
                  32,   8,    0,    0,    0,    0xFF, 0xE1, 0x00, 0x08, 'G', '3', 'F', 'A', 'X', 0xFF};
    code.insert(code.end(), bie.begin(), bie.end());
    code.push_back(0xFF);
    code.push_back(0xA9);
    ByteArrayInputStorage in(code.data(), int(code.size()));
    RecordingStatus status;
    RstRead* r = RstReadJBIGT43::create(&in);
    ASSERT_NE(r, nullptr);
    int lines = 0, w = 0, h = 0;
    const Bytes got = read_all(r, lines);
    r->end();
    std::vector<unsigned char> src(pgm.out.begin(), pgm.out.end());
    EXPECT_EQ(got, pnm_raster(src, w, h));
    EXPECT_EQ(lines, 33);
    EXPECT_TRUE(status.observed.empty());
}

// Markers between stripes: jbigkit's AT moves decode; ABORT, bad ATMOVEs, NEWLEN without VLENGTH and
// stray bytes before a marker end in reports, the lines before them intact and the page at full height.
TEST(JbigT85, MarkersBetweenStripes)
{
    SCAN_REQUIRE_TOOL("pbmtojbg");
    {
        scan_test::TempDir dir;
        const Page halftone = make_page(600, 300, 2);
        scan_test::write_file(dir.path("h.pbm"), pbm(halftone));
        ASSERT_EQ(scan_test::run_tool({"pbmtojbg", "-q", "-m", "8", dir.path("h.pbm"), dir.path("h.jbg")}).exit_code, 0);
        const Bytes code = scan_test::read_file(dir.path("h.jbg"));
        const Bytes atmove = {0xFF, 0x06};
        EXPECT_NE(std::search(code.begin(), code.end(), atmove.begin(), atmove.end()), code.end());
        RecordingStatus status;
        EXPECT_EQ(decode_t85(code), halftone.bits);
        EXPECT_TRUE(status.observed.empty());
    }
    const Page page = make_page(64, 40, 0);
    RstEncodeJBIGT85Option o(8, 0, 0);
    const Bytes code = encode_t85(page, &o);
    // After the first stripe's SDNORM (0xFF in coded data is always followed by 0x00).
    std::size_t cut = 20;
    while (cut + 1 < code.size() && !(code[cut] == 0xFF && code[cut + 1] == 0x02))
        ++cut;
    cut += 2;
    ASSERT_LT(cut, code.size());
    Bytes many_atmoves;
    for (int i = 0; i < 65; ++i)
        many_atmoves.insert(many_atmoves.end(), {0xFF, 0x06, 0, 0, 0, std::uint8_t(i % 8), 0, 0});
    struct Case {
        const char* name;
        Bytes inserted;
        bool zeros_after; // the lines after the first stripe are delivered as zeros
    };
    const Case cases[] = {
        {"ABORT", {0xFF, 0x04}, true},
        {"ATMOVE tx beyond MX", {0xFF, 0x06, 0, 0, 0, 0, 5, 0}, false},
        {"ATMOVE ty not 0", {0xFF, 0x06, 0, 0, 0, 0, 0, 1}, false},
        {"65 ATMOVEs", many_atmoves, false},
        {"NEWLEN without VLENGTH", {0xFF, 0x05, 0, 0, 0, 10}, false},
        {"stray bytes before ABORT", {0x17, 0x00, 0xFF, 0x04}, false},
    };
    const std::size_t first = std::size_t(8 * page.row());
    for (const Case& c : cases) {
        Bytes bad(code.begin(), code.begin() + long(cut));
        bad.insert(bad.end(), c.inserted.begin(), c.inserted.end());
        bad.insert(bad.end(), code.begin() + long(cut), code.end());
        RecordingStatus status;
        ByteArrayInputStorage in(bad.data(), int(bad.size()));
        RstRead* r = RstReadJBIGT85::create(&in);
        ASSERT_NE(r, nullptr) << c.name;
        int lines = 0;
        const Bytes got = read_all(r, lines, 64);
        r->end();
        EXPECT_EQ(lines, 40) << c.name;
        EXPECT_FALSE(status.messages.empty()) << c.name;
        EXPECT_EQ(Bytes(got.begin(), got.begin() + long(first)), Bytes(page.bits.begin(), page.bits.begin() + long(first)))
            << c.name;
        if (c.zeros_after) {
            EXPECT_EQ(Bytes(got.begin() + long(first), got.end()), Bytes(got.size() - first, 0)) << c.name;
        }
    }
}

// ABORT after a stripe, or the stream cut there, while stripes remain: every line of the stripes before it
// is delivered, also the lines of a stripe whose coded data ended before its last line, as jbigkit's
// decoder delivers them; the rest are zeros with a report.
TEST(JbigT85, FailureAfterStripeKeepsItsLines)
{
    SCAN_REQUIRE_TOOL("pbmtojbg85");
    SCAN_REQUIRE_TOOL("jbgtopbm85");
    scan_test::TempDir dir;
    const Page page = make_page(600, 300, 0);
    scan_test::write_file(dir.path("t.pbm"), pbm(page));
    ASSERT_EQ(scan_test::run_tool({"pbmtojbg85", "-s", "10", dir.path("t.pbm"), dir.path("t.jbg")}).exit_code, 0);
    const Bytes code = scan_test::read_file(dir.path("t.jbg"));
    std::vector<std::size_t> sdnorm; // offsets just after each SDNORM
    for (std::size_t i = 20; i + 1 < code.size(); ++i)
        if (code[i] == 0xFF) {
            if (code[i + 1] == 0x02)
                sdnorm.push_back(i + 2);
            ++i;
        }
    ASSERT_EQ(sdnorm.size(), 30u);
    const std::size_t row = std::size_t(page.row());
    for (int abort : {1, 0})
        for (int k : {3, 5, 8, 11}) {
            const std::string what = (abort ? "ABORT after SDNORM " : "cut after SDNORM ") + std::to_string(k);
            Bytes bad(code.begin(), code.begin() + long(sdnorm[std::size_t(k - 1)]));
            if (abort)
                bad.insert(bad.end(), {0xFF, 0x04});
            scan_test::write_file(dir.path("bad.jbg"), bad);
            const auto r = scan_test::run_tool({"jbgtopbm85", dir.path("bad.jbg"), dir.path("bad.pbm")});
            const std::size_t at = r.err.find(" pixel rows processed");
            ASSERT_NE(at, std::string::npos) << what << r.err;
            const int theirs = std::stoi(r.err.substr(r.err.rfind(' ', at - 1) + 1));
            EXPECT_EQ(theirs, 10 * k) << what;
            RecordingStatus status;
            ByteArrayInputStorage in(bad.data(), int(bad.size()));
            RstRead* reader = RstReadJBIGT85::create(&in);
            ASSERT_NE(reader, nullptr) << what;
            int lines = 0;
            const Bytes got = read_all(reader, lines);
            reader->end();
            EXPECT_EQ(lines, page.height) << what;
            EXPECT_FALSE(status.messages.empty()) << what;
            const std::size_t good = std::size_t(theirs) * row;
            EXPECT_EQ(Bytes(got.begin(), got.begin() + long(good)), Bytes(page.bits.begin(), page.bits.begin() + long(good)))
                << what;
            EXPECT_EQ(Bytes(got.begin() + long(good), got.end()), Bytes(got.size() - good, 0)) << what;
        }
}

// Lines of a 3-bit RGB or an 8-bit gray picture, pad bits 0.
Bytes t43_source(const RstHeader& h)
{
    const std::size_t row = std::size_t(h.line_bytes());
    Bytes src(row * std::size_t(h.height));
    std::mt19937 rng(unsigned(h.width * 7 + h.bits_per_sample));
    for (auto& b : src)
        b = std::uint8_t(rng() % 4 ? rng() : 0);
    const int bits = h.width * h.samples_per_pixel * h.bits_per_sample;
    if (bits % 8)
        for (int y = 0; y < h.height; ++y)
            src[std::size_t(y) * row + row - 1] &= std::uint8_t(0xFF00 >> (bits % 8));
    return src;
}

// The pixels jbgtopbm gives for our lines: gray values as they are; 3-bit RGB as R<<2|G<<1|B (-b).
Bytes jbigkit_values(const RstHeader& h, const Bytes& src, int lines)
{
    if (h.bits_per_sample == 8)
        return Bytes(src.begin(), src.begin() + long(h.width) * lines);
    Bytes v;
    const std::size_t row = std::size_t(h.line_bytes());
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < h.width; ++x) {
            int value = 0;
            for (int k = 0; k < 3; ++k) {
                const int bit = 3 * x + k;
                value = value << 1 | ((src[std::size_t(y) * row + std::size_t(bit / 8)] >> (7 - bit % 8)) & 1);
            }
            v.push_back(std::uint8_t(value));
        }
    return v;
}

// A T.43 image ended early: with VLENGTH the lines written become the image (NEWLEN), which our reader and
// jbigkit's decoder read; without it the writer's end reports -3. Stripes of all planes in turn and
// planes one after another; an end inside a stripe, at a stripe's end and inside the only stripe; and the
// full image.
TEST(JbigT43, EndedEarlyWithVlengthIsShorterImage)
{
    SCAN_REQUIRE_TOOL("jbgtopbm");
    scan_test::TempDir dir;
    const RstHeader layouts[] = {
        rsttest::raster_header(37, 30, 1, 3, rst_color_type_rgb(), RST_ENCODE_RAW),
        rsttest::raster_header(29, 30, 8, 1, rst_color_type_gray(), RST_ENCODE_RAW),
    };
    for (const RstHeader& h : layouts) {
        const Bytes src = t43_source(h);
        const std::size_t row = std::size_t(h.line_bytes());
        for (int l0 : {5, 128})
        for (int order : {0, 0x01})
            for (int lines : {13, 10, 30})
                for (int vlength : {0x20, 0}) {
                    const std::string what = std::to_string(h.bits_per_sample) + " bits, L0 " + std::to_string(l0) +
                                             ", order " + std::to_string(order) + ", lines " + std::to_string(lines) +
                                             (vlength ? " VLENGTH" : "");
                    RecordingStatus status;
                    const Bytes code = encode_t43(h, src, lines, RstEncodeJBIGT43Option(l0, 0, 200, order | vlength));
                    if (!vlength && lines < h.height) {
                        EXPECT_TRUE(status.has_code(RST_UNSUPPORTED_INPUT)) << what;
                        continue;
                    }
                    EXPECT_TRUE(status.observed.empty()) << what;
                    ByteArrayInputStorage in(code.data(), int(code.size()));
                    RstRead* r = RstReadJBIGT43::create(&in);
                    ASSERT_NE(r, nullptr) << what;
                    RstHeader got;
                    r->header(got);
                    EXPECT_EQ(got.height, lines) << what;
                    int read = 0;
                    EXPECT_EQ(read_all(r, read), Bytes(src.begin(), src.begin() + long(row) * lines)) << what;
                    r->end();
                    EXPECT_TRUE(status.observed.empty()) << what;

                    const Bytes bie = bie_of(code);
                    ASSERT_FALSE(bie.empty()) << what;
                    scan_test::write_file(dir.path("t.jbg"), bie);
                    std::vector<std::string> argv = {"jbgtopbm"};
                    if (h.bits_per_sample == 1)
                        argv.push_back("-b");
                    argv.push_back(dir.path("t.jbg"));
                    argv.push_back(dir.path("t.pgm"));
                    const auto res = scan_test::run_tool(argv);
                    ASSERT_EQ(res.exit_code, 0) << what << res.err;
                    int w = 0, hh = 0;
                    EXPECT_EQ(pnm_raster(scan_test::read_file(dir.path("t.pgm")), w, hh), jbigkit_values(h, src, lines))
                        << what;
                    EXPECT_EQ(hh, lines) << what;
                }
    }
}

// A short T.43 stream whose header declares 2^24 lines that the reader would have to decode, for every
// plane, before its first line (planes one after another, or one stripe of all lines): refused at once.
TEST(JbigT43, DeclaredWorkBeyondAnyPageIsRefused)
{
    RstHeader h = rsttest::raster_header(40, 10, 8, 1, rst_color_type_gray(), RST_ENCODE_RAW);
    const Bytes src = t43_source(h);
    struct Case {
        int options;
        std::uint32_t yd, l0;
        bool refused;
    };
    const Case cases[] = {
        {0x01, 1u << 24, 128, true},
        {0x00, 1u << 24, 1u << 24, true},
        {0x00, 1u << 24, 128, false}, // stripes of 128 lines: the reader delivers as it decodes
    };
    for (const Case& c : cases) {
        Bytes code = encode_t43(h, src, h.height, RstEncodeJBIGT43Option(128, 0, 200, c.options));
        const std::size_t bih = code.size() - bie_of(code).size() - 2;
        for (int i = 0; i < 4; ++i) {
            code[bih + 8 + std::size_t(i)] = std::uint8_t(c.yd >> (24 - 8 * i));
            code[bih + 12 + std::size_t(i)] = std::uint8_t(c.l0 >> (24 - 8 * i));
        }
        RecordingStatus status;
        ByteArrayInputStorage in(code.data(), int(code.size()));
        RstRead* r = RstReadJBIGT43::create(&in);
        EXPECT_EQ(r == nullptr, c.refused) << c.options << " " << c.l0;
        if (r) {
            Bytes line(std::size_t(r->row_bytes()));
            for (int y = 0; y < 300; ++y)
                EXPECT_EQ(r->read(line.data()), r->row_bytes());
            r->end();
        } else {
            EXPECT_FALSE(status.messages.empty());
        }
    }
}

// A T.43 stream (segments with a palette, BIH, stripes, end marker) cut at every byte: no reader, or a
// reader of the header's height that reports what it could not decode.
TEST(JbigT43, CutsAtEveryByte)
{
    RstHeader h = rsttest::raster_header(23, 12, 8, 1, rst_color_type_itu_lab(), RST_ENCODE_RAW);
    Bytes map(768);
    for (int i = 0; i < 768; ++i)
        map[std::size_t(i)] = std::uint8_t(i * 5);
    h.set_colormap(RstColormapPtr(new RstColormap(8, 3, 256, map.data())));
    const Bytes src = t43_source(h);
    const Bytes code = encode_t43(h, src, h.height, RstEncodeJBIGT43Option(4, 0, 200, 0));
    ASSERT_GT(code.size(), 800u);
    for (std::size_t cut = 0; cut < code.size(); ++cut) {
        RecordingStatus status;
        Bytes part(code.begin(), code.begin() + long(cut));
        ByteArrayInputStorage in(part.data(), int(part.size()));
        RstRead* r = RstReadJBIGT43::create(&in);
        if (!r) {
            EXPECT_FALSE(status.messages.empty()) << cut;
            continue;
        }
        RstHeader got;
        r->header(got);
        int lines = 0;
        const Bytes all = read_all(r, lines, 64);
        r->end();
        EXPECT_EQ(lines, got.height) << cut;
        if (cut + 2 < code.size()) {
            EXPECT_FALSE(status.messages.empty()) << cut;
        } else {
            EXPECT_EQ(all, src) << cut;
        }
    }
}

// Our T.85 coder makes the bytes jbigkit's makes from the same page and header (MX 0), but for the 0x00 bytes
// that may end a stripe's coded data, which jbigkit's sometimes keeps and ours always leaves out: text, noise,
// halftone pages and pages of large black and white areas (whole and partial last bytes), three-line and
// two-line templates, with and without typical prediction.
TEST(JbigT85, SameBytesAsJbigkit)
{
    SCAN_REQUIRE_TOOL("pbmtojbg85");
    scan_test::TempDir dir;
    for (int kind = 0; kind < 5; ++kind)
        for (int options : {0x00, 0x08, 0x40, 0x48}) {
            const Page page = kind == 3 ? areas_page(13)
                              : kind == 4 ? areas_page(1003)
                                          : make_page(kind == 1 ? 203 : 1200, kind == 1 ? 77 : 300, kind);
            scan_test::write_file(dir.path("in.pbm"), pbm(page));
            const auto r = scan_test::run_tool({"pbmtojbg85", "-m", "0", "-p", std::to_string(options),
                                                dir.path("in.pbm"), dir.path("out.jbg")});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const RstEncodeJBIGT85Option option(128, 0, options);
            EXPECT_EQ(encode_t85(page, &option),
                      rsttest::jbig_without_stripe_end_zeros(scan_test::read_file(dir.path("out.jbg"))))
                << "kind " << kind << " options " << options;
        }
}

namespace {

// A storage whose reads deliver at most `most` bytes, so the decoder's input blocks end everywhere,
// markers and stuffed 0xFF bytes included.
class ShortReads : public ByteArrayInputStorage {
public:
    ShortReads(const Bytes& bytes, int most) : ByteArrayInputStorage(bytes.data(), int(bytes.size())), most_(most) {}
    int read(unsigned char* buf, int n) override { return ByteArrayInputStorage::read(buf, std::min(n, most_)); }

private:
    int most_;
};

} // namespace

// Pages with wide white and black areas (decoded in runs), halftone and noise, in jbigkit's streams of
// many stripes, both templates, with ATMOVE, with and without typical prediction, read in input blocks of every
// small size and of 13 bytes (coded bytes are read ahead in groups up to a block's end): the lines are the
// page's, and the storage is left just past the stream.
TEST(JbigT85, AnyInputBlockSizeDecodesThePage)
{
    SCAN_REQUIRE_TOOL("pbmtojbg85");
    SCAN_REQUIRE_TOOL("pbmtojbg");
    scan_test::TempDir dir;
    const std::vector<std::vector<std::string>> runs = {
        {"pbmtojbg85", "-s", "3", "-p", "0"}, {"pbmtojbg85", "-p", "64"}, {"pbmtojbg85", "-p", "72"},
        {"pbmtojbg", "-q", "-m", "8", "-p", "8"}};
    for (int kind = 0; kind < 3; ++kind) {
        Page page = make_page(kind == 1 ? 203 : 600, kind == 1 ? 77 : 300, kind);
        // A black band and a white one across the page.
        std::fill(page.bits.begin() + 10 * page.row(), page.bits.begin() + 30 * page.row(), 0xFF);
        std::fill(page.bits.begin() + 30 * page.row(), page.bits.begin() + 50 * page.row(), 0x00);
        if (page.width % 8)
            for (int y = 10; y < 30; ++y)
                page.bits[std::size_t(y + 1) * page.row() - 1] &= std::uint8_t(0xFF00 >> (page.width % 8));
        scan_test::write_file(dir.path("in.pbm"), pbm(page));
        for (const auto& run : runs) {
            Bytes code = jbigkit_code(run, dir);
            ASSERT_FALSE(code.empty());
            const std::size_t end = code.size();
            code.insert(code.end(), {0x5A, 0xA5});
            for (int most : {1, 2, 3, 5, 13, 4096}) {
                ShortReads in(code, most);
                RecordingStatus status;
                RstRead* reader = RstReadJBIGT85::create(&in);
                ASSERT_NE(reader, nullptr);
                int lines = 0;
                const Bytes got = read_all(reader, lines);
                reader->end();
                EXPECT_EQ(got, page.bits) << run[0] << " " << run.back() << " kind " << kind << " most " << most;
                EXPECT_TRUE(status.observed.empty());
                EXPECT_EQ(in.tell(), int(end)) << run.back() << " kind " << kind << " most " << most;
            }
        }
    }
}
