// Bytes passed over between the scans of a progressive image that could have held a segment the later scans need,
// its marker damaged: the segment trace on its own, and a page whose bytes between scans hold such a segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_test_support.h"
#include "support/oracle.h"
#include "tarvel/JpcDecoderDamage.h"

using namespace jpeg_test;

namespace {

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A Huffman table of class `cls` and identifier `id`: `codes` codes of `bits` bits (as many as the counts say,
// whether or not codes of that length can be so many).
Bytes huffman_table(int cls, int id, int codes, int bits = 8)
{
    Bytes t(17 + static_cast<std::size_t>(codes));
    t[0] = static_cast<std::uint8_t>(cls << 4 | id);
    t[static_cast<std::size_t>(bits)] = static_cast<std::uint8_t>(codes);
    for (int i = 0; i < codes; ++i)
        t[17 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return t;
}

// A quantisation table of `precision` (0: 8-bit values, 1: 16-bit) and identifier `id`.
Bytes quant_table(int precision, int id)
{
    Bytes t(precision ? 129 : 65, 1);
    t[0] = static_cast<std::uint8_t>(precision << 4 | id);
    return t;
}

// Code byte `code`, then the length of a segment of `payload`, then the payload.
Bytes segment(int code, const Bytes& payload)
{
    const std::size_t length = payload.size() + 2;
    return Bytes{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length & 0xFF)} + payload;
}

// Whether the trace finds a segment in `bytes` passed over before a marker, shown to it in runs of `run` bytes.
bool found_in(const Bytes& bytes, std::size_t run)
{
    JpcSegmentTrace trace;
    for (std::size_t at = 0; at < bytes.size(); at += run)
        trace.bytes(bytes.data() + at, std::min(run, bytes.size() - at));
    trace.marker();
    return trace.found();
}

} // namespace

// A table or restart-interval segment whose FF was lost, or whose code a stuffed 00 took, is seen where its bytes
// form the segment its code names and are all there before the marker that ends them: a Huffman table segment of
// any number of tables, a quantisation table segment of 8-bit and 16-bit tables in any mix, a restart interval.
// Bytes that merely begin with such a code and a length are no segment. The bytes are shown in runs of every size,
// as the stream's buffer cuts them.
TEST(JpcSegmentTrace, FindsTheSegmentsTheBytesForm)
{
    const Bytes junk{0x12, 0x34, 0x56, 0x9A, 0x0B};
    const Bytes one_dc = huffman_table(0, 0, 12);
    Bytes eight_tables;
    for (int id = 0; id < 4; ++id)
        eight_tables = eight_tables + huffman_table(0, id, 12) + huffman_table(1, id, 250);
    Bytes cut = segment(0xC4, one_dc);
    cut.pop_back();
    Bytes byte_over = segment(0xC4, one_dc + Bytes{0});
    Bytes stuffed_ff_00_db; // FF 00 DB over and over: every 00 a stuffed one, with a length
    for (int i = 0; i < 200; ++i)
        stuffed_ff_00_db = stuffed_ff_00_db + Bytes{0xFF, 0x00, 0xDB};
    struct Case {
        const char* name;
        Bytes bytes;
        bool found;
        bool marker_after = false; // the marker must follow the bytes at once
    };
    const Case cases[] = {
        {"a Huffman table segment of one table", segment(0xC4, one_dc), true},
        {"a Huffman table segment of four DC and four AC tables", segment(0xC4, eight_tables), true},
        {"a Huffman table segment cut short by the marker", cut, false, true},
        {"a Huffman table segment whose length leaves a byte over", byte_over, false},
        {"a Huffman table of class 2", segment(0xC4, huffman_table(2, 0, 12)), false},
        {"a Huffman table of identifier 4", segment(0xC4, huffman_table(1, 4, 12)), false},
        {"a DC table of 17 codes", segment(0xC4, huffman_table(0, 0, 17)), false},
        {"an AC table counting 200 codes of 1 bit", segment(0xC4, huffman_table(1, 2, 200, 1)), true},
        {"a quantisation table segment of two 8-bit tables", segment(0xDB, quant_table(0, 0) + quant_table(0, 1)), true},
        {"a quantisation table segment of an 8-bit and a 16-bit table",
         segment(0xDB, quant_table(0, 0) + quant_table(1, 3)), true},
        {"a quantisation table segment of three 16-bit tables",
         segment(0xDB, quant_table(1, 0) + quant_table(1, 1) + quant_table(1, 2)), true},
        {"a quantisation table of identifier 7", segment(0xDB, quant_table(0, 7)), false},
        {"a quantisation table of precision 2", segment(0xDB, quant_table(2, 0)), false},
        {"a quantisation table code with a length no tables make", segment(0xDB, Bytes(100, 0)), false},
        {"a restart-interval segment", segment(0xDD, Bytes{0, 1}), true},
        {"a restart-interval code with length 5", segment(0xDD, Bytes{0, 0, 1}), false},
        {"a restart-interval segment whose code a stuffed 00 took", Bytes{0xFF} + segment(0x00, Bytes{0, 1}), true},
        {"a quantisation table segment whose code a stuffed 00 took", Bytes{0xFF} + segment(0x00, quant_table(0, 2)),
         true},
        {"a 00 after another byte, with a segment's length", Bytes{0x12} + segment(0x00, Bytes{0, 1}), false},
        {"a segment among junk", junk + segment(0xDB, quant_table(0, 0)) + junk, true},
        {"junk", junk, false},
        {"FF 00 DB over and over", stuffed_ff_00_db, false},
        {"1 KB of C4", Bytes(1024, 0xC4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t run : {c.bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17},
                                      std::size_t{31}, std::size_t{33}, std::size_t{64}}) {
            SCOPED_TRACE("in runs of " + std::to_string(run));
            EXPECT_EQ(found_in(c.bytes, run), c.found);
        }
        // Amid bytes that begin nothing, at each place in a block of 16, where many codes are looked at together.
        if (c.marker_after)
            continue;
        for (std::size_t before = 160; before < 176; ++before) {
            SCOPED_TRACE(std::to_string(before) + " bytes before, 160 after");
            const Bytes amid = Bytes(before, 0x12) + c.bytes + Bytes(160, 0x12);
            EXPECT_EQ(found_in(amid, amid.size()), c.found);
            EXPECT_EQ(found_in(amid, 1), c.found);
        }
    }
}

// Bytes between scans right after a scan's data, which the bit reader takes ahead of the marker, are seen as the
// stream holds them: a restart-interval segment whose code a stuffed 00 took could have held an interval the later
// scans need, and every row is lost, where junk of the same length keeps the page.
TEST(JpcSegmentTrace, SeesTheBytesTheBitReaderTookAheadAsTheStreamHoldsThem)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    const Bytes stream = independent_jpeg(48, 80, 3, {"-sample", "2x2,1x1,1x1", "-quality", "75", "-progressive"});
    const DecodeResult whole = decode(stream);
    ASSERT_EQ(whole.warnings, 0);
    // The marker after the first scan's data.
    std::size_t sos = 2;
    while (sos + 1 < stream.size() && !(stream[sos] == 0xFF && stream[sos + 1] == 0xDA))
        ++sos;
    std::size_t end = sos + 2 + static_cast<std::size_t>(stream[sos + 2] << 8 | stream[sos + 3]);
    while (end + 1 < stream.size() && !(stream[end] == 0xFF && stream[end + 1] != 0x00))
        ++end;
    ASSERT_LT(end + 1, stream.size());
    for (const bool segment : {true, false}) {
        SCOPED_TRACE(segment ? "a segment" : "junk");
        const Bytes bytes = segment ? Bytes{0xFF, 0x00, 0x00, 0x04, 0x00, 0x01} : Bytes{0x12, 0x00, 0x00, 0x04, 0x00, 0x01};
        Bytes b = stream;
        b.insert(b.begin() + static_cast<long>(end), bytes.begin(), bytes.end());
        const DecodeResult r = decode(b);
        ASSERT_EQ(r.first_error, 1);
        EXPECT_EQ(r.lines, whole.height);
        EXPECT_TRUE(r.pixels == whole.pixels);
        if (segment) {
            EXPECT_EQ(r.first_lost, 0);
        } else {
            EXPECT_EQ(r.lost, 0);
            EXPECT_EQ(r.first_warning, 0);
        }
    }
}

namespace {

// Where the bytes after the data of scan `k` end: at the marker after them.
std::size_t marker_after_scan(const Bytes& b, int k)
{
    std::size_t at = 2;
    for (int scan = 0; scan <= k; ++scan) {
        while (at + 3 < b.size() && !(b[at] == 0xFF && b[at + 1] == 0xDA))
            ++at;
        at += 2 + static_cast<std::size_t>(b[at + 2] << 8 | b[at + 3]);
        while (at + 1 < b.size() && !(b[at] == 0xFF && b[at + 1] != 0x00 && !(b[at + 1] >= 0xD0 && b[at + 1] <= 0xD7)))
            ++at;
    }
    return at;
}

Bytes damage_fixture(const char* name)
{
    return scan_test::read_file(std::string(SCAN_TEST_DATA) + "/jpeg/restart-damage/" + name);
}

} // namespace

// Random bytes between two scans (each FF among them followed by a stuffed 00) are passed over with a warning, and
// the page is whole: in them, a code and a length that a table segment could have are followed by no tables. Copies
// of a 1200 x 900 page with 4 KB of such bytes, none FF, before its second scan (one holds a DB and the length of 17
// quantisation tables, the other a C4 and a length of 1,884 bytes), and copies of smaller pages, with and without
// restart intervals, with 64 B to 32 KB of random bytes after their first or a later scan.
TEST(JpcDecoder, RandomBytesBetweenScansKeepThePage)
{
    struct Copy {
        std::string name;
        Bytes whole;
        std::size_t at;
        Bytes junk;
    };
    std::vector<Copy> copies;
    const Bytes big = damage_fixture("randgap_prog_whole.jpg");
    for (const char* junk : {"randgap_db1171.bin", "randgap_c4_1884.bin"})
        copies.push_back({junk, big, marker_after_scan(big, 0), damage_fixture(junk)});
    std::uint32_t seed = 99991;
    for (const char* name : {"progressive_gray.jpg", "progressive_420_rst_row.jpg", "progressive_17x9_422.jpg"}) {
        const Bytes whole = damage_fixture(name);
        for (const std::size_t size : {64, 1000, 4096, 32768})
            for (const int scan : {0, 2}) {
                Bytes junk;
                while (junk.size() < size) {
                    seed = seed * 1664525u + 1013904223u;
                    junk.push_back(static_cast<unsigned char>(seed >> 24));
                    if (junk.back() == 0xFF)
                        junk.push_back(0x00); // a data byte FF, as a stream holds it
                }
                copies.push_back({std::string(name) + ", " + std::to_string(size) + " bytes after scan " +
                                      std::to_string(scan),
                                  whole, marker_after_scan(whole, scan), junk});
            }
    }
    for (const Copy& c : copies) {
        SCOPED_TRACE(c.name);
        const DecodeResult whole = decode(c.whole);
        ASSERT_EQ(whole.warnings, 0);
        Bytes b = c.whole;
        ASSERT_EQ(b[c.at], 0xFF);
        b.insert(b.begin() + static_cast<long>(c.at), c.junk.begin(), c.junk.end());
        const DecodeResult r = decode(b);
        ASSERT_EQ(r.first_error, 1);
        EXPECT_EQ(r.lines, whole.height);
        EXPECT_EQ(r.lost, 0);
        EXPECT_EQ(r.first_warning, 0);
        EXPECT_TRUE(r.pixels == whole.pixels);
        // The same, where every read gives one byte: the bytes are looked at across the reads.
        DecodeOptions one;
        one.chunk = 1;
        EXPECT_EQ(decode(b, one).results, r.results);
    }
}
