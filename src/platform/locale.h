// The user's locale as the platform names it. The user-default locale comes from the environment
// (LC_ALL, then LC_MESSAGES, then LANG, as POSIX orders them); "C", "POSIX" or nothing count as
// English (United States).
#pragma once

#include "platform/wintypes.h"

using LCID = DWORD;
using LCTYPE = DWORD;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x0003;

namespace platform {

// Only LOCALE_SABBREVLANGNAME of the user-default locale: the three-letter abbreviated language
// name ("ENU", "JPN", "DEU"...). Returns the characters written with the terminator; 0 with
// ERROR_INSUFFICIENT_BUFFER when `size` is too small (a size of 0 asks for the size needed), or
// with ERROR_INVALID_PARAMETER for another locale or type.
int GetLocaleInfoW(LCID locale, LCTYPE type, char16_t* data, int size);

} // namespace platform
