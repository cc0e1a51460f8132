// What the transport writes to the driver's log for the main exchanges.
#include "transport_fixture.h"

#include "DaiEscape.h"
#include "DebugLog.h"
#include "platform/registry.h"
#include "support/oracle.h"

#include <cstring>
#include <fstream>
#include <iterator>

using namespace scanproto;

namespace {

using scan_test::TempDir;

// Runs transport exchanges with the debug log switched on and checks the text they leave. The
// registry values are set before the base fixture starts the scanner, and logged() then opens a
// new log around each body, closes it and returns its characters. expect_in_order() checks that
// the given parts follow one another, with anything allowed between them. Faults set on the
// simulated scanner choose which lines appear.
class TransportLogTest : public TransportTest {
protected:
    void SetUp() override
    {
        platform::registry::clear();
        platform::registry::set_dword(HKEY_LOCAL_MACHINE, "Software\\Korvale\\Tessivar", "DebugLogSwitch", 1);
        platform::registry::set_string(HKEY_LOCAL_MACHINE, "Software\\Korvale\\Tessivar", "DebugLogPath", dir.path());
        TransportTest::SetUp();
    }
    void TearDown() override
    {
        DebugLogTerm();
        platform::registry::clear();
        TransportTest::TearDown();
    }
    // The log's text (ASCII) after running `body` with a fresh log.
    template <typename F>
    std::string logged(F body)
    {
        // A test may call this several times, so the previous file is removed to keep its lines
        // out of the new text.
        std::remove(dir.path("WGTRACE.log").c_str());
        DebugLogInit("WGTRACE.log", "WGTRACE.bak");
        body();
        // The log is closed before it is read, so that the file is complete.
        DebugLogTerm();
        std::ifstream in(dir.path("WGTRACE.log"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::string text;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i]);
        return text;
    }
    static void expect_in_order(const std::string& text, std::initializer_list<std::string> parts)
    {
        std::size_t at = 0;
        for (const std::string& part : parts) {
            std::size_t found = text.find(part, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << part << "\nin:\n" << text;
            // The return ends this helper alone, so the test goes on; without it, npos plus the
            // part's length would wrap around.
            if (found == std::string::npos) return;
            at = found + part.size();
        }
    }

    TempDir dir;
};

TEST_F(TransportLogTest, CheckConditionLines)
{
    fault("ONLINE check key=2 asc=4 ascq=0x90 chain=0x12 link=0x34");
    std::string text = logged([&] { send(IIT_CMD_ONLINE, kDirectionNone); });
    // The leading comma is the one that ends the time, process and thread prefix, so each part
    // must match from the start of a message.
    expect_in_order(text, {",CScanAPI::deviceCommandSend Status code[2]\r\n", ",Check Condition: ",
                           ",CScanAPI::setCheckCondition\r\n",
                           ",SenseKey[0x02] AdditionalSenseCode[0x04] byAdditionalSenseCodeQualifier[0x90]\r\n",
                           ",ErrorChainCode[0x0012] ErrorLinkCode[0x0034]\r\n"});

    // The device announces 18 bytes of sense data where 32 are wanted, so the size error is logged
    // after the check condition.
    start("fault = ONLINE check length=18\n");
    text = logged([&] { send(IIT_CMD_ONLINE, kDirectionNone); });
    expect_in_order(text, {",Check Condition: ", ",Error: Unmatch Specified Data size [18] WantSize[32]\r\n"});
}

TEST_F(TransportLogTest, BusyAndDataLines)
{
    // Fifteen busy answers use up all the tries; with fourteen, the fifteenth try would succeed.
    // The one-second pauses between them pass in virtual time.
    fault("ONLINE count=15 busy");
    std::string text = logged([&] { send(IIT_CMD_ONLINE, kDirectionNone); });
    expect_in_order(text, {",CScanAPI::deviceCommandSend Status code[8]\r\n",
                           ",CScanAPI::deviceCommandSend Device is Busy!!\r\n",
                           ",CScanAPI::deviceCommandSend Error: BUSY time-out. Check device or cable.\r\n"});

    // The scanner announces 600 bytes more than the 24 wanted, hence the 624 in the line.
    start("fault = GET_INFO over=600\n");
    text = logged([&] {
        Bytes in;
        send(IIT_CMD_GET_INFO, kDirectionOutIn, {IIT_INFO_PAPERSIZE, 0, 0, 0}, &in, 24);
    });
    expect_in_order(text, {",CScanAPI::deviceCommandSend ERR Data Size illegal Low[read[624] - want[24] ]\r\n"});

    // The echoed code 0x41 is 65, while the command sent was 0x42, which is 66.
    start("fault = ONLINE echo=0x41\n");
    text = logged([&] { send(IIT_CMD_ONLINE, kDirectionNone); });
    expect_in_order(text, {",CScanAPI::deviceCommandSend ERR CommandId illegal[send[66] recv[65] ]\r\n"});

    start("");
    // Index 18 lies past the command table, so no header can be built and that call ends with the
    // createCommandHead line.
    text = logged([&] { send(IIT_CMD_ONLINE, kDirectionNone); send(18, kDirectionNone); });
    expect_in_order(text, {",CScanAPI::deviceCommandSend Status code[0]\r\n",
                           ",CScanAPI::deviceCommandSend ERR[createCommandHead]\r\n"});
}

TEST_F(TransportLogTest, EscapeLines)
{
    // A block of `n` record bytes for `command`, run with a reply of the same size.
    auto run = [&](DWORD command, DWORD n, bool with_reply = true) {
        // The command id goes at offset 0 and the record length at offset 20; the other fields
        // stay zero. Request and reply have the same size, n plus the fixed overhead.
        Bytes request(n + kDaiEscapeOverhead, 0), reply(request.size());
        std::memcpy(request.data(), &command, 4);
        std::memcpy(request.data() + 20, &n, 4);
        DWORD length = 0;
        auto size = static_cast<DWORD>(request.size());
        return transport->deviceCommandGo(request.data(), size, with_reply ? reply.data() : nullptr, size, &length);
    };
    std::string text = logged([&] {
        run(DAI_CMD_GET_VERSION, 16);
        run(DAI_CMD_IS_PAPER, 4);
        // No command has the number 22, so this call gives the command code error and then
        // E_UNEXPECTED-02.
        run(22, 0);
        run(DAI_CMD_LOCK, 0, false);
        run(DAI_CMD_GET_INFORMATION, 20);
    });
    expect_in_order(text, {",CScanAPI::deviceCommandGoSwitch lpScanParam->command[21]\r\n",
                           ",STI Version = [1][0][0][1]\r\n", ",CScanAPI::deviceCommandSend Status code[0]\r\n",
                           ",CScanAPI::deviceCommandGoSwitch lpScanParam->command[22]\r\n",
                           ",CScanAPI::deviceCommandGoSwitch Command Code ERR\r\n",
                           ",CScanAPI::deviceCommandGo E_UNEXPECTED-02\r\n",
                           ",CScanAPI::deviceCommandGo E_UNEXPECTED-01\r\n"});
    // Absence has to be checked over the whole text, which expect_in_order cannot do.
    EXPECT_EQ(text.find("command[4]"), std::string::npos); // the paper probe is not logged
}

} // namespace
