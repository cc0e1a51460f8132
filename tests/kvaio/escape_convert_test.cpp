// The value maps and field conversions between escape records and scanner pages, as case tables.
#include "EscapeConvert.h"
#include "ScanProtocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Map {
    DWORD in, out;
};

} // namespace

TEST(EscapeConvert, ValueMaps)
{
    for (Map m : {Map{0, 0}, {1, 1}, {2, 2}, {7, 2}, {0xFFFFFFFF, 2}}) EXPECT_EQ(unit_map(m.in), m.out) << m.in;
    // 65546 is 0x1000A, whose low 16 bits are 10, so this row would fail if the value were cut to
    // 16 bits before the comparison.
    for (Map m : {Map{10, 10}, {100, 100}, {0, 1}, {1, 1}, {1000, 1}, {65546, 1}})
        EXPECT_EQ(divisor_map(m.in), m.out) << m.in;

    // Unit page byte 2 = 7 -> 2; divisor bytes 00 0A -> 10, 01 00 -> 1.
    struct UnitCase {
        BYTE unit, div_hi, div_lo;
        DWORD unit_out, divisor_out;
    } units[] = {{7, 0x00, 0x0A, 2, 10}, {0, 0x01, 0x00, 0, 1}, {1, 0x00, 0x64, 1, 100}};
    // The divisor is read high byte first: 01 00 is 256, which is neither 10 nor 100 and so
    // becomes 1.
    for (const UnitCase& c : units) {
        const BYTE page[8] = {0x03, 6, c.unit, 0, c.div_hi, c.div_lo, 0, 0};
        DWORD unit = 99, divisor = 99;
        setCommandUnitPage(page, unit, divisor);
        EXPECT_EQ(unit, c.unit_out);
        EXPECT_EQ(divisor, c.divisor_out);
    }
    BYTE page[8];
    // Writing applies the same maps: 9 becomes unit 2, and 65546 becomes divisor 1, stored as 00
    // 01.
    createCommandUnitPage(9, 65546, page);
    EXPECT_EQ(std::vector<BYTE>(page, page + 8), (std::vector<BYTE>{0x03, 6, 2, 0, 0, 1, 0, 0}));

    // Types 0 to 10 have distinct window codes; the unknown types 11 and 255 give 1, the code of
    // type 0.
    const Map to_window[] = {{0, 1},   {1, 0},   {2, 2},   {3, 10},  {4, 20},  {5, 21},  {6, 22},
                             {7, 30},  {8, 31},  {9, 32},  {10, 11}, {11, 1},  {255, 1}};
    for (Map m : to_window) EXPECT_EQ(image_type_to_window(static_cast<BYTE>(m.in)), m.out) << m.in;
    // Reverses the table above for its eleven codes. The unknown codes 3 and 255 give 0, so both
    // directions fall back to the same type.
    const Map from_window[] = {{0, 1},  {2, 2},  {10, 3}, {20, 4}, {21, 5}, {22, 6},  {30, 7},
                               {31, 8}, {32, 9}, {11, 10}, {1, 0}, {3, 0},  {255, 0}};
    for (Map m : from_window) EXPECT_EQ(image_type_from_window(static_cast<BYTE>(m.in)), m.out) << m.in;

    // Only 1 to 3 and 0x91 to 0x93 are paired. A value already in the target form, such as 0x91
    // here, is not passed through but gives 0.
    for (Map m : {Map{0, 0}, {1, 0x91}, {2, 0x92}, {3, 0x93}, {4, 0}, {0x91, 0}})
        EXPECT_EQ(data_format_to_window(static_cast<BYTE>(m.in)), m.out) << m.in;
    for (Map m : {Map{0x91, 1}, {0x92, 2}, {0x93, 3}, {0, 0}, {0x90, 0}, {0x94, 0}, {1, 0}})
        EXPECT_EQ(data_format_from_window(static_cast<BYTE>(m.in)), m.out) << m.in;
}

TEST(EscapeConvert, ActionFields)
{
    // Page bits -> word value and word value -> page bits, per field (shift in byte 3, in the word).
    struct Field {
        const char* name;
        int page_shift, word_shift;
        DWORD from_page[4]; // page bits 00, 01, 10, 11
        DWORD to_page[4];   // word values 0, 1, 2, 3
    } fields[] = {
        {"A", 6, 0, {0, 1, 2, 2}, {0, 1, 2, 2}},
        {"B", 4, 2, {0, 1, 2, 2}, {0, 1, 2, 2}},
        {"C", 2, 4, {0, 2, 1, 2}, {0, 2, 1, 1}},
        {"D", 0, 6, {1, 0, 2, 2}, {1, 0, 2, 2}},
    };
    // Page bits 11 read as word value 2, and word value 3 is written like 2. C exchanges 1 and 2,
    // and D exchanges 0 and 1, so these fields cannot be copied as plain bits.
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        for (DWORD bits = 0; bits < 4; ++bits) {
            // The other fields at their "0" codes, so only this one is non-zero in the word.
            BYTE page[16] = {0x21, 14, 0, 0x01, 0};
            // The field is cleared first, which matters for D: its bits start as 01, so adding 10
            // would give 11. For C with bits 01 the byte becomes 0x05, and the word holds 2 in
            // bits 4-5.
            page[3] = static_cast<BYTE>((page[3] & ~(3 << f.page_shift)) | bits << f.page_shift);
            DWORD word = action_flags_from_page(page, 4);
            EXPECT_EQ((word >> f.word_shift) & 3, f.from_page[bits]) << "bits " << bits;
        }
        for (DWORD value = 0; value < 4; ++value) {
            BYTE page[16] = {};
            // The other fields at value 0.
            action_flags_to_page(value << f.word_shift, page);
            EXPECT_EQ((page[3] >> f.page_shift) & 3, f.to_page[value]) << "value " << value;
        }
    }
    // Byte 3 = 0x00: A 0, B 0, C 0, D 1, and back to 0x00.
    BYTE page[16] = {0x21, 14, 0, 0x00, 0};
    DWORD word = action_flags_from_page(page, 4);
    // D is the one field whose zero bits mean 1, so an all-zero byte still sets bit 6.
    EXPECT_EQ(word, 1u << 6);
    BYTE back[16] = {};
    action_flags_to_page(word, back);
    EXPECT_EQ(back[3], 0x00);

    // Field E (byte 4 bits 7-4): 1..4 kept by command 7, 1..3 by command 0.
    struct ECase {
        BYTE nibble;
        DWORD action_block, open_info;
    } es[] = {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {4, 4, 0}, {5, 0, 0}, {15, 0, 0}};
    // Field E lies above the four two-bit fields, from bit 8 of the word. Nibble 4 is the value
    // that tells the two commands apart.
    for (const ECase& e : es) {
        BYTE p[16] = {0x21, 14, 0, 0x01, static_cast<BYTE>(e.nibble << 4)};
        DaiActionBlock block{};
        setCommandActionParam(p, block);
        EXPECT_EQ(block.dwActionFlags >> 8, e.action_block) << int(e.nibble);
        DaiOpenInfo info{};
        setCommandActionFlags(p, info);
        EXPECT_EQ(info.dwActionFlags >> 8, e.open_info) << int(e.nibble);
    }

    // IIT mode 1..3 kept; change state whole; option bytes 9 and 10 cross.
    struct ModeCase {
        BYTE byte2;
        DWORD mode, change;
    } modes[] = {{0x00, 0, 0}, {0x03, 3, 0}, {0x04, 0, 0}, {0x1F, 0, 1}, {0xF2, 2, 3}};
    // The mode comes from the low nibble and the change state from bits 5-4. 0x1F has nibble 15,
    // outside 1 to 3, so mode 0 with change 1; 0xF2 gives mode 2 and change 3, with bits 7-6 left
    // out.
    for (const ModeCase& m : modes) {
        BYTE p[16] = {0x21, 14, m.byte2, 0x01, 0};
        DaiActionBlock block{};
        setCommandActionParam(p, block);
        EXPECT_EQ(block.IITMode, m.mode);
        EXPECT_EQ(block.Change, m.change);
    }
    DaiActionBlock options{16, 0, {0x10, 0x11, 0x22, 0x13, 0x14, 0x15, 0x16}, 0, 7, 0};
    DeviceCommandRequest request{};
    BYTE out[16];
    // One call fills both the page and the request that describes it. The options at index 1 and 2
    // are 0x11 and 0x22, different values so that their exchange shows.
    createCommandActionPage(options, out, request);
    EXPECT_EQ(out[9], 0x22);
    EXPECT_EQ(out[10], 0x11);
    EXPECT_EQ(out[2], 0); // IIT mode 7 -> 0
    EXPECT_EQ(request.dwIndex, scanproto::IIT_CMD_MODE_SELECT_ACTION);
    EXPECT_EQ(request.dwDirection, kDirectionOut);
    EXPECT_EQ(request.dwDataOutSize, 16u);
}

TEST(EscapeConvert, WindowBitFields)
{
    // Window byte 39 -> word 72 bits 18, 19, 0-1 and the mode word's bits 0-2.
    struct Read {
        BYTE b39;
        DWORD flags72, mode;
    } reads[] = {
        {0x00, 0, 0},
        {0x80, 1u << 18, 0},
        {0x08, 1u << 19, 0},
        {0x02, 0, 2},
        {0x07, 0, 3},          // 3 to 7 -> 3
        {0x20, 1, 0},          // bits 6-5 = 01
        {0x60, 2, 0},          // 11 -> 2
        {0x10, 0, 0},          // bit 4 ignored
        {0xFF, (1u << 18) | (1u << 19) | 2, 3},
    };
    // For 0xFF, bit 7 sets flag bit 18, bit 3 sets bit 19, bits 6-5 are 3 and become 2, and bits
    // 2-0 are 7 and become 3.
    for (const Read& r : reads) {
        BYTE w[105] = {};
        w[39] = r.b39;
        DAI_WINDOWPARAM rec{};
        setCommandWindowParam(w, rec);
        EXPECT_EQ(rec.dwFlags72, r.flags72) << int(r.b39);
        EXPECT_EQ(rec.dwMode & 7, r.mode) << int(r.b39);
    }
    struct Write {
        DWORD flags72, mode;
        BYTE b39;
    } writes[] = {
        {1u << 18, 0, 0x80}, {1u << 19, 0, 0x08}, {0, 5, 0x03}, {3, 0, 0x40}, {1, 1, 0x21}, {0xFFFFFFFF, 7, 0xCB},
    };
    // The last row gives 0x80 + 0x40 + 0x08 + 0x03 = 0xCB: the two-bit value 3 is stored as 2,
    // mode 7 as 3, and bit 4 stays clear.
    for (const Write& c : writes) {
        DAI_WINDOWPARAM rec{};
        rec.dwFlags72 = c.flags72;
        rec.dwMode = c.mode;
        BYTE w[84];
        createCommandWindow(rec, w);
        EXPECT_EQ(w[39], c.b39) << std::hex << c.flags72;
    }

    // Length mode (window byte 75 <-> mode bits 3-10) and byte 37 <-> record byte 8.
    for (Map m : {Map{0, 0}, {1, 1}, {3, 3}, {4, 0}, {0xFF, 0}}) {
        BYTE w[105] = {};
        w[75] = static_cast<BYTE>(m.in);
        w[37] = static_cast<BYTE>(m.in * 2 + 1); // 1, 3, 7, 9, 0x1FF -> 0xFF
        DAI_WINDOWPARAM rec{};
        rec.dwMode = 0xFFFFF800u; // bits above 10 as sent
        setCommandWindowParam(w, rec);
        // The high bits must survive, so setCommandWindowParam has to merge into dwMode rather
        // than assign it. Input 3 adds 3 << 3 = 0x18.
        EXPECT_EQ(rec.dwMode, 0xFFFFF800u | m.out << 3);
        EXPECT_EQ(rec.bySetting8, w[37] <= 7 ? w[37] : 0);
        DAI_WINDOWPARAM back{};
        back.dwMode = m.in << 3;
        BYTE out[84];
        createCommandWindow(back, out);
        EXPECT_EQ(out[75], m.out);
    }

    // Data format 4 on write -> 0; image type 0 on write -> 1; window 35 = 1 on read -> 0.
    DAI_WINDOWPARAM rec{};
    rec.byDataFormat = 4;
    BYTE out[84];
    createCommandWindow(rec, out);
    EXPECT_EQ(out[44], 0);
    EXPECT_EQ(out[35], 1);
    BYTE in[105] = {};
    in[35] = 1;
    // The preset 9 ensures that the expected 0 comes from the read.
    rec.byImageType = 9;
    setCommandWindowParam(in, rec);
    EXPECT_EQ(rec.byImageType, 0);
}

TEST(EscapeConvert, InformationBlocksAndInquiry)
{
    // Page memory byte 2: bits 7-6 -> bits 0-1, bits 5-3 -> bits 2-5; byte 3 -> bits 6-9.
    const DWORD middle[8] = {5, 0, 1, 2, 3, 4, 5, 5};
    // Codes 1 to 5 are stored less one, as 0 to 4; codes 0, 6 and 7 share the value 5.
    for (DWORD code = 0; code < 8; ++code) {
        BYTE block[32] = {};
        block[2] = static_cast<BYTE>(code << 3);
        DAI_PAGEMEMORY rec{};
        setCommandPageMemory(block, rec);
        EXPECT_EQ((rec.dwFlags >> 2) & 0xF, middle[code]) << code;
    }
    struct Top {
        BYTE b2, b3;
        DWORD flags;
    } tops[] = {{0x00, 0x00, 5 << 2}, {0x40, 0x00, 1 | 5 << 2}, {0x80, 0x0F, 2 | 5 << 2 | 3 << 6 | 3 << 8},
                {0xC0, 0x06, 2 | 5 << 2 | 2 << 6 | 1 << 8}};
    // Bits 5-3 are zero in these rows, hence the 5 << 2 in each. In the last row bits 7-6 are 3
    // and become 2, and 0x06 splits into 2 at bit 6 and 1 at bit 8.
    for (const Top& t : tops) {
        BYTE block[32] = {};
        block[2] = t.b2;
        block[3] = t.b3;
        DAI_PAGEMEMORY rec{};
        rec.dwFlags = 0xFFFFFC00u;
        setCommandPageMemory(block, rec);
        EXPECT_EQ(rec.dwFlags, 0xFFFFFC00u | t.flags) << int(t.b2);
    }

    // Paper size byte 2: bits 1-0 (WidthResult) and bits 3-2.
    for (Map m : {Map{0x00, 0}, {0x02, 2}, {0x03, 3}, {0x04, 4}, {0xFF, 0xF}}) {
        BYTE block[24] = {};
        block[2] = static_cast<BYTE>(m.in);
        DAI_PAPERSIZE rec{};
        setCommandPaperSize(block, rec);
        EXPECT_EQ(rec.dwResult, m.out);
    }

    // Scan result: a 64-bit count from bytes 24-31.
    BYTE result[32] = {};
    // Eight different bytes make a wrong order visible; byte 24 is the most significant.
    for (int i = 0; i < 8; ++i) result[24 + i] = static_cast<BYTE>(i + 1);
    DaiScanResultBlock rec{};
    setCommandScanResult(result, rec);
    std::uint64_t count = rec.qwCount; // a packed field: compared by value
    EXPECT_EQ(count, 0x0102030405060708ull);

    // Inquiry byte 36 -> offset 28 bits 0-4 and offset 32 bits 2-3; bytes 38-39 -> offset 44.
    struct Inquiry {
        BYTE b36;
        DWORD flags28, bits32;
    } inquiries[] = {{0x10, 0x01, 1}, {0x04, 0x02, 1}, {0x02, 0x04, 1}, {0x01, 0x08, 1},
                     {0x20, 0x10, 1}, {0x40, 0x00, 2}, {0x80, 0x00, 3}, {0xC8, 0x00, 3}};
    // Five bits move to new places: 4 to 0, 2 to 1, 1 to 2, 0 to 3 and 5 to 4. The second value is
    // 3 when bit 7 is set, even with bit 6 as in 0xC8, otherwise 2 for bit 6 and 1 without either.
    for (const Inquiry& q : inquiries) {
        BYTE inquiry[44] = {};
        inquiry[36] = q.b36;
        inquiry[38] = 0x81;
        inquiry[39] = 0x03;
        DAI_INFORMATION info{};
        setCommandInquiryFlags(inquiry, info);
        EXPECT_EQ(info.dwCapability[0], q.flags28) << int(q.b36);
        EXPECT_EQ(info.dwCapability[1] >> 2, q.bits32) << int(q.b36);
        EXPECT_EQ(info.dwCapability[4], 0x4081u);
    }

    // Mode page bytes 2-7 -> offset 32 bits 4-28.
    struct Mode {
        BYTE b[6]; // bytes 2 to 7
        DWORD bits;
    } modes[] = {
        {{0x00, 0, 0, 0, 0, 0}, 0x10},
        {{0x80, 0, 0, 0, 0, 0}, 0x20},
        {{0x01, 0, 0, 0, 0, 0}, 0x10 | 0x40},
        {{0x00, 0, 0xC0, 0, 0, 0}, 0x10 | 0x300},
        {{0x00, 0, 0, 0x80, 0, 0}, 0x10 | 0x400},
        {{0x00, 0, 0, 0x10, 0, 0}, 0x10 | 0x800},
        {{0x00, 0, 0, 0, 1, 0}, 0x10 | 0x2000},
        {{0x00, 0, 0, 0, 9, 0}, 0x10 | 0x4000},
        {{0x00, 0, 0, 0, 0, 0xFF}, 0x10 | 0x1FE00000},
    };
    for (const Mode& m : modes) {
        BYTE page[56] = {0x20, 0x36};
        std::memcpy(page + 2, m.b, 6);
        DAI_INFORMATION info{};
        // The start value checks both duties of the merge: 0xE000000F must be kept, while the
        // other preset bits must be cleared although no row sets them.
        info.dwCapability[1] = 0xE000000F | 0x80 | 0x1000 | 0x1F8000; // bits 7, 12, 15-20 cleared
        setCommandModePage(page, info);
        // Bits 4-5 hold 2 when byte 2 has its top bit set and 1 otherwise, which is why 0x10
        // recurs in the rows. Byte 7 goes whole to bits 21-28: 0xFF << 21 is 0x1FE00000.
        EXPECT_EQ(info.dwCapability[1], 0xE000000F | m.bits) << std::hex << int(m.b[0]);
    }
}
