/*
 * Lists the installed devices from the registry and hosts their drivers in the calling process.
 * DriverHost::open turns a device entry into a library path, finds that library in a process-wide
 * table or loads it, gets a driver from its class factory and initializes it; later calls on the
 * host go to that driver. Hosts with the same path share one module, whose use count is guarded by
 * the table's mutex. A host's destructor releases the driver before the module, because giving up
 * the last use may unload the driver's code.
 */
#include "platform/sti_service.h"

#include "platform/com_object.h"
#include "platform/module.h"
#include "platform/text.h"
#include "wiagate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <new>

namespace platform::sti {

namespace {

// Reported by DriverHost::open as HRESULTs; 126, for example, becomes 0x8007007E.
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;

using DllMainFn = BOOL (*)(HINSTANCE, DWORD, void*);

// Serves twice: as the only device when the registry lists none, and as the starting values that
// read_device overrides. A change here therefore also reaches registry devices that leave a value
// out.
DeviceEntry default_device()
{
    DeviceEntry entry;
    entry.internal_name = u"0000";
    entry.description = u"TESSIVAR AIO";
    entry.vendor = u"KORVALE";
    entry.port = u"\\\\.\\Usbscan0";
    entry.local_name = u"TESSIVAR AIO";
    entry.type = StiDeviceTypeScanner << 16;
    entry.driver = WIAGATE_MODULE_NAME;
    entry.clsid = CLSID_WiaGateDevice;
    return entry;
}

// The first query, without a buffer, yields type and size; the second fetches the bytes. On false,
// `out` is untouched, which is how callers keep their defaults. The spare zero byte and strnlen
// bound the text even if the data carried no terminator.
bool query_string(HKEY key, const char* name, std::string& out)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    std::vector<BYTE> data(size + 1, 0);
    if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return false;
    out.assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), size));
    return true;
}

void query_wide(HKEY key, const char* name, std::u16string& out)
{
    std::string text;
    if (query_string(key, name, text)) out = utf8_to_utf16(text);
}

DeviceEntry read_device(HKEY key, const std::string& internal_name)
{
    DeviceEntry entry = default_device();
    entry.internal_name = utf8_to_utf16(internal_name);
    query_wide(key, "DeviceDescription", entry.description);
    query_wide(key, "Vendor", entry.vendor);
    query_wide(key, "PortName", entry.port);
    query_wide(key, "LocalName", entry.local_name);
    // A value of another type, or one too large for a DWORD, leaves the default type in place. The
    // device type sits in the high half: 0x00020000 means type 2, a digital camera.
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key, "DeviceType", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
        entry.type = value;
    query_string(key, "DriverModule", entry.driver);
    std::string clsid;
    if (query_string(key, "ClassId", clsid)) guid_from_string(clsid.c_str(), entry.clsid);
    return entry;
}

// A name with a slash is used as it stands. Any other gets the library directory in front, so
// dlopen receives a path and does not go through its search list.
std::string module_path(const std::string& driver)
{
    if (driver.find('/') != std::string::npos) return driver;
    return platform_library_directory() + "/" + driver;
}

// Calls into a driver object as the service makes them: a reference-counted device-control object
// answering the port name.
class DeviceControl final : public ComObject<IStiDeviceControl> {
public:
    explicit DeviceControl(std::u16string port) : port_(std::move(port)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override { return query(riid, IID_IStiDeviceControl, object); }
    HRESULT Initialize(DWORD, DWORD, const char16_t*, DWORD) override { return S_OK; }
    HRESULT RawReadData(void*, DWORD*, OVERLAPPED*) override { return E_NOTIMPL; }
    HRESULT RawWriteData(void*, DWORD, OVERLAPPED*) override { return E_NOTIMPL; }
    HRESULT RawReadCommand(void*, DWORD*, OVERLAPPED*) override { return E_NOTIMPL; }
    HRESULT RawWriteCommand(void*, DWORD, OVERLAPPED*) override { return E_NOTIMPL; }
    HRESULT RawDeviceControl(DWORD, void*, DWORD, void*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetLastError(DWORD* error) override
    {
        if (!error) return E_INVALIDARG;
        *error = 0;
        return S_OK;
    }
    // `size` counts characters with the terminator: the default port has 12, so 13 is the smallest
    // size that succeeds.
    HRESULT GetMyDevicePortName(char16_t* path, DWORD size) override
    {
        if (!path) return E_INVALIDARG;
        if (port_.size() + 1 > size) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(path, port_.c_str(), (port_.size() + 1) * sizeof(char16_t));
        return S_OK;
    }
    HRESULT GetMyDeviceHandle(HANDLE*) override { return E_NOTIMPL; }
    HRESULT GetMyDeviceOpenMode(DWORD* mode) override
    {
        if (!mode) return E_INVALIDARG;
        *mode = STI_DEVICE_CREATE_BOTH;
        return S_OK;
    }
    HRESULT WriteToErrorLog(DWORD, const char16_t*, DWORD) override { return S_OK; }

private:
    std::u16string port_;
};

} // namespace

// A driver module loaded by the service, shared by every host of its devices.
struct DriverHost::Module {
    std::string path;
    void* library = nullptr;
    // Optional, unlike the two entry points below; open and release_module skip the attach and
    // detach calls when it is null.
    DllMainFn main = nullptr;
    LPFNGETCLASSOBJECT get_class_object = nullptr;
    LPFNCANUNLOADNOW can_unload_now = nullptr;
    // Number of hosts holding the module, changed only under the table's mutex. It can be 0 while
    // the module stays loaded, if the library declined to unload.
    std::size_t users = 0;
};

namespace {

// The map owns the modules through pointers, so a Module's address stays valid while other entries
// come and go. Hosts rely on this for their raw pointers.
struct ModuleTable {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<DriverHost::Module>> modules;
};

ModuleTable& module_table()
{
    static ModuleTable table;
    return table;
}

} // namespace

std::size_t loaded_driver_modules()
{
    ModuleTable& table = module_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    return table.modules.size();
}

// Key names run from 0000 to 9999 and the first one missing ends the list: with 0000, 0001 and
// 0003 present, only two devices are found.
std::vector<DeviceEntry> installed_devices()
{
    std::vector<DeviceEntry> devices;
    for (unsigned index = 0; index <= 9999; ++index) {
        char name[8];
        std::snprintf(name, sizeof name, "%04u", index);
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kDevicesKey) + "\\" + name).c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            break;
        devices.push_back(read_device(key, name));
        RegCloseKey(key);
    }
    if (devices.empty()) devices.push_back(default_device());
    return devices;
}

DriverHost::DriverHost(const DeviceEntry& device, Module* module) : device_(device), module_(module) {}

// On failure `out` stays empty. Once the host exists, each early return destroys it, and its
// destructor undoes what was done so far, whether or not a driver was created.
HRESULT DriverHost::open(const DeviceEntry& device, std::unique_ptr<DriverHost>& out)
{
    out.reset();
    std::string path = module_path(device.driver);
    Module* module = nullptr;
    {
        ModuleTable& table = module_table();
        // Held through dlopen and DllMain so that two threads cannot both load and attach the same
        // path. The block ends before the host is made, because release_module locks this same
        // non-recursive mutex.
        std::lock_guard<std::mutex> guard(table.mutex);
        auto found = table.modules.find(path);
        if (found != table.modules.end()) {
            module = found->second.get();
        } else {
            auto loaded = std::make_unique<Module>();
            loaded->path = path;
            loaded->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!loaded->library) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
            loaded->main = reinterpret_cast<DllMainFn>(dlsym(loaded->library, "DllMain"));
            loaded->get_class_object =
                reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(loaded->library, "DllGetClassObject"));
            loaded->can_unload_now = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(loaded->library, "DllCanUnloadNow"));
            if (!loaded->get_class_object || !loaded->can_unload_now) {
                dlclose(loaded->library);
                return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
            }
            if (loaded->main &&
                !loaded->main(module_from_address(reinterpret_cast<const void*>(loaded->main)), DLL_PROCESS_ATTACH,
                              nullptr)) {
                dlclose(loaded->library);
                return HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED);
            }
            module = loaded.get();
            table.modules.emplace(path, std::move(loaded));
        }
        // Counted while still under the lock; otherwise another host's release could unload the
        // module before this one is registered as a user.
        ++module->users;
    }
    std::unique_ptr<DriverHost> host(new (std::nothrow) DriverHost(device, module));
    // Without a host there is no destructor to give the use back, so it is done by hand.
    if (!host) {
        release_module(module);
        return E_OUTOFMEMORY;
    }

    IClassFactory* factory = nullptr;
    HRESULT hr = module->get_class_object(device.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    void* driver = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IStiUSD, &driver);
    factory->Release();
    if (FAILED(hr)) return hr;
    host->driver_ = static_cast<IStiUSD*>(driver);

    auto* control = new (std::nothrow) DeviceControl(device.port);
    if (!control) return E_OUTOFMEMORY;
    hr = host->driver_->Initialize(control, STI_VERSION, nullptr);
    // Drops this function's own reference whether or not Initialize succeeded; a driver that keeps
    // the control object needs a reference of its own.
    control->Release();
    if (FAILED(hr)) return hr;
    out = std::move(host);
    return S_OK;
}

// Ends one use. Only the last one asks the library whether it may go; if it declines, the module
// stays in the table and the next open reuses it without a second attach. Detach must precede
// dlclose, and the erase comes last because it destroys the Module. Library code called here runs
// under the table's mutex, so it must not open or destroy a host.
void DriverHost::release_module(Module* module)
{
    ModuleTable& table = module_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    if (--module->users != 0 || module->can_unload_now() != S_OK) return;
    if (module->main)
        module->main(module_from_address(reinterpret_cast<const void*>(module->main)), DLL_PROCESS_DETACH, nullptr);
    dlclose(module->library);
    table.modules.erase(module->path);
}

DriverHost::~DriverHost()
{
    if (driver_) driver_->Release();
    release_module(module_);
}

HRESULT DriverHost::lock() { return driver_->LockDevice(); }

HRESULT DriverHost::unlock() { return driver_->UnLockDevice(); }

// The driver works on a local copy, never on the caller's memory. The copy goes in first, so the
// driver sees the caller's fields, and comes back even when the call fails. Null is passed through
// as null.
HRESULT DriverHost::get_capabilities(STI_USD_CAPS* caps)
{
    STI_USD_CAPS copy{};
    if (caps) copy = *caps;
    HRESULT hr = driver_->GetCapabilities(caps ? &copy : nullptr);
    if (caps) *caps = copy;
    return hr;
}

HRESULT DriverHost::get_status(STI_DEVICE_STATUS* status)
{
    STI_DEVICE_STATUS copy{};
    if (status) copy = *status;
    HRESULT hr = driver_->GetStatus(status ? &copy : nullptr);
    if (status) *status = copy;
    return hr;
}

HRESULT DriverHost::set_notification_handle(HANDLE event) { return driver_->SetNotificationHandle(event); }

HRESULT DriverHost::escape(STI_RAW_CONTROL_CODE function, const void* in, DWORD in_size, void* out, DWORD out_size,
                           DWORD* written)
{
    // Uses the host's kept buffers when they are free, saving allocations. If another call has
    // them, this one takes its own buffers instead of waiting. The lock lasts until return because
    // the driver and the copy back still use the buffers.
    std::unique_lock<std::mutex> kept(copies_mutex_, std::try_to_lock);
    std::vector<BYTE> own_request, own_reply;
    std::vector<BYTE>& request = kept.owns_lock() ? request_copy_ : own_request;
    std::vector<BYTE>& reply = kept.owns_lock() ? reply_copy_ : own_reply;
    try {
        if (in) request.assign(static_cast<const BYTE*>(in), static_cast<const BYTE*>(in) + in_size);
        if (out) reply.assign(out_size, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    DWORD actual = 0;
    HRESULT hr = driver_->Escape(function, in ? request.data() : nullptr, in_size, out ? reply.data() : nullptr,
                                 out_size, written ? &actual : nullptr);
    // Limits the driver's count to the caller's buffer: with out_size 16, a reported 20 copies 16
    // bytes and a reported 4 copies 4. The caller is told the limited number.
    DWORD back = std::min(actual, out ? out_size : 0u);
    if (back) std::memcpy(out, reply.data(), back);
    if (written) *written = back;
    return hr;
}

} // namespace platform::sti
