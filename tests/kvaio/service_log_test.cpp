// The driver's debug log as the service's process configures it: registry values set by the host
// reach the loaded module, and the lock, status and notification methods write their lines.
#include "service_fixture.h"

#include "platform/event.h"
#include "platform/module.h"

#include <cstdio>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace platform;

namespace {

// The log's messages without the time, process and thread in front of each.
std::string messages(const std::string& path)
{
    // Binary mode keeps the bytes as written, because the pairs taken apart below would shift if a
    // line end were translated.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string text;
    // Each character takes two bytes and the first holds its ASCII code, so every second byte is
    // dropped; an odd byte at the end is ignored, so 5 bytes give 2 characters.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i]);
    static const std::string prefix = "dd/dd dd:dd:dd.ddd,dddddddddd,dddddddddd,"; // d: a digit
    auto prefix_at = [&](std::size_t at) {
        // This check comes first because the loop reads text[at + i] for the whole prefix length.
        if (at + prefix.size() > text.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = text[at + i];
            // The cast matters because isdigit is undefined for a negative char, which a byte
            // above 0x7F can be.
            if (prefix[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != prefix[i]) return false;
        }
        return true;
    };
    std::string out;
    // The prefix is looked for at every position, not just after a line end, so one that follows a
    // message without a newline is removed too.
    for (std::size_t at = 0; at < text.size();) {
        if (prefix_at(at)) {
            at += prefix.size();
            continue;
        }
        out.push_back(text[at++]);
    }
    return out;
}

TEST_F(ServiceTest, DriverLogsLockStatusAndNotification)
{
    scan_test::TempDir logs;
    // Both values must be set before open(), because the first expected lines are written while
    // the module is being loaded.
    registry::set_dword(HKEY_LOCAL_MACHINE, "Software\\Korvale\\Tessivar", "DebugLogSwitch", 1);
    registry::set_string(HKEY_LOCAL_MACHINE, "Software\\Korvale\\Tessivar", "DebugLogPath", logs.path());
    ASSERT_EQ(open(), S_OK);
    EXPECT_EQ(host->lock(), S_OK);
    // The refused second lock logs its result without a LockDeviceForMutex line, while the refused
    // second unlock below still logs UnlockDeviceForMutex; the expected text relies on both.
    EXPECT_EQ(host->lock(), static_cast<HRESULT>(0x80070021u));
    EXPECT_EQ(host->unlock(), S_OK);
    EXPECT_EQ(host->unlock(), E_INVALIDARG);
    STI_DEVICE_STATUS status{};
    status.StatusMask = STI_DEVSTATUS_ONLINE_STATE;
    EXPECT_EQ(host->get_status(&status), S_OK);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(host->set_notification_handle(event), S_OK);
    host.reset(); // the destructor cancels the armed wait; the module unloads and closes its log
    // The event is closed only after the driver has gone, since the armed wait refers to it until
    // then.
    CloseHandle(event);

    std::string log = messages(logs.path("WGTRACE.log"));
    // Each entry must appear as one unbroken run, with its exact spelling and its own mix of \n
    // and \r\n; other lines may stand between two entries.
    const char* expected[] = {
        "AIO DllMain DLL_PROCESS_ATTACH Called.\r\n"
        "CWIADeviceClassFactory::CWIADeviceClassFactory Called.\r\n"
        "CWIADevice::CWIADevice() \r\n",
        "GetMyDevicePortName : \\\\.\\Usbscan0\n",
        "INFO: CWIADevice::LockDevice\r\n"
        "INFO: LockDeviceForMutex \r\n"
        "CWIADevice::LockDevice result [0x0]\r\n"
        "INFO: CWIADevice::LockDevice\r\n"
        "CWIADevice::LockDevice result [0x80070021]\r\n"
        "INFO: CWIADevice::UnLockDevice[0]\r\n"
        "INFO: UnlockDeviceForMutex \r\n"
        "INFO: CWIADevice::UnLockDevice[0]\r\n"
        "INFO: UnlockDeviceForMutex \r\n"
        "CWIADevice::GetStatus\r\n"
        "CScanAPI::DeviceOnline\r\n",
        "CWIADevice::GetStatus DeviceOnline [0] Statuscode[0]\r\n"
        "CWIADevice::GetStatus dwOnlineState[0x00000001] \r\n",
        "-->>bResult :Code=0x0\n",
        "** IStiUSD::SetNotificationHandle: 0x0\r\n"
        "-->>if FALSE\n"
        "Event caneliing...Event canelled\n"
        "CWIADevice::~CWIADevice() \r\n",
        "AIO DllMain DLL_PROCESS_DETACH Called.\r\n",
    };
    std::size_t at = 0;
    for (const char* part : expected) {
        std::size_t found = log.find(part, at);
        // Stopping here also keeps the next search valid, because adding a length to npos would
        // wrap around to a small offset.
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ":\n" << part << "\nlog:\n" << log;
        at = found + std::strlen(part);
    }
}

} // namespace

namespace {

// The locale file is the module's path with the user's abbreviated language name in place of its
// extension.
TEST_F(ServiceTest, DriverFindsItsLocaleFile)
{
    scan_test::TempDir logs;
    registry::set_dword(HKEY_LOCAL_MACHINE, "Software\\Korvale\\Tessivar", "DebugLogSwitch", 1);
    registry::set_string(HKEY_LOCAL_MACHINE, "Software\\Korvale\\Tessivar", "DebugLogPath", logs.path());
    // The test expects the locale xx_QQ to be shortened to XXQ, next to the module.
    std::string locale_file = platform_library_directory() + "/libwiagate.XXQ";
    setenv("LC_ALL", "xx_QQ", 1);
    ASSERT_EQ(open(), S_OK);
    // Dropping the host unloads the module, so the next open() loads it afresh and looks for the
    // file again.
    host.reset();
    scan_test::write_file(locale_file, std::string("strings"));
    ASSERT_EQ(open(), S_OK);
    host.reset();
    // The file lies beside the module and not in the temporary folder, so it has to be removed by
    // hand.
    std::remove(locale_file.c_str());
    unsetenv("LC_ALL");

    std::string log = messages(logs.path("WGTRACE.log"));
    // Both loads write to the same log, so the message of the first, made without the file, must
    // come before that of the second.
    std::size_t missing = log.find("Not found locale file. I use internal resource.\r\n");
    std::size_t found = log.find("Found locale file: " + locale_file + "\r\n");
    EXPECT_NE(missing, std::string::npos);
    EXPECT_NE(found, std::string::npos);
    EXPECT_LT(missing, found);
}

} // namespace
