// The escape channel of the transport: argument checks, dispatch and the command routines.
#include "CScanAPI.h"

#include "DebugLog.h"
#include "EscapeConvert.h"
#include "ScanProtocol.h"
#include "platform/memory_probe.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>

using namespace platform;
using namespace scanproto;

namespace {

// A record of the reply, loaded by value so that a record at any alignment can be used; store()
// writes it back.
template <class Record>
struct RecordView {
    // Copies the record out of the reply, so changes to value reach the buffer only through
    // store(). The reply must hold a whole record; deviceCommandGo checks this against
    // DaiCommandRecordSize before any routine runs.
    explicit RecordView(BYTE* reply) : at(reply + kDaiRecordOffset) { std::memcpy(&value, at, sizeof value); }
    void store() const { std::memcpy(at, &value, sizeof value); }
    BYTE* at;
    Record value;
};

// Reads the parameters of a command from the request into an aligned copy, which stays as it was
// when the reply is written.
template <class Record>
Record load_record(const BYTE* request)
{
    Record record;
    std::memcpy(&record, request + kDaiRecordOffset, sizeof record);
    return record;
}

// Converts scanner data into the reply's record.
template <class Record>
void convert_into(BYTE* reply, const BYTE* data, void (*convert)(const BYTE*, Record&))
{
    RecordView<Record> record(reply);
    convert(data, record.value);
    record.store();
}

// Copied bytewise because the caller's block may have any alignment.
DWORD header_field(const BYTE* block, std::size_t offset)
{
    DWORD value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

} // namespace

// Entry point of the channel. It checks that the three buffers are accessible and that the sizes
// agree, so the routines behind it can read and write their records without checks of their own.
HRESULT CScanAPI::deviceCommandGo(const void* lpScanParam, DWORD dwRequestSize, void* lpReply, DWORD dwReplySize,
                                  DWORD* pdwReplyLength)
{
    if (!lpScanParam || IsBadReadPtr(lpScanParam, dwRequestSize)) {
        DebugLogPrint(u"CScanAPI::deviceCommandGo E_UNEXPECTED-01\r\n");
        return E_UNEXPECTED;
    }
    if (!lpReply || IsBadWritePtr(lpReply, dwReplySize)) {
        DebugLogPrint(u"CScanAPI::deviceCommandGo E_UNEXPECTED-02\r\n");
        return E_UNEXPECTED;
    }
    // A null length pointer fails this probe too, so it needs no test of its own.
    if (IsBadWritePtr(pdwReplyLength, sizeof *pdwReplyLength)) {
        DebugLogPrint(u"CScanAPI::deviceCommandGo E_UNEXPECTED-03\r\n");
        return E_UNEXPECTED;
    }
    // The header and the record it announces must fit both buffers, and the record must be as long
    // as the command reads and writes.
    const auto* request = static_cast<const BYTE*>(lpScanParam);
    // Held in 64 bits because the caller chooses dwDataSize: with 0xFFFFFFFF, adding the record
    // offset in 32 bits would wrap to a small number and pass the checks.
    std::uint64_t data_size = 0, command = 0;
    // The header fields may be read only once the request is known to hold a whole header.
    bool fits = dwRequestSize >= sizeof(DaiEscapeHeader);
    if (fits) {
        command = header_field(request, offsetof(DaiEscapeHeader, command));
        data_size = header_field(request, offsetof(DaiEscapeHeader, dwDataSize));
        // The order of the test keeps an unknown command from indexing past the end of
        // DaiCommandRecordSize. Such a command passes here and is refused by the switch.
        fits = kDaiRecordOffset + data_size <= dwRequestSize &&
               (command >= kDaiCommandCount || data_size >= DaiCommandRecordSize[command]);
    }
    if (!fits) {
        DebugLogPrint(u"CScanAPI::deviceCommandGo E_UNEXPECTED-01\r\n");
        return E_UNEXPECTED;
    }
    // Only the header and record must fit the reply; the reply may still be shorter than the whole
    // request.
    if (kDaiRecordOffset + data_size > dwReplySize) {
        DebugLogPrint(u"CScanAPI::deviceCommandGo E_UNEXPECTED-02\r\n");
        return E_UNEXPECTED;
    }
    HRESULT result = deviceCommandGoSwitch(lpScanParam, dwRequestSize, lpReply, dwReplySize, pdwReplyLength);
    // kProtocolFailure is a code of the transport's own, so callers get E_FAIL in its place.
    return result == kProtocolFailure ? E_FAIL : result;
}

HRESULT CScanAPI::deviceCommandGoSwitch(const void* lpScanParam, DWORD dwRequestSize, void* lpReply,
                                        DWORD dwReplySize, DWORD* pdwReplyLength)
{
    const auto* request = static_cast<const BYTE*>(lpScanParam);
    auto* reply = static_cast<BYTE*>(lpReply);
    // Taken from the request before a routine runs, since the routine overwrites the reply and the
    // two may be the same buffer.
    DWORD command = header_field(request, offsetof(DaiEscapeHeader, command));
    if (command != DAI_CMD_IS_PAPER)
        DebugLogPrint(u"CScanAPI::deviceCommandGoSwitch lpScanParam->command[%d]\r\n", command);
    *pdwReplyLength = header_field(request, offsetof(DaiEscapeHeader, dwDataSize));
    // The routines copy the whole request; a shorter reply takes what fits (the record always does).
    DWORD size = std::min(dwRequestSize, dwReplySize);
    HRESULT result;
    // The reply length starts as the data size of the request. Only the paper check and the read
    // get the length pointer, as their answers can differ from that size. The fixed overhead is
    // added after the switch for every command, failed ones included, so a routine must store the
    // data length alone.
    switch (command) {
    case DAI_CMD_OPEN: result = deviceCommandOpen(request, size, reply); break;
    case DAI_CMD_GET_INFORMATION: result = deviceCommandGetInformation(request, size, reply); break;
    case DAI_CMD_GET_MODEPARAM: result = deviceCommandGetModeParam(request, size, reply); break;
    case DAI_CMD_SET_MODEPARAM: result = deviceCommandSetModeParam(request, size, reply); break;
    case DAI_CMD_IS_PAPER: result = deviceCommandIsPaper(request, size, reply, pdwReplyLength); break;
    case DAI_CMD_SET_UNIT: result = deviceCommandSetUnit(request, size, reply); break;
    case DAI_CMD_GET_STATUS: result = deviceCommandGetStatus(request, size, reply); break;
    case DAI_CMD_GET_ACTIONPARAM: result = deviceCommandGetActionParam(request, size, reply); break;
    case DAI_CMD_SET_ACTIONPARAM: result = deviceCommandSetActionParam(request, size, reply); break;
    case DAI_CMD_GET_WINDOWPARAM: result = deviceCommandGetWindowParam(request, size, reply); break;
    case DAI_CMD_SET_WINDOWPARAM: result = deviceCommandSetWindowParam(request, size, reply); break;
    case DAI_CMD_GET_PAPERSIZE: result = deviceCommandGetPaperSize(request, size, reply); break;
    case DAI_CMD_GET_SCANRESULT: result = deviceCommandGetScanResult(request, size, reply); break;
    case DAI_CMD_GET_PAGEMEMORY: result = deviceCommandGetPageMemory(request, size, reply); break;
    case DAI_CMD_LOCK: result = deviceCommandLock(request, size, reply); break;
    case DAI_CMD_SCANREADY: result = deviceCommandScanReady(request, size, reply); break;
    case DAI_CMD_SCAN: result = deviceCommandScan(request, size, reply); break;
    case DAI_CMD_RESCAN: result = deviceCommandReScan(request, size, reply); break;
    case DAI_CMD_READ: result = deviceCommandRead(request, size, reply, pdwReplyLength); break;
    case DAI_CMD_SCANCANCEL: result = deviceCommandScanCancel(request, size, reply); break;
    case DAI_CMD_UNLOCK: result = deviceCommandUnlock(request, size, reply); break;
    case DAI_CMD_GET_VERSION: result = deviceCommandGetVersion(request, size, reply); break;
    default:
        DebugLogPrint(u"CScanAPI::deviceCommandGoSwitch Command Code ERR\r\n");
        result = kProtocolFailure;
        break;
    }
    *pdwReplyLength += kDaiEscapeOverhead;
    return result;
}

// Starts a reply as a copy of the request, so whatever a routine does not fill in comes back as
// the caller sent it. memmove is needed because the two buffers may overlap.
DaiEscapeHeader* CScanAPI::beginCommand(const BYTE* request, DWORD size, BYTE* reply)
{
    std::memmove(reply, request, size);
    return reinterpret_cast<DaiEscapeHeader*>(reply);
}

HRESULT CScanAPI::sendStep(DaiEscapeHeader* reply, DeviceCommandRequest& request, DWORD index, DWORD direction,
                           const BYTE* out, DWORD out_size, BYTE* in, DWORD in_size)
{
    // Clears the status and byte count of the step before, as one request object often serves
    // several steps in a row.
    request = {};
    request.pReply = reply;
    request.dwIndex = index;
    request.dwDirection = direction;
    request.pDataOut = out;
    request.dwDataOutSize = out_size;
    request.pDataIn = in;
    request.dwDataInSize = in_size;
    // Every answer but page data is a record of a fixed size, which must come whole.
    request.bDataInWhole = in != nullptr && index != IIT_CMD_READ;
    return deviceCommandSend(request);
}

// Asks for one mode page: the page code goes out in the first of four bytes and the page comes
// back into `in`. The request keeps the status bytes afterwards, which deviceCommandGetStatus
// relies on.
HRESULT CScanAPI::senseStep(DaiEscapeHeader* reply, DeviceCommandRequest& request, BYTE page, BYTE* in,
                            DWORD in_size)
{
    const BYTE select[4] = {page, 0, 0, 0};
    return sendStep(reply, request, IIT_CMD_MODE_SENSE, kDirectionOutIn, select, sizeof select, in, in_size);
}

// For commands made of a single exchange: copies the request into the reply, then sends. The
// caller keeps the step, so it can look at the status bytes after success.
HRESULT CScanAPI::singleStep(const BYTE* request, DWORD size, BYTE* reply, DeviceCommandRequest& step, DWORD index,
                             DWORD direction, const BYTE* out, DWORD out_size, BYTE* in, DWORD in_size)
{
    DaiEscapeHeader* header = beginCommand(request, size, reply);
    return sendStep(header, step, index, direction, out, out_size, in, in_size);
}

// For commands without data in either direction; the reply's record is the one from the request.
HRESULT CScanAPI::plainCommand(const BYTE* request, DWORD size, BYTE* reply, DWORD index)
{
    DeviceCommandRequest step;
    return singleStep(request, size, reply, step, index, kDirectionNone, nullptr, 0, nullptr, 0);
}

// A distance of 12 bytes is three 32-bit fields, which proves that the four fields lie side by
// side in both records. senseUnitAndMode copies them as one block of 16 bytes and would corrupt
// its neighbours otherwise.
static_assert(offsetof(DaiOpenInfo, dwResolutionY) - offsetof(DaiOpenInfo, dwUnit) == 12);
static_assert(offsetof(DAI_MODEPARAM, dwResolutionY) - offsetof(DAI_MODEPARAM, dwUnit) == 12);

// Reads the unit page and then the mode page, and puts unit, divisor and resolutions at `fields`,
// a place inside the reply's record. The open and mode-parameter commands share it because both
// records contain this block. A nonzero result from either step ends it at once.
HRESULT CScanAPI::senseUnitAndMode(DaiEscapeHeader* header, BYTE* fields, BYTE* mode)
{
    // Unit, divisor and the two resolutions, four 32-bit fields in a row.
    struct Fields {
        DWORD dwUnit, dwDivisor, dwResolutionX, dwResolutionY;
    } values;
    std::memcpy(&values, fields, sizeof values);
    DeviceCommandRequest step;
    BYTE unit[kUnitPageSize] = {};
    HRESULT result = senseStep(header, step, IIT_PAGE_UNIT, unit, sizeof unit);
    if (result) return result;
    setCommandUnitPage(unit, values.dwUnit, values.dwDivisor);
    // Stored before the next step, so the unit values are in the reply even if the mode page
    // cannot be read.
    std::memcpy(fields, &values, sizeof values);
    if ((result = senseStep(header, step, IIT_PAGE_MODE, mode, static_cast<DWORD>(kModePageSize)))) return result;
    // The page holds its numbers high byte first: bytes 01 2C at offset 24 give a horizontal
    // resolution of 300.
    values.dwResolutionX = get_be16(mode + 24);
    values.dwResolutionY = get_be16(mode + 26);
    std::memcpy(fields, &values, sizeof values);
    return 0;
}

// Takes three exchanges: the unit and mode pages through senseUnitAndMode, then the action page.
// The first one that fails ends the command, and the reply keeps what was stored until then.
HRESULT CScanAPI::deviceCommandOpen(const BYTE* request, DWORD size, BYTE* reply)
{
    DaiEscapeHeader* header = beginCommand(request, size, reply);
    BYTE mode[kModePageSize] = {}, action[kActionPageSize] = {};
    HRESULT result = senseUnitAndMode(header, reply + kDaiRecordOffset + offsetof(DaiOpenInfo, dwUnit), mode);
    if (result) return result;
    DeviceCommandRequest step;
    if ((result = senseStep(header, step, IIT_PAGE_ACTION, action, sizeof action))) return result;
    // Reloads the record from the reply, so the unit and resolutions already stored there survive
    // the write of the action flags.
    convert_into(reply, action, setCommandActionFlags);
    return 0;
}

HRESULT CScanAPI::deviceCommandGetInformation(const BYTE* request, DWORD size, BYTE* reply)
{
    DaiEscapeHeader* header = beginCommand(request, size, reply);
    DeviceCommandRequest step;
    BYTE inquiry[kInquirySize] = {}, unit[kUnitPageSize] = {}, mode[kModePageSize] = {},
         action[kActionPageSize] = {};

    // The inquiry comes first, and its flags and texts are written straight into the reply's
    // record.
    HRESULT result = sendStep(header, step, IIT_CMD_INQUIRY, kDirectionIn, nullptr, 0, inquiry, sizeof inquiry);
    if (result) return result;
    // A text that cannot be converted is logged and leaves the address slots; the pages still follow.
    setCommandInquiry2Information(inquiry, reply + kDaiRecordOffset);
    // Must be loaded after the inquiry has been converted. A copy taken earlier would put the old
    // flags and texts back at the first store().
    RecordView<DAI_INFORMATION> info(reply);
    if ((result = senseStep(header, step, IIT_PAGE_UNIT, unit, sizeof unit))) return result;
    setCommandUnitPage(unit, info.value.dwUnit, info.value.dwDivisor);
    // Each page is stored as soon as it is converted, so a later failure does not lose it.
    info.store();
    if ((result = senseStep(header, step, IIT_PAGE_MODE, mode, sizeof mode))) return result;
    setCommandModePage(mode, info.value);
    info.store();
    if ((result = senseStep(header, step, IIT_PAGE_ACTION, action, sizeof action))) return result;
    // Replaces the two lowest bits and keeps the rest. The result is 1 only when the top two bits
    // of action[2] are 01: 0x40 gives 1, while 0x00, 0x80 and 0xC0 give 0.
    info.value.dwCapability[1] = (info.value.dwCapability[1] & ~DWORD(3)) | ((action[2] >> 6) == 1 ? 1 : 0);
    info.store();
    return 0;
}

// Converts the inquiry data into flags, three wide texts and their addresses. Returns 0 when all
// is done and 1 when a text cannot be converted; the texts after it and the address slots then
// stay as they were.
DWORD CScanAPI::setCommandInquiry2Information(const BYTE* inquiry, BYTE* record)
{
    DAI_INFORMATION info;
    std::memcpy(&info, record, sizeof info);
    setCommandInquiryFlags(inquiry, info);
    // The flags go back before the texts are written, because the texts are copied directly into
    // the record and this store would overwrite them.
    std::memcpy(record, &info, sizeof info);

    struct Text {
        const char16_t* name;
        std::size_t from, bytes, to;
    };
    // Offset and length in the inquiry data, then the place in the record. The longest text has 16
    // bytes, which is what the wide buffer below can hold, so a longer entry needs a larger
    // buffer.
    static constexpr Text texts[3] = {
        {u"VENDOR", 8, 8, offsetof(DAI_INFORMATION, szVendor)},
        {u"PRODUCT", 16, 16, offsetof(DAI_INFORMATION, szProduct)},
        {u"REVISION", 32, 4, offsetof(DAI_INFORMATION, szRevision)},
    };
    for (const Text& text : texts) {
        char16_t wide[16];
        // The length is given explicitly, so no terminator is expected in the source or added to
        // the result. In a multibyte code page several bytes can make one character, and therefore
        // only `made` characters are copied.
        int made = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, reinterpret_cast<const char*>(inquiry + text.from),
                                       static_cast<int>(text.bytes), wide, static_cast<int>(text.bytes));
        if (made == 0) {
            DebugLogPrint(u"CScanAPI::setCommandInquiry2Information ERR %s[0x%X]\r\n", text.name, GetLastError());
            return 1;
        }
        std::memcpy(record + text.to, wide, sizeof(char16_t) * static_cast<std::size_t>(made));
    }
    // The slots are 64 bits wide whatever the pointer size of the build. They point into this very
    // reply buffer, so they hold only while it stays in place; a copy of the record still refers
    // to the original.
    const std::uint64_t slots[3] = {reinterpret_cast<std::uintptr_t>(record + texts[0].to),
                                    reinterpret_cast<std::uintptr_t>(record + texts[1].to),
                                    reinterpret_cast<std::uintptr_t>(record + texts[2].to)};
    std::memcpy(record + offsetof(DAI_INFORMATION, lpszVendor), slots, sizeof slots);
    return 0;
}

HRESULT CScanAPI::deviceCommandGetModeParam(const BYTE* request, DWORD size, BYTE* reply)
{
    DaiEscapeHeader* header = beginCommand(request, size, reply);
    BYTE mode[kModePageSize] = {};
    // The record's unit block has the layout senseUnitAndMode expects, so that call does all the
    // work and the page itself is not used further.
    return senseUnitAndMode(header, reply + kDaiRecordOffset + offsetof(DAI_MODEPARAM, dwUnit), mode);
}

HRESULT CScanAPI::deviceCommandSetModeParam(const BYTE* request, DWORD size, BYTE* reply)
{
    DaiEscapeHeader* header = beginCommand(request, size, reply);
    auto param = load_record<DAI_MODEPARAM>(request);
    DeviceCommandRequest step;
    BYTE unit[kUnitPageSize], mode[kModePageSize];
    createCommandUnitPage(param.dwUnit, param.dwDivisor, unit);
    // Unit and divisor are sent before the resolutions. If this step fails the mode page is not
    // sent; if the second fails, the new unit has already gone out.
    HRESULT result = sendStep(header, step, IIT_CMD_MODE_SELECT_UNIT, kDirectionOut, unit, sizeof unit, nullptr, 0);
    if (result) return result;
    createCommandModePage(param.dwResolutionX, param.dwResolutionY, mode);
    return sendStep(header, step, IIT_CMD_MODE_SELECT_MODE, kDirectionOut, mode, sizeof mode, nullptr, 0);
}

HRESULT CScanAPI::deviceCommandIsPaper(const BYTE* request, DWORD size, BYTE* reply, DWORD* pdwReplyLength)
{
    DeviceCommandRequest step;
    HRESULT result = singleStep(request, size, reply, step, IIT_CMD_ONLINE, kDirectionNone, nullptr, 0, nullptr, 0);
    if (result) return result;
    // The flag arrives in the status bytes of an online check, not as data. The answer is 5 with
    // paper present and 6 without, written over the first four bytes of the record.
    DWORD paper = step.byStatus[2] & kFlagPaperPresent ? 5 : 6;
    std::memcpy(reply + kDaiRecordOffset, &paper, sizeof paper);
    *pdwReplyLength = sizeof paper;
    return 0;
}

HRESULT CScanAPI::deviceCommandSetUnit(const BYTE* request, DWORD size, BYTE* reply)
{
    // Loaded before singleStep writes the reply, so a reply that overlaps the request cannot
    // change the parameters.
    auto block = load_record<DaiUnitBlock>(request);
    BYTE unit[kUnitPageSize];
    createCommandUnitPage(block.dwUnit, block.dwDivisor, unit);
    DeviceCommandRequest step;
    return singleStep(request, size, reply, step, IIT_CMD_MODE_SELECT_UNIT, kDirectionOut, unit, sizeof unit, nullptr,
                      0);
}

HRESULT CScanAPI::deviceCommandGetStatus(const BYTE* request, DWORD size, BYTE* reply)
{
    DaiEscapeHeader* header = beginCommand(request, size, reply);
    RecordView<DAI_STATUS> status(reply);
    DeviceCommandRequest step;
    BYTE mode[kModePageSize] = {};
    HRESULT result = senseStep(header, step, IIT_PAGE_MODE, mode, sizeof mode);
    if (result) return result;
    // These flags come with the answer to the mode page request, so both sources of the status
    // belong to the same exchange.
    BYTE flags = step.byStatus[2];
    // Bit 5 of mode[2] moves to bit 4, bit 6 of the flags to bit 5 and bit 7 to bit 6. With
    // mode[2] = 0x20 and flags = 0xC0 these three add 0x70 to what iit_status_from_flags returns.
    DWORD bits = iit_status_from_flags(flags) | DWORD((mode[2] >> 5) & 1) << 4 | DWORD((flags >> 6) & 1) << 5 |
                 DWORD((flags >> 7) & 1) << 6;
    // Only the seven lowest bits are replaced; the upper ones keep the value sent in the request.
    status.value.dwStatus = (status.value.dwStatus & ~DWORD(0x7F)) | bits;
    status.store();
    return 0;
}

HRESULT CScanAPI::deviceCommandGetActionParam(const BYTE* request, DWORD size, BYTE* reply)
{
    // The same four bytes senseStep would send, built here because singleStep also makes the copy
    // of the request.
    const BYTE select[4] = {IIT_PAGE_ACTION, 0, 0, 0};
    BYTE action[kActionPageSize] = {};
    DeviceCommandRequest step;
    HRESULT result = singleStep(request, size, reply, step, IIT_CMD_MODE_SENSE, kDirectionOutIn, select,
                                sizeof select, action, sizeof action);
    // Runs only after a successful read; otherwise the record would be filled from the zeroed
    // page.
    if (!result) convert_into(reply, action, setCommandActionParam);
    return result;
}

HRESULT CScanAPI::deviceCommandSetActionParam(const BYTE* request, DWORD size, BYTE* reply)
{
    DaiEscapeHeader* header = beginCommand(request, size, reply);
    auto block = load_record<DaiActionBlock>(request);
    DeviceCommandRequest step{};
    BYTE page[kActionPageSize];
    // The helper fills in both the page and the request. sendStep is not used here because it
    // clears the request first and would discard that.
    createCommandActionPage(block, page, step);
    step.pReply = header;
    return deviceCommandSend(step);
}

HRESULT CScanAPI::deviceCommandGetWindowParam(const BYTE* request, DWORD size, BYTE* reply)
{
    // The second byte tells the scanner how much to return and has to match the buffer. It is a
    // single byte, so kWindowReadSize must not exceed 255.
    const BYTE ask[2] = {0x00, static_cast<BYTE>(kWindowReadSize)};
    BYTE window[kWindowReadSize] = {};
    DeviceCommandRequest step;
    HRESULT result = singleStep(request, size, reply, step, IIT_CMD_GET_WINDOW, kDirectionOutIn, ask, sizeof ask,
                                window, sizeof window);
    if (!result) convert_into(reply, window, setCommandWindowParam);
    return result;
}

HRESULT CScanAPI::deviceCommandSetWindowParam(const BYTE* request, DWORD size, BYTE* reply)
{
    BYTE window[kWindowWriteSize];
    // The window is built completely from the request before the reply is touched.
    createCommandWindow(load_record<DAI_WINDOWPARAM>(request), window);
    DeviceCommandRequest step;
    return singleStep(request, size, reply, step, IIT_CMD_SET_WINDOW, kDirectionOut, window, sizeof window, nullptr,
                      0);
}

// Shared by the paper size, scan result and page memory commands, which differ only in the
// sub-code and in the size and conversion of the block. The block is the caller's and is converted
// there after success.
HRESULT CScanAPI::infoStep(const BYTE* request, DWORD size, BYTE* reply, BYTE sub_code, BYTE* block,
                           DWORD block_size)
{
    const BYTE ask[4] = {sub_code, 0, 0, 0};
    DeviceCommandRequest step;
    return singleStep(request, size, reply, step, IIT_CMD_GET_INFO, kDirectionOutIn, ask, sizeof ask, block,
                      block_size);
}

HRESULT CScanAPI::deviceCommandGetPaperSize(const BYTE* request, DWORD size, BYTE* reply)
{
    BYTE block[kPaperSizeSize] = {};
    HRESULT result = infoStep(request, size, reply, IIT_INFO_PAPERSIZE, block, sizeof block);
    // As in the two commands below, a failed step leaves the record as the caller sent it.
    if (!result) convert_into(reply, block, setCommandPaperSize);
    return result;
}

HRESULT CScanAPI::deviceCommandGetScanResult(const BYTE* request, DWORD size, BYTE* reply)
{
    BYTE block[kScanResultSize] = {};
    HRESULT result = infoStep(request, size, reply, IIT_INFO_SCANRESULT, block, sizeof block);
    if (!result) convert_into(reply, block, setCommandScanResult);
    return result;
}

HRESULT CScanAPI::deviceCommandGetPageMemory(const BYTE* request, DWORD size, BYTE* reply)
{
    BYTE block[kPageMemorySize] = {};
    HRESULT result = infoStep(request, size, reply, IIT_INFO_PAGEMEMORY, block, sizeof block);
    if (!result) convert_into(reply, block, setCommandPageMemory);
    return result;
}

HRESULT CScanAPI::deviceCommandLock(const BYTE* request, DWORD size, BYTE* reply)
{
    // This is a command sent to the scanner. It is separate from the named mutex of
    // CWIADevice::LockDevice, and neither takes or frees the other.
    return plainCommand(request, size, reply, IIT_CMD_LOCK);
}

HRESULT CScanAPI::deviceCommandScanReady(const BYTE* request, DWORD size, BYTE* reply)
{
    return plainCommand(request, size, reply, IIT_CMD_SCAN_READY);
}

HRESULT CScanAPI::deviceCommandScan(const BYTE* request, DWORD size, BYTE* reply)
{
    return plainCommand(request, size, reply, IIT_CMD_SCAN);
}

HRESULT CScanAPI::deviceCommandReScan(const BYTE* request, DWORD size, BYTE* reply)
{
    return plainCommand(request, size, reply, IIT_CMD_RESCAN);
}

HRESULT CScanAPI::deviceCommandUnlock(const BYTE* request, DWORD size, BYTE* reply)
{
    return plainCommand(request, size, reply, IIT_CMD_UNLOCK);
}

HRESULT CScanAPI::deviceCommandRead(const BYTE* request, DWORD size, BYTE* reply, DWORD* pdwReplyLength)
{
    DaiEscapeHeader* header = beginCommand(request, size, reply);
    // The caller's data size is the number of bytes to read. deviceCommandGo has already checked
    // that this many fit behind the header of the reply.
    DWORD wanted = header->dwDataSize;
    DeviceCommandRequest step;
    BYTE ask[4];
    // The scanner expects the count high byte first: 65536 goes out as 00 01 00 00.
    put_be32(ask, wanted);
    // The page data lands directly in the reply without a buffer in between. sendStep does not
    // demand the full size for this command, so a short last block is not a failure.
    HRESULT result = sendStep(header, step, IIT_CMD_READ, kDirectionOutIn, ask, sizeof ask, reply + kDaiRecordOffset,
                              wanted);
    if (result) return result;
    // What was read, which is what the scanner announced.
    *pdwReplyLength = std::min(step.dwDataInDone, wanted);
    return 0;
}

HRESULT CScanAPI::deviceCommandScanCancel(const BYTE* request, DWORD size, BYTE* reply)
{
    // The first byte of the record chooses the kind of cancel: 1 is immediate, any other value is
    // normal. It is read from the request before the reply is written.
    const BYTE cancel[4] = {request[kDaiRecordOffset] == 1 ? kCancelImmediate : kCancelNormal, 0, 0, 0};
    DeviceCommandRequest step;
    return singleStep(request, size, reply, step, IIT_CMD_CANCEL, kDirectionOut, cancel, sizeof cancel, nullptr, 0);
}

HRESULT CScanAPI::deviceCommandGetVersion(const BYTE* request, DWORD size, BYTE* reply)
{
    // Only the copy matters here; the command is answered without contacting the scanner, so it
    // works in any device state.
    beginCommand(request, size, reply);
    const DaiVersion version{{1, 0, 0, 1}};
    std::memcpy(reply + kDaiRecordOffset, &version, sizeof version);
    DebugLogPrint(u"STI Version = [%d][%d][%d][%d]\r\n", version.dwVersion[0], version.dwVersion[1],
                  version.dwVersion[2], version.dwVersion[3]);
    return 0;
}
