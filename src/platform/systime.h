// Local time with milliseconds, process and thread ids.
#pragma once

#include "platform/wintypes.h"

namespace platform {

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

void GetLocalTime(SYSTEMTIME* time);
DWORD GetCurrentProcessId();
// The kernel's thread id (unique in the system while the thread lives).
DWORD GetCurrentThreadId();

} // namespace platform
