// Loaded modules: instance handles and module file names, the loader's thread notifications, the
// debug-output string and the directory the system's libraries are found in.
//
// A module handle is the load address of a shared object, as the loader reports it; any address
// inside the module identifies the same module through module_from_address.
#pragma once

#include "platform/wintypes.h"

#include <string>

using HINSTANCE = void*;
using HMODULE = void*;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

namespace platform {

// The handle of the module that holds `address`, or null when no loaded module does.
HMODULE module_from_address(const void* address);

// The module's file path (UTF-8 for the A form, UTF-16 for the W form); a null module names the
// executable. Returns the characters copied without the terminator; when the path does not fit,
// it is cut to size - 1 characters, the result is `size` and the error ERROR_INSUFFICIENT_BUFFER.
// 0 with an error when the module is unknown.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);

// Threads are never announced to modules here; always succeeds.
BOOL DisableThreadLibraryCalls(HMODULE module);

// Debug output for an attached debugger: written to standard error when the environment variable
// SCAN_DEBUG_OUTPUT is set to anything but "0", otherwise dropped.
void OutputDebugStringA(const char* text);

// The directory holding libscanplatform.so, without a trailing slash. The deliverables and the
// simulated scanner are looked for there.
std::string platform_library_directory();

} // namespace platform
