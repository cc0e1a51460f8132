/*
 * Sends time queries, sleeps and waits to one process-wide clock, either the steady-clock
 * implementation or whatever set_clock installed. Sleep and GetTickCount look the clock up on each
 * call, so a swap takes effect at the next call. ManualClock guards its time and records with its
 * own mutex, separate from the lock its wait callers hold.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {

class RealClock : public Clock {
public:
    std::uint64_t now_ms() override
    {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    void sleep_ms(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, DWORD timeout_ms,
              const std::function<bool()>& ready) override
    {
        // Needs its own branch: as a plain number INFINITE would be a time-out of about 49.7 days.
        if (timeout_ms == INFINITE) {
            changed.wait(lock, ready);
            return true;
        }
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
    }
};

RealClock& real_clock()
{
    static RealClock clock;
    return clock;
}

std::atomic<Clock*> g_clock{nullptr};

} // namespace

std::uint64_t ManualClock::now_ms()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return now_;
}

void ManualClock::sleep_ms(DWORD ms)
{
    std::lock_guard<std::mutex> guard(mutex_);
    now_ += ms;
    sleeps_.push_back(ms);
}

bool ManualClock::wait(std::unique_lock<std::mutex>&, std::condition_variable&, DWORD timeout_ms,
                       const std::function<bool()>& ready)
{
    // ready() runs before mutex_ is taken, so it may itself use this clock. It is not asked again
    // after the time moves.
    if (ready()) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    waits_.push_back(timeout_ms);
    // An INFINITE wait is recorded but leaves the time alone.
    if (timeout_ms != INFINITE) now_ += timeout_ms;
    return false;
}

void ManualClock::advance(std::uint64_t ms)
{
    std::lock_guard<std::mutex> guard(mutex_);
    now_ += ms;
}

std::vector<DWORD> ManualClock::sleeps() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return sleeps_;
}

std::vector<DWORD> ManualClock::waits() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return waits_;
}

void ManualClock::clear_records()
{
    std::lock_guard<std::mutex> guard(mutex_);
    sleeps_.clear();
    waits_.clear();
}

Clock& current_clock()
{
    Clock* clock = g_clock.load();
    return clock ? *clock : real_clock();
}

void set_clock(Clock* clock) { g_clock.store(clock); }

void Sleep(DWORD ms) { current_clock().sleep_ms(ms); }

// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms; compare ticks by unsigned
// subtraction.
DWORD GetTickCount() { return static_cast<DWORD>(current_clock().now_ms()); }

} // namespace platform
