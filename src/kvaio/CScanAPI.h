// The scanner transport: opens the scanner's USB device and runs one device command at a time
// (command header and data out on the bulk-out pipe; status header, data or sense data back on the
// bulk-in pipe), retrying a busy scanner and turning sense data into the sense and error-chain
// values of an escape reply. All I/O is synchronous on the caller's thread; one command at a time
// per object.
//
// Results of deviceCommandSend: 0 done (a device error shows in the reply's dwSense);
// kProtocolFailure (1) when the wire exchange failed (dwSense 0x05000000, dwCL 0);
// HRESULT_NOT_READY (busy time-out, unusable sense data); HRESULT_LOCK_VIOLATION (reservation
// conflict); E_INVALIDARG (sense length 0); E_FAIL (sense read failed).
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

    HANDLE device_handle() const { return m_hDevice; }
    LONG interrupt_pipe() const { return m_lInterruptPipe; }
    DWORD packet_size() const { return m_dwPacketSize; }

private:
    CScanAPI() = default;
    bool SetTimeouts(DWORD read, DWORD write, DWORD event);
    // One read; false on failure (the Win32 error is in GetLastError).
    bool ReadPipe(void* buffer, DWORD size, DWORD& done);
    HRESULT ProtocolFailure(DaiEscapeHeader* reply);

    HANDLE m_hDevice = INVALID_HANDLE_VALUE;
    LONG m_lInterruptPipe = -1;
    DWORD m_dwPacketSize = 0;
};
