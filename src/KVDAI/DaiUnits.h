// Units of lengths and the conversion of the parameter records between the caller's unit and the
// scanner's, and the fitting of a window to a detected paper width.
//
// A length n in unit u with divisor d means n / d of the unit (DAI_UNIT_INCH, DAI_UNIT_MM, or
// DAI_UNIT_PIXEL at a resolution in pixels per inch). The caller's unit is the handle's dwUnit and
// dwDivisor, the scanner's dwIITUnit and dwIITDivisor.
#pragma once

#include "DaiHandle.h"

// Converts `value` from (unit, divisor, resolution) to another. 0 for a value or a divisor of 0 and
// for an unknown unit; from pixels, a resolution of 0 leaves the value as it is. Integer steps
// wrap at 32 bits; conversions from millimetres round away from zero from the first decimal on.
// Every conversion made writes two log lines (before and after).
LONG daiLibUnitConvert(LONG value, DWORD unit_from, DWORD divisor_from, DWORD resolution_from, DWORD unit_to,
                       DWORD divisor_to, DWORD resolution_to);
// The three branches by source unit (value and divisors not 0, target unit any).
LONG daiLibUnitConvertInch(LONG value, DWORD divisor_from, DWORD unit_to, DWORD divisor_to, DWORD resolution_to);
LONG daiLibUnitConvertMm(LONG value, DWORD divisor_from, DWORD unit_to, DWORD divisor_to, DWORD resolution_to);
LONG daiLibUnitConvertPixel(LONG value, DWORD divisor_from, DWORD resolution_from, DWORD unit_to, DWORD divisor_to,
                            DWORD resolution_to);

// Scanner to caller, in place. Each also takes what the handle keeps of the record.
void daiLibInformationIIT2UI(DAI_INFORMATION& record, DaiHandle* handle);
void daiLibModeParamIIT2UI(DAI_MODEPARAM& record, DaiHandle* handle);
void daiLibWindowIIT2UI(DAI_WINDOWPARAM& record, const DaiHandle* handle);
void daiLibPaperSizeIIT2UI(DAI_PAPERSIZE& record, const DaiHandle* handle);
void daiLibPageMemoryIIT2UI(DAI_PAGEMEMORY& record, const DaiHandle* handle);
// Converts the pixel values of a scan result and fills the fields the handle knows (window
// lengths, page file name, clamping flags).
void daiLibScanResultIIT2UI(DAI_SCANRESULT& record, const DaiHandle* handle);
// Caller to scanner, in place, then clamps the window to the caller's limits and records in the
// handle's dwRoundFlags what was clamped.
void daiLibWindowUI2IIT(DAI_WINDOWPARAM& record, DaiHandle* handle);
// Keeps the window's image type, data format and three lengths in the handle.
void daiLibWindowToHandle(DaiHandle* handle, const DAI_WINDOWPARAM& record);

// Action blocks: store the scanner's flags and IIT mode in the handle; build a block that asks for
// `iit_mode` with the handle's flags.
void daiLibActionParamStore(const DaiActionBlock& block, DaiHandle* handle);
void daiLibActionParamBuild(DaiActionBlock& block, const DaiHandle* handle, DWORD iit_mode);

// The length mode of a window: bits 3 to 10 of dwMode.
inline DWORD dai_length_mode(const DAI_WINDOWPARAM& window) { return (window.dwMode >> 3) & 0xFF; }

// Fits the window to the paper width `width` (tenths of a millimetre): the first table entry whose
// width lies within [entry - below, entry + above] gives the width and two heights and length mode
// 3; none gives the detected width and length mode 1. Nothing is sent. Returns true when an entry
// matched.
bool daiLibAutoDetectPaperSizeCheck(const DAI_SCANSIZE* table, DAI_WINDOWPARAM& window, const DaiHandle* handle,
                                    DWORD width, DWORD entries, DWORD above, DWORD below);
