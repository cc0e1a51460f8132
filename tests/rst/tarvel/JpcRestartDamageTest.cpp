// Damage where a restart marker is due, restart intervals whose data end early, and damage between the scans of
// a progressive image: what the decoder reads in a marker's place, what it loses, and where it says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_test_support.h"
#include "support/oracle.h"
#include "tarvel/JpcCodec.h"

using namespace jpeg_test;

namespace {

Bytes fixture(const char* name)
{
    return scan_test::read_file(std::string(SCAN_TEST_DATA) + "/jpeg/restart-damage/" + name);
}

// Offsets of the restart markers of the scans (at their 0xFF).
std::vector<std::size_t> restart_markers(const Bytes& b)
{
    std::vector<std::size_t> at;
    bool in_scan = false;
    for (std::size_t i = 2; i + 1 < b.size(); ++i) {
        if (b[i] != 0xFF)
            continue;
        const int m = b[i + 1];
        if (m == 0xDA)
            in_scan = true;
        if (in_scan && m >= 0xD0 && m <= 0xD7)
            at.push_back(i);
    }
    return at;
}

// The scan headers of a stream: where each scan's data begin, and its Ss and Ah.
struct Scan {
    std::size_t data;
    int ss, ah;
};
std::vector<Scan> scans(const Bytes& b)
{
    std::vector<Scan> out;
    for (std::size_t i = 2; i + 3 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) {
            const std::size_t len = static_cast<std::size_t>(b[i + 2] << 8 | b[i + 3]);
            const std::size_t ns = b[i + 4];
            out.push_back({i + 2 + len, b[i + 5 + 2 * ns], b[i + 7 + 2 * ns] >> 4});
        }
    return out;
}

// The first line of `r` that differs from the whole stream's (-1 when none does).
int first_differing_line(const DecodeResult& r, const DecodeResult& whole)
{
    const std::size_t row = static_cast<std::size_t>(whole.width) * whole.components;
    for (int y = 0; y < whole.height; ++y)
        if (!std::equal(r.pixels.begin() + static_cast<long>(row * y), r.pixels.begin() + static_cast<long>(row * (y + 1)),
                        whole.pixels.begin() + static_cast<long>(row * y)))
            return y;
    return -1;
}

// The stream decoded with reads of any size, and again with reads of one byte each and of uneven sizes: every
// line and its result must be the same however the source splits its reads. The first decode's result.
DecodeResult decode_split(const Bytes& b)
{
    const DecodeResult whole = decode(b);
    DecodeOptions one;
    one.chunk = 1;
    DecodeOptions uneven;
    uneven.chunks = {1, 7, 3, 4096, 2, 13, 8191, 5, 1, 1};
    for (const DecodeOptions* o : {&one, &uneven}) {
        SCOPED_TRACE(o == &one ? "one byte a read" : "reads of uneven sizes");
        const DecodeResult r = decode(b, *o);
        EXPECT_EQ(r.header, whole.header);
        EXPECT_EQ(r.start, whole.start);
        EXPECT_EQ(r.results, whole.results);
        EXPECT_TRUE(r.pixels == whole.pixels);
    }
    return whole;
}

// Changes the byte at `at` of a fixture from `was` to `now`: a fixture made anew, with another byte there, fails
// here rather than test another damage.
void change(Bytes& b, std::size_t at, int was, int now)
{
    ASSERT_LT(at, b.size());
    ASSERT_EQ(b[at], was) << "the fixture's byte " << at;
    b[at] = static_cast<unsigned char>(now);
}

// The lines delivered before line `end` (all of them, for -1) that differ from the whole stream's.
int wrong_lines_before(const DecodeResult& r, const DecodeResult& whole, int end)
{
    const std::size_t row = static_cast<std::size_t>(whole.width) * whole.components;
    end = end < 0 ? r.lines : end;
    int wrong = 0;
    for (int y = 0; y < end; ++y)
        wrong += !std::equal(r.pixels.begin() + static_cast<long>(row * y), r.pixels.begin() + static_cast<long>(row * (y + 1)),
                             whole.pixels.begin() + static_cast<long>(row * y));
    return wrong;
}

// The lines delivered before the first that says its data were lost (all of them, without one) that differ
// from the whole stream's.
int wrong_lines_before_the_loss(const DecodeResult& r, const DecodeResult& whole)
{
    return wrong_lines_before(r, whole, r.first_lost);
}

// Streams with restart markers of both processes, several samplings, a restart every MCU and every MCU row.
struct Stream {
    std::string name;
    Bytes bytes;
};
std::vector<Stream> restart_streams()
{
    std::vector<Stream> out{{"baseline_rst.jpg", fixture("baseline_rst.jpg")},
                            {"progressive_rst.jpg", fixture("progressive_rst.jpg")}};
    struct Kind {
        int components;
        std::vector<std::string> options;
    };
    const Kind kinds[] = {
        {3, {"-sample", "2x2,1x1,1x1"}},
        {3, {"-sample", "2x1,1x1,1x1"}},
        {3, {"-sample", "1x1,1x1,1x1"}},
        {1, {"-grayscale"}},
    };
    for (const bool progressive : {false, true})
        for (const Kind& k : kinds)
            for (const char* restart : {"1B", "1"}) {
                std::vector<std::string> options = k.options;
                options.insert(options.end(), {"-restart", restart, "-quality", "75"});
                if (progressive)
                    options.emplace_back("-progressive");
                std::string name = progressive ? "progressive" : "baseline";
                for (const std::string& o : options)
                    name += " " + o;
                out.push_back({name, independent_jpeg(48, 80, k.components, options)});
            }
    return out;
}

} // namespace

// An EOI where a restart marker is due, with data behind it, is one bit error away from the marker: it is read
// as the restart, and the page is the whole stream's, with a warning that marks no row as lost. Without data
// behind it (the stream ends there, or another marker follows: the next image) the image ends there, and the
// rows after it are lost.
TEST(JpcDecoder, AnEoiWhereARestartMarkerIsDueIsReadAsTheRestart)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    for (const Stream& s : restart_streams()) {
        SCOPED_TRACE(s.name);
        const DecodeResult whole = decode(s.bytes);
        ASSERT_EQ(whole.first_error, 1);
        ASSERT_EQ(whole.warnings, 0);
        const std::vector<std::size_t> markers = restart_markers(s.bytes);
        ASSERT_GE(markers.size(), 4u);
        for (std::size_t k = 0; k < markers.size(); ++k) {
            SCOPED_TRACE("restart marker " + std::to_string(k) + " at " + std::to_string(markers[k]));
            Bytes b = s.bytes;
            b[markers[k] + 1] = 0xD9;
            const DecodeResult r = decode_split(b);
            ASSERT_EQ(r.first_error, 1);
            EXPECT_EQ(r.lines, whole.height);
            EXPECT_EQ(r.pixels, whole.pixels);
            EXPECT_EQ(r.lost, 0);
            EXPECT_GE(r.warnings, 1);
            if (k % 5 != 0)
                continue;
            // Nothing behind the EOI, or a second image.
            Bytes end(s.bytes.begin(), s.bytes.begin() + static_cast<long>(markers[k] + 2));
            end[markers[k] + 1] = 0xD9;
            Bytes next = end;
            next.insert(next.end(), s.bytes.begin(), s.bytes.end());
            for (const Bytes* c : {&end, &next}) {
                const DecodeResult e = decode_split(*c);
                ASSERT_EQ(e.first_error, 1);
                EXPECT_EQ(e.lines, whole.height);
                ASSERT_GE(e.first_lost, 0);
                EXPECT_LE(e.first_lost, first_differing_line(e, whole));
            }
        }
        if (HasFailure())
            return;
    }
}

// A restart marker whose number a bit error changed, right after whole data. One too far off to place (four on) is
// read as the restart due in both processes. So, in a progressive image, is one moved one or two on or back: the
// image is decoded whole before its first line leaves, and the marker after it bears the reading out. Either way the
// page is the whole stream's, with a warning that marks no row as lost; two such markers one after another leave the
// second interval's data unconfirmed, and its rows are lost. A baseline image's rows leave as they are decoded: there
// a marker one or two off is read as a neighbouring interval's, and the rows are lost, said before any line that
// differs from the whole stream's.
TEST(JpcDecoder, ARestartMarkerWhoseNumberABitErrorChangedIsReadAsTheRestartDue)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    for (const Stream& s : restart_streams()) {
        SCOPED_TRACE(s.name);
        const DecodeResult whole = decode(s.bytes);
        const bool progressive = scans(s.bytes).size() > 1;
        const std::vector<std::size_t> markers = restart_markers(s.bytes);
        for (const int bit : {0, 1, 2})
            for (std::size_t k = 0; k + 1 < markers.size(); k += 3) {
                SCOPED_TRACE("bit " + std::to_string(bit) + " of restart marker " + std::to_string(k));
                const bool read_as_due = bit == 2 || progressive;
                Bytes b = s.bytes;
                b[markers[k] + 1] ^= static_cast<unsigned char>(1 << bit);
                const DecodeResult r = decode_split(b);
                ASSERT_EQ(r.first_error, 1);
                if (read_as_due) {
                    EXPECT_TRUE(r.pixels == whole.pixels);
                    EXPECT_EQ(r.lost, 0);
                    EXPECT_GE(r.warnings, 1);
                } else {
                    EXPECT_GE(r.lost, 1);
                    EXPECT_EQ(wrong_lines_before_the_loss(r, whole), 0);
                }
                const Bytes between(b.begin() + static_cast<long>(markers[k]), b.begin() + static_cast<long>(markers[k + 1]));
                const Bytes sos{0xFF, 0xDA};
                if (!read_as_due || std::search(between.begin(), between.end(), sos.begin(), sos.end()) != between.end())
                    continue; // the next marker is another scan's
                b[markers[k + 1] + 1] ^= static_cast<unsigned char>(1 << bit);
                const DecodeResult two = decode(b);
                ASSERT_EQ(two.first_error, 1);
                EXPECT_GE(two.lost, 1);
                EXPECT_EQ(wrong_lines_before_the_loss(two, whole), 0);
                if (HasFailure())
                    return;
            }
    }
}

// A DNL marker formed by damage inside an interval (a stuffed FF 00 became FF DC), or where a restart marker is
// due, is damage to that interval like any other stray marker: the interval's rows are lost and said to be,
// and decoding resumes at the next restart marker, so that the rest of the page is the whole stream's.
TEST(JpcDecoder, ADnlFormedByDamageLosesOnlyItsInterval)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    {
        const Bytes whole_bytes = fixture("baseline_rst_dnl_whole.jpg");
        const DecodeResult whole = decode(whole_bytes);
        ASSERT_EQ(whole.lines, 152);
        Bytes b = whole_bytes;
        ASSERT_EQ(b[10123], 0xFF);
        ASSERT_EQ(b[10124], 0x00);
        b[10124] = 0xDC;
        const DecodeResult r = decode_split(b);
        ASSERT_EQ(r.first_error, 1);
        EXPECT_EQ(r.lines, 152);
        EXPECT_EQ(r.first_lost, 24);
        EXPECT_EQ(first_differing_line(r, whole), 24);
        // The interval holds one MCU row: the rows below it are the whole stream's.
        const std::size_t row = static_cast<std::size_t>(whole.width) * whole.components;
        EXPECT_TRUE(std::equal(r.pixels.begin() + static_cast<long>(row * 32), r.pixels.end(),
                               whole.pixels.begin() + static_cast<long>(row * 32)));
    }
    for (const Stream& s : restart_streams()) {
        SCOPED_TRACE(s.name);
        const DecodeResult whole = decode(s.bytes);
        const std::vector<std::size_t> markers = restart_markers(s.bytes);
        for (std::size_t k = 0; k < markers.size(); k += 3) {
            SCOPED_TRACE("restart marker " + std::to_string(k) + " at " + std::to_string(markers[k]));
            Bytes b = s.bytes;
            b[markers[k] + 1] = 0xDC;
            const DecodeResult r = decode_split(b);
            ASSERT_EQ(r.first_error, 1);
            EXPECT_EQ(r.lines, whole.height);
            const int differs = first_differing_line(r, whole);
            if (differs >= 0) {
                EXPECT_GE(r.first_lost, 0);
                EXPECT_LE(r.first_lost, differs);
            }
        }
        if (HasFailure())
            return;
    }
}

// Data of a restart interval that end at its restart marker before all its blocks are coded, in any kind of
// scan (baseline; progressive DC first, DC refinement, AC first, AC refinement): the rows are lost from the
// first one the missing data touch, said with the data-ended warning on that row, and the rest decodes.
TEST(JpcDecoder, EveryKindOfScanReportsDataThatEndEarly)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    {
        const DecodeResult whole = decode(fixture("progressive_rst.jpg"));
        const DecodeResult r = decode_split(fixture("progressive_rst_refinement_cut_short.jpg"));
        ASSERT_EQ(r.first_error, 1);
        EXPECT_EQ(r.lines, whole.height);
        EXPECT_EQ(r.first_lost, 32);
        EXPECT_EQ(first_differing_line(r, whole), 32);
    }
    const Bytes streams[] = {
        independent_jpeg(64, 48, 3, {"-sample", "2x2,1x1,1x1", "-restart", "1B", "-quality", "90"}),
        independent_jpeg(64, 48, 3, {"-sample", "2x2,1x1,1x1", "-restart", "1B", "-quality", "90", "-progressive"}),
        independent_jpeg(64, 48, 1, {"-grayscale", "-restart", "1B", "-quality", "90", "-progressive"}),
        // Rows of 40 blocks: DC refinement intervals of 5 bytes.
        independent_jpeg(320, 48, 1, {"-grayscale", "-restart", "1", "-quality", "90", "-progressive"}),
    };
    int kinds_seen = 0; // bit 0 baseline, then DC first, DC refinement, AC first, AC refinement
    for (const Bytes& stream : streams) {
        const DecodeResult whole = decode(stream);
        ASSERT_EQ(whole.first_error, 1);
        ASSERT_EQ(whole.warnings, 0);
        const std::vector<Scan> ss = scans(stream);
        const std::vector<std::size_t> markers = restart_markers(stream);
        const bool progressive = ss.size() > 1;
        for (std::size_t s = 0; s < ss.size(); ++s) {
            const int kind = progressive ? 1 + (ss[s].ss > 0 ? 2 : 0) + (ss[s].ah > 0 ? 1 : 0) : 0;
            // The longest interval in the middle half of the scan's markers.
            const std::size_t end = s + 1 < ss.size() ? ss[s + 1].data : stream.size();
            std::vector<std::size_t> in;
            for (const std::size_t m : markers)
                if (m > ss[s].data && m < end)
                    in.push_back(m);
            if (in.size() < 4)
                continue;
            std::size_t best = in.size() / 4;
            for (std::size_t k = in.size() / 4; k < 3 * in.size() / 4; ++k)
                if (in[k + 1] - in[k] > in[best + 1] - in[best])
                    best = k;
            const std::size_t from = in[best] + 2, to = in[best + 1];
            if (to - from < 2)
                continue;
            SCOPED_TRACE("scan " + std::to_string(s) + " (kind " + std::to_string(kind) + "), interval at " +
                         std::to_string(from) + ", " + std::to_string(to - from) + " bytes cut to half");
            Bytes b = stream;
            b.erase(b.begin() + static_cast<long>(from + (to - from) / 2), b.begin() + static_cast<long>(to));
            const DecodeResult r = decode_split(b);
            ASSERT_EQ(r.first_error, 1);
            EXPECT_EQ(r.lines, whole.height);
            ASSERT_GE(r.first_lost, 0);
            const int differs = first_differing_line(r, whole);
            if (differs >= 0) {
                EXPECT_LE(r.first_lost, differs);
            }
            kinds_seen |= 1 << kind;
        }
    }
    EXPECT_EQ(kinds_seen, 31);
}

// A progressive image is decoded whole before its first line leaves, so a loss is said from the first line it
// may reach: the first row of the interval after the last restart marker found in place (damage may begin
// anywhere after it), every row where a scan may be missing. Whatever the damage (a restart marker lost, an
// interval lost with its marker, an interval cut short, a marker of another number, a byte set to FF in a
// scan), no line before the first one said to be lost differs from the whole stream's.
TEST(JpcDecoder, NoProgressiveLineBeforeTheFirstLossDiffersFromTheWholeStreams)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    {
        // The second interval lost with its marker: the rest of the first scan was decoded one interval off.
        const DecodeResult whole = decode(fixture("progressive_rst.jpg"));
        const DecodeResult r = decode_split(fixture("progressive_interval_lost_with_marker.jpg"));
        ASSERT_EQ(r.first_error, 1);
        EXPECT_EQ(r.lines, 80);
        EXPECT_EQ(r.first_lost, 0);
        // Found again at the next marker: the rows below the first MCU row are the whole stream's.
        const std::size_t row = static_cast<std::size_t>(whole.width) * whole.components;
        EXPECT_TRUE(std::equal(r.pixels.begin() + static_cast<long>(row * 16), r.pixels.end(),
                               whole.pixels.begin() + static_cast<long>(row * 16)));
    }
    {
        // A byte set to FF forms a segment marker whose length swallows the next scan: every row misses it.
        const DecodeResult r = decode_split(fixture("progressive_big_rst_segment_formed.jpg"));
        ASSERT_EQ(r.first_error, 1);
        EXPECT_EQ(r.lines, 240);
        EXPECT_EQ(r.first_lost, 0);
    }
    struct Damage {
        const char* name;
        // Damages the copy at restart marker k of `at` (offsets of its 0xFF); false where it does not apply.
        bool (*apply)(Bytes& b, const std::vector<std::size_t>& at, std::size_t k);
    };
    const Damage damages[] = {
        {"marker lost",
         [](Bytes& b, const std::vector<std::size_t>& at, std::size_t k) {
             b.erase(b.begin() + static_cast<long>(at[k]), b.begin() + static_cast<long>(at[k] + 2));
             return true;
         }},
        {"interval lost with its marker",
         [](Bytes& b, const std::vector<std::size_t>& at, std::size_t k) {
             if (k == 0 || at[k] - at[k - 1] > 200)
                 return false; // the interval before is the first of its scan
             b.erase(b.begin() + static_cast<long>(at[k - 1] + 2), b.begin() + static_cast<long>(at[k] + 2));
             return true;
         }},
        {"two intervals lost with their markers",
         [](Bytes& b, const std::vector<std::size_t>& at, std::size_t k) {
             if (k < 2 || at[k] - at[k - 2] > 400)
                 return false; // not both in the scan of the interval before them
             b.erase(b.begin() + static_cast<long>(at[k - 2] + 2), b.begin() + static_cast<long>(at[k] + 2));
             return true;
         }},
        {"interval cut short",
         [](Bytes& b, const std::vector<std::size_t>& at, std::size_t k) {
             if (k == 0 || at[k] - at[k - 1] < 4 || at[k] - at[k - 1] > 200)
                 return false;
             const std::size_t from = at[k - 1] + 2;
             b.erase(b.begin() + static_cast<long>(from + (at[k] - from) / 2), b.begin() + static_cast<long>(at[k]));
             return true;
         }},
        {"marker of the next interval's number",
         [](Bytes& b, const std::vector<std::size_t>& at, std::size_t k) {
             b[at[k] + 1] = static_cast<unsigned char>(0xD0 + ((b[at[k] + 1] - 0xD0 + 1) & 7));
             return true;
         }},
        {"a byte before the marker set to FF",
         [](Bytes& b, const std::vector<std::size_t>& at, std::size_t k) {
             if (k == 0 || at[k] - at[k - 1] < 5 || b[at[k] - 3] == 0xFF || b[at[k] - 2] == 0xFF)
                 return false;
             b[at[k] - 3] = 0xFF;
             return true;
         }},
    };
    std::vector<Stream> streams;
    for (Stream& s : restart_streams())
        if (scans(s.bytes).size() > 1)
            streams.push_back(std::move(s));
    streams.push_back({"progressive_big_rst.jpg", fixture("progressive_big_rst.jpg")});
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        const DecodeResult whole = decode(s.bytes);
        ASSERT_EQ(whole.warnings, 0);
        const std::vector<std::size_t> markers = restart_markers(s.bytes);
        // Every marker of streams with few, every seventh of the others.
        const std::size_t stride = markers.size() < 100 ? 1 : 7;
        for (const Damage& damage : damages)
            for (std::size_t k = 0; k < markers.size(); k += stride) {
                Bytes b = s.bytes;
                if (!damage.apply(b, markers, k))
                    continue;
                SCOPED_TRACE(std::string(damage.name) + " at restart marker " + std::to_string(k));
                const DecodeResult r = decode_split(b);
                EXPECT_EQ(wrong_lines_before_the_loss(r, whole), 0);
                if (r.first_error == 1) {
                    EXPECT_EQ(r.lines, whole.height);
                }
                if (HasFailure())
                    return;
            }
    }
}

// An EOI where a restart marker is due is read as the restart only as far as the data behind it bear it out: the
// interval after it is whole only where its data end where a marker belongs (the next restart marker due, or
// the scan's end). Padding behind an EOI (zero bytes, CR LF, junk) makes the interval decoded from it lost,
// said on its first line; every line before is the whole stream's.
TEST(JpcDecoder, AnIntervalDecodedFromBytesBehindAnEoiIsWholeOnlyWhereItsDataEndInPlace)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    {
        const DecodeResult whole = decode(fixture("baseline_rst.jpg"));
        const DecodeResult r = decode_split(fixture("baseline_eoi_at_last_rst_zero_tail.jpg"));
        ASSERT_EQ(r.first_error, 1);
        EXPECT_EQ(r.lines, 80);
        EXPECT_EQ(r.first_lost, 64);
        EXPECT_EQ(wrong_lines_before_the_loss(r, whole), 0);
    }
    const Bytes junk = [] {
        Bytes j(64);
        for (std::size_t i = 0; i < j.size(); ++i)
            j[i] = static_cast<unsigned char>((i * 151 + 17) % 255); // no 0xFF
        return j;
    }();
    const Bytes tails[] = {Bytes(2048, 0), Bytes{'\r', '\n'}, junk};
    for (const Stream& s : restart_streams()) {
        SCOPED_TRACE(s.name);
        const DecodeResult whole = decode(s.bytes);
        const std::vector<std::size_t> markers = restart_markers(s.bytes);
        // The last restart marker of the last scan; in a single scan, one in the middle too.
        std::vector<std::size_t> which{markers.size() - 1};
        if (scans(s.bytes).size() == 1)
            which.push_back(markers.size() / 2);
        for (const std::size_t k : which)
            for (const Bytes& tail : tails) {
                SCOPED_TRACE("EOI at restart marker " + std::to_string(k) + ", then " + std::to_string(tail.size()) +
                             " bytes of padding");
                Bytes b(s.bytes.begin(), s.bytes.begin() + static_cast<long>(markers[k] + 2));
                b.back() = 0xD9;
                b.insert(b.end(), tail.begin(), tail.end());
                const DecodeResult r = decode_split(b);
                ASSERT_EQ(r.first_error, 1);
                EXPECT_EQ(r.lines, whole.height);
                EXPECT_GE(r.first_lost, 0);
                EXPECT_EQ(wrong_lines_before_the_loss(r, whole), 0);
            }
        if (HasFailure())
            return;
    }
}

// A well-formed DNL segment where a restart marker is due is read in the marker's place, however the source
// splits its reads: the page is the whole stream's.
TEST(JpcDecoder, ADnlSegmentWhereARestartMarkerIsDueIsReadHoweverTheReadsAreSplit)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    {
        const DecodeResult whole = decode(fixture("baseline_rst.jpg"));
        const DecodeResult r = decode_split(fixture("baseline_dnl_segment_at_rst.jpg"));
        ASSERT_EQ(r.first_error, 1);
        EXPECT_EQ(r.lost, 0);
        EXPECT_TRUE(r.pixels == whole.pixels);
    }
    for (const Stream& s : restart_streams()) {
        SCOPED_TRACE(s.name);
        const DecodeResult whole = decode(s.bytes);
        const std::vector<std::size_t> markers = restart_markers(s.bytes);
        for (std::size_t k = 1; k < markers.size(); k += 5) {
            SCOPED_TRACE("a DNL segment at restart marker " + std::to_string(k));
            Bytes b = s.bytes;
            b[markers[k] + 1] = 0xDC;
            const unsigned char rest[] = {0x00, 0x04, 0x00, static_cast<unsigned char>(whole.height)};
            b.insert(b.begin() + static_cast<long>(markers[k] + 2), std::begin(rest), std::end(rest));
            const DecodeResult r = decode_split(b);
            ASSERT_EQ(r.first_error, 1);
            EXPECT_EQ(r.lost, 0);
            EXPECT_TRUE(r.pixels == whole.pixels);
        }
        if (HasFailure())
            return;
    }
}

// Where the byte of a restart marker's number was lost (became a fill byte 0xFF) and the interval's first data
// byte happened to be D9, an EOI stands where the marker was, behind a fill byte. It is no bit error of the
// marker: the data behind it are the next interval's without their first byte, so it is not read as the
// restart, and no line before the first one said to be lost differs from the whole stream's.
TEST(JpcDecoder, AnEoiBehindAFillByteIsNotReadAsARestart)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    for (const Stream& s : restart_streams()) {
        SCOPED_TRACE(s.name);
        const DecodeResult whole = decode(s.bytes);
        const std::vector<std::size_t> markers = restart_markers(s.bytes);
        for (std::size_t k = 0; k + 1 < markers.size(); ++k) {
            SCOPED_TRACE("restart marker " + std::to_string(k));
            Bytes b = s.bytes;
            b[markers[k] + 1] = 0xFF;
            b[markers[k] + 2] = 0xD9;
            const DecodeResult r = decode_split(b);
            ASSERT_EQ(r.first_error, 1);
            EXPECT_EQ(wrong_lines_before_the_loss(r, whole), 0);
            if (HasFailure())
                return;
        }
    }
}

// Damage to what a whole scan depends on shows in the data in more than one place: a restart interval made
// shorter than the scan was coded with leaves bytes over in every interval, one after another. A progressive
// page so damaged is lost from its first row, since the decoder cannot tell where the damage reaches.
TEST(JpcDecoder, ProgressiveDamageMetInSeveralPlacesOfAScanReachesEveryRow)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    const Bytes streams[] = {fixture("progressive_big_rst.jpg"),
                             independent_jpeg(320, 48, 3, {"-restart", "1", "-progressive", "-quality", "90"})};
    for (const Bytes& stream : streams) {
        const DecodeResult whole = decode(stream);
        int changed = 0;
        for (std::size_t i = 2; i + 5 < stream.size(); ++i) {
            if (stream[i] != 0xFF || stream[i + 1] != 0xDD || stream[i + 5] < 2)
                continue;
            for (const int interval : {1, stream[i + 5] / 2, stream[i + 5] - 1}) {
                SCOPED_TRACE("the restart interval at " + std::to_string(i) + " made " + std::to_string(interval));
                Bytes b = stream;
                b[i + 4] = 0;
                b[i + 5] = static_cast<unsigned char>(interval);
                const DecodeResult r = decode(b);
                ASSERT_EQ(r.first_error, 1);
                EXPECT_EQ(r.first_lost, 0);
                EXPECT_EQ(wrong_lines_before_the_loss(r, whole), 0);
                ++changed;
            }
        }
        EXPECT_GE(changed, 3);
    }
}

namespace {

// Where the marker after each scan's data stands (its 0xFF): the first marker after the scan header that is
// neither a stuffed byte nor a restart marker.
std::vector<std::size_t> scan_ends(const Bytes& b)
{
    std::vector<std::size_t> at;
    for (const Scan& s : scans(b))
        for (std::size_t i = s.data; i + 1 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] != 0x00 && b[i + 1] != 0xFF && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7)) {
                at.push_back(i);
                break;
            }
    return at;
}

// The offsets (at their 0xFF) of the segments of marker `m` after the first scan's header.
std::vector<std::size_t> segments_between_scans(const Bytes& b, int m)
{
    std::vector<std::size_t> at;
    const std::vector<std::size_t> ends = scan_ends(b);
    for (std::size_t i = ends.empty() ? b.size() : ends[0]; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == m)
            at.push_back(i);
    return at;
}

void insert(Bytes& b, std::size_t at, const Bytes& bytes)
{
    b.insert(b.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
}

} // namespace

// What each kind of damage to a progressive image does to its lines, one case a kind: the page kept whole with a
// warning where the bytes passed over are no part of the data (padding or junk between scans after whole data,
// extra bytes before due restart markers after whole data); a warning from an interval's first line where bytes
// are left over in it; lost from the first line it may reach where the damage cannot be placed (a marker that
// cannot stand between scans, a broken progression, bytes that could have held a table) or where it lies in an
// interval (from the interval's first line, however many rows it spans). No case is refused, and no line before
// the first report differs from the whole stream's.
TEST(JpcDecoder, EachKindOfProgressiveDamageKeepsWarnsOrLosesItsRows)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    const Bytes plain = independent_jpeg(48, 80, 3, {"-sample", "2x2,1x1,1x1", "-quality", "75", "-progressive"});
    const Bytes restarts =
        independent_jpeg(48, 80, 3, {"-sample", "2x2,1x1,1x1", "-quality", "75", "-progressive", "-restart", "1"});
    const Bytes one_by_one = fixture("progressive_rst_1x1.jpg");
    const Bytes three_rows = fixture("progressive_rst_3_rows.jpg");
    const Bytes p420_a = fixture("progressive_420_a.jpg");
    const Bytes p420_b = fixture("progressive_420_b.jpg");
    const Bytes restart_every_row = fixture("progressive_420_rst_row.jpg");
    const Bytes restart_every_2 = fixture("progressive_420_rst_2b.jpg");
    const Bytes gray = fixture("progressive_gray.jpg");
    const Bytes small_422 = fixture("progressive_17x9_422.jpg");
    enum Outcome {
        kept_warned, // every line the whole stream's, a warning on the line given (-1: none)
        warned,      // a warning from the line given, every line before it the whole stream's
        lost,        // lost from the line given, every line before it the whole stream's
    };
    struct Case {
        const char* name;
        const Bytes& stream;
        void (*damage)(Bytes& b);
        Outcome outcome;
        int first_report; // the line of the warning, or of the first loss
    };
    const Case cases[] = {
        {"16 zero bytes before the EOI", plain,
         [](Bytes& b) { insert(b, scan_ends(b).back(), Bytes(16, 0)); }, kept_warned, 0},
        {"CR LF after the first scan's data", plain, [](Bytes& b) { insert(b, scan_ends(b)[0], {'\r', '\n'}); },
         kept_warned, 0},
        {"one zero byte before a later scan's header", plain,
         [](Bytes& b) { insert(b, segments_between_scans(b, 0xDA)[2], {0}); }, kept_warned, 0},
        {"junk after the data of a scan with restart intervals", restarts,
         [](Bytes& b) { insert(b, scan_ends(b)[1], {0x12, 0x34, 0x56, 0x9A, 0x0B}); }, kept_warned, 0},
        {"3 bytes before two due restart markers of one scan", restarts,
         [](Bytes& b) {
             const std::vector<std::size_t> at = restart_markers(b);
             insert(b, at[3], {1, 2, 3}); // the first scan's intervals end at markers 0-3
             insert(b, at[1], {1, 2, 3});
         },
         kept_warned, 16},
        // The decoder reads a first scan's band as far as its data take it: the page is whole, and the refinement
        // of the coefficient the header left out is no broken progression.
        {"a first AC scan's Se lowered from 63", plain,
         [](Bytes& b) {
             for (const std::size_t at : segments_between_scans(b, 0xDA)) {
                 const std::size_t se = at + 2 + (b[at + 2] << 8 | b[at + 3]) - 2;
                 if (b[se] == 63 && b[se + 1] >> 4 == 0) {
                     b[se] = 62;
                     return;
                 }
             }
         },
         kept_warned, -1},
        // Refinement blocks are decoded by Al alone.
        {"a refinement scan's Ah raised", plain,
         [](Bytes& b) {
             for (const std::size_t at : segments_between_scans(b, 0xDA)) {
                 const std::size_t ahal = at + 2 + (b[at + 2] << 8 | b[at + 3]) - 1;
                 if (b[ahal] >> 4) {
                     b[ahal] ^= 0x40;
                     return;
                 }
             }
         },
         kept_warned, -1},
        {"a table segment's marker made a frame's", restarts,
         [](Bytes& b) { b[segments_between_scans(b, 0xC4).back() + 1] = 0xC2; }, lost, 0},
        {"a table segment's marker made a reserved code", restarts,
         [](Bytes& b) { b[segments_between_scans(b, 0xC4).back() + 1] = 0x38; }, lost, 0},
        {"a table segment's marker lost its FF", restarts,
         [](Bytes& b) { b[segments_between_scans(b, 0xC4).back()] = 0; }, lost, 0},
        // Bytes between scans that hold a table segment but for its FF (a copy of the next one): the later scans
        // decode whole, but the bytes could have held a table they need.
        {"a table segment without its FF between scans", plain,
         [](Bytes& b) {
             const std::size_t at = segments_between_scans(b, 0xC4).back();
             const Bytes segment(b.begin() + static_cast<long>(at + 1),
                                 b.begin() + static_cast<long>(at + 2 + (b[at + 2] << 8 | b[at + 3])));
             insert(b, at, segment);
         },
         lost, 0},
        {"an SOI between scans", plain, [](Bytes& b) { insert(b, scan_ends(b)[1], {0xFF, 0xD8}); }, lost, 0},
        {"a refinement scan's Al raised", plain,
         [](Bytes& b) {
             for (const std::size_t at : segments_between_scans(b, 0xDA)) {
                 const std::size_t ahal = at + 2 + (b[at + 2] << 8 | b[at + 3]) - 1;
                 if (b[ahal] >> 4) {
                     b[ahal] ^= 0x01;
                     return;
                 }
             }
         },
         lost, 0},
        {"a first AC scan's Se lowered, its data left over", restarts,
         [](Bytes& b) {
             for (const std::size_t at : segments_between_scans(b, 0xDA)) {
                 const std::size_t se = at + 2 + (b[at + 2] << 8 | b[at + 3]) - 2;
                 if (b[se - 1] > 0 && b[se + 1] >> 4 == 0) {
                     b[se] = static_cast<unsigned char>(b[se] - 1);
                     return;
                 }
             }
         },
         lost, 0},
        // Two data bytes of the interval of rows 32-39 changed: its blocks decode in fewer bits, leaving bytes
        // before its restart marker.
        {"an interval's data changed, bytes left before its marker", one_by_one,
         [](Bytes& b) {
             change(b, 5920, 0x69, 0x33);
             change(b, 5921, 0xE4, 0xBE);
         },
         warned, 32},
        // Restart intervals of 3 MCU rows: a byte zeroed where its damage is found two rows into the interval.
        {"a byte zeroed in an interval of 3 MCU rows", three_rows, [](Bytes& b) { change(b, 3784, 0xCA, 0x00); }, lost, 0},
        // Bytes between scans are kept only after a scan that met no damage: a bit of the first scan's data flipped
        // makes its blocks take fewer bits, and leaves bytes before the next scan.
        {"a bit of the first scan's data flipped, bytes left before the next scan", p420_a,
         [](Bytes& b) { change(b, 1511, 0x3D, 0x3F); }, lost, 0},
        // ... and only where every later scan meets no damage.
        {"a byte of a later scan's data zeroed, after bytes between scans", gray, [](Bytes& b) { change(b, 2775, 0x6F, 0x00); }, lost,
         0},
        // The first scan read as a refinement of DC coefficients no scan brought, its data left over: the
        // progression is broken, and bytes between scans with a progression so left are not kept.
        {"the first scan's Ah raised", p420_b, [](Bytes& b) { change(b, 246, 0x01, 0x11); }, lost, 0},
        // Coefficients left short of their last bit, with damage met: the image's end finds the progression
        // incomplete.
        {"a later scan's Se lowered in a stream with restart intervals", restart_every_row,
         [](Bytes& b) { change(b, 1659, 0x3F, 0x3E); }, lost, 0},
        // A small stream of two restart intervals a scan, whose scan after the table decodes with the table before it
        // without a trace of damage: no other rule loses the rows.
        {"a table segment's marker made a frame's, the scan after it decoding without a trace", small_422, [](Bytes& b) { change(b, 392, 0xC4, 0xC2); },
         lost, 0},
        // A restart marker whose number a bit error moved two back (RST6 made RST4), right after whole data: read as
        // the one due, as the next marker bears out.
        {"a restart marker's number two off", restart_every_2, [](Bytes& b) { change(b, 11356, 0xD6, 0xD4); }, kept_warned, 48},
        // A zero before a refinement scan's Ah and Al makes it a first scan of coefficients already brought; its data
        // decode without a trace.
        {"a refinement scan read as a first scan", plain,
         [](Bytes& b) {
             for (const std::size_t at : segments_between_scans(b, 0xDA))
                 if (b[at + 4] == 1 && b[at + 5] == 2 && b[at + 7] > 0 && b[at + 9] >> 4) {
                     insert(b, at + 9, {0});
                     return;
                 }
         },
         lost, 0},
        // A symbol of the last scan's table changed: its data decode without a trace until they stop in its last
        // interval, and the image ends there.
        {"a value of the last scan's table changed", restarts,
         [](Bytes& b) { b[segments_between_scans(b, 0xC4).back() + 25] ^= 0x10; }, lost, 0},
        // A symbol of a first AC scan's table changed: its intervals leave bytes after data that do not end as a coder
        // ends them, damage in several places.
        {"a value of a first AC scan's table changed", restarts,
         [](Bytes& b) { b[segments_between_scans(b, 0xC4)[1] + 22] ^= 0x10; }, lost, 0},
        // A symbol of a refinement scan's table changed: runs of intervals lost or ending oddly, each a place of damage.
        {"a value of a refinement scan's table changed", restarts,
         [](Bytes& b) { b[segments_between_scans(b, 0xC4)[5] + 23] ^= 0x40; }, lost, 0},
        // A bit of the first scan's data flipped without restart intervals: its data stop before its last block, and
        // there is nothing to resume at.
        {"a bit of the first scan's data flipped, no restart intervals", plain,
         [](Bytes& b) { b[scans(b)[0].data + 9] ^= 0x01; }, lost, 0},
        // The first scan's second component given the first's DC table: intervals lost in several places.
        {"the first scan's header names another DC table", restarts,
         [](Bytes& b) { b[scans(b)[0].data - 6] ^= 0x10; }, lost, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeResult whole = decode(c.stream);
        ASSERT_EQ(whole.warnings, 0);
        Bytes b = c.stream;
        c.damage(b);
        ASSERT_NE(b, c.stream);
        const DecodeResult r = decode_split(b);
        ASSERT_EQ(r.first_error, 1);
        EXPECT_EQ(r.lines, whole.height);
        if (c.outcome == kept_warned) {
            EXPECT_TRUE(r.pixels == whole.pixels);
            EXPECT_EQ(r.lost, 0);
            EXPECT_EQ(r.first_warning, c.first_report);
        } else if (c.outcome == warned) {
            EXPECT_EQ(r.first_warning, c.first_report);
            EXPECT_EQ(wrong_lines_before(r, whole, r.first_warning), 0);
        } else {
            EXPECT_EQ(r.first_lost, c.first_report);
            EXPECT_EQ(wrong_lines_before_the_loss(r, whole), 0);
        }
    }
}
