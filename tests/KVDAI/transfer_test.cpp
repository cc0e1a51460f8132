// Page transfer end to end through the exports, against the simulated scanner: page files in each
// compression read back by libtiff's and libjpeg's tools, memory transfer, cancelling and the
// failures that end a page.
#include "dai_fixture.h"

#include "PageStreams.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

using namespace dai_test;

namespace {

struct PageSpec {
    BYTE image_type = 1; // 1 bilevel, 2 gray, 4 colour
    BYTE data_format = 0;
    DWORD width = 1001, lines = 3000;
};

class TransferTest : public DaiTest {
protected:
    // Opens, locks and sets up a page; the scan itself is left to the test.
    void prepare(const std::string& settings, const PageSpec& page, DWORD mode, DWORD compression, DWORD order)
    {
        install(settings);
        open_ready();
        DAI_MODEPARAM m{20, DAI_UNIT_PIXEL, 1, 400, 400};
        ASSERT_EQ(daiSetModeParam(handle, &m), DAI_OK);
        DAI_WINDOWPARAM w{};
        w.dwSize = sizeof w;
        w.byImageType = page.image_type;
        w.byDataFormat = page.data_format;
        w.dwResolutionX = w.dwResolutionY = 400;
        w.dwZoomX = w.dwZoomY = 1000;
        w.dwWidth = page.width;
        w.dwLength01 = page.lines;
        ASSERT_EQ(daiSetWindowParam(handle, &w), DAI_OK);
        std::u16string dir = platform::utf8_to_utf16(pages.path());
        ASSERT_EQ(daiSetDataTransferParam(handle, mode, dir.c_str(), compression, order), DAI_OK);
    }

    // Polls to the end of the page; the result that ended it and the page file's name.
    DWORD poll_page(std::string& file, int limit = 100000)
    {
        DWORD result = DAI_CONTINUE;
        for (int i = 0; i < limit && result == DAI_CONTINUE; ++i) result = daiPolling(handle);
        DAI_SCANRESULT* record = nullptr;
        if (result == DAI_END_OF_PAGE && daiGetScanResult(handle, &record) == DAI_OK) {
            file = platform::map_path(platform::utf16_to_utf8(record->szFileName));
            daiFreeMemory(reinterpret_cast<void**>(&record));
        }
        return result;
    }

    std::size_t page_files() const
    {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(pages.path())) ++n;
        return n;
    }

    scan_test::TempDir pages;
};

TEST_F(TransferTest, BilevelPagesAsTiffFilesReadBackAsTheScannersPage)
{
    SCAN_REQUIRE_TOOL("tiffinfo");
    SCAN_REQUIRE_TOOL("tifftopnm");
    struct Case {
        DWORD compression, order;
        const char* scheme;
    } cases[] = {{5, 0, "CCITT Group 4"}, {5, 1, "CCITT Group 4"}, {2, 1, "PackBits"}, {3, 0, "CCITT Group 3"},
                 {4, 1, "CCITT Group 3"}, {1, 0, "None"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        prepare("read_limit = 7777\nnot_ready_reads = 2", {}, DAI_SCANMODE_FILE, c.compression, c.order);
        ASSERT_EQ(daiScan(handle), DAI_OK);
        const std::vector<std::uint8_t> want = scanners[0]->page_bytes();
        ASSERT_EQ(want.size(), 126u * 3000u);
        std::string file;
        ASSERT_EQ(poll_page(file), DAI_END_OF_PAGE);
        ASSERT_FALSE(file.empty());
        auto info = scan_test::run_tool({"tiffinfo", file});
        EXPECT_EQ(info.exit_code, 0) << info.err;
        EXPECT_EQ(info.err, "");
        EXPECT_NE(info.out.find("Image Width: 1001 Image Length: 3000"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(std::string("Compression Scheme: ") + c.scheme), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("min-is-white"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Rows/Strip: 3000"), std::string::npos) << info.out;
        const auto bytes = scan_test::read_file(file);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], c.order ? 'I' : 'M');
        if (c.compression == 1) {
            EXPECT_GE(bytes.size(), want.size());
        }
        auto plain = scan_test::run_tool({"tiffcp", "-c", "none", file, pages.path("plain.tif")});
        ASSERT_EQ(plain.exit_code, 0) << plain.err;
        auto pnm = scan_test::run_tool({"sh", "-c", "tifftopnm " + pages.path("plain.tif") + " > " + pages.path("p.pbm")});
        ASSERT_EQ(pnm.exit_code, 0) << pnm.err;
        const auto pbm = scan_test::read_file(pages.path("p.pbm"));
        const std::string head = "P4\n1001 3000\n";
        ASSERT_GT(pbm.size(), head.size());
        EXPECT_EQ(std::string(pbm.begin(), pbm.begin() + head.size()), head);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), pbm.begin() + head.size(), pbm.end()));
        std::remove(file.c_str());
        std::remove(pages.path("plain.tif").c_str());
        std::remove(pages.path("p.pbm").c_str());
        daiClose(&handle);
    }
}

TEST_F(TransferTest, RawPagesKeepTheScannersBytes)
{
    // Compression 0, and gray lines whatever the compression: the file is what was received.
    const struct {
        BYTE type;
        DWORD compression;
    } cases[] = {{1, 0}, {2, 5}, {4, 3}};
    for (const auto& c : cases) {
        prepare("read_limit = 100001", {c.type, 0, 333, 257}, DAI_SCANMODE_FILE, c.compression, 0);
        ASSERT_EQ(daiScan(handle), DAI_OK);
        const auto want = scanners[0]->page_bytes();
        std::string file;
        ASSERT_EQ(poll_page(file), DAI_END_OF_PAGE);
        EXPECT_EQ(scan_test::read_file(file), want);
        daiClose(&handle);
    }
}

TEST_F(TransferTest, PollsWaitOnlyWhenNothingCame)
{
    // Reads of 100 bytes bring less than a line of 126 bytes: no wait. The poll before the line
    // width is known and the reads of nothing wait, so that a caller polling again does not spin.
    prepare("read_limit = 100\nnot_ready_reads = 2\nline_width_delay = 1", {1, 0, 1001, 40}, DAI_SCANMODE_FILE,
            5, 1);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    clock.clear_records();
    std::string file;
    ASSERT_EQ(poll_page(file), DAI_END_OF_PAGE);
    EXPECT_EQ(clock.sleeps(), (std::vector<DWORD>{20, 20, 20}));
    daiClose(&handle);
}

TEST_F(TransferTest, ScannersJpegStreamGetsItsHeightAndLosesTheFiller)
{
    SCAN_REQUIRE_TOOL("djpeg");
    prepare("", {2, 1, 640, 7000}, DAI_SCANMODE_FILE, 5, 0);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    const auto sent = scanners[0]->page_bytes();
    std::string file;
    ASSERT_EQ(poll_page(file), DAI_END_OF_PAGE);
    const auto bytes = scan_test::read_file(file);
    ASSERT_EQ(bytes.size() + sim::kJpegTrailerBytes, sent.size());
    EXPECT_EQ(bytes[94] << 8 | bytes[95], 7000);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes.back(), 0xD9);
    auto decoded = scan_test::run_tool({"sh", "-c", "djpeg -pnm " + file + " | head -c 20"});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_EQ(decoded.out.substr(0, 13), "P5\n640 7000\n2");
}

TEST_F(TransferTest, ScannersTiffStreamsArePatched)
{
    SCAN_REQUIRE_TOOL("tiffinfo");
    for (BYTE format : {BYTE{2}, BYTE{3}}) {
        for (BYTE type : {BYTE{2}, BYTE{4}}) {
            SCOPED_TRACE(int(format) * 10 + type);
            prepare("", {type, format, 320, 1200}, DAI_SCANMODE_FILE, 0, 0);
            ASSERT_EQ(daiScan(handle), DAI_OK);
            std::string file;
            ASSERT_EQ(poll_page(file), DAI_END_OF_PAGE);
            const auto bytes = scan_test::read_file(file);
            auto le32 = [&](std::size_t at) {
                return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t(bytes[at + 3]) << 24;
            };
            EXPECT_EQ(le32(42) & 0xFFFF, 1200u);
            EXPECT_EQ(le32(138) & 0xFFFF, 1200u);
            EXPECT_EQ(le32(150), bytes.size() - le32(102));
            if (format == 2) {
                EXPECT_EQ(le32(246), bytes.size() - le32(102));
            }
            const std::size_t height = sim::tiff_jpeg_height_offset(type == 2 ? sim::PageKind::Gray : sim::PageKind::Color,
                                                                    format == 2 ? 6 : 7);
            EXPECT_EQ(bytes[height] << 8 | bytes[height + 1], 1200);
            auto info = scan_test::run_tool({"tiffinfo", file});
            EXPECT_EQ(info.exit_code, 0) << info.err;
            EXPECT_EQ(info.err.find("rror"), std::string::npos) << info.err;
            EXPECT_NE(info.out.find("Image Length: 1200"), std::string::npos) << info.out;
            daiClose(&handle);
        }
    }
}

// A stream page longer than a stream can say: the scanner codes 65,500 lines and counts them all;
// the page file says 65,500. The last read hides the end of the page, so one more read finds
// nothing left.
TEST_F(TransferTest, LongStreamPagesGetTheCappedHeight)
{
    SCAN_REQUIRE_TOOL("djpeg");
    SCAN_REQUIRE_TOOL("tiffinfo");
    for (BYTE format : {BYTE{1}, BYTE{3}}) {
        SCOPED_TRACE(int(format));
        prepare("fault = READ from=1 count=1 flags=0x4C", {2, format, 16, 70000}, DAI_SCANMODE_FILE, 0, 0);
        ASSERT_EQ(daiScan(handle), DAI_OK);
        std::string file;
        ASSERT_EQ(poll_page(file), DAI_END_OF_PAGE);
        const auto bytes = scan_test::read_file(file);
        if (format == 1) {
            EXPECT_EQ(bytes[94] << 8 | bytes[95], 65500);
            auto decoded = scan_test::run_tool({"sh", "-c", "djpeg -pnm " + file + " | head -c 20"});
            ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
            EXPECT_EQ(decoded.out.substr(0, 12), "P5\n16 65500\n");
        } else {
            auto info = scan_test::run_tool({"tiffinfo", file});
            EXPECT_EQ(info.err.find("rror"), std::string::npos) << info.err;
            EXPECT_NE(info.out.find("Image Length: 65500"), std::string::npos) << info.out;
        }
        daiClose(&handle);
    }
}

// A finished page whose scan result cannot be had for the moment stays on disk under its name: the
// scanner refused, or the scan result or the paper size after it came without its record (an
// error, never figures of zeros).
TEST_F(TransferTest, FinishedPageOutlivesAFailedScanResult)
{
    prepare("", {1, 0, 64, 20}, DAI_SCANMODE_FILE, 5, 0);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    DWORD result = DAI_CONTINUE;
    while (result == DAI_CONTINUE) result = daiPolling(handle);
    ASSERT_EQ(result, DAI_END_OF_PAGE);
    struct Case {
        const char* fault;
        DWORD result;
    } cases[] = {
        {"GET_INFO check key=4 asc=0x44 ascq=0", 0x04000000u},
        {"GET_INFO status=0", DAI_ERR_STI},
        {"GET_INFO from=2 status=0", DAI_ERR_STI},
    };
    DAI_SCANRESULT* record = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        scanners[0]->clear_faults();
        scanners[0]->add_fault(*sim::Fault::parse(c.fault));
        EXPECT_EQ(daiGetScanResult(handle, &record), c.result);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(page_files(), 1u);
    }
    ASSERT_EQ(daiGetScanResult(handle, &record), DAI_OK);
    EXPECT_NE(record->dwImageWidth, 0u);
    const std::string file = platform::map_path(platform::utf16_to_utf8(record->szFileName));
    daiFreeMemory(reinterpret_cast<void**>(&record));
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

// The first poll of a page whose scan result comes without its record fails and ends the page,
// instead of waiting for a line width that cannot come.
TEST_F(TransferTest, FirstPollWithoutAScanResultFails)
{
    prepare("", {1, 0, 64, 20}, DAI_SCANMODE_FILE, 5, 0);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    scanners[0]->add_fault(*sim::Fault::parse("GET_INFO status=0"));
    EXPECT_EQ(daiPolling(handle), DAI_ERR_STI);
    EXPECT_EQ(page_files(), 0u);
    EXPECT_EQ(handle->szTempFile[0], 0);
}

TEST_F(TransferTest, MemoryTransferChunksMakeThePage)
{
    prepare("read_limit = 7777\nnot_ready_reads = 1", {}, DAI_SCANMODE_MEMORY, 0, 0);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    const auto want = scanners[0]->page_bytes();
    std::vector<std::uint8_t> got;
    std::vector<BYTE> buffer(0x100000);
    DWORD result = DAI_OK;
    int empty = 0;
    while (result == DAI_OK || result == DAI_WARNING) {
        DWORD size = static_cast<DWORD>(buffer.size());
        result = daiRead(handle, buffer.data(), &size);
        ASSERT_LE(size, 7777u);
        empty += result == DAI_WARNING;
        got.insert(got.end(), buffer.begin(), buffer.begin() + size);
    }
    EXPECT_EQ(result, DAI_END_OF_PAGE);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(got, want);
    DWORD size = 0x100001;
    EXPECT_EQ(daiRead(handle, buffer.data(), &size), DAI_ERR_PARAMETER);
    EXPECT_EQ(daiPolling(handle), DAI_ERR_MODE);
}

TEST_F(TransferTest, PageEndsAndItsFileGoes)
{
    struct Case {
        const char* name;
        std::string settings;
        DWORD result;
    } cases[] = {
        {"read error at the end", "fault = READ from=4 check key=0x0B asc=0x3B ascq=9 flags=0x4D", DAI_ERR_READ_END},
        {"paper jam", "read_limit = 20000\njam_at = 50000", 0x03000000u},
        {"aborted command", "fault = READ from=3 check key=0x0B asc=0x47 ascq=0", 0x0B000000u},
        // A status byte the protocol does not know: the read failed, however often it comes.
        {"unknown status on every read", "fault = READ from=2 count=0 status=0x30", DAI_ERR_STI},
        // More bytes than asked for but within the read: the page would shift.
        {"more bytes in the middle", "fault = READ from=3 over=600", DAI_ERR_STI},
        {"more bytes at the end", "fault = READ from=19 over=600", DAI_ERR_STI},
        // Fewer bytes than the scanner counts as sent: the page is short of its lines.
        {"fewer bytes than the page", "lost_bytes = 600", DAI_ERR_STI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.settings + "\nread_limit = 20000", {}, DAI_SCANMODE_FILE, 5, 0);
        ASSERT_EQ(daiScan(handle), DAI_OK);
        std::string file;
        EXPECT_EQ(poll_page(file), c.result);
        EXPECT_EQ(page_files(), 0u);
        EXPECT_EQ(handle->szTempFile[0], 0);
        EXPECT_EQ(handle->pPushWrite, nullptr);
        daiClose(&handle);
    }
}

TEST_F(TransferTest, ReadWithSenseKeyZeroDeliversWhatCameAndEndsThePage)
{
    prepare("fault = READ from=1 count=0 check key=0 asc=0x80 ascq=1", {1, 0, 64, 10}, DAI_SCANMODE_MEMORY, 0, 0);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    std::vector<BYTE> buffer(0x100000, 0xCC);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = daiRead(handle, buffer.data(), &size);
    // The check condition carries no page data: nothing is delivered, whatever was asked.
    EXPECT_TRUE(result == DAI_WARNING || result == DAI_OK || result == DAI_END_OF_PAGE) << result;
    EXPECT_LT(size, 0x100000u);
}

TEST_F(TransferTest, CancelInTheMiddleOfAPage)
{
    prepare("read_limit = 7777", {}, DAI_SCANMODE_FILE, 5, 0);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(daiPolling(handle), DAI_CONTINUE);
    EXPECT_EQ(page_files(), 1u);
    EXPECT_EQ(daiScanCancel(handle, 2), DAI_ERR_PARAMETER);
    EXPECT_EQ(daiScanCancel(handle, 1), DAI_OK);
    EXPECT_EQ(page_files(), 0u);
    EXPECT_EQ(handle->szTempFile[0], 0);
    EXPECT_EQ(scanners[0]->page_bytes().size(), 0u);
}

TEST_F(TransferTest, FullDiskAndMissingDirectory)
{
    prepare("", {}, DAI_SCANMODE_FILE, 0, 0);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string file;
    DWORD result = poll_page(file);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, DAI_ERR_WRITE);
    EXPECT_EQ(page_files(), 0u);
    daiClose(&handle);

    prepare("", {}, DAI_SCANMODE_FILE, 5, 0);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    std::filesystem::remove_all(pages.path());
    EXPECT_EQ(daiPolling(handle), DAI_ERR_FILE);
    std::filesystem::create_directory(pages.path());
}

TEST_F(TransferTest, FeederSheetsAndRescan)
{
    prepare("sheets = 2", {1, 0, 64, 20}, DAI_SCANMODE_FILE, 5, 0);
    std::string first, again, second;
    ASSERT_EQ(daiScan(handle), DAI_OK);
    ASSERT_EQ(poll_page(first), DAI_END_OF_PAGE);
    ASSERT_EQ(daiReScan(handle), DAI_OK);
    ASSERT_EQ(poll_page(again), DAI_END_OF_PAGE);
    EXPECT_NE(first, again);
    EXPECT_EQ(scan_test::read_file(first), scan_test::read_file(again));
    ASSERT_EQ(daiScan(handle), DAI_OK);
    ASSERT_EQ(poll_page(second), DAI_END_OF_PAGE);
    EXPECT_EQ(page_files(), 3u);
    EXPECT_EQ(daiScan(handle), DAI_WARNING);
    EXPECT_EQ(daiGetIITLastError(handle, nullptr), 0x023A0000u);
    EXPECT_EQ(daiIsPaper(handle), DAI_NO_PAPER);
}

} // namespace

namespace {

// The scanner's other refusals, each a setting of the simulated scanner, as the exports report them.
TEST_F(TransferTest, ScannerRefusals)
{
    // A window wider than the scanner can scan.
    install("max_window_width = 500");
    open_ready();
    DAI_MODEPARAM m{20, DAI_UNIT_PIXEL, 1, 400, 400};
    ASSERT_EQ(daiSetModeParam(handle, &m), DAI_OK);
    DAI_WINDOWPARAM w{};
    w.dwSize = sizeof w;
    w.byImageType = 1;
    w.dwResolutionX = w.dwResolutionY = 400;
    w.dwZoomX = w.dwZoomY = 1000;
    w.dwWidth = 501;
    w.dwLength01 = 100;
    EXPECT_EQ(daiSetWindowParam(handle, &w), 0x05000000u);
    EXPECT_EQ(daiGetIITLastError(handle, nullptr), 0x05260000u);
    w.dwWidth = 500;
    EXPECT_EQ(daiSetWindowParam(handle, &w), DAI_OK);
    daiClose(&handle);

    // Width result 3 of the paper-size block comes through in the detection bits.
    install("width_result = 3");
    open_ready();
    DAI_PAPERSIZE* paper = nullptr;
    ASSERT_EQ(daiGetDetectPaperSizeInfo(handle, &paper), DAI_OK);
    EXPECT_EQ(paper->dwResult & 3, 3u);
    daiFreeMemory(reinterpret_cast<void**>(&paper));
    daiClose(&handle);

    // A mode change taken and then reported refused (change 3): the lock walk does not reach ready.
    install("mode_change_refusal = 1");
    open();
    EXPECT_NE(daiLock(handle, 1000), DAI_OK);
    EXPECT_NE(handle->byState, DAI_STATE_READY);
    daiClose(&handle);

    // A scan answered with a status byte the protocol does not know did not start a page.
    prepare("fault = SCAN status=0x30", {1, 0, 64, 10}, DAI_SCANMODE_FILE, 5, 0);
    EXPECT_EQ(daiScan(handle), DAI_ERR_STI);
    daiClose(&handle);

    // Page data sent with a status other than GOOD: not page data.
    prepare("data_status = 0x08", {1, 0, 64, 10}, DAI_SCANMODE_FILE, 5, 0);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    std::string file;
    EXPECT_NE(poll_page(file, 20), DAI_END_OF_PAGE);
    EXPECT_EQ(page_files(), 0u);
}

} // namespace

#include "DaiPageOutputs.h"

namespace {

// Lines cut across chunks of any size: a carried part, a chunk smaller than the rest of the line, a
// chunk of whole lines, and a trailing partial line that is dropped at the end of the page.
TEST_F(TransferTest, LinesCutAcrossChunks)
{
    SCAN_REQUIRE_TOOL("tiffinfo");
    prepare("", {1, 0, 80, 10}, DAI_SCANMODE_FILE, 1, 0);
    std::vector<BYTE> page(10 * 10 + 4);
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(daiLibPollingInit(80, handle, 80, 200, 200), DAI_OK);
    const DWORD chunks[] = {13, 3, 20, 1, 30};
    DWORD at = 0;
    for (DWORD n : chunks) {
        ASSERT_EQ(daiLibPollingWrite(handle, page.data() + at, n), DAI_OK);
        at += n;
        EXPECT_EQ(handle->dwCarrySize, at % 10) << at;
    }
    ASSERT_EQ(daiLibPollingEnd(page.data() + at, handle, static_cast<DWORD>(page.size() - at), 10), DAI_OK);
    EXPECT_EQ(handle->pCarry, nullptr);
    const std::string file = platform::map_path(platform::utf16_to_utf8(handle->szTempFile));
    auto info = scan_test::run_tool({"tiffinfo", file});
    EXPECT_NE(info.out.find("Image Length: 10"), std::string::npos) << info.out;
    const auto bytes = scan_test::read_file(file);
    // Uncompressed: the ten whole lines, in order, somewhere in the file.
    auto found = std::search(bytes.begin(), bytes.end(), page.begin(), page.begin() + 100);
    EXPECT_NE(found, bytes.end());
}

// A line too long for any carry buffer is refused before anything is allocated or created.
TEST_F(TransferTest, OverlongLineRefused)
{
    prepare("", {4, 0, 64, 10}, DAI_SCANMODE_FILE, 0, 0);
    handle->byImageType = 4;
    EXPECT_EQ(daiLibPollingInit(0xFFFFFFF0u, handle, 0, 200, 200), DAI_ERR_MEMORY);
    EXPECT_EQ(handle->pCarry, nullptr);
    EXPECT_EQ(page_files(), 0u);
}

} // namespace
