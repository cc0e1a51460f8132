// Wire format of the scanner's command protocol on the USB bulk pipes, shared by the driver's
// transport and the simulated scanner. All multi-byte numbers on the wire are big-endian.
//
// Bulk-out: an 8-byte command header, then the command's data, in packets of at most 512 bytes (the
// first packet carries the header and up to 504 data bytes). Bulk-in: an 8-byte status header,
// then the data of a GOOD answer or the 32-byte sense data of a CHECK CONDITION; a transfer whose
// length is a multiple of 512 bytes ends with a zero-length packet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanproto {

constexpr std::uint32_t kPacketSize = 512;
constexpr std::size_t kCommandHeaderSize = 8;
constexpr std::size_t kStatusHeaderSize = 8;
constexpr std::size_t kSenseSize = 32;
constexpr std::uint32_t kFirstPacketData = kPacketSize - kCommandHeaderSize;

// Indices into DeviceCommandTable, named after the command they send.
enum DeviceCommandIndex : std::uint32_t {
    IIT_CMD_LOCK = 0,
    IIT_CMD_INQUIRY = 1,
    IIT_CMD_ONLINE = 2,
    IIT_CMD_MODE_SENSE = 3,
    IIT_CMD_MODE_SELECT_UNIT = 4,
    IIT_CMD_MODE_SELECT_MODE = 5,
    IIT_CMD_MODE_SELECT_ACTION = 6,
    IIT_CMD_SET_WINDOW = 7,
    IIT_CMD_GET_WINDOW = 8,
    IIT_CMD_RESCAN = 9,
    IIT_CMD_SCAN_READY = 10,
    IIT_CMD_SCAN = 11,
    IIT_CMD_READ = 12,
    IIT_CMD_UNLOCK = 13,
    IIT_CMD_CANCEL = 14,
    IIT_CMD_RESERVED_4D = 15,
    IIT_CMD_GET_INFO = 16,
    IIT_CMD_RESERVED_4F = 17,
};

// Command codes on the wire.
constexpr std::uint8_t kCodeLock = 0x40;
constexpr std::uint8_t kCodeInquiry = 0x41;
constexpr std::uint8_t kCodeOnline = 0x42;
constexpr std::uint8_t kCodeModeSense = 0x43;
constexpr std::uint8_t kCodeModeSelect = 0x44;
constexpr std::uint8_t kCodeSetWindow = 0x45;
constexpr std::uint8_t kCodeGetWindow = 0x46;
constexpr std::uint8_t kCodeRescan = 0x47;
constexpr std::uint8_t kCodeScan = 0x48;
constexpr std::uint8_t kCodeRead = 0x49;
constexpr std::uint8_t kCodeUnlock = 0x4A;
constexpr std::uint8_t kCodeScanReady = 0x4B;
constexpr std::uint8_t kCodeCancel = 0x4C;
constexpr std::uint8_t kCode4D = 0x4D;
constexpr std::uint8_t kCodeGetInfo = 0x4E;
constexpr std::uint8_t kCode4F = 0x4F;

struct DeviceCommandEntry {
    std::uint8_t code;
    std::uint32_t length; // what the command header announces
};

constexpr std::uint32_t kDeviceCommandCount = 18;
inline constexpr DeviceCommandEntry DeviceCommandTable[kDeviceCommandCount] = {
    {kCodeLock, 0},       {kCodeInquiry, 0},    {kCodeOnline, 0},     {kCodeModeSense, 4},
    {kCodeModeSelect, 8}, {kCodeModeSelect, 56}, {kCodeModeSelect, 16}, {kCodeSetWindow, 84},
    {kCodeGetWindow, 2},  {kCodeRescan, 0},     {kCodeScanReady, 0},  {kCodeScan, 0},
    {kCodeRead, 4},       {kCodeUnlock, 0},     {kCodeCancel, 4},     {kCode4D, 0},
    {kCodeGetInfo, 4},    {kCode4F, 0},
};

// Command header (bulk-out): client id (0), code, two zero bytes, announced length.
struct DeviceCommandHeader {
    std::uint8_t bytes[kCommandHeaderSize];
};
static_assert(sizeof(DeviceCommandHeader) == 8);

// Status header (bulk-in): client id, code echo, status, flags, length of what follows.
struct DeviceStatusHeader {
    std::uint8_t bytes[kStatusHeaderSize];
};
static_assert(sizeof(DeviceStatusHeader) == 8);

constexpr std::size_t kStatusClientId = 0;
constexpr std::size_t kStatusCode = 1;
constexpr std::size_t kStatusByte = 2;
constexpr std::size_t kStatusFlags = 3;
constexpr std::size_t kStatusLength = 4;

// Status byte values.
constexpr std::uint8_t STATUS_GOOD = 0;
constexpr std::uint8_t STATUS_CHECK_CONDITION = 2;
constexpr std::uint8_t STATUS_BUSY = 8;
constexpr std::uint8_t STATUS_BUSY_ALT = 9;
constexpr std::uint8_t STATUS_RESERVATION_CONFLICT = 24;

// Flags: the low 4 bits are the scanner's state; bit 6 paper present.
constexpr std::uint8_t kFlagPaperPresent = 0x40;
constexpr std::uint8_t kFlagStateMask = 0x0F;

// Scanner state nibble -> IIT status (0 to 8); 5 on a read marks the end of the page.
constexpr std::uint32_t iit_status_from_flags(std::uint8_t flags)
{
    switch (flags & kFlagStateMask) {
    case 0: return 0;
    case 1: return 1;
    case 10: return 2;
    case 11: return 3;
    case 12: return 4;
    case 13: return 5;
    case 9: return 6;
    case 14: return 7;
    default: return 8;
    }
}

// Sense data (bulk-in after CHECK CONDITION, 32 bytes).
struct AIO_SENSE {
    std::uint8_t bytes[kSenseSize];
};
static_assert(sizeof(AIO_SENSE) == 32);
constexpr std::size_t kSenseKey = 4;
constexpr std::size_t kSenseAdditionalCode = 5;
constexpr std::size_t kSenseQualifier = 6;
constexpr std::size_t kSenseErrorChain = 12; // 16-bit
constexpr std::size_t kSenseErrorLink = 14;  // 16-bit

// Pages of MODE SENSE / MODE SELECT (page code in byte 0, page length in byte 1).
constexpr std::uint8_t IIT_PAGE_UNIT = 0x03;
constexpr std::uint8_t IIT_PAGE_MODE = 0x20;
constexpr std::uint8_t IIT_PAGE_ACTION = 0x21;
constexpr std::size_t kUnitPageSize = 8;
constexpr std::size_t kModePageSize = 56;
constexpr std::size_t kActionPageSize = 16;

constexpr std::size_t kInquirySize = 44;
constexpr std::size_t kWindowReadSize = 105;  // GET WINDOW answer (asked for with 0x00 0x69)
constexpr std::size_t kWindowWriteSize = 84;  // SET WINDOW data

// GET INFO sub-codes and their block lengths.
constexpr std::uint8_t IIT_INFO_SCANRESULT = 0x81;
constexpr std::uint8_t IIT_INFO_PAGEMEMORY = 0x82;
constexpr std::uint8_t IIT_INFO_PAPERSIZE = 0x83;
constexpr std::size_t kScanResultSize = 32;
constexpr std::size_t kPageMemorySize = 32;
constexpr std::size_t kPaperSizeSize = 24;

// CANCEL's first data byte.
constexpr std::uint8_t kCancelImmediate = 0xC0;
constexpr std::uint8_t kCancelNormal = 0x80;

// Window data format bytes: 0 plain lines, or one of the scanner's streams.
constexpr std::uint8_t kWindowFormatJpeg = 0x91;
constexpr std::uint8_t kWindowFormatTiff = 0x92;
constexpr std::uint8_t kWindowFormatTiffAlt = 0x93;

constexpr std::uint16_t get_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
constexpr std::uint32_t get_be32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void put_be16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline DeviceCommandHeader make_command_header(std::uint8_t code, std::uint32_t length)
{
    DeviceCommandHeader header{};
    header.bytes[1] = code;
    put_be32(header.bytes + 4, length);
    return header;
}

} // namespace scanproto
