// Unnamed process-wide mutex: the stand-in for an unnamed platform mutex. It is recursive for the
// owning thread, waits without a time limit and is usable from static initialisers of any order,
// because its storage is a function-local static of the user.
#pragma once

#include <mutex>

namespace platform {

class ProcessMutex {
public:
    ProcessMutex() = default;
    ProcessMutex(const ProcessMutex&) = delete;
    ProcessMutex& operator=(const ProcessMutex&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace platform
