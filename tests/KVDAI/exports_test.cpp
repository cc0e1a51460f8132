// Result codes of the exports: the handle check, missing and bad arguments, the state each call
// needs, scanner errors as sense keys, and the records handed over.
#include "dai_fixture.h"

#include "CStillImage.h"
#include "DaiEscapeRequest.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

using namespace dai_test;
using namespace platform;

namespace {

using ExportsTest = DaiTest;

// Frees a record through daiFreeMemory and checks that the call also nulls the caller's pointer,
// which is why the parameter is a reference. A null record skips the call, since daiFreeMemory
// answers null with DAI_ERR_PARAMETER and one failed Get would then be reported twice.
template <class Record>
void free_record(Record*& record)
{
    if (record) {
        EXPECT_EQ(daiFreeMemory(reinterpret_cast<void**>(&record)), DAI_OK);
    }
    EXPECT_EQ(record, nullptr);
}

// Every export that takes a handle, called with `h` and otherwise harmless arguments.
std::vector<std::pair<const char*, std::function<DWORD(HDAI)>>> handle_calls()
{
    // Static, so the lambdas can use them without a capture and they outlive this function inside
    // the returned std::function objects. The leading 20 and 16 are the record sizes the library
    // insists on; MissingAndBadArguments shows 21 and 15 refused.
    static DAI_MODEPARAM mode{20, DAI_UNIT_PIXEL, 1, 200, 200};
    static DAI_ACTIONPARAM action{16, 0, {}, 0};
    static DAI_WINDOWPARAM window{};
    static DAI_SCANSIZE table[1] = {{2100, 2970, 0}};
    window.dwSize = sizeof window;
    // Each entry receives the handle by value, so daiClose nulls only its own copy. Run with an
    // open handle, that entry would leave the caller with a dangling pointer; tests on a live
    // handle therefore pick entries by name.
    return {
        {"daiClose", [](HDAI h) { return daiClose(&h); }},
        {"daiGetStiInfomation", [](HDAI h) { const char16_t* t; return daiGetStiInfomation(h, 0, &t); }},
        {"daiGetInformation", [](HDAI h) { DAI_INFORMATION* r = nullptr; return daiGetInformation(h, &r); }},
        {"daiGetStatus", [](HDAI h) { DAI_STATUS* r = nullptr; return daiGetStatus(h, &r); }},
        {"daiGetModeParam", [](HDAI h) { DAI_MODEPARAM* r = nullptr; return daiGetModeParam(h, &r); }},
        {"daiSetModeParam", [](HDAI h) { return daiSetModeParam(h, &mode); }},
        {"daiGetActionParam", [](HDAI h) { DAI_ACTIONPARAM* r = nullptr; return daiGetActionParam(h, &r); }},
        {"daiSetActionParam", [](HDAI h) { return daiSetActionParam(h, &action); }},
        {"daiGetWindowParam", [](HDAI h) { DAI_WINDOWPARAM* r = nullptr; return daiGetWindowParam(h, &r); }},
        {"daiSetWindowParam", [](HDAI h) { return daiSetWindowParam(h, &window); }},
        {"daiSetDataTransferParam", [](HDAI h) { return daiSetDataTransferParam(h, 0, nullptr, 0, 1); }},
        {"daiIsPaper", [](HDAI h) { return daiIsPaper(h); }},
        {"daiGetDetectPaperSizeInfo", [](HDAI h) { DAI_PAPERSIZE* r = nullptr; return daiGetDetectPaperSizeInfo(h, &r); }},
        {"daiAutoDetectPaperSize", [](HDAI h) { return daiAutoDetectPaperSize(h, table, 1, 20, 20, &window); }},
        {"daiSetScanParam", [](HDAI h) { return daiSetScanParam(h, table, 1, 20, 20, 2100, &window); }},
        {"daiSetScanParam/0", [](HDAI h) { return daiSetScanParam(h, nullptr, 0, 0, 0, 0, &window); }},
        {"daiGetScanResult", [](HDAI h) { DAI_SCANRESULT* r = nullptr; return daiGetScanResult(h, &r); }},
        {"daiGetPageMemory", [](HDAI h) { DAI_PAGEMEMORY* r = nullptr; return daiGetPageMemory(h, &r); }},
        {"daiLock", [](HDAI h) { return daiLock(h, 0); }},
        {"daiUnLock", [](HDAI h) { return daiUnLock(h, 0); }},
        {"daiScanReady", [](HDAI h) { return daiScanReady(h); }},
        {"daiScan", [](HDAI h) { return daiScan(h); }},
        {"daiReScan", [](HDAI h) { return daiReScan(h); }},
        {"daiGetIITLastError", [](HDAI h) { return daiGetIITLastError(h, nullptr); }},
    };
}

TEST(ScangateLibrary, ExportsOnlyItsEntryPoints)
{
    FILE* pipe = popen("nm -D --defined-only " SCAN_SCANGATE_LIBRARY, "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // A line reads like "0000000000001139 T daiOpen": the last space is at 18 and the last
        // character before the line end at 25, so 25 - 18 = 7 characters are kept from position
        // 19.
        std::size_t space = text.find_last_of(' ');
        names.insert(text.substr(space + 1, text.find_last_not_of("\r\n") - space));
    }
    ASSERT_EQ(pclose(pipe), 0);
    std::set<std::string> expected = {"daiAutoDetectPaperSize", "daiClose", "daiFreeMemory", "daiGetActionParam",
                                      "daiGetDetectPaperSizeInfo", "daiGetIITLastError", "daiGetInformation",
                                      "daiGetModeParam", "daiGetPageMemory", "daiGetScanResult", "daiGetStatus",
                                      "daiGetStiInfomation", "daiGetWindowParam", "daiIsPaper", "daiLock", "daiOpen",
                                      "daiOpenMulti", "daiReScan", "daiScan", "daiScanReady", "daiSetActionParam",
                                      "daiSetDataTransferParam", "daiSetModeParam", "daiSetScanParam",
                                      "daiSetWindowParam", "daiUnLock"};
    EXPECT_EQ(names, expected);
}

TEST_F(ExportsTest, EveryExportChecksTheHandle)
{
    // Not made by daiOpen and living on the stack, so each export has to refuse it before using
    // its other fields or, in daiClose, freeing it. No scanner is opened in this test.
    DaiHandle stranger{};
    stranger.wID = 0x5A5A;
    for (const auto& [name, call] : handle_calls()) {
        EXPECT_EQ(call(nullptr), DAI_ERR_HANDLE) << name;
        EXPECT_EQ(call(&stranger), DAI_ERR_HANDLE) << name;
    }
}

TEST_F(ExportsTest, StatesEachCallNeeds)
{
    open();
    // In idle, everything marked "ready only" refuses.
    const std::set<std::string> ready_only = {"daiSetModeParam", "daiSetActionParam", "daiGetWindowParam",
                                              "daiSetWindowParam", "daiGetDetectPaperSizeInfo",
                                              "daiAutoDetectPaperSize", "daiSetScanParam", "daiSetScanParam/0",
                                              "daiGetScanResult", "daiGetPageMemory", "daiScanReady", "daiScan",
                                              "daiReScan"};
    const std::set<std::string> queries = {"daiGetInformation", "daiGetStatus", "daiGetModeParam",
                                           "daiGetActionParam", "daiIsPaper"};
    for (const auto& [name, call] : handle_calls()) {
        if (ready_only.count(name)) {
            EXPECT_EQ(call(handle), DAI_ERR_STATE) << name;
        }
    }
    // Forced by hand, which spares a real mode change that would need several polls; the scanner
    // itself is still idle. The two groups must now differ: queries name the mode change,
    // ready-only calls keep answering DAI_ERR_STATE.
    handle->byState = DAI_STATE_MODECHANGE;
    for (const auto& [name, call] : handle_calls()) {
        if (queries.count(name)) {
            EXPECT_EQ(call(handle), DAI_ERR_MODECHANGE) << name;
        } else if (ready_only.count(name)) {
            EXPECT_EQ(call(handle), DAI_ERR_STATE) << name;
        }
    }
    // Undo the forced value first: the queries below would otherwise be refused, and the close in
    // TearDown chooses its way down by this state.
    handle->byState = DAI_STATE_IDLE;
    // Queries work in idle, each locking the scanner around itself.
    EXPECT_EQ(daiIsPaper(handle), DAI_PAPER);
    DAI_STATUS* status = nullptr;
    EXPECT_EQ(daiGetStatus(handle, &status), DAI_OK);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->dwSize, 8u);
    free_record(status);
    // Each query took the still-image lock and has to give it back. A count left above 0 would
    // keep another handle from locking the scanner, and its daiLock would end in DAI_TIMEOUT.
    EXPECT_EQ(handle->pStillImage->lock_count(), 0);
}

TEST_F(ExportsTest, MissingAndBadArguments)
{
    open_ready();
    DAI_MODEPARAM mode{21, DAI_UNIT_PIXEL, 1, 200, 200};
    DAI_ACTIONPARAM action{15, 0, {}, 0};
    DAI_WINDOWPARAM window{};
    window.dwSize = 135;
    DAI_SCANSIZE table[1] = {{2100, 2970, 0}};
    struct Case {
        const char* name;
        std::function<DWORD()> call;
    };
    // The lambdas capture by reference and read window.dwSize when called, so the loop has to run
    // before the size is corrected further down.
    const Case cases[] = {
        {"information", [&] { return daiGetInformation(handle, nullptr); }},
        {"status", [&] { return daiGetStatus(handle, nullptr); }},
        {"mode", [&] { return daiGetModeParam(handle, nullptr); }},
        {"action", [&] { return daiGetActionParam(handle, nullptr); }},
        {"window", [&] { return daiGetWindowParam(handle, nullptr); }},
        {"paper", [&] { return daiGetDetectPaperSizeInfo(handle, nullptr); }},
        {"memory", [&] { return daiGetPageMemory(handle, nullptr); }},
        {"result", [&] { return daiGetScanResult(handle, nullptr); }},
        {"set mode null", [&] { return daiSetModeParam(handle, nullptr); }},
        {"set mode size", [&] { return daiSetModeParam(handle, &mode); }},
        {"set action size", [&] { return daiSetActionParam(handle, &action); }},
        {"set window size", [&] { return daiSetWindowParam(handle, &window); }},
        {"detect no table", [&] { return daiAutoDetectPaperSize(handle, nullptr, 1, 0, 0, &window); }},
        {"detect no entries", [&] { return daiAutoDetectPaperSize(handle, table, 0, 0, 0, &window); }},
        {"detect window size", [&] { return daiAutoDetectPaperSize(handle, table, 1, 0, 0, &window); }},
        {"scan param window size", [&] { return daiSetScanParam(handle, nullptr, 0, 0, 0, 0, &window); }},
        {"scan param no window", [&] { return daiSetScanParam(handle, nullptr, 0, 0, 0, 0, nullptr); }},
        {"free null", [&] { return daiFreeMemory(nullptr); }},
        {"free record null", [&] { void* none = nullptr; return daiFreeMemory(&none); }},
        {"sti info index", [&] { const char16_t* t; return daiGetStiInfomation(handle, 2, &t); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), DAI_ERR_PARAMETER) << c.name;
    // Pixel units and a window without resolution.
    window.dwSize = sizeof window;
    // The size is right now, so the refusal that follows rests on the resolution, still 0 from the
    // empty initialiser. The 400 of the mode does not stand in for it.
    DAI_MODEPARAM pixels{20, DAI_UNIT_PIXEL, 1, 400, 400};
    ASSERT_EQ(daiSetModeParam(handle, &pixels), DAI_OK);
    EXPECT_EQ(daiAutoDetectPaperSize(handle, table, 1, 0, 0, &window), DAI_ERR_PARAMETER);
    EXPECT_EQ(handle->byState, DAI_STATE_READY);
}

TEST_F(ExportsTest, TransferSettings)
{
    open();
    scan_test::TempDir dir;
    std::string file = dir.path("page");
    scan_test::write_file(file, std::vector<unsigned char>{1, 2, 3});
    std::u16string folder = utf8_to_utf16(dir.path()), plain = utf8_to_utf16(file),
                   missing = utf8_to_utf16(dir.path("none")), too_long(300, u'a');
    struct Case {
        DWORD mode;
        const char16_t* path;
        DWORD compression, order, result;
    };
    // Rows run in order on one handle, and the last one must succeed because its values are
    // checked below. In the second row 0x100 counts as 0, 0x105 as 5 and 0x200 as 0. Mode 1 needs
    // an existing folder: no path is a bad argument, a file or a missing name a bad path. The
    // overlong path is refused even in mode 0.
    const Case cases[] = {
        {0, nullptr, 0, 1, DAI_OK},
        {0x100, nullptr, 0x105, 0x200, DAI_OK}, // the low bytes count
        {2, nullptr, 0, 1, DAI_ERR_PARAMETER},
        {1, nullptr, 0, 1, DAI_ERR_PARAMETER},
        {1, plain.c_str(), 0, 1, DAI_ERR_PATH},
        {1, missing.c_str(), 0, 1, DAI_ERR_PATH},
        {0, nullptr, 6, 1, DAI_ERR_PARAMETER},
        {0, nullptr, 0, 2, DAI_ERR_PARAMETER},
        {0, too_long.c_str(), 0, 1, DAI_ERR_PARAMETER},
        {1, folder.c_str(), 5, 0, DAI_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(daiSetDataTransferParam(handle, c.mode, c.path, c.compression, c.order), c.result)
            << c.mode << " " << c.compression << " " << c.order;
    EXPECT_EQ(handle->byScanMode, 1);
    EXPECT_EQ(handle->byCompressionType, 5);
    EXPECT_EQ(handle->byByteOrder, 0);
    EXPECT_EQ(std::u16string(handle->szFilePath), folder);
}

TEST_F(ExportsTest, ScannerErrorsComeBackAsSenseKeys)
{
    open_ready();
    // sense packs key, asc and ascq from the top byte down: key 2, asc 4 and ascq 0x90 give
    // 0x02049000. cl puts chain in the high word and link in the low word, 0x12 and 0x34 giving
    // 0x00120034. An error result is the key alone in the top byte, as in 0x02000000.
    struct Case {
        const char* fault;
        std::function<DWORD()> call;
        DWORD result, sense, cl;
    };
    DAI_INFORMATION* info = nullptr;
    // Any non-null address will do as a marker; it is not followed. It tells a pointer that was
    // set to null from one that was left alone.
    DAI_STATUS* status = reinterpret_cast<DAI_STATUS*>(this);
    DAI_WINDOWPARAM* window = reinterpret_cast<DAI_WINDOWPARAM*>(this);
    // The same sense key can end differently: key 2 is only DAI_WARNING from daiScanReady and
    // daiScan but 0x02000000 from daiReScan, and daiScan turns key 3 into an error. The rows share
    // one handle, so each error has to leave it ready for the next row.
    const Case cases[] = {
        {"ONLINE check key=2 asc=4 ascq=0x90 chain=0x12 link=0x34", [&] { return daiIsPaper(handle); }, 0x02000000u,
         0x02049000u, 0x00120034u},
        {"SCAN_READY check key=2 asc=0x3A ascq=0", [&] { return daiScanReady(handle); }, DAI_WARNING, 0x023A0000u, 0},
        {"SCAN check key=2 asc=4 ascq=1", [&] { return daiScan(handle); }, DAI_WARNING, 0x02040100u, 0},
        {"SCAN check key=3 asc=0x3B ascq=0x80", [&] { return daiScan(handle); }, 0x03000000u, 0x033B8000u, 0},
        {"RESCAN check key=2 asc=0x3A ascq=0", [&] { return daiReScan(handle); }, 0x02000000u, 0x023A0000u, 0},
        {"INQUIRY check key=5 asc=0x24 ascq=0", [&] { return daiGetInformation(handle, &info); }, 0x05000000u,
         0x05240000u, 0},
        {"MODE_SENSE check key=6 asc=0x29 ascq=0", [&] { return daiGetStatus(handle, &status); }, 0x06000000u,
         0x06290000u, 0},
        {"GET_WINDOW check key=0x0B asc=0 ascq=0", [&] { return daiGetWindowParam(handle, &window); }, 0x0B000000u,
         0x0B000000u, 0},
    };
    for (const Case& c : cases) {
        scanners[0]->clear_faults();
        scanners[0]->add_fault(*sim::Fault::parse(c.fault));
        EXPECT_EQ(c.call(), c.result) << c.fault;
        // Preset to a value no row expects, so a 0 must have been written by the call.
        DWORD cl = 0xFFFFFFFF;
        EXPECT_EQ(daiGetIITLastError(handle, &cl), c.sense) << c.fault;
        EXPECT_EQ(cl, c.cl) << c.fault;
    }
    // A failed Get leaves no record: null, except daiGetStatus, which leaves the pointer alone.
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(status, reinterpret_cast<DAI_STATUS*>(this));
    EXPECT_EQ(window, nullptr);
    // A later success keeps the last error.
    scanners[0]->clear_faults();
    EXPECT_EQ(daiIsPaper(handle), DAI_PAPER);
    // This is the sense of the last row, GET_WINDOW with key 0x0B; a row appended to the table
    // changes the value expected here.
    EXPECT_EQ(daiGetIITLastError(handle, nullptr), 0x0B000000u);
}

TEST_F(ExportsTest, RecordsHandedOver)
{
    open_ready();
    DAI_INFORMATION* info = nullptr;
    ASSERT_EQ(daiGetInformation(handle, &info), DAI_OK);
    EXPECT_EQ(info->dwSize, 136u);
    // The scanner's inquiry texts, padded with spaces to 8, 16 and 4 characters.
    EXPECT_EQ(std::u16string(dai_information_text(info, 0)), u"KORVALE ");
    EXPECT_EQ(std::u16string(dai_information_text(info, 1)), u"TESSIVAR AIO    ");
    EXPECT_EQ(std::u16string(dai_information_text(info, 2)), u"1.00");
    // Compares addresses, not text: the helper points into the record, so its result must not be
    // used after free_record.
    EXPECT_EQ(dai_information_text(info, 1), info->szProduct);
    EXPECT_EQ(handle->dwIITResolutionX, info->dwResolutionX);
    free_record(info);

    DAI_MODEPARAM mode{20, DAI_UNIT_MM, 10, 200, 300};
    ASSERT_EQ(daiSetModeParam(handle, &mode), DAI_OK);
    EXPECT_EQ(mode.dwUnit, DAI_UNIT_MM); // the caller's record stays as it was
    EXPECT_EQ(handle->dwUnit, DAI_UNIT_MM);
    EXPECT_EQ(handle->dwDivisor, 10u);
    EXPECT_EQ(handle->dwIITUnit, DAI_UNIT_PIXEL);
    DAI_MODEPARAM* read = nullptr;
    ASSERT_EQ(daiGetModeParam(handle, &read), DAI_OK);
    EXPECT_EQ(read->dwUnit, DAI_UNIT_MM);
    EXPECT_EQ(read->dwDivisor, 10u);
    EXPECT_EQ(read->dwResolutionX, 200u);
    EXPECT_EQ(read->dwResolutionY, 300u);
    free_record(read);

    DAI_ACTIONPARAM* action = nullptr;
    ASSERT_EQ(daiGetActionParam(handle, &action), DAI_OK);
    EXPECT_EQ(action->dwSize, 16u);
    DAI_ACTIONPARAM changed = *action;
    // Replaces only the two lowest bits: 6 would become (6 & ~3) | 1 = 5, with bit 2 surviving.
    changed.dwActionFlags = (changed.dwActionFlags & ~3u) | 1u;
    ASSERT_EQ(daiSetActionParam(handle, &changed), DAI_OK);
    EXPECT_EQ(handle->dwActionFlags & 3u, 1u);
    // The low nibble is the IIT mode the lock walk set, 1 while ready and 0 after unlocking;
    // writing action flags must not disturb it.
    EXPECT_EQ(handle->dwIITMode & 0xF, 1u);
    free_record(action);

    DAI_PAGEMEMORY* memory = nullptr;
    ASSERT_EQ(daiGetPageMemory(handle, &memory), DAI_OK);
    EXPECT_EQ(memory->dwSize, 36u);
    free_record(memory);
}

TEST(EscapeResults, VersionComparison)
{
    struct Case {
        DaiVersion driver;
        DWORD result;
    };
    const Case cases[] = {
        {{{1, 0, 0, 0}}, DAI_OK},           {{{1, 0, 0, 1}}, DAI_OK},           {{{1, 0, 0, 7}}, DAI_OK},
        {{{1, 0, 1, 0}}, DAI_ERR_VERSION},  {{{2, 0, 0, 0}}, DAI_ERR_VERSION},  {{{1, 1, 0, 0}}, DAI_ERR_VERSION},
        {{{0, 9, 9, 9}}, DAI_ERR_VERSION_OLD}, {{{1, 0, 0, 0}}, DAI_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(daiLibCompareVersion(kDaiOwnVersion, c.driver), c.result);
    EXPECT_EQ(daiLibCompareVersion({{1, 0, 0, 5}}, {{1, 0, 0, 4}}), DAI_ERR_VERSION_OLD);
}

TEST(EscapeResults, StatusMappings)
{
    // Here 1 is success and 0 a failure, which shares DAI_ERR_EXCEPTION with -3; -11 and -15 both
    // come out as DAI_ERR_WRITE.
    const std::pair<int, DWORD> raster[] = {{1, DAI_OK},         {-1, DAI_ERR_MEMORY}, {-10, DAI_ERR_RST},
                                            {-11, DAI_ERR_WRITE}, {-15, DAI_ERR_WRITE}, {-3, DAI_ERR_EXCEPTION},
                                            {0, DAI_ERR_EXCEPTION}};
    for (auto [status, code] : raster) EXPECT_EQ(daiLibRstErrorCode(status), code) << status;
    EXPECT_EQ(daiLibStiErrorCode(S_OK, 130, u"x"), DAI_OK);
    EXPECT_EQ(daiLibStiErrorCode(E_OUTOFMEMORY, 130, u"x"), DAI_ERR_MEMORY);
    EXPECT_EQ(daiLibStiErrorCode(E_FAIL, 136, u"x"), DAI_ERR_STI);
}

// The bytes a reply reports are bounded by what it can hold and by the caller's block.
TEST_F(ExportsTest, ReplySizesAreBounded)
{
    // The device has to be registered before open(), so that the handle is opened on the test
    // driver, whose replies the registry values below control.
    add_device(0, "\\\\.\\Usbscan0", "fake", true);
    open();
    struct Case {
        DWORD written;      // what the driver reports
        DWORD data_size;    // the reply's dwDataSize
        DWORD expected;     // the caller's size afterwards
    };
    // With a header of 28 bytes the delivered size is the smallest of written - 28, data_size and
    // the block's 8, or 0 if the header is incomplete: 36 gives 8, 10 gives 0, 32 gives 4, and an
    // announced 0x10000 is cut back to 8.
    const Case cases[] = {
        {28 + 8, 8, 8},
        {10, 8, 0},           // fewer than the header: nothing delivered
        {28 + 4, 8, 4},
        {28 + 8, 0x10000, 8}, // a reply announcing more than the block holds
    };
    for (const Case& c : cases) {
        registry::set_dword(HKEY_LOCAL_MACHINE, "Software\\ScanTest", "Written", c.written);
        registry::set_dword(HKEY_LOCAL_MACHINE, "Software\\ScanTest", "ReplyDataSize", c.data_size);
        BYTE block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Goes in as the capacity and comes back as the bytes delivered, so it is set anew for
        // each row.
        DWORD size = sizeof block;
        EXPECT_EQ(daiLibEscape(handle, DAI_CMD_GET_STATUS, block, &size, handle->byState), DAI_OK);
        EXPECT_EQ(size, c.expected) << c.written;
    }
    // A command without a block sends and receives the header and the spare bytes only.
    registry::delete_value(HKEY_LOCAL_MACHINE, "Software\\ScanTest", "Written");
    registry::delete_value(HKEY_LOCAL_MACHINE, "Software\\ScanTest", "ReplyDataSize");
    DWORD size = 0;
    // Goes through in idle, where daiScan itself answers DAI_ERR_STATE: the state check is made by
    // the export, not by daiLibEscape.
    EXPECT_EQ(daiLibEscape(handle, DAI_CMD_SCAN, nullptr, &size, handle->byState), DAI_OK);
    EXPECT_EQ(size, 0u);
}

} // namespace
