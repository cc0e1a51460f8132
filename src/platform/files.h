// Files with the platform's access, sharing and creation rules.
//
// Sharing is enforced between all handles on a file, in this process and in others: a handle that
// does not share reading refuses later readers (and is refused while another handle reads), the
// same for writing; a refused open fails with ERROR_SHARING_VIOLATION. Names that begin with
// "\\.\" open a USB device of the device layer (usbscan.h) instead of a file. Paths go through
// map_path (paths.h).
#pragma once

#include "platform/handles.h"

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

// The Win32 error for an errno value.
DWORD win32_error_from_errno(int error);

} // namespace platform
