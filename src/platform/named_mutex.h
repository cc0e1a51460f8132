// Machine-wide named mutexes. A mutex exists while any process holds a handle to it; it is taken by
// waiting on a handle (WaitForSingleObject) and given back by ReleaseMutex. A process that ends
// while holding it gives it up: the next taker's wait reports WAIT_ABANDONED.
//
// Each name is a pair of lock files in the runtime directory: "<name>.mutex", on which every open
// handle holds a shared flock (the mutex exists while any is held), and "<name>.owner", on which
// the holder holds an exclusive flock. The runtime directory is SCAN_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/scanner, else /tmp/scanner-<uid>; it is made (mode 0700) when missing. The
// name spaces "Global\" and "Local\" are one here; a backslash or slash in the rest of the name
// becomes "_". The files stay behind when the last handle closes; only their locks matter.
#pragma once

#include "platform/handles.h"

#include <string>

namespace platform {

// A handle to the named mutex, made when it did not exist. GetLastError is ERROR_ALREADY_EXISTS
// when the mutex existed, else 0. Null with an error when the runtime directory or the lock files
// cannot be used, or for a missing or empty name (ERROR_INVALID_PARAMETER).
HANDLE CreateMutexA(void* security, BOOL initial_owner, const char* name);
// Gives the mutex back; FALSE (ERROR_NOT_OWNER) when this handle does not hold it.
BOOL ReleaseMutex(HANDLE mutex);

constexpr DWORD ERROR_NOT_OWNER = 288;

// The directory of the lock files.
std::string runtime_directory();

} // namespace platform
