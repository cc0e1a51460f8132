// The still-image interfaces: what a still-image driver implements (IStiUSD, and IWiaMiniDrv of the
// image-acquisition service), what the service gives a driver (IStiDeviceControl), and what a
// still-image client uses (IStillImageW, IStiDevice), with their records and constants. Methods
// are in their slot order.
#pragma once

#include "platform/com.h"
#include "platform/handles.h"
#include "platform/registry.h"

#include <cstddef>
#include <cstdint>

using STI_RAW_CONTROL_CODE = DWORD;
using BSTR = char16_t*;
using LPOLESTR = char16_t*;

// Interface identifiers.
inline constexpr IID IID_IStiUSD{0x0C9BB460, 0x51AC, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};
inline constexpr IID IID_IWiaMiniDrv{0xD8CDEE14, 0x3C6C, 0x11D2, {0x9A, 0x35, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
inline constexpr IID IID_IStiDeviceControl{0x128A9860, 0x52DC, 0x11D0,
                                           {0x9E, 0xDF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID IID_IStillImageW{0x641BD880, 0x2DC8, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};
inline constexpr IID IID_IStiDevice{0x6CFA5A80, 0x2DC8, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};

// Still-image version passed by a wide-character client (STI_VERSION with STI_VERSION_FLAG_UNICODE).
constexpr DWORD STI_VERSION_REAL = 0x00000002;
constexpr DWORD STI_VERSION_FLAG_UNICODE = 0x01000000;
constexpr DWORD STI_VERSION = STI_VERSION_REAL | STI_VERSION_FLAG_UNICODE;

// Driver capabilities.
constexpr DWORD STI_GENCAP_NOTIFICATIONS = 0x00000001;
struct STI_USD_CAPS {
    DWORD dwVersion;
    DWORD dwGenericCaps;
};
static_assert(sizeof(STI_USD_CAPS) == 8);

// Device status.
constexpr DWORD STI_DEVSTATUS_ONLINE_STATE = 0x00000001;
constexpr DWORD STI_DEVSTATUS_EVENTS_STATE = 0x00000002;
constexpr DWORD STI_ONLINESTATE_OPERATIONAL = 0x00000001;
constexpr DWORD STI_ONLINESTATE_PAPER_JAM = 0x00000010;
constexpr DWORD STI_ONLINESTATE_PAPER_PROBLEM = 0x00000020;
constexpr DWORD STI_ONLINESTATE_OFFLINE = 0x00000040;
struct STI_DEVICE_STATUS {
    DWORD dwSize;
    DWORD StatusMask;
    DWORD dwOnlineState;
    DWORD dwHardwareStatusCode;
    DWORD dwEventHandlingState;
    DWORD dwPollingInterval;
};
static_assert(sizeof(STI_DEVICE_STATUS) == 24);

constexpr std::size_t MAX_NOTIFICATION_DATA = 64;
constexpr std::size_t STI_MAX_INTERNAL_NAME_LENGTH = 128;
constexpr std::size_t STI_ERROR_TEXT_LENGTH = 255;

struct STI_ERROR_INFO {
    DWORD dwSize;
    DWORD dwGenericError;
    DWORD dwVendorError;
    WCHAR szExtendedErrorText[STI_ERROR_TEXT_LENGTH];
};
static_assert(sizeof(STI_ERROR_INFO) == 524);

struct STI_DIAG {
    DWORD dwSize;
    DWORD dwBasicDiagCode;
    DWORD dwVendorDiagCode;
    DWORD dwStatusMask;
    STI_ERROR_INFO sErrorInfo;
};
static_assert(sizeof(STI_DIAG) == 540);
static_assert(offsetof(STI_DIAG, sErrorInfo) == 16);

struct STINOTIFY {
    DWORD dwSize;
    GUID guidNotificationCode;
    BYTE abNotificationData[MAX_NOTIFICATION_DATA];
};

// Device types: the high 16 bits of a device entry's DeviceType.
constexpr DWORD StiDeviceTypeDefault = 0;
constexpr DWORD StiDeviceTypeScanner = 1;
constexpr DWORD StiDeviceTypeDigitalCamera = 2;
inline constexpr DWORD GET_STIDEVICE_TYPE(DWORD type) { return type >> 16; }

// Device creation modes.
constexpr DWORD STI_DEVICE_CREATE_STATUS = 0x00000001;
constexpr DWORD STI_DEVICE_CREATE_DATA = 0x00000002;
constexpr DWORD STI_DEVICE_CREATE_BOTH = 0x00000003;

struct STI_DEV_CAPS {
    DWORD dwGeneric;
};

// One entry of the device list. The strings point into the block that holds the list.
struct STI_DEVICE_INFORMATIONW {
    DWORD dwSize;
    DWORD DeviceType;
    WCHAR szDeviceInternalName[STI_MAX_INTERNAL_NAME_LENGTH];
    STI_DEV_CAPS DeviceCapabilities;
    DWORD dwHardwareConfiguration;
    WCHAR* pszVendorDescription;
    WCHAR* pszDeviceDescription;
    WCHAR* pszPortName;
    WCHAR* pszPropProvider;
    WCHAR* pszLocalName;
};

// What the service gives a driver in Initialize.
class IStiDeviceControl : public IUnknown {
public:
    virtual HRESULT Initialize(DWORD device_type, DWORD device_mode, const char16_t* port_name, DWORD flags) = 0;
    virtual HRESULT RawReadData(void* buffer, DWORD* size, OVERLAPPED* overlapped) = 0;
    virtual HRESULT RawWriteData(void* buffer, DWORD size, OVERLAPPED* overlapped) = 0;
    virtual HRESULT RawReadCommand(void* buffer, DWORD* size, OVERLAPPED* overlapped) = 0;
    virtual HRESULT RawWriteCommand(void* buffer, DWORD size, OVERLAPPED* overlapped) = 0;
    virtual HRESULT RawDeviceControl(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                                     DWORD* returned) = 0;
    virtual HRESULT GetLastError(DWORD* error) = 0;
    // The device's port name into `path` of `size` wide characters, terminator included.
    virtual HRESULT GetMyDevicePortName(char16_t* path, DWORD size) = 0;
    virtual HRESULT GetMyDeviceHandle(HANDLE* handle) = 0;
    virtual HRESULT GetMyDeviceOpenMode(DWORD* mode) = 0;
    virtual HRESULT WriteToErrorLog(DWORD type, const char16_t* message, DWORD error) = 0;

protected:
    ~IStiDeviceControl() = default;
};

// The still-image driver interface.
class IStiUSD : public IUnknown {
public:
    virtual HRESULT Initialize(IStiDeviceControl* control, DWORD sti_version, HKEY parameters) = 0;
    virtual HRESULT GetCapabilities(STI_USD_CAPS* caps) = 0;
    virtual HRESULT GetStatus(STI_DEVICE_STATUS* status) = 0;
    virtual HRESULT DeviceReset() = 0;
    virtual HRESULT Diagnostic(STI_DIAG* diag) = 0;
    virtual HRESULT Escape(STI_RAW_CONTROL_CODE function, void* in, DWORD in_size, void* out, DWORD out_size,
                           DWORD* written) = 0;
    virtual HRESULT GetLastError(DWORD* error) = 0;
    virtual HRESULT LockDevice() = 0;
    virtual HRESULT UnLockDevice() = 0;
    virtual HRESULT RawReadData(void* buffer, DWORD* size, OVERLAPPED* overlapped) = 0;
    virtual HRESULT RawWriteData(void* buffer, DWORD size, OVERLAPPED* overlapped) = 0;
    virtual HRESULT RawReadCommand(void* buffer, DWORD* size, OVERLAPPED* overlapped) = 0;
    virtual HRESULT RawWriteCommand(void* buffer, DWORD size, OVERLAPPED* overlapped) = 0;
    virtual HRESULT SetNotificationHandle(HANDLE event) = 0;
    virtual HRESULT GetNotificationData(STINOTIFY* notify) = 0;
    virtual HRESULT GetLastErrorInfo(STI_ERROR_INFO* info) = 0;

protected:
    ~IStiUSD() = default;
};

// The image-acquisition mini-driver interface. Its records and item objects are opaque here: the
// only driver of this system answers every method as not supported.
struct IWiaDrvItem;
struct MINIDRV_TRANSFER_CONTEXT;
struct PROPSPEC;
struct WIA_DEV_CAP_DRV;
struct WIA_FORMAT_INFO;

class IWiaMiniDrv : public IUnknown {
public:
    virtual HRESULT drvInitializeWia(BYTE* context, LONG flags, BSTR device_id, BSTR root_name, IUnknown* sti_device,
                                     IUnknown* outer, IWiaDrvItem** root, IUnknown** inner, LONG* error) = 0;
    virtual HRESULT drvAcquireItemData(BYTE* context, LONG flags, MINIDRV_TRANSFER_CONTEXT* transfer,
                                       LONG* error) = 0;
    virtual HRESULT drvInitItemProperties(BYTE* context, LONG flags, LONG* error) = 0;
    virtual HRESULT drvValidateItemProperties(BYTE* context, LONG flags, ULONG count, const PROPSPEC* specs,
                                              LONG* error) = 0;
    virtual HRESULT drvWriteItemProperties(BYTE* context, LONG flags, MINIDRV_TRANSFER_CONTEXT* transfer,
                                           LONG* error) = 0;
    virtual HRESULT drvReadItemProperties(BYTE* context, LONG flags, ULONG count, const PROPSPEC* specs,
                                          LONG* error) = 0;
    virtual HRESULT drvLockWiaDevice(BYTE* context, LONG flags, LONG* error) = 0;
    virtual HRESULT drvUnLockWiaDevice(BYTE* context, LONG flags, LONG* error) = 0;
    virtual HRESULT drvAnalyzeItem(BYTE* context, LONG flags, LONG* error) = 0;
    virtual HRESULT drvGetDeviceErrorStr(LONG flags, LONG device_error, LPOLESTR* text, LONG* error) = 0;
    virtual HRESULT drvDeviceCommand(BYTE* context, LONG flags, const GUID* command, IWiaDrvItem** item,
                                     LONG* error) = 0;
    virtual HRESULT drvGetCapabilities(BYTE* context, LONG flags, LONG* count, WIA_DEV_CAP_DRV** caps,
                                       LONG* error) = 0;
    virtual HRESULT drvDeleteItem(BYTE* context, LONG flags, LONG* error) = 0;
    virtual HRESULT drvFreeDrvItemContext(LONG flags, BYTE* item_context, LONG* error) = 0;
    virtual HRESULT drvGetWiaFormatInfo(BYTE* context, LONG flags, LONG* count, WIA_FORMAT_INFO** info,
                                        LONG* error) = 0;
    virtual HRESULT drvNotifyPnpEvent(const GUID* event, BSTR device_id, ULONG reserved) = 0;
    virtual HRESULT drvUnInitializeWia(BYTE* context) = 0;

protected:
    ~IWiaMiniDrv() = default;
};

// The device object a still-image client works with. Lock, unlock and escape reach the driver.
class IStiDevice : public IUnknown {
public:
    // Takes the device for this client. The driver answers at once (0x80070021 while another
    // holder has it), so the time-out never comes into play here.
    virtual HRESULT LockDevice(DWORD timeout_ms) = 0;
    virtual HRESULT UnLockDevice() = 0;
    virtual HRESULT Escape(STI_RAW_CONTROL_CODE function, void* in, DWORD in_size, void* out, DWORD out_size,
                           DWORD* written) = 0;

protected:
    ~IStiDevice() = default;
};

// The still-image object of a client.
class IStillImageW : public IUnknown {
public:
    // All devices of `type` (StiDeviceTypeDefault: every type) as one block of `count` entries that
    // the caller frees with LocalFree.
    virtual HRESULT GetDeviceList(DWORD type, DWORD flags, DWORD* count, void** list) = 0;
    // The device object of the entry with that internal name; 0x80070015 when the device cannot be
    // opened, ERROR_FILE_NOT_FOUND's HRESULT for an unknown name.
    virtual HRESULT CreateDevice(const char16_t* internal_name, DWORD mode, IStiDevice** device,
                                 IUnknown* outer) = 0;

protected:
    ~IStillImageW() = default;
};

extern "C" {
// The still-image object of a client, holding one reference; E_INVALIDARG for a missing out
// pointer, CLASS_E_NOAGGREGATION with an outer object.
HRESULT StiCreateInstanceW(void* instance, DWORD version, IStillImageW** out, IUnknown* outer);
// Local memory blocks (the device list).
void* LocalAlloc(UINT flags, std::size_t size);
void* LocalFree(void* block);
}

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
