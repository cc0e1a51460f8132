#include "DaiEscapeRequest.h"

#include "CStillImage.h"
#include "kvaio/DebugLog.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kSenseReadEnd = 0x0B3B0900u;
constexpr DWORD kStatusEndOfPage = 5;

DaiEscapeHeader header_of(const BYTE* block)
{
    DaiEscapeHeader header;
    std::memcpy(&header, block, sizeof header);
    return header;
}

} // namespace

std::unique_ptr<BYTE[]> daiLibEscapeBufferAlloc(DWORD size, const void* source)
{
    std::size_t bytes = std::size_t{size} + kDaiEscapeOverhead;
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[bytes]());
    if (!block) return nullptr;
    DaiEscapeHeader header{};
    header.dwDataSize = size;
    std::memcpy(block.get(), &header, sizeof header);
    if (source && size) std::memcpy(block.get() + kDaiRecordOffset, source, size);
    return block;
}

DWORD daiLibEscape(DaiHandle* handle, DWORD command, void* block, DWORD* size, BYTE state, DaiEscapeReply* reply)
{
    if (reply) *reply = DaiEscapeReply{};
    const DWORD n = *size;
    std::unique_ptr<BYTE[]> request = daiLibEscapeBufferAlloc(n, block);
    if (!request) {
        DebugLogPrint(u"[daiLibEscape] Error, Cannot allocate send buffer.\r\n");
        return DAI_ERR_MEMORY;
    }
    std::unique_ptr<BYTE[]> answer = daiLibEscapeBufferAlloc(n, nullptr);
    if (!answer) {
        DebugLogPrint(u"[daiLibEscape] Error, Cannot allocate receive buffer.\r\n");
        return DAI_ERR_MEMORY;
    }
    DaiEscapeHeader header = header_of(request.get());
    header.command = command;
    header.dwDirection = command < kDaiCommandCount ? DaiCommandDirection[command] : 0;
    header.dwSense = header.dwCL = header.dwIITStatus = 0;
    std::memcpy(request.get(), &header, sizeof header);

    const DWORD total = n + kDaiEscapeOverhead;
    DWORD written = 0;
    HRESULT status = kStiNoDevice;
    CStillImage* session = handle->pStillImage;
    if (session)
        status = state == DAI_STATE_IDLE ? session->StiLockEscape(request.get(), total, answer.get(), total, &written)
                                         : session->StiEscape(request.get(), total, answer.get(), total, &written);

    // The reply's record goes back as far as the reply says and the caller's block reaches.
    const DaiEscapeHeader back = header_of(answer.get());
    if (block && n) std::memcpy(block, answer.get() + kDaiRecordOffset, std::min(back.dwDataSize, n));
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
        if (command == DAI_CMD_READ && back.dwSense == kSenseReadEnd && back.dwIITStatus == kStatusEndOfPage)
            return DAI_ERR_READ_END;
        return back.dwSense & 0xFF000000u;
    }
    // Never more than the reply really holds, nor than the caller's block.
    *size = written > kDaiEscapeOverhead ? std::min(written - kDaiEscapeOverhead, n) : 0;
    return command == DAI_CMD_READ && back.dwIITStatus == kStatusEndOfPage ? DAI_END_OF_PAGE : DAI_OK;
}

DWORD daiLibGetVersion(DaiHandle* handle, DaiVersion& version)
{
    try {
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
    if (result != DAI_OK) return result;
    return daiLibCompareVersion(kDaiOwnVersion, driver);
}

DWORD daiLibStiErrorCode(HRESULT status, DWORD default_code, const char16_t* name)
{
    DWORD code = status == S_OK ? DAI_OK : status == E_OUTOFMEMORY ? DAI_ERR_MEMORY : default_code;
    DebugLogPrint(u"DAI STI_ERR[%s]Error occurred! : STIErrStatus = %ld : DAI code = %ld\r\n", name, status, code);
    return code;
}

DWORD daiLibRstErrorCode(int status)
{
    DWORD code;
    switch (status) {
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
