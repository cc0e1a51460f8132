/*
 * Converts lengths between the scanner's unit and the caller's, one value at a time or for whole
 * parameter records in place. The record functions share the DaiHandle: the information and
 * mode-parameter conversions store the scanner's unit, divisor and resolutions there, and the
 * conversions of the other records read them, so one of those two has to come first. The window
 * functions leave lengths and clamping flags in the handle, which the scan-result conversion later
 * hands back. Each length goes through daiLibUnitConvert, which picks a branch by source unit. The
 * paper-width check fits a window to a size table with the same conversion.
 */
#include "DaiUnits.h"

#include "kvaio/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kInchPerMm = 0.03937007874015748;

// 32-bit integer steps: products wrap, quotients truncate toward zero.
LONG mul(LONG a, DWORD b) { return static_cast<LONG>(static_cast<DWORD>(a) * b); }
// Widening to 64 bits keeps a divisor above 0x7FFFFFFF positive; as a LONG it would turn negative.
// The divisor must not be 0. Example: div(-7, 2) is -3, not -4.
LONG div(LONG a, DWORD b) { return static_cast<LONG>(std::int64_t{a} / std::int64_t{b}); }

// trunc(f) as a 32-bit integer, saturated at the ends of its range.
LONG trunc32(double f)
{
    double t = std::trunc(f);
    // The range tests come before the cast because converting an out-of-range double to an integer
    // is undefined in C++.
    if (t >= 2147483647.0) return 2147483647;
    if (t <= -2147483648.0) return -2147483647 - 1;
    return static_cast<LONG>(t);
}

// The rounding of conversions from millimetres: up from the first decimal on, away from zero.
LONG round_from_mm(LONG value, double f) { return trunc32(f + (value >= 0 ? 9.0 : -9.0)) / 10; }

bool known_unit(DWORD unit) { return unit == DAI_UNIT_INCH || unit == DAI_UNIT_MM || unit == DAI_UNIT_PIXEL; }

// The scanner's resolution of an axis.
DWORD axis_resolution(const DaiHandle* handle, bool y) { return y ? handle->dwIITResolutionY : handle->dwIITResolutionX; }

// The same resolution goes in on both sides, so only unit and divisor change; it matters only
// where one of the units is pixels.
LONG to_caller(const DaiHandle* handle, LONG value, DWORD resolution)
{
    return daiLibUnitConvert(value, handle->dwIITUnit, handle->dwIITDivisor, resolution, handle->dwUnit,
                             handle->dwDivisor, resolution);
}

LONG to_scanner(const DaiHandle* handle, LONG value, DWORD resolution)
{
    return daiLibUnitConvert(value, handle->dwUnit, handle->dwDivisor, resolution, handle->dwIITUnit,
                             handle->dwIITDivisor, resolution);
}

// In-place form for the DWORD fields of the records. The bits pass through LONG, so a negative
// offset stored in a DWORD keeps its sign, and a length must stay below 2^31 to count as positive.
void to_caller(const DaiHandle* handle, DWORD& value, DWORD resolution)
{
    value = static_cast<DWORD>(to_caller(handle, static_cast<LONG>(value), resolution));
}

void to_scanner(const DaiHandle* handle, DWORD& value, DWORD resolution)
{
    value = static_cast<DWORD>(to_scanner(handle, static_cast<LONG>(value), resolution));
}

// A window's zoom in per mille; the scanner's 0 means no zoom.
std::int64_t zoom_or_unity(DWORD zoom) { return zoom ? zoom : 1000; }

// Scanner to caller of a magnified length: converted, then × 1000 / zoom in 64 bits.
void unmagnify(const DaiHandle* handle, DWORD& value, DWORD resolution, DWORD zoom)
{
    // The steps run in the reverse order of magnify: units first, then zoom. At zoom 500 a
    // converted 2000 becomes 2000 * 1000 / 500 = 4000.
    std::int64_t converted = to_caller(handle, static_cast<LONG>(value), resolution);
    value = static_cast<DWORD>(converted * 1000 / zoom_or_unity(zoom));
}

// Caller to scanner of a magnified length: × zoom / 1000 in 32 bits (signed for the offsets), then
// converted.
void magnify(const DaiHandle* handle, DWORD& value, DWORD resolution, DWORD zoom, bool is_signed)
{
    // The signed path is needed for negative offsets: -100 at zoom 500 gives -50000 / 1000 = -50,
    // while an unsigned division of the same bits would give 4294917.
    LONG scaled = is_signed ? div(mul(static_cast<LONG>(value), zoom), 1000) : static_cast<LONG>(value * zoom / 1000);
    value = static_cast<DWORD>(to_scanner(handle, scaled, resolution));
}

// Conversion of a length in tenths of a millimetre to the caller's unit at one resolution.
DWORD from_tenth_mm(const DaiHandle* handle, DWORD value, DWORD resolution)
{
    // Divisor 10 on millimetres expresses tenths. A width of 2100 (210 mm) for a caller in inches
    // with divisor 100 gives 826.77, rounded up to 827.
    return static_cast<DWORD>(daiLibUnitConvert(static_cast<LONG>(value), DAI_UNIT_MM, 10, resolution,
                                                handle->dwUnit, handle->dwDivisor, resolution));
}

} // namespace

LONG daiLibUnitConvertInch(LONG value, DWORD divisor_from, DWORD unit_to, DWORD divisor_to, DWORD resolution_to)
{
    switch (unit_to) {
    // Multiplying before dividing keeps the fraction: 3 with divisor 2 (1.5 inch) becomes 3 * 100
    // / 2 = 150 with divisor 100. The product has to fit 32 bits for the quotient to hold.
    case DAI_UNIT_INCH: return div(mul(value, divisor_to), divisor_from);
    // Truncates, unlike the conversions from millimetres. Example: 100 with divisor 100 (one inch)
    // to divisor 10 is 2540 in the scaled double, then 254.
    case DAI_UNIT_MM: return trunc32(double(value) * kMmPerInch * divisor_to / divisor_from * 10) / 10;
    // Inches times pixels per inch: 850 with divisor 100 at 300 gives 850 * 300 / 100 = 2550
    // pixels for a target divisor of 1.
    case DAI_UNIT_PIXEL: return div(mul(mul(value, divisor_to), resolution_to), divisor_from);
    default: return 0;
    }
}

LONG daiLibUnitConvertMm(LONG value, DWORD divisor_from, DWORD unit_to, DWORD divisor_to, DWORD resolution_to)
{
    switch (unit_to) {
    // The value is passed on times ten, so that adding 9 and dividing by 10 rounds up from the
    // first decimal. Example: 100 with divisor 10 to inches with divisor 100 is 39.37, so 393.7 +
    // 9 = 402.7 gives 40. A result of 39.05 would stay 39, since 390.5 + 9 is still below 400.
    case DAI_UNIT_INCH: return round_from_mm(value, double(value) * kInchPerMm * divisor_to / divisor_from * 10);
    // Without a change of unit only the divisor changes, so this is integer arithmetic that
    // truncates instead of rounding up.
    case DAI_UNIT_MM: return div(mul(value, divisor_to), divisor_from);
    case DAI_UNIT_PIXEL:
        // Example: 2100 with divisor 10 at 300 pixels per inch is 2480.3 pixels and becomes 2481,
        // so a part pixel of a tenth or more counts as a whole one.
        return round_from_mm(value, double(value) * kInchPerMm * resolution_to * divisor_to / divisor_from * 10);
    default: return 0;
    }
}

LONG daiLibUnitConvertPixel(LONG value, DWORD divisor_from, DWORD resolution_from, DWORD unit_to, DWORD divisor_to,
                            DWORD resolution_to)
{
    // Tested before the resolutions, so an unknown target gives 0 even when the resolution is 0
    // too.
    if (!known_unit(unit_to)) return 0;
    // Prevents a division by a zero source resolution. The value comes back as it is, without the
    // divisors being applied.
    if (resolution_from == 0 || (unit_to == DAI_UNIT_PIXEL && resolution_to == 0)) return value;
    switch (unit_to) {
    case DAI_UNIT_INCH: return div(div(mul(value, divisor_to), resolution_from), divisor_from);
    case DAI_UNIT_MM:
        // Example: 300 pixels at 300 per inch to millimetres with divisor 10 gives 300 * 25.4 * 10
        // / 300 = 254.
        return trunc32(double(value) * kMmPerInch * divisor_to / resolution_from / divisor_from * 10) / 10;
    // The change of resolution truncates before the divisors are applied. Example: 5 pixels from
    // 200 to 300 per inch with target divisor 10 become 7, then 70, not 75.
    default: return div(mul(div(mul(value, resolution_to), resolution_from), divisor_to), divisor_from);
    }
}

LONG daiLibUnitConvert(LONG value, DWORD unit_from, DWORD divisor_from, DWORD resolution_from, DWORD unit_to,
                       DWORD divisor_to, DWORD resolution_to)
{
    // These tests give the branches their precondition of nonzero divisors. They return before the
    // log, so a zero length writes no lines. An unknown target unit is not caught here; the
    // branches answer it with 0.
    if (value == 0 || divisor_from == 0 || divisor_to == 0 || !known_unit(unit_from)) return 0;
    DebugLogPrint(u"[daiLibUnitConvert] Before Data[%d] Unit[%d] Div[%d] Reso[%d]\r\n", value, unit_from,
                  divisor_from, resolution_from);
    LONG result = 0;
    switch (unit_from) {
    case DAI_UNIT_INCH: result = daiLibUnitConvertInch(value, divisor_from, unit_to, divisor_to, resolution_to); break;
    case DAI_UNIT_MM: result = daiLibUnitConvertMm(value, divisor_from, unit_to, divisor_to, resolution_to); break;
    // Pixels are the one unit left here, because known_unit has already turned the others away.
    default:
        result = daiLibUnitConvertPixel(value, divisor_from, resolution_from, unit_to, divisor_to, resolution_to);
        break;
    }
    DebugLogPrint(u"[daiLibUnitConvert] After  Data[%d] Unit[%d] Div[%d] Reso[%d]\r\n", result, unit_to, divisor_to,
                  resolution_to);
    return result;
}

void daiLibInformationIIT2UI(DAI_INFORMATION& record, DaiHandle* handle)
{
    // The handle must be filled before the loop below, as to_caller and axis_resolution read the
    // unit, divisor and resolutions from it.
    handle->dwIITUnit = record.dwUnit;
    handle->dwIITDivisor = record.dwDivisor;
    handle->dwIITResolutionX = record.dwResolutionX;
    handle->dwIITResolutionY = record.dwResolutionY;
    // Axes of the fourteen lengths: X Y X Y Y Y X X X Y Y X X X.
    static constexpr bool kAxisY[14] = {false, true, false, true, true, true, false,
                                        false, false, true, true, false, false, false};
    for (int i = 0; i < 14; ++i) to_caller(handle, record.dwLength[i], axis_resolution(handle, kAxisY[i]));
    // The texts end inside the record whatever the scanner sent.
    record.szVendor[8] = record.szProduct[16] = record.szRevision[4] = 0;
    // These fields point into the record itself, so they hold only while it stays at this address;
    // a plain copy of the record would still point at the original's texts.
    record.lpszVendor = reinterpret_cast<std::uintptr_t>(record.szVendor);
    record.lpszProduct = reinterpret_cast<std::uintptr_t>(record.szProduct);
    record.lpszRevision = reinterpret_cast<std::uintptr_t>(record.szRevision);
}

void daiLibModeParamIIT2UI(DAI_MODEPARAM& record, DaiHandle* handle)
{
    // The scanner's unit has to be saved before the record's own fields are overwritten with the
    // caller's. No length is converted here.
    handle->dwIITUnit = record.dwUnit;
    handle->dwIITDivisor = record.dwDivisor;
    record.dwUnit = handle->dwUnit;
    record.dwDivisor = handle->dwDivisor;
    handle->dwIITResolutionX = record.dwResolutionX;
    handle->dwIITResolutionY = record.dwResolutionY;
}

void daiLibPaperSizeIIT2UI(DAI_PAPERSIZE& record, const DaiHandle* handle)
{
    // Axes of the five lengths: X X Y X Y. The resolutions are the ones the handle kept from an
    // earlier record.
    static constexpr bool kAxisY[5] = {false, false, true, false, true};
    for (int i = 0; i < 5; ++i) to_caller(handle, record.dwLength[i], axis_resolution(handle, kAxisY[i]));
}

void daiLibPageMemoryIIT2UI(DAI_PAGEMEMORY& record, const DaiHandle* handle)
{
    // Axes of the seven lengths: X Y Y X Y X Y.
    static constexpr bool kAxisY[7] = {false, true, true, false, true, false, true};
    for (int i = 0; i < 7; ++i) to_caller(handle, record.dwLength[i], axis_resolution(handle, kAxisY[i]));
}

// Axes of the five lengths at 104: X X Y X Y.
static constexpr bool kWindowLimitAxisY[5] = {false, false, true, false, true};

// Visits the lengths of a window's geometry: magnified(field, resolution, zoom, is_signed) for the
// magnified ones, plain(field, resolution) for the length that its length mode leaves unmagnified.
template <class Magnified, class Plain>
void for_each_window_length(DAI_WINDOWPARAM& w, Magnified magnified, Plain plain)
{
    // The window's own resolutions apply here, not those kept in the handle.
    const DWORD rx = w.dwResolutionX, ry = w.dwResolutionY;
    const DWORD mode = dai_length_mode(w);
    // The offsets are signed fields viewed as DWORD so that one callback type serves all; the last
    // argument tells the callback to treat the bits as signed.
    magnified(reinterpret_cast<DWORD&>(w.lOffsetX), rx, w.dwZoomX, true);
    magnified(reinterpret_cast<DWORD&>(w.lOffsetY), ry, w.dwZoomY, true);
    magnified(w.dwWidth, rx, w.dwZoomX, false);
    // In mode 1 dwLength01, and in mode 3 dwLength03, is taken without zoom.
    // daiLibAutoDetectPaperSizeCheck puts dwMaxLength into just these fields, and dwMaxLength is
    // converted without zoom as well, so the two stay comparable.
    if (mode == 1)
        plain(w.dwLength01, ry);
    else
        magnified(w.dwLength01, ry, w.dwZoomY, false);
    magnified(w.dwLength02, ry, w.dwZoomY, false);
    if (mode == 3)
        plain(w.dwLength03, ry);
    else
        magnified(w.dwLength03, ry, w.dwZoomY, false);
    for (DWORD& value : w.dwLengthX) magnified(value, rx, w.dwZoomX, false);
    for (DWORD& value : w.dwLengthY) magnified(value, ry, w.dwZoomY, false);
}

void daiLibWindowIIT2UI(DAI_WINDOWPARAM& w, const DaiHandle* handle)
{
    for_each_window_length(
        w, [handle](DWORD& value, DWORD resolution, DWORD zoom, bool) { unmagnify(handle, value, resolution, zoom); },
        [handle](DWORD& value, DWORD resolution) { to_caller(handle, value, resolution); });
    // These values undergo the vertical zoom but no change of unit.
    for (DWORD& value : w.dwValue88)
        value = static_cast<DWORD>(std::int64_t{value} * 1000 / zoom_or_unity(w.dwZoomY));
    // The limits are unmagnified and use the handle's resolutions, unlike the lengths above, which
    // use the window's.
    for (int i = 0; i < 5; ++i) to_caller(handle, w.dwLimit[i], axis_resolution(handle, kWindowLimitAxisY[i]));
}

void daiLibWindowUI2IIT(DAI_WINDOWPARAM& w, DaiHandle* handle)
{
    for_each_window_length(
        w,
        [handle](DWORD& value, DWORD resolution, DWORD zoom, bool is_signed) {
            magnify(handle, value, resolution, zoom, is_signed);
        },
        [handle](DWORD& value, DWORD resolution) { to_scanner(handle, value, resolution); });
    for (DWORD& value : w.dwValue88) value = value * w.dwZoomY / 1000;
    for (int i = 0; i < 5; ++i) to_scanner(handle, w.dwLimit[i], axis_resolution(handle, kWindowLimitAxisY[i]));
    // The maxima must be in the scanner's unit before the comparisons below, which set them
    // against lengths already converted and magnified.
    to_scanner(handle, w.dwMaxWidth, w.dwResolutionX);
    to_scanner(handle, w.dwMaxLength, w.dwResolutionY);
    const DWORD mode = dai_length_mode(w);

    // Cleared on each call, so the flags describe the latest window alone; daiLibScanResultIIT2UI
    // reports them to the caller.
    handle->dwRoundFlags = 0;
    // A maximum of 0 means no limit. A width equal to the maximum is kept and raises no flag.
    if (w.dwMaxWidth != 0 && w.dwMaxWidth < w.dwWidth) {
        DebugLogPrint(u"daiLibWindowUI2IIT[DAI_FLG_ROUND_WIDTH] : dwWidth[%d] <- dwMaxWidth[%d]\r\n", w.dwWidth,
                      w.dwMaxWidth);
        w.dwWidth = w.dwMaxWidth;
        handle->dwRoundFlags |= DAI_FLG_ROUND_WIDTH;
    }
    // Shared by the three lengths, which raise one common flag; which of them was cut can be told
    // from the log line. The line is written before the assignment so that it shows the old
    // length.
    auto clamp_length = [&](DWORD& length, const char16_t* line) {
        if (w.dwMaxLength == 0 || w.dwMaxLength >= length) return;
        DebugLogPrint(line, length, w.dwMaxLength);
        length = w.dwMaxLength;
        handle->dwRoundFlags |= DAI_FLG_ROUND_LENGTH;
    };
    // The mode decides which lengths take part: dwLength03 in mode 3, dwLength02 in modes 1 and 3,
    // and dwLength01 in every mode.
    if (mode == 3)
        clamp_length(w.dwLength03, u"daiLibWindowUI2IIT[DAI_FLG_ROUND_LENGTH] : dwLength03[%d] <- dwMaxLength[%d]\r\n");
    if (mode == 1 || mode == 3)
        clamp_length(w.dwLength02, u"daiLibWindowUI2IIT[DAI_FLG_ROUND_LENGTH] : dwLength02[%d] <- dwMaxLength[%d]\r\n");
    clamp_length(w.dwLength01, u"daiLibWindowUI2IIT[DAI_FLG_ROUND_LENGTH] : dwLength01[%d] <- dwMaxLength[%d]\r\n");
}

void daiLibWindowToHandle(DaiHandle* handle, const DAI_WINDOWPARAM& record)
{
    // The lengths are kept as they stand. daiLibScanResultIIT2UI compares them with a length in
    // the caller's unit, so the record should be in that unit when it is passed here.
    handle->byImageType = record.byImageType;
    handle->byDataFormat = record.byDataFormat;
    handle->dwLength01 = record.dwLength01;
    handle->dwLength02 = record.dwLength02;
    handle->dwLength03 = record.dwLength03;
}

void daiLibScanResultIIT2UI(DAI_SCANRESULT& record, const DaiHandle* handle)
{
    // The scan result counts whole pixels, hence divisor 1, at the resolution the record itself
    // reports.
    auto from_pixels = [handle](DWORD& value, DWORD resolution) {
        value = static_cast<DWORD>(daiLibUnitConvert(static_cast<LONG>(value), DAI_UNIT_PIXEL, 1, resolution,
                                                     handle->dwUnit, handle->dwDivisor, resolution));
    };
    from_pixels(record.dwImageWidth, record.dwResolutionX);
    from_pixels(record.dwImageLength, record.dwResolutionY);
    from_pixels(record.dwLineWidth, record.dwResolutionX);
    from_pixels(record.dwLines, record.dwResolutionY);
    record.dwLength01 = handle->dwLength01;
    // This needs dwImageLength already converted above. The match is exact, with dwLength02 tried
    // first; 0 says that neither length was matched.
    record.dwMatchedLength = record.dwImageLength == handle->dwLength02   ? handle->dwLength02
                             : record.dwImageLength == handle->dwLength03 ? handle->dwLength03
                                                                          : 0;
    // Stopping at kDaiPathChars - 1 leaves room for the terminator, so a longer name is cut.
    std::size_t name = 0;
    while (name < kDaiPathChars - 1 && handle->szTempFile[name]) ++name;
    std::memcpy(record.szFileName, handle->szTempFile, name * sizeof(char16_t));
    record.szFileName[name] = 0;
    record.lpszFileName = record.szFileName;
    record.dwRoundFlags = handle->dwRoundFlags;
}

void daiLibActionParamStore(const DaiActionBlock& block, DaiHandle* handle)
{
    handle->dwActionFlags = block.dwActionFlags & 0x3FF;
    // Only the low four bits are replaced: a stored 0x35 and a block with 0x2 give 0x32.
    handle->dwIITMode = (handle->dwIITMode & ~DWORD(0xF)) | (block.IITMode & 0xF);
}

void daiLibActionParamBuild(DaiActionBlock& block, const DaiHandle* handle, DWORD iit_mode)
{
    // Twelve bits are cleared but ten filled, so bits 10 and 11 go out as 0. Example: 0x1C05 with
    // handle flags 0x3 becomes 0x1003.
    block.dwActionFlags = (block.dwActionFlags & ~DWORD(0xFFF)) | (handle->dwActionFlags & 0x3FF);
    block.IITMode = iit_mode;
    block.Change = 0;
}

bool daiLibAutoDetectPaperSizeCheck(const DAI_SCANSIZE* table, DAI_WINDOWPARAM& window, const DaiHandle* handle,
                                    DWORD width, DWORD entries, DWORD above, DWORD below)
{
    // The fitting range in 64 bits: neither end wraps.
    const DAI_SCANSIZE* found = nullptr;
    // The first fitting entry wins, so the table's order decides between overlapping ranges. With
    // no entries the detected width is used.
    for (DWORD i = 0; i < entries && !found; ++i) {
        std::int64_t entry = table[i].dwWidth;
        // Both ends are included: an entry of 2100 with below 30 and above 20 takes widths from
        // 2070 to 2120.
        if (std::max<std::int64_t>(entry - below, 0) <= width && width <= entry + above) found = &table[i];
    }
    DWORD w = found ? found->dwWidth : width;
    DWORD h1 = found ? found->Height01 : 0;
    DWORD h2 = found ? found->Height02 : 0;
    DebugLogPrint(u"[daiLibAutoDetectPaperSizeCheck] RET[%d] Width[%d] Height01[%d] Height02[%d]\r\n", found ? 1 : 0,
                  w, h1, h2);
    // Table and detected sizes are in tenths of a millimetre and leave here in the caller's unit.
    // Without a match both heights are 0 and convert to 0.
    window.dwWidth = from_tenth_mm(handle, w, window.dwResolutionX);
    window.dwLength01 = from_tenth_mm(handle, h1, window.dwResolutionY);
    window.dwLength02 = from_tenth_mm(handle, h2, window.dwResolutionY);
    DebugLogPrint(u"[daiLibAutoDetectPaperSizeCheck] Convert Width[%d] Height01[%d] Height02[%d]\r\n", window.dwWidth,
                  window.dwLength01, window.dwLength02);
    if (found) {
        DebugLogPrint(u"[daiLibAutoDetectPaperSizeCheck] [DAI_DETECTIONAUTOSYNCHRO]\r\n");
        // dwMaxLength is copied unconverted, so it must already be in the caller's unit, like the
        // three values above.
        window.dwLength03 = window.dwMaxLength;
        // Clears bits 5 to 10 and sets bits 3 and 4, so dai_length_mode reads 3. The remaining
        // bits of dwMode keep their value.
        window.dwMode = (window.dwMode & ~DWORD(0x7E0)) | 0x18;
    } else {
        DebugLogPrint(u"[daiLibAutoDetectPaperSizeCheck] [DAI_DETECTIONLENGTH][%d]\r\n", window.dwMaxLength);
        window.dwLength01 = window.dwMaxLength;
        for (DWORD& value : window.dwValue88) value = 0;
        window.dwLength03 = 0;
        // Clears bits 4 to 10 and sets bit 3, which makes the length mode 1. Bit 4 must be in this
        // mask, or an earlier mode 3 would survive.
        window.dwMode = (window.dwMode & ~DWORD(0x7F0)) | 0x8;
    }
    return found != nullptr;
}
