// Bytes passed over between the scans of a progressive image that could have held a segment the later scans need,
// its marker damaged: the segment trace on its own, and a page whose bytes between scans hold such a segment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg_test_support.h"
#include "support/oracle.h"
#include "tarvel/JpcDecoderDamage.h"

using namespace jpeg_test;

namespace {

// Code byte `code`, the length of a segment with `payload` bytes after it, and that payload.
std::vector<int> segment(int code, int payload)
{
    std::vector<int> b{code, (payload + 2) >> 8, (payload + 2) & 0xFF};
    b.insert(b.end(), static_cast<std::size_t>(payload), 0x11);
    return b;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// A table or restart-interval segment whose FF was lost, or whose code a stuffed 00 took, is seen wherever its length
// is one such a segment may have and its bytes are all there before the marker that ends them: a Huffman table
// segment of any number of tables, a quantisation table segment of 8-bit and 16-bit tables in any mix.
TEST(JpcSegmentTrace, FindsWhatCouldHaveBeenATableOrRestartSegment)
{
    const std::vector<int> junk{0x12, 0x34, 0x56, 0x9A, 0x0B};
    std::vector<int> cut = segment(0xC4, 100);
    cut.pop_back();
    struct Case {
        const char* name;
        std::vector<int> bytes;
        bool found;
    };
    const Case cases[] = {
        {"a Huffman table segment of one table", segment(0xC4, 17 + 12), true},
        {"a Huffman table segment of four DC and four AC tables", segment(0xC4, 4 * (17 + 12) + 4 * (17 + 250)), true},
        {"a Huffman table segment cut short by the marker", cut, false},
        {"a quantisation table segment of two 8-bit tables", segment(0xDB, 2 * 65), true},
        {"a quantisation table segment of an 8-bit and a 16-bit table", segment(0xDB, 65 + 129), true},
        {"a quantisation table segment of three 16-bit tables", segment(0xDB, 3 * 129), true},
        {"a quantisation table code with a length no tables make", segment(0xDB, 100), false},
        {"a restart-interval segment", segment(0xDD, 2), true},
        {"a restart-interval segment whose code a stuffed 00 took", std::vector<int>{0xFF} + segment(0x00, 2), true},
        {"a 00 after another byte, with a segment's length", std::vector<int>{0x12} + segment(0x00, 2), false},
        {"a segment among junk", junk + segment(0xDB, 65) + junk, true},
        {"junk", junk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpcSegmentTrace trace;
        for (const int b : c.bytes)
            trace.byte(b);
        trace.marker();
        EXPECT_EQ(trace.found(), c.found);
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
