// The still-image session of one handle: the still-image object, the list of installed devices,
// the device object of the chosen scanner and whether the session holds the still-image device
// lock. Every request and every device lock of the handle goes through it. Also the choice of a
// scanner among the caller's names, with the driver version check of every candidate and the
// selection dialog.
#pragma once

#include "DaiHandle.h"

#include "platform/sti.h"

#include <vector>

class CStillImage {
public:
    CStillImage() = default;
    CStillImage(const CStillImage&) = delete;
    CStillImage& operator=(const CStillImage&) = delete;
    // Releases everything as StiImageRelease does.
    virtual ~CStillImage();

    // Makes the still-image object (releasing whatever the session held) and reads the device list.
    HRESULT StiCreateInstance();
    // Releases the device object, the list and the still-image object. Returns 0.
    HRESULT StiImageRelease();
    // Forgets the selected entry and releases its device object.
    void StiDeviceRelease();
    // Makes the device object of list entry `index`: 0x80070015 without a list, E_INVALIDARG for an
    // index beyond it, else CreateDevice's status.
    HRESULT StiDeviceSelect(DWORD index);
    // Takes the still-image device lock unless the session holds it already.
    HRESULT StiLockDevice();
    // Gives the lock back when the session holds it.
    HRESULT StiUnlockDevice();
    // One escape through the device object (escape function KVDAIEscapeDoCommand).
    HRESULT StiEscape(void* in, DWORD in_size, void* out, DWORD out_size, DWORD* written);
    // StiLockDevice, StiEscape, StiUnlockDevice; the escape's status.
    HRESULT StiLockEscape(void* in, DWORD in_size, void* out, DWORD out_size, DWORD* written);
    // Chooses a scanner among the devices (see daiLibDeviceSelect): DAI_OK and the list index, or a
    // result code.
    DWORD StiEnum(const char16_t* const* names, DWORD count, const char16_t* localName, BOOL bCollect,
                  HWND hwndParent, DWORD& index);

    const STI_DEVICE_INFORMATIONW* selected_device() const { return m_pSelectedDevice; }
    const STI_DEVICE_INFORMATIONW* device_list() const { return m_pDeviceList; }
    DWORD device_count() const { return m_dwDeviceCount; }
    LONG lock_count() const { return m_lLockCount; }

private:
    IStillImageW* m_pStillImage = nullptr;
    IStiDevice* m_pStiDevice = nullptr;
    STI_DEVICE_INFORMATIONW* m_pDeviceList = nullptr; // freed with LocalFree
    STI_DEVICE_INFORMATIONW* m_pSelectedDevice = nullptr;
    DWORD m_dwDeviceCount = 0;
    LONG m_lLockCount = 0; // 1 while the session holds the still-image device lock
};

// The status for a missing device list or device object.
constexpr HRESULT kStiNoDevice = static_cast<HRESULT>(0x80070015u);

// Makes a session, chooses the scanner and makes its device object: DAI_OK and the session in
// `session`, or a result code with nothing left behind. `names` are matched against the devices'
// descriptions without regard to case, `localName` (may be null) against their local names; a
// non-zero bCollect collects every match and lets the user choose when there are several.
DWORD daiLibDeviceSelect(const char16_t* const* names, DWORD count, const char16_t* localName, BOOL bCollect,
                         HWND hwndParent, CStillImage*& session);
// Driver version check of list entry `index`, through a temporary handle in DAI_STATE_IDLE; the
// entry's device object stays selected.
DWORD daiLibDeviceVersionCheck(CStillImage* session, DWORD index);
// Releases and deletes a session and sets the caller's pointer to null.
void daiLibStillImageDelete(CStillImage*& session);
// The selection dialog over the candidates (indexes into `devices`): the chosen device index, -1
// when the user cancelled or chose nothing, -2 when the dialog cannot be shown.
int daiLibSelectDialog(HWND hwndParent, const std::vector<DWORD>& candidates, const STI_DEVICE_INFORMATIONW* devices);
