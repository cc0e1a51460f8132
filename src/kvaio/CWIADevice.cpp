/*
 * Connects the still-image service to the scanner: it builds the COM object, opens the port twice
 * and passes escape blocks to the transport. Initialize must succeed before Escape, Diagnostic or
 * DeviceReset can do more than report E_UNEXPECTED, because all three depend on the transport it
 * creates. Calls enter through small interface objects. Their reference counting goes to the
 * controlling IUnknown, and their other supported methods go to the owning object. The object's
 * own count, reached through the non-delegating IUnknown, decides when it is destroyed, and
 * destruction ends the event wait before closing the handles.
 */
#include "CWIADevice.h"

#include "DebugLog.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "platform/memory_probe.h"
#include "platform/module.h"

#include <cstring>
#include <new>

using namespace platform;

namespace {

constexpr DWORD kPortNameChars = 260;
constexpr int kLanguageNameChars = 32;

} // namespace

// Without an aggregating object the controlling IUnknown is this object's own non-delegating one,
// so the interface objects need no special case. The count starts at 1, which is the creator's
// reference.
CWIADevice::CWIADevice(IUnknown* outer) : m_punkOuter(outer ? outer : &m_NonDelegating)
{
    // Paired with DllRelease at the end of the destructor, so the module counts as in use for the
    // object's whole life.
    DllAddRef();
    DebugLogPrint(u"CWIADevice::CWIADevice() \r\n");
}

CWIADevice::~CWIADevice()
{
    // Comes first because an armed wait uses the notification handle, and its OVERLAPPED and event
    // buffer are members of this object; closing or freeing them earlier would leave the wait with
    // dead storage.
    SetNotificationHandle(nullptr);
    if (m_hNotify != INVALID_HANDLE_VALUE) CloseHandle(m_hNotify);
    m_hNotify = INVALID_HANDLE_VALUE;
    if (m_pScanAPI) {
        m_pScanAPI->Close();
        delete m_pScanAPI;
        m_pScanAPI = nullptr;
    }
    DebugLogPrint(u"CWIADevice::~CWIADevice() \r\n");
    DllRelease();
}

HRESULT CWIADevice::CheckLocaleFile()
{
    char16_t language[kLanguageNameChars + 1] = {};
    // On failure the name is empty, and the path tried below then ends at the dot.
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, language, kLanguageNameChars) == 0)
        language[0] = 0;
    char16_t path[kLocalePathChars] = {};
    DWORD length = GetModuleFileNameW(DllInstance(), path, kLocalePathChars);
    // A truncated path comes back with length 520, so the index is held to 519 to keep the
    // terminator inside the buffer.
    if (length >= kLocalePathChars) length = kLocalePathChars - 1;
    path[length] = 0;
    char16_t* dot = nullptr;
    // The last dot wins: with language ENU, "C:\drv\scan.dll" becomes "C:\drv\scan.ENU".
    for (DWORD i = 0; i < length; ++i)
        if (path[i] == u'.') dot = path + i;
    if (!dot) {
        m_szLocalePath[0] = 0;
        return S_OK;
    }
    // The language name replaces the extension, cut to what the path buffer holds.
    std::size_t at = static_cast<std::size_t>(dot - path) + 1;
    std::size_t i = 0;
    // The bound keeps one place free for the terminator, which lands at index 519 at the latest.
    for (; language[i] && at + i + 1 < kLocalePathChars; ++i) path[at + i] = language[i];
    path[at + i] = 0;

    // Opening is the existence test. It asks for read and write access with no sharing, so a file
    // that is write-protected or open elsewhere counts as not found.
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_szLocalePath[0] = 0;
        DebugLogPrint(u"Not found locale file. I use internal resource.\r\n");
        return S_OK;
    }
    CloseHandle(file);
    // The member is filled only after the open succeeded; an empty string there means the internal
    // resource is used.
    std::memcpy(m_szLocalePath, path, sizeof m_szLocalePath);
    DebugLogPrint(u"Found locale file: %s\r\n", m_szLocalePath);
    return S_OK;
}

HRESULT CWIADevice::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    // COM identity requires the non-delegating IUnknown here: an aggregating object holds the
    // inner object through it, and this reference goes on the object's own count.
    if (riid == IID_IUnknown) {
        *object = &m_NonDelegating;
        NonDelegatingAddRef();
        return S_OK;
    }
    if (riid == IID_IStiUSD) {
        *object = static_cast<IStiUSD*>(&m_StiUsd);
        // Counted through the interface itself, so that when aggregated the reference lands on the
        // aggregating object, where the client's later Release will also go.
        m_StiUsd.AddRef();
        return S_OK;
    }
    if (riid == IID_IWiaMiniDrv) {
        *object = static_cast<IWiaMiniDrv*>(&m_MiniDrv);
        m_MiniDrv.AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CWIADevice::NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CWIADevice::NonDelegatingRelease()
{
    // The result is kept in a local because no member may be read once the object has deleted
    // itself.
    LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT CWIADevice::Initialize(IStiDeviceControl* control, DWORD, HKEY)
{
    if (!control) return E_INVALIDARG;
    if (FAILED(CScanAPI::Create(&m_pScanAPI))) {
        m_pScanAPI = nullptr;
        return E_OUTOFMEMORY;
    }
    char16_t port[kPortNameChars] = {};
    HRESULT hr = control->GetMyDevicePortName(port, kPortNameChars);
    if (FAILED(hr)) {
        DebugLogPrint(u"GetMyDevicePortName error: device initialize fail\n");
        return hr;
    }
    port[kPortNameChars - 1] = 0;
    DebugLogPrint(u"GetMyDevicePortName : %s\n", port);

    // Clears the pointer as well as freeing the transport, since Escape, Diagnostic and
    // DeviceReset take a null pointer to mean not initialized.
    auto drop_transport = [this] {
        delete m_pScanAPI;
        m_pScanAPI = nullptr;
    };
    if (FAILED(m_pScanAPI->Open(port))) {
        DebugLogPrint(u"Device open error: %s\n", port);
        drop_transport();
        return HRESULT_NOT_READY;
    }
    // A second handle on the same port, overlapped so that an event wait can stay pending while
    // the transport does its synchronous I/O on its own handle.
    m_hNotify = CreateFileW(port, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_SYSTEM, nullptr);
    // Must directly follow the open, before logging can change the thread's error value. The
    // qualifier is needed because the member GetLastError would otherwise hide the platform
    // function.
    m_dwLastError = platform::GetLastError();
    if (m_hNotify == INVALID_HANDLE_VALUE) {
        DebugLogPrint(u"Device open error: %s\n", port);
        drop_transport();
        return HRESULT_NOT_READY;
    }

    // Stale bulk-in data is dropped only under the scanner lock, so a command running under that
    // lock elsewhere does not lose its answer. If locking or unlocking fails, both handles are
    // given up and that result is returned.
    hr = m_StiUsd.LockDevice();
    if (SUCCEEDED(hr)) {
        m_pScanAPI->ClearPipe();
        hr = m_StiUsd.UnLockDevice();
        if (SUCCEEDED(hr)) return S_OK;
    }
    DebugLogPrint(u"Device Reset error\n");
    CloseHandle(m_hNotify);
    m_hNotify = INVALID_HANDLE_VALUE;
    drop_transport();
    return hr;
}

HRESULT CWIADevice::GetCapabilities(STI_USD_CAPS* caps)
{
    if (!caps || IsBadWritePtr(caps, sizeof *caps)) return E_INVALIDARG;
    caps->dwVersion = STI_VERSION_REAL;
    caps->dwGenericCaps = STI_GENCAP_NOTIFICATIONS;
    return S_OK;
}

// Sends nothing to the scanner. S_FALSE is a success code, so a caller testing with FAILED sees no
// error.
HRESULT CWIADevice::DeviceReset() { return m_pScanAPI ? S_FALSE : E_UNEXPECTED; }

HRESULT CWIADevice::Diagnostic(STI_DIAG* diag)
{
    DebugLogPrint(u"CWIADevice::Diagnostic in \r\n");
    if (!diag || IsBadWritePtr(diag, sizeof *diag)) return E_INVALIDARG;
    if (!m_pScanAPI) return E_UNEXPECTED;
    // Cleared whatever the outcome; the result of the test travels only in the return value.
    std::memset(&diag->sErrorInfo, 0, sizeof diag->sErrorInfo);
    HRESULT hr = m_pScanAPI->Diagnostic();
    DebugLogPrint(u"CWIADevice::Diagnostic out[0x%08X] \r\n", hr);
    return hr;
}

HRESULT CWIADevice::Escape(STI_RAW_CONTROL_CODE function, void* in, DWORD in_size, void* out, DWORD out_size,
                           DWORD* written)
{
    HRESULT hr;
    if (function == KVDAIEscapeDoCommand) {
        DebugLogPrint(u"Go deviceCommandGo\n");
        // The buffers are checked by deviceCommandGo, not here. A mode parameter block, for
        // example, has a 20-byte record and so needs 48 bytes each way. Success here does not rule
        // out a device error, which is reported in the reply's dwSense.
        hr = m_pScanAPI ? m_pScanAPI->deviceCommandGo(in, in_size, out, out_size, written) : E_UNEXPECTED;
    } else {
        DebugLogPrint(u"Illegal KVDAIEscapeDoCommand 0x%x\n", function);
        hr = E_NOTIMPL;
    }
    DebugLogPrint(u"OK CWIADevice::Escape hr[0x%08X]\n", hr);
    return hr;
}

// Reports the value this object stored, not the calling thread's current Win32 error.
HRESULT CWIADevice::GetLastError(DWORD* error)
{
    DebugLogPrint(u"CWIADevice::GetLastError\r\n");
    if (!error || IsBadWritePtr(error, sizeof *error)) return E_INVALIDARG;
    *error = m_dwLastError;
    return S_OK;
}

HRESULT CWIADevice::GetLastErrorInfo(STI_ERROR_INFO* info)
{
    DebugLogPrint(u"CWIADevice::GetLastErrorInfo\r\n");
    if (!info || IsBadWritePtr(info, sizeof *info)) return E_INVALIDARG;
    info->dwGenericError = m_dwLastError;
    info->szExtendedErrorText[0] = 0;
    return S_OK;
}

// IStiUSD: the IUnknown slots reach the controlling IUnknown; the rest reach the object.
HRESULT CWIADevice::StiUsd::QueryInterface(REFIID riid, void** object)
{
    // Calling the non-delegating version directly would break aggregation, as a client could no
    // longer reach the outer object's interfaces from this one.
    return owner_->m_punkOuter->QueryInterface(riid, object);
}
ULONG CWIADevice::StiUsd::AddRef() { return owner_->m_punkOuter->AddRef(); }
// May destroy the owner and this interface object with it, so nothing may be touched after the
// call.
ULONG CWIADevice::StiUsd::Release() { return owner_->m_punkOuter->Release(); }
HRESULT CWIADevice::StiUsd::Initialize(IStiDeviceControl* control, DWORD sti_version, HKEY parameters)
{
    return owner_->Initialize(control, sti_version, parameters);
}
HRESULT CWIADevice::StiUsd::GetCapabilities(STI_USD_CAPS* caps) { return owner_->GetCapabilities(caps); }
HRESULT CWIADevice::StiUsd::GetStatus(STI_DEVICE_STATUS* status) { return owner_->GetStatus(status); }
HRESULT CWIADevice::StiUsd::DeviceReset() { return owner_->DeviceReset(); }
HRESULT CWIADevice::StiUsd::Diagnostic(STI_DIAG* diag) { return owner_->Diagnostic(diag); }
HRESULT CWIADevice::StiUsd::Escape(STI_RAW_CONTROL_CODE function, void* in, DWORD in_size, void* out,
                                   DWORD out_size, DWORD* written)
{
    return owner_->Escape(function, in, in_size, out, out_size, written);
}
HRESULT CWIADevice::StiUsd::GetLastError(DWORD* error) { return owner_->GetLastError(error); }
HRESULT CWIADevice::StiUsd::LockDevice() { return owner_->LockDevice(); }
HRESULT CWIADevice::StiUsd::UnLockDevice() { return owner_->UnLockDevice(); }
// The raw transfer methods are refused without touching their arguments; device traffic goes
// through Escape instead.
HRESULT CWIADevice::StiUsd::RawReadData(void*, DWORD*, OVERLAPPED*)
{
    DebugLogPrint(u"CWIADevice::RawReadData NoInterface\r\n");
    return E_NOINTERFACE;
}
HRESULT CWIADevice::StiUsd::RawWriteData(void*, DWORD, OVERLAPPED*)
{
    DebugLogPrint(u"CWIADevice::RawWriteData NoInterface\r\n");
    return E_NOINTERFACE;
}
HRESULT CWIADevice::StiUsd::RawReadCommand(void*, DWORD*, OVERLAPPED*)
{
    DebugLogPrint(u"CWIADevice::RawReadCommand NoInterface\r\n");
    return E_NOINTERFACE;
}
HRESULT CWIADevice::StiUsd::RawWriteCommand(void*, DWORD, OVERLAPPED*)
{
    DebugLogPrint(u"CWIADevice::RawWriteCommand NoInterface\r\n");
    return E_NOINTERFACE;
}
HRESULT CWIADevice::StiUsd::SetNotificationHandle(HANDLE event) { return owner_->SetNotificationHandle(event); }
HRESULT CWIADevice::StiUsd::GetNotificationData(STINOTIFY* notify) { return owner_->GetNotificationData(notify); }
HRESULT CWIADevice::StiUsd::GetLastErrorInfo(STI_ERROR_INFO* info) { return owner_->GetLastErrorInfo(info); }

// IWiaMiniDrv: nothing is supported.
HRESULT CWIADevice::MiniDrv::QueryInterface(REFIID riid, void** object)
{
    // Goes through the IStiUSD object, which forwards to the controlling IUnknown, so both
    // interfaces share one identity and one count.
    return owner_->m_StiUsd.QueryInterface(riid, object);
}
ULONG CWIADevice::MiniDrv::AddRef() { return owner_->m_StiUsd.AddRef(); }
ULONG CWIADevice::MiniDrv::Release() { return owner_->m_StiUsd.Release(); }

// Defines one refusing method. The parameters are unnamed, so output arguments stay as the caller
// left them. The method name is joined into the UTF-16 log text, and the type list must match the
// declaration in the class.
#define WIAGATE_NOT_SUPPORTED(name, ...)                                                                             \
    HRESULT CWIADevice::MiniDrv::name(__VA_ARGS__)                                                                   \
    {                                                                                                                \
        DebugLogPrint(u"CWIADevice::" #name " NoInterface\r\n");                                                     \
        return E_NOINTERFACE;                                                                                        \
    }
WIAGATE_NOT_SUPPORTED(drvInitializeWia, BYTE*, LONG, BSTR, BSTR, IUnknown*, IUnknown*, IWiaDrvItem**, IUnknown**,
                      LONG*)
WIAGATE_NOT_SUPPORTED(drvAcquireItemData, BYTE*, LONG, MINIDRV_TRANSFER_CONTEXT*, LONG*)
WIAGATE_NOT_SUPPORTED(drvInitItemProperties, BYTE*, LONG, LONG*)
WIAGATE_NOT_SUPPORTED(drvValidateItemProperties, BYTE*, LONG, ULONG, const PROPSPEC*, LONG*)
WIAGATE_NOT_SUPPORTED(drvWriteItemProperties, BYTE*, LONG, MINIDRV_TRANSFER_CONTEXT*, LONG*)
WIAGATE_NOT_SUPPORTED(drvReadItemProperties, BYTE*, LONG, ULONG, const PROPSPEC*, LONG*)
WIAGATE_NOT_SUPPORTED(drvLockWiaDevice, BYTE*, LONG, LONG*)
WIAGATE_NOT_SUPPORTED(drvUnLockWiaDevice, BYTE*, LONG, LONG*)
WIAGATE_NOT_SUPPORTED(drvAnalyzeItem, BYTE*, LONG, LONG*)
WIAGATE_NOT_SUPPORTED(drvGetDeviceErrorStr, LONG, LONG, LPOLESTR*, LONG*)
WIAGATE_NOT_SUPPORTED(drvDeviceCommand, BYTE*, LONG, const GUID*, IWiaDrvItem**, LONG*)
WIAGATE_NOT_SUPPORTED(drvGetCapabilities, BYTE*, LONG, LONG*, WIA_DEV_CAP_DRV**, LONG*)
WIAGATE_NOT_SUPPORTED(drvDeleteItem, BYTE*, LONG, LONG*)
WIAGATE_NOT_SUPPORTED(drvFreeDrvItemContext, LONG, BYTE*, LONG*)
WIAGATE_NOT_SUPPORTED(drvGetWiaFormatInfo, BYTE*, LONG, LONG*, WIA_FORMAT_INFO**, LONG*)
WIAGATE_NOT_SUPPORTED(drvNotifyPnpEvent, const GUID*, BSTR, ULONG)
WIAGATE_NOT_SUPPORTED(drvUnInitializeWia, BYTE*)
#undef WIAGATE_NOT_SUPPORTED

HRESULT CWIADevice::NonDelegating::QueryInterface(REFIID riid, void** object)
{
    return owner_->NonDelegatingQueryInterface(riid, object);
}
ULONG CWIADevice::NonDelegating::AddRef() { return owner_->NonDelegatingAddRef(); }
// The only route to the object's own count from outside when it is aggregated; the last release
// deletes the owner, including this member.
ULONG CWIADevice::NonDelegating::Release() { return owner_->NonDelegatingRelease(); }
