// The driver as the still-image service runs it: loaded with dlopen, made through its class
// factory, initialised against a simulated scanner, then locked, queried and notified.
#include "service_fixture.h"

#include "CScanAPI.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/named_mutex.h"

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using platform::sti::DriverHost;

namespace {

constexpr HRESULT kHeldElsewhere = static_cast<HRESULT>(0x80070021u);
constexpr HRESULT kNotReady = static_cast<HRESULT>(0x80070015u);

TEST_F(ServiceTest, LoadsInitialisesAndUnloadsTheDriver)
{
    ASSERT_EQ(sti::loaded_driver_modules(), 0u);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(open(), S_OK);
        EXPECT_EQ(sti::loaded_driver_modules(), 1u);
        STI_USD_CAPS caps{};
        EXPECT_EQ(host->get_capabilities(&caps), S_OK);
        EXPECT_EQ(caps.dwVersion, 2u);
        EXPECT_EQ(caps.dwGenericCaps, STI_GENCAP_NOTIFICATIONS);
        EXPECT_EQ(host->driver()->DeviceReset(), S_FALSE);
        STI_DIAG diag{};
        std::memset(&diag.sErrorInfo, 0xFF, sizeof diag.sErrorInfo);
        diag.dwBasicDiagCode = 77;
        EXPECT_EQ(host->driver()->Diagnostic(&diag), S_OK);
        EXPECT_EQ(diag.sErrorInfo.dwGenericError, 0u);
        EXPECT_EQ(diag.sErrorInfo.szExtendedErrorText[254], 0);
        EXPECT_EQ(diag.dwBasicDiagCode, 77u);
        EXPECT_EQ(host->get_capabilities(nullptr), E_INVALIDARG);
        host.reset();
        EXPECT_EQ(sti::loaded_driver_modules(), 0u) << "round " << round;
    }
}

TEST_F(ServiceTest, InitializeRefusesWhatItCannotUse)
{
    EXPECT_EQ(open(u"\\\\.\\Usbscan7"), kNotReady);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(sti::loaded_driver_modules(), 0u);

    install("interrupt_pipe = 0");
    EXPECT_EQ(open(), kNotReady);

    // The scanner lock held by someone else makes the pipe clean-up, and so Initialize, fail.
    install("");
    HANDLE other = CreateMutexA(nullptr, FALSE, "Global\\TESSIVAR_AIO");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    EXPECT_EQ(open(), kHeldElsewhere);
    ReleaseMutex(other);
    CloseHandle(other);
    EXPECT_EQ(open(), S_OK);
    EXPECT_EQ(sti::loaded_driver_modules(), 1u);
}

TEST_F(ServiceTest, LockIsOneHolderPerProcess)
{
    ASSERT_EQ(open(), S_OK);
    std::unique_ptr<DriverHost> second;
    ASSERT_EQ(DriverHost::open(device(u"\\\\.\\Usbscan1"), second), S_OK);

    EXPECT_EQ(host->unlock(), E_INVALIDARG);
    EXPECT_EQ(host->lock(), S_OK);
    EXPECT_EQ(host->lock(), kHeldElsewhere);
    EXPECT_EQ(second->lock(), kHeldElsewhere);
    // The lock belongs to the process, not to the object that took it.
    EXPECT_EQ(second->unlock(), S_OK);
    EXPECT_EQ(host->unlock(), E_INVALIDARG);
    EXPECT_EQ(second->lock(), S_OK);
    EXPECT_EQ(second->unlock(), S_OK);
}

// The child process takes the lock, gives it back, takes it again and ends without giving it back;
// the parent is refused while the child holds it and gets it otherwise.
TEST_F(ServiceTest, LockIsOneHolderAcrossProcesses)
{
    ASSERT_EQ(open(), S_OK);
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto say = [&](char c) { return write(to_parent[1], &c, 1) == 1; };
        auto hear = [&] {
            char c = 0;
            return read(to_child[0], &c, 1) == 1;
        };
        bool ok = host->lock() == S_OK && say('L') && hear() && host->unlock() == S_OK && say('U') && hear() &&
                  host->lock() == S_OK && say('L') && hear();
        _exit(ok ? 0 : 1);
    }
    auto hear = [&] {
        char c = 0;
        return read(to_parent[0], &c, 1) == 1 ? c : '?';
    };
    auto say = [&] {
        char c = 'x';
        ASSERT_EQ(write(to_child[1], &c, 1), 1);
    };
    ASSERT_EQ(hear(), 'L');
    EXPECT_EQ(host->lock(), kHeldElsewhere);
    say();
    ASSERT_EQ(hear(), 'U');
    EXPECT_EQ(host->lock(), S_OK);
    EXPECT_EQ(host->unlock(), S_OK);
    say();
    ASSERT_EQ(hear(), 'L');
    EXPECT_EQ(host->lock(), kHeldElsewhere);
    say();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child ended holding the lock: the lock is free again.
    EXPECT_EQ(host->lock(), S_OK);
    EXPECT_EQ(host->unlock(), S_OK);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

TEST_F(ServiceTest, StatusFollowsTheScannersAnswerToOnline)
{
    struct Case {
        const char* settings;
        DWORD online;
    };
    const Case cases[] = {
        {"", 0x01},
        {"fault = ONLINE check key=2 asc=4 ascq=0x90", 0x21},   // paper problem
        {"fault = ONLINE check key=3 asc=0x3B ascq=0x80", 0x11}, // paper jam
        {"fault = ONLINE check key=6 asc=0x29 ascq=0", 0x01},   // power on
        {"fault = ONLINE check key=5 asc=0x24 ascq=0", 0x40},
        {"fault = ONLINE check key=2 asc=4 ascq=0x90 length=18", 0x40}, // unusable sense
        {"fault = ONLINE count=0 busy", 0x40},
        {"fault = ONLINE conflict", 0x40},
        {"fault = ONLINE status=4", 0x40},
        {"fault = ONLINE silent", 0x40},
        {"fault = ONLINE client=1", 0x40},
    };
    for (const Case& c : cases) {
        install(c.settings);
        ASSERT_EQ(open(), S_OK) << c.settings;
        STI_DEVICE_STATUS status{};
        status.dwSize = sizeof status;
        status.StatusMask = STI_DEVSTATUS_ONLINE_STATE;
        status.dwHardwareStatusCode = 0x1234;
        EXPECT_EQ(host->get_status(&status), S_OK) << c.settings;
        EXPECT_EQ(status.dwOnlineState, c.online) << c.settings;
        EXPECT_EQ(status.dwHardwareStatusCode, 0x1234u) << c.settings;
    }

    install("");
    ASSERT_EQ(open(), S_OK);
    STI_DEVICE_STATUS status{};
    status.StatusMask = STI_DEVSTATUS_EVENTS_STATE;
    status.dwOnlineState = 0xABCD;
    scanners[0]->clear_trace();
    EXPECT_EQ(host->get_status(&status), S_OK);
    EXPECT_EQ(status.dwOnlineState, 0xABCDu);
    EXPECT_TRUE(scanners[0]->commands().empty());
    EXPECT_EQ(host->get_status(nullptr), E_INVALIDARG);
}

TEST_F(ServiceTest, NotificationIsArmedDeliveredAndCancelled)
{
    ASSERT_EQ(open(), S_OK);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);

    clock.clear_records();
    EXPECT_EQ(host->set_notification_handle(event), S_OK);
    EXPECT_FALSE(is_event_signalled(event));
    EXPECT_EQ(usb::pending_event_waits(u"\\\\.\\Usbscan0"), 1u);
    scanners[0]->raise_event({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(is_event_signalled(event));
    EXPECT_EQ(usb::pending_event_waits(u"\\\\.\\Usbscan0"), 0u);

    // Armed again, then cancelled: the wait goes away at once.
    EXPECT_EQ(host->set_notification_handle(event), S_OK);
    EXPECT_EQ(usb::pending_event_waits(u"\\\\.\\Usbscan0"), 1u);
    EXPECT_EQ(host->set_notification_handle(INVALID_HANDLE_VALUE), S_OK);
    EXPECT_EQ(usb::pending_event_waits(u"\\\\.\\Usbscan0"), 0u);
    EXPECT_TRUE(clock.waits().empty());

    // An event raised with nothing armed is kept for the next wait, which completes at once.
    scanners[0]->raise_event({9, 9, 9, 9, 9, 9, 9, 9});
    EXPECT_EQ(host->set_notification_handle(event), S_OK);
    EXPECT_TRUE(is_event_signalled(event));

    // Armed when the driver object goes: its destructor cancels the wait.
    EXPECT_EQ(host->set_notification_handle(event), S_OK);
    host.reset();
    EXPECT_EQ(usb::pending_event_waits(u"\\\\.\\Usbscan0"), 0u);
    EXPECT_TRUE(clock.waits().empty());
    CloseHandle(event);
}

// A wait the kernel driver refused leaves nothing armed: cancelling it (also from the destructor)
// waits for nothing.
TEST_F(ServiceTest, RefusedNotificationLeavesNothingToCancel)
{
    install("accept_event_wait = 0");
    ASSERT_EQ(open(), S_OK);
    clock.clear_records();
    std::uint64_t start = clock.now_ms();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(host->set_notification_handle(event), static_cast<HRESULT>(0x80070001u));
    EXPECT_EQ(host->set_notification_handle(nullptr), S_OK);
    EXPECT_EQ(host->set_notification_handle(event), static_cast<HRESULT>(0x80070001u));
    host.reset();
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_EQ(clock.now_ms(), start);
    CloseHandle(event);
}

} // namespace
