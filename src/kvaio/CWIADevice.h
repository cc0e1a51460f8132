// The driver object: the still-image driver interface IStiUSD in full and the image-acquisition
// mini-driver interface IWiaMiniDrv answered as not supported, over the scanner transport CScanAPI.
// The real work is the escape channel, the machine-wide scanner lock, the status query and the
// device-event notification; everything else answers from the object's own fields.
//
// The object may be aggregated: its IStiUSD and IWiaMiniDrv interfaces forward QueryInterface,
// AddRef and Release to the controlling IUnknown, which is the aggregating object's or this
// object's own non-delegating one. Methods are called one at a time by the service; only the
// reference counts are interlocked.
#pragma once

#include "CScanAPI.h"
#include "platform/module.h"
#include "platform/sti.h"

#include <cstddef>

// The machine-wide scanner lock's name (below "Global\").
inline constexpr const char* kScannerLockName = "TESSIVAR_AIO";
constexpr std::size_t kLocalePathChars = 520;

// Module-wide counts of live objects and server locks; the module may be unloaded at 0.
void DllAddRef();
void DllRelease();
LONG DllObjectCount();
// The module's instance handle, remembered at process attach.
HINSTANCE DllInstance();

class CWIADevice {
public:
    // `outer` is the aggregating object's IUnknown, or null.
    explicit CWIADevice(IUnknown* outer);
    ~CWIADevice();
    CWIADevice(const CWIADevice&) = delete;
    CWIADevice& operator=(const CWIADevice&) = delete;

    // Finds the locale file beside the module: the module's path with its extension replaced by the
    // user's abbreviated language name. Always succeeds.
    HRESULT CheckLocaleFile();

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object);
    ULONG NonDelegatingAddRef();
    ULONG NonDelegatingRelease();
    IUnknown* NonDelegatingUnknown() { return &m_NonDelegating; }

    // IStiUSD.
    HRESULT Initialize(IStiDeviceControl* control, DWORD sti_version, HKEY parameters);
    HRESULT GetCapabilities(STI_USD_CAPS* caps);
    HRESULT GetStatus(STI_DEVICE_STATUS* status);
    HRESULT DeviceReset();
    HRESULT Diagnostic(STI_DIAG* diag);
    HRESULT Escape(STI_RAW_CONTROL_CODE function, void* in, DWORD in_size, void* out, DWORD out_size,
                   DWORD* written);
    HRESULT GetLastError(DWORD* error);
    HRESULT LockDevice();
    HRESULT UnLockDevice();
    HRESULT SetNotificationHandle(HANDLE event);
    HRESULT GetNotificationData(STINOTIFY* notify);
    HRESULT GetLastErrorInfo(STI_ERROR_INFO* info);

    // The machine-wide lock of this process: S_OK, 0x80070021 (held already, here or elsewhere),
    // E_OUTOFMEMORY or E_FAIL.
    static HRESULT LockDeviceForMutex(const char* name);
    // S_OK, or E_INVALIDARG when this process does not hold the lock.
    static HRESULT UnlockDeviceForMutex();

    const char16_t* LocalePath() const { return m_szLocalePath; }
    CScanAPI* ScanAPI() const { return m_pScanAPI; }
    HANDLE NotificationHandle() const { return m_hNotify; }

private:
    // The interface objects hand their calls to the object they belong to.
    class StiUsd final : public IStiUSD {
    public:
        explicit StiUsd(CWIADevice* owner) : owner_(owner) {}
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT Initialize(IStiDeviceControl* control, DWORD sti_version, HKEY parameters) override;
        HRESULT GetCapabilities(STI_USD_CAPS* caps) override;
        HRESULT GetStatus(STI_DEVICE_STATUS* status) override;
        HRESULT DeviceReset() override;
        HRESULT Diagnostic(STI_DIAG* diag) override;
        HRESULT Escape(STI_RAW_CONTROL_CODE function, void* in, DWORD in_size, void* out, DWORD out_size,
                       DWORD* written) override;
        HRESULT GetLastError(DWORD* error) override;
        HRESULT LockDevice() override;
        HRESULT UnLockDevice() override;
        HRESULT RawReadData(void* buffer, DWORD* size, OVERLAPPED* overlapped) override;
        HRESULT RawWriteData(void* buffer, DWORD size, OVERLAPPED* overlapped) override;
        HRESULT RawReadCommand(void* buffer, DWORD* size, OVERLAPPED* overlapped) override;
        HRESULT RawWriteCommand(void* buffer, DWORD size, OVERLAPPED* overlapped) override;
        HRESULT SetNotificationHandle(HANDLE event) override;
        HRESULT GetNotificationData(STINOTIFY* notify) override;
        HRESULT GetLastErrorInfo(STI_ERROR_INFO* info) override;

    private:
        CWIADevice* owner_;
    };

    class MiniDrv final : public IWiaMiniDrv {
    public:
        explicit MiniDrv(CWIADevice* owner) : owner_(owner) {}
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT drvInitializeWia(BYTE*, LONG, BSTR, BSTR, IUnknown*, IUnknown*, IWiaDrvItem**, IUnknown**,
                                 LONG*) override;
        HRESULT drvAcquireItemData(BYTE*, LONG, MINIDRV_TRANSFER_CONTEXT*, LONG*) override;
        HRESULT drvInitItemProperties(BYTE*, LONG, LONG*) override;
        HRESULT drvValidateItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG*) override;
        HRESULT drvWriteItemProperties(BYTE*, LONG, MINIDRV_TRANSFER_CONTEXT*, LONG*) override;
        HRESULT drvReadItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG*) override;
        HRESULT drvLockWiaDevice(BYTE*, LONG, LONG*) override;
        HRESULT drvUnLockWiaDevice(BYTE*, LONG, LONG*) override;
        HRESULT drvAnalyzeItem(BYTE*, LONG, LONG*) override;
        HRESULT drvGetDeviceErrorStr(LONG, LONG, LPOLESTR*, LONG*) override;
        HRESULT drvDeviceCommand(BYTE*, LONG, const GUID*, IWiaDrvItem**, LONG*) override;
        HRESULT drvGetCapabilities(BYTE*, LONG, LONG*, WIA_DEV_CAP_DRV**, LONG*) override;
        HRESULT drvDeleteItem(BYTE*, LONG, LONG*) override;
        HRESULT drvFreeDrvItemContext(LONG, BYTE*, LONG*) override;
        HRESULT drvGetWiaFormatInfo(BYTE*, LONG, LONG*, WIA_FORMAT_INFO**, LONG*) override;
        HRESULT drvNotifyPnpEvent(const GUID*, BSTR, ULONG) override;
        HRESULT drvUnInitializeWia(BYTE*) override;

    private:
        CWIADevice* owner_;
    };

    class NonDelegating final : public IUnknown {
    public:
        explicit NonDelegating(CWIADevice* owner) : owner_(owner) {}
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;

    private:
        CWIADevice* owner_;
    };

    // Cancels an armed event wait (the no-event form of SetNotificationHandle).
    void CancelNotification();

    StiUsd m_StiUsd{this};
    MiniDrv m_MiniDrv{this};
    NonDelegating m_NonDelegating{this};
    volatile LONG m_cRef = 1;
    IUnknown* m_punkOuter;
    DWORD m_dwLastError = 0;
    HANDLE m_hNotify = INVALID_HANDLE_VALUE;
    OVERLAPPED m_Overlapped{};
    BYTE m_EventBuffer[8] = {};
    CScanAPI* m_pScanAPI = nullptr;
    char16_t m_szLocalePath[kLocalePathChars] = {};
};

// The class object.
class CWIADeviceClassFactory final : public IClassFactory {
public:
    CWIADeviceClassFactory();
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ~CWIADeviceClassFactory();
    volatile LONG m_cRef = 1;
};
