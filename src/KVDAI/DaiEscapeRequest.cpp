/*
 * Sends commands to the driver as escapes and turns the outcome into result codes. daiLibEscape
 * builds a request and an answer block, passes both to the handle's CStillImage, copies the record
 * back and then judges the still-image status, the sense value and the page status in that order.
 * The version functions are built on it: daiLibCheckSTIVersion fetches the driver's version and
 * hands it to daiLibCompareVersion. Sense values are also kept in the handle, where they stay
 * until another reply brings one.
 */
#include "DaiEscapeRequest.h"

#include "CStillImage.h"
#include "kvaio/DebugLog.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kSenseReadEnd = 0x0B3B0900u;
constexpr DWORD kStatusEndOfPage = 5;

// Copied out with memcpy because the block is plain bytes, so no header object has to be assumed
// at that address.
DaiEscapeHeader header_of(const BYTE* block)
{
    DaiEscapeHeader header;
    std::memcpy(&header, block, sizeof header);
    return header;
}

} // namespace

namespace {

// An escape block of N + 28 bytes as a new one is: zeroes, dwDataSize N and, when `source` is
// given, its N bytes behind the header.
void fill_escape_buffer(BYTE* block, DWORD size, const void* source)
{
    DaiEscapeHeader header{};
    header.dwDataSize = size;
    std::memcpy(block, &header, sizeof header);
    // A null source or a size of 0 takes the other branch, so memcpy is not given a null source.
    if (source && size) std::memcpy(block + kDaiRecordOffset, source, size);
    else std::memset(block + kDaiRecordOffset, 0, size);
    std::memset(block + kDaiRecordOffset + size, 0, kDaiEscapeOverhead - kDaiRecordOffset);
}

// The handle's two kept escape buffers, made (or made larger) to hold N bytes; false when the
// memory cannot be had (the caller then allocates as for any other request).
bool kept_escape_buffers(DaiHandle* handle, DWORD size)
{
    // A larger pair is reused as it is, so the buffers grow to the largest read and do not shrink.
    if (handle->pEscapeRequest && handle->pEscapeReply && handle->dwKeptSize >= size) return true;
    // Widened before the addition, so on a 64-bit platform a size near the DWORD limit does not
    // wrap to a tiny allocation.
    const std::size_t bytes = std::size_t{size} + kDaiEscapeOverhead;
    handle->pEscapeRequest.reset(new (std::nothrow) BYTE[bytes]);
    handle->pEscapeReply.reset(new (std::nothrow) BYTE[bytes]);
    // If either allocation failed the size is recorded as 0, and the next read tries to make both
    // again.
    handle->dwKeptSize = handle->pEscapeRequest && handle->pEscapeReply ? size : 0;
    return handle->dwKeptSize == size;
}

} // namespace

std::unique_ptr<BYTE[]> daiLibEscapeBufferAlloc(DWORD size, const void* source)
{
    std::size_t bytes = std::size_t{size} + kDaiEscapeOverhead;
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[bytes]);
    if (!block) return nullptr;
    fill_escape_buffer(block.get(), size, source);
    return block;
}

DWORD daiLibEscape(DaiHandle* handle, DWORD command, void* block, DWORD* size, BYTE state, DaiEscapeReply* reply)
{
    // Cleared before anything can fail, so an early return leaves zeros and not the values of an
    // earlier request.
    if (reply) *reply = DaiEscapeReply{};
    const DWORD n = *size;
    // Page reads use the handle's kept buffers, filled as new ones would be; every other request
    // gets buffers of its own.
    std::unique_ptr<BYTE[]> own_request, own_answer;
    BYTE* request = nullptr;
    BYTE* answer = nullptr;
    if (command == DAI_CMD_READ && kept_escape_buffers(handle, n)) {
        request = handle->pEscapeRequest.get();
        answer = handle->pEscapeReply.get();
        fill_escape_buffer(request, n, block);
        // Without this, a read that fails or comes back short could hand the caller bytes of the
        // previous page.
        fill_escape_buffer(answer, n, nullptr);
    } else {
        own_request = daiLibEscapeBufferAlloc(n, block);
        if (!own_request) {
            DebugLogPrint(u"[daiLibEscape] Error, Cannot allocate send buffer.\r\n");
            return DAI_ERR_MEMORY;
        }
        own_answer = daiLibEscapeBufferAlloc(n, nullptr);
        if (!own_answer) {
            DebugLogPrint(u"[daiLibEscape] Error, Cannot allocate receive buffer.\r\n");
            return DAI_ERR_MEMORY;
        }
        request = own_request.get();
        answer = own_answer.get();
    }
    // Read back and changed, not built afresh, so that the dwDataSize set while filling is kept.
    DaiEscapeHeader header = header_of(request);
    header.command = command;
    // A command beyond the table gets direction 0 and does not index past its end.
    header.dwDirection = command < kDaiCommandCount ? DaiCommandDirection[command] : 0;
    header.dwSense = header.dwCL = header.dwIITStatus = 0;
    std::memcpy(request, &header, sizeof header);

    const DWORD total = n + kDaiEscapeOverhead;
    DWORD written = 0;
    // Stands when the handle has no session, and so becomes DAI_ERR_STI below.
    HRESULT status = kStiNoDevice;
    CStillImage* session = handle->pStillImage;
    if (session)
        status = state == DAI_STATE_IDLE ? session->StiLockEscape(request, total, answer, total, &written)
                                         : session->StiEscape(request, total, answer, total, &written);

    // The reply's record goes back as far as the reply says and the caller's block reaches.
    const DaiEscapeHeader back = header_of(answer);
    if (block && n) std::memcpy(block, answer + kDaiRecordOffset, std::min(back.dwDataSize, n));
    DebugLogPrint(u"[daiLibEscape] command[%d] IITstatus=[%d]\r\n", command, back.dwIITStatus);

    if (FAILED(status)) {
        DWORD code = status == E_OUTOFMEMORY ? DAI_ERR_MEMORY : DAI_ERR_STI;
        DebugLogPrint(u"DAI STI_ERR[%s]Error occurred! : STIErrStatus = %ld : DAI code = %ld\r\n", u"daiLibEscape",
                      status, code);
        return code;
    }
    if (reply) *reply = DaiEscapeReply{back.dwSense, back.dwCL, back.dwIITStatus};
    if (back.dwSense != 0) {
        DebugLogPrint(u"[daiLibSetIITLastError] ERR Sense[0x%X] CL[0x%X]\r\n", back.dwSense, back.dwCL);
        handle->dwLastSense = back.dwSense;
        handle->dwLastCL = back.dwCL;
        // Tested before the mask below, which would reduce 0x0B3B0900 to the general code
        // 0x0B000000.
        if (command == DAI_CMD_READ && back.dwSense == kSenseReadEnd && back.dwIITStatus == kStatusEndOfPage)
            return DAI_ERR_READ_END;
        // Sense key 0 is no error: the reply counts as delivered, as a plain one does.
        if (back.dwSense & 0xFF000000u) return back.dwSense & 0xFF000000u;
    }
    // Never more than the reply really holds, nor than the caller's block.
    *size = written > kDaiEscapeOverhead ? std::min(written - kDaiEscapeOverhead, n) : 0;
    return command == DAI_CMD_READ && back.dwIITStatus == kStatusEndOfPage ? DAI_END_OF_PAGE : DAI_OK;
}

DWORD daiLibGetVersion(DaiHandle* handle, DaiVersion& version)
{
    try {
        // Zeroed before sending, since this record also goes out as the request; parts the reply
        // does not fill stay 0.
        version = DaiVersion{};
        DWORD size = sizeof version;
        return daiLibEscape(handle, DAI_CMD_GET_VERSION, &version, &size, handle->byState);
    } catch (...) {
        return DAI_ERR_EXCEPTION;
    }
}

DWORD daiLibCompareVersion(const DaiVersion& own, const DaiVersion& driver)
{
    for (int part = 0; part < 4; ++part) {
        DebugLogPrint(u"[daiLibCheckSTIVersion] %d:DAI[%d] STI[%d]\r\n", part, own.dwVersion[part],
                      driver.dwVersion[part]);
        if (driver.dwVersion[part] == own.dwVersion[part]) continue;
        if (driver.dwVersion[part] < own.dwVersion[part]) return DAI_ERR_VERSION_OLD;
        return part == 3 ? DAI_OK : DAI_ERR_VERSION;
    }
    return DAI_OK;
}

DWORD daiLibCheckSTIVersion(DaiHandle* handle)
{
    DaiVersion driver{};
    DWORD result = daiLibGetVersion(handle, driver);
    // On failure the version may be all zeros, which would compare as an old driver, so the
    // request's own error is returned.
    if (result != DAI_OK) return result;
    return daiLibCompareVersion(kDaiOwnVersion, driver);
}

DWORD daiLibStiErrorCode(HRESULT status, DWORD default_code, const char16_t* name)
{
    // Only S_OK maps to DAI_OK; another success status would give default_code. The callers here
    // come only after FAILED.
    DWORD code = status == S_OK ? DAI_OK : status == E_OUTOFMEMORY ? DAI_ERR_MEMORY : default_code;
    DebugLogPrint(u"DAI STI_ERR[%s]Error occurred! : STIErrStatus = %ld : DAI code = %ld\r\n", name, status, code);
    return code;
}

DWORD daiLibRstErrorCode(int status)
{
    DWORD code;
    switch (status) {
    // Status 1 is the success value and returns without a log line; unlisted values, 0 among them,
    // become DAI_ERR_EXCEPTION.
    case 1: return DAI_OK;
    case -1: code = DAI_ERR_MEMORY; break;
    case -10: code = DAI_ERR_RST; break;
    case -11:
    case -15: code = DAI_ERR_WRITE; break;
    default: code = DAI_ERR_EXCEPTION; break;
    }
    DebugLogPrint(u"DAI RST_ERR[%s]Error occurred! : RstStatus::Code = %d : DAI code = %ld\r\n", u"daiLibPollingInit",
                  status, code);
    return code;
}
