/*
 * Finds a scanner through the still-image service and carries requests to it. daiLibDeviceSelect
 * drives the set-up: StiCreateInstance reads the device list, StiEnum picks an index and
 * StiDeviceSelect makes the device object that locks and escapes need. StiEnum checks the driver
 * version of matching entries through daiLibDeviceVersionCheck, which itself selects the entry and
 * sends an escape. The selected entry points into the device list, so the list has to outlive the
 * selection.
 */
#include "CStillImage.h"

#include "DaiEscapeRequest.h"
#include "DaiLibrary.h"
#include "kvaio/DebugLog.h"
#include "platform/chooser.h"
#include "platform/text.h"

#include <new>

using namespace platform;

// StiImageRelease nulls what it releases, so running it here after an explicit call releases
// nothing twice.
CStillImage::~CStillImage() { StiImageRelease(); }

HRESULT CStillImage::StiCreateInstance()
{
    DebugLogPrint(u"IN [CStillImage::StiCreateInstance]\r\n");
    StiImageRelease();
    HRESULT hr = StiCreateInstanceW(daiLibModuleInstance(), STI_VERSION, &m_pStillImage, nullptr);
    if (FAILED(hr)) {
        DebugLogPrint(u"IN [CStillImage::StiCreateInstance] ERR StiCreateInstance[0x%X]\r\n", hr);
        // Cleared so that a later StiImageRelease does not call Release on whatever the failed
        // call left in the pointer.
        m_pStillImage = nullptr;
        return hr;
    }
    void* list = nullptr;
    DWORD count = 0;
    hr = m_pStillImage->GetDeviceList(StiDeviceTypeDefault, 0, &count, &list);
    if (FAILED(hr)) {
        DebugLogPrint(u"IN [CStillImage::StiCreateInstance] ERR GetDeviceList[0x%X]\r\n", hr);
        // The list is not yet a member, so it is freed here. The still-image object stays in the
        // session until the next StiImageRelease.
        if (list) LocalFree(list);
        return hr;
    }
    m_pDeviceList = static_cast<STI_DEVICE_INFORMATIONW*>(list);
    // Without a list the count is forced to 0, which keeps the loop in StiEnum from reading
    // through a null pointer.
    m_dwDeviceCount = m_pDeviceList ? count : 0;
    return hr;
}

HRESULT CStillImage::StiImageRelease()
{
    DebugLogPrint(u"IN [CStillImage::StiImageRelease]\r\n");
    // The device object goes first, because its selected entry lies inside the list freed next.
    StiDeviceRelease();
    if (m_pDeviceList) LocalFree(m_pDeviceList);
    m_pDeviceList = nullptr;
    m_dwDeviceCount = 0;
    if (m_pStillImage) m_pStillImage->Release();
    m_pStillImage = nullptr;
    return S_OK;
}

void CStillImage::StiDeviceRelease()
{
    DebugLogPrint(u"IN [CStillImage::StiDeviceRelease]\r\n");
    // Only cleared, not freed: it points into m_pDeviceList, which owns the entry.
    m_pSelectedDevice = nullptr;
    if (m_pStiDevice) m_pStiDevice->Release();
    m_pStiDevice = nullptr;
}

HRESULT CStillImage::StiDeviceSelect(DWORD index)
{
    DebugLogPrint(u"IN [CStillImage::StiDeviceSelect]\r\n");
    if (!m_pDeviceList || !m_pStillImage) return kStiNoDevice;
    // Both tests come before the release, so a bad index leaves the current device selected.
    if (index >= m_dwDeviceCount) return E_INVALIDARG;
    StiDeviceRelease();
    m_pSelectedDevice = &m_pDeviceList[index];
    HRESULT hr = m_pStillImage->CreateDevice(m_pSelectedDevice->szDeviceInternalName, STI_DEVICE_CREATE_BOTH,
                                             &m_pStiDevice, nullptr);
    if (FAILED(hr)) {
        // CreateDevice failed, so there is no object to release; with the pointer null,
        // StiDeviceRelease only clears the selected entry.
        m_pStiDevice = nullptr;
        StiDeviceRelease();
        DebugLogPrint(u"IN [CStillImage::StiDeviceSelect] ERR CreateDevice[0x%X]\r\n", hr);
    }
    DebugLogPrint(u"IN [CStillImage::StiDeviceSelect] res[0x%X] dev[0x%X]\r\n", hr,
                  static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(m_pStiDevice)));
    return hr;
}

HRESULT CStillImage::StiLockDevice()
{
    DebugLogPrint(u"IN [CStillImage::StiLockDevice]\r\n");
    if (!m_pStiDevice) {
        DebugLogPrint(u"IN [CStillImage::StiLockDevice] ERR LockDevice[0x%X]\r\n", kStiNoDevice);
        return kStiNoDevice;
    }
    DebugLogPrint(u"IN [CStillImage::StiLockDevice] lockCount [%d]\r\n", m_lLockCount);
    // Locks do not nest. A second call succeeds without counting, so a single StiUnlockDevice
    // gives the lock back however often it was taken.
    if (m_lLockCount != 0) return S_OK;
    // Waits at most 1000 milliseconds for another holder of the device.
    HRESULT hr = m_pStiDevice->LockDevice(1000);
    if (FAILED(hr)) {
        DebugLogPrint(u"IN [CStillImage::StiLockDevice] ERR LockDevice[0x%X]\r\n", hr);
        return hr;
    }
    m_lLockCount = 1;
    return hr;
}

HRESULT CStillImage::StiUnlockDevice()
{
    DebugLogPrint(u"IN [CStillImage::StiUnlockDevice]\r\n");
    if (!m_pStiDevice) {
        DebugLogPrint(u"IN [CStillImage::StiUnlockDevice] ERR UnLockDevice[0x%X]\r\n", kStiNoDevice);
        return kStiNoDevice;
    }
    if (m_lLockCount == 1) {
        HRESULT hr = m_pStiDevice->UnLockDevice();
        if (FAILED(hr)) {
            DebugLogPrint(u"IN [CStillImage::StiUnlockDevice] ERR UnLockDevice[0x%X]\r\n", hr);
            // The count stays 1 after a failure, so a later call tries to unlock again.
            return hr;
        }
    }
    // With a count of 0 there is nothing to give back, and the call still reports success.
    if (m_lLockCount > 0) --m_lLockCount;
    return S_OK;
}

HRESULT CStillImage::StiEscape(void* in, DWORD in_size, void* out, DWORD out_size, DWORD* written)
{
    if (!m_pStiDevice) {
        DebugLogPrint(u"IN [CStillImage::StiEscape] ERR Escape[0x%X]\r\n", kStiNoDevice);
        return kStiNoDevice;
    }
    HRESULT hr = m_pStiDevice->Escape(KVDAIEscapeDoCommand, in, in_size, out, out_size, written);
    if (FAILED(hr)) DebugLogPrint(u"IN [CStillImage::StiEscape] ERR Escape[0x%X]\r\n", hr);
    return hr;
}

// Since locks do not nest, a lock held before this call is given up at its end as well.
// daiLibEscape comes here only in DAI_STATE_IDLE and otherwise calls StiEscape directly.
HRESULT CStillImage::StiLockEscape(void* in, DWORD in_size, void* out, DWORD out_size, DWORD* written)
{
    DebugLogPrint(u"IN [CStillImage::StiLockEscape]\r\n");
    HRESULT hr = StiLockDevice();
    if (FAILED(hr)) return hr;
    try {
        hr = StiEscape(in, in_size, out, out_size, written);
    } catch (...) {
        // The exception stops here so that the unlock below still runs.
        DebugLogPrint(u"IN [CStillImage::StiLockEscape Exception]\r\n");
        hr = E_FAIL;
    }
    // The unlock's status is dropped; the caller gets the escape's.
    StiUnlockDevice();
    return hr;
}

DWORD CStillImage::StiEnum(const char16_t* const* names, DWORD count, const char16_t* localName, BOOL bCollect,
                           HWND hwndParent, DWORD& index)
{
    DebugLogPrint(u"IN [CStillImage::StiEnum]\r\n");
    std::vector<DWORD> candidates;
    const DWORD devices = m_pStillImage ? m_dwDeviceCount : 0;
    // Names are the outer loop, so an earlier name beats an earlier device: for names A, B and
    // devices B, A, with no local name and bCollect 0, the result is index 1.
    for (DWORD n = 0; n < count; ++n) {
        for (DWORD i = 0; i < devices; ++i) {
            const STI_DEVICE_INFORMATIONW& entry = m_pDeviceList[i];
            // Logged on the first pass only, so the list appears once however many names there
            // are.
            if (n == 0) DebugLogPrint(u"idx[%d] name[%s]\r\n", i, entry.pszDeviceDescription ? entry.pszDeviceDescription : u"");
            if (GET_STIDEVICE_TYPE(entry.DeviceType) != StiDeviceTypeScanner || !entry.pszDeviceDescription ||
                wide_compare_no_case(entry.pszDeviceDescription, names[n]) != 0)
                continue;
            DWORD result = daiLibDeviceVersionCheck(this, i);
            // A matching device that fails the check ends the whole search, even if a later one
            // would pass.
            if (result != DAI_OK) return result;
            // A local name overrides bCollect: nothing is collected, and if no device has that
            // name the search ends in DAI_ERR_PARAMETER.
            if (localName) {
                if (entry.pszLocalName && wide_compare_no_case(entry.pszLocalName, localName) == 0) {
                    index = i;
                    return DAI_OK;
                }
            } else if (!bCollect) {
                index = i;
                return DAI_OK;
            } else {
                candidates.push_back(i);
            }
        }
    }
    if (candidates.empty()) return DAI_ERR_PARAMETER;
    if (candidates.size() == 1) {
        index = candidates.front();
        return DAI_OK;
    }
    int chosen = daiLibSelectDialog(hwndParent, candidates, m_pDeviceList);
    if (chosen >= 0) {
        index = static_cast<DWORD>(chosen);
        return DAI_OK;
    }
    return chosen == -1 ? DAI_CANCEL : DAI_ERR_DIALOG;
}

void daiLibStillImageDelete(CStillImage*& session)
{
    if (!session) return;
    session->StiImageRelease();
    delete session;
    session = nullptr;
}

DWORD daiLibDeviceVersionCheck(CStillImage* session, DWORD index)
{
    DaiHandle probe;
    daiLibHandleInit(&probe);
    // The probe only borrows the session, whose selection moves to this entry and stays there.
    probe.pStillImage = session;
    HRESULT hr = session->StiDeviceSelect(index);
    if (FAILED(hr)) return daiLibStiErrorCode(hr, DAI_ERR_PARAMETER, u"daiLibDeviceVersionCheck");
    return daiLibCheckSTIVersion(&probe);
}

DWORD daiLibDeviceSelect(const char16_t* const* names, DWORD count, const char16_t* localName, BOOL bCollect,
                         HWND hwndParent, CStillImage*& session)
{
    // Cleared first, so the caller holds null after each failure.
    session = nullptr;
    CStillImage* made = new (std::nothrow) CStillImage();
    if (!made) return DAI_ERR_MEMORY;
    DWORD result = DAI_OK;
    HRESULT hr = made->StiCreateInstance();
    if (FAILED(hr)) {
        result = daiLibStiErrorCode(hr, DAI_ERR_PARAMETER, u"daiLibDeviceSelect");
    } else {
        DWORD index = 0;
        result = made->StiEnum(names, count, localName, bCollect, hwndParent, index);
        if (result == DAI_OK) {
            // Selected again because the version checks moved the selection: with candidates 0 and
            // 2, entry 2 is still selected when the user picks 0.
            hr = made->StiDeviceSelect(index);
            if (FAILED(hr)) result = daiLibStiErrorCode(hr, DAI_ERR_PARAMETER, u"daiLibDeviceSelect");
        }
    }
    if (result != DAI_OK) {
        daiLibStillImageDelete(made);
        return result;
    }
    session = made;
    return DAI_OK;
}
