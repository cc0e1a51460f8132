// Unit conversion, the conversion and clamping of windows, and the fitting of a window to the
// detected paper width.
#include "dai_fixture.h"

#include "DaiUnits.h"

#include <cstdlib>
#include <cstring>
#include <random>

using namespace dai_test;
using namespace platform;

namespace {

// Checks the arithmetic between the caller's units and the scanner's, first on bare handles
// without a device and then through the exports. The early tests call the daiLib functions
// directly with a handle from caller_in_mm and a window from window_at, so that expected numbers
// can be worked out by hand. A randomised test then feeds the same converters with arbitrary
// records. The PaperTest cases open a scanner, set tenths of a millimetre as the caller's unit,
// and follow windows and detected paper sizes to the scanner and back, where rounding may cost one
// unit.
constexpr DWORD IN = DAI_UNIT_INCH, MM = DAI_UNIT_MM, PX = DAI_UNIT_PIXEL;

// The last check shows where the limit lies: the result saturates at a tenth of the largest LONG,
// 214748364, because the rounding works on ten times the value.
TEST(UnitConvert, Table)
{
    // A length is value divided by div_from, in unit_from: 1000 with MM and 10 is 100 mm. The
    // resolutions matter only on a side that is in pixels.
    struct Case {
        LONG value;
        DWORD unit_from, div_from, res_from, unit_to, div_to, res_to;
        LONG expected;
    };
    // Rounding is not symmetric. Millimetres to inches or pixels go up once the first decimal is 1
    // or more, while pixels to millimetres and conversions within a unit truncate, so 2970 becomes
    // 4678 pixels and returns as 2970. In the wrapping case 0x40000000 times 16 is 2 to the 34th,
    // whose low 32 bits are 0.
    const Case cases[] = {
        {1000, MM, 10, 0, IN, 100, 0, 394},     // 100 mm: 3937.007 + 9 -> 3946 / 10
        {100, IN, 100, 0, MM, 10, 0, 254},      // 1 inch
        {300, PX, 1, 600, IN, 100, 0, 50},      // 300 pixels at 600 ppi
        {300, PX, 1, 300, PX, 1, 600, 600},     // 300 ppi to 600 ppi
        {-5, MM, 1, 0, IN, 10, 0, -2},          // -19.685 - 9 -> -28 / 10
        {11, MM, 10, 0, IN, 100, 0, 5},         // 4.33 rounds up from the first decimal: 4.33+0.9 -> 5
        {10, MM, 10, 0, IN, 100, 0, 4},         // 3.937 -> 4.837 -> 4
        {2970, MM, 10, 400, PX, 1, 400, 4678},  // 297 mm at 400 ppi: 4677.16 -> 4678
        {4678, PX, 1, 400, MM, 10, 0, 2970},    // back: 2970.5 -> 2970
        {3, IN, 1, 0, PX, 1, 200, 600},
        {7, IN, 2, 0, IN, 4, 0, 14},
        {-7, IN, 2, 0, IN, 4, 0, -14},
        {7, MM, 3, 0, MM, 1, 0, 2},             // truncation toward zero
        {-7, MM, 3, 0, MM, 1, 0, -2},
        {7, PX, 1, 0, IN, 100, 0, 7},           // a resolution of 0 from pixels leaves the value
        {7, PX, 1, 300, PX, 1, 0, 7},
        {0, IN, 1, 0, MM, 1, 0, 0},             // value, divisor or unit that gives 0
        {7, IN, 0, 0, MM, 1, 0, 0},
        {7, IN, 1, 0, MM, 0, 0, 0},
        {7, 3, 1, 0, MM, 1, 0, 0},
        {7, IN, 1, 0, 3, 1, 0, 0},
        {0x40000000, IN, 1, 0, PX, 1, 16, 0},   // 32-bit products wrap rather than fault
        {2000000000, MM, 1, 0, MM, 1, 0, 2000000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(daiLibUnitConvert(c.value, c.unit_from, c.div_from, c.res_from, c.unit_to, c.div_to, c.res_to),
                  c.expected)
            << c.value << " " << c.unit_from << "/" << c.div_from << " -> " << c.unit_to << "/" << c.div_to;
    // A huge floating result saturates instead of overflowing the conversion.
    EXPECT_EQ(daiLibUnitConvert(2000000000, IN, 1, 0, MM, 100, 0), 2147483647 / 10);
}

// The caller counts tenths of a millimetre and the scanner whole pixels. The fields are set after
// daiLibHandleInit so that they stand whatever it put there.
DaiHandle caller_in_mm()
{
    DaiHandle handle;
    daiLibHandleInit(&handle);
    handle.dwUnit = MM;
    handle.dwDivisor = 10;
    handle.dwIITUnit = PX;
    handle.dwIITDivisor = 1;
    // Window conversions go by the resolution in the window, not by this one: at 254 ppi a width
    // of 100 stays 100, where 400 ppi would give about 157.
    handle.dwIITResolutionX = handle.dwIITResolutionY = 400;
    return handle;
}

DAI_WINDOWPARAM window_at(DWORD resolution)
{
    // Zeroed first, so limits and lengths that a test does not set are 0; a maximum of 0 means no
    // limit.
    DAI_WINDOWPARAM w{};
    w.dwSize = sizeof w;
    w.dwResolutionX = w.dwResolutionY = resolution;
    // A zoom of 1000 is life size: 2000 doubles and 500 halves.
    w.dwZoomX = w.dwZoomY = 1000;
    return w;
}

TEST(WindowConversion, ClampsToTheCallersLimits)
{
    // Tenths of a millimetre at 254 ppi: 10 units are 10 pixels.
    struct Case {
        // When both limits bite, the flags add up to 3: width 100 against 90 gives one bit, length
        // 200 against 150 the other. A value equal to its limit is not clamped and sets no flag.
        DWORD length_mode, width, max_width, lengths[3], max_length;
        DWORD width_out, lengths_out[3], flags;
    };
    const Case cases[] = {
        {0, 100, 0, {200, 200, 200}, 0, 100, {200, 200, 200}, 0},                      // no limits
        {0, 100, 100, {200, 200, 200}, 200, 100, {200, 200, 200}, 0},                  // limits equal
        {0, 100, 90, {200, 200, 200}, 150, 90, {150, 200, 200}, 3},                    // mode 0: length 1 only
        {1, 100, 0, {200, 200, 200}, 150, 100, {150, 150, 200}, DAI_FLG_ROUND_LENGTH}, // mode 1: 1 and 2
        {3, 100, 0, {200, 200, 200}, 150, 100, {150, 150, 150}, DAI_FLG_ROUND_LENGTH}, // mode 3: all three
    };
    for (const Case& c : cases) {
        DaiHandle handle = caller_in_mm();
        // Starts with stray bits, so a case that expects 0 proves that the conversion replaces the
        // flags and does not add to old ones.
        handle.dwRoundFlags = 0xFF;
        DAI_WINDOWPARAM w = window_at(254);
        // The length mode starts at bit 3. The 5 below it fills some of the low bits, which must
        // not affect which lengths are clamped.
        w.dwMode = c.length_mode << 3 | 5;
        w.dwWidth = c.width;
        w.dwMaxWidth = c.max_width;
        w.dwLength01 = c.lengths[0];
        w.dwLength02 = c.lengths[1];
        w.dwLength03 = c.lengths[2];
        w.dwMaxLength = c.max_length;
        daiLibWindowUI2IIT(w, &handle);
        EXPECT_EQ(w.dwWidth, c.width_out) << c.length_mode;
        EXPECT_EQ(w.dwLength01, c.lengths_out[0]) << c.length_mode;
        EXPECT_EQ(w.dwLength02, c.lengths_out[1]) << c.length_mode;
        EXPECT_EQ(w.dwLength03, c.lengths_out[2]) << c.length_mode;
        EXPECT_EQ(handle.dwRoundFlags, c.flags) << c.length_mode;
    }
}

TEST(WindowConversion, MagnificationBothWays)
{
    DaiHandle handle = caller_in_mm();
    DAI_WINDOWPARAM w = window_at(254);
    // X doubles and Y halves, so a mix-up of the axes would show: offset -50 becomes -100 and
    // width 100 becomes 200, while dwValue88[0] falls from 1000 to 500.
    w.dwZoomX = 2000;
    w.dwZoomY = 500;
    w.lOffsetX = -50;
    w.dwWidth = 100;
    w.dwLength01 = 400;
    w.dwMode = 1 << 3; // length mode 1: dwLength01 is not magnified
    w.dwValue88[0] = 1000;
    daiLibWindowUI2IIT(w, &handle);
    EXPECT_EQ(w.lOffsetX, -100);
    EXPECT_EQ(w.dwWidth, 200u);
    EXPECT_EQ(w.dwLength01, 400u);
    EXPECT_EQ(w.dwValue88[0], 500u);
    // The way back divides by the zooms still in the window, and must again leave dwLength01
    // alone.
    daiLibWindowIIT2UI(w, &handle);
    EXPECT_EQ(w.lOffsetX, -50);
    EXPECT_EQ(w.dwWidth, 100u);
    EXPECT_EQ(w.dwLength01, 400u);
    EXPECT_EQ(w.dwValue88[0], 1000u);
}

TEST(WindowConversion, ScannerZoomOfZeroIsNoZoom)
{
    DaiHandle handle = caller_in_mm();
    DAI_WINDOWPARAM w = window_at(254);
    // The way back divides by the zoom, so 0 has to be treated like 1000; the values then come
    // through unchanged.
    w.dwZoomX = w.dwZoomY = 0;
    w.dwWidth = 100;
    w.dwLength02 = 300;
    w.dwValue88[1] = 77;
    daiLibWindowIIT2UI(w, &handle);
    EXPECT_EQ(w.dwWidth, 100u);
    EXPECT_EQ(w.dwLength02, 300u);
    EXPECT_EQ(w.dwValue88[1], 77u);
}

TEST(PaperSizeCheck, MatchesTheFirstEntryWithinTolerance)
{
    // Each entry is a width and two lengths. 2100 and 2110 lie close enough for their tolerances
    // to overlap, so that the order of the table decides for a width of 2105.
    const DAI_SCANSIZE table[] = {{50, 60, 70}, {2100, 2970, 2980}, {2110, 1, 2}, {2970, 4200, 4210}};
    struct Case {
        // An entry fits if the detected width lies between entry minus below and entry plus above,
        // both ends included.
        DWORD width, above, below;
        bool found;
        DWORD width_out, length01, length02, mode;
    };
    const Case cases[] = {
        {2120, 20, 0, true, 2100, 2970, 2980, 3},  // exactly entry + above
        {2106, 5, 0, false, 2106, 900, 0, 1},      // one beyond: the detected width, length mode 1
        {2079, 0, 20, false, 2079, 900, 0, 1},     // entry - below - 1 (the next entry reaches 2090)
        {2080, 0, 20, true, 2100, 2970, 2980, 3},  // entry - below
        {2105, 10, 10, true, 2100, 2970, 2980, 3}, // two entries fit: the first
        {10, 0, 100, true, 50, 60, 70, 3},         // entry - below saturates at 0 instead of wrapping
        {0xFFFFFFF0u, 0xFFFFFFFFu, 0, true, 50, 60, 70, 3}, // entry + above does not wrap either
    };
    for (const Case& c : cases) {
        DaiHandle handle = caller_in_mm();
        DAI_WINDOWPARAM w = window_at(254);
        // The maximum length fills the open-ended place: dwLength03 when an entry fits, dwLength01
        // when none does.
        w.dwMaxLength = 900;
        // All these bits are set beforehand, so the test sees the length mode replaced while the
        // low three bits survive.
        w.dwMode = 0x7FF;
        w.dwValue88[2] = 5;
        EXPECT_EQ(daiLibAutoDetectPaperSizeCheck(table, w, &handle, c.width, 4, c.above, c.below), c.found)
            << c.width;
        EXPECT_EQ(w.dwWidth, c.width_out) << c.width;
        EXPECT_EQ(w.dwLength01, c.length01) << c.width;
        EXPECT_EQ(w.dwLength02, c.length02) << c.width;
        EXPECT_EQ(dai_length_mode(w), c.mode) << c.width;
        EXPECT_EQ(w.dwMode & 7, 7u);
        EXPECT_EQ(w.dwLength03, c.found ? 900u : 0u);
        EXPECT_EQ(w.dwValue88[2], c.found ? 5u : 0u);
    }
}

// Records from the scanner are untrusted: any bytes, any units, divisors, resolutions and zooms
// convert without a fault (the build's sanitizers watch every step).
TEST(RecordConversion, ArbitraryRecordsAndUnits)
{
    // A fixed seed gives the same records on every run, so a failure can be repeated.
    std::mt19937 random(14);
    const DWORD edges[] = {0, 1, 2, 3, 10, 100, 1000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    // About half the values come from the edge list, since plain random words would hardly ever
    // hit a divisor of 0 or the sign boundary.
    auto pick = [&]() { return random() % 2 ? edges[random() % std::size(edges)] : static_cast<DWORD>(random()); };
    auto fill = [&](auto& record) {
        auto* bytes = reinterpret_cast<unsigned char*>(&record);
        for (std::size_t i = 0; i < sizeof record; i += 4) {
            // Copied as bytes because a record field need not be aligned; the minimum keeps the
            // last word inside a record whose size is no multiple of 4.
            DWORD value = pick();
            std::memcpy(bytes + i, &value, std::min<std::size_t>(4, sizeof record - i));
        }
    };
    for (int round = 0; round < 3000; ++round) {
        DaiHandle handle;
        daiLibHandleInit(&handle);
        // Gives 0 to 3, which includes 3, a unit the conversion does not know.
        handle.dwUnit = pick() % 4;
        handle.dwIITUnit = pick() % 4;
        handle.dwDivisor = pick();
        handle.dwIITDivisor = pick();
        handle.dwIITResolutionX = pick();
        handle.dwIITResolutionY = pick();
        DAI_WINDOWPARAM window;
        fill(window);
        // Copied before the first conversion, so both directions start from the same raw record.
        DAI_WINDOWPARAM back = window;
        daiLibWindowIIT2UI(window, &handle);
        daiLibWindowUI2IIT(back, &handle);
        DAI_INFORMATION info;
        fill(info);
        daiLibInformationIIT2UI(info, &handle);
        // Even with random bytes in the record, the converted text must end at its fifth
        // character.
        EXPECT_EQ(dai_information_text(&info, 2)[4], 0);
        DAI_PAPERSIZE paper;
        fill(paper);
        daiLibPaperSizeIIT2UI(paper, &handle);
        DAI_PAGEMEMORY memory;
        fill(memory);
        daiLibPageMemoryIIT2UI(memory, &handle);
        DAI_SCANRESULT result;
        fill(result);
        daiLibScanResultIIT2UI(result, &handle);
        const DAI_SCANSIZE table[2] = {{pick(), pick(), pick()}, {pick(), pick(), pick()}};
        // The answer is ignored: with random tolerances and widths the call only has to come
        // through without a fault.
        daiLibAutoDetectPaperSizeCheck(table, back, &handle, pick(), 2, pick(), pick());
    }
}

class PaperTest : public DaiTest {
protected:
    // A ready handle whose caller works in tenths of a millimetre.
    void start(const std::string& settings = "")
    {
        // Settings go in before the open, and the mode is set once the handle is ready.
        install(settings);
        open_ready();
        DAI_MODEPARAM mode{20, DAI_UNIT_MM, 10, 400, 400};
        ASSERT_EQ(daiSetModeParam(handle, &mode), DAI_OK);
    }
    DAI_WINDOWPARAM window()
    {
        DAI_WINDOWPARAM w = window_at(400);
        w.dwMaxLength = 5000;
        return w;
    }
    const DAI_SCANSIZE table[2] = {{2100, 2970, 0}, {2970, 4200, 4210}};
};

TEST_F(PaperTest, DetectedWidthFitsTheWindow)
{
    start();
    DAI_WINDOWPARAM w = window();
    EXPECT_EQ(daiAutoDetectPaperSize(handle, table, 2, 10, 10, &w), DAI_OK);
    EXPECT_EQ(w.dwWidth, 2970u);
    EXPECT_EQ(w.dwLength01, 4200u);
    EXPECT_EQ(w.dwLength02, 4210u);
    EXPECT_EQ(w.dwLength03, 5000u);
    EXPECT_EQ(dai_length_mode(w), 3u);

    // Without a fitting entry: the detected width and length mode 1.
    w = window();
    // The count of 1 hides the second entry, and the detected 2970 is far outside 2100 plus or
    // minus 10.
    EXPECT_EQ(daiAutoDetectPaperSize(handle, table, 1, 10, 10, &w), DAI_OK);
    EXPECT_NEAR(w.dwWidth, 2970, 1); // 297 mm through the scanner's pixels and back
    EXPECT_EQ(w.dwLength01, 5000u);
    EXPECT_EQ(dai_length_mode(w), 1u);

    // daiSetScanParam sends it and reports the clamping.
    w = window();
    // Below the detected 2970, so the width is clamped and flagged, while the length of the
    // matching entry stays at 4200.
    w.dwMaxWidth = 2000;
    EXPECT_EQ(daiSetScanParam(handle, table, 2, 10, 10, 0, &w), DAI_OK);
    EXPECT_EQ(handle->dwRoundFlags, DAI_FLG_ROUND_WIDTH);
    EXPECT_EQ(handle->dwLength01, 4200u);
}

TEST_F(PaperTest, WidthNotDetected)
{
    start("width_detected = 0");
    DAI_PAPERSIZE* paper = nullptr;
    // A warning still delivers a record, which the caller has to free.
    EXPECT_EQ(daiGetDetectPaperSizeInfo(handle, &paper), DAI_WARNING);
    ASSERT_NE(paper, nullptr);
    EXPECT_EQ(paper->dwSize, 28u);
    daiFreeMemory(reinterpret_cast<void**>(&paper));
    DAI_WINDOWPARAM w = window();
    EXPECT_EQ(daiAutoDetectPaperSize(handle, table, 2, 10, 10, &w), DAI_WARNING);
    EXPECT_EQ(w.dwWidth, 0u);
    // Without a table nothing is detected and the length mode stays.
    w = window();
    w.dwMode = 2 << 3;
    w.dwWidth = 1000;
    EXPECT_EQ(daiSetScanParam(handle, nullptr, 0, 0, 0, 0, &w), DAI_OK);
    EXPECT_EQ(dai_length_mode(w), 2u);
}

TEST_F(PaperTest, LengthModeOfTheScanner)
{
    add_device(0, "\\\\.\\Usbscan0", "fake", true);
    registry::set_dword(HKEY_LOCAL_MACHINE, "Software\\ScanTest", "PaperResult", 3);
    open();
    handle->byState = DAI_STATE_READY; // the test driver does not walk the lock states
    DAI_MODEPARAM mode{20, DAI_UNIT_MM, 10, 400, 400};
    ASSERT_EQ(daiSetModeParam(handle, &mode), DAI_OK);
    DAI_WINDOWPARAM w = window();
    w.dwMode = 0x7FF;
    w.dwLength01 = w.dwLength02 = w.dwLength03 = 100;
    w.dwValue88[3] = 9;
    // Detection alone refuses a scanner in length mode and leaves the window as it was.
    EXPECT_EQ(daiAutoDetectPaperSize(handle, table, 2, 0, 0, &w), DAI_ERR_LENGTH_MODE);
    EXPECT_EQ(w.dwLength01, 100u); // untouched
    // Here the 2500 passed in serves as the width, since there is no detected one, and the lengths
    // are cleared.
    EXPECT_EQ(daiSetScanParam(handle, table, 2, 0, 0, 2500, &w), DAI_LENGTH_MODE);
    EXPECT_EQ(w.dwWidth, 2500u);
    EXPECT_EQ(w.dwLength01 | w.dwLength02 | w.dwLength03 | w.dwValue88[3], 0u);
    // 0x7FF shrinks to 0xF: the low three bits are kept and the length mode becomes 1, that is 1
    // << 3 | 7.
    EXPECT_EQ(w.dwMode, 0xFu);
    // Put back by hand, as the state was set by hand and the driver never went through it.
    handle->byState = DAI_STATE_IDLE;
}

TEST_F(PaperTest, WindowReadBackInTheCallersUnits)
{
    start();
    DAI_WINDOWPARAM w = window();
    w.byImageType = 1;
    w.dwWidth = 2100;
    w.dwLength01 = 2970;
    w.dwMode = 0;
    ASSERT_EQ(daiSetWindowParam(handle, &w), DAI_OK);
    DAI_WINDOWPARAM* read = nullptr;
    ASSERT_EQ(daiGetWindowParam(handle, &read), DAI_OK);
    // Through the scanner's pixels and back: within one unit.
    EXPECT_NEAR(read->dwWidth, 2100, 1);
    EXPECT_NEAR(read->dwLength01, 2970, 1);
    EXPECT_EQ(read->dwResolutionX, 400u);
    EXPECT_EQ(handle->byImageType, 1);
    daiFreeMemory(reinterpret_cast<void**>(&read));

    DAI_SCANRESULT* result = nullptr;
    ASSERT_EQ(daiScanReady(handle), DAI_OK);
    ASSERT_EQ(daiScan(handle), DAI_OK);
    // Asked for before any poll, so no page file exists yet and the file name is still empty.
    ASSERT_EQ(daiGetScanResult(handle, &result), DAI_OK);
    EXPECT_EQ(result->dwSize, 56u);
    EXPECT_EQ(result->dwLength01, 2970u);
    const char16_t* name = result->lpszFileName; // a packed field, read by value
    // The pointer leads into the record itself, so it must not be used after the record is freed.
    EXPECT_EQ(name, result->szFileName);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(result->dwDetection & 3, 2u);
    EXPECT_NEAR(result->dwImageWidth, 2100, 1);
    daiFreeMemory(reinterpret_cast<void**>(&result));
}

} // namespace
