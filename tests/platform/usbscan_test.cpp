/*
 * Drives an emulated USB scanner port through the Win32 file calls and checks data transfer,
 * time-outs, controls and event waits. The fixture attaches a loop-back device under a port name,
 * the tests open it by that name, and the device is detached afterwards. Written bytes land in the
 * device's queue and come back through reads, while interrupts raised on the device complete or
 * feed the event waits. A manual clock is installed for each test, so time-outs show as simulated
 * milliseconds.
 */
#include "platform/usbscan.h"

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/files.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;
using namespace platform::usb;

namespace {

// A loop-back device: what is written comes back on reads; an empty entry is a zero-length packet.
class Loopback : public Device {
public:
    DWORD bulk_out(std::uint64_t session, const BYTE* data, DWORD size) override
    {
        // The session is noted before the refusal check, so a refused write is recorded as well.
        sessions.push_back(session);
        if (refuse_writes) return ERROR_SEM_TIMEOUT;
        queue.emplace_back(data, data + size);
        return 0;
    }
    BulkInResult bulk_in(std::uint64_t, BYTE* buffer, DWORD size) override
    {
        // An empty queue is silence, which ends in a time-out for ReadFile; an empty entry at the
        // front is a zero-length packet and ends the read with no data.
        if (queue.empty()) return {BulkInResult::Kind::Silent, 0, 0};
        auto& front = queue.front();
        if (front.empty()) {
            queue.pop_front();
            return {BulkInResult::Kind::ZeroLength, 0, 0};
        }
        // A read takes from one entry at most, so it can come back short: after "hello", a read of
        // 3 leaves "lo", and a read of 16 then gets only those 2 bytes.
        DWORD n = std::min<DWORD>(size, static_cast<DWORD>(front.size()));
        std::memcpy(buffer, front.data(), n);
        front.erase(front.begin(), front.begin() + n);
        if (front.empty()) queue.pop_front();
        return {BulkInResult::Kind::Data, n, 0};
    }
    bool pipe_configuration(USBSCAN_PIPE_CONFIGURATION& out) override
    {
        if (!has_configuration) return false;
        out.NumberOfPipes = 3;
        out.PipeInfo[0] = {512, 0x81, 0, UsbdPipeTypeBulk};
        out.PipeInfo[1] = {512, 0x02, 0, UsbdPipeTypeBulk};
        out.PipeInfo[2] = {8, 0x83, 10, UsbdPipeTypeInterrupt};
        return true;
    }
    void interrupt(BYTE first)
    {
        std::array<BYTE, 8> data{};
        data[0] = first;
        raise_interrupt(data);
    }

    std::deque<std::vector<BYTE>> queue;
    std::vector<std::uint64_t> sessions;
    bool has_configuration = true;
    bool refuse_writes = false;
};

class UsbScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = std::make_shared<Loopback>();
        attach_device(u"\\\\.\\Usbscan7", device);
    }
    void TearDown() override { detach_all_devices(); }
    HANDLE open(DWORD flags = FILE_ATTRIBUTE_SYSTEM)
    {
        // Attached as Usbscan7 but opened as USBSCAN7, so each open here also relies on port names
        // ignoring case.
        return CreateFileW(u"\\\\.\\USBSCAN7", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    }

    // Declared before installed, which refers to it, so the clock is built first and destroyed
    // last.
    ManualClock clock;
    ScopedClock installed{clock};
    std::shared_ptr<Loopback> device;
};

TEST_F(UsbScanTest, UnknownPortIsNotFound)
{
    EXPECT_EQ(CreateFileA("\\\\.\\Usbscan9", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(UsbScanTest, BulkPipesAndZeroLengthPackets)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    device->queue.emplace_back(); // zero-length packet
    BYTE buffer[16] = {};
    ASSERT_TRUE(ReadFile(h, buffer, 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    ASSERT_TRUE(ReadFile(h, buffer, 16, &n, nullptr));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::memcmp(buffer, "lo", 2), 0);
    // A read of zero bytes still reaches the device and takes the empty entry off the queue.
    ASSERT_TRUE(ReadFile(h, buffer, 0, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(device->queue.empty());
    CloseHandle(h);
}

TEST_F(UsbScanTest, TimeOutsRunOnTheClock)
{
    HANDLE h = open();
    // Seconds, read first and write second: the clock stands at 10000 ms after the silent read and
    // at 12000 ms after the refused write.
    USBSCAN_TIMEOUT timeouts{10, 2, 0};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_SET_TIMEOUT, &timeouts, sizeof timeouts, nullptr, 0, &returned, nullptr));
    USBSCAN_TIMEOUT seen{};
    ASSERT_TRUE(handle_timeouts(h, seen));
    EXPECT_EQ(seen.TimeoutRead, 10u);

    BYTE buffer[8];
    // Starts at 99 so that the 0 checked below must have been stored by the failing ReadFile.
    DWORD n = 99;
    EXPECT_FALSE(ReadFile(h, buffer, 8, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(clock.now_ms(), 10000u);

    device->refuse_writes = true;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(clock.now_ms(), 12000u);
    CloseHandle(h);
}

TEST_F(UsbScanTest, PipeConfigurationRecord)
{
    HANDLE h = open();
    USBSCAN_PIPE_CONFIGURATION configuration{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, &configuration, sizeof configuration,
                                &returned, nullptr));
    // The whole fixed-size record comes back, a 4-byte count and eight 8-byte pipe entries,
    // although the device fills only three.
    EXPECT_EQ(returned, 68u);
    EXPECT_EQ(configuration.NumberOfPipes, 3u);
    EXPECT_EQ(configuration.PipeInfo[2].PipeType, UsbdPipeTypeInterrupt);
    device->has_configuration = false;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, &configuration, sizeof configuration,
                                 &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(h, 0x80002000u, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(h);
}

TEST_F(UsbScanTest, OverlappedEventWaitCompletesAndCancels)
{
    HANDLE h = open(FILE_ATTRIBUTE_SYSTEM | FILE_FLAG_OVERLAPPED);
    // Manual-reset and unsignalled at the start: it stays set once a wait completes, so it must be
    // reset before the next wait is armed.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    BYTE data[8] = {};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, data, 8, &returned, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(pending_event_waits(u"usbscan7"), 1u);
    device->interrupt(0x42);
    EXPECT_TRUE(is_event_signalled(event));
    EXPECT_EQ(data[0], 0x42);
    EXPECT_EQ(overlapped.Internal, 0u);

    // Re-armed, then cancelled through the control with the event pipe selector.
    ResetEvent(event);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, data, 8, &returned, &overlapped));
    // The cancel request has its own OVERLAPPED but shares the event. The signalled event alone
    // therefore doesn't tell which request finished; the aborted status in overlapped.Internal
    // does.
    OVERLAPPED cancel{};
    cancel.hEvent = event;
    DWORD pipe = EVENT_PIPE;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_CANCEL_IO, &pipe, sizeof pipe, nullptr, 0, &returned, &cancel));
    EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(overlapped.Internal, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(pending_event_waits(u"usbscan7"), 0u);

    // An event raised while nobody waits is kept for the next wait.
    device->interrupt(0x07);
    ResetEvent(event);
    // The kept event makes the call succeed at once, even on an overlapped handle. That uses it
    // up, so the wait after this one is left pending again.
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, data, 8, &returned, &overlapped));
    EXPECT_EQ(data[0], 0x07);

    // CancelIo drops an armed wait too.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, data, 8, &returned, &overlapped));
    EXPECT_TRUE(CancelIo(h));
    EXPECT_EQ(pending_event_waits(u"usbscan7"), 0u);
    CloseHandle(event);
    CloseHandle(h);
}

TEST_F(UsbScanTest, EachHandleIsItsOwnSession)
{
    HANDLE a = open(), b = open();
    DWORD n;
    WriteFile(a, "1", 1, &n, nullptr);
    WriteFile(b, "2", 1, &n, nullptr);
    ASSERT_EQ(device->sessions.size(), 2u);
    EXPECT_NE(device->sessions[0], device->sessions[1]);
    CloseHandle(a);
    CloseHandle(b);
}

} // namespace
