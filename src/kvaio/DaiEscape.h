// The escape block and every parameter record that crosses the escape channel between the
// device-access library and the driver. Both sides build and read these bytes, so the layouts are
// fixed here once: little-endian, fixed-width fields, sizes and offsets checked below. The caller is
// a 32-bit process and the driver a 64-bit one; neither may rely on native pointer width inside a
// record.
//
// Escape block (request and reply alike), N being the command's record length:
//   0  DaiEscapeHeader (24 bytes)
//   24 the parameter record (N bytes)
//   24 + N  4 spare bytes
// The caller passes N + 28 bytes in both directions.
#pragma once

#include "platform/wintypes.h"

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "escape records are little-endian in memory");

// Escape function of the still-image device object that carries an escape block.
constexpr DWORD KVDAIEscapeDoCommand = 0x3000;

struct DaiEscapeHeader {
    DWORD command;     // escape command id, 0 to 21
    DWORD dwDirection; // the caller's direction code (table below); the driver does not read it
    DWORD dwSense;     // SenseKey << 24 | AdditionalSenseCode << 16 | qualifier << 8
    DWORD dwCL;        // ErrorChainCode << 16 | ErrorLinkCode
    DWORD dwIITStatus; // 0 to 8; 5 after a read marks the end of the page
    DWORD dwDataSize;  // N
};
static_assert(sizeof(DaiEscapeHeader) == 24);
static_assert(offsetof(DaiEscapeHeader, dwDirection) == 4);
static_assert(offsetof(DaiEscapeHeader, dwSense) == 8);
static_assert(offsetof(DaiEscapeHeader, dwCL) == 12);
static_assert(offsetof(DaiEscapeHeader, dwIITStatus) == 16);
static_assert(offsetof(DaiEscapeHeader, dwDataSize) == 20);

constexpr DWORD kDaiRecordOffset = sizeof(DaiEscapeHeader);
constexpr DWORD kDaiEscapeOverhead = kDaiRecordOffset + 4; // header and spare around the record
constexpr DWORD kDaiReadMax = 0x100000;                     // largest record of DAI_CMD_READ

enum DaiCommand : DWORD {
    DAI_CMD_OPEN = 0,
    DAI_CMD_GET_INFORMATION = 1,
    DAI_CMD_GET_MODEPARAM = 2,
    DAI_CMD_SET_MODEPARAM = 3,
    DAI_CMD_IS_PAPER = 4,
    DAI_CMD_SET_UNIT = 5,
    DAI_CMD_GET_STATUS = 6,
    DAI_CMD_GET_ACTIONPARAM = 7,
    DAI_CMD_SET_ACTIONPARAM = 8,
    DAI_CMD_GET_WINDOWPARAM = 9,
    DAI_CMD_SET_WINDOWPARAM = 10,
    DAI_CMD_GET_PAPERSIZE = 11,
    DAI_CMD_GET_SCANRESULT = 12,
    DAI_CMD_GET_PAGEMEMORY = 13,
    DAI_CMD_LOCK = 14,
    DAI_CMD_SCANREADY = 15,
    DAI_CMD_SCAN = 16,
    DAI_CMD_RESCAN = 17,
    DAI_CMD_READ = 18,
    DAI_CMD_SCANCANCEL = 19,
    DAI_CMD_UNLOCK = 20,
    DAI_CMD_GET_VERSION = 21,
};
constexpr DWORD kDaiCommandCount = 22;

// The caller's direction code of each command (carried, never interpreted by the driver).
inline constexpr DWORD DaiCommandDirection[kDaiCommandCount] = {1, 1, 1, 2, 2, 1, 1, 1, 2, 1, 2,
                                                               1, 1, 1, 0, 0, 0, 0, 1, 2, 0, 1};

// The least record length each command reads or writes (DAI_CMD_READ: any length up to
// kDaiReadMax; DAI_CMD_SCANCANCEL reads only its first byte).
inline constexpr DWORD DaiCommandRecordSize[kDaiCommandCount] = {24, 200, 20, 20, 4, 8, 8, 24, 24, 136, 136,
                                                                28, 576, 36, 0, 0,  0, 0, 0,  1, 0,   16};

// Unit codes of lengths.
constexpr DWORD DAI_UNIT_INCH = 0;
constexpr DWORD DAI_UNIT_MM = 1;
constexpr DWORD DAI_UNIT_PIXEL = 2;

// DAI_CMD_OPEN.
struct DaiOpenInfo {
    DWORD dwUnit;
    DWORD dwDivisor;
    DWORD dwResolutionX;
    DWORD dwResolutionY;
    DWORD dwIITMode;     // bits 0-3 the scanner's IIT mode
    DWORD dwActionFlags; // bits 0-9 the action fields A to E
};
static_assert(sizeof(DaiOpenInfo) == 24);
static_assert(offsetof(DaiOpenInfo, dwIITMode) == 16);
static_assert(offsetof(DaiOpenInfo, dwActionFlags) == 20);

// DAI_CMD_GET_MODEPARAM, DAI_CMD_SET_MODEPARAM.
struct DAI_MODEPARAM {
    DWORD dwSize; // 20
    DWORD dwUnit;
    DWORD dwDivisor;
    DWORD dwResolutionX;
    DWORD dwResolutionY;
};
static_assert(sizeof(DAI_MODEPARAM) == 20);
static_assert(offsetof(DAI_MODEPARAM, dwResolutionY) == 16);

// DAI_CMD_SET_UNIT.
struct DaiUnitBlock {
    DWORD dwUnit;
    DWORD dwDivisor;
};
static_assert(sizeof(DaiUnitBlock) == 8);

// DAI_CMD_GET_STATUS.
struct DAI_STATUS {
    DWORD dwSize;   // 8
    DWORD dwStatus; // bits 0-3 IIT status, bits 4-6 scanner flags
};
static_assert(sizeof(DAI_STATUS) == 8);

// DAI_CMD_GET_ACTIONPARAM, DAI_CMD_SET_ACTIONPARAM.
struct DaiActionBlock {
    DWORD dwSize;        // 16
    DWORD dwActionFlags; // A bits 0-1, B 2-3, C 4-5, D 6-7, E 8-11
    BYTE byOption[7];
    BYTE byReserved;
    DWORD IITMode; // 0 to 3
    DWORD Change;  // 0 done, 1 change in progress, 3 change refused
};
static_assert(sizeof(DaiActionBlock) == 24);
static_assert(offsetof(DaiActionBlock, byOption) == 8);
static_assert(offsetof(DaiActionBlock, IITMode) == 16);
static_assert(offsetof(DaiActionBlock, Change) == 20);

#pragma pack(push, 4)

// DAI_CMD_GET_INFORMATION. The three address slots hold addresses in the driver's process (64-bit);
// the caller replaces them with addresses of the texts in its own copy.
struct DAI_INFORMATION {
    DWORD dwSize; // 136
    std::uint64_t lpszVendor;
    std::uint64_t lpszProduct;
    std::uint64_t lpszRevision;
    DWORD dwCapability[5]; // 28: inquiry flags, 32: mode flags, 36, 40, 44: inquiry values
    DWORD dwResolutionX;
    DWORD dwResolutionY;
    DWORD dwSetting[4];
    DWORD dwUnit;
    DWORD dwDivisor;
    DWORD dwLength[14]; // the scanner's limits and settings from the mode page
    char16_t szVendor[9];
    char16_t szProduct[17];
    char16_t szRevision[5];
    BYTE byReserved[2];
};
static_assert(sizeof(DAI_INFORMATION) == 200);
static_assert(offsetof(DAI_INFORMATION, lpszVendor) == 4);
static_assert(offsetof(DAI_INFORMATION, lpszProduct) == 12);
static_assert(offsetof(DAI_INFORMATION, lpszRevision) == 20);
static_assert(offsetof(DAI_INFORMATION, dwCapability) == 28);
static_assert(offsetof(DAI_INFORMATION, dwResolutionX) == 48);
static_assert(offsetof(DAI_INFORMATION, dwSetting) == 56);
static_assert(offsetof(DAI_INFORMATION, dwUnit) == 72);
static_assert(offsetof(DAI_INFORMATION, dwDivisor) == 76);
static_assert(offsetof(DAI_INFORMATION, dwLength) == 80);
static_assert(offsetof(DAI_INFORMATION, szVendor) == 136);
static_assert(offsetof(DAI_INFORMATION, szProduct) == 154);
static_assert(offsetof(DAI_INFORMATION, szRevision) == 188);

// DAI_CMD_GET_SCANRESULT, as it crosses the channel. The caller's record (DAI_SCANRESULT in
// scangate.h) holds a native pointer in place of dwFileName.
struct DaiScanResultBlock {
    DWORD dwSize; // 56
    DWORD dwResolutionX;
    DWORD dwResolutionY;
    DWORD dwImageWidth;
    DWORD dwImageLength;
    DWORD dwLineWidth;
    DWORD dwLines;
    std::uint64_t qwCount; // the scanner's count, passed through
    DWORD dwLength01;
    DWORD dwMatchedLength;
    DWORD dwFileName; // address of szFileName in the caller's (32-bit) process
    DWORD dwRoundFlags;
    DWORD dwDetection;
    char16_t szFileName[260];
};
static_assert(sizeof(DaiScanResultBlock) == 576);
static_assert(offsetof(DaiScanResultBlock, dwLineWidth) == 20);
static_assert(offsetof(DaiScanResultBlock, qwCount) == 28);
static_assert(offsetof(DaiScanResultBlock, dwLength01) == 36);
static_assert(offsetof(DaiScanResultBlock, dwDetection) == 52);
static_assert(offsetof(DaiScanResultBlock, szFileName) == 56);

#pragma pack(pop)

// DAI_CMD_GET_WINDOWPARAM, DAI_CMD_SET_WINDOWPARAM.
struct DAI_WINDOWPARAM {
    DWORD dwSize; // 136
    BYTE byImageType;  // 1 to 10, 0 none
    BYTE bySetting5;
    BYTE byDataFormat; // 0 plain lines, 1 to 3 the scanner's streams
    BYTE bySetting7;
    BYTE bySetting8;   // 0 to 7
    BYTE bySetting9[2]; // a little-endian 16-bit value at byte 9
    BYTE byReserved11;
    DWORD dwResolutionX;
    DWORD dwResolutionY;
    LONG lOffsetX;
    LONG lOffsetY;
    DWORD dwWidth;
    DWORD dwLength01;
    DWORD dwLength02;
    DWORD dwLength03;
    DWORD dwZoomX; // per mille
    DWORD dwZoomY;
    DWORD dwLengthX[2];
    DWORD dwLengthY[2];
    BYTE bySetting68[4];
    DWORD dwFlags72;
    BYTE bySetting76[7];
    BYTE byReserved83;
    DWORD dwMode; // bits 0-2 a scanner setting, bits 3-10 the length mode
    DWORD dwValue88[4];
    DWORD dwLimit[5]; // read only
    DWORD dwFlags124; // read only
    DWORD dwMaxWidth;  // the caller's; never touched by the driver
    DWORD dwMaxLength; // the caller's; never touched by the driver
};
static_assert(sizeof(DAI_WINDOWPARAM) == 136);
static_assert(offsetof(DAI_WINDOWPARAM, byImageType) == 4);
static_assert(offsetof(DAI_WINDOWPARAM, byDataFormat) == 6);
static_assert(offsetof(DAI_WINDOWPARAM, bySetting9) == 9);
static_assert(offsetof(DAI_WINDOWPARAM, dwResolutionX) == 12);
static_assert(offsetof(DAI_WINDOWPARAM, lOffsetX) == 20);
static_assert(offsetof(DAI_WINDOWPARAM, dwWidth) == 28);
static_assert(offsetof(DAI_WINDOWPARAM, dwLength03) == 40);
static_assert(offsetof(DAI_WINDOWPARAM, dwZoomX) == 44);
static_assert(offsetof(DAI_WINDOWPARAM, dwLengthX) == 52);
static_assert(offsetof(DAI_WINDOWPARAM, dwLengthY) == 60);
static_assert(offsetof(DAI_WINDOWPARAM, bySetting68) == 68);
static_assert(offsetof(DAI_WINDOWPARAM, dwFlags72) == 72);
static_assert(offsetof(DAI_WINDOWPARAM, bySetting76) == 76);
static_assert(offsetof(DAI_WINDOWPARAM, dwMode) == 84);
static_assert(offsetof(DAI_WINDOWPARAM, dwValue88) == 88);
static_assert(offsetof(DAI_WINDOWPARAM, dwLimit) == 104);
static_assert(offsetof(DAI_WINDOWPARAM, dwFlags124) == 124);
static_assert(offsetof(DAI_WINDOWPARAM, dwMaxWidth) == 128);
static_assert(offsetof(DAI_WINDOWPARAM, dwMaxLength) == 132);

// DAI_CMD_GET_PAPERSIZE.
struct DAI_PAPERSIZE {
    DWORD dwSize;   // 28
    DWORD dwResult; // bits 0-1 WidthResult, bits 2-3 a second detection result
    DWORD dwLength[5];
};
static_assert(sizeof(DAI_PAPERSIZE) == 28);

// DAI_CMD_GET_PAGEMEMORY.
struct DAI_PAGEMEMORY {
    DWORD dwSize; // 36
    DWORD dwFlags;
    DWORD dwLength[7];
};
static_assert(sizeof(DAI_PAGEMEMORY) == 36);

// DAI_CMD_GET_VERSION: most significant part first.
struct DaiVersion {
    DWORD dwVersion[4];
};
static_assert(sizeof(DaiVersion) == 16);
