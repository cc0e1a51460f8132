// Events: manual-reset (stay signalled until reset) or auto-reset (one waiter consumes the signal).
// Waits run on the installed clock.
#pragma once

#include "platform/handles.h"

namespace platform {

// Unnamed events only; a name is refused with ERROR_INVALID_PARAMETER.
HANDLE CreateEventW(void* security, BOOL manual_reset, BOOL initial_state, const char16_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Whether the event is signalled, without waiting or consuming it (for tests and the USB layer).
bool is_event_signalled(HANDLE event);

} // namespace platform
