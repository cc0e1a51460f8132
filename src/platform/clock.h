// The clock behind every time-out and sleep of the device layers. The real clock waits in real
// time; tests install a ManualClock, on which a sleep or an unsatisfied wait advances virtual time
// at once, so no test waits in real time.
#pragma once

#include "platform/api.h"
#include "platform/wintypes.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

constexpr DWORD INFINITE = 0xFFFFFFFFu;

class SCAN_PLATFORM_API Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary origin.
    virtual std::uint64_t now_ms() = 0;
    virtual void sleep_ms(DWORD ms) = 0;
    // Waits until ready() holds or timeout_ms (INFINITE: no limit) has passed; `lock` guards what
    // ready() reads and is held on entry and on return. Returns ready().
    virtual bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, DWORD timeout_ms,
                      const std::function<bool()>& ready) = 0;
};

// Virtual time for tests. A sleep advances the time by its length and is recorded; a wait whose
// condition does not hold advances the time by the whole time-out (an INFINITE one returns false
// at once rather than hang the test).
class SCAN_PLATFORM_API ManualClock : public Clock {
public:
    std::uint64_t now_ms() override;
    void sleep_ms(DWORD ms) override;
    bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, DWORD timeout_ms,
              const std::function<bool()>& ready) override;

    void advance(std::uint64_t ms);
    std::vector<DWORD> sleeps() const;
    std::vector<DWORD> waits() const;
    void clear_records();

private:
    mutable std::mutex mutex_;
    std::uint64_t now_ = 0;
    std::vector<DWORD> sleeps_;
    std::vector<DWORD> waits_;
};

// The installed clock (the real one unless a test installed another).
Clock& current_clock();
// Installs a clock for the whole process; null restores the real clock. The caller keeps ownership.
void set_clock(Clock* clock);

// RAII installation for tests.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { set_clock(&clock); }
    ~ScopedClock() { set_clock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

void Sleep(DWORD ms);
DWORD GetTickCount();

} // namespace platform
