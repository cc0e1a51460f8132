// JPEG headers and the format probe over files of the independent encoder and hand-made streams.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "formats/RstReadJPEG.h"
#include "rst/support/RecordingStatus.h"
#include "support/oracle.h"

namespace {

using namespace scan_test;
using Bytes = std::vector<unsigned char>;

// Headers go back through release() and not delete; as the deleter of HeaderPtr this also happens
// when a failed ASSERT leaves a test early.
struct Released {
    void operator()(RstReadJPEGHeader* h) const { h->release(); }
};
using HeaderPtr = std::unique_ptr<RstReadJPEGHeader, Released>;

// A 16x16 picture through cjpeg with the given extra arguments.
Bytes encode(const std::vector<std::string>& args, bool gray = false)
{
    // The directory lasts until the return, so the JPEG has to be read into memory before the
    // function ends.
    TempDir dir;
    std::string pnm = gray ? "P5\n16 16\n255\n" : "P6\n16 16\n255\n";
    // The samples form a ramp in steps of 5 that wraps at 256; a colour picture needs 16 * 16 * 3
    // = 768 of them, a gray one 256.
    for (int i = 0; i < 16 * 16 * (gray ? 1 : 3); ++i)
        pnm.push_back(static_cast<char>(i * 5));
    write_file(dir.path("a.pnm"), pnm);
    std::vector<std::string> argv{"cjpeg"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-outfile", dir.path("a.jpg"), dir.path("a.pnm")});
    ToolResult r = run_tool(argv);
    // ASSERT macros need a function returning void, so a failed run is only noted here and the
    // read still follows.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir.path("a.jpg"));
}

HeaderPtr probe(const Bytes& data, int* position = nullptr)
{
    ByteArrayInputStorage s(data);
    HeaderPtr h(RstReadJPEG::private_header(&s));
    // The position is taken after the probe, so that a caller can check that probing left the
    // stream where it began.
    if (position)
        *position = s.tell();
    return h;
}

TEST(RstReadJPEGHeader, IndependentEncoderFlavours)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    RecordingStatus status;
    const Bytes color = encode({});
    int position = -1;
    HeaderPtr h = probe(color, &position);
    ASSERT_TRUE(h);
    EXPECT_EQ(position, 0);
    // The dynamic type of the header shows which flavour accepted the stream; the base class alone
    // would not tell.
    ASSERT_NE(dynamic_cast<RstReadJFIFHeader*>(h.get()), nullptr);
    EXPECT_EQ(h->rst_header().width, 16);
    EXPECT_EQ(h->rst_header().samples_per_pixel, 3);
    EXPECT_EQ(h->rst_header().encode_type, RST_ENCODE_JPEG);
    EXPECT_EQ(h->color_type(), rst_color_type_ycbcr());
    EXPECT_TRUE(status.has(RST_WARN_NO_RESOLUTION, "RstReadJFIFAppMarker::read_JFIF_segment()"));
    EXPECT_EQ(h->x_resolution(), 0);

    HeaderPtr g = probe(encode({}, true));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->color_type(), rst_color_type_gray());

    HeaderPtr rgb = probe(encode({"-rgb"}));
    ASSERT_TRUE(rgb);
    ASSERT_NE(dynamic_cast<RstReadAdobeJPEGHeader*>(rgb.get()), nullptr);
    EXPECT_EQ(rgb->color_type(), rst_color_type_rgb());

    // Units 2 (dots per cm): 118 -> 300 dpi; units 1 as given.
    Bytes cm = color;
    // The patches below rest on fixed offsets: SOI takes bytes 0 and 1, the marker 2 and 3, the
    // length 4 and 5, the identifier 6 to 10, the version 11 and 12. Units are then at 13 and the
    // two densities at 14 and 16, high byte first.
    ASSERT_EQ(std::string(cm.begin() + 6, cm.begin() + 10), "JFIF");
    for (const auto& [units, density, dpi] : {std::tuple{2, 118, 300}, std::tuple{1, 200, 200}}) {
        cm[13] = static_cast<unsigned char>(units);
        // 118 gives the bytes 0 and 118 for both axes; 118 dots per cm * 2.54 = 299.7, which is
        // expected as 300.
        cm[14] = cm[16] = static_cast<unsigned char>(density >> 8);
        cm[15] = cm[17] = static_cast<unsigned char>(density);
        HeaderPtr d = probe(cm);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->x_resolution(), dpi);
        EXPECT_EQ(d->y_resolution(), dpi);
    }

    // Garbage between two segments: the header comes back with warning 13.
    Bytes garbage = color;
    // Offset 20 is the first byte after the JFIF segment: 2 for SOI, 2 for the marker and 16 for
    // the length that counts itself.
    garbage.insert(garbage.begin() + 20, {0x12, 0x34});
    HeaderPtr w = probe(garbage);
    ASSERT_TRUE(w);
    EXPECT_EQ(*w->status(), RST_WARN_REPAIRED);
    EXPECT_TRUE(status.has(RST_WARN_REPAIRED, "RstReadJPEG::check_header()"));

    // A JFIF segment under APP1 is JFIF all the same.
    Bytes app1 = color;
    // Byte 3 is the second byte of the first segment's marker, so E0 becomes E1 while the body
    // stays a JFIF one.
    app1[3] = 0xE1;
    HeaderPtr a1 = probe(app1);
    ASSERT_TRUE(a1);
    EXPECT_NE(dynamic_cast<RstReadJFIFHeader*>(a1.get()), nullptr);
}

// Builds a marker segment whose big-endian length counts its own two bytes but not the marker: the
// 65-byte body of dqt() gives 67, an empty body gives 2.
Bytes seg(int marker, const Bytes& body)
{
    const std::size_t n = body.size() + 2;
    Bytes s{0xFF, static_cast<unsigned char>(marker), static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kSOI{0xFF, 0xD8};
const Bytes kEOI{0xFF, 0xD9};

// One 8-bit quantisation table with number 0: the leading byte holds precision and number, then
// come 64 entries, all 1.
Bytes dqt()
{
    Bytes b{0x00};
    b.resize(65, 1);
    return seg(0xDB, b);
}

// DC Huffman table 0 with a single code. After the class and number byte come 16 counts, of which
// only the one for length 2 is 1, so exactly one symbol has to follow.
Bytes dht()
{
    Bytes b{0x00, 0, 1};
    b.resize(17, 0);
    b.push_back(0);
    return seg(0xC4, b);
}

TEST(RstReadJPEGHeader, HandMadeStreams)
{
    RecordingStatus status;
    const Bytes sos = seg(0xDA, {1, 1, 0x00, 0, 63, 0});
    // Frame height 65500: its bytes FF DC are not a DNL marker.
    const Bytes sof = seg(0xC0, {8, 0xFF, 0xDC, 0, 16, 1, 1, 0x11, 0});
    // The identifier with its zero byte comes first, then two 16-bit values; the last, 0 and 200,
    // is the resolution checked below.
    const Bytes fax = seg(0xE1, {'G', '3', 'F', 'A', 'X', 0, 0x07, 0xCA, 0, 200});
    const Bytes app0 = seg(0xE0, {'X', 'Y'});
    // Kept as a variable because the cut case needs begin and end of the same vector. Its DQT
    // length promises 67 bytes, of which 64 are left after the cut.
    const Bytes dqt_cut = cat({kSOI, dqt()});
    const struct {
        const char* name;
        Bytes data;
        int status;          // of a plain full-stream parse
        int height;
    } cases[] = {
        {"tables only", cat({kSOI, dqt(), dht(), kEOI}), 1, 0},
        {"marker-like frame bytes", cat({kSOI, dqt(), dht(), sof, sos}), 1, 65500},
        {"no tables", cat({kSOI, sof, sos}), RST_INCONSISTENT, 65500},
        {"no SOI", cat({Bytes{0x00}, kSOI, dqt(), dht(), kEOI}), RST_NOT_THIS_FORMAT, 0},
        {"DNL", cat({kSOI, dqt(), dht(), seg(0xDC, {0, 1})}), RST_INCONSISTENT, 0},
        // Data that end before SOS are the start of a stream, no stream that can be told.
        {"data end before SOS", cat({kSOI, dqt(), dht(), sof}), RST_NOT_THIS_FORMAT, 65500},
        {"data end inside DQT", Bytes(dqt_cut.begin(), dqt_cut.end() - 3), RST_NOT_THIS_FORMAT, 0},
        {"length below 2", cat({kSOI, dqt(), dht(), Bytes{0xFF, 0xFE, 0, 1}, sos}), RST_INCONSISTENT, 0},
        {"JPGn passed over", cat({kSOI, dqt(), dht(), seg(0xF1, {}), sof, sos}), RST_WARN_PASSED_OVER, 65500},
    };
    for (const auto& c : cases) {
        ByteArrayInputStorage s(c.data);
        // The base header is built directly, without the probe's choice of a flavour, so its
        // status and height are those of the plain parse and no colour type is set.
        RstReadJPEGHeader h(&s, true);
        EXPECT_EQ(*h.status(), c.status) << c.name;
        EXPECT_EQ(h.rst_header().height, c.height) << c.name;
        EXPECT_EQ(h.color_type(), nullptr);
    }

    // The fax segment counts only as the first application segment.
    HeaderPtr f = probe(cat({kSOI, fax, dqt(), dht(), sof, sos}));
    ASSERT_TRUE(f);
    ASSERT_NE(dynamic_cast<RstReadJPEGFaxHeader*>(f.get()), nullptr);
    EXPECT_EQ(f->x_resolution(), 200);
    EXPECT_EQ(f->color_type(), rst_color_type_lstar());
    // The same fax segment now stands behind another application segment, so the stream is still
    // accepted but not as a fax.
    HeaderPtr notfax = probe(cat({kSOI, app0, fax, dqt(), dht(), sof, sos}));
    ASSERT_TRUE(notfax);
    EXPECT_EQ(dynamic_cast<RstReadJPEGFaxHeader*>(notfax.get()), nullptr);

    EXPECT_FALSE(probe(Bytes{0x00, 0xFF, 0xD8}));
    EXPECT_FALSE(RstReadJFIF::private_header(nullptr));
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstReadJFIF::private_header()"));
}

// The three kinds of table show the merge: q_tables come from the stream, dc_tables from the
// defaults, and ac_tables, which neither side has, stay empty.
TEST(RstReadJPEGHeader, CreateOptionTakesMissingTablesFromDefaults)
{
    // An abbreviated table stream carries quantisation tables only.
    const Bytes tables = cat({kSOI, dqt(), kEOI});
    ByteArrayInputStorage s(tables);
    RstReadJPEGHeader h(&s, false);
    EXPECT_EQ(*h.status(), 1);
    RstJPEGTableSet defaults_set;
    // Four empty slots are enough to recognise the defaults' DC list in the result by its size.
    defaults_set.dc_tables.resize(4);
    RstJPEGOption defaults(&defaults_set, rst_color_type_ycbcr());
    std::unique_ptr<RstJPEGOption> o(h.create_option(&defaults));
    ASSERT_TRUE(o && o->tables);
    ASSERT_EQ(o->tables->q_tables.size(), 4u);
    ASSERT_TRUE(o->tables->q_tables[0]);
    EXPECT_EQ((*o->tables->q_tables[0])[5], 1u);
    EXPECT_EQ(o->tables->dc_tables.size(), 4u);
    EXPECT_TRUE(o->tables->ac_tables.empty());
    EXPECT_EQ(o->color_type, rst_color_type_ycbcr());
}

} // namespace
