// Opening and closing a handle, the handle's transfer settings and its last scanner error.
#include "CStillImage.h"
#include "DaiEscapeRequest.h"
#include "DaiExport.h"
#include "DaiPageOutputs.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace platform;

namespace {

constexpr DWORD kSensePowerOff = 0x04000000u;
constexpr DWORD kPaperProbe = 5;

// ErrCodeOfdaiOpen under HKEY_CURRENT_USER, when it exists.
bool open_error_override(DWORD& code)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Korvale\\Tessivar", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // Four zeroed bytes: a longer value makes the query fail and counts as not found, and a
    // shorter one leaves the remaining bytes 0.
    BYTE data[4] = {};
    DWORD type = 0, size = sizeof data;
    bool found = RegQueryValueExW(key, u"ErrCodeOfdaiOpen", nullptr, &type, data, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (found) std::memcpy(&code, data, sizeof code);
    return found;
}

struct SessionDeleter {
    void operator()(CStillImage* session) const { daiLibStillImageDelete(session); }
};

// Needed only while open_multi can still fail. DaiHandle holds the session as a plain pointer that
// its destructor does not release, so the session goes first; no page outputs exist yet at this
// point.
struct HandleDeleter {
    void operator()(DaiHandle* handle) const
    {
        daiLibStillImageDelete(handle->pStillImage);
        delete handle;
    }
};

// Selects a device, asks it about paper, opens it and only then hands out the handle. A call
// refused for its parameters leaves *phHandle as it was; after any later failure it is null.
DWORD open_multi(const char16_t* const* names, DWORD count, const char16_t* localName, BOOL bCollect, HWND hwndParent,
                 HDAI* phHandle)
{
    if (!names || !count || !phHandle) {
        DebugLogPrint(u"[daiOpen] ERR name or handle NULL\r\n");
        return DAI_ERR_PARAMETER;
    }
    // Every name is checked before any device is selected, so one empty name refuses the whole
    // call: with "A" and an empty second name it fails at index 1.
    for (DWORD i = 0; i < count; ++i) {
        DebugLogPrint(u"[daiOpen] iIdx[%d] name[%s]\r\n", i, names[i] ? names[i] : u"");
        if (!names[i] || !names[i][0]) {
            DebugLogPrint(u"[daiOpen] ERR name NULL [%d]\r\n", i);
            return DAI_ERR_PARAMETER;
        }
    }
    *phHandle = nullptr;
    CStillImage* selected = nullptr;
    DWORD result = daiLibDeviceSelect(names, count, localName, bCollect, hwndParent, selected);
    // Whatever leaves this function early releases the session.
    std::unique_ptr<CStillImage, SessionDeleter> session(selected);
    // The override may turn a successful selection into a failure, never a failure into success.
    DWORD forced = 0;
    if (result == DAI_OK && open_error_override(forced)) result = forced;
    if (result != DAI_OK) return result;
    std::unique_ptr<DaiHandle, HandleDeleter> handle(new (std::nothrow) DaiHandle);
    if (!handle) {
        DebugLogPrint(u"[daiOpen] ERR [auto_ptr]\r\n");
        return DAI_ERR_MEMORY;
    }
    // The plain fields hold indeterminate values after new. Both this call and the assignment of
    // pStillImage must come before any return, because HandleDeleter reads that pointer.
    daiLibHandleInit(handle.get());
    // Ownership moves to the handle, so from here HandleDeleter alone releases the session on an
    // early return.
    handle->pStillImage = session.release();

    DWORD paper = kPaperProbe;
    DWORD size = sizeof paper;
    DaiEscapeReply reply;
    result = daiLibEscape(handle.get(), DAI_CMD_IS_PAPER, &paper, &size, handle->byState, &reply);
    if (result != DAI_OK) {
        // The failure counts as the scanner's own answer only if the reply carried a sense value
        // and the top byte of the result is not 0. A result such as 0x00000012 is returned as it
        // is. Of the scanner's answers only kSensePowerOff ends the open; with any other the
        // scanner has replied, and the open goes on.
        if (reply.dwSense == 0 || (result & 0xFF000000u) == 0) return result;
        if (reply.dwSense == kSensePowerOff) return kSensePowerOff;
        DebugLogPrint(u"[daiOpen] Info [PowerON]\r\n");
    }

    DaiOpenInfo info{};
    // Set again because the previous request was given the address of size and may have changed
    // it.
    size = sizeof info;
    result = daiLibEscape(handle.get(), DAI_CMD_OPEN, &info, &size, handle->byState, &reply);
    // The same test as above: the full sense value is preferred when the scanner itself refused,
    // otherwise the caller gets the library's code.
    if (result != DAI_OK) return reply.dwSense && (result & 0xFF000000u) ? reply.dwSense : result;
    daiLibSetOpenInfo(handle.get(), info);
    *phHandle = handle.release();
    return DAI_OK;
}

} // namespace

SCANGATE_API DWORD daiOpenMulti(const char16_t* const* names, DWORD count, const char16_t* localName, BOOL bCollect,
                                HWND hwndParent, HDAI* phHandle)
{
    return dai_export(u"[daiOpen]", true, [&] {
        DebugLogPrint(u"[daiOpen]\r\n");
        return open_multi(names, count, localName, bCollect, hwndParent, phHandle);
    });
}

SCANGATE_API DWORD daiOpen(const char16_t* name, const char16_t* localName, BOOL bCollect, HWND hwndParent,
                           HDAI* phHandle)
{
    // A null name needs no check here, since open_multi checks each entry of the array.
    const char16_t* names[1] = {name};
    return daiOpenMulti(names, 1, localName, bCollect, hwndParent, phHandle);
}

// Once the handle check has passed, the handle is freed whatever happens next. An error returned
// after that reports a failed unlock, not a handle that is still open, and the caller must not
// close it again.
SCANGATE_API DWORD daiClose(HDAI* phHandle)
{
    return dai_export(u"[daiClose]", false, [&]() -> DWORD {
        DebugLogPrint(u"[daiClose]\r\n");
        DWORD result = daiLibHandleCheck(phHandle ? *phHandle : nullptr);
        if (result != DAI_OK) return result;
        DaiHandle* handle = *phHandle;
        // daiUnLock returns DAI_OK once the handle is back in IDLE, which ends the loop; any other
        // code leaves through the break.
        while (handle->byState != DAI_STATE_IDLE) {
            DebugLogPrint(u"[daiClose] WARNING STATE[%d]\r\n", handle->byState);
            DWORD unlocked = daiUnLock(handle, 1000);
            if (unlocked == DAI_OK) continue;
            // A timeout is reported as DAI_ERR_EXCEPTION. The walk stopped before its last step,
            // so the still-image lock is given back directly, whatever the scanner's own state.
            result = unlocked == DAI_TIMEOUT ? DAI_ERR_EXCEPTION : unlocked;
            if (handle->pStillImage) handle->pStillImage->StiUnlockDevice();
            break;
        }
        // Must come after the unlocking above, which still talks through the session.
        daiLibStillImageDelete(handle->pStillImage);
        daiLibPollingClose(handle);
        // Clears the mark that daiLibHandleCheck looks for. Only the caller's *phHandle is set to
        // null below; other copies of the handle must not be used any more.
        handle->wID = 0;
        delete handle;
        *phHandle = nullptr;
        return result;
    });
}

SCANGATE_API DWORD daiGetStiInfomation(HDAI hHandle, DWORD index, const char16_t** lpText)
{
    return dai_export(u"[daiGetStiInfomation]", false, [&]() -> DWORD {
        DebugLogPrint(u"[daiGetStiInfomation]\r\n");
        DWORD result = daiLibHandleCheck(hHandle);
        if (result != DAI_OK) return result;
        const STI_DEVICE_INFORMATIONW* device =
            hHandle->pStillImage ? hHandle->pStillImage->selected_device() : nullptr;
        if (!device) {
            DebugLogPrint(u"[daiGetStiInfomation] ERR[Sti NULL] \r\n");
            return DAI_ERR_EXCEPTION;
        }
        // Index 0 gives the local name and 1 the description. The text is not copied: the pointer
        // leads to the device record's own string, so the caller must not pass it to daiFreeMemory
        // or use it after daiClose.
        if (index > 1 || !lpText) return DAI_ERR_PARAMETER;
        *lpText = index == 0 ? device->pszLocalName : device->pszDeviceDescription;
        return DAI_OK;
    });
}

SCANGATE_API DWORD daiSetDataTransferParam(HDAI hHandle, DWORD byScanMode, const char16_t* lpFilePath,
                                           DWORD byCompressionType, DWORD byByteOrder)
{
    return dai_export(u"[daiSetDataTransferParam]", false, [&]() -> DWORD {
        DebugLogPrint(u"[daiSetDataTransferParam]\r\n");
        DWORD result = daiLibHandleCheck(hHandle);
        if (result != DAI_OK) return result;
        // Only the low byte of each argument counts, so a byScanMode of 0x101 is taken as 1.
        const BYTE mode = static_cast<BYTE>(byScanMode);
        const BYTE compression = static_cast<BYTE>(byCompressionType);
        const BYTE order = static_cast<BYTE>(byByteOrder);
        if (mode > 1) {
            DebugLogPrint(u"[daiSetDataTransferParam] ERR byScanMode illegal[%d]\r\n", mode);
            return DAI_ERR_PARAMETER;
        }
        // The directory has to exist only for file transfer. In memory transfer lpFilePath may be
        // null, which empties the stored path.
        if (mode == 1) {
            if (!lpFilePath) {
                DebugLogPrint(u"[daiSetDataTransferParam] ERR [lpFilePath NULL]\r\n");
                return DAI_ERR_PARAMETER;
            }
            DWORD attributes = GetFileAttributesW(lpFilePath);
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                DebugLogPrint(u"[daiSetDataTransferParam] ERR [0x%X]\r\n", GetLastError());
                return DAI_ERR_PATH;
            }
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DebugLogPrint(u"[daiSetDataTransferParam] ERR No Directory\r\n");
                return DAI_ERR_PATH;
            }
        }
        if (compression > 5) {
            DebugLogPrint(u"[daiSetDataTransferParam] ERR byCompressionType[%d]\r\n", compression);
            return DAI_ERR_PARAMETER;
        }
        if (order > 1) {
            DebugLogPrint(u"[daiSetDataTransferParam] ERR byByteOrder[%d]\r\n", order);
            return DAI_ERR_PARAMETER;
        }
        // A directory too long for the page-file names to come is refused rather than cut.
        std::size_t length = lpFilePath ? wide_length(lpFilePath) : 0;
        if (length >= kDaiPathChars) {
            DebugLogPrint(u"[daiSetDataTransferParam] ERR [lpFilePath length %d]\r\n", static_cast<int>(length));
            return DAI_ERR_PARAMETER;
        }
        // Nothing in the handle changes before this point, so a refused call keeps the earlier
        // settings. Clearing the whole array also supplies the terminator, which the copy below
        // leaves out.
        std::memset(hHandle->szFilePath, 0, sizeof hHandle->szFilePath);
        if (length) std::memcpy(hHandle->szFilePath, lpFilePath, length * sizeof(char16_t));
        hHandle->byByteOrder = order;
        hHandle->byCompressionType = compression;
        hHandle->byScanMode = mode;
        return DAI_OK;
    });
}

SCANGATE_API DWORD daiFreeMemory(void** lpMemory)
{
    return dai_export(u"[daiFreeMemory]", false, [&]() -> DWORD {
        DebugLogPrint(u"[daiFreeMemory]\r\n");
        if (!lpMemory || !*lpMemory) {
            DebugLogPrint(u"[daiFreeMemory] ERR lpMemory NULL\r\n");
            return DAI_ERR_PARAMETER;
        }
        // Takes only memory from the malloc family, not from new[]. Setting the caller's pointer
        // to null afterwards makes a second call fail with DAI_ERR_PARAMETER instead of freeing
        // twice.
        std::free(*lpMemory);
        *lpMemory = nullptr;
        return DAI_OK;
    });
}

SCANGATE_API DWORD daiGetIITLastError(HDAI hHandle, DWORD* lpCL)
{
    return dai_export(u"[daiGetIITLastError]", false, [&]() -> DWORD {
        DebugLogPrint(u"[daiGetIITLastError]\r\n");
        DWORD result = daiLibHandleCheck(hHandle);
        if (result != DAI_OK) return result;
        if (lpCL) *lpCL = hHandle->dwLastCL;
        // The sense value shares the return value with the handle check's error code; 0 means that
        // no reply since the open has carried one.
        return hHandle->dwLastSense;
    });
}
