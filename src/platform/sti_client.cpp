// The still-image client: the still-image object lists the installed devices and makes device
// objects, each of which holds its device through the service (sti_service.h).
#include "platform/com_object.h"
#include "platform/sti.h"
#include "platform/sti_service.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::sti {

namespace {

// Owns its host outright: destroying the device object destroys the host, which releases the
// driver and gives up its use of the module.
class StiDevice final : public ComObject<IStiDevice> {
public:
    explicit StiDevice(std::unique_ptr<DriverHost> host) : host_(std::move(host)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override { return query(riid, IID_IStiDevice, object); }
    HRESULT LockDevice(DWORD) override { return host_->lock(); }
    HRESULT UnLockDevice() override { return host_->unlock(); }
    HRESULT Escape(STI_RAW_CONTROL_CODE function, void* in, DWORD in_size, void* out, DWORD out_size,
                   DWORD* written) override
    {
        return host_->escape(function, in, in_size, out, out_size, written);
    }

private:
    std::unique_ptr<DriverHost> host_;
};

class StillImage final : public ComObject<IStillImageW> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override { return query(riid, IID_IStillImageW, object); }

    // Asks installed_devices afresh on each call, keeps the entries of the wanted type and packs
    // them into one block, so that a single LocalFree releases records and strings together. Both
    // outputs are cleared first and set only at the end, so a failed LocalAlloc leaves a count of
    // 0 and a null list.
    HRESULT GetDeviceList(DWORD type, DWORD, DWORD* count, void** list) override
    {
        if (!count || !list) return E_INVALIDARG;
        *count = 0;
        *list = nullptr;
        std::vector<DeviceEntry> devices;
        for (DeviceEntry& device : installed_devices())
            if (type == StiDeviceTypeDefault || GET_STIDEVICE_TYPE(device.type) == type)
                devices.push_back(std::move(device));
        // One block: the entries, then their strings.
        std::size_t bytes = devices.size() * sizeof(STI_DEVICE_INFORMATIONW);
        // The 5 stands for the terminators of these four strings and of the empty pszPropProvider.
        // For the default device the lengths 7 + 12 + 12 + 12 give 43, and with the 5 that is 48
        // units or 96 bytes. The sum has to match the put calls below, or they would write past
        // the block.
        for (const DeviceEntry& d : devices)
            bytes += (d.vendor.size() + d.description.size() + d.port.size() + d.local_name.size() + 5) *
                     sizeof(char16_t);
        // An empty list still gets a one-byte block, because calloc may return null for size zero
        // and that would be taken for lack of memory.
        auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, bytes ? bytes : 1));
        if (!block) return E_OUTOFMEMORY;
        auto* entries = reinterpret_cast<STI_DEVICE_INFORMATIONW*>(block);
        auto* text = reinterpret_cast<char16_t*>(block + devices.size() * sizeof(STI_DEVICE_INFORMATIONW));
        auto put = [&text](const std::u16string& value) {
            char16_t* start = text;
            std::memcpy(text, value.c_str(), (value.size() + 1) * sizeof(char16_t));
            text += value.size() + 1;
            return start;
        };
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const DeviceEntry& d = devices[i];
            STI_DEVICE_INFORMATIONW& e = entries[i];
            e.dwSize = sizeof e;
            e.DeviceType = d.type;
            // Copies at most 127 units; the zeroed block supplies the terminator.
            std::size_t name = std::min(d.internal_name.size(), STI_MAX_INTERNAL_NAME_LENGTH - 1);
            std::memcpy(e.szDeviceInternalName, d.internal_name.data(), name * sizeof(char16_t));
            e.DeviceCapabilities.dwGeneric = STI_GENCAP_NOTIFICATIONS;
            e.pszVendorDescription = put(d.vendor);
            e.pszDeviceDescription = put(d.description);
            e.pszPortName = put(d.port);
            e.pszPropProvider = put(u"");
            e.pszLocalName = put(d.local_name);
        }
        *count = static_cast<DWORD>(devices.size());
        *list = block;
        return S_OK;
    }

    // The name must match exactly, and the mode is ignored. A failed open passes its HRESULT on.
    // If the device object cannot be allocated, the local host still owns the driver and lets go
    // of it on return.
    HRESULT CreateDevice(const char16_t* internal_name, DWORD, IStiDevice** device, IUnknown* outer) override
    {
        if (!internal_name || !device) return E_INVALIDARG;
        *device = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        for (const DeviceEntry& entry : installed_devices()) {
            if (entry.internal_name != internal_name) continue;
            std::unique_ptr<DriverHost> host;
            HRESULT hr = DriverHost::open(entry, host);
            if (FAILED(hr)) return hr;
            auto* made = new (std::nothrow) StiDevice(std::move(host));
            if (!made) return E_OUTOFMEMORY;
            *device = made;
            return S_OK;
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
};

} // namespace

} // namespace platform::sti

// Clears the output before refusing an outer object, so that failure leaves a null pointer.
// Instance and version are ignored.
extern "C" HRESULT StiCreateInstanceW(void*, DWORD, IStillImageW** out, IUnknown* outer)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* made = new (std::nothrow) platform::sti::StillImage();
    if (!made) return E_OUTOFMEMORY;
    *out = made;
    return S_OK;
}

// LMEM_ZEROINIT is the one flag examined. Blocks come from the C heap, so LocalFree is their
// counterpart, not delete.
extern "C" void* LocalAlloc(UINT flags, std::size_t size)
{
    return (flags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
}

extern "C" void* LocalFree(void* block)
{
    std::free(block);
    return nullptr;
}
