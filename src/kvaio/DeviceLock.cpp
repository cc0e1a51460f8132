// The driver object's scanner lock, status query and device-event notification.
#include "CWIADevice.h"

#include "DebugLog.h"
#include "ScanProtocol.h"
#include "platform/event.h"
#include "platform/memory_probe.h"
#include "platform/named_mutex.h"
#include "platform/usbscan.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace platform;

namespace {

// The handle of the scanner lock while this process holds the scanner; null otherwise. Shared by
// every driver object of the process; LockDevice and UnLockDevice are called one at a time.
HANDLE g_hLockMutex = nullptr;

// A counter shown by UnLockDevice's first log line. It was shared by every process loading the
// module; nothing ever changes it, so one per process shows the same value.
LONG g_lSharedCounter = 0;

constexpr std::size_t kMutexNameBytes = 256;
constexpr DWORD kCancelWaitMs = 30000;
constexpr DWORD ERROR_NOT_ENOUGH_SERVER_MEMORY = 1130;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;

constexpr DWORD kSenseNoPaper = 0x02049000u;
constexpr DWORD kSensePaperJam = 0x033B8000u;
constexpr DWORD kSensePowerOn = 0x06290000u;

} // namespace

// Takes the scanner for this process without waiting. The lock is mainly the existence of the
// named mutex: whoever creates the name has the scanner, and anyone who finds it there is refused.
// The Global prefix makes the name common to all sessions of the machine.
HRESULT CWIADevice::LockDeviceForMutex(const char* name)
{
    // The handle belongs to the whole process, so a second driver object is refused here, as is a
    // repeated call by the object that took the lock.
    if (g_hLockMutex) return HRESULT_LOCK_VIOLATION;
    char full[kMutexNameBytes];
    // snprintf cuts a name that does not fit in 256 bytes, and two long names that differ only
    // past that point would share one lock.
    std::snprintf(full, sizeof full, "Global\\%s", name);
    HRESULT hr;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, full);
    if (!mutex) {
        // The last error has to be read before another call can change it. Shortage of memory or
        // system resources is reported apart from other failures.
        DWORD error = platform::GetLastError();
        hr = error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_NOT_ENOUGH_SERVER_MEMORY ||
                     error == ERROR_NO_SYSTEM_RESOURCES
                 ? E_OUTOFMEMORY
                 : E_FAIL;
    } else if (platform::GetLastError() == ERROR_ALREADY_EXISTS) {
        // This handle must be closed, as it would keep the name alive after the holder has gone
        // and so block every later attempt.
        CloseHandle(mutex);
        hr = HRESULT_LOCK_VIOLATION;
    } else {
        // The mutex was created unowned, so it is acquired here with a zero timeout.
        // WAIT_ABANDONED falls into the success branch, because the wait grants ownership in that
        // case too.
        DWORD waited = WaitForSingleObject(mutex, 0);
        if (waited == WAIT_TIMEOUT || waited == WAIT_FAILED) {
            CloseHandle(mutex);
            hr = HRESULT_LOCK_VIOLATION;
        } else {
            g_hLockMutex = mutex;
            hr = S_OK;
        }
    }
    DebugLogPrint(u"INFO: LockDeviceForMutex \r\n");
    return hr;
}

HRESULT CWIADevice::UnlockDeviceForMutex()
{
    // Stays the result when this process does not hold the lock, so a second unlock is reported
    // and changes nothing.
    HRESULT hr = E_INVALIDARG;
    if (g_hLockMutex) {
        // A mutex can be released only by the thread that acquired it, so unlocking belongs on the
        // locking thread. Closing the last handle then removes the name, which lets the next
        // LockDeviceForMutex succeed.
        ReleaseMutex(g_hLockMutex);
        CloseHandle(g_hLockMutex);
        g_hLockMutex = nullptr;
        hr = S_OK;
    }
    DebugLogPrint(u"INFO: UnlockDeviceForMutex \r\n");
    return hr;
}

HRESULT CWIADevice::LockDevice()
{
    DebugLogPrint(u"INFO: CWIADevice::LockDevice\r\n");
    if (!m_pScanAPI) {
        DebugLogPrint(u"INFO: m_pScanAPI None \r\n");
        return E_UNEXPECTED;
    }
    HRESULT hr = LockDeviceForMutex(kScannerLockName);
    DebugLogPrint(u"CWIADevice::LockDevice result [0x%X]\r\n", hr);
    return hr;
}

HRESULT CWIADevice::UnLockDevice()
{
    DebugLogPrint(u"INFO: CWIADevice::UnLockDevice[%d]\r\n", g_lSharedCounter);
    if (!m_pScanAPI) {
        DebugLogPrint(u"INFO: m_pScanAPI None @Unlocked\r\n");
        return E_UNEXPECTED;
    }
    return UnlockDeviceForMutex();
}

HRESULT CWIADevice::GetStatus(STI_DEVICE_STATUS* status)
{
    DebugLogPrint(u"CWIADevice::GetStatus\r\n");
    if (!status || !m_pScanAPI || IsBadWritePtr(status, sizeof *status)) return E_INVALIDARG;
    // Only the online state is answered. Other bits of the mask are ignored and their fields keep
    // the caller's values.
    if (status->StatusMask & STI_DEVSTATUS_ONLINE_STATE) {
        status->dwOnlineState = 0;
        // Stands in for a reply header, so the sense code of a failed check has somewhere to go
        // and can be read back below.
        DaiEscapeHeader scratch{};
        DeviceCommandRequest request{};
        request.pReply = &scratch;
        HRESULT sent = m_pScanAPI->DeviceOnline(request);
        BYTE code = request.byStatus[1];
        DebugLogPrint(u"CWIADevice::GetStatus DeviceOnline [%d] Statuscode[%d]\r\n", sent, code);
        DWORD state = STI_ONLINESTATE_OFFLINE;
        // A failed transfer is judged before the status byte, which means something only when the
        // scanner has answered.
        if (sent < 0 || sent == kProtocolFailure) {
            state = STI_ONLINESTATE_OFFLINE;
        } else if (code == scanproto::STATUS_GOOD) {
            state = STI_ONLINESTATE_OPERATIONAL;
        } else if (code == scanproto::STATUS_CHECK_CONDITION) {
            DebugLogPrint(u"CWIADevice::GetStatus DeviceOnline sense[0x%08X] \r\n", scratch.dwSense);
            // Missing paper and a jam still count as operational, with a bit added for the
            // problem, and so does the power-on sense. Any other sense code reports the scanner as
            // offline.
            switch (scratch.dwSense) {
            case kSenseNoPaper: state = STI_ONLINESTATE_OPERATIONAL | STI_ONLINESTATE_PAPER_PROBLEM; break;
            case kSensePaperJam: state = STI_ONLINESTATE_OPERATIONAL | STI_ONLINESTATE_PAPER_JAM; break;
            case kSensePowerOn: state = STI_ONLINESTATE_OPERATIONAL; break;
            default: state = STI_ONLINESTATE_OFFLINE; break;
            }
        }
        status->dwOnlineState = state;
    }
    DebugLogPrint(u"CWIADevice::GetStatus dwOnlineState[0x%08X] \r\n", status->dwOnlineState);
    return S_OK;
}

// Arms one asynchronous wait for a device event, which signals the caller's event when it
// completes. A null or invalid handle cancels the current wait instead.
HRESULT CWIADevice::SetNotificationHandle(HANDLE event)
{
    DebugLogPrint(u"** IStiUSD::SetNotificationHandle: 0x%X\r\n",
                  static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(event)));
    if (!event || event == INVALID_HANDLE_VALUE) {
        CancelNotification();
        return S_OK;
    }
    // The OVERLAPPED and the event buffer are members because the system writes to them after this
    // call has returned; locals would be gone by then.
    std::memset(&m_Overlapped, 0, sizeof m_Overlapped);
    m_Overlapped.hEvent = event;
    ResetEvent(event);
    std::memset(m_EventBuffer, 0, sizeof m_EventBuffer);
    DWORD returned = 0;
    if (DeviceIoControl(m_hNotify, usb::IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, m_EventBuffer,
                        sizeof m_EventBuffer, &returned, &m_Overlapped)) {
        DebugLogPrint(u"-->>bResult OK\n");
        return S_OK;
    }
    DWORD error = platform::GetLastError();
    // Pending is the usual outcome: the wait is armed and completes later.
    if (error == ERROR_IO_PENDING) {
        DebugLogPrint(u"-->>bResult :Code=0x%x\n", 0);
        return S_OK;
    }
    // Builds the HRESULT form of a Win32 error: error 5 becomes 0x80070005.
    HRESULT hr = static_cast<HRESULT>(0x80070000u | error);
    DebugLogPrint(u"-->>bResult :Code=0x%x\n", hr);
    // No wait is armed: the event must not be left for a later cancel to wait on.
    m_Overlapped.hEvent = nullptr;
    return hr;
}

// Ends the armed wait first, then cancels other requests on the notification handle and on the
// transport's own handle. It can be called with nothing armed, as a null hEvent skips the first
// part.
void CWIADevice::CancelNotification()
{
    DebugLogPrint(u"-->>if FALSE\n");
    if (m_hNotify != INVALID_HANDLE_VALUE) {
        if (m_Overlapped.hEvent) {
            // Only a wait that is still pending is cancelled and waited for; a completed one has
            // already signalled its event and would not signal it again.
            if (!HasOverlappedIoCompleted(&m_Overlapped)) {
                DebugLogPrint(u"Event caneliing...");
                DWORD pipe = usb::EVENT_PIPE;
                DWORD returned = 0;
                // The wait on the event runs only if the cancel request was accepted, and for at
                // most 30 seconds, so a device that does not respond cannot hold the caller for
                // good.
                if (DeviceIoControl(m_hNotify, usb::IOCTL_CANCEL_IO, &pipe, sizeof pipe, nullptr, 0, &returned,
                                    &m_Overlapped) ||
                    platform::GetLastError() == ERROR_IO_PENDING)
                    WaitForSingleObject(m_Overlapped.hEvent, kCancelWaitMs);
                DebugLogPrint(u"Event canelled\n");
            }
            // Null marks that no wait is armed, and a second cancel will not touch an event the
            // caller may have closed.
            m_Overlapped.hEvent = nullptr;
        }
        // CancelIo reaches only requests issued by the calling thread, so a cancel from another
        // thread does not end them here.
        if (!CancelIo(m_hNotify)) DebugLogPrint(u"CancelIo code 0x%08X\n", platform::GetLastError());
    }
    if (m_pScanAPI) CancelIo(m_pScanAPI->device_handle());
}

HRESULT CWIADevice::GetNotificationData(STINOTIFY*)
{
    DebugLogPrint(u"CWIADevice::GetNotificationData NoInterface\r\n");
    return E_NOINTERFACE;
}
