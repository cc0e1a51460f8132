// Fitting the window to the detected paper width: daiAutoDetectPaperSize changes the caller's
// window record only; daiSetScanParam also sends it.
#include "DaiExport.h"
#include "DaiUnits.h"

#include <cstdlib>

namespace {

// Matches the detected paper width against a list of scan sizes, adjusts the caller's window
// record to it and, through daiSetScanParam, sends that window on. auto_detect checks the handle,
// the arguments and the ready state, reads the paper record with daiGetDetectPaperSizeInfo and
// lets the two low bits of dwResult decide: 3 gives DAI_ERR_LENGTH_MODE, 2 runs the size match, 0
// or 1 gives DAI_WARNING. daiSetScanParam builds on daiAutoDetectPaperSize, turns the length-mode
// result into a filled-in window and finishes with daiSetWindowParam.
DWORD auto_detect(HDAI hHandle, const DAI_SCANSIZE* lpScanSize, DWORD dwScanSizeNum, DWORD above, DWORD below,
                  DAI_WINDOWPARAM* lpWindowParam)
{
    DWORD result = daiLibHandleCheck(hHandle);
    if (result != DAI_OK) return result;
    if (!lpScanSize || !dwScanSizeNum || !lpWindowParam || lpWindowParam->dwSize != sizeof(DAI_WINDOWPARAM)) {
        DebugLogPrint(u"[daiAutoDetectPaperSize] ERR lpScanSize NULL or dwScanSizeNumERR[%d] or \r\n", dwScanSizeNum);
        DebugLogPrint(u"[daiAutoDetectPaperSize] ERR lpWindowParam NULL or SizeERR\r\n");
        return DAI_ERR_PARAMETER;
    }
    if ((result = dai_need_ready(hHandle, u"[daiAutoDetectPaperSize]")) != DAI_OK) return result;
    // A pixel count has a physical length only together with a resolution, so a zero on either
    // axis is refused before the scanner is asked.
    if (hHandle->dwUnit == DAI_UNIT_PIXEL && (!lpWindowParam->dwResolutionX || !lpWindowParam->dwResolutionY)) {
        DebugLogPrint(u"[daiAutoDetectPaperSize] ERR[Unit or Resolution ERR]\r\n");
        return DAI_ERR_PARAMETER;
    }
    // Stays null when the call below fails before touching its out pointer, which keeps the
    // unconditional free valid. DAI_WARNING can arrive with a record, so the free must run for
    // results other than DAI_OK too.
    DAI_PAPERSIZE* paper = nullptr;
    result = daiGetDetectPaperSizeInfo(hHandle, &paper);
    if (result == DAI_OK) {
        DWORD width_result = paper->dwResult & 3;
        if (width_result == 3) {
            result = DAI_ERR_LENGTH_MODE;
        } else if (width_result != 2) {
            result = DAI_WARNING;
        } else {
            // The detected width back in tenths of a millimetre.
            const DWORD rx = hHandle->dwIITResolutionX;
            DWORD width = static_cast<DWORD>(daiLibUnitConvert(static_cast<LONG>(paper->dwLength[3]), hHandle->dwUnit,
                                                               hHandle->dwDivisor, rx, DAI_UNIT_MM, 10, rx));
            DebugLogPrint(u"[daiAutoDetectPaperSize] ConvertWidth[%d]\r\n", width);
            daiLibAutoDetectPaperSizeCheck(lpScanSize, *lpWindowParam, hHandle, width, dwScanSizeNum, above, below);
        }
    }
    std::free(paper);
    return result;
}

} // namespace

SCANGATE_API DWORD daiAutoDetectPaperSize(HDAI hHandle, const DAI_SCANSIZE* lpScanSize, DWORD dwScanSizeNum,
                                          DWORD dwToleranceAbove, DWORD dwToleranceBelow,
                                          DAI_WINDOWPARAM* lpWindowParam)
{
    return dai_export(u"[daiAutoDetectPaperSize]", false, [&] {
        DebugLogPrint(u"[daiAutoDetectPaperSize]\r\n");
        return auto_detect(hHandle, lpScanSize, dwScanSizeNum, dwToleranceAbove, dwToleranceBelow, lpWindowParam);
    });
}

SCANGATE_API DWORD daiSetScanParam(HDAI hHandle, const DAI_SCANSIZE* lpScanSize, DWORD dwScanSizeNum,
                                   DWORD dwToleranceAbove, DWORD dwToleranceBelow, DWORD dwWidth,
                                   DAI_WINDOWPARAM* lpWindowParam)
{
    return dai_export(u"[daiSetScanParam]", false, [&]() -> DWORD {
        DebugLogPrint(u"[daiSetScanParam]\r\n");
        bool length_mode = false;
        if (dwScanSizeNum != 0) {
            DWORD result = daiAutoDetectPaperSize(hHandle, lpScanSize, dwScanSizeNum, dwToleranceAbove,
                                                  dwToleranceBelow, lpWindowParam);
            // This result comes after auto_detect has checked lpWindowParam for null and size, so
            // the record can be written here. Other results than DAI_OK, DAI_WARNING included,
            // return without sending the window.
            if (result == DAI_ERR_LENGTH_MODE) {
                lpWindowParam->dwWidth = dwWidth;
                lpWindowParam->dwLength01 = lpWindowParam->dwLength02 = lpWindowParam->dwLength03 = 0;
                // Clears bits 4 to 10, sets bit 3 and keeps the rest: 0x7F5 is masked to 0x5 and
                // ends as 0xD.
                lpWindowParam->dwMode = (lpWindowParam->dwMode & ~DWORD(0x7F0)) | 0x8;
                for (DWORD& value : lpWindowParam->dwValue88) value = 0;
                length_mode = true;
            } else if (result != DAI_OK) {
                return result;
            }
        } else {
            // With no sizes to match, lpScanSize and dwWidth are ignored and the record is sent as
            // the caller filled it.
            DWORD result = daiLibHandleCheck(hHandle);
            if (result != DAI_OK) return result;
            if (!lpWindowParam || lpWindowParam->dwSize != sizeof(DAI_WINDOWPARAM)) {
                DebugLogPrint(u"[daiSetScanParam] ERR lpWindowParam NULL or SizeERR\r\n");
                return DAI_ERR_PARAMETER;
            }
        }
        DWORD result = daiSetWindowParam(hHandle, lpWindowParam);
        if (result != DAI_OK) return result;
        return length_mode ? DAI_LENGTH_MODE : DAI_OK;
    });
}
