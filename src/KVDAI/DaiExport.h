// The frame every export runs in: its entry line, the state tests and the catching of exceptions.
#pragma once

#include "DaiHandle.h"
#include "kvaio/DebugLog.h"

#include <new>

// The state tests of the exports. `name` is the export's bracketed name, "[daiScan]".
inline DWORD dai_need_ready(const DaiHandle* handle, const char16_t* name)
{
    if (handle->byState == DAI_STATE_READY) return DAI_OK;
    DebugLogPrint(u"%s ERR State illegal[%d]\r\n", name, handle->byState);
    return DAI_ERR_STATE;
}

inline DWORD dai_need_not_modechange(const DaiHandle* handle, const char16_t* name)
{
    if (handle->byState != DAI_STATE_MODECHANGE) return DAI_OK;
    DebugLogPrint(u"%s ERR State illegal[%d]\r\n", name, handle->byState);
    return DAI_ERR_MODECHANGE;
}

// Runs an export's work so that no exception leaves it: an allocation failure gives
// DAI_ERR_MEMORY where `memory_code` says so and DAI_ERR_EXCEPTION otherwise, as does anything else.
template <class Work>
DWORD dai_export(const char16_t* name, bool memory_code, Work&& work) noexcept
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        if (memory_code) {
            DebugLogPrint(u"%s catch [std::bad_alloc]\r\n", name);
            return DAI_ERR_MEMORY;
        }
        DebugLogPrint(u"%s catch [etc]\r\n", name);
        return DAI_ERR_EXCEPTION;
    } catch (...) {
        DebugLogPrint(u"%s catch [etc]\r\n", name);
        return DAI_ERR_EXCEPTION;
    }
}
