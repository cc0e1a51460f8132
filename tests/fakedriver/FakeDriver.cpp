// A still-image driver module for tests of what a client does with a driver other than wiagate: it
// answers DAI_CMD_GET_VERSION with the four parts stored as the binary value DriverVersion under
// HKEY_LOCAL_MACHINE\Software\ScanTest (default {1, 0, 0, 1}) and every other escape with the
// request unchanged, no sense. DWORD values Written and ReplyDataSize there, when present, replace
// the written-bytes count it reports and the reply's dwDataSize; PaperResult becomes the result word
// of DAI_CMD_GET_PAPERSIZE. Lock and unlock always succeed.
#include "kvaio/DaiEscape.h"
#include "platform/com_object.h"
#include "platform/registry.h"
#include "platform/sti.h"

#include <cstring>
#include <new>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

// The class under which a test registers this module (ClassId of the device key).
constexpr CLSID kFakeClass{0x0F4E3C21, 0x7A6B, 0x4C8D, {0x9E, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

volatile LONG g_objects = 0;

// The test's value `name` (`bytes` long) into `out`; false when it is not there.
bool test_value(const char* name, void* out, DWORD bytes)
{
    HKEY key = nullptr;
    if (platform::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\ScanTest", 0, platform::KEY_READ, &key) != 0)
        return false;
    std::vector<BYTE> data(bytes);
    DWORD type = 0, size = bytes;
    bool found = platform::RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) == 0 && size == bytes;
    platform::RegCloseKey(key);
    if (found) std::memcpy(out, data.data(), bytes);
    return found;
}

class FakeDriver final : public platform::ComObject<IStiUSD> {
public:
    FakeDriver() { platform::InterlockedIncrement(&g_objects); }
    ~FakeDriver() override { platform::InterlockedDecrement(&g_objects); }

    HRESULT QueryInterface(REFIID riid, void** object) override { return query(riid, IID_IStiUSD, object); }
    HRESULT Initialize(IStiDeviceControl*, DWORD, HKEY) override { return S_OK; }
    HRESULT GetCapabilities(STI_USD_CAPS* caps) override
    {
        if (caps) *caps = STI_USD_CAPS{STI_VERSION_REAL, 0};
        return S_OK;
    }
    HRESULT GetStatus(STI_DEVICE_STATUS*) override { return S_OK; }
    HRESULT DeviceReset() override { return S_OK; }
    HRESULT Diagnostic(STI_DIAG*) override { return S_OK; }
    HRESULT Escape(STI_RAW_CONTROL_CODE function, void* in, DWORD in_size, void* out, DWORD out_size,
                   DWORD* written) override
    {
        if (function != KVDAIEscapeDoCommand || !in || !out || in_size < kDaiEscapeOverhead || out_size < in_size)
            return E_INVALIDARG;
        std::memcpy(out, in, in_size);
        DaiEscapeHeader header;
        std::memcpy(&header, in, sizeof header);
        if (header.command == DAI_CMD_GET_VERSION && in_size >= kDaiEscapeOverhead + sizeof(DaiVersion)) {
            DaiVersion version{{1, 0, 0, 1}};
            test_value("DriverVersion", &version, sizeof version);
            std::memcpy(static_cast<BYTE*>(out) + kDaiRecordOffset, &version, sizeof version);
        }
        DWORD paper_result = 0;
        if (header.command == DAI_CMD_GET_PAPERSIZE && in_size >= kDaiEscapeOverhead + sizeof(DAI_PAPERSIZE) &&
            test_value("PaperResult", &paper_result, sizeof paper_result))
            std::memcpy(static_cast<BYTE*>(out) + kDaiRecordOffset + offsetof(DAI_PAPERSIZE, dwResult), &paper_result,
                        sizeof paper_result);
        DWORD data_size = 0;
        if (test_value("ReplyDataSize", &data_size, sizeof data_size))
            std::memcpy(static_cast<BYTE*>(out) + offsetof(DaiEscapeHeader, dwDataSize), &data_size, sizeof data_size);
        DWORD reported = in_size;
        test_value("Written", &reported, sizeof reported);
        if (written) *written = reported;
        return S_OK;
    }
    HRESULT GetLastError(DWORD* error) override
    {
        if (error) *error = 0;
        return S_OK;
    }
    HRESULT LockDevice() override { return S_OK; }
    HRESULT UnLockDevice() override { return S_OK; }
    HRESULT RawReadData(void*, DWORD*, OVERLAPPED*) override { return E_NOTIMPL; }
    HRESULT RawWriteData(void*, DWORD, OVERLAPPED*) override { return E_NOTIMPL; }
    HRESULT RawReadCommand(void*, DWORD*, OVERLAPPED*) override { return E_NOTIMPL; }
    HRESULT RawWriteCommand(void*, DWORD, OVERLAPPED*) override { return E_NOTIMPL; }
    HRESULT SetNotificationHandle(HANDLE) override { return S_OK; }
    HRESULT GetNotificationData(STINOTIFY*) override { return E_NOTIMPL; }
    HRESULT GetLastErrorInfo(STI_ERROR_INFO*) override { return E_NOTIMPL; }
};

class FakeFactory final : public platform::ComObject<IClassFactory> {
public:
    FakeFactory() { platform::InterlockedIncrement(&g_objects); }
    ~FakeFactory() override { platform::InterlockedDecrement(&g_objects); }

    HRESULT QueryInterface(REFIID riid, void** object) override { return query(riid, IID_IClassFactory, object); }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* driver = new (std::nothrow) FakeDriver();
        if (!driver) return E_OUTOFMEMORY;
        HRESULT hr = driver->QueryInterface(riid, object);
        driver->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

} // namespace

FAKE_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (clsid != kFakeClass) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) FakeFactory();
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

FAKE_API HRESULT DllCanUnloadNow(void) { return __atomic_load_n(&g_objects, __ATOMIC_SEQ_CST) == 0 ? S_OK : S_FALSE; }
