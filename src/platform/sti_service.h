// The still-image service, in process: the installed devices, and the service's hold on one device
// (its driver module loaded and its driver object made and initialised), through which the
// service's calls reach the driver.
//
// Installed devices are registry keys HKEY_LOCAL_MACHINE\SYSTEM\StillImage\Devices\0000, 0001, ...
// (read up to the first missing key), each with the values
//     DeviceDescription (sz), Vendor (sz), PortName (sz), LocalName (sz),
//     DeviceType (dword; the kind in the high 16 bits, 1 = scanner),
//     DriverModule (sz; a file name is looked for beside libscanplatform.so),
//     ClassId (sz, "{...}": the class of the driver object).
// The key's own name ("0000") is the device's internal name. A missing value takes the default
// device's. Without key 0000 the one default device is a scanner with the internal name "0000", description and local name "TESSIVAR AIO", vendor "KORVALE",
// port "\\.\Usbscan0", driver libwiagate.so and the driver's own class.
#pragma once

#include "platform/api.h"
#include "platform/sti.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::sti {

inline constexpr const char* kDevicesKey = "SYSTEM\\StillImage\\Devices";

struct DeviceEntry {
    std::u16string internal_name;
    std::u16string description;
    std::u16string vendor;
    std::u16string port;
    std::u16string local_name;
    DWORD type = StiDeviceTypeScanner << 16;
    std::string driver; // path of the driver module
    CLSID clsid{};
};

SCAN_PLATFORM_API std::vector<DeviceEntry> installed_devices();

// Modules the service holds loaded now (for tests of loading and unloading).
SCAN_PLATFORM_API std::size_t loaded_driver_modules();

// One device held by the service. Buffers crossing to the driver are copied in and out as a
// process boundary would; nothing larger than the caller's buffer ever comes back.
class SCAN_PLATFORM_API DriverHost {
public:
    // Loads the device's driver module (calling its DllMain on the first load in this process),
    // makes the driver object through the module's class factory and initialises it with a
    // device-control object that answers the port name. A failure of any step is returned and
    // leaves nothing loaded on the module's account.
    static HRESULT open(const DeviceEntry& device, std::unique_ptr<DriverHost>& out);
    // Releases the driver object; the module is unloaded when it says it can be.
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    HRESULT lock();
    HRESULT unlock();
    HRESULT get_capabilities(STI_USD_CAPS* caps);
    HRESULT get_status(STI_DEVICE_STATUS* status);
    HRESULT set_notification_handle(HANDLE event);
    HRESULT escape(STI_RAW_CONTROL_CODE function, const void* in, DWORD in_size, void* out, DWORD out_size,
                   DWORD* written);

    const DeviceEntry& device() const { return device_; }
    // The driver object itself, for tests that call it directly.
    IStiUSD* driver() const { return driver_; }

    struct Module; // a loaded driver module, private to the service

private:
    DriverHost(const DeviceEntry& device, Module* module);
    // Gives one use of the module back; the last one unloads it when the module allows.
    static void release_module(Module* module);

    DeviceEntry device_;
    Module* module_;
    IStiUSD* driver_ = nullptr;
    // The copies of the last escape's buffers, kept so that the next escape of the same size
    // reuses their memory; an escape that finds them in use makes its own.
    std::mutex copies_mutex_;
    std::vector<BYTE> request_copy_, reply_copy_;
};

} // namespace platform::sti
