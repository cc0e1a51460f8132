// The lock walk up to DAI_STATE_READY and the unlock walk back down, with changes of IIT mode that
// take several polls, refusals, a still-image lock held elsewhere and time-outs on virtual time.
#include "dai_fixture.h"

#include "CStillImage.h"

using namespace dai_test;
using namespace platform;

namespace {

using LockTest = DaiTest;

TEST_F(LockTest, WalksUpAndDown)
{
    install("mode_change_polls = 2");
    open();
    EXPECT_EQ(daiLock(handle, 1000), DAI_OK);
    EXPECT_EQ(handle->byState, DAI_STATE_READY);
    EXPECT_EQ(handle->dwIITMode & 0xF, 1u);
    EXPECT_EQ(handle->dwIITUnit, DAI_UNIT_PIXEL);
    EXPECT_EQ(handle->dwIITDivisor, 1u);
    EXPECT_EQ(handle->pStillImage->lock_count(), 1);
    EXPECT_NE(scanners[0]->lock_owner(), 0u);
    // Already there: nothing is sent.
    scanners[0]->clear_trace();
    std::size_t sent = scanners[0]->commands().size();
    EXPECT_EQ(daiLock(handle, 1000), DAI_OK);
    EXPECT_EQ(scanners[0]->commands().size(), sent);

    EXPECT_EQ(daiUnLock(handle, 1000), DAI_OK);
    EXPECT_EQ(handle->byState, DAI_STATE_IDLE);
    EXPECT_EQ(handle->dwIITMode & 0xF, 0u);
    EXPECT_EQ(handle->pStillImage->lock_count(), 0);
    EXPECT_EQ(scanners[0]->lock_owner(), 0u);
    sent = scanners[0]->commands().size();
    EXPECT_EQ(daiUnLock(handle, 1000), DAI_OK);
    EXPECT_EQ(scanners[0]->commands().size(), sent);
}

TEST_F(LockTest, ModeChangeInProgressTimesOutAndGoesOnLater)
{
    install("mode_change_polls = 3");
    open();
    // A time-out of 0 ends after the first retry check and keeps the state reached.
    EXPECT_EQ(daiLock(handle, 0), DAI_TIMEOUT);
    EXPECT_EQ(handle->byState, DAI_STATE_MODECHANGE);
    EXPECT_EQ(daiIsPaper(handle), DAI_ERR_MODECHANGE);
    DAI_STATUS* status = nullptr;
    EXPECT_EQ(daiGetStatus(handle, &status), DAI_ERR_MODECHANGE);
    EXPECT_EQ(daiLock(handle, 1000), DAI_OK);
    EXPECT_EQ(handle->byState, DAI_STATE_READY);
}

TEST_F(LockTest, RefusedModeChange)
{
    install("refuse_mode_change = 1");
    open();
    EXPECT_EQ(daiLock(handle, 1000), DAI_ERR_IITMODE);
    EXPECT_NE(handle->byState, DAI_STATE_READY);
}

TEST_F(LockTest, AnEarlierRefusalDoesNotDecideALaterError)
{
    open();
    // The first mode change is refused with sense 0x052C8000 ...
    scanners[0]->add_fault(*sim::Fault::parse("MODE_SELECT check key=5 asc=0x2C ascq=0x80"));
    EXPECT_EQ(daiLock(handle, 1000), DAI_ERR_IITMODE);
    EXPECT_EQ(handle->byState, DAI_STATE_LOCKED);
    EXPECT_EQ(daiGetIITLastError(handle, nullptr), 0x052C8000u);
    // ... the next one fails without a sense (the still-image call fails), whose code comes back
    // as it is although the handle still keeps the refusal as its last sense.
    scanners[0]->clear_faults();
    scanners[0]->add_fault(*sim::Fault::parse("MODE_SELECT status=0x18"));
    EXPECT_EQ(daiLock(handle, 1000), DAI_ERR_STI);
    EXPECT_EQ(daiGetIITLastError(handle, nullptr), 0x052C8000u);
    EXPECT_EQ(handle->byState, DAI_STATE_LOCKED);
    scanners[0]->clear_faults();
    EXPECT_EQ(daiLock(handle, 1000), DAI_OK);
}

TEST_F(LockTest, StillImageLockHeldElsewhere)
{
    open();
    HDAI other = nullptr;
    ASSERT_EQ(daiOpen(kScanner, nullptr, FALSE, nullptr, &other), DAI_OK);
    ASSERT_EQ(daiLock(other, 1000), DAI_OK);
    // Every retry fails to take the lock: the time-out ends the walk with 4, not 136.
    std::uint64_t before = clock.now_ms();
    EXPECT_EQ(daiLock(handle, 500), DAI_TIMEOUT);
    EXPECT_GE(clock.now_ms() - before, 500u);
    EXPECT_EQ(handle->byState, DAI_STATE_IDLE);
    // A request in idle locks around itself, which fails likewise.
    EXPECT_EQ(daiIsPaper(handle), DAI_ERR_STI);
    EXPECT_EQ(daiClose(&other), DAI_OK);
    EXPECT_EQ(daiLock(handle, 500), DAI_OK);
}

TEST_F(LockTest, CloseWalksDownFirst)
{
    open_ready();
    EXPECT_EQ(daiClose(&handle), DAI_OK);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(scanners[0]->lock_owner(), 0u);
    // The scanner is free for the next one.
    open_ready();
}

TEST_F(LockTest, CloseFreesTheHandleWhenTheUnlockFails)
{
    open_ready();
    scanners[0]->add_fault(*sim::Fault::parse("UNLOCK count=0 check key=4 asc=0x44 ascq=0"));
    EXPECT_EQ(daiClose(&handle), 0x04000000u);
    EXPECT_EQ(handle, nullptr);
}

} // namespace
