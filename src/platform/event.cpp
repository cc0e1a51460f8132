/*
 * Implements events as handle objects holding a flag, a mutex and a condition variable. The free
 * functions turn a handle back into its EventObject and fail when that yields none. Waiting goes
 * through current_clock(), so an installed clock decides how a time-out passes.
 */
#include "platform/event.h"

#include "platform/clock.h"

#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

class EventObject : public HandleObject {
public:
    EventObject(bool manual, bool state) : manual_(manual), signalled_(state) {}

    void set()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            signalled_ = true;
        }
        // Wakes every waiter, even for an auto-reset event: the first to retake the mutex clears
        // the flag, and the others find it false and go on waiting.
        changed_.notify_all();
    }
    void reset()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = false;
    }
    bool signalled()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return signalled_;
    }
    DWORD wait(DWORD timeout_ms) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        bool ok = current_clock().wait(lock, changed_, timeout_ms, [this] { return signalled_; });
        if (!ok) return WAIT_TIMEOUT;
        // Still under the lock held since the condition was seen true, so no second waiter can
        // consume the same signal.
        if (!manual_) signalled_ = false;
        return WAIT_OBJECT_0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool manual_;
    bool signalled_;
};

} // namespace

HANDLE CreateEventW(void*, BOOL manual_reset, BOOL initial_state, const char16_t* name)
{
    if (name && *name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* event = new (std::nothrow) EventObject(manual_reset != FALSE, initial_state != FALSE);
    if (!event) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    // The handle carries the address of the HandleObject base, not of the derived object.
    return static_cast<HandleObject*>(event);
}

BOOL SetEvent(HANDLE handle)
{
    EventObject* event = handle_object_as<EventObject>(handle);
    if (!event) return FALSE;
    event->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    EventObject* event = handle_object_as<EventObject>(handle);
    if (!event) return FALSE;
    event->reset();
    return TRUE;
}

bool is_event_signalled(HANDLE handle)
{
    EventObject* event = handle_object_as<EventObject>(handle);
    return event && event->signalled();
}

} // namespace platform
