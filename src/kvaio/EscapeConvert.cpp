/*
 * Translates between the scanner's big-endian pages and data blocks and the records of the escape
 * interface. Decoders pick bits out of a block and merge them into flag words through set_bits,
 * while the page and window builders zero their whole buffer before filling it. Small value maps
 * sit between the two sides and turn codes outside their tables into a fallback, since no function
 * here reports an error. Buffer sizes are not checked either, so callers must supply blocks of the
 * full size given in ScanProtocol.h.
 */
#include "EscapeConvert.h"

#include "ScanProtocol.h"

#include <cstring>

using namespace scanproto;

namespace {

// Replaces the bits of `mask` in `word` with `value` (already in place).
void set_bits(DWORD& word, DWORD mask, DWORD value) { word = (word & ~mask) | (value & mask); }

// Two-bit fields of the action page and the flags word.
DWORD field_ab_from_page(DWORD bits) { return bits == 0 ? 0 : bits == 1 ? 1 : 2; }
// Page codes 1 and 2 trade places in the record: page 2 becomes 1, and page 1 or 3 becomes 2.
// field_c_to_page must stay the inverse.
DWORD field_c_from_page(DWORD bits) { return bits == 0 ? 0 : bits == 2 ? 1 : 2; }
// Page codes 0 and 1 trade places here, so an all-zero page byte decodes to 1 in this field, not
// 0.
DWORD field_d_from_page(DWORD bits) { return bits == 1 ? 0 : bits == 0 ? 1 : 2; }
BYTE field_ab_to_page(DWORD value) { return value == 0 ? 0 : value == 1 ? 1 : 2; }
BYTE field_c_to_page(DWORD value) { return value == 0 ? 0 : value == 1 ? 2 : 1; }
BYTE field_d_to_page(DWORD value) { return value == 0 ? 1 : value == 1 ? 0 : 2; }

// 0, 1, 2 kept; 3 and above 3 (window byte 39 bits 2-0 and the mode word's bits 0-2).
DWORD clamp3(DWORD value) { return value > 3 ? 3 : value; }
// 0, 1 kept; 2 and above 2.
DWORD clamp2(DWORD value) { return value > 2 ? 2 : value; }

// Option bytes: record byte 8 + i travels as page byte kOptionPageByte[i].
constexpr int kOptionPageByte[7] = {8, 10, 9, 11, 12, 13, 14};

} // namespace

DWORD unit_map(DWORD unit) { return unit <= 1 ? unit : 2; }
DWORD divisor_map(DWORD divisor) { return divisor == 10 || divisor == 100 ? divisor : 1; }
DWORD keep_1_to(DWORD value, DWORD k) { return value >= 1 && value <= k ? value : 0; }

BYTE image_type_to_window(BYTE type)
{
    // Must mirror image_type_from_window. Record type 0 and unknown types share window code 1, so
    // type 11 is sent as 1 and would read back as 0.
    switch (type) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 10;
    case 4: return 20;
    case 5: return 21;
    case 6: return 22;
    case 7: return 30;
    case 8: return 31;
    case 9: return 32;
    case 10: return 11;
    default: return 1;
    }
}

BYTE image_type_from_window(BYTE type)
{
    switch (type) {
    case 0: return 1;
    case 2: return 2;
    case 10: return 3;
    case 20: return 4;
    case 21: return 5;
    case 22: return 6;
    case 30: return 7;
    case 31: return 8;
    case 32: return 9;
    case 11: return 10;
    default: return 0;
    }
}

// Record formats 1 to 3 become 0x91 to 0x93, the stream codes of ScanProtocol.h; anything else
// becomes 0, plain lines.
BYTE data_format_to_window(BYTE format) { return format >= 1 && format <= 3 ? static_cast<BYTE>(0x90 + format) : 0; }
BYTE data_format_from_window(BYTE format) { return format >= 0x91 && format <= 0x93 ? static_cast<BYTE>(format - 0x90) : 0; }

DWORD action_flags_from_page(const BYTE* page, DWORD e_limit)
{
    // A, B, C and D sit from the top bits of the byte down, but go into the flags word from bit 0
    // up. With byte 3 = 0x61 and byte 4 = 0x30, A is 1, B is 2, C is 0, D is page code 1 and so 0,
    // and E is 3, giving 0x309.
    BYTE b3 = page[3];
    DWORD flags = field_ab_from_page(b3 >> 6) | field_ab_from_page((b3 >> 4) & 3) << 2 |
                  field_c_from_page((b3 >> 2) & 3) << 4 | field_d_from_page(b3 & 3) << 6;
    return flags | keep_1_to(page[4] >> 4, e_limit) << 8;
}

void action_flags_to_page(DWORD flags, BYTE* page)
{
    // Both bytes are overwritten whole, so the low half of byte 4 becomes 0. Flags of 0 still give
    // byte 3 = 0x01, because D's record value 0 is page code 1.
    page[3] = static_cast<BYTE>(field_ab_to_page(flags & 3) << 6 | field_ab_to_page((flags >> 2) & 3) << 4 |
                                field_c_to_page((flags >> 4) & 3) << 2 | field_d_to_page((flags >> 6) & 3));
    page[4] = static_cast<BYTE>(keep_1_to((flags >> 8) & 0x0F, 4) << 4);
}

void setCommandUnitPage(const BYTE* page, DWORD& unit, DWORD& divisor)
{
    unit = unit_map(page[2]);
    divisor = divisor_map(get_be16(page + 4));
}

void createCommandUnitPage(DWORD unit, DWORD divisor, BYTE* page)
{
    std::memset(page, 0, kUnitPageSize);
    page[0] = IIT_PAGE_UNIT;
    // The length byte counts what follows bytes 0 and 1: 6 for this 8-byte page, and likewise 0x36
    // for 56 bytes and 14 for 16.
    page[1] = 6;
    page[2] = static_cast<BYTE>(unit_map(unit));
    put_be16(page + 4, static_cast<std::uint16_t>(divisor_map(divisor)));
}

void createCommandModePage(DWORD resolution_x, DWORD resolution_y, BYTE* page)
{
    std::memset(page, 0, kModePageSize);
    page[0] = IIT_PAGE_MODE;
    page[1] = 0x36;
    // Only the low 16 bits fit on the page, so a resolution of 65536 would be sent as 0.
    put_be16(page + 24, static_cast<std::uint16_t>(resolution_x));
    put_be16(page + 26, static_cast<std::uint16_t>(resolution_y));
}

void setCommandActionFlags(const BYTE* page, DaiOpenInfo& info)
{
    set_bits(info.dwIITMode, 0x0F, keep_1_to(page[2] & 0x0F, 3));
    // E has just bits 8 and 9 here, hence the limit of 3: a page value of 4 or more becomes 0 and
    // cannot spill past the mask.
    set_bits(info.dwActionFlags, 0x3FF, action_flags_from_page(page, 3));
}

void setCommandModePage(const BYTE* page, DAI_INFORMATION& info)
{
    // Bits 2 and 3 of this word belong to setCommandInquiryFlags. The masks here leave them alone,
    // so the two functions can run in either order.
    DWORD& flags = info.dwCapability[1];
    set_bits(flags, 0x30, page[2] & 0xC0 ? 0x20 : 0x10);
    set_bits(flags, 0x40, page[2] & 0x03 ? 0x40 : 0);
    // Passing 0 clears the bit, as it does for bit 12 and bits 15 to 20 below; without these calls
    // the caller's old bits would remain.
    set_bits(flags, 0x80, 0);
    set_bits(flags, 0x300, DWORD(page[4] >> 6) << 8);
    set_bits(flags, 0x400, DWORD(page[5] >> 7) << 10);
    set_bits(flags, 0x800, page[5] & 0x70 ? 0x800 : 0);
    set_bits(flags, 0x1000, 0);
    set_bits(flags, 0x6000, clamp2(page[6]) << 13);
    set_bits(flags, 0x1F8000, 0);
    set_bits(flags, 0x1FE00000, DWORD(page[7]) << 21);

    info.dwResolutionX = get_be16(page + 24);
    info.dwResolutionY = get_be16(page + 26);
    info.dwSetting[0] = get_be16(page + 28);
    // Settings 1 and 2 are crossed against the page order: bytes 32-33 go to index 1 and bytes
    // 30-31 to index 2.
    info.dwSetting[1] = get_be16(page + 32);
    info.dwSetting[2] = get_be16(page + 30);
    info.dwSetting[3] = get_be16(page + 34);
    // The lengths change width along the page: four 32-bit values, four 16-bit, one byte at 44,
    // four 16-bit from 46, and one byte at 54.
    for (int i = 0; i < 4; ++i) info.dwLength[i] = get_be32(page + 8 + 4 * i);
    for (int i = 0; i < 4; ++i) info.dwLength[4 + i] = get_be16(page + 36 + 2 * i);
    info.dwLength[8] = page[44];
    for (int i = 0; i < 4; ++i) info.dwLength[9 + i] = get_be16(page + 46 + 2 * i);
    info.dwLength[13] = page[54];
}

void setCommandActionParam(const BYTE* page, DaiActionBlock& block)
{
    // E has a full four bits in this record, so the mask is wider than in setCommandActionFlags
    // and 4 is kept.
    set_bits(block.dwActionFlags, 0xFFF, action_flags_from_page(page, 4));
    for (int i = 0; i < 7; ++i) block.byOption[i] = page[kOptionPageByte[i]];
    block.IITMode = keep_1_to(page[2] & 0x0F, 3);
    block.Change = (page[2] >> 4) & 3;
}

void createCommandActionPage(const DaiActionBlock& block, BYTE* page, DeviceCommandRequest& request)
{
    std::memset(page, 0, kActionPageSize);
    page[0] = IIT_PAGE_ACTION;
    page[1] = 14;
    page[2] = static_cast<BYTE>(keep_1_to(block.IITMode, 3));
    // Has to come after the memset, which would wipe bytes 3 and 4. Byte 2 carries the mode alone;
    // the bits that setCommandActionParam reads into Change go out as 0.
    action_flags_to_page(block.dwActionFlags, page);
    for (int i = 0; i < 7; ++i) page[kOptionPageByte[i]] = block.byOption[i];
    request.dwIndex = IIT_CMD_MODE_SELECT_ACTION;
    request.dwDirection = kDirectionOut;
    // The request points at the caller's page, so the buffer must stay alive and unchanged until
    // the command has been sent.
    request.pDataOut = page;
    request.dwDataOutSize = static_cast<DWORD>(kActionPageSize);
    request.pDataIn = nullptr;
    request.dwDataInSize = 0;
}

void setCommandWindowParam(const BYTE* w, DAI_WINDOWPARAM& r)
{
    r.dwResolutionX = get_be16(w + 2);
    r.dwResolutionY = get_be16(w + 4);
    // Offsets are signed: 0xFFFFFFFF on the wire becomes -1, and createCommandWindow casts it back
    // to the same bytes.
    r.lOffsetX = static_cast<LONG>(get_be32(w + 8));
    r.lOffsetY = static_cast<LONG>(get_be32(w + 12));
    r.dwWidth = get_be32(w + 16);
    r.dwLength01 = get_be32(w + 20);
    r.dwLength02 = get_be32(w + 24);
    r.dwLength03 = get_be32(w + 28);
    r.bySetting68[0] = w[32];
    r.bySetting68[1] = w[33];
    r.bySetting68[2] = w[34];
    r.byImageType = image_type_from_window(w[35]);
    r.bySetting5 = w[36];
    r.bySetting8 = static_cast<BYTE>(keep_1_to(w[37], 7));
    r.bySetting68[3] = w[38];
    BYTE b39 = w[39];
    // Byte 39 feeds two words. For 0xCB, bit 7 sets flag bit 18, bit 3 sets flag bit 19, bits 6-5
    // give 2 in flag bits 0-1, and bits 2-0 give mode 3. Bit 4 is ignored.
    set_bits(r.dwFlags72, 1u << 18, DWORD(b39 >> 7) << 18);
    set_bits(r.dwFlags72, 1u << 19, DWORD((b39 >> 3) & 1) << 19);
    set_bits(r.dwMode, 0x7, clamp3(b39 & 7));
    set_bits(r.dwFlags72, 0x3, clamp2((b39 >> 5) & 3));
    set_bits(r.dwFlags72, 0x3FC, DWORD(w[40]) << 2);
    // These two bytes are stored in reverse order; createCommandWindow reverses them again.
    r.bySetting9[0] = w[43];
    r.bySetting9[1] = w[42];
    r.byDataFormat = data_format_from_window(w[44]);
    r.bySetting7 = w[45];
    set_bits(r.dwFlags72, 0x3FC00, DWORD(w[46]) << 10);
    // Same order as on the action page, moved to start at byte 50, so options 1 and 2 come from
    // bytes 52 and 51.
    for (int i = 0; i < 7; ++i) r.bySetting76[i] = w[50 + kOptionPageByte[i] - 8];
    r.dwZoomX = get_be16(w + 62);
    r.dwZoomY = get_be16(w + 64);
    r.dwLengthX[0] = get_be16(w + 66);
    r.dwLengthX[1] = get_be16(w + 68);
    r.dwLengthY[0] = get_be16(w + 70);
    r.dwLengthY[1] = get_be16(w + 72);
    // The mask covers eight bits although the value is at most 3, so stale higher bits of the
    // field are cleared too.
    set_bits(r.dwMode, 0x7F8, keep_1_to(w[75], 3) << 3);
    for (int i = 0; i < 4; ++i) r.dwValue88[i] = get_be16(w + 76 + 2 * i);
    // Bytes 84 to 104 exist only in the window the scanner answers; the 84-byte window sent to it
    // ends before them.
    for (int i = 0; i < 5; ++i) r.dwLimit[i] = get_be32(w + 84 + 4 * i);
    set_bits(r.dwFlags124, 0xF, w[104] & 0x0F);
}

void createCommandWindow(const DAI_WINDOWPARAM& r, BYTE* w)
{
    std::memset(w, 0, kWindowWriteSize);
    put_be16(w + 2, static_cast<std::uint16_t>(r.dwResolutionX));
    put_be16(w + 4, static_cast<std::uint16_t>(r.dwResolutionY));
    put_be32(w + 8, static_cast<std::uint32_t>(r.lOffsetX));
    put_be32(w + 12, static_cast<std::uint32_t>(r.lOffsetY));
    put_be32(w + 16, r.dwWidth);
    put_be32(w + 20, r.dwLength01);
    put_be32(w + 24, r.dwLength02);
    put_be32(w + 28, r.dwLength03);
    w[32] = r.bySetting68[0];
    w[33] = r.bySetting68[1];
    w[34] = r.bySetting68[2];
    w[35] = image_type_to_window(r.byImageType);
    w[36] = r.bySetting5;
    w[37] = static_cast<BYTE>(keep_1_to(r.bySetting8, 7));
    w[38] = r.bySetting68[3];
    // Inverse of the byte 39 decoding: flags 0xC0002 with mode 3 give 0xCB again. A two-bit field
    // holding 3 is sent as 2.
    w[39] = static_cast<BYTE>(((r.dwFlags72 >> 18) & 1) << 7 | ((r.dwFlags72 >> 19) & 1) << 3 | clamp3(r.dwMode & 7) |
                              clamp2(r.dwFlags72 & 3) << 5);
    w[40] = static_cast<BYTE>(r.dwFlags72 >> 2);
    w[42] = r.bySetting9[1];
    w[43] = r.bySetting9[0];
    w[44] = data_format_to_window(r.byDataFormat);
    w[45] = r.bySetting7;
    w[46] = static_cast<BYTE>(r.dwFlags72 >> 10);
    for (int i = 0; i < 7; ++i) w[50 + kOptionPageByte[i] - 8] = r.bySetting76[i];
    put_be16(w + 62, static_cast<std::uint16_t>(r.dwZoomX));
    put_be16(w + 64, static_cast<std::uint16_t>(r.dwZoomY));
    put_be16(w + 66, static_cast<std::uint16_t>(r.dwLengthX[0]));
    put_be16(w + 68, static_cast<std::uint16_t>(r.dwLengthX[1]));
    put_be16(w + 70, static_cast<std::uint16_t>(r.dwLengthY[0]));
    put_be16(w + 72, static_cast<std::uint16_t>(r.dwLengthY[1]));
    w[75] = static_cast<BYTE>(keep_1_to((r.dwMode >> 3) & 0xFF, 3));
    for (int i = 0; i < 4; ++i) put_be16(w + 76 + 2 * i, static_cast<std::uint16_t>(r.dwValue88[i]));
}

void setCommandPaperSize(const BYTE* block, DAI_PAPERSIZE& record)
{
    set_bits(record.dwResult, 0x3, keep_1_to(block[2] & 3, 3));
    // These two bits keep their position, so no shift is needed.
    set_bits(record.dwResult, 0xC, block[2] & 0x0C);
    for (int i = 0; i < 5; ++i) record.dwLength[i] = get_be32(block + 4 + 4 * i);
}

void setCommandPageMemory(const BYTE* block, DAI_PAGEMEMORY& record)
{
    DWORD top = block[2] >> 6;
    DWORD middle = (block[2] >> 3) & 7;
    set_bits(record.dwFlags, 0x3, top == 0 ? 0 : top == 1 ? 1 : 2);
    // Codes 1 to 5 become 0 to 4, and 0, 6 and 7 all become 5. For block[2] = 0x58, top is 1 and
    // middle is 3, so the low six flag bits become 1 | 2 << 2 = 9.
    set_bits(record.dwFlags, 0x3C, (middle >= 1 && middle <= 5 ? middle - 1 : 5) << 2);
    set_bits(record.dwFlags, 0xC0, keep_1_to(block[3] & 3, 3) << 6);
    set_bits(record.dwFlags, 0x300, keep_1_to((block[3] >> 2) & 3, 3) << 8);
    for (int i = 0; i < 7; ++i) record.dwLength[i] = get_be32(block + 4 + 4 * i);
}

void setCommandScanResult(const BYTE* block, DaiScanResultBlock& record)
{
    record.dwResolutionX = get_be16(block + 2);
    record.dwResolutionY = get_be16(block + 4);
    record.dwLineWidth = get_be32(block + 8);
    record.dwLines = get_be32(block + 12);
    record.dwImageWidth = get_be32(block + 16);
    record.dwImageLength = get_be32(block + 20);
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    record.qwCount = std::uint64_t{get_be32(block + 24)} << 32 | get_be32(block + 28);
}

void setCommandInquiryFlags(const BYTE* inquiry, DAI_INFORMATION& info)
{
    BYTE b36 = inquiry[36];
    // The bits are reordered, not copied: inquiry bits 4, 2, 1, 0 and 5 become capability bits 0
    // to 4. For 0x52, bits 4 and 1 are set, giving 5.
    DWORD bits = DWORD((b36 >> 4) & 1) | DWORD((b36 >> 2) & 1) << 1 | DWORD((b36 >> 1) & 1) << 2 |
                 DWORD(b36 & 1) << 3 | DWORD((b36 >> 5) & 1) << 4;
    set_bits(info.dwCapability[0], 0x1F, bits);
    DWORD top = b36 >> 6;
    // Stored one higher than the inquiry code, with 2 and 3 both becoming 3, so the field is never
    // 0 after this call.
    set_bits(info.dwCapability[1], 0xC, (top == 0 ? 1u : top == 1 ? 2u : 3u) << 2);
    info.dwCapability[2] = get_be16(inquiry + 40);
    info.dwCapability[3] = get_be16(inquiry + 42);
    // Takes bytes 38-39 as one big-endian number without its lowest bit: 0x01, 0x03 gives 0x80 | 1
    // = 0x81.
    info.dwCapability[4] = DWORD(inquiry[38]) << 7 | DWORD(inquiry[39]) >> 1;
}
