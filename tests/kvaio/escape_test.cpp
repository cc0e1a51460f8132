// Escape blocks against the simulated scanner: replies byte for byte, lengths, results and the
// device commands that went out.
#include "escape_fixture.h"

#include "DebugLog.h"

using namespace scanproto;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A request header's bytes followed by `record` and the 4 spare bytes, as the reply should be.
template <class Record>
Bytes expected_reply(DWORD command, const Record& record, DWORD iit_status = 0, DWORD sense = 0,
                                 DWORD cl = 0)
{
    Bytes out(sizeof record + kDaiEscapeOverhead, 0);
    // Positional initialisation follows the header's layout of six DWORDs: the sense ends up at
    // byte 8, the IIT status at 16 and the data size at 20. The direction table is indexed without
    // a range check, so the command must be below kDaiCommandCount.
    DaiEscapeHeader header{command, DaiCommandDirection[command], sense, cl, iit_status, sizeof record};
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + kDaiRecordOffset, &record, sizeof record);
    return out;
}

Bytes command_header(std::uint8_t code, std::uint32_t length)
{
    // The second argument is the number of parameter bytes that follow the header, so a test
    // joining the two with concat must pass the size of what it appends.
    DeviceCommandHeader header = make_command_header(code, length);
    return {header.bytes, header.bytes + sizeof header.bytes};
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Scanner state after construction (sim/ScanSimulator.cpp): flags 0x40 (paper, idle).
DAI_INFORMATION expected_information(const std::uint8_t* record_in_reply)
{
    // The record holds absolute addresses into the reply buffer, so this has to be called after
    // the escape has run, with the address its record really has. Zero-filling also supplies the
    // terminators that the string copies at the end leave out.
    DAI_INFORMATION info{};
    info.dwSize = 136;
    // The strings follow the 136 fixed bytes as UTF-16 with a terminator each: 8 characters take
    // 18 bytes, so the product starts at 154; 16 characters take 34, so the revision starts at 188
    // and ends at 198 of the record's 200 bytes.
    info.lpszVendor = reinterpret_cast<std::uintptr_t>(record_in_reply + 136);
    info.lpszProduct = reinterpret_cast<std::uintptr_t>(record_in_reply + 154);
    info.lpszRevision = reinterpret_cast<std::uintptr_t>(record_in_reply + 188);
    // Inquiry byte 36 = 0x15, bytes 38-39 = 0x81 0x03, 40-41 = 914, 42-43 = 400.
    info.dwCapability[0] = 0x0B;
    // Action byte 2 bits 7-6 = 01 -> 1; inquiry 36 bits 7-6 = 00 -> 1 << 2; mode bytes 2-7 =
    // 40 00 80 80 01 10 -> bit 5, bits 8-9 = 2, bit 10, bits 13-14 = 1, bits 21-28 = 0x10.
    info.dwCapability[1] = 0x1 | 0x4 | 0x20 | 0x200 | 0x400 | 0x2000 | (0x10u << 21);
    info.dwCapability[2] = 914;
    info.dwCapability[3] = 400;
    info.dwCapability[4] = 0x4081;
    info.dwResolutionX = info.dwResolutionY = 400;
    // The two middle settings come from the page in crossed order, bytes 32-33 before 30-31. Four
    // different values make a swapped pair show up in the comparison.
    info.dwSetting[0] = 100; // mode bytes 28-29
    info.dwSetting[1] = 300; // 32-33
    info.dwSetting[2] = 200; // 30-31
    info.dwSetting[3] = 400; // 34-35
    info.dwUnit = 1;
    info.dwDivisor = 10;
    const DWORD lengths[14] = {9140, 1000, 150000, 1000, 10, 20, 30, 40, 3, 50, 51, 52, 53, 1};
    std::memcpy(info.dwLength, lengths, sizeof lengths);
    std::memcpy(info.szVendor, u"KORVALE ", 16);
    std::memcpy(info.szProduct, u"TESSIVAR AIO    ", 32);
    std::memcpy(info.szRevision, u"1.00", 8);
    return info;
}

// A window record with a value in every field that travels to the scanner.
DAI_WINDOWPARAM rich_window()
{
    // Nearly all values differ, so a field sent to the wrong place changes the bytes compared with
    // rich_window_bytes().
    DAI_WINDOWPARAM w{};
    w.dwSize = 136;
    // The record's image type is not the scanner's code: 3 here goes out as 10 in byte 35, and
    // reading the window back has to turn it into 3 again.
    w.byImageType = 3;
    w.bySetting5 = 8;
    w.byDataFormat = 2;
    w.bySetting7 = 0x17;
    w.bySetting8 = 5;
    // These two bytes are a little-endian word, 0x1234, which goes out big-endian as 0x12, 0x34 in
    // bytes 42-43.
    w.bySetting9[0] = 0x34;
    w.bySetting9[1] = 0x12;
    w.dwResolutionX = 300;
    w.dwResolutionY = 200;
    w.lOffsetX = 10;
    w.lOffsetY = -20;
    w.dwWidth = 2400;
    w.dwLength01 = 3000;
    w.dwLength02 = 3100;
    w.dwLength03 = 3200;
    w.dwZoomX = 1000;
    w.dwZoomY = 500;
    w.dwLengthX[0] = 1;
    w.dwLengthX[1] = 2;
    w.dwLengthY[0] = 3;
    w.dwLengthY[1] = 4;
    const BYTE s68[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    std::memcpy(w.bySetting68, s68, 4);
    // Bits 2-9 hold 0x5A, which goes to byte 40, and bits 10-17 hold 0xC3, which goes to byte 46.
    // Bits 0 and 18 are set as single flags beside them to catch a wrong shift or mask.
    w.dwFlags72 = (1u << 18) | 1 | (0x5Au << 2) | (0xC3u << 10);
    const BYTE s76[7] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
    std::memcpy(w.bySetting76, s76, 7);
    w.dwMode = 2 | (3u << 3);
    const DWORD v88[4] = {7, 8, 9, 10};
    std::memcpy(w.dwValue88, v88, sizeof v88);
    // These two stay on the host: neither 111 nor 222 appears in the bytes sent, and a later read
    // returns the values of its own request instead.
    w.dwMaxWidth = 111;
    w.dwMaxLength = 222;
    return w;
}

// rich_window() as the scanner takes it.
Bytes rich_window_bytes()
{
    // Bytes not set below must go out as zero, since the comparison covers the whole block of 84.
    Bytes b(84, 0);
    put_be16(&b[2], 300);
    put_be16(&b[4], 200);
    put_be32(&b[8], 10);
    // The offset of -20 in two's complement, 2^32 - 20, sent big-endian like the other numbers.
    put_be32(&b[12], 0xFFFFFFECu);
    put_be32(&b[16], 2400);
    put_be32(&b[20], 3000);
    put_be32(&b[24], 3100);
    put_be32(&b[28], 3200);
    // The four bytes of bySetting68 do not stay together: the first three go to 32-34 and the
    // last, 0xA4, to 38.
    b[32] = 0xA1;
    b[33] = 0xA2;
    b[34] = 0xA3;
    b[35] = 10;
    b[36] = 8;
    b[37] = 5;
    b[38] = 0xA4;
    b[39] = 0x80 | 0x20 | 0x02;
    b[40] = 0x5A;
    b[42] = 0x12;
    b[43] = 0x34;
    b[44] = 0x92;
    b[45] = 0x17;
    b[46] = 0xC3;
    // The second and third bytes of bySetting76 change places on the way out, 0xB2 before 0xB1;
    // the other five keep their order.
    const BYTE s50[7] = {0xB0, 0xB2, 0xB1, 0xB3, 0xB4, 0xB5, 0xB6};
    std::memcpy(&b[50], s50, 7);
    put_be16(&b[62], 1000);
    put_be16(&b[64], 500);
    // The four lengths shrink from DWORDs to 16 bits, the X pair in bytes 66-69 and the Y pair in
    // 70-73.
    for (int i = 0; i < 4; ++i) put_be16(&b[66 + 2 * i], static_cast<std::uint16_t>(i + 1));
    b[75] = 3;
    // The last four values, 7 to 10, fill bytes 76-83 and so end the block exactly at 84.
    for (int i = 0; i < 4; ++i) put_be16(&b[76 + 2 * i], static_cast<std::uint16_t>(7 + i));
    return b;
}

} // namespace

TEST_F(EscapeTest, VersionAnswersWithoutDeviceTraffic)
{
    ASSERT_EQ(escape(block(DAI_CMD_GET_VERSION, DaiVersion{})), S_OK);
    EXPECT_EQ(length, 16u + 28u);
    EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_VERSION, DaiVersion{{1, 0, 0, 1}}));
    // An empty trace proves that the version comes from the transport itself and needs no scanner.
    EXPECT_TRUE(scanner->trace().empty());
}

TEST_F(EscapeTest, GetCommandsAnswerTheScannerPages)
{
    ASSERT_EQ(escape(block(DAI_CMD_OPEN, DaiOpenInfo{})), S_OK);
    EXPECT_EQ(length, 24u + 28u);
    // Unit 1, divisor 10, 400 x 400; action byte 2 = 0x40 (mode 0), byte 3 = 0x01 (D = 0), E = 1.
    EXPECT_EQ(answer, expected_reply(DAI_CMD_OPEN, DaiOpenInfo{1, 10, 400, 400, 0, 0x100}));
    // The order of the pages matters as well as their content: unit, mode, then action, each asked
    // for with a four-byte parameter block that starts with the page code.
    EXPECT_EQ(writes(), (std::vector<Bytes>{concat(command_header(kCodeModeSense, 4), {IIT_PAGE_UNIT, 0, 0, 0}),
                                            concat(command_header(kCodeModeSense, 4), {IIT_PAGE_MODE, 0, 0, 0}),
                                            concat(command_header(kCodeModeSense, 4), {IIT_PAGE_ACTION, 0, 0, 0})}));

    // The trace keeps growing over a test, so it is cleared before a step whose own commands are
    // to be compared.
    scanner->clear_trace();
    DAI_INFORMATION request{};
    // dwSize states the fixed part of 136 bytes, while the record in the block has 200, because
    // the three strings are stored behind the fixed part.
    request.dwSize = 136;
    ASSERT_EQ(escape(block(DAI_CMD_GET_INFORMATION, request)), S_OK);
    EXPECT_EQ(length, 200u + 28u);
    // The addresses in the expected record depend on where the answer buffer lies now, so the
    // expectation is built after the call, from the buffer itself.
    EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_INFORMATION, expected_information(answer.data() + 24)));
    EXPECT_EQ(scanner->commands(), (Bytes{kCodeInquiry, kCodeModeSense, kCodeModeSense, kCodeModeSense}));

    ASSERT_EQ(escape(block(DAI_CMD_GET_MODEPARAM, DAI_MODEPARAM{20, 0, 0, 0, 0})), S_OK);
    EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_MODEPARAM, DAI_MODEPARAM{20, 1, 10, 400, 400}));

    // Bits 0-3 IIT status (idle 0, locked 1), bit 5 paper; other bits as sent.
    ASSERT_EQ(escape(sized_block(DAI_CMD_LOCK, 0)), S_OK);
    // The request's 0xF00 has to survive: 0xF00 | 0x20 for the paper | 1 for the lock gives 0xF21.
    // The lock also puts IIT status 1 into the headers of the replies that follow.
    ASSERT_EQ(escape(block(DAI_CMD_GET_STATUS, DAI_STATUS{8, 0xF00})), S_OK);
    EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_STATUS, DAI_STATUS{8, 0xF21}, 1));

    // The upper four bits of the flags are the caller's and come back; the scanner's answer fills
    // in 6 below them, giving 0xF6.
    DAI_PAPERSIZE paper{28, 0xF0, {}};
    ASSERT_EQ(escape(block(DAI_CMD_GET_PAPERSIZE, paper)), S_OK);
    EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_PAPERSIZE, DAI_PAPERSIZE{28, 0xF6, {9140, 2100, 4200, 2970, 150000}}, 1));

    ASSERT_EQ(escape(block(DAI_CMD_GET_PAGEMEMORY, DAI_PAGEMEMORY{36, 0, {}})), S_OK);
    // Block bytes 2-3 = 0x48 0x05: bits 0-1 = 1, bits 2-5 = 0 (code 1), bits 6-7 = 1, bits 8-9 = 1.
    EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_PAGEMEMORY,
                                     DAI_PAGEMEMORY{36, 0x141, {9140, 150000, 4200, 2100, 2970, 9140, 150000}}, 1));
    // The trace was not cleared for this command and still holds the earlier ones, so the last
    // entry alone is compared.
    auto writes_now = writes();
    EXPECT_EQ(writes_now.back(), concat(command_header(kCodeGetInfo, 4), {IIT_INFO_PAGEMEMORY, 0, 0, 0}));
}

TEST_F(EscapeTest, SetCommandsSendTheirPages)
{
    // One record becomes two pages: unit 2 and divisor 1 go out first in the short unit page, then
    // the resolutions 200 and 300 in the mode page.
    DAI_MODEPARAM mode{20, 2, 1, 200, 300};
    ASSERT_EQ(escape(block(DAI_CMD_SET_MODEPARAM, mode)), S_OK);
    EXPECT_EQ(length, 20u + 28u);
    // A set command that succeeds answers with the request itself, its sense and IIT status still
    // zero.
    EXPECT_EQ(answer, block(DAI_CMD_SET_MODEPARAM, mode));
    Bytes mode_page(56, 0);
    mode_page[0] = IIT_PAGE_MODE;
    // The second byte of a page counts the bytes after it: 0x36 is 54, for a page of 56. The unit
    // page follows the same rule with 6 of 8, and the action page with 14 of 16.
    mode_page[1] = 0x36;
    put_be16(&mode_page[24], 200);
    put_be16(&mode_page[26], 300);
    EXPECT_EQ(writes(), (std::vector<Bytes>{concat(command_header(kCodeModeSelect, 8), {3, 6, 2, 0, 0, 1, 0, 0}),
                                            concat(command_header(kCodeModeSelect, 56), mode_page)}));

    scanner->clear_trace();
    ASSERT_EQ(escape(block(DAI_CMD_SET_UNIT, DaiUnitBlock{7, 100})), S_OK); // unit 7 -> 2
    // The unit is replaced on the wire alone; the caller gets its own 7 back, not the 2 that was
    // sent.
    EXPECT_EQ(answer, block(DAI_CMD_SET_UNIT, DaiUnitBlock{7, 100}));
    EXPECT_EQ(writes(), (std::vector<Bytes>{concat(command_header(kCodeModeSelect, 8), {3, 6, 2, 0, 0, 100, 0, 0})}));

    // Action fields A 1, B 2, C 1, D 2, E 4, IIT mode 2; record bytes 9 and 10 cross.
    DaiActionBlock action{16, 0x1 | 2 << 2 | 1 << 4 | 2 << 6 | 4 << 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, 0, 2, 0};
    scanner->clear_trace();
    ASSERT_EQ(escape(block(DAI_CMD_SET_ACTIONPARAM, action)), S_OK);
    EXPECT_EQ(writes(), (std::vector<Bytes>{concat(command_header(kCodeModeSelect, 16),
                                                   {0x21, 14, 0x02, 0x6A, 0x40, 0, 0, 0, 0x11, 0x33, 0x22, 0x44, 0x55,
                                                    0x66, 0x77, 0})}));
    // The two 9s and the high flag bits are deliberately unlike what was set: the 9s must be
    // overwritten by the scanner's page, the high bits must be kept.
    DaiActionBlock empty{16, 0xFFFFF000u, {}, 0, 9, 9};
    ASSERT_EQ(escape(block(DAI_CMD_GET_ACTIONPARAM, empty)), S_OK);
    // The simulator keeps the page set above, so reading it must give the same record back. The
    // fields make 0x499, and with the caller's high bits 0xFFFFF499.
    DaiActionBlock back = action;
    back.dwActionFlags |= 0xFFFFF000u; // bits above 11 as sent
    EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_ACTIONPARAM, back));

    scanner->clear_trace();
    DAI_WINDOWPARAM window = rich_window();
    ASSERT_EQ(escape(block(DAI_CMD_SET_WINDOWPARAM, window)), S_OK);
    EXPECT_EQ(answer, block(DAI_CMD_SET_WINDOWPARAM, window));
    EXPECT_EQ(writes(), (std::vector<Bytes>{concat(command_header(kCodeSetWindow, 84), rich_window_bytes())}));

    scanner->clear_trace();
    DAI_WINDOWPARAM asked{};
    asked.dwSize = 136;
    asked.dwMaxWidth = 5;
    asked.dwMaxLength = 6;
    ASSERT_EQ(escape(block(DAI_CMD_GET_WINDOWPARAM, asked)), S_OK);
    EXPECT_EQ(writes(), (std::vector<Bytes>{concat(command_header(kCodeGetWindow, 2), {0x00, 0x69})}));
    // Reading undoes each conversion of the set command, down to the image type and the crossed
    // bytes. The limits and dwFlags124 are the scanner's, and the two maxima are the 5 and 6 of
    // this request rather than the 111 and 222 set before.
    DAI_WINDOWPARAM read = window;
    const DWORD limits[5] = {14400, 236220, 3307, 1575, 0}; // the scanner's read-only tail
    std::memcpy(read.dwLimit, limits, sizeof limits);
    read.dwFlags124 = 5;
    read.dwMaxWidth = 5;
    read.dwMaxLength = 6;
    EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_WINDOWPARAM, read));

    // Mode byte 1 asks for the immediate cancel; 0 and 2 both have to end up as the normal one.
    for (BYTE mode_byte : {BYTE{1}, BYTE{0}, BYTE{2}}) {
        scanner->clear_trace();
        ASSERT_EQ(escape(sized_block(DAI_CMD_SCANCANCEL, 1, &mode_byte, 1)), S_OK);
        EXPECT_EQ(length, 1u + 28u);
        BYTE code = mode_byte == 1 ? kCancelImmediate : kCancelNormal;
        EXPECT_EQ(writes(), (std::vector<Bytes>{concat(command_header(kCodeCancel, 4), {code, 0, 0, 0})}));
    }
}

TEST_F(EscapeTest, PaperProbeAnswersFiveOrSix)
{
    ASSERT_EQ(escape(block(DAI_CMD_IS_PAPER, DWORD{0})), S_OK);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(answer, expected_reply(DAI_CMD_IS_PAPER, DWORD{5}));
    // The probe costs a single command without parameters, and its outcome decides between 5 with
    // paper and 6 without.
    EXPECT_EQ(writes(), (std::vector<Bytes>{command_header(kCodeOnline, 0)}));
    scanner->set_paper(false);
    ASSERT_EQ(escape(block(DAI_CMD_IS_PAPER, DWORD{0})), S_OK);
    EXPECT_EQ(record<DWORD>(), 6u);
}

TEST_F(EscapeTest, PageFlowReadsStraightIntoTheReply)
{
    // Pixels, a bilevel window of 640 x 100 (80 bytes a line, 8000 in all).
    ASSERT_EQ(escape(sized_block(DAI_CMD_LOCK, 0)), S_OK);
    // A command without a record still answers with 28 bytes, the 24 of the header and the 4 spare
    // ones.
    EXPECT_EQ(length, 28u);
    Bytes locked = sized_block(DAI_CMD_LOCK, 0);
    locked[16] = 1; // IIT status: locked
    EXPECT_EQ(answer, locked);
    // Unit 2 with divisor 1 makes the window's sizes count pixels, so this has to come before the
    // window is set.
    ASSERT_EQ(escape(block(DAI_CMD_SET_UNIT, DaiUnitBlock{2, 1})), S_OK);
    DAI_WINDOWPARAM window{};
    window.dwSize = 136;
    window.byImageType = 1;
    window.dwResolutionX = window.dwResolutionY = 200;
    window.dwWidth = 640;
    window.dwLength01 = 100;
    ASSERT_EQ(escape(block(DAI_CMD_SET_WINDOWPARAM, window)), S_OK);
    ASSERT_EQ(escape(sized_block(DAI_CMD_SCANREADY, 0)), S_OK);
    ASSERT_EQ(escape(sized_block(DAI_CMD_SCAN, 0)), S_OK);
    // The page is fetched after the scan has started, as the reference for the bytes read through
    // the transport.
    Bytes page = scanner->page_bytes();
    ASSERT_EQ(page.size(), 8000u);

    scanner->clear_trace();
    Bytes read = sized_block(DAI_CMD_READ, kDaiReadMax);
    // The fill value 0xAB makes visible which parts of the reply were written: behind the page
    // there must be zeros from the copied request, not 0xAB.
    ASSERT_EQ(escape(read, 0xAB), S_OK);
    EXPECT_EQ(length, 8000u + 28u);
    EXPECT_EQ(header().dwIITStatus, 5u); // flags state 13: the end of the page
    // The data size in the header stays what was asked for; the number of bytes really read can be
    // told only from the returned length, 8028 - 28 = 8000.
    EXPECT_EQ(header().dwDataSize, kDaiReadMax);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), answer.begin() + 24));
    EXPECT_EQ(answer[24 + 8000], 0); // the rest is the copied request
    Bytes ask(4);
    put_be32(ask.data(), kDaiReadMax);
    EXPECT_EQ(writes(), (std::vector<Bytes>{concat(command_header(kCodeRead, 4), ask)}));

    DaiScanResultBlock result{};
    result.dwSize = 56;
    result.dwLength01 = 77; // the caller's, untouched
    ASSERT_EQ(escape(block(DAI_CMD_GET_SCANRESULT, result)), S_OK);
    // The expected record starts as a copy of the request, so a field the scanner does not supply,
    // such as the 77, is checked to come back unchanged.
    DaiScanResultBlock expected = result;
    expected.dwResolutionX = expected.dwResolutionY = 200;
    expected.dwLineWidth = expected.dwImageWidth = 640;
    expected.dwLines = expected.dwImageLength = 100;
    expected.qwCount = 8000;
    EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_SCANRESULT, expected, 5));

    // A rescan makes the same page readable from its start again, hence the same 8028 bytes
    // without a new scan.
    ASSERT_EQ(escape(sized_block(DAI_CMD_RESCAN, 0)), S_OK);
    ASSERT_EQ(escape(read), S_OK);
    EXPECT_EQ(length, 8028u);
    ASSERT_EQ(escape(sized_block(DAI_CMD_UNLOCK, 0)), S_OK);
    EXPECT_EQ(scanner->lock_owner(), 0u);
    EXPECT_EQ(scanner->commands(), (Bytes{kCodeRead, kCodeGetInfo, kCodeRescan, kCodeRead, kCodeUnlock}));
}

TEST_F(EscapeTest, ReadEdgeCases)
{
    // Announcing more than N: the protocol failure, the rest drained.
    fault("READ over=600");
    ASSERT_EQ(escape(sized_block(DAI_CMD_LOCK, 0)), S_OK);
    ASSERT_EQ(escape(sized_block(DAI_CMD_SCAN, 0)), S_OK);
    EXPECT_EQ(escape(sized_block(DAI_CMD_READ, 1000)), E_FAIL);
    EXPECT_EQ(header().dwSense, kSenseProtocolFailure);
    // On failure the length covers the whole block asked for, 1000 + 28, and says nothing about
    // how much arrived.
    EXPECT_EQ(length, 1000u + 28u);
    // Bytes left in the pipe would be taken for the start of the next answer, so even a failed
    // read has to empty it.
    EXPECT_EQ(scanner->pending_in_bytes(), 0u);

    // Another status announcing 700 bytes: the read failed, nothing is reported read.
    fault("READ status=1 length=700");
    EXPECT_EQ(escape(sized_block(DAI_CMD_READ, 1000), 0xAB), E_FAIL);
    EXPECT_EQ(header().dwSense, kSenseProtocolFailure);
    EXPECT_EQ(length, 1000u + 28u);

    // Less than N: only what was announced; page data may even be none.
    EXPECT_EQ(escape(sized_block(DAI_CMD_READ, 100)), S_OK);
    EXPECT_EQ(length, 128u);
    fault("READ status=0");
    EXPECT_EQ(escape(sized_block(DAI_CMD_READ, 100)), S_OK);
    // A good status without data is accepted for page data and leaves just the 28 bytes of
    // overhead. For commands that must return a record it is a failure, as
    // FailuresOfDeviceCommands checks.
    EXPECT_EQ(length, 28u);
}

TEST_F(EscapeTest, CheckConditionInTheMiddleKeepsGoing)
{
    // The fault hits the second of the three page requests. Its sense is packed as key, asc, ascq
    // and a zero byte, 0x02049000, and chain and link become 0x00120034.
    fault("MODE_SENSE from=2 check key=2 asc=4 ascq=0x90 chain=0x12 link=0x34");
    ASSERT_EQ(escape(block(DAI_CMD_OPEN, DaiOpenInfo{9, 9, 9, 9, 0xF0, 0xFFFFFC00u})), S_OK);
    EXPECT_EQ(scanner->commands(), (Bytes{kCodeModeSense, kCodeModeSense, kCodeModeSense}));
    // The refused mode page reads as zeros; the action page still arrives.
    EXPECT_EQ(answer, expected_reply(DAI_CMD_OPEN, DaiOpenInfo{1, 10, 0, 0, 0xF0, 0xFFFFFD00u}, 0, 0x02049000u,
                                     0x00120034u));

    // The first step refused: unit and divisor from a zero page.
    scanner->clear_faults();
    fault("MODE_SENSE check key=5 asc=0x24 ascq=0");
    // The command succeeds although a step was refused; the caller learns of it from the sense in
    // the header. A divisor of 0 from the zero page is reported as 1, and the resolutions still
    // come from the page that did arrive.
    ASSERT_EQ(escape(block(DAI_CMD_GET_MODEPARAM, DAI_MODEPARAM{20, 5, 5, 5, 5})), S_OK);
    EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_MODEPARAM, DAI_MODEPARAM{20, 0, 1, 400, 400}, 0, 0x05240000u));
}

TEST_F(EscapeTest, FailuresOfDeviceCommands)
{
    // One injected fault per case and what the caller must see of it. The same sense can give
    // different results: key 2, asc 4 means not ready for the paper size but an invalid argument
    // for the scan.
    struct Case {
        const char* fault;
        DWORD command;
        HRESULT result;
        DWORD sense;
        // Repeats count too: a scanner that stays busy is asked 15 times before the transport
        // gives up. The other counts show that no step follows the failed one.
        std::size_t commands; // device commands sent
    } cases[] = {
        {"MODE_SENSE from=2 read_error=31", DAI_CMD_OPEN, E_FAIL, kSenseProtocolFailure, 2},
        {"INQUIRY client=1", DAI_CMD_GET_INFORMATION, E_FAIL, kSenseProtocolFailure, 1},
        {"MODE_SELECT conflict", DAI_CMD_SET_MODEPARAM, HRESULT_LOCK_VIOLATION, 0, 1},
        {"ONLINE count=0 busy", DAI_CMD_IS_PAPER, HRESULT_NOT_READY, kSenseProtocolFailure, 15},
        {"GET_INFO check key=2 asc=4 ascq=0 length=18", DAI_CMD_GET_PAPERSIZE, HRESULT_NOT_READY, 0, 1},
        {"SCAN check key=2 asc=4 ascq=0 length=0", DAI_CMD_SCAN, E_INVALIDARG, 0, 1},
        // GOOD without the record: a failure, never a record of zeros.
        {"GET_INFO status=0", DAI_CMD_GET_SCANRESULT, E_FAIL, kSenseProtocolFailure, 1},
        {"GET_INFO status=0", DAI_CMD_GET_PAPERSIZE, E_FAIL, kSenseProtocolFailure, 1},
        {"GET_INFO status=0", DAI_CMD_GET_PAGEMEMORY, E_FAIL, kSenseProtocolFailure, 1},
        {"INQUIRY status=0", DAI_CMD_GET_INFORMATION, E_FAIL, kSenseProtocolFailure, 1},
        {"MODE_SENSE from=3 status=0", DAI_CMD_OPEN, E_FAIL, kSenseProtocolFailure, 3},
        {"MODE_SENSE status=0", DAI_CMD_GET_ACTIONPARAM, E_FAIL, kSenseProtocolFailure, 1},
        {"GET_WINDOW status=0", DAI_CMD_GET_WINDOWPARAM, E_FAIL, kSenseProtocolFailure, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case gets a fresh scanner, so neither the fault nor the trace of the one before
        // carries over.
        start("");
        fault(c.fault);
        DWORD n = DaiCommandRecordSize[c.command];
        Bytes request = sized_block(c.command, n);
        if (n >= 4) request[24] = 0x5A; // the copied request stays where nothing was converted
        EXPECT_EQ(escape(request), c.result);
        EXPECT_EQ(header().dwSense, c.sense);
        EXPECT_EQ(length, n + 28);
        EXPECT_EQ(scanner->commands().size(), c.commands);
        // DAI_CMD_OPEN is left out because its first page has already been converted into the
        // record when a later one fails, which replaces the marker.
        if (n >= 4 && c.command != DAI_CMD_OPEN) {
            EXPECT_EQ(answer[24], 0x5A);
        }
    }
}

TEST_F(EscapeTest, UnknownCommandTouchesNothing)
{
    Bytes request = sized_block(22, 16);
    ASSERT_EQ(escape(request, 0xAB), E_FAIL);
    // The length is set even though the reply stays as it was, so it must not be read as a sign
    // that the reply holds anything.
    EXPECT_EQ(length, 16u + 28u);
    EXPECT_EQ(answer, Bytes(request.size(), 0xAB));
    EXPECT_TRUE(scanner->trace().empty());
}

TEST_F(EscapeTest, BuffersThatDoNotFitAreRefused)
{
    // Each request below is refused with E_UNEXPECTED before anything is written or sent.
    struct Case {
        const char* what;
        DWORD command;
        // The size near 2^32 is there for the sum: 0xFFFFFFF0 + 28 wraps to 12 in 32 bits and
        // would then seem to fit into any of these buffers.
        DWORD data_size;   // the header's dwDataSize
        DWORD buffer;      // bytes of the request buffer
        DWORD request_size; // the size passed for it
        DWORD reply_size;
    } cases[] = {
        {"shorter than a header", DAI_CMD_GET_VERSION, 16, 44, 20, 44},
        {"record beyond the request", DAI_CMD_READ, 1000, 1028, 200, 1028},
        {"record beyond the reply", DAI_CMD_READ, 1000, 1028, 1028, 500},
        {"huge data size", DAI_CMD_READ, 0xFFFFFFF0u, 1028, 1028, 1028},
        {"record shorter than the command needs", DAI_CMD_GET_INFORMATION, 100, 128, 128, 128},
        {"window record cut", DAI_CMD_GET_WINDOWPARAM, 135, 163, 163, 163},
        {"cancel without its mode byte", DAI_CMD_SCANCANCEL, 0, 28, 28, 28},
        {"unknown command beyond the request", 30, 64, 92, 40, 92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The header is built for an empty record and the data size written over it at byte 20
        // afterwards, so that a false size does not decide how much memory the test allocates.
        Bytes request = sized_block(c.command, 0);
        request.resize(c.buffer, 0);
        std::memcpy(request.data() + 20, &c.data_size, 4);
        // The reply is at least as large as the request buffer, even where a smaller size is
        // passed, so a write beyond the stated size lands in the 0xAB bytes and is noticed.
        Bytes reply(std::max(c.buffer, c.reply_size), 0xAB);
        DWORD got = 0xDEADBEEF;
        EXPECT_EQ(transport->deviceCommandGo(request.data(), c.request_size, reply.data(), c.reply_size, &got),
                  E_UNEXPECTED);
        EXPECT_EQ(got, 0xDEADBEEFu);
        EXPECT_EQ(reply, Bytes(reply.size(), 0xAB));
    }
    EXPECT_TRUE(scanner->trace().empty());

    Bytes request = block(DAI_CMD_GET_VERSION, DaiVersion{});
    Bytes reply(request.size());
    DWORD got = 0;
    auto size = static_cast<DWORD>(request.size());
    EXPECT_EQ(transport->deviceCommandGo(nullptr, size, reply.data(), size, &got), E_UNEXPECTED);
    EXPECT_EQ(transport->deviceCommandGo(request.data(), size, nullptr, size, &got), E_UNEXPECTED);
    EXPECT_EQ(transport->deviceCommandGo(request.data(), size, reply.data(), size, nullptr), E_UNEXPECTED);
    // A reply shorter than the request but long enough for the record: the request is copied as far
    // as it fits.
    Bytes short_reply(size - 4, 0xAB);
    // The 40 bytes given hold the header and the 16-byte version exactly; what is cut off is the
    // spare bytes. The length still reports the full 44.
    EXPECT_EQ(transport->deviceCommandGo(request.data(), size, short_reply.data(), size - 4, &got), S_OK);
    EXPECT_EQ(got, 44u);
}

TEST_F(EscapeTest, UnopenedTransportRefusesEveryCommand)
{
    CScanAPI* raw = nullptr;
    // Create alone does not connect the transport to a scanner, which is the state wanted here;
    // the unique_ptr takes over the object it hands out.
    ASSERT_EQ(CScanAPI::Create(&raw), S_OK);
    std::unique_ptr<CScanAPI> unopened(raw);
    Bytes data(2000, 0x11);
    DaiEscapeHeader reply_header{};
    DeviceCommandRequest request{};
    request.pReply = &reply_header;
    request.dwIndex = IIT_CMD_SET_WINDOW;
    request.dwDirection = kDirectionOut;
    request.pDataOut = data.data();
    request.dwDataOutSize = static_cast<DWORD>(data.size());
    EXPECT_EQ(unopened->deviceCommandSend(request), kProtocolFailure);
    // A caller that looks at the reply header instead of the return value must find the failure
    // there too.
    EXPECT_EQ(reply_header.dwSense, kSenseProtocolFailure);

    Bytes escape_request = block(DAI_CMD_GET_PAPERSIZE, DAI_PAPERSIZE{28, 0, {}});
    Bytes reply(escape_request.size());
    DWORD got = 0;
    EXPECT_EQ(unopened->deviceCommandGo(escape_request.data(), static_cast<DWORD>(escape_request.size()), reply.data(),
                                        static_cast<DWORD>(reply.size()), &got),
              E_FAIL);
    EXPECT_TRUE(scanner->trace().empty());

    // Closed after use: the same.
    transport->Close();
    EXPECT_EQ(escape(sized_block(DAI_CMD_LOCK, 0)), E_FAIL);
    EXPECT_TRUE(scanner->trace().empty());
}

TEST_F(EscapeTest, StatusWordFromTheStatusHeader)
{
    // Bits 0-3 the IIT status of the flags' state, bit 5 flags bit 6, bit 6 flags bit 7; bit 4 is
    // mode page byte 2 bit 5 (clear on this scanner).
    struct Case {
        const char* fault;
        // For flags 0x8D, bit 7 gives 0x40 and state 13 gives IIT status 5, together 0x45. For
        // 0x4E, bit 6 gives 0x20 and state 14 gives 7, together 0x27.
        DWORD status, iit;
    } cases[] = {
        {"MODE_SENSE flags=0x8D", 0x45, 5},
        {"MODE_SENSE flags=0x4E", 0x27, 7},
        {"MODE_SENSE flags=0x02", 0x08, 8},
        {"MODE_SENSE flags=0xC9", 0x66, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        fault(c.fault);
        // The request's 0x80 lies outside the bits the scanner supplies, so it has to come back
        // combined with them.
        ASSERT_EQ(escape(block(DAI_CMD_GET_STATUS, DAI_STATUS{8, 0x80})), S_OK);
        EXPECT_EQ(answer, expected_reply(DAI_CMD_GET_STATUS, DAI_STATUS{8, 0x80 | c.status}, c.iit));
    }
}
