/*
 * Gives a handle its starting values, recognises it later by the wID set then, and stores the
 * caller's open settings in it.
 */
#include "DaiHandle.h"

#include "kvaio/DebugLog.h"

void daiLibHandleInit(DaiHandle* handle)
{
    *handle = DaiHandle{};
    handle->wID = kDaiHandleId;
    handle->byByteOrder = 1;
    handle->dwUnit = DAI_UNIT_PIXEL;
    handle->dwDivisor = 1;
}

DWORD daiLibHandleCheck(const DaiHandle* handle)
{
    // Null is tested first because the next test reads through the pointer.
    if (!handle) {
        DebugLogPrint(u"[daiLibHandleCheck] ERR NoHandle\r\n");
        return DAI_ERR_HANDLE;
    }
    if (handle->wID != kDaiHandleId) {
        DebugLogPrint(u"[daiLibHandleCheck] ERR ID illegal[0x%X]\r\n", handle->wID);
        return DAI_ERR_HANDLE;
    }
    return DAI_OK;
}

void daiLibSetOpenInfo(DaiHandle* handle, const DaiOpenInfo& info)
{
    // Unit and divisor are stored twice, replacing the defaults from daiLibHandleInit.
    handle->dwUnit = handle->dwIITUnit = info.dwUnit;
    handle->dwDivisor = handle->dwIITDivisor = info.dwDivisor;
    handle->dwIITResolutionX = info.dwResolutionX;
    handle->dwIITResolutionY = info.dwResolutionY;
    handle->dwIITMode = info.dwIITMode;
    handle->dwActionFlags = info.dwActionFlags;
}
