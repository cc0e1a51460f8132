// The lock walk from DAI_STATE_IDLE up to DAI_STATE_READY and the unlock walk back down. Each step
// that succeeds moves one state on and goes straight into the next; a step that must wait (the
// still-image lock taken by another holder, a change of IIT mode still in progress) retries at once
// until the time allowed has run out. The state reached stays, so a later call goes on from there.
#include "CStillImage.h"
#include "DaiEscapeRequest.h"
#include "DaiExport.h"
#include "DaiUnits.h"
#include "platform/clock.h"

namespace {

// Looked for only in the reply to the lock walk's own DAI_CMD_SET_ACTIONPARAM, where it turns the
// general error into DAI_ERR_IITMODE.
constexpr DWORD kSenseModeRefused = 0x052C8000u;
// Values of the Change field filled in by DAI_CMD_GET_ACTIONPARAM. While a change is in progress
// both walks retry before they look at IITMode.
constexpr DWORD kChangeInProgress = 1;
constexpr DWORD kChangeRefused = 3;

// Next runs the step again at once without looking at the clock, Retry looks at the clock first,
// and Done ends the walk with the result the step has set.
enum class Step { Next, Retry, Done };

// One walk: `step` handles the current state and says whether to go on, retry or stop with *result.
template <class StepFn>
DWORD walk(DaiHandle* handle, DWORD timeout, const char16_t* state_line, const char16_t* time_line, StepFn step)
{
    const DWORD start = static_cast<DWORD>(platform::current_clock().now_ms());
    for (;;) {
        DWORD result = DAI_OK;
        Step next;
        do {
            DebugLogPrint(state_line, handle->byState);
            next = step(result);
        } while (next == Step::Next);
        // The result of a Retry is dropped: when time runs out the caller gets DAI_TIMEOUT, even
        // if the last step had set DAI_ERR_STI.
        if (next == Step::Done) return result;
        const DWORD now = static_cast<DWORD>(platform::current_clock().now_ms());
        DebugLogPrint(time_line, start, now, now - start);
        // The unsigned difference stays right when the 32-bit millisecond count wraps: start
        // 0xFFFFFFF0 and now 0x10 give 0x20, which is 32 ms. A timeout of 0 still runs the steps
        // once and gives up at the first Retry.
        if (now - start >= timeout) return DAI_TIMEOUT;
    }
}

// The block serves as request and reply: its address goes to daiLibEscape, and the callers that
// send DAI_CMD_GET_ACTIONPARAM read IITMode and Change from it afterwards.
DWORD send_action(DaiHandle* handle, DWORD command, DaiActionBlock& block, DaiEscapeReply* reply = nullptr)
{
    DWORD size = sizeof block;
    return daiLibEscape(handle, command, &block, &size, handle->byState, reply);
}

DaiActionBlock action_request(const DaiHandle* handle, DWORD iit_mode)
{
    DaiActionBlock block{};
    // This is the size of DAI_ACTIONPARAM, not of DaiActionBlock; send_action passes the block's
    // own size separately.
    block.dwSize = sizeof(DAI_ACTIONPARAM);
    daiLibActionParamBuild(block, handle, iit_mode);
    return block;
}

// Goes from IDLE through STILOCK, LOCKED and MODECHANGE to READY. The state is advanced only after
// the step's command has succeeded, so byState tells what is held and what the unlock walk has to
// undo.
DWORD lock_walk(DaiHandle* handle, DWORD timeout)
{
    return walk(handle, timeout, u"[daiLock] IF State[%d]\r\n", u"[daiLock] Start[%d] Finish[%d] Diff[%d]\r\n",
                [handle](DWORD& result) {
        switch (handle->byState) {
        case DAI_STATE_IDLE:
            // Without a session no wait can help, so this ends the walk, whereas a failed lock
            // below is tried again.
            if (!handle->pStillImage) {
                result = DAI_ERR_STI;
                return Step::Done;
            }
            if (FAILED(handle->pStillImage->StiLockDevice())) {
                result = DAI_ERR_STI;
                return Step::Retry;
            }
            handle->byState = DAI_STATE_STILOCK;
            return Step::Next;
        case DAI_STATE_STILOCK: {
            DWORD size = 0;
            if ((result = daiLibEscape(handle, DAI_CMD_LOCK, nullptr, &size, handle->byState)) != DAI_OK)
                return Step::Done;
            handle->byState = DAI_STATE_LOCKED;
            return Step::Next;
        }
        case DAI_STATE_LOCKED: {
            DaiActionBlock block = action_request(handle, 1);
            DaiEscapeReply reply;
            if ((result = send_action(handle, DAI_CMD_SET_ACTIONPARAM, block, &reply)) != DAI_OK) {
                // This reply's refusal, not one seen earlier.
                if (reply.dwSense == kSenseModeRefused) result = DAI_ERR_IITMODE;
                return Step::Done;
            }
            // An accepted request does not mean the mode has changed yet; the next state asks the
            // scanner until it has.
            handle->byState = DAI_STATE_MODECHANGE;
            return Step::Next;
        }
        case DAI_STATE_MODECHANGE: {
            DaiActionBlock block{};
            if ((result = send_action(handle, DAI_CMD_GET_ACTIONPARAM, block)) != DAI_OK) return Step::Done;
            DebugLogPrint(u"[daiLock] IITMode[%d] Change[%d]\r\n", block.IITMode, block.Change);
            if (block.Change == kChangeRefused) {
                result = DAI_ERR_IITMODE;
                return Step::Done;
            }
            if (block.Change == kChangeInProgress) return Step::Retry;
            // The change is over but the mode is not the one wanted, so the next round sends the
            // request again from LOCKED. Going back through Retry rather than Next keeps this loop
            // within the time allowed.
            if (block.IITMode != 1) {
                handle->byState = DAI_STATE_LOCKED;
                return Step::Retry;
            }
            // Only the low four bits hold the mode, and the rest of the word must survive: 0x25
            // becomes 0x21.
            handle->dwIITMode = (handle->dwIITMode & ~DWORD(0xF)) | 1;
            // The handle takes the unit and divisor from this block after the call, so anything
            // the reply writes there is what it keeps. READY is set only after that; if the
            // command fails, a later daiLock checks the mode again and resends the unit.
            DaiUnitBlock unit{DAI_UNIT_PIXEL, 1};
            DWORD size = sizeof unit;
            if ((result = daiLibEscape(handle, DAI_CMD_SET_UNIT, &unit, &size, handle->byState)) != DAI_OK)
                return Step::Done;
            handle->dwIITUnit = unit.dwUnit;
            handle->dwIITDivisor = unit.dwDivisor;
            handle->byState = DAI_STATE_READY;
            result = DAI_OK;
            return Step::Done;
        }
        default:
            result = DAI_OK;
            return Step::Done;
        }
    });
}

// Undoes only what the state says was reached: from STILOCK it just gives back the still-image
// lock. MODECHANGE is shared with the lock walk, so a lock that timed out there can be undone too:
// if the scanner reports mode 1 the walk steps to READY and asks for mode 0, and if it reports 0
// it goes straight on to LOCKED.
DWORD unlock_walk(DaiHandle* handle, DWORD timeout)
{
    return walk(handle, timeout, u"[daiUnLock] IF State[%d]\r\n", u"[daiUnLock] Start[%d] Finish[%d] Diff[%d]\r\n",
                [handle](DWORD& result) {
        switch (handle->byState) {
        case DAI_STATE_READY: {
            DaiActionBlock block = action_request(handle, 0);
            if ((result = send_action(handle, DAI_CMD_SET_ACTIONPARAM, block)) != DAI_OK) return Step::Done;
            handle->byState = DAI_STATE_MODECHANGE;
            return Step::Next;
        }
        case DAI_STATE_MODECHANGE: {
            DaiActionBlock block{};
            if ((result = send_action(handle, DAI_CMD_GET_ACTIONPARAM, block)) != DAI_OK) return Step::Done;
            DebugLogPrint(u"[daiUnLock] IITMode[%d] Change[%d]\r\n", block.IITMode, block.Change);
            if (block.Change == kChangeInProgress) return Step::Retry;
            // As in the lock walk, the request is sent again, here from READY, and the Retry makes
            // the time allowed apply.
            if (block.IITMode != 0) {
                handle->byState = DAI_STATE_READY;
                return Step::Retry;
            }
            handle->dwIITMode &= ~DWORD(0xF);
            handle->byState = DAI_STATE_LOCKED;
            return Step::Next;
        }
        case DAI_STATE_LOCKED: {
            DWORD size = 0;
            if ((result = daiLibEscape(handle, DAI_CMD_UNLOCK, nullptr, &size, handle->byState)) != DAI_OK)
                return Step::Done;
            handle->byState = DAI_STATE_STILOCK;
            return Step::Next;
        }
        case DAI_STATE_STILOCK:
            if (!handle->pStillImage) {
                result = DAI_ERR_STI;
                return Step::Done;
            }
            if (FAILED(handle->pStillImage->StiUnlockDevice())) {
                result = DAI_ERR_STI;
                return Step::Retry;
            }
            handle->byState = DAI_STATE_IDLE;
            result = DAI_OK;
            return Step::Done;
        // IDLE ends up here, so unlocking a handle that holds no lock is a success.
        default:
            result = DAI_OK;
            return Step::Done;
        }
    });
}

} // namespace

SCANGATE_API DWORD daiLock(HDAI hHandle, DWORD dwTimeOut)
{
    return dai_export(u"[daiLock]", false, [&]() -> DWORD {
        DebugLogPrint(u"[daiLock]\r\n");
        DWORD result = daiLibHandleCheck(hHandle);
        return result != DAI_OK ? result : lock_walk(hHandle, dwTimeOut);
    });
}

SCANGATE_API DWORD daiUnLock(HDAI hHandle, DWORD dwTimeOut)
{
    return dai_export(u"[daiUnLock]", false, [&]() -> DWORD {
        DebugLogPrint(u"[daiUnLock]\r\n");
        DWORD result = daiLibHandleCheck(hHandle);
        return result != DAI_OK ? result : unlock_walk(hHandle, dwTimeOut);
    });
}
