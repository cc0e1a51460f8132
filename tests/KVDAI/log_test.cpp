// The debug log of the exports when the registry switches it on: entry lines, error lines and the
// lock walk's state lines, each ending in CR LF, in "scangate.log".
#include "dai_fixture.h"

#include "kvaio/DebugLog.h"

#include <fstream>
#include <iterator>

using namespace dai_test;
using namespace platform;

namespace {

class LogTest : public DaiTest {
protected:
    void SetUp() override
    {
        // The base SetUp clears the registry, so it has to come first; DebugLogInit comes last
        // because it takes the switch and the path from there.
        DaiTest::SetUp();
        registry::set_dword(HKEY_LOCAL_MACHINE, "Software\\Korvale\\Tessivar", "DebugLogSwitch", 1);
        registry::set_string(HKEY_LOCAL_MACHINE, "Software\\Korvale\\Tessivar", "DebugLogPath", folder.path());
        DebugLogInit(u"scangate.log", u"scangate.bak");
    }
    void TearDown() override
    {
        // The base class closes an open handle while the log is still on, then empties the
        // registry; only after that can DebugLogInit switch the log off.
        DaiTest::TearDown();
        DebugLogInit(u"scangate.log", u"scangate.bak"); // the registry is empty again: off
    }

    // The messages of the log, without the time and process fields, ASCII only.
    std::vector<std::string> messages()
    {
        std::ifstream in(folder.path("scangate.log"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::string text;
        // The log holds two bytes per character, low byte first: 41 00 becomes 'A', a non-zero
        // high byte becomes '?', and an odd byte at the end is ignored.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i + 1] ? '?' : bytes[i]);
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find("\r\n", start);
            EXPECT_NE(end, std::string::npos) << "a line without CR LF";
            // Going on would set start to npos + 2, which wraps to 1, and the loop would read the
            // text again.
            if (end == std::string::npos) break;
            // Three times everything up to the first comma goes, so "01/02
            // 03:04:05.006,12,34,[daiOpen]" leaves "[daiOpen]" and commas inside the message
            // survive. With no comma left, npos + 1 is 0 and nothing is erased.
            std::string line = text.substr(start, end - start);
            // "MM/DD hh:mm:ss.mmm,<pid>,<tid>,<message>"
            for (int field = 0; field < 3; ++field) line.erase(0, line.find(',') + 1);
            lines.push_back(line);
            start = end + 2;
        }
        return lines;
    }

    scan_test::TempDir folder;
};

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(LogTest, ExportsWriteTheirLines)
{
    open();
    DAI_MODEPARAM* mode = nullptr;
    EXPECT_EQ(daiGetModeParam(handle, nullptr), DAI_ERR_PARAMETER);
    EXPECT_EQ(daiScan(handle), DAI_ERR_STATE);
    EXPECT_EQ(daiGetModeParam(nullptr, &mode), DAI_ERR_HANDLE);
    EXPECT_EQ(daiLock(handle, 1000), DAI_OK);
    EXPECT_EQ(daiIsPaper(handle), DAI_PAPER);
    EXPECT_EQ(daiFreeMemory(nullptr), DAI_ERR_PARAMETER);
    // Closed before the log is read, because the unlock lines expected below come from this call.
    EXPECT_EQ(daiClose(&handle), DAI_OK);

    std::vector<std::string> lines = messages();
    // Presence is checked, not order. The state numbers follow the calls: daiScan is refused in 0,
    // daiLock passes 0 and 3, and daiClose starts at 4 and walks down over 1.
    const char* expected[] = {
        "[daiOpen]",
        "[daiOpen] iIdx[0] name[TESSIVAR AIO]",
        "IN [CStillImage::StiCreateInstance]",
        "idx[0] name[TESSIVAR AIO]",
        "[daiLibCheckSTIVersion] 3:DAI[0] STI[1]",
        "[daiLibEscape] command[0] IITstatus=[0]",
        "[daiGetModeParam]",
        "[daiGetModeParam] ERR lpModeParam NULL",
        "[daiScan]",
        "[daiScan] ERR State illegal[0]",
        "[daiLibHandleCheck] ERR NoHandle",
        "[daiLock]",
        "[daiLock] IF State[0]",
        "[daiLock] IF State[3]",
        "[daiLock] IITMode[1] Change[0]",
        "IN [CStillImage::StiLockDevice] lockCount [0]",
        "[daiFreeMemory]",
        "[daiFreeMemory] ERR lpMemory NULL",
        "[daiClose]",
        "[daiClose] WARNING STATE[4]",
        "[daiUnLock]",
        "[daiUnLock] IF State[4]",
        "[daiUnLock] IITMode[0] Change[0]",
        "[daiUnLock] IF State[1]",
    };
    for (const char* line : expected) EXPECT_TRUE(has(lines, line)) << line;
    // daiIsPaper writes no entry line of its own.
    EXPECT_FALSE(has(lines, "[daiIsPaper]"));
}

TEST_F(LogTest, ConversionAndClampingLines)
{
    open_ready();
    DAI_MODEPARAM mode{20, DAI_UNIT_MM, 10, 400, 400};
    ASSERT_EQ(daiSetModeParam(handle, &mode), DAI_OK);
    DAI_WINDOWPARAM w{};
    w.dwSize = sizeof w;
    // 254 per inch is exactly 10 pixels per millimetre, so 100 tenths of a millimetre become 100
    // pixels and the log shows the same number before and after. The window's own resolution is
    // used, not the mode's 400.
    w.dwResolutionX = w.dwResolutionY = 254;
    w.dwZoomX = w.dwZoomY = 1000;
    w.dwWidth = 100;
    // Smaller than the width on purpose: the width is cut from 100 to 50 with a log line, and the
    // call still succeeds.
    w.dwMaxWidth = 50;
    ASSERT_EQ(daiSetWindowParam(handle, &w), DAI_OK);
    std::vector<std::string> lines = messages();
    EXPECT_TRUE(has(lines, "[daiSetModeParam] Unit[1] Divisor[10]"));
    EXPECT_TRUE(has(lines, "[daiLibUnitConvert] Before Data[100] Unit[1] Div[10] Reso[254]"));
    EXPECT_TRUE(has(lines, "[daiLibUnitConvert] After  Data[100] Unit[2] Div[1] Reso[254]"));
    EXPECT_TRUE(has(lines, "daiLibWindowUI2IIT[DAI_FLG_ROUND_WIDTH] : dwWidth[100] <- dwMaxWidth[50]"));
}

} // namespace
