// Opening a scanner: matching names, the local name, the selection dialog, the driver version
// check of every candidate, the open error override and the paper probe.
#include "dai_fixture.h"

#include "CStillImage.h"

using namespace dai_test;
using namespace platform;

namespace {

// Checks calls of daiOpen and daiOpenMulti by their result code and by the handle they leave, and
// reads the local name back where the choice of scanner matters. Where a test needs other devices,
// settings or registry values, it puts them in place before the open. Most behaviour is laid out
// as a table of cases run in a loop, and a handle that a case obtains is closed before the next
// case opens. The selection dialog is replaced by a callback that lives as long as its scope and
// answers with a row number or a special code.
std::u16string local_name(HDAI handle)
{
    const char16_t* text = nullptr;
    EXPECT_EQ(daiGetStiInfomation(handle, 0, &text), DAI_OK);
    // The pointer stays null if the call failed, and a string cannot be built from null, so the
    // caller then compares against an empty name.
    return text ? std::u16string(text) : std::u16string();
}

class OpenTest : public DaiTest {
protected:
    // Two scanners of the same description, "left" on port 0 and "right" on port 1.
    void two_scanners(bool second_fake = false)
    {
        add_device(0, "\\\\.\\Usbscan0", "left");
        add_device(1, "\\\\.\\Usbscan1", "right", second_fake);
    }

    // Counted up by the chooser callback and set back to 0 before each case, so the count belongs
    // to one open.
    int dialogs = 0;
    // A copy of the last dialog, so that its contents can still be checked after the callback has
    // returned.
    ChooserDialog shown;
};

TEST_F(OpenTest, OpensTheDefaultScannerIdleWithTheScannersUnits)
{
    open();
    EXPECT_EQ(handle->byState, DAI_STATE_IDLE);
    EXPECT_EQ(handle->wID, kDaiHandleId);
    EXPECT_EQ(handle->dwIITResolutionX, 400u);
    // Until a mode is set, the caller's unit and divisor equal the scanner's own.
    EXPECT_EQ(handle->dwUnit, handle->dwIITUnit);
    EXPECT_EQ(handle->dwDivisor, handle->dwIITDivisor);
    EXPECT_EQ(handle->byByteOrder, 1);
    EXPECT_EQ(local_name(handle), kScanner);
    const char16_t* description = nullptr;
    EXPECT_EQ(daiGetStiInfomation(handle, 1, &description), DAI_OK);
    EXPECT_EQ(std::u16string(description), kScanner);
    // Only texts 0 and 1 are accepted here; index 2 is the first one refused.
    EXPECT_EQ(daiGetStiInfomation(handle, 2, &description), DAI_ERR_PARAMETER);
    // An open that succeeded leaves no lock held on the device.
    EXPECT_EQ(handle->pStillImage->lock_count(), 0);
    // daiClose takes the address of the handle and sets it to null, so a second close reports
    // DAI_ERR_HANDLE instead of working on a closed handle.
    EXPECT_EQ(daiClose(&handle), DAI_OK);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(daiClose(&handle), DAI_ERR_HANDLE);
}

TEST_F(OpenTest, ChoosesAmongSeveralScanners)
{
    two_scanners();
    ScopedChooser chooser([this](const ChooserDialog& dialog) {
        ++dialogs;
        shown = dialog;
        // Row 1 is "right", while an open without the dialog takes "left", so the local name shows
        // which way the scanner was chosen.
        return 1;
    });
    struct Case {
        const char16_t* name;
        const char16_t* local;
        // With FALSE the first match is taken unasked. With TRUE the dialog comes up only if more
        // than one scanner is left: the local name "RIGHT" narrows two to one, so no dialog is
        // counted.
        BOOL collect;
        DWORD result;
        // Null marks a case that must fail and leave the output handle null.
        const char16_t* chosen;
        int dialogs;
    };
    const Case cases[] = {
        {u"tessivar aio", nullptr, FALSE, DAI_OK, u"left", 0},        // first match, names without case
        {u"TESSIVAR AIO", nullptr, TRUE, DAI_OK, u"right", 1},        // the chooser's row 1
        {u"TESSIVAR AIO", u"RIGHT", TRUE, DAI_OK, u"right", 0},       // local name picks, without case
        {u"TESSIVAR AIO", u"elsewhere", FALSE, DAI_ERR_PARAMETER, nullptr, 0},
        {u"OTHER SCANNER", nullptr, TRUE, DAI_ERR_PARAMETER, nullptr, 0},
    };
    for (const Case& c : cases) {
        dialogs = 0;
        HDAI opened = nullptr;
        EXPECT_EQ(daiOpen(c.name, c.local, c.collect, nullptr, &opened), c.result);
        EXPECT_EQ(dialogs, c.dialogs);
        if (c.chosen) {
            ASSERT_NE(opened, nullptr);
            EXPECT_EQ(local_name(opened), c.chosen);
            EXPECT_EQ(daiClose(&opened), DAI_OK);
        } else {
            EXPECT_EQ(opened, nullptr);
        }
    }
    // The dialog lists the candidates with their local and port names, row 0 selected.
    ASSERT_EQ(shown.rows.size(), 2u);
    EXPECT_EQ(shown.rows[0], (std::vector<std::u16string>{u"left", u"\\\\.\\Usbscan0"}));
    EXPECT_EQ(shown.rows[1], (std::vector<std::u16string>{u"right", u"\\\\.\\Usbscan1"}));
    EXPECT_EQ(shown.selected_row, 0);
    ASSERT_EQ(shown.columns.size(), 2u);
    EXPECT_EQ(shown.columns[0].heading, u"スキャナ名");
    EXPECT_EQ(shown.columns[1].width, 110);
    EXPECT_EQ(shown.caption, u"使用するスキャナの選択");
    EXPECT_EQ(shown.cancel_text, u"キャンセル");
}

TEST_F(OpenTest, DialogOutcomes)
{
    two_scanners();
    HDAI opened = nullptr;
    // Without a chooser the choice is cancelled.
    EXPECT_EQ(daiOpen(kScanner, nullptr, TRUE, nullptr, &opened), DAI_CANCEL);
    struct Case {
        int answer;
        DWORD result;
    };
    // With two scanners the valid rows are 0 and 1. An answer of 7 lies outside them and counts as
    // a cancelled choice, not as a dialog error.
    for (Case c : {Case{kChooserCancelled, DAI_CANCEL}, Case{kChooserFailed, DAI_ERR_DIALOG}, Case{7, DAI_CANCEL},
                   Case{0, DAI_OK}}) {
        ScopedChooser chooser([&c](const ChooserDialog&) { return c.answer; });
        EXPECT_EQ(daiOpen(kScanner, nullptr, TRUE, nullptr, &opened), c.result) << c.answer;
        // One handle variable serves all rounds: a failed open leaves it null, and daiClose makes
        // it null again after a success.
        EXPECT_EQ(opened != nullptr, c.result == DAI_OK);
        if (opened) {
            EXPECT_EQ(daiClose(&opened), DAI_OK);
        }
    }
}

TEST_F(OpenTest, EveryCandidatesDriverVersionIsChecked)
{
    two_scanners(true);
    // Row 0 is the scanner with the fitting driver, so a version error in this test can only come
    // from the one that was not picked.
    ScopedChooser chooser([](const ChooserDialog&) { return 0; });
    struct Case {
        DWORD version[4];
        DWORD result;
    };
    // A first part of 0 is reported as too old even with 9 in every later part. A first part of 2,
    // or a third part of 1, gives the general version error. The 7 in the last part does no harm.
    const Case cases[] = {
        {{2, 0, 0, 0}, DAI_ERR_VERSION},
        {{1, 0, 1, 0}, DAI_ERR_VERSION},
        {{0, 9, 9, 9}, DAI_ERR_VERSION_OLD},
        {{1, 0, 0, 7}, DAI_OK},
    };
    for (const Case& c : cases) {
        fake_version(c.version[0], c.version[1], c.version[2], c.version[3]);
        HDAI opened = nullptr;
        // The fitting first scanner does not save the selection from the second's driver.
        EXPECT_EQ(daiOpen(kScanner, nullptr, TRUE, nullptr, &opened), c.result);
        if (opened) {
            EXPECT_EQ(daiClose(&opened), DAI_OK);
        }
        // A local name that matches neither: still every candidate is checked.
        EXPECT_EQ(daiOpen(kScanner, u"nobody", FALSE, nullptr, &opened), c.result ? c.result : DAI_ERR_PARAMETER);
    }
}

TEST_F(OpenTest, NonScannersAreIgnored)
{
    add_device(0, "\\\\.\\Usbscan0", "left");
    // The major device type sits in the upper 16 bits of the value. The name asked for still
    // matches, so the type alone makes the open find nothing.
    registry::set_dword(HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "0000", "DeviceType", StiDeviceTypeDigitalCamera << 16);
    HDAI opened = nullptr;
    EXPECT_EQ(daiOpen(kScanner, nullptr, FALSE, nullptr, &opened), DAI_ERR_PARAMETER);
}

TEST_F(OpenTest, ArgumentsAreCheckedBeforeAnything)
{
    // A marker that is never dereferenced: any write to the output by a refused call would show in
    // the comparison at the end.
    HDAI opened = reinterpret_cast<HDAI>(this);
    // The first name is valid, so the refusal of the pair is due to the empty second one.
    const char16_t* names[2] = {kScanner, u""};
    EXPECT_EQ(daiOpen(u"", nullptr, FALSE, nullptr, &opened), DAI_ERR_PARAMETER);
    EXPECT_EQ(daiOpen(nullptr, nullptr, FALSE, nullptr, &opened), DAI_ERR_PARAMETER);
    EXPECT_EQ(daiOpenMulti(names, 2, nullptr, FALSE, nullptr, &opened), DAI_ERR_PARAMETER);
    EXPECT_EQ(daiOpenMulti(names, 0, nullptr, FALSE, nullptr, &opened), DAI_ERR_PARAMETER);
    EXPECT_EQ(daiOpenMulti(nullptr, 1, nullptr, FALSE, nullptr, &opened), DAI_ERR_PARAMETER);
    EXPECT_EQ(daiOpen(kScanner, nullptr, FALSE, nullptr, nullptr), DAI_ERR_PARAMETER);
    EXPECT_EQ(opened, reinterpret_cast<HDAI>(this));
    EXPECT_TRUE(scanners[0]->commands().empty());
}

TEST_F(OpenTest, ErrorOverrideOnlyTurnsSuccessIntoFailure)
{
    const char* key = "Software\\Korvale\\Tessivar";
    struct Case {
        const char16_t* name;
        DWORD forced;
        DWORD result;
    };
    // A forced value of 0 means no override. After a good open 0x1234 replaces DAI_OK, but 0x99
    // does not replace the parameter error of a name that matched nothing.
    const Case cases[] = {
        {kScanner, 0x1234, 0x1234},
        {kScanner, 0, DAI_OK},
        {u"NO SUCH SCANNER", 0, DAI_ERR_PARAMETER}, // a failed selection stays a failure
        {u"NO SUCH SCANNER", 0x99, DAI_ERR_PARAMETER},
    };
    for (const Case& c : cases) {
        registry::set_dword(HKEY_CURRENT_USER, key, "ErrCodeOfdaiOpen", c.forced);
        HDAI opened = nullptr;
        EXPECT_EQ(daiOpen(c.name, nullptr, FALSE, nullptr, &opened), c.result);
        // A forced error also withholds the handle, so the caller has nothing to close.
        EXPECT_EQ(opened != nullptr, c.result == DAI_OK);
        if (opened) {
            EXPECT_EQ(daiClose(&opened), DAI_OK);
        }
    }
}

TEST_F(OpenTest, PaperProbeAndOpenReplies)
{
    struct Case {
        const char* fault;
        DWORD result;
    };
    // The sense key goes into the top byte, followed by asc and ascq: key 5, asc 0x24 and ascq 1
    // make 0x05240100. For the powered-off scanner, key 4 with the rest 0 makes 0x04000000.
    const Case cases[] = {
        {"ONLINE check key=4 asc=0 ascq=0", 0x04000000u},          // powered off
        {"ONLINE check key=6 asc=0x29 ascq=0", DAI_OK},             // any other sense: power on, go on
        {"MODE_SENSE check key=5 asc=0x24 ascq=1", 0x05240100u},    // the open's whole sense value
    };
    for (const Case& c : cases) {
        install(std::string("fault = ") + c.fault);
        HDAI opened = nullptr;
        EXPECT_EQ(daiOpen(kScanner, nullptr, FALSE, nullptr, &opened), c.result) << c.fault;
        EXPECT_EQ(opened != nullptr, c.result == DAI_OK);
        if (opened) {
            EXPECT_EQ(daiClose(&opened), DAI_OK);
        }
    }
}

} // namespace
