// Damage where a restart marker is due, and restart intervals whose data end early: what the decoder reads
// in the marker's place, what it loses, and where it says so.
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
            const DecodeResult r = decode(b);
            ASSERT_EQ(r.first_error, 1);
            EXPECT_EQ(r.lines, whole.height);
            EXPECT_EQ(r.pixels, whole.pixels);
            EXPECT_EQ(r.lost, 0);
            EXPECT_GE(r.warnings, 1);
            if (k % 5 != 0)
                continue;
            // Nothing behind the EOI, or a second image.
            Bytes end(s.bytes.begin(), s.bytes.begin() + static_cast<long>(markers[k] + 2));
            end.back() = 0xD9;
            Bytes next = end;
            next.insert(next.end(), s.bytes.begin(), s.bytes.end());
            for (const Bytes* c : {&end, &next}) {
                const DecodeResult e = decode(*c);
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
        const DecodeResult r = decode(b);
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
            const DecodeResult r = decode(b);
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
        const DecodeResult r = decode(fixture("progressive_rst_refinement_cut_short.jpg"));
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
            const DecodeResult r = decode(b);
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
