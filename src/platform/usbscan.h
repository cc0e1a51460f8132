// The USB still-image kernel driver: a device opened by its port name ("\\.\Usbscan0") through
// CreateFileA/W. ReadFile and WriteFile on the handle carry the bulk-in and bulk-out pipes; four I/O
// controls set the pipe time-outs, report the pipe configuration, wait for an interrupt-pipe event
// (overlapped) and cancel I/O. What answers is a Device attached under the port name; the
// simulated scanner is one.
//
// Time-outs: a read that finds the device silent waits the handle's read time-out on the installed
// clock and then fails with ERROR_SEM_TIMEOUT; a write the device does not take likewise waits the
// write time-out. A time-out of 0 means no limit; since an attached device answers synchronously,
// a silent device then fails the request at once instead of blocking for ever. New handles start
// with {30, 30, 0} seconds.
#pragma once

#include "platform/api.h"
#include "platform/handles.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::usb {

constexpr DWORD IOCTL_CANCEL_IO = 0x80002004u;
constexpr DWORD IOCTL_WAIT_ON_DEVICE_EVENT = 0x80002008u;
constexpr DWORD IOCTL_GET_PIPE_CONFIGURATION = 0x80002028u;
constexpr DWORD IOCTL_SET_TIMEOUT = 0x8000202Cu;

// Pipe selector of IOCTL_CANCEL_IO.
constexpr DWORD EVENT_PIPE = 0;
constexpr DWORD READ_DATA_PIPE = 1;
constexpr DWORD WRITE_DATA_PIPE = 2;
constexpr DWORD ALL_PIPE = 3;

// USB pipe types of the configuration record.
constexpr std::uint32_t UsbdPipeTypeControl = 0;
constexpr std::uint32_t UsbdPipeTypeIsochronous = 1;
constexpr std::uint32_t UsbdPipeTypeBulk = 2;
constexpr std::uint32_t UsbdPipeTypeInterrupt = 3;

constexpr std::size_t USBSCAN_MAX_PIPES = 8;

// Seconds.
struct USBSCAN_TIMEOUT {
    ULONG TimeoutRead;
    ULONG TimeoutWrite;
    ULONG TimeoutEvent;
};
static_assert(sizeof(USBSCAN_TIMEOUT) == 12);

struct USBSCAN_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    std::uint32_t PipeType;
};
static_assert(sizeof(USBSCAN_PIPE_INFORMATION) == 8);

struct USBSCAN_PIPE_CONFIGURATION {
    ULONG NumberOfPipes;
    USBSCAN_PIPE_INFORMATION PipeInfo[USBSCAN_MAX_PIPES];
};
static_assert(sizeof(USBSCAN_PIPE_CONFIGURATION) == 68);

// What one bulk-in read found.
struct BulkInResult {
    enum class Kind {
        Data,       // `count` bytes (0 for a zero-length read that found no packet to take)
        ZeroLength, // a zero-length packet was taken
        Silent,     // nothing to deliver: the read runs into its time-out
        Failed,     // an I/O error; `error` is the Win32 code
    };
    Kind kind = Kind::Silent;
    DWORD count = 0;
    DWORD error = 0;
};

struct PortState;

// The device side. Calls come from the threads of the handle's users, one request at a time per
// handle; `session` tells handles apart (each open gives a new one).
class SCAN_PLATFORM_API Device {
public:
    virtual ~Device() = default;

    // One write on the bulk-out pipe. 0 when taken; ERROR_SEM_TIMEOUT when the device does not take
    // it (the layer waits the write time-out); any other Win32 error fails the write at once.
    virtual DWORD bulk_out(std::uint64_t session, const BYTE* data, DWORD size) = 0;
    // One read on the bulk-in pipe of at most `size` bytes into `buffer`.
    virtual BulkInResult bulk_in(std::uint64_t session, BYTE* buffer, DWORD size) = 0;
    // False when the kernel driver refuses the request.
    virtual bool pipe_configuration(USBSCAN_PIPE_CONFIGURATION& out) = 0;
    virtual bool accept_timeouts(const USBSCAN_TIMEOUT&) { return true; }
    // False when the kernel driver refuses event requests (arming and cancelling a wait).
    virtual bool accept_event_wait() { return true; }
    virtual void session_closed(std::uint64_t) {}

protected:
    // Delivers an 8-byte interrupt-pipe event to the oldest pending wait, or keeps it for the next
    // wait when none is pending. Does nothing while the device is not attached.
    void raise_interrupt(const std::array<BYTE, 8>& event);

private:
    friend void attach_device(std::u16string_view, std::shared_ptr<Device>);
    friend void detach_device(std::u16string_view);
    friend void detach_all_devices();
    std::weak_ptr<PortState> port_;
};

// Port names compare without regard to ASCII case, with or without the "\\.\" prefix.
//
// When a port is first opened and nothing was ever attached in this process, the layer attaches
// the simulated scanners: it loads libscansim.so (the path in SCAN_SIM_LIBRARY, else the file
// beside libscanplatform.so) and calls its scan_sim_attach_default, which installs the scanners
// that the file named by SCAN_SIM_CONFIG describes, or one default scanner on "\\.\Usbscan0"
// (docs/simulator.md).
void attach_device(std::u16string_view port, std::shared_ptr<Device> device);
void detach_device(std::u16string_view port);
void detach_all_devices();

// Used by CreateFileA/W for "\\.\" names: ERROR_FILE_NOT_FOUND when no device is attached.
HANDLE open_device(const std::u16string& name, DWORD access, DWORD disposition, DWORD flags);

// Test views of a device handle: its time-outs, and the number of armed event waits on a port.
bool handle_timeouts(HANDLE handle, USBSCAN_TIMEOUT& out);
std::size_t pending_event_waits(std::u16string_view port);

} // namespace platform::usb
