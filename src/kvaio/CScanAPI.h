// The scanner transport: opens the scanner's USB device and runs one device command at a time
// (command header and data out on the bulk-out pipe; status header, data or sense data back on the
// bulk-in pipe), retrying a busy scanner and turning sense data into the sense and error-chain
// values of an escape reply. All I/O is synchronous on the caller's thread; one command at a time
// per object.
//
// Results of deviceCommandSend: 0 done (a device error shows in the reply's dwSense);
// kProtocolFailure (1) when the wire exchange failed or the scanner answered with a status byte
// other than GOOD, CHECK CONDITION, busy or reservation conflict, or a GOOD answer brought less
// data than a request marked bDataInWhole needs (dwSense 0x05000000, dwCL 0);
// HRESULT_NOT_READY (busy time-out, unusable sense data); HRESULT_LOCK_VIOLATION (reservation
// conflict); E_INVALIDARG (sense length 0); E_FAIL (sense read failed). A transport that is not
// open (never opened, failed to open, or closed) refuses every command with kProtocolFailure.
#pragma once

#include "DaiEscape.h"
#include "platform/handles.h"

#include <cstdint>

constexpr HRESULT kProtocolFailure = 1;
constexpr HRESULT HRESULT_NOT_READY = static_cast<HRESULT>(0x80070015u);
constexpr HRESULT HRESULT_LOCK_VIOLATION = static_cast<HRESULT>(0x80070021u);
constexpr DWORD kSenseProtocolFailure = 0x05000000u;

// Directions of a device command.
constexpr DWORD kDirectionNone = 0;
constexpr DWORD kDirectionIn = 1;
constexpr DWORD kDirectionOut = 2;
constexpr DWORD kDirectionOutIn = 3;

struct DeviceCommandRequest {
    DaiEscapeHeader* pReply; // receives dwSense, dwCL and dwIITStatus
    DWORD dwIndex;           // row of the device command table
    DWORD dwDirection;
    const BYTE* pDataOut;
    DWORD dwDataOutSize;
    BYTE byStatus[7];        // status header bytes 1 to 7 of the last answer (echo, status, flags, length)
    BYTE* pDataIn;
    DWORD dwDataInSize;      // the most the caller wants
    DWORD dwDataInDone;      // bytes actually read into pDataIn, written by the send
    bool bDataInWhole;       // the answer is a record of dwDataInSize bytes: a GOOD answer with fewer
                             // is a protocol failure
};

class CScanAPI {
public:
    // A new transport (handle invalid, interrupt pipe -1) in *out; E_OUTOFMEMORY or E_POINTER.
    static HRESULT Create(CScanAPI** out);
    ~CScanAPI();
    CScanAPI(const CScanAPI&) = delete;
    CScanAPI& operator=(const CScanAPI&) = delete;

    // Opens the port (for example "\\.\Usbscan0"), sets the time-outs {10, 10, 0} s and finds the
    // interrupt pipe. S_OK, the Win32 error of the open as an HRESULT, or HRESULT_NOT_READY when
    // the device lists no interrupt pipe (the handle is then closed).
    HRESULT Open(const char16_t* port_name);
    void Close();
    // Drops up to 2 MiB of stale bulk-in data, with 1-second time-outs meanwhile.
    void ClearPipe();
    // Reads and drops `count` bytes; false when the pipe failed or stayed empty before the end.
    bool ReadDiscard(DWORD count);

    HRESULT deviceCommandSend(DeviceCommandRequest& request);
    // Reads and interprets the sense data announced by a CHECK CONDITION status header.
    HRESULT deviceCommandCheckCondition(DaiEscapeHeader* reply, const BYTE length[4]);
    // Sends the online command with the request's reply header.
    HRESULT DeviceOnline(DeviceCommandRequest& request);
    HRESULT Diagnostic();

    // Runs the escape block `lpScanParam` (dwRequestSize bytes) and answers in `lpReply`
    // (dwReplySize bytes); *pdwReplyLength gets the length of the answer. E_UNEXPECTED when a
    // buffer is missing or unusable, or when the block's header and record do not fit both
    // buffers; E_FAIL for a protocol failure or an unknown command; otherwise the command's result
    // (S_OK when it ran; device errors are in the reply's dwSense and dwCL).
    HRESULT deviceCommandGo(const void* lpScanParam, DWORD dwRequestSize, void* lpReply, DWORD dwReplySize,
                            DWORD* pdwReplyLength);
    // Dispatch by the block's command; the buffers must already have been checked.
    HRESULT deviceCommandGoSwitch(const void* lpScanParam, DWORD dwRequestSize, void* lpReply, DWORD dwReplySize,
                                  DWORD* pdwReplyLength);

    // One routine per escape command. Each copies the request into the reply, runs its device
    // commands in order and converts their data into the reply's record; it returns 0 or the first
    // non-zero result of its device commands.
    HRESULT deviceCommandOpen(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandGetInformation(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandGetModeParam(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandSetModeParam(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandIsPaper(const BYTE* request, DWORD size, BYTE* reply, DWORD* pdwReplyLength);
    HRESULT deviceCommandSetUnit(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandGetStatus(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandGetActionParam(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandSetActionParam(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandGetWindowParam(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandSetWindowParam(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandGetPaperSize(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandGetScanResult(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandGetPageMemory(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandLock(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandScanReady(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandScan(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandReScan(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandRead(const BYTE* request, DWORD size, BYTE* reply, DWORD* pdwReplyLength);
    HRESULT deviceCommandScanCancel(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandUnlock(const BYTE* request, DWORD size, BYTE* reply);
    HRESULT deviceCommandGetVersion(const BYTE* request, DWORD size, BYTE* reply);

    // Inquiry data (44 bytes) into the information record whose first byte is `record` (inside the
    // reply buffer: the address slots get the texts' addresses there). 0, or 1 when a text could
    // not be converted (the slots are then left as they were).
    static DWORD setCommandInquiry2Information(const BYTE* inquiry, BYTE* record);

    HANDLE device_handle() const { return m_hDevice; }
    LONG interrupt_pipe() const { return m_lInterruptPipe; }
    DWORD packet_size() const { return m_dwPacketSize; }

private:
    CScanAPI() = default;
    bool SetTimeouts(DWORD read, DWORD write, DWORD event);
    // One read; false on failure (the Win32 error is in GetLastError).
    bool ReadPipe(void* buffer, DWORD size, DWORD& done);
    HRESULT ProtocolFailure(DaiEscapeHeader* reply);
    // Copies the request into the reply and returns the reply's header.
    static DaiEscapeHeader* beginCommand(const BYTE* request, DWORD size, BYTE* reply);
    // One device command whose status and sense go into `reply`; `request` keeps its status copy.
    // Data in other than page data must fill `in_size` bytes.
    HRESULT sendStep(DaiEscapeHeader* reply, DeviceCommandRequest& request, DWORD index, DWORD direction,
                     const BYTE* out, DWORD out_size, BYTE* in, DWORD in_size);
    // A mode-sense of `page` into `in`.
    HRESULT senseStep(DaiEscapeHeader* reply, DeviceCommandRequest& request, BYTE page, BYTE* in, DWORD in_size);
    // Unit page, then mode page (into `mode`): unit, divisor and resolutions into the four 32-bit
    // fields at `fields`.
    HRESULT senseUnitAndMode(DaiEscapeHeader* header, BYTE* fields, BYTE* mode);
    // An escape command of one device command: copies the request into the reply and sends.
    HRESULT singleStep(const BYTE* request, DWORD size, BYTE* reply, DeviceCommandRequest& step, DWORD index,
                       DWORD direction, const BYTE* out, DWORD out_size, BYTE* in, DWORD in_size);
    // An escape command of one device command without data.
    HRESULT plainCommand(const BYTE* request, DWORD size, BYTE* reply, DWORD index);
    // An escape command of one GET INFO for `sub_code` into `block`.
    HRESULT infoStep(const BYTE* request, DWORD size, BYTE* reply, BYTE sub_code, BYTE* block, DWORD block_size);

    HANDLE m_hDevice = INVALID_HANDLE_VALUE;
    LONG m_lInterruptPipe = -1;
    DWORD m_dwPacketSize = 0;
};
