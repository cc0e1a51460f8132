// The exports that read and set the scanner's parameter records, ask for paper and scan.
#include "DaiEscapeRequest.h"
#include "DaiExport.h"
#include "DaiPageOutputs.h"
#include "DaiUnits.h"

#include <cstdlib>
#include <cstring>

namespace {

// Exchanges fixed-size records with the scanner through daiLibEscape and converts them between the
// device's form and the caller's units. The Get functions share get_record, which checks,
// allocates and asks; the answer is converted and its ownership passes to the caller. The Set
// functions share set_export and work on a local copy, so the caller's record is not altered. The
// handle is the shared state: daiSetModeParam stores the unit and divisor there, and the
// conversion helpers receive the same handle, so the mode should be set before lengths are
// exchanged.
constexpr DWORD kSenseNoMedium = 0x023A0000u;
constexpr DWORD kSenseNotReady = 0x02040100u;

// A zeroed record of `bytes` bytes, freed with std::free (daiFreeMemory).
struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
// Owns a record until release() hands it to the caller. Memory from calloc must go back through
// std::free, so the default deleter would be wrong here.
template <class Record>
using RecordPtr = std::unique_ptr<Record, FreeDeleter>;

// Takes a byte count because a reply block can be larger than the part its size field declares, as
// in daiGetInformation. No constructor runs, so Record has to be plain data; the result is empty
// when the allocation fails.
template <class Record>
RecordPtr<Record> alloc_record(std::size_t bytes)
{
    return RecordPtr<Record>(static_cast<Record*>(std::calloc(1, bytes)));
}

// Selects the state check in get_record: Ready runs dai_need_ready, NotModeChange runs
// dai_need_not_modechange.
enum class StateRule { NotModeChange, Ready };

// How one Get function asks for its record.
struct GetRequest {
    const char16_t* name;     // "[daiGetModeParam]"
    const char16_t* argument; // "lpModeParam"
    const char16_t* alloc_error; // " ERR[auto_ptr]"
    StateRule rule;
    bool clear_out;           // the out pointer is set to null before the request
    DWORD command;
    // Bytes allocated for the record and passed to daiLibEscape as its size.
    DWORD block_size;
    // Value written into the first four bytes of the record before the request. It may be smaller
    // than block_size: daiGetInformation allocates 200 bytes but declares 136.
    DWORD size_field;
};

// The common frame of the Get functions up to the reply: the checks, the record and the request.
// DAI_OK leaves the answered record in `record`.
template <class Record>
DWORD get_record(DaiHandle* handle, Record** out, const GetRequest& request, RecordPtr<Record>& record)
{
    DWORD result = daiLibHandleCheck(handle);
    if (result != DAI_OK) return result;
    if (!out) {
        DebugLogPrint(u"%s ERR %s NULL\r\n", request.name, request.argument);
        return DAI_ERR_PARAMETER;
    }
    result = request.rule == StateRule::Ready ? dai_need_ready(handle, request.name)
                                              : dai_need_not_modechange(handle, request.name);
    if (result != DAI_OK) return result;
    // Happens only after the handle, argument and state checks, so a failure in those leaves the
    // caller's pointer as it was. Callers that free on error must therefore start from a null
    // pointer.
    if (request.clear_out) *out = nullptr;
    record = alloc_record<Record>(request.block_size);
    if (!record) {
        DebugLogPrint(u"%s%s\r\n", request.name, request.alloc_error);
        return DAI_ERR_MEMORY;
    }
    // The record is otherwise zero, and its size field comes first; memcpy writes it without
    // knowing the member names of Record.
    std::memcpy(record.get(), &request.size_field, sizeof request.size_field);
    DWORD size = request.block_size;
    result = daiLibEscape(handle, request.command, record.get(), &size, handle->byState);
    // Drops the block on failure, so a non-empty record goes with DAI_OK only.
    if (result != DAI_OK) record.reset();
    return result;
}

template <class Record, class Convert>
DWORD get_export(DaiHandle* handle, Record** out, const GetRequest& request, Convert convert)
{
    return dai_export(request.name, true, [&]() -> DWORD {
        DebugLogPrint(u"%s\r\n", request.name);
        RecordPtr<Record> record;
        DWORD result = get_record(handle, out, request, record);
        if (result != DAI_OK) return result;
        // Conversion runs while RecordPtr still owns the block, so an exception thrown here frees
        // it; the caller gets the pointer only once the contents are final.
        convert(*record);
        *out = record.release();
        return DAI_OK;
    });
}

// The common frame of the Set functions: checks, then the work on the caller's record.
template <class Record, class Work>
DWORD set_export(DaiHandle* handle, const Record* in, DWORD size_field, const char16_t* name,
                 const char16_t* argument, Work work)
{
    return dai_export(name, false, [&]() -> DWORD {
        DebugLogPrint(u"%s\r\n", name);
        DWORD result = daiLibHandleCheck(handle);
        if (result != DAI_OK) return result;
        // The null test must come first, since dwSize is read through the same pointer. The size
        // must match exactly; a larger record is refused as well.
        if (!in || in->dwSize != size_field) {
            DebugLogPrint(u"%s ERR %s NULL or SizeERR\r\n", name, argument);
            return DAI_ERR_PARAMETER;
        }
        result = dai_need_ready(handle, name);
        if (result != DAI_OK) return result;
        return work();
    });
}

// A command without a record in DAI_STATE_READY; the two "no paper" senses become DAI_WARNING
// where `warn` says so.
DWORD plain_command(DaiHandle* handle, DWORD command, const char16_t* name, bool warn)
{
    return dai_export(name, false, [&]() -> DWORD {
        DebugLogPrint(u"%s\r\n", name);
        DWORD result = daiLibHandleCheck(handle);
        if (result != DAI_OK) return result;
        if ((result = dai_need_ready(handle, name)) != DAI_OK) return result;
        DWORD size = 0;
        DaiEscapeReply reply;
        result = daiLibEscape(handle, command, nullptr, &size, handle->byState, &reply);
        // Results up to 0xFFFFFF are returned unchanged, as is everything when `warn` is false.
        // Only a larger value, such as 0x01000000, leads to a look at the sense data in `reply`.
        if (!warn || result <= 0xFFFFFFu) return result;
        if (reply.dwSense == kSenseNoMedium || reply.dwSense == kSenseNotReady) {
            DebugLogPrint(u"%s WARNING ERROR[0x%8X]\r\n", name, reply.dwSense);
            return DAI_WARNING;
        }
        return result;
    });
}

} // namespace

SCANGATE_API DWORD daiGetInformation(HDAI hHandle, DAI_INFORMATION** lpInformation)
{
    static constexpr GetRequest request{u"[daiGetInformation]", u"lpInformation", u" ERR [auto_ptr]",
                                        StateRule::NotModeChange, true, DAI_CMD_GET_INFORMATION, 200, 136};
    return get_export(hHandle, lpInformation, request,
                      [&](DAI_INFORMATION& record) { daiLibInformationIIT2UI(record, hHandle); });
}

SCANGATE_API DWORD daiGetStatus(HDAI hHandle, DAI_STATUS** lpStatus)
{
    // clear_out is false here, so a failed request leaves the caller's old pointer in place; it
    // must not be taken for a fresh record. The reply needs no conversion, hence the empty
    // callback.
    static constexpr GetRequest request{u"[daiGetStatus]", u"lpStatus", u" ERR[auto_ptr]", StateRule::NotModeChange,
                                        false, DAI_CMD_GET_STATUS, 8, 8};
    return get_export(hHandle, lpStatus, request, [](DAI_STATUS&) {});
}

SCANGATE_API DWORD daiGetModeParam(HDAI hHandle, DAI_MODEPARAM** lpModeParam)
{
    static constexpr GetRequest request{u"[daiGetModeParam]", u"lpModeParam", u" ERR[auto_ptr]",
                                        StateRule::NotModeChange, true, DAI_CMD_GET_MODEPARAM, 20, 20};
    return get_export(hHandle, lpModeParam, request,
                      [&](DAI_MODEPARAM& record) { daiLibModeParamIIT2UI(record, hHandle); });
}

SCANGATE_API DWORD daiGetActionParam(HDAI hHandle, DAI_ACTIONPARAM** lpActionParam)
{
    // The record is a whole DaiActionBlock; the caller reads its first 16 bytes.
    static constexpr GetRequest request{u"[daiGetActionParam]", u"lpActionParam", u" ERR[auto_ptr]",
                                        StateRule::NotModeChange, true, DAI_CMD_GET_ACTIONPARAM,
                                        sizeof(DaiActionBlock), sizeof(DAI_ACTIONPARAM)};
    // Lets get_export store the block straight into the caller's pointer. This depends on
    // DaiActionBlock beginning with the layout of DAI_ACTIONPARAM, which daiSetActionParam relies
    // on too when it copies into the start of a block.
    DaiActionBlock** out = reinterpret_cast<DaiActionBlock**>(lpActionParam);
    return get_export(hHandle, out, request, [&](DaiActionBlock& block) { daiLibActionParamStore(block, hHandle); });
}

SCANGATE_API DWORD daiGetWindowParam(HDAI hHandle, DAI_WINDOWPARAM** lpWindowParam)
{
    static constexpr GetRequest request{u"[daiGetWindowParam]", u"lpWindowParam", u" ERR[auto_ptr]", StateRule::Ready,
                                        true, DAI_CMD_GET_WINDOWPARAM, 136, 136};
    return get_export(hHandle, lpWindowParam, request, [&](DAI_WINDOWPARAM& record) {
        // Convert first, then pass the window to the handle: daiLibWindowToHandle sees caller
        // units here just as it does in daiSetWindowParam, where it runs before the conversion.
        daiLibWindowIIT2UI(record, hHandle);
        daiLibWindowToHandle(hHandle, record);
    });
}

SCANGATE_API DWORD daiGetPageMemory(HDAI hHandle, DAI_PAGEMEMORY** lpPageMemory)
{
    static constexpr GetRequest request{u"[daiGetPageMemory]", u"lpPageMemory", u" ERR[auto_ptr]", StateRule::Ready,
                                        true, DAI_CMD_GET_PAGEMEMORY, 36, 36};
    return get_export(hHandle, lpPageMemory, request,
                      [&](DAI_PAGEMEMORY& record) { daiLibPageMemoryIIT2UI(record, hHandle); });
}

SCANGATE_API DWORD daiGetDetectPaperSizeInfo(HDAI hHandle, DAI_PAPERSIZE** lpPaperSize)
{
    static constexpr GetRequest request{u"[daiGetDetectPaperSizeInfo]", u"lpPaperSize", u" ERR[auto_ptr]",
                                        StateRule::Ready, true, DAI_CMD_GET_PAPERSIZE, 28, 28};
    // Does not use get_export because a DAI_WARNING must still deliver the record. A caller
    // therefore has to free the record on that result as well as on DAI_OK.
    return dai_export(request.name, true, [&]() -> DWORD {
        DebugLogPrint(u"%s\r\n", request.name);
        RecordPtr<DAI_PAPERSIZE> record;
        DWORD result = get_record(hHandle, lpPaperSize, request, record);
        if (result != DAI_OK) return result;
        // Two two-bit results share dwResult: 0xE, binary 1110, prints a width result of 2 and a
        // detected width result of 3.
        DebugLogPrint(u"[daiGetDetectPaperSizeInfo] WidthResult[%d] DetectWidthResult[%d]\r\n",
                      record->dwResult & 3, (record->dwResult >> 2) & 3);
        // Bit 1 is clear for width results 0 and 1, and then daiIsPaper decides the return value.
        // Either paper state becomes DAI_WARNING.
        if (!(record->dwResult & 2)) {
            DWORD paper = daiIsPaper(hHandle);
            if (paper == DAI_PAPER || paper == DAI_NO_PAPER) {
                result = DAI_WARNING;
            } else {
                DebugLogPrint(u"[daiGetDetectPaperSizeInfo][daiIsPaper] [0x%8X]\r\n", paper);
                // A real error from daiIsPaper returns here; RecordPtr frees the record and the
                // caller's pointer stays null from get_record.
                if (paper != DAI_OK && paper != DAI_WARNING) return paper;
                result = paper;
            }
        }
        daiLibPaperSizeIIT2UI(*record, hHandle);
        *lpPaperSize = record.release();
        return result;
    });
}

SCANGATE_API DWORD daiSetModeParam(HDAI hHandle, const DAI_MODEPARAM* lpModeParam)
{
    return set_export(hHandle, lpModeParam, 20, u"[daiSetModeParam]", u"lpModeParam", [&]() -> DWORD {
        DAI_MODEPARAM record = *lpModeParam;
        // The handle takes the new unit and divisor before the command is sent, and keeps them
        // even if the command fails.
        hHandle->dwUnit = record.dwUnit;
        hHandle->dwDivisor = record.dwDivisor;
        DebugLogPrint(u"[daiSetModeParam] Unit[%d] Divisor[%d]\r\n", record.dwUnit, record.dwDivisor);
        // The scanner is sent pixels with divisor 1 whatever the caller chose; the caller's unit
        // lives in the handle alone.
        record.dwUnit = DAI_UNIT_PIXEL;
        record.dwDivisor = 1;
        DWORD size = sizeof record;
        DWORD result = daiLibEscape(hHandle, DAI_CMD_SET_MODEPARAM, &record, &size, hHandle->byState);
        // The converted copy is discarded on return, so only what this call does to the handle can
        // outlast it.
        if (result == DAI_OK) daiLibModeParamIIT2UI(record, hHandle);
        return result;
    });
}

SCANGATE_API DWORD daiSetActionParam(HDAI hHandle, const DAI_ACTIONPARAM* lpActionParam)
{
    return set_export(hHandle, lpActionParam, 16, u"[daiSetActionParam]", u"lpActionParam", [&]() -> DWORD {
        DaiActionBlock block{};
        std::memcpy(&block, lpActionParam, sizeof *lpActionParam);
        // Only the low four bits of the handle's mode go into the block: 0x13 is sent as 0x3. The
        // fields after the copied DAI_ACTIONPARAM start at zero from the initialiser.
        block.IITMode = hHandle->dwIITMode & 0xF;
        block.Change = 0;
        DWORD size = sizeof block;
        DWORD result = daiLibEscape(hHandle, DAI_CMD_SET_ACTIONPARAM, &block, &size, hHandle->byState);
        // Runs on success only, so a refused block is not passed on to be stored.
        if (result == DAI_OK) daiLibActionParamStore(block, hHandle);
        return result;
    });
}

SCANGATE_API DWORD daiSetWindowParam(HDAI hHandle, const DAI_WINDOWPARAM* lpWindowParam)
{
    return set_export(hHandle, lpWindowParam, 136, u"[daiSetWindowParam]", u"lpWindowParam", [&]() -> DWORD {
        DAI_WINDOWPARAM record = *lpWindowParam;
        // Must precede daiLibWindowUI2IIT, which rewrites the copy for the device. The handle has
        // received the window even when the escape below fails.
        daiLibWindowToHandle(hHandle, record);
        daiLibWindowUI2IIT(record, hHandle);
        DWORD size = sizeof record;
        return daiLibEscape(hHandle, DAI_CMD_SET_WINDOWPARAM, &record, &size, hHandle->byState);
    });
}

SCANGATE_API DWORD daiIsPaper(HDAI hHandle)
{
    return dai_export(u"[daiIsPaper]", false, [&]() -> DWORD {
        DWORD result = daiLibHandleCheck(hHandle);
        if (result != DAI_OK) return result;
        if ((result = dai_need_not_modechange(hHandle, u"[daiIsPaper]")) != DAI_OK) return result;
        DWORD paper = 5;
        DWORD size = sizeof paper;
        result = daiLibEscape(hHandle, DAI_CMD_IS_PAPER, &paper, &size, hHandle->byState);
        // Paper state and error codes share the return value: on success the answer replaces
        // DAI_OK, so callers compare with DAI_PAPER and DAI_NO_PAPER before treating the value as
        // an error.
        return result == DAI_OK ? paper : result;
    });
}

SCANGATE_API DWORD daiGetScanResult(HDAI hHandle, DAI_SCANRESULT** lpScanResult)
{
    return dai_export(u"[daiGetScanResult]", false, [&]() -> DWORD {
        DebugLogPrint(u"[daiGetScanResult]\r\n");
        DWORD result = daiLibHandleCheck(hHandle);
        if (result != DAI_OK) return result;
        if (!lpScanResult) {
            DebugLogPrint(u"[daiGetScanResult] ERR lpScanResult NULL\r\n");
            return DAI_ERR_PARAMETER;
        }
        if ((result = dai_need_ready(hHandle, u"[daiGetScanResult]")) != DAI_OK) return result;
        *lpScanResult = nullptr;
        std::unique_ptr<DaiScanResultBlock> pixels;
        if ((result = daiLibGetScanResultbyPixel(hHandle, pixels)) != DAI_OK) return result;
        DAI_PAPERSIZE* paper = nullptr;
        // DAI_WARNING ends the function here too, and may come with a record, which is why the
        // pointer is freed on this path.
        if ((result = daiGetDetectPaperSizeInfo(hHandle, &paper)) != DAI_OK) {
            if (paper) std::free(paper);
            return result;
        }
        // Takes ownership before the next allocation, so the paper record is freed on the memory
        // error as well as on success.
        RecordPtr<DAI_PAPERSIZE> paper_owner(paper);
        RecordPtr<DAI_SCANRESULT> record = alloc_record<DAI_SCANRESULT>(sizeof(DAI_SCANRESULT));
        if (!record) {
            DebugLogPrint(u"[daiGetScanResult] ERR[auto_ptr]\r\n");
            return DAI_ERR_MEMORY;
        }
        // The declared size is the number of bytes ahead of szFileName in the internal block, not
        // sizeof(DAI_SCANRESULT).
        record->dwSize = offsetof(DaiScanResultBlock, szFileName);
        record->dwResolutionX = pixels->dwResolutionX;
        record->dwResolutionY = pixels->dwResolutionY;
        record->dwImageWidth = pixels->dwImageWidth;
        record->dwImageLength = pixels->dwImageLength;
        record->dwLineWidth = pixels->dwLineWidth;
        record->dwLines = pixels->dwLines;
        record->qwCount = pixels->qwCount;
        // Keeps both two-bit results, the width result in bits 0 and 1 and the detected one in
        // bits 2 and 3.
        record->dwDetection = paper->dwResult & 0xF;
        // Comes after the fields are copied because it works on the record in place; an earlier
        // call would leave the pixel values unconverted.
        daiLibScanResultIIT2UI(*record, hHandle);
        *lpScanResult = record.release();
        return DAI_OK;
    });
}

SCANGATE_API DWORD daiScanReady(HDAI hHandle) { return plain_command(hHandle, DAI_CMD_SCANREADY, u"[daiScanReady]", true); }

SCANGATE_API DWORD daiScan(HDAI hHandle) { return plain_command(hHandle, DAI_CMD_SCAN, u"[daiScan]", true); }

// Passes false for `warn`, so the two paper senses that daiScanReady and daiScan report as
// DAI_WARNING come back as the original error code.
SCANGATE_API DWORD daiReScan(HDAI hHandle) { return plain_command(hHandle, DAI_CMD_RESCAN, u"[daiReScan]", false); }
