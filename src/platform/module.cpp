#include "platform/module.h"

#include "platform/handles.h"
#include "platform/text.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace platform {

namespace {

bool module_path(HMODULE module, std::string& out)
{
    if (!module) {
        char buffer[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0) return false;
        out.assign(buffer, static_cast<std::size_t>(n));
        return true;
    }
    Dl_info info{};
    if (!dladdr(module, &info) || !info.dli_fname) return false;
    out = info.dli_fname;
    return true;
}

template <class C>
DWORD copy_path(const std::basic_string<C>& path, C* buffer, DWORD size)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > size) {
        std::memcpy(buffer, path.data(), (size - 1) * sizeof(C));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.data(), path.size() * sizeof(C));
    buffer[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

} // namespace

HMODULE module_from_address(const void* address)
{
    Dl_info info{};
    if (!address || !dladdr(address, &info)) return nullptr;
    return info.dli_fbase;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size)
{
    std::string path;
    if (!module_path(module, path)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return copy_path(path, buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size)
{
    std::string path;
    if (!module_path(module, path)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return copy_path(utf8_to_utf16(path), buffer, size);
}

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }

void OutputDebugStringA(const char* text)
{
    const char* setting = std::getenv("SCAN_DEBUG_OUTPUT");
    if (!text || !setting || !*setting || std::strcmp(setting, "0") == 0) return;
    std::fputs(text, stderr);
}

std::string platform_library_directory()
{
    std::string path;
    if (!module_path(module_from_address(reinterpret_cast<const void*>(&platform_library_directory)), path))
        return ".";
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace platform
