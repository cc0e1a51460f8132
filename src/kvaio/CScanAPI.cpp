/*
 * Sends scanner commands over a USB device handle and turns the device's status replies into
 * HRESULTs and sense data. Open must succeed before a command can go out; from then on the
 * instance owns the handle until Close or the destructor. A command runs through
 * deviceCommandSend: header and outgoing data are written, a fixed-size status header is read and
 * checked, then its status byte selects data reading, sense reading, a wait and resend, or
 * failure. Commands and replies share one byte stream, so surplus reply bytes are drained to keep
 * the next status header aligned. Each read loop limits consecutive empty reads.
 */
#include "CScanAPI.h"

#include "DebugLog.h"
#include "ScanProtocol.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/usbscan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

using namespace platform;
using namespace scanproto;

namespace {

// Counts resends after the first attempt: 14 busy answers are each followed by a wait, and the
// 15th ends the command, so a busy device costs about 14 seconds of sleeping plus the transfers.
constexpr int kBusyRetries = 14;
// Reads in a row that may return no bytes before a read loop gives up; the same bound as the busy
// retries, so a device that keeps sending empty packets cannot hold the caller.
constexpr int kMaxEmptyReads = 14;
constexpr DWORD kBusyWaitMs = 1000;
constexpr DWORD kDrainChunk = 0x80000;      // 512 KiB
constexpr DWORD kClearPipeBytes = 0x200000; // 2 MiB

void set_sense(DaiEscapeHeader* reply, DWORD sense, DWORD cl)
{
    reply->dwSense = sense;
    reply->dwCL = cl;
}

// Reads and drops up to `count` bytes in reads of at most 512 KiB, until the count is used up, a
// read fails or the pipe stays empty for kMaxEmptyReads reads in a row. True when all were read.
bool drain(HANDLE device, DWORD count)
{
    std::vector<BYTE> scratch;
    try {
        // The first chunk is the largest, since count only falls, so this one buffer fits each
        // later read. A count of 0 skips the loop and returns true.
        scratch.resize(std::min(count, kDrainChunk));
    } catch (const std::bad_alloc&) {
        return false;
    }
    int empty = 0;
    while (count > 0) {
        DWORD ask = std::min(count, kDrainChunk);
        DWORD done = 0;
        if (!ReadFile(device, scratch.data(), ask, &done, nullptr)) return false;
        if (done == 0) {
            if (++empty >= kMaxEmptyReads) return false;
            continue;
        }
        empty = 0;
        // The clamp keeps the unsigned count from wrapping below zero if a read reports more bytes
        // than are left.
        count -= std::min(done, count);
    }
    return true;
}

} // namespace

// Allocates an instance without opening a device; the caller owns the result. On failed allocation
// *out is null, because the non-throwing new is used.
HRESULT CScanAPI::Create(CScanAPI** out)
{
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CScanAPI();
    return *out ? S_OK : E_OUTOFMEMORY;
}

CScanAPI::~CScanAPI() { Close(); }

// Can be called repeatedly: resetting the handle to INVALID_HANDLE_VALUE prevents a second
// CloseHandle, and it is also the value deviceCommandSend tests to refuse work.
void CScanAPI::Close()
{
    if (m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hDevice);
    m_hDevice = INVALID_HANDLE_VALUE;
}

bool CScanAPI::SetTimeouts(DWORD read, DWORD write, DWORD event)
{
    usb::USBSCAN_TIMEOUT timeouts{read, write, event};
    DWORD returned = 0;
    return DeviceIoControl(m_hDevice, usb::IOCTL_SET_TIMEOUT, &timeouts, sizeof timeouts, nullptr, 0, &returned,
                           nullptr) != FALSE;
}

// Reports success and byte count separately, because a read can succeed with 0 bytes; callers
// treat that as "not yet" and retry. The count is cleared first so a failed read does not leave an
// old value.
bool CScanAPI::ReadPipe(void* buffer, DWORD size, DWORD& done)
{
    done = 0;
    return ReadFile(m_hDevice, buffer, size, &done, nullptr) != FALSE;
}

// Reopening is allowed, as an earlier handle is closed first. Once the device is open, failing to
// set timeouts or to query the pipes still returns S_OK with the handle kept. A pipe query that
// succeeds but yields no interrupt pipe closes the handle again and reports not ready.
HRESULT CScanAPI::Open(const char16_t* port_name)
{
    m_dwPacketSize = kPacketSize;
    Close();
    m_hDevice = CreateFileW(port_name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr);
    if (m_hDevice == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    if (!SetTimeouts(10, 10, 0)) return S_OK;

    usb::USBSCAN_PIPE_CONFIGURATION configuration{};
    DWORD returned = 0;
    if (!DeviceIoControl(m_hDevice, usb::IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, &configuration,
                         sizeof configuration, &returned, nullptr))
        return S_OK;
    m_lInterruptPipe = -1;
    // The reported count is capped at the array size so the loop cannot index past PipeInfo.
    DWORD pipes = std::min<DWORD>(configuration.NumberOfPipes, usb::USBSCAN_MAX_PIPES);
    for (DWORD i = 0; i < pipes; ++i)
        if (configuration.PipeInfo[i].PipeType == usb::UsbdPipeTypeInterrupt)
            m_lInterruptPipe = static_cast<LONG>(configuration.PipeInfo[i].EndpointAddress & 0x0F) - 1;
    if (m_lInterruptPipe >= 0) return S_OK;
    Close();
    return HRESULT_NOT_READY;
}

// Empties stale input, up to 2 MiB. Timeouts are lowered first so that an already empty pipe ends
// the drain sooner, then put back to the values Open uses. The drain result is ignored, since
// running out of data early is the normal end.
void CScanAPI::ClearPipe()
{
    SetTimeouts(1, 1, 0);
    drain(m_hDevice, kClearPipeBytes);
    SetTimeouts(10, 10, 0);
}

bool CScanAPI::ReadDiscard(DWORD count) { return drain(m_hDevice, count); }

HRESULT CScanAPI::ProtocolFailure(DaiEscapeHeader* reply)
{
    set_sense(reply, kSenseProtocolFailure, 0);
    return kProtocolFailure;
}

// Runs one command to completion, resending it whole while the device is busy. A return of 0 does
// not by itself mean the command was carried out: a check condition whose sense record was read
// also returns 0, so callers must look at byStatus or the reply's sense. With a good status,
// dwSense and dwCL keep whatever the caller put there.
HRESULT CScanAPI::deviceCommandSend(DeviceCommandRequest& request)
{
    DaiEscapeHeader scratch{};
    DaiEscapeHeader* reply = request.pReply ? request.pReply : &scratch;
    int busy_left = kBusyRetries;
    request.dwDataInDone = 0;
    for (;;) {
        if (m_hDevice == INVALID_HANDLE_VALUE || m_dwPacketSize < kPacketSize) {
            // Never opened, or closed: nothing can go out, and the packet arithmetic needs an open
            // transport's packet size.
            DebugLogPrint(u"CScanAPI::deviceCommandSend ERR[WriteFile for Header 0x%X]\r\n", ERROR_INVALID_HANDLE);
            SetLastError(ERROR_INVALID_HANDLE);
            return ProtocolFailure(reply);
        }
        // Checked before the table lookup and before any write, so a bad index leaves the pipe
        // untouched.
        if (request.dwIndex >= kDeviceCommandCount) {
            DebugLogPrint(u"CScanAPI::deviceCommandSend ERR[createCommandHead]\r\n");
            return ProtocolFailure(reply);
        }
        const DeviceCommandEntry& entry = DeviceCommandTable[request.dwIndex];
        DeviceCommandHeader header = make_command_header(entry.code, entry.length);

        DWORD written = 0;
        if (request.dwDirection == kDirectionOut || request.dwDirection == kDirectionOutIn) {
            BYTE packet[kPacketSize];
            std::memcpy(packet, header.bytes, kCommandHeaderSize);
            // A null pDataOut counts as no data, whatever size is given; the header still goes
            // out.
            DWORD total = request.pDataOut ? request.dwDataOutSize : 0;
            DWORD sent = 0;
            DWORD fill = kCommandHeaderSize;
            // Forces one pass even when there is no data, so the header is sent. The first packet
            // carries the header followed by as much data as fits; later packets start at offset 0
            // and hold data alone.
            bool first = true;
            while (first || sent < total) {
                DWORD room = m_dwPacketSize - fill;
                DWORD take = std::min(room, total - sent);
                if (take) std::memcpy(packet + fill, request.pDataOut + sent, take);
                if (!WriteFile(m_hDevice, packet, fill + take, &written, nullptr)) {
                    DebugLogPrint(u"CScanAPI::deviceCommandSend ERR[WriteFile for Data 0x%X]\r\n", GetLastError());
                    return ProtocolFailure(reply);
                }
                sent += take;
                fill = 0;
                first = false;
            }
        } else if (!WriteFile(m_hDevice, header.bytes, kCommandHeaderSize, &written, nullptr)) {
            DebugLogPrint(u"CScanAPI::deviceCommandSend ERR[WriteFile for Header 0x%X]\r\n", GetLastError());
            return ProtocolFailure(reply);
        }

        DeviceStatusHeader status{};
        DWORD got = 0;
        for (int reads = 0; reads < kMaxEmptyReads; ++reads) {
            if (!ReadPipe(status.bytes, kStatusHeaderSize, got)) {
                DebugLogPrint(u"CScanAPI::deviceCommandSend ERR[ReadFile for Header 0x%X]\r\n", GetLastError());
                return ProtocolFailure(reply);
            }
            if (got != 0) break;
            DebugLogPrint(u"CScanAPI::deviceCommandSend Read From Device %d bytes\r\n", 0);
            DebugLogPrint(u"CScanAPI::deviceCommandSend Waiting....Status Data\r\n");
        }
        // A partial header is rejected instead of being completed by another read. The loop above
        // also ends here with got at 0 when the device stayed silent.
        if (got != kStatusHeaderSize) {
            DebugLogPrint(u"CScanAPI::deviceCommandSend ERR Header Size illegal[read[%d] - want[%d]]\r\n", got,
                          static_cast<int>(kStatusHeaderSize));
            return ProtocolFailure(reply);
        }
        if (status.bytes[kStatusClientId] != 0) {
            DebugLogPrint(u"CScanAPI::deviceCommandSend ERR ClientId illegal[send[%d] recv[%d] ]\r\n", 0,
                          status.bytes[kStatusClientId]);
            return ProtocolFailure(reply);
        }
        if (status.bytes[kStatusCode] != entry.code) {
            DebugLogPrint(u"CScanAPI::deviceCommandSend ERR CommandId illegal[send[%d] recv[%d] ]\r\n", entry.code,
                          status.bytes[kStatusCode]);
            return ProtocolFailure(reply);
        }
        // Byte 0 of the header is skipped, so byStatus[i] holds header byte i + 1. Diagnostic
        // relies on this when it reads byStatus[1].
        std::memcpy(request.byStatus, status.bytes + 1, sizeof request.byStatus);
        reply->dwIITStatus = iit_status_from_flags(status.bytes[kStatusFlags]);
        BYTE code = status.bytes[kStatusByte];
        DebugLogPrint(u"CScanAPI::deviceCommandSend Status code[%d]\r\n", code);

        switch (code) {
        case STATUS_GOOD: {
            if (request.dwDirection != kDirectionIn && request.dwDirection != kDirectionOutIn) return 0;
            DWORD announced = get_be32(status.bytes + kStatusLength);
            DWORD wanted = request.pDataIn ? request.dwDataInSize : 0;
            // Reading is bounded by both the device's announced length and the caller's buffer. If
            // 160 bytes are announced and 100 wanted, 100 are stored here, the other 60 are
            // discarded below, and the call fails.
            DWORD target = std::min(announced, wanted);
            DWORD have = 0;
            int empty = 0;
            while (have < target) {
                DWORD done = 0;
                if (!ReadPipe(request.pDataIn + have, target - have, done)) {
                    DebugLogPrint(u"CScanAPI::deviceCommandSend ERR[ReadFile for Data 0x%X]\r\n", GetLastError());
                    return ProtocolFailure(reply);
                }
                if (done == 0) {
                    DebugLogPrint(u"CScanAPI::deviceCommandSend Read From Device %d bytes\r\n", 0);
                    DebugLogPrint(u"CScanAPI::deviceCommandSend Waiting....Status Data\r\n");
                    if (++empty >= kMaxEmptyReads) {
                        DebugLogPrint(u"CScanAPI::deviceCommandSend ERR[No Data after %d empty reads]\r\n", empty);
                        return ProtocolFailure(reply);
                    }
                    continue;
                }
                empty = 0;
                have += std::min(done, target - have);
                // Updated after each chunk, so after a failed read the caller can still tell how
                // many bytes of pDataIn are valid.
                request.dwDataInDone = have;
            }
            // A USB transfer that ends exactly on a packet boundary has no short packet to mark
            // its end, so one zero-length read is issued for the terminator. The test counts
            // header and data together, in 64 bits so that a very large length cannot wrap.
            if ((std::uint64_t{kStatusHeaderSize} + have) % m_dwPacketSize == 0) {
                DebugLogPrint(u"CScanAPI::deviceCommandSend Read Data[%d]\r\n",
                              static_cast<DWORD>(kStatusHeaderSize + have));
                DWORD done = 0;
                BYTE none[1];
                if (!ReadPipe(none, 0, done)) {
                    DebugLogPrint(u"CScanAPI::deviceCommandSend ERR[ReadFile for Data 0x%X]\r\n", GetLastError());
                    return ProtocolFailure(reply);
                }
            }
            if (announced > wanted) {
                DebugLogPrint(u"CScanAPI::deviceCommandSend ERR Data Size illegal Low[read[%d] - want[%d] ]\r\n",
                              announced, wanted);
                // Drops the surplus so the next command does not take leftover data for its status
                // header.
                ReadDiscard(announced - wanted);
                return ProtocolFailure(reply);
            }
            // Without bDataInWhole a short answer is accepted, and dwDataInDone tells the caller
            // its length.
            if (request.bDataInWhole && have < wanted) {
                // A record answered in part (or not at all) would reach the caller as zeros.
                DebugLogPrint(u"CScanAPI::deviceCommandSend ERR Data Size illegal Short[read[%d] - want[%d] ]\r\n",
                              have, wanted);
                return ProtocolFailure(reply);
            }
            return 0;
        }
        case STATUS_CHECK_CONDITION:
            return deviceCommandCheckCondition(reply, status.bytes + kStatusLength);
        case STATUS_BUSY:
        case STATUS_BUSY_ALT:
            if (--busy_left < 0) {
                DebugLogPrint(u"CScanAPI::deviceCommandSend Error: BUSY time-out. Check device or cable.\r\n");
                set_sense(reply, kSenseProtocolFailure, 0);
                return HRESULT_NOT_READY;
            }
            DebugLogPrint(u"CScanAPI::deviceCommandSend Device is Busy!!\r\n");
            Sleep(kBusyWaitMs);
            // Continues the outer loop, not the switch: the header and outgoing data are sent
            // again from the start, so pDataOut must stay valid until the call returns.
            continue;
        case STATUS_RESERVATION_CONFLICT:
            DebugLogPrint(u"CScanAPI::deviceCommandSend Status: Reservation conflict\r\n");
            return HRESULT_LOCK_VIOLATION;
        default:
            // A status the protocol does not know carries no answer the caller could use: the
            // command failed, whatever it was.
            DebugLogPrint(u"CScanAPI::deviceCommandSend ERR Status illegal[%d]\r\n", code);
            return ProtocolFailure(reply);
        }
    }
}

// Reads the sense record that follows a check condition and packs it into the reply. Sense is
// cleared first, so any early return leaves zeros rather than values from a previous command.
// Returns 0 only when a record of exactly kSenseSize was announced and read.
HRESULT CScanAPI::deviceCommandCheckCondition(DaiEscapeHeader* reply, const BYTE length[4])
{
    DebugLogPrint(u"Check Condition: ");
    set_sense(reply, 0, 0);
    DWORD announced = get_be32(length);
    if (announced == 0) {
        DebugLogPrint(u"Illigal request: Specify Read Length = 0\n");
        return E_INVALIDARG;
    }
    if (announced != kSenseSize)
        DebugLogPrint(u"Error: Unmatch Specified Data size [%d] WantSize[%0d]\r\n", announced,
                      static_cast<int>(kSenseSize));
    AIO_SENSE sense{};
    DWORD ask = std::min<DWORD>(announced, kSenseSize);
    DWORD got = 0;
    for (int reads = 0; reads < kMaxEmptyReads; ++reads) {
        if (!ReadPipe(sense.bytes, ask, got)) {
            DebugLogPrint(u"CScanAPI::deviceCommandCheckCondition ERR [0x%X]\r\n", GetLastError());
            return E_FAIL;
        }
        if (got != 0) break;
        DebugLogPrint(u"Read From Device %d bytes\n", 0);
        DebugLogPrint(u"Waiting AIO_SENSE Data....\n");
    }
    if (got != ask) {
        DebugLogPrint(u"Error: Unmatch Read Data size [%d] WantSize[%0d]\r\n", got, ask);
        return HRESULT_NOT_READY;
    }
    // The short record has been read by now, so the pipe holds none of it, but its fields cannot
    // be relied on and it is not decoded.
    if (announced < kSenseSize) return HRESULT_NOT_READY;
    if (announced > kSenseSize) {
        ReadDiscard(announced - static_cast<DWORD>(kSenseSize));
        return HRESULT_NOT_READY;
    }
    DebugLogPrint(u"CScanAPI::setCheckCondition\r\n");
    DebugLogPrint(u"SenseKey[0x%02X] AdditionalSenseCode[0x%02X] byAdditionalSenseCodeQualifier[0x%02X]\r\n",
                  sense.bytes[kSenseKey], sense.bytes[kSenseAdditionalCode], sense.bytes[kSenseQualifier]);
    DWORD chain = get_be16(sense.bytes + kSenseErrorChain);
    DWORD link = get_be16(sense.bytes + kSenseErrorLink);
    DebugLogPrint(u"ErrorChainCode[0x%04X] ErrorLinkCode[0x%04X]\r\n", chain, link);
    // Packs key, code and qualifier into the top three bytes, low byte zero: 0x02, 0x15 and 0x01
    // give 0x02150100, one of the values Diagnostic compares with. Widening to DWORD before
    // shifting keeps a key of 0x80 or more out of a signed int's sign bit. Chain 0x0012 and link
    // 0x0034 give 0x00120034.
    set_sense(reply,
              (DWORD{sense.bytes[kSenseKey]} << 24) | (DWORD{sense.bytes[kSenseAdditionalCode]} << 16) |
                  (DWORD{sense.bytes[kSenseQualifier]} << 8),
              (chain << 16) | link);
    return 0;
}

// Overwrites the command, direction and buffer fields, so the caller need not set them. pReply is
// left alone and receives the sense data if the caller supplied it.
HRESULT CScanAPI::DeviceOnline(DeviceCommandRequest& request)
{
    DebugLogPrint(u"CScanAPI::DeviceOnline\r\n");
    request.dwIndex = IIT_CMD_ONLINE;
    request.dwDirection = kDirectionNone;
    request.pDataOut = nullptr;
    request.dwDataOutSize = 0;
    request.pDataIn = nullptr;
    request.dwDataInSize = 0;
    HRESULT result = deviceCommandSend(request);
    DebugLogPrint(u"CScanAPI::DeviceOnline End\r\n");
    return result;
}

HRESULT CScanAPI::Diagnostic()
{
    DaiEscapeHeader reply{};
    // Zeroed so that byStatus[1] reads as 0 if the command fails before a status header has been
    // accepted.
    DeviceCommandRequest request{};
    request.pReply = &reply;
    HRESULT result = DeviceOnline(request);
    BYTE status = request.byStatus[1];
    DebugLogPrint(u"CScanAPI::Diagnostic DeviceOnline [%d] Statuscode[%d]\r\n", result, status);
    if (result == kProtocolFailure) return E_FAIL;
    // Failures and answers other than a check condition pass straight through. What remains is a
    // check condition, where result is 0 and the sense value has to decide.
    if (result < 0 || status != STATUS_CHECK_CONDITION) return result;
    DebugLogPrint(u"CScanAPI::Diagnostic DeviceOnline sense[0x%8X] \r\n", reply.dwSense);
    // These three sense values mean the device is not usable now. Any other sense, including zero,
    // counts as success, because the device did answer.
    if (reply.dwSense == 0x02150100u || reply.dwSense == 0x04000000u || reply.dwSense == 0x04080000u)
        return HRESULT_NOT_READY;
    return S_OK;
}
