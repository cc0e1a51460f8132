// Requests to the scanner. Every request is one still-image escape: the command and its record go
// out in a request block, the driver answers in a reply block of the same size, and the result
// becomes one of the library's result codes. Also the driver version check and the mappings of
// still-image and raster-library failures to result codes.
#pragma once

#include "DaiHandle.h"

#include <memory>

// The library's own version, most significant part first.
inline constexpr DaiVersion kDaiOwnVersion{{1, 0, 0, 0}};

// What one reply said, beside the result code.
struct DaiEscapeReply {
    DWORD dwSense = 0;     // this reply's sense value (0: none)
    DWORD dwCL = 0;        // this reply's error chain and link code
    DWORD dwIITStatus = 0; // scanner status; 5 on a read marks the end of the page
};

// Sends `command` with the record `block` of *size bytes (block may be null when *size is 0) and
// copies the reply's record back into it, at most *size bytes, whatever the outcome (zeros after a
// failed still-image call). `state` is the handle's state at the call: in DAI_STATE_IDLE the
// still-image device is locked around the request, otherwise the handle already holds it.
//
// Result: DAI_OK; DAI_END_OF_PAGE for a read with status 5; DAI_ERR_MEMORY or DAI_ERR_STI when the
// buffers or the still-image call fail; for a reply with a sense value, the sense with its low 24
// bits cleared (DAI_ERR_READ_END for a read ending in sense 0x0B3B0900), the whole value and the
// error chain kept in the handle's dwLastSense and dwLastCL. On DAI_OK and DAI_END_OF_PAGE *size
// receives the bytes the reply delivered, never more than it was on entry; otherwise it stays.
// `reply`, when given, receives this reply's own sense and status (zero when nothing came back).
DWORD daiLibEscape(DaiHandle* handle, DWORD command, void* block, DWORD* size, BYTE state,
                   DaiEscapeReply* reply = nullptr);

// A zeroed escape block of N + 28 bytes with dwDataSize N and, when `source` is given, its N bytes
// behind the header; null when the memory cannot be had.
std::unique_ptr<BYTE[]> daiLibEscapeBufferAlloc(DWORD size, const void* source);

// DAI_CMD_GET_VERSION into `version`, in the handle's state.
DWORD daiLibGetVersion(DaiHandle* handle, DaiVersion& version);
// Compares the driver's version with the library's: DAI_OK, DAI_ERR_VERSION_OLD (driver older),
// DAI_ERR_VERSION (newer in one of the first three parts), logged part by part.
DWORD daiLibCompareVersion(const DaiVersion& own, const DaiVersion& driver);
// Asks the driver for its version and compares it: DAI_OK, 151, 152 or the request's error.
DWORD daiLibCheckSTIVersion(DaiHandle* handle);

// A still-image status as a result code: 0 for 0, DAI_ERR_MEMORY for E_OUTOFMEMORY, otherwise
// `default_code`; logged with the caller's `name`.
DWORD daiLibStiErrorCode(HRESULT status, DWORD default_code, const char16_t* name);
// A raster-library status code caught during the page transfer as a result code.
DWORD daiLibRstErrorCode(int status);
