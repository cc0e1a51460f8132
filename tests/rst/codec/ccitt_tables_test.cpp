// The T.4 code tables, the LUT decode tables and the canonical Huffman machinery.
#include <gtest/gtest.h>

#include "rst/support/CodecTestSupport.h"
#include "codec/RstCCITTBits.h"
#include "codec/RstCCITTTables.h"
#include "codec/RstHuffmanTable.h"

namespace {

using codec_test::Bytes;

// No code of the table is a prefix of another, and the codes fill the code space no more than fully.
void expect_prefix_free(const RstHuffmanTable& t)
{
    const auto& list = t.entry_list();
    double kraft = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A code of length L takes 1/2^L of the code space. Lengths 2, 2 and 3 give 0.25 + 0.25 +
        // 0.125 = 0.625; a sum above 1 would mean that codes overlap.
        kraft += 1.0 / static_cast<double>(1u << list[i].length);
        for (std::size_t j = 0; j < list.size(); ++j) {
            // Only a code that is no longer than the other can be its prefix. Pairs of equal
            // length stay in, so duplicate codes are caught too.
            if (i == j || list[i].length > list[j].length)
                continue;
            // The shift drops the low bits that the longer code has in excess. For 01 against 100
            // it compares 01 with 100 >> 1 = 10.
            EXPECT_NE(list[i].code, list[j].code >> (list[j].length - list[i].length))
                << list[i].value << " is a prefix of " << list[j].value;
        }
    }
    EXPECT_LE(kraft, 1.0);
}

} // namespace

TEST(CcittTables, RunAndModeTablesAreWellFormed)
{
    auto white = RstCCITTBWTables::mh_white_table();
    auto black = RstCCITTBWTables::mh_black_table();
    auto mode = RstCCITTBWTables::mr_mode_table();
    ASSERT_TRUE(white && black && mode);
    // One process-wide instance each.
    EXPECT_EQ(white.get(), RstCCITTBWTables::mh_white_table().get());
    expect_prefix_free(*white);
    expect_prefix_free(*black);
    expect_prefix_free(*mode);
    for (const auto* t : {white.get(), black.get()}) {
        // 64 terminating codes for runs 0 to 63, 27 make-up codes for 64 to 1728, 13 extended ones
        // for 1792 to 2560, and the EOL.
        EXPECT_EQ(t->entry_list().size(), 64u + 27 + 13 + 1);
        EXPECT_EQ(t->index_size, 2561);
        EXPECT_EQ(t->value_index.size(), 2561u);
        // Every run value is indexed at the entry that holds it; the EOL is found by search only.
        for (int v = 0; v <= 2560; v = v < 64 ? v + 1 : v + 64)
            EXPECT_EQ(t->entry_list()[static_cast<std::size_t>(t->index_of(v))].value, v);
        EXPECT_EQ(t->entry_list()[static_cast<std::size_t>(t->find_value(RST_CCITT_EOL_VALUE))].length, 12);
    }
    // These maxima are the index widths of the lookup tables in the next test: 12, 13 and 7 bits
    // give 4096, 8192 and 128 entries.
    int longest_white = 0, longest_black = 0, longest_mode = 0;
    for (const auto& e : white->entry_list())
        longest_white = std::max(longest_white, e.length);
    for (const auto& e : black->entry_list())
        longest_black = std::max(longest_black, e.length);
    for (const auto& e : mode->entry_list())
        longest_mode = std::max(longest_mode, e.length);
    EXPECT_EQ(longest_white, 12);
    EXPECT_EQ(longest_black, 13);
    EXPECT_EQ(longest_mode, 7);
}

TEST(CcittTables, DecodeLookupTables)
{
    auto white = RstDecodeCCITTBWTables::white_huffman_table(RST_CCITT_LUT_FILL);
    auto black = RstDecodeCCITTBWTables::black_huffman_table(RST_CCITT_LUT_FILL);
    auto mode = RstDecodeCCITTBWTables::mode_huffman_table(RST_CCITT_LUT_FILL);
    ASSERT_TRUE(white && black && mode);
    ASSERT_EQ(white->lut->entries.size(), 4096u);
    ASSERT_EQ(black->lut->entries.size(), 8192u);
    ASSERT_EQ(mode->lut->entries.size(), 128u);
    // A code shorter than the index fills every entry that starts with it. White run 0 is the
    // 8-bit code 0x35, so the 4 free bits of the 12-bit index cover 0x350 to 0x35F.
    for (int i = 0x350; i <= 0x35F; ++i) {
        EXPECT_EQ(white->lut->entries[static_cast<std::size_t>(i)].length, 8);
        EXPECT_EQ(white->lut->entries[static_cast<std::size_t>(i)].value, 0);
    }
    EXPECT_EQ(white->lut->entries[1].length, 12);
    EXPECT_EQ(white->lut->entries[1].value, RST_CCITT_EOL_VALUE);
    // No code begins with twelve zeros, so this entry has length 0 and the fill value given to the
    // factory.
    EXPECT_EQ(white->lut->entries[0].length, 0);
    EXPECT_EQ(white->lut->entries[0].value, RST_CCITT_LUT_FILL);
    // The black index has 13 bits and the EOL only 12, so its last bit is free and two entries
    // hold it.
    for (int i : {2, 3}) {
        EXPECT_EQ(black->lut->entries[static_cast<std::size_t>(i)].length, 12);
        EXPECT_EQ(black->lut->entries[static_cast<std::size_t>(i)].value, RST_CCITT_EOL_VALUE);
    }
    // The one-bit code 1 owns the upper half of the 7-bit index.
    for (int i = 64; i < 128; ++i) {
        EXPECT_EQ(mode->lut->entries[static_cast<std::size_t>(i)].length, 1);
        EXPECT_EQ(mode->lut->entries[static_cast<std::size_t>(i)].value, 0);
    }
    for (int i = 8; i < 16; ++i) {
        EXPECT_EQ(mode->lut->entries[static_cast<std::size_t>(i)].length, 4);
        EXPECT_EQ(mode->lut->entries[static_cast<std::size_t>(i)].value, RST_CCITT_MODE_PASS);
    }
    // Every code of every table reads back through its LUT.
    for (const auto* t : {white.get(), black.get(), mode.get()}) {
        const int n = t->lut->bits;
        for (const auto& e : t->entry_list()) {
            // Shifting the code to the top of the index gives its lowest entry: 0001 with 7 bits
            // lands on 1 << 3 = 8.
            const auto& l = t->lut->entries[static_cast<std::size_t>(e.code) << (n - e.length)];
            EXPECT_EQ(l.length, e.length);
            EXPECT_EQ(l.value, e.value);
        }
    }
}

TEST(CcittTables, CanonicalTableAndLongCodes)
{
    // The first list counts the codes of length 1, 2 and 3; the second holds their values. Codes
    // count upwards and gain a zero bit at each new length: 00, 01, then (01 + 1) << 1 = 100.
    RstHuffmanTable t({0, 2, 1}, {{}, {10, 11}, {12}});
    ASSERT_EQ(t.entry_count, 3);
    const auto& e = t.entry_list();
    EXPECT_EQ(e[0].code, 0b00);
    EXPECT_EQ(e[0].length, 2);
    EXPECT_EQ(e[1].code, 0b01);
    EXPECT_EQ(e[2].code, 0b100);
    EXPECT_EQ(e[2].length, 3);
    EXPECT_EQ(e[2].value, 12);

    // A one-bit LUT leaves every code to the smallest/largest code table; the empty length 1 never
    // matches.
    auto table = RstCountedPtr<RstDecodeHuffmanTable>(new RstDecodeHuffmanTable(t, 1, -9999));
    ASSERT_EQ(table->minmax.slots.size(), 3u);
    // Slot 0 stands for length 1. No code is as small as -1, so the comparison fails there and the
    // search goes on to longer codes.
    EXPECT_EQ(table->minmax.slots[0].max, -1);
    RstHuffmanDecoder d(table, -1, -2);
    // 100 01 00 100 100 00, then a lone 0 that the data end inside.
    const Bytes data = {0b10001001, 0b00100000};
    codec_test::BlockRead* src = new codec_test::BlockRead(RstHeader(), {data});
    {
        // The inner scope ends the buffer before the source it reads from is deleted below.
        RstBitsGettableCodeBuffer in(src);
        EXPECT_EQ(d.decode(in), 12);
        EXPECT_EQ(d.decode(in), 11);
        EXPECT_EQ(d.decode(in), 10);
        // This code crosses a byte boundary: the last bit of the first byte, then two bits of the
        // second.
        EXPECT_EQ(d.decode(in), 12);
        EXPECT_EQ(d.decode(in), 12);
        EXPECT_EQ(d.decode(in), 10);
        // 15 of the 16 bits are used. The remaining 0 only begins a code, so the decoder returns
        // the first of the two values given to its constructor.
        EXPECT_EQ(d.decode(in), -1);
    }
    delete src;
}

TEST(CcittTables, CreateLutRefusesWidths)
{
    codec_test::StatusRecorder status;
    RstHuffmanTable t({0, 2, 1}, {{}, {10, 11}, {12}});
    RstDecodeHuffmanTable d(t, 17, -9999);
    EXPECT_EQ(d.lut, nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstDecodeHuffmanTable::create_lut()"));
    ASSERT_TRUE(d.create_lut(3, -9999));
    RstDecodeHuffmanLUT* before = d.lut;
    EXPECT_FALSE(d.create_lut(0, -9999));
    // A refused width must leave the existing table in place, and the entries read below come from
    // it.
    EXPECT_EQ(d.lut, before);
    EXPECT_EQ(d.lut->entries[0b100].value, 12);
    // Code 01 leaves one of the 3 index bits free and so fills both 010 and 011.
    EXPECT_EQ(d.lut->entries[0b011].value, 11);
    EXPECT_EQ(d.lut->entries[0b011].length, 2);
    // 100 is the only code starting with 1, so 111 matches nothing and keeps the fill value.
    EXPECT_EQ(d.lut->entries[0b111].value, -9999);
}
