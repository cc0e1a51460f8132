#include "platform/clock.h"
#include "platform/event.h"

#include <gtest/gtest.h>
#include <thread>

using namespace platform;

namespace {

TEST(Events, ManualAndAutoReset)
{
    ManualClock clock;
    ScopedClock installed(clock);
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);

    EXPECT_EQ(WaitForSingleObject(manual, 30000), WAIT_TIMEOUT);
    EXPECT_EQ(clock.now_ms(), 30000u);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0); // stays signalled
    ResetEvent(manual);
    EXPECT_FALSE(is_event_signalled(manual));

    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 5), WAIT_TIMEOUT); // consumed

    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Named"), nullptr);
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST(Events, RealClockWakesWaiter)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread setter([event] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(Clock, SleepsAreRecordedOnManualClock)
{
    ManualClock clock;
    ScopedClock installed(clock);
    DWORD start = GetTickCount();
    Sleep(1000);
    Sleep(250);
    EXPECT_EQ(GetTickCount() - start, 1250u);
    EXPECT_EQ(clock.sleeps(), (std::vector<DWORD>{1000, 250}));
}

} // namespace
