// Kernel-object handles, the per-thread last error and the error codes the device layers report.
// A HANDLE points at a HandleObject; CloseHandle destroys it. Files, events and USB device handles
// are all HandleObjects, so one CloseHandle serves them all.
#pragma once

#include "platform/api.h"
#include "platform/wintypes.h"

#include <cstddef>
#include <cstdint>

using HANDLE = void*;
using ULONG_PTR = std::uintptr_t;
using USHORT = std::uint16_t;
using UCHAR = std::uint8_t;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// Win32 error codes used by the layers and their callers.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_PENDING = 997;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? 0 : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

// Completion record of an overlapped request. The layers set Internal to 0 on success or to the
// Win32 error of a failed or cancelled request, InternalHigh to the byte count, and signal hEvent.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// True once an overlapped request has completed (successfully or not).
inline bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped)
{
    return overlapped->Internal != ERROR_IO_PENDING;
}

namespace platform {

// Base of everything a HANDLE may point at.
class SCAN_PLATFORM_API HandleObject {
public:
    virtual ~HandleObject() = default;
    virtual BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
    virtual BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
    virtual BOOL io_control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                            DWORD* returned, OVERLAPPED* overlapped);
    virtual BOOL cancel_io();
    // Waits until the object is signalled (see WaitForSingleObject); objects that cannot be waited
    // on fail with ERROR_INVALID_HANDLE.
    virtual DWORD wait(DWORD timeout_ms);
};

// Returns the object behind a handle, or null (and ERROR_INVALID_HANDLE) for null/invalid handles.
HandleObject* handle_object(HANDLE handle);

DWORD GetLastError();
void SetLastError(DWORD error);

// The object of kind T behind a handle, or null: ERROR_INVALID_HANDLE for a null or invalid handle and
// for a handle of another kind.
template <class T>
T* handle_object_as(HANDLE handle)
{
    HandleObject* object = handle_object(handle);
    auto* typed = dynamic_cast<T*>(object);
    if (object && !typed) SetLastError(ERROR_INVALID_HANDLE);
    return typed;
}

BOOL CloseHandle(HANDLE handle);
BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
BOOL DeviceIoControl(HANDLE handle, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                     DWORD* returned, OVERLAPPED* overlapped);
// WAIT_OBJECT_0 when the object was signalled (or the mutex taken), WAIT_ABANDONED when a mutex
// was taken whose holder ended without releasing it, WAIT_TIMEOUT, or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms);
// Cancels the pending overlapped requests of the handle (the stand-in does not tell threads apart).
BOOL CancelIo(HANDLE handle);

} // namespace platform
