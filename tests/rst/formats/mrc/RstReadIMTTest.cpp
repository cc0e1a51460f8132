/*
 * Feeds object lists built in memory to the list reader and the canvas converter, and checks which
 * lists are refused, with which code, and what a converted page holds. A ListWriter turns records
 * into bytes; read_list stops once the list is parsed, while convert goes on to a canvas and also
 * needs a storage for the image data. Both hand back owning pointers in which null means refusal.
 * A RecordingStatus has to be alive before the call under test, since it gathers the codes and
 * texts reported meanwhile. The last test skips the canvas and reads pixel rows straight through
 * an object reader.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include "core/ByteArrayStorage.h"
#include "core/RstPtr.h"
#include "formats/mrc/RstReadIMT.h"
#include "rst/formats/mrc/imt_list_builder.h"
#include "rst/support/RecordingStatus.h"

using imttest::ListWriter;
using imttest::object;
using imttest::Record;

namespace {

std::unique_ptr<RstReadIMTHeader, void (*)(RstReadIMTHeader*)> read_list(const std::vector<unsigned char>& bytes)
{
    // This storage is gone when the function returns, so callers may use only what private_header
    // has already parsed into the header, not anything that would read the list again.
    ByteArrayInputStorage storage(bytes);
    return {RstReadIMTToMRCCanvas::private_header(&storage), [](RstReadIMTHeader* h) {
                if (h)
                    h->release();
            }};
}

// Converts a list over data; null when refused.
std::unique_ptr<RstMRCCanvas, void (*)(RstMRCCanvas*)> convert(const std::vector<unsigned char>& list,
                                                               InputStorage* data)
{
    // Only the list's storage is local. The caller owns data and declares it before the canvas, so
    // it is destroyed after the canvas.
    ByteArrayInputStorage description(list);
    return {RstReadIMTToMRCCanvas::create(&description, data, nullptr), [](RstMRCCanvas* c) {
                if (c)
                    c->release();
            }};
}

} // namespace

// Damages a valid list in one place per case and checks both the code and the function that
// reported it. The layout behind the sizes is a 28-byte header, 96 bytes per record (4 kind, 64
// words, 4 data offset, 24 placement) and an 8-byte end record.
TEST(RstReadIMTHeader, ListsThatAreNotReadWholeAreRefusedWithTheirCode)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        // 0 marks a list that is not recognised at all: the reader's own status is then -12 and
        // nothing is reported.
        int code;
        const char* text;
    };
    // One valid object whose end count is off by delta. The right count is objects + 1, so here 2;
    // delta -1 writes 1 and delta 1 writes 3.
    auto one = [](int delta) { return ListWriter().add(object(1, 16, 1, 4, 4)).finish(delta); };
    auto capital = ListWriter(100, 100, ".IMT").finish();
    auto version2 = ListWriter().finish();
    // The version is stored low byte first at offset 4, so 0x00010000 has its 1 in byte 6, and
    // this makes it 0x00020000.
    version2[6] = 2;
    auto short_record = one(0);
    // Keeps the header and 50 of the record's 96 bytes, so the data ends inside the words.
    short_record.resize(28 + 50);
    auto no_end = one(0);
    // Drops exactly the 8-byte end record, leaving a complete object with nothing after it.
    no_end.resize(no_end.size() - 8);
    auto end_cut = one(0);
    // Cuts the end record inside its count: the marker and two count bytes remain.
    end_cut.resize(end_cut.size() - 2);
    auto short_placement = one(0);
    // Kind and words are complete; of the remaining 10 bytes, 4 are the data offset and 6 reach
    // into the placement. That moves the failure from first_object() to set_position_and_ctm.
    short_placement.resize(28 + 4 + 64 + 10);
    std::vector<Case> cases = {
        {"only an end record", ListWriter().finish(), -3, nullptr},
        {"end count = objects", one(-1), -3, "RstReadIMSHeaderCore::first_object()"},
        {"end count = objects + 2", one(1), -3, "RstReadIMSHeaderCore::first_object()"},
        {"capital magic", capital, 0, nullptr},
        {"version 2", version2, 0, nullptr},
        {"short body", short_record, -11, "RstReadIMSHeaderCore::first_object()"},
        {"short placement", short_placement, -11, "RstReadIMTHeader::set_position_and_ctm"},
        {"no end record", no_end, -11, "RstReadIMSHeaderCore::first_object()"},
        {"end record cut", end_cut, -11, "RstReadIMSHeaderCore::first_object()"},
        {"short header", std::vector<unsigned char>(27, 0), -11, "RstReadIMSHeaderCore::init()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus status;
        ByteArrayInputStorage storage(c.bytes);
        // Parsed a second time directly, because private_header returns null for a refused list
        // and leaves no header to ask for its status.
        RstReadIMTHeader direct(&storage);
        auto header = read_list(c.bytes);
        EXPECT_EQ(header, nullptr);
        if (c.code == 0) {
            EXPECT_EQ(direct.status(), -12);
            // Covers both parses, since read_list has run by now as well.
            EXPECT_TRUE(status.observed.empty());
        } else {
            EXPECT_EQ(direct.status(), c.code);
            if (c.text) {
                EXPECT_TRUE(status.has(c.code, c.text));
            }
            EXPECT_TRUE(status.has(c.code, "RstReadIMTToMRCCanvas::private_header()"));
        }
    }
}

// A record that fails its check does not sink the list: status 13 is reported by both functions,
// yet the header is returned and the good record before it stays readable.
TEST(RstReadIMTHeader, RecordsFailingTheirCheckStayWithAWarning)
{
    RecordingStatus status;
    Record odd = object(1, 17, 1, 4, 4);
    auto header = read_list(ListWriter().add(object(1, 16, 1, 4, 4)).add(odd).finish());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->status(), 13);
    // Two records were added. The third is the end record, which the list's own count includes
    // too.
    EXPECT_EQ(header->object_count(), 3u);
    EXPECT_TRUE(status.has(13, "RstReadIMSHeaderCore::init()"));
    EXPECT_TRUE(status.has(13, "RstReadIMTToMRCCanvas::private_header()"));
    EXPECT_EQ(header->object(0).header.width, 4);
    EXPECT_EQ(header->object(0).header.bits_per_sample, 8);
}

// Converts lists that parse and checks whether the records in them make a canvas. A refusal is
// reported by convert_to_canvas() with the case's code; an accepted list may still give fewer
// objects than records, as thumbnails and objects off the page are left out and a mask joins the
// image after it.
TEST(RstReadIMSToMRCCanvasCore, ConversionOutcomes)
{
    std::vector<unsigned char> data(4096, 0xFF);
    struct Case {
        const char* name;
        std::vector<Record> records;
        int code; // 1: a canvas
        std::size_t objects;
    };
    Record colour17 = object(1, 17, 1, 4, 4);
    Record bilevel17 = object(7, 17, 1, 4, 4);
    Record nan_a = object(1, 16, 1, 4, 4);
    nan_a.a = std::numeric_limits<float>::quiet_NaN();
    Record inf_d = object(1, 16, 1, 4, 4);
    inf_d.d = -std::numeric_limits<float>::infinity();
    Record huge_a = object(1, 16, 1, 4, 4);
    huge_a.a = 1e30f;
    Record huge_image = object(1, 16, 1, 4, 4);
    // Word 4 is the width in pixels. The placement keeps a = 4, so only the pixel size is out of
    // range.
    huge_image.words[4] = 4000000000u;
    Record zero_side = object(1, 16, 1, 4, 4);
    zero_side.words[5] = 0;
    Record fill_unknown = object(4, 17, 1, 4, 4);
    Record stencil_jpeg = object(3, 2, 32, 4, 4);
    Record kind5 = object(5, 16, 1, 4, 4);
    Record kind0 = object(0, 16, 1, 4, 4);
    Record fill_g4 = object(4, 32, 17, 4, 4);
    // Covers x and y from -10 to -7, so no pixel falls on the 100 x 100 page.
    Record outside = object(1, 16, 1, 4, 4, -10, -10);
    // Covers x from -10 to 9 and y from 90 to 109, so it overlaps the page only in its bottom left
    // corner.
    Record across = object(1, 16, 1, 20, 20, -10, 90);
    std::vector<Case> cases = {
        {"thumbnails only", {object(6, 16, 1, 4, 4), object(6, 16, 1, 4, 4)}, 1, 0},
        {"colour 17 image", {colour17}, -3, 0},
        {"colour 17 bilevel", {bilevel17}, -3, 0},
        {"mask last", {object(2, 1, 17, 4, 4)}, -3, 0},
        {"mask then bilevel", {object(2, 1, 17, 4, 4), object(7, 1, 17, 4, 4)}, -3, 0},
        {"mask then image", {object(2, 1, 17, 4, 4), object(1, 32, 1, 4, 4)}, 1, 1},
        {"stencil with JPEG", {stencil_jpeg}, -3, 0},
        {"fill of unknown colour", {fill_unknown}, -3, 0},
        {"fill coded G4 gets an uncoded mask", {fill_g4}, 1, 1},
        {"kind 5", {kind5}, -50, 0},
        {"kind 0", {kind0}, -50, 0},
        {"NaN a", {nan_a}, -3, 0},
        {"infinite d", {inf_d}, -3, 0},
        {"a of 1e30", {huge_a}, -3, 0},
        {"image of 4e9 columns", {huge_image}, -3, 0},
        {"image height 0", {zero_side}, -3, 0},
        {"wholly outside is skipped", {outside}, 1, 0},
        {"across an edge is kept", {across}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so a code left from an earlier case cannot satisfy the check
        // below.
        RecordingStatus status;
        ListWriter w;
        for (const Record& r : c.records)
            w.add(r);
        ByteArrayInputStorage storage(data);
        auto canvas = convert(w.finish(), &storage);
        if (c.code == 1) {
            ASSERT_NE(canvas, nullptr);
            EXPECT_EQ(canvas->object_count(), c.objects);
        } else {
            EXPECT_EQ(canvas, nullptr);
            EXPECT_TRUE(status.has(c.code, "RstReadIMSToMRCCanvasCore::convert_to_canvas()"));
        }
    }
}

TEST(RstReadIMSToMRCCanvasCore, PageLimitsAndZeroSidesAreRefused)
{
    std::vector<unsigned char> data(16, 0);
    // Besides the zero sides, 70000 is one side too long, and 65535 x 65535 comes to about 4.29e9
    // pixels.
    for (auto [w, h] : {std::pair<unsigned, unsigned>{0, 10}, {10, 0}, {70000, 10}, {65535, 65535}}) {
        RecordingStatus status;
        ByteArrayInputStorage storage(data);
        auto canvas = convert(ListWriter(w, h).add(object(1, 16, 1, 4, 4)).finish(), &storage);
        EXPECT_EQ(canvas, nullptr) << w << "x" << h;
        EXPECT_TRUE(status.has(-3, "RstReadIMSToMRCCanvasCore::convert_to_canvas()"));
    }
    RecordingStatus status;
    ListWriter many;
    // The <= is deliberate: it adds max_objects + 1 records, one more than the limit.
    for (int i = 0; i <= int(RstMRCLimits::max_objects); ++i)
        many.add(object(1, 16, 1, 4, 4));
    ByteArrayInputStorage storage(data);
    EXPECT_EQ(convert(many.finish(), &storage), nullptr);
}

TEST(RstReadIMSToMRCCanvasCore, PlacementAndBaseColour)
{
    std::vector<unsigned char> data(4096, 0);
    RecordingStatus status;
    Record r = object(1, 16, 1, 4, 4, 5, 0);
    // Sizes come from the magnitudes of a and d, rounded to whole pixels with halves going up:
    // 100.4 gives 100, -50.5 gives 51 and -100.5 gives 101. Rounding halves to even would give 50
    // and 100 for the last two.
    r.a = 100.4f;
    r.d = -50.5f;
    r.f = 60;
    Record r2 = r;
    r2.a = -100.5f;
    ByteArrayInputStorage storage(data);
    auto canvas = convert(ListWriter(200, 200).add(r).add(r2).finish(), &storage);
    ASSERT_NE(canvas, nullptr);
    ASSERT_EQ(canvas->object_count(), 2u);
    const RstMRCRect& a = canvas->object(0)->rect();
    EXPECT_EQ(a.width(), 100);
    EXPECT_EQ(a.height(), 51);
    // f = 60 is the row just below the object. y1 is inclusive, so the rows run from 9 to 59,
    // which is 51 rows.
    EXPECT_EQ(a.y0, 60 - 51);
    EXPECT_EQ(a.y1, 59);
    EXPECT_EQ(canvas->object(1)->rect().width(), 101);
    EXPECT_EQ(canvas->base_color().bits_per_sample(), 8u);
    // The image data is all zero, so this 0xFF does not come from the pixels.
    EXPECT_EQ(canvas->base_color().bytes().at(0), 0xFF);

    struct Base {
        std::uint32_t colour;
        bool first;
        unsigned bits;
        unsigned char byte;
        bool reverse;
    };
    // A bilevel record in first place makes the base colour 1 bit deep, and its colour picks the
    // direction: 2 gives byte 1, 1 gives byte 0 with reversed gray. With an image before it, the
    // base stays 8 bits and 0xFF.
    for (Base b : {Base{2, true, 1, 1, false}, Base{1, true, 1, 0, true}, Base{2, false, 8, 0xFF, false}}) {
        ListWriter w;
        if (!b.first)
            w.add(object(1, 16, 1, 4, 4));
        w.add(object(7, b.colour, 1, 4, 4));
        auto c = convert(w.finish(), &storage);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->base_color().bits_per_sample(), b.bits);
        EXPECT_EQ(c->base_color().bytes().at(0), b.byte);
        EXPECT_EQ(c->base_color().color_type()->is_gray_reverse(), b.reverse);
    }
}

TEST(RstReadIMSToMRCCanvasCore, ObjectReadersReadTheirWindowOnly)
{
    RecordingStatus status;
    // Stride from the header: 1000 RGB pixels give 3000 bytes a row.
    std::vector<unsigned char> data(3000 * 2 + 10);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    ByteArrayInputStorage storage(data);
    Record r = object(1, 32, 1, 1000, 2);
    // The window is bytes 10 to 6009, two rows of 3000. The i * 7 pattern repeats only after 256
    // bytes, so a start that is off by a few bytes shows up in the comparison.
    r.data_offset = 10;
    r.words[15] = 6000;
    ListWriter w(1000, 2);
    w.add(r);
    auto header = read_list(w.finish());
    ASSERT_NE(header, nullptr);
    RstEndPtr<RstRead> reader(RstReadIMSToMRCCanvasCore::create_object_reader(&storage, header->object(0),
                                                                              header->object(0).header));
    ASSERT_TRUE(reader);
    std::vector<unsigned char> row(3000);
    ASSERT_EQ(reader->read(row.data()), 3000);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), data.begin() + 10));

    // A window reaching past the data ends at the data: short rows warn, come back blank and never read
    // beyond.
    Record beyond = r;
    beyond.data_offset = 0xFFFFFF00u;
    // Offset plus length does not fit in 32 bits: the sum would wrap to 0xFFFFFEFF, below the
    // offset itself.
    beyond.words[15] = 0xFFFFFFFFu;
    ListWriter w2(1000, 2);
    w2.add(beyond);
    auto h2 = read_list(w2.finish());
    RstEndPtr<RstRead> empty(
        RstReadIMSToMRCCanvasCore::create_object_reader(&storage, h2->object(0), h2->object(0).header));
    ASSERT_TRUE(empty);
    // Filled with a non-zero value first, so the zeros checked below must have been written by
    // read().
    std::fill(row.begin(), row.end(), 0xAB);
    empty->read(row.data());
    EXPECT_TRUE(status.has_code(3));
    EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](unsigned char v) { return v == 0; }));
}
