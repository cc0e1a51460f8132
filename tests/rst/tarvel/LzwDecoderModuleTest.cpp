// The LZW decoder module in both flavours: round trips through a reference encoder across every width
// change, the table-full and clear cases, row skipping and clipping, and hostile data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "lzw_test_support.h"
#include "tarvel/LzwDecoderModule.h"
#include "tarvel/MondrelStream.h"

namespace {

using lzwtest::Bytes;

struct Decoded {
    int status = 0;          // the module's status after construction
    std::vector<int> results; // one per row asked
    Bytes rows;              // all rows asked for, back to back
    int height = 0;          // the header's height
};

// Decodes rows_asked rows of row_bytes from coded (already framed for GIF).
Decoded decode(const Bytes& coded, int code_size, int type, int bit_order, int row_bytes, int height,
               int rows_asked, int first_row = 0, int row_count = 0x7fffffff)
{
    ByteArrayInputStorage storage(coded);
    MondrelStream* s = rstCreateStreamByMondrelInputStorage(&storage);
    const CmodImageHeader h{row_bytes, height, 0x80048, 0x00010200, nullptr};
    CmodModule* m = lzw_decoder_new(s, first_row, row_count, &h, row_bytes, code_size, type, bit_order);
    Decoded d;
    d.status = m->status;
    if (m->status > 0) {
        CmodImageHeader out{};
        EXPECT_EQ(m->header(m, &out), 1);
        d.height = out.height;
        Bytes row(static_cast<std::size_t>(row_bytes));
        for (int i = 0; i < rows_asked; ++i) {
            std::memset(row.data(), 0xEE, row.size());
            d.results.push_back(m->line(m, row.data()));
            d.rows.insert(d.rows.end(), row.begin(), row.end());
        }
    }
    EXPECT_EQ(m->free(m), 1);
    s->close(s);
    return d;
}

Bytes frame(const Bytes& coded, bool tiff)
{
    return tiff ? coded : lzwtest::sub_blocks(coded);
}

} // namespace

// Round trips across code sizes, both flavours, clears at a full table and deferred clears.
TEST(LzwDecoderModule, RoundTripsThroughEveryWidth)
{
    struct Case {
        const char* name;
        int code_size;
        bool tiff;
        bool deferred;
        unsigned levels;
        std::size_t bytes;
    } cases[] = {
        {"gif size 1", 1, false, false, 2, 20000},   {"gif size 2", 2, false, false, 4, 20000},
        {"gif size 8", 8, false, false, 256, 60000}, {"tiff size 8", 8, true, false, 256, 60000},
        {"gif deferred", 8, false, true, 256, 60000}, {"tiff deferred", 8, true, true, 256, 60000},
        {"gif size 4 deferred", 4, false, true, 16, 200000}, {"tiff size 1", 1, true, false, 2, 30000},
        // A table kept far longer than the decoder keeps its output: old strings are rebuilt from their codes.
        {"tiff deferred, long", 8, true, true, 256, 1500000}, {"gif size 2 deferred, long", 2, false, true, 4, 1500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = lzwtest::pattern(c.bytes, c.levels);
        lzwtest::EncodeOptions o;
        o.code_size = c.code_size;
        o.tiff = c.tiff;
        o.deferred_clear = c.deferred;
        const Bytes coded = frame(lzwtest::encode(data, o), c.tiff);
        const int row = 100, rows = static_cast<int>(c.bytes / row);
        const Decoded d = decode(coded, c.code_size, c.tiff ? LZW_TYPE_TIFF : LZW_TYPE_GIF, 0, row, rows, rows);
        ASSERT_EQ(d.status, 1);
        for (int r = 0; r < rows; ++r)
            ASSERT_EQ(d.results[static_cast<std::size_t>(r)], 1) << "row " << r;
        EXPECT_TRUE(d.rows == data);
        // The other flavour's width changes come one code apart: the data do not survive.
        const Decoded other = decode(frame(lzwtest::encode(data, o), !c.tiff), c.code_size,
                                     c.tiff ? LZW_TYPE_GIF : LZW_TYPE_TIFF, c.tiff ? 1 : 0, row, rows, rows);
        EXPECT_FALSE(other.rows == data);
    }
}

// Hand-made code lists: KwKwK, clear then end, the first width change of each flavour, roots of size 1.
TEST(LzwDecoderModule, CodeListCases)
{
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, int>> codes;
        int code_size;
        bool tiff;
        Bytes expect;       // the bytes of the first row (row length = its size)
        int first_result;
    } cases[] = {
        {"KwKwK", {{256, 9}, {65, 9}, {258, 9}, {257, 9}}, 8, false, {65, 65, 65}, 1},
        {"clear then end", {{256, 9}, {257, 9}}, 8, false, {0, 0}, -3},
        {"size 1 roots", {{2, 3}, {1, 3}, {0, 3}, {4, 3}, {3, 3}}, 1, false, {1, 0, 1, 0}, 1},
        {"code above next free", {{256, 9}, {65, 9}, {259, 9}}, 8, false, {65, 0, 0}, -3},
        {"first code not a root", {{256, 9}, {300, 9}, {65, 9}}, 8, false, {0, 0}, -3},
        {"end before the row is full", {{256, 9}, {65, 9}, {66, 9}, {257, 9}}, 8, true, {65, 66, 0, 0}, -3},
        {"no clear at the start", {{65, 9}, {66, 9}, {258, 9}}, 8, true, {65, 66, 65, 66}, 1},
        {"clear twice", {{256, 9}, {256, 9}, {70, 9}, {257, 9}}, 8, false, {70}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes coded = frame(lzwtest::codes(c.codes, !c.tiff), c.tiff);
        const Decoded d = decode(coded, c.code_size, c.tiff ? LZW_TYPE_TIFF : LZW_TYPE_GIF, 0,
                                 static_cast<int>(c.expect.size()), 4, 2);
        ASSERT_EQ(d.status, 1);
        EXPECT_EQ(d.results[0], c.first_result);
        EXPECT_EQ(Bytes(d.rows.begin(), d.rows.begin() + static_cast<long>(c.expect.size())), c.expect);
        if (c.first_result < 0) {
            EXPECT_EQ(d.results[1], c.first_result);
            EXPECT_EQ(Bytes(d.rows.begin() + static_cast<long>(c.expect.size()), d.rows.end()),
                      Bytes(c.expect.size(), 0));
        }
    }
}

// The width grows at next free code 511 (TIFF) or 512 (GIF): a 10-bit code placed right after each
// flavour's switch point decodes, the same code one position off does not.
TEST(LzwDecoderModule, WidthChangePointPerFlavour)
{
    for (bool tiff : {false, true}) {
        SCOPED_TRACE(tiff ? "tiff" : "gif");
        // After the clear, code n (n >= 2) completes entry 256 + n - 1 (next free 257 + n - 1 ... ).
        std::vector<std::pair<unsigned, int>> list{{256, 9}};
        Bytes expect;
        int width = 9;
        unsigned next = 258;
        for (int n = 0; n < 300; ++n) {
            list.push_back({65u + static_cast<unsigned>(n % 2), width});
            expect.push_back(static_cast<unsigned char>(65 + n % 2));
            if (n > 0) {
                ++next;
                if (next == (tiff ? 511u : 512u))
                    width = 10;
            }
        }
        list.push_back({257, width});
        const Bytes coded = frame(lzwtest::codes(list, !tiff), tiff);
        const Decoded d = decode(coded, 8, tiff ? LZW_TYPE_TIFF : LZW_TYPE_GIF, 0,
                                 static_cast<int>(expect.size()), 1, 1);
        EXPECT_EQ(d.results[0], 1);
        EXPECT_EQ(d.rows, expect);
    }
}

TEST(LzwDecoderModule, RowSkippingAndClipping)
{
    const Bytes data = lzwtest::pattern(64 * 50, 256, 7);
    lzwtest::EncodeOptions o;
    const Bytes coded = lzwtest::sub_blocks(lzwtest::encode(data, o));
    struct Case {
        int first_row, row_count, height, expect_height, expect_first;
    } cases[] = {
        {0, 0x7fffffff, 50, 50, 0}, {3, 10, 50, 10, 3}, {45, 10, 50, 5, 45}, {60, 5, 50, 1, 49}, {7, 1, 50, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_row);
        const Decoded d = decode(coded, 8, LZW_TYPE_GIF, 1, 64, c.height, c.expect_height, c.first_row, c.row_count);
        ASSERT_EQ(d.status, 1);
        EXPECT_EQ(d.height, c.expect_height);
        EXPECT_TRUE(std::equal(d.rows.begin(), d.rows.end(), data.begin() + c.expect_first * 64));
    }
}

TEST(LzwDecoderModule, RefusedArguments)
{
    const Bytes coded{0};
    ByteArrayInputStorage storage(coded);
    MondrelStream* s = rstCreateStreamByMondrelInputStorage(&storage);
    const CmodImageHeader h{8, 8, 0x80048, 0x00010200, nullptr};
    const CmodImageHeader empty{8, 0, 0x80048, 0x00010200, nullptr};
    struct Case {
        int first_row, row_count, code_size, row_bytes;
        const CmodImageHeader* header;
        int status;
    } cases[] = {
        {-1, 1, 8, 8, &h, -2}, {0, 0, 8, 8, &h, -2},  {0, 1, 0, 8, &h, -2},   {0, 1, 9, 8, &h, -2},
        {0, 1, 12, 8, &h, -2}, {0, 1, 255, 8, &h, -2}, {0, 1, 8, -1, &h, -2}, {0, 1, 8, 8, &empty, -2},
        {0, 1, 1, 8, &h, 1},
    };
    for (const Case& c : cases) {
        CmodModule* m = lzw_decoder_new(s, c.first_row, c.row_count, c.header, c.row_bytes, c.code_size,
                                        LZW_TYPE_GIF, 1);
        EXPECT_EQ(m->status, c.status) << c.first_row << " " << c.row_count << " " << c.code_size;
        EXPECT_EQ(m->free(m), 1);
    }
    s->close(s);
}

// Data that stop early: the row fails with -3, its rest and all later rows are zeros, and no byte past
// the sub-block or the stream is read.
TEST(LzwDecoderModule, TruncatedData)
{
    const Bytes data = lzwtest::pattern(40 * 40, 256, 3);
    for (bool tiff : {false, true}) {
        lzwtest::EncodeOptions o;
        o.tiff = tiff;
        const Bytes coded = lzwtest::encode(data, o);
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, coded.size() / 3, coded.size() - 3}) {
            SCOPED_TRACE(cut);
            Bytes part(coded.begin(), coded.begin() + static_cast<long>(cut));
            // A GIF stream whose sub-block claims more bytes than follow; then one with no terminator.
            Bytes framed = tiff ? part : lzwtest::sub_blocks(part, 255, false);
            if (!tiff && !framed.empty())
                framed.push_back(200);
            const Decoded d = decode(framed, 8, tiff ? LZW_TYPE_TIFF : LZW_TYPE_GIF, 0, 40, 40, 40);
            auto bad = std::find_if(d.results.begin(), d.results.end(), [](int r) { return r != 1; });
            ASSERT_NE(bad, d.results.end());
            const std::size_t first_bad = static_cast<std::size_t>(bad - d.results.begin());
            for (std::size_t r = first_bad; r < d.results.size(); ++r)
                EXPECT_EQ(d.results[r], -3);
            EXPECT_TRUE(std::equal(d.rows.begin(), d.rows.begin() + static_cast<long>(first_bad * 40), data.begin()));
            EXPECT_TRUE(std::all_of(d.rows.begin() + static_cast<long>((first_bad + 1) * 40), d.rows.end(),
                                    [](unsigned char b) { return b == 0; }));
        }
    }
}

// Rows dropped at the start are the rows a decoder from the first row would have read and dropped, wherever
// the data turn bad: also when they do just past a stretch the decoder drops in one go.
TEST(LzwDecoderModule, SkippedRowsEqualRowsReadAndDropped)
{
    constexpr int kRow = 40, kRows = 48, kFirst = 32;
    const Bytes data = lzwtest::pattern(kRow * kRows, 256, 9);
    for (bool tiff : {false, true}) {
        lzwtest::EncodeOptions o;
        o.tiff = tiff;
        const Bytes coded = lzwtest::encode(data, o);
        for (std::size_t cut = 0; cut <= coded.size(); ++cut) {
            SCOPED_TRACE(std::string(tiff ? "tiff" : "gif") + " cut " + std::to_string(cut));
            // From the cut on, codes above the next free code.
            Bytes bad(coded.begin(), coded.begin() + static_cast<long>(cut));
            bad.insert(bad.end(), 24, 0xFF);
            const Bytes framed = frame(bad, tiff);
            const int type = tiff ? LZW_TYPE_TIFF : LZW_TYPE_GIF;
            const Decoded all = decode(framed, 8, type, 0, kRow, kRows, kRows);
            const Decoded rest = decode(framed, 8, type, 0, kRow, kRows, kRows - kFirst, kFirst);
            ASSERT_EQ(rest.height, kRows - kFirst);
            ASSERT_EQ(rest.results, std::vector<int>(all.results.begin() + kFirst, all.results.end()));
            ASSERT_TRUE(rest.rows == Bytes(all.rows.begin() + kFirst * kRow, all.rows.end()));
        }
    }
}

// A decoder started over on other data decodes them as a new decoder would: nothing of the table, the
// history or a failure of the data before shows, neither when the new data refer to codes the old data
// defined nor when they fail themselves.
TEST(LzwDecoderModule, RestartDecodesAsANewDecoder)
{
    constexpr int kRow = 50, kRows = 40;
    lzwtest::EncodeOptions tiff;
    tiff.tiff = true;
    lzwtest::EncodeOptions deferred = tiff;
    deferred.deferred_clear = true;
    const Bytes first = lzwtest::encode(lzwtest::pattern(kRow * kRows, 256, 4), tiff);
    const Bytes second = lzwtest::encode(lzwtest::pattern(kRow * kRows, 256, 5), tiff);
    // Long enough that old strings leave the history and are rebuilt.
    const Bytes long_deferred = lzwtest::encode(lzwtest::pattern(300000, 4, 6), deferred);
    struct Case {
        const char* name;
        Bytes before;
        int before_rows;
        Bytes after;
    } cases[] = {
        {"good after good", first, kRows, second},
        {"good after a cut", Bytes(first.begin(), first.begin() + static_cast<long>(first.size() / 2)), kRows, second},
        {"good after a full table kept long", long_deferred, 300000 / kRow, second},
        {"codes the data before defined", first, kRows, lzwtest::codes({{65, 9}, {66, 9}, {300, 9}, {257, 9}}, false)},
        {"a first code the data before defined", first, kRows, lzwtest::codes({{258, 9}, {257, 9}}, false)},
        {"cut after good", first, kRows, Bytes(second.begin(), second.begin() + static_cast<long>(second.size() / 3))},
        {"nothing after good", first, kRows, Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes both = c.before;
        both.insert(both.end(), c.after.begin(), c.after.end());
        ByteArrayInputStorage storage(both);
        MondrelStream* s = rstCreateStreamByMondrelInputStorage(&storage);
        const CmodImageHeader h{kRow, kRows, 0x80048, 0x00010200, nullptr};
        CmodModule* m = lzw_decoder_new(s, 0, 0x7fffffff, &h, kRow, 8, LZW_TYPE_TIFF, 0);
        ASSERT_EQ(m->status, 1);
        Bytes row(kRow);
        for (int i = 0; i < c.before_rows; ++i)
            m->line(m, row.data());
        // The decoder has read ahead into the data after; they are taken from their start.
        ASSERT_EQ(s->seek(s->context, static_cast<std::int32_t>(c.before.size()), 0), 0);
        ASSERT_EQ(lzw_decoder_restart(m), 1);
        Decoded again;
        for (int i = 0; i < kRows; ++i) {
            std::memset(row.data(), 0xEE, row.size());
            again.results.push_back(m->line(m, row.data()));
            again.rows.insert(again.rows.end(), row.begin(), row.end());
        }
        EXPECT_EQ(m->free(m), 1);
        s->close(s);
        const Decoded fresh = decode(c.after, 8, LZW_TYPE_TIFF, 0, kRow, kRows, kRows);
        EXPECT_EQ(again.results, fresh.results);
        EXPECT_TRUE(again.rows == fresh.rows);
    }
    // An error module does not restart.
    CmodModule* e = cmod_error_new(CMOD_BAD_ARGUMENT);
    EXPECT_EQ(lzw_decoder_restart(e), -2);
    e->free(e);
}
