// JPEG options, segment readers and the marker search, with files from the independent encoder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/DataStream.h"
#include "rst/support/RecordingStatus.h"
#include "support/oracle.h"
#include "tarvel/JpcTables.h"
#include "tarvel/RstJPEGMarker.h"

namespace {

using namespace scan_test;

using Bytes = std::vector<unsigned char>;

struct Scan {
    RstJPEGMarker code;
    int status;
    int position; // after the call
};

TEST(RstJPEGMarkerScanner, NextMarkerCases)
{
    const struct {
        Bytes bytes;
        Scan want;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xD8}, {0xFFD8, 1, 4}},
        {{0x12, 0xFF, 0xD8}, {0xFFD8, RST_WARN_REPAIRED, 3}},
        {{0xFF, 0x00, 0xFF, 0xC4}, {0xFFC4, 1, 4}},
        {{0xFF, 0x01, 0xFF, 0xD0}, {0xFFD0, 1, 4}},
        {{0xFF, 0xBF, 0xFF, 0xFE}, {0xFFFE, 1, 4}},
        {{0x00, 0xFF}, {0, RST_IO, 2}},
        {{}, {0, RST_IO, 0}},
    };
    for (const auto& c : cases) {
        ByteArrayInputStorage in(c.bytes);
        RstJPEGMarkerScanner s;
        EXPECT_EQ(s.next_marker(in), c.want.code);
        EXPECT_EQ(s.status, c.want.status);
        EXPECT_EQ(in.tell(), c.want.position);
    }
}

TEST(RstJPEGMarkerScanner, FirstMarkerCases)
{
    const struct {
        Bytes bytes;
        RstJPEGMarker code;
        int status;
    } cases[] = {
        {{0xFF, 0xD8}, 0xFFD8, 1},  {{0xFF, 0xBF}, 0, RST_INCONSISTENT}, {{0x00, 0xD8}, 0, RST_INCONSISTENT},
        {{0xFF}, 0, RST_IO},        {{}, 0, RST_IO},                      {{0xFF, 0xFF}, 0, RST_INCONSISTENT},
    };
    for (const auto& c : cases) {
        ByteArrayInputStorage in(c.bytes);
        RstJPEGMarkerScanner s;
        EXPECT_EQ(s.first_marker(in), c.code);
        EXPECT_EQ(s.status, c.status);
    }
}

Bytes dht_table(int tc_th, int length, int count)
{
    Bytes t{static_cast<unsigned char>(tc_th)};
    for (int l = 1; l <= 16; ++l)
        t.push_back(static_cast<unsigned char>(l == length ? count : 0));
    for (int i = 0; i < count; ++i)
        t.push_back(static_cast<unsigned char>(i));
    return t;
}

Bytes segment(const Bytes& body)
{
    const std::size_t n = body.size() + 2;
    Bytes s{static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

TEST(RstJPEGSegments, HuffmanSegments)
{
    Bytes two = dht_table(0x00, 2, 3);
    const Bytes second = dht_table(0x15, 3, 2); // AC table 5: read, never used
    two.insert(two.end(), second.begin(), second.end());
    Bytes data = segment({});
    const Bytes s2 = segment(two);
    data.insert(data.end(), s2.begin(), s2.end());
    ByteArrayInputStorage storage(data);
    DataInput in(&storage, 0);
    RstReadJPEGMarkerHuffmanTableArray a;
    ASSERT_TRUE(a.read(in));
    ASSERT_TRUE(a.read(in));
    EXPECT_EQ(a.segment_count, 2u);
    auto dc = a.dc_tables();
    auto ac = a.ac_tables();
    ASSERT_TRUE(dc && ac);
    ASSERT_TRUE(dc->tables[0]);
    EXPECT_EQ(dc->tables[0]->entry_list().size(), 3u);
    for (const auto& t : ac->tables)
        EXPECT_FALSE(t);

    // A table running past the segment's length fails it.
    Bytes over = segment(dht_table(0x00, 1, 1));
    over[1] -= 1;
    over.push_back(0);
    ByteArrayInputStorage s3(over);
    DataInput in3(&s3, 0);
    EXPECT_FALSE(RstReadJPEGMarkerHuffmanTableArray().read(in3));
}

TEST(RstJPEGSegments, QuantizationSegments)
{
    Bytes wide{0x10};
    for (int j = 0; j < 64; ++j) {
        wide.push_back(0x00);
        wide.push_back(static_cast<unsigned char>(j == 2 ? 0x10 : 1));
    }
    Bytes narrow{0x00};
    for (int j = 0; j < 64; ++j)
        narrow.push_back(static_cast<unsigned char>(j + 1));
    Bytes data = segment(wide);
    const Bytes s2 = segment(narrow);
    data.insert(data.end(), s2.begin(), s2.end());
    ByteArrayInputStorage storage(data);
    DataInput in(&storage, 0);
    RstReadJPEGMarkerQuantizationTableArray a;
    ASSERT_TRUE(a.read(in));
    ASSERT_TRUE(a.read(in));
    auto tables = a.tables();
    ASSERT_TRUE(tables && tables->tables[0]);
    // The second table 0 replaced the first; zig-zag position j holds j + 1.
    for (int j = 0; j < 64; ++j)
        EXPECT_EQ((*tables->tables[0])[kJpcZigZag[j]], static_cast<unsigned>(j + 1));
    // The 16-bit table alone.
    const Bytes wide_only = segment(wide);
    ByteArrayInputStorage wide_storage(wide_only);
    DataInput wide_in(&wide_storage, 0);
    RstReadJPEGMarkerQuantizationTableArray w;
    ASSERT_TRUE(w.read(wide_in));
    ASSERT_TRUE(w.tables() && w.tables()->tables[0]);
    EXPECT_EQ((*w.tables()->tables[0])[8], 16u);

    Bytes bad_pq = segment(Bytes(65, 0));
    bad_pq[2] = 0x20;
    ByteArrayInputStorage s3(bad_pq);
    DataInput in3(&s3, 0);
    EXPECT_FALSE(RstReadJPEGMarkerQuantizationTableArray().read(in3));

    RecordingStatus status;
    Bytes big_tq = segment(narrow);
    big_tq[2] = 0x04;
    ByteArrayInputStorage s4(big_tq);
    DataInput in4(&s4, 0);
    RstReadJPEGMarkerQuantizationTableArray b;
    ASSERT_TRUE(b.read(in4));
    auto t4 = b.tables();
    ASSERT_TRUE(t4);
    EXPECT_TRUE(status.has(RST_TABLE_NUMBER, "RstReadJPEGMarkerQuantizationTableArray::tables()"));
}

TEST(RstJPEGSegments, ScanAndFrameLimits)
{
    const struct {
        Bytes body;
        bool ok;
    } scans[] = {
        {{1, 1, 0x00, 0, 63, 0x00}, true},  {{1, 1, 0x00, 0, 63, 0xE0}, false}, {{1, 1, 0x00, 0, 63, 0xD0}, true},
        {{1, 1, 0x04, 0, 63, 0x00}, false}, {{1, 1, 0x40, 0, 63, 0x00}, false}, {{0, 0, 63, 0x00}, true},
        {{5}, false},                       {{1, 1, 0x00, 2, 1, 0x00}, false},  {{1, 1, 0x00, 0, 64, 0x00}, false},
    };
    for (const auto& c : scans) {
        const Bytes data = segment(c.body);
        ByteArrayInputStorage s(data);
        DataInput in(&s, 0);
        EXPECT_EQ(RstReadJPEGMarkerScanHeader().read(in), c.ok);
    }
    const struct {
        Bytes body;
        bool ok;
    } frames[] = {
        {{8, 0, 16, 0, 16, 1, 1, 0x11, 0}, true},
        {{12, 0, 16, 0, 16, 1, 1, 0x11, 0}, true},
        {{10, 0, 16, 0, 16, 1, 1, 0x11, 0}, false},
        {{8, 0, 16, 0, 16, 0}, false},
        {{8, 0, 16, 0, 16, 5}, false},
        {{8, 0, 16, 0, 16, 2, 1, 0x11, 0}, false},
    };
    for (const auto& c : frames) {
        const Bytes data = segment(c.body);
        ByteArrayInputStorage s(data);
        DataInput in(&s, 0);
        EXPECT_EQ(RstReadJPEGMarkerFrameHeader().read(in, 0xFFC0), c.ok);
    }
}

// Lengths below 2 are refused with -13 before anything is sized from them.
TEST(RstJPEGSegments, ShortLengthsRefused)
{
    for (const Bytes& data : {Bytes{0, 0}, Bytes{0, 1, 0xFF, 0xFF}}) {
        const auto check = [&](auto read, const char* text) {
            RecordingStatus status;
            ByteArrayInputStorage s(data);
            DataInput in(&s, 0);
            EXPECT_FALSE(read(in)) << text;
            EXPECT_TRUE(status.has(RST_INCONSISTENT, text)) << text;
        };
        check([](DataInput& in) { return RstReadJPEGMarkerComment().read(in); }, "RstReadJPEGMarkerComment::read()");
        check([](DataInput& in) { return RstReadJPEGMarkerApplicationArray().read(in, 0xFFE1); },
              "RstReadJPEGMarkerApplicationArray::read()");
        check([](DataInput& in) { return RstReadJPEGMarkerHuffmanTableArray().read(in); },
              "RstReadJPEGMarkerHuffmanTableArray::read()");
        check([](DataInput& in) { return RstReadJPEGMarkerQuantizationTableArray().read(in); },
              "RstReadJPEGMarkerQuantizationTableArray::read()");
        check([](DataInput& in) { return RstReadJPEGMarkerRestartInterval().read(in); },
              "RstReadJPEGMarkerRestartInterval::read()");
        check([](DataInput& in) { return RstReadJPEGMarkerFrameHeader().read(in, 0xFFC0); },
              "RstReadJPEGMarkerFrameHeader::read()");
        check([](DataInput& in) { return RstReadJPEGMarkerScanHeader().read(in); },
              "RstReadJPEGMarkerScanHeader::read()");
    }
}

TEST(RstJPEGOption, CloneKeepsEncoderFields)
{
    RstJPEGTableSet set;
    set.q_tables.resize(1);
    RstWriteJPEGOption w(300, 150, 60, RstJPEGTypes::kSampling420);
    w.filter_mode = 2;
    w.tables = RstCountedPtr<RstJPEGTableSet>(new RstJPEGTableSet(set));
    std::unique_ptr<RstCodingOption> c(w.clone());
    auto* e = dynamic_cast<RstEncodeJPEGOption*>(c.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(dynamic_cast<RstWriteJPEGOption*>(c.get()), nullptr);
    EXPECT_EQ(e->coding(), RST_ENCODE_JPEG);
    EXPECT_EQ(e->quality, 60);
    EXPECT_EQ(e->sampling, RstJPEGTypes::kSampling420);
    EXPECT_EQ(e->filter_mode, 2);
    EXPECT_EQ(e->tables.get(), w.tables.get());

    int h[3], v[3];
    ASSERT_TRUE(RstJPEGTypes::sampling_divisors(RstJPEGTypes::kSampling411, h, v));
    EXPECT_EQ((std::vector<int>{h[0], h[1], h[2], v[0], v[1], v[2]}), (std::vector<int>{1, 4, 4, 1, 1, 1}));
    EXPECT_FALSE(RstJPEGTypes::sampling_divisors(0x21101110, h, v));
}

// Walks a stream segment by segment, moving on by each segment's length, as a header parse does.
struct Walk {
    RstReadJPEGMarkerFrameHeader frame;
    RstReadJPEGMarkerApplicationArray apps;
    RstReadJPEGMarkerQuantizationTableArray dqt;
    RstReadJPEGMarkerHuffmanTableArray dht;
    RstReadJPEGMarkerComment comment;
    bool reached_scan = false;

    explicit Walk(const Bytes& data)
    {
        ByteArrayInputStorage s(data);
        DataInput in(&s, 0);
        RstJPEGMarkerScanner scan;
        if (scan.first_marker(s) != 0xFFD8)
            return;
        for (;;) {
            const RstJPEGMarker m = scan.first_marker(s);
            if (m == 0)
                return;
            const int start = s.tell();
            std::uint16_t length = 0;
            bool ok = true;
            if (m == 0xFFC0 || m == 0xFFC1 || m == 0xFFC2)
                ok = frame.read(in, m);
            else if (m >= 0xFFE0 && m <= 0xFFEF)
                ok = apps.read(in, m);
            else if (m == 0xFFDB)
                ok = dqt.read(in);
            else if (m == 0xFFC4)
                ok = dht.read(in);
            else if (m == 0xFFFE)
                ok = comment.read(in);
            else if (m == 0xFFDA) {
                reached_scan = true;
                return;
            }
            if (!ok)
                return;
            s.seek(start);
            in.read16(&length);
            s.seek(start + length);
        }
    }
};

TEST(RstJPEGSegments, MarkerLikeBytesInsideASegment)
{
    // Frame height 65500: its bytes FF DC are not a DNL marker.
    const Bytes data{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0xFF, 0xDC, 0, 16, 1, 1, 0x11, 0, 0xFF, 0xDA};
    Walk w(data);
    EXPECT_TRUE(w.reached_scan);
    EXPECT_EQ(w.frame.Y, 65500);
    EXPECT_EQ(w.frame.X, 16);
}

// The independent encoder's quantisation and Huffman tables read back as Annex K at quality 75.
TEST(RstJPEGSegments, IndependentEncoderTables)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    std::string ppm = "P6\n16 16\n255\n";
    for (int i = 0; i < 16 * 16 * 3; ++i)
        ppm.push_back(static_cast<char>(i * 7));
    write_file(dir.path("a.ppm"), ppm);
    ToolResult r = run_tool({"cjpeg", "-quality", "75", "-baseline", "-outfile",
                             dir.path("a.jpg"), dir.path("a.ppm")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Walk w(read_file(dir.path("a.jpg")));
    ASSERT_TRUE(w.reached_scan);
    EXPECT_EQ(w.frame.Nf, 3);
    EXPECT_EQ(w.frame.X, 16);
    ASSERT_GE(w.apps.segments.size(), 1u);
    EXPECT_EQ(w.apps.segments[0].marker, 0xFFE0);
    EXPECT_EQ(std::string(w.apps.segments[0].payload.begin(), w.apps.segments[0].payload.begin() + 4), "JFIF");
    auto q = w.dqt.tables();
    ASSERT_TRUE(q && q->tables[0]);
    for (int i = 0; i < 64; ++i) {
        const unsigned want = static_cast<unsigned>((kJpcLuminanceQuant[i] * 50 + 50) / 100);
        EXPECT_EQ((*q->tables[0])[i], want < 1 ? 1 : want) << i;
    }
    auto dc = w.dht.dc_tables();
    ASSERT_TRUE(dc && dc->tables[0]);
    EXPECT_EQ(dc->tables[0]->code_counts,
              std::vector<std::uint8_t>(std::begin(jpc_tables_detail::kDcLuminanceBits),
                                        std::end(jpc_tables_detail::kDcLuminanceBits)));
}

} // namespace
