// Files with the platform's access, sharing and creation rules.
//
// Sharing is enforced between all handles on a file, in this process and in others: a handle that
// does not share reading refuses later readers (and is refused while another handle reads), the
// same for writing; a refused open fails with ERROR_SHARING_VIOLATION. Names that begin with
// "\\.\" open a USB device of the device layer (usbscan.h) instead of a file. Paths go through
// map_path (paths.h).
#pragma once

#include "platform/handles.h"

#include <cstdint>

namespace platform {

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// INVALID_HANDLE_VALUE on failure, with the reason in GetLastError. OPEN_ALWAYS and CREATE_ALWAYS
// leave ERROR_ALREADY_EXISTS when the file existed, 0 otherwise.
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE template_file);
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE template_file);

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
// Low 32 bits of the size, the high ones through `high`; INVALID_FILE_SIZE with an error on failure.
DWORD GetFileSize(HANDLE file, DWORD* high);
BOOL SetEndOfFile(HANDLE file);

BOOL DeleteFileA(const char* path);
BOOL DeleteFileW(const char16_t* path);
// Fails with ERROR_ALREADY_EXISTS when the target exists, and with ERROR_SHARING_VIOLATION while a
// handle on the source (in any process) was opened without FILE_SHARE_DELETE. Directories move too.
BOOL MoveFileA(const char* from, const char* to);
BOOL MoveFileW(const char16_t* from, const char16_t* to);

// FILE_ATTRIBUTE_DIRECTORY for a directory, FILE_ATTRIBUTE_NORMAL for anything else that exists;
// INVALID_FILE_ATTRIBUTES with the reason in GetLastError when the path cannot be examined.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
DWORD GetFileAttributesA(const char* path);
DWORD GetFileAttributesW(const char16_t* path);

// Creates a new, empty file "<prefix><hex>.tmp" in `directory` (which must exist) and writes its
// name (the directory and the file name joined with a backslash) to `out` (MAX_PATH characters).
// `unique` 0 tries numbers until a name is free; another value uses that number and creates
// nothing. Returns the number used, 0 on failure with the reason in GetLastError.
UINT GetTempFileNameW(const char16_t* directory, const char16_t* prefix, UINT unique, char16_t* out);
// The same with narrow (UTF-8) names; MAX_PATH bytes in `out`. A directory that does not exist fails
// with ERROR_PATH_NOT_FOUND.
UINT GetTempFileNameA(const char* directory, const char* prefix, UINT unique, char* out);

// The directory for temporary files: $TMPDIR when set and not empty, else /tmp, always ending in a
// slash. Writes it to `out` when `size` bytes hold it with its terminator and returns its length;
// otherwise writes nothing and returns the size needed (terminator included). The directory is not
// checked for existence.
DWORD GetTempPathA(DWORD size, char* out);

// File copies with the platform's progress routine.
using LARGE_INTEGER = std::int64_t;
constexpr DWORD PROGRESS_CONTINUE = 0;
constexpr DWORD PROGRESS_CANCEL = 1;
constexpr DWORD PROGRESS_STOP = 2;
constexpr DWORD PROGRESS_QUIET = 3;
constexpr DWORD CALLBACK_CHUNK_FINISHED = 0;
constexpr DWORD CALLBACK_STREAM_SWITCH = 1;
constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;
constexpr DWORD ERROR_REQUEST_ABORTED = 1235;
constexpr DWORD ERROR_DISK_FULL = 112;

// Called once with CALLBACK_STREAM_SWITCH before the first byte moves (0 bytes transferred) and with
// CALLBACK_CHUNK_FINISHED after every chunk; totals are 64-bit. PROGRESS_CANCEL or PROGRESS_STOP ends
// the copy, PROGRESS_QUIET goes on without further calls.
using LPPROGRESS_ROUTINE = DWORD (*)(LARGE_INTEGER total_size, LARGE_INTEGER total_transferred,
                                     LARGE_INTEGER stream_size, LARGE_INTEGER stream_transferred,
                                     DWORD stream_number, DWORD reason, HANDLE source, HANDLE destination,
                                     void* data);

// Copies `from` to `to`, replacing an existing `to` unless COPY_FILE_FAIL_IF_EXISTS is given
// (ERROR_FILE_EXISTS). A copy of a file onto itself (same device and inode) fails with
// ERROR_SHARING_VIOLATION before anything is written. A copy that fails or is cancelled removes the
// destination it was writing: a cancel gives ERROR_REQUEST_ABORTED, a full disk ERROR_DISK_FULL. A
// non-null `cancel` that turns non-zero stops the copy like a cancel. Names go through map_path.
BOOL CopyFileExA(const char* from, const char* to, LPPROGRESS_ROUTINE progress, void* data, BOOL* cancel,
                 DWORD flags);
// CopyFileExA without progress; fail_if_exists as COPY_FILE_FAIL_IF_EXISTS.
BOOL CopyFileA(const char* from, const char* to, BOOL fail_if_exists);

// The Win32 error for an errno value.
DWORD win32_error_from_errno(int error);

} // namespace platform
