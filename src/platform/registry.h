// Registry values under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
//
// The values live in process memory. At the first use they are loaded from the text file that the
// environment variable SCAN_REGISTRY names (no variable, or no file: an empty registry). The file
// holds sections and values:
//
//     # comment
//     [HKLM\Software\Korvale\Tessivar]
//     DebugLogSwitch = dword:1            (decimal, or hex with 0x)
//     DebugLogPath   = sz:C:\logs         (the rest of the line, taken literally, UTF-8)
//     Blob           = hex:01,02,ff       (REG_BINARY)
//
// Roots are HKLM / HKEY_LOCAL_MACHINE and HKCU / HKEY_CURRENT_USER; key and value names compare
// without regard to ASCII case. A section makes its key exist even without values. Tests set
// values through the functions of platform::registry, which change memory only.
#pragma once

#include "platform/wintypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RegistryKey;
using HKEY = RegistryKey*;
using REGSAM = std::uint32_t;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

namespace platform {

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr REGSAM KEY_READ = 0x20019;

// Results are Win32 error codes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (no such key or value),
// ERROR_MORE_DATA (buffer too small; *size receives the size needed), ERROR_INVALID_HANDLE.
LONG RegOpenKeyExA(HKEY root, const char* subkey, DWORD options, REGSAM access, HKEY* result);
LONG RegOpenKeyExW(HKEY root, const char16_t* subkey, DWORD options, REGSAM access, HKEY* result);
// A REG_SZ value reads as UTF-8 bytes with a terminator through the A form and as UTF-16LE code
// units with a terminator through the W form.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegCloseKey(HKEY key);

namespace registry {

// Replaces the registry's contents with the file's; false (registry left empty) when it cannot be read.
bool load_file(const std::string& path);
// Writes the registry in the file format above.
bool save_file(const std::string& path);
// Empties the registry (and stops the automatic load from SCAN_REGISTRY).
void clear();
// Replaces the registry's contents with the file that SCAN_REGISTRY names now (empty without it);
// false when the variable names a file that cannot be read.
bool reload_from_environment();

void set_dword(HKEY root, std::string_view key, std::string_view name, DWORD value);
void set_string(HKEY root, std::string_view key, std::string_view name, std::string_view value);
void set_binary(HKEY root, std::string_view key, std::string_view name, const std::vector<BYTE>& value);
void delete_value(HKEY root, std::string_view key, std::string_view name);

} // namespace registry

} // namespace platform
