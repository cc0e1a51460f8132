// The handle behind every export: the still-image session it owns, its lock state, the last
// scanner error, the caller's and the scanner's units, the window it last read or set and the
// state of the page being transferred.
//
// A handle is made only by daiOpenMulti and freed only by daiClose; every other export takes it as
// the caller passes it and checks it first with daiLibHandleCheck. Calls on one handle come from
// one thread at a time; nothing here takes a lock.
#pragma once

#include "scangate.h"

#include "platform/handles.h"

#include <cstdint>
#include <memory>

class CStillImage;
class FileOutputStorage;
class OutputStorage;
class RstPushWrite;

constexpr WORD kDaiHandleId = 0xA5A5;
constexpr std::size_t kDaiPathChars = 260; // szFilePath, szTempFile: 259 characters and a terminator

struct DaiHandle {
    WORD wID;                  // kDaiHandleId while the handle is alive
    CStillImage* pStillImage;  // owned; released and deleted by daiClose
    DWORD dwLastSense;         // full sense value of the last reply that carried one; 0 at open
    DWORD dwLastCL;            // error chain and link code of that reply
    BYTE byScanMode;           // 0 memory transfer (daiRead), 1 file transfer (daiPolling)
    char16_t szFilePath[kDaiPathChars]; // directory for page files; empty by default
    char16_t szTempFile[kDaiPathChars]; // the current page file; empty when none
    BYTE byImageType;          // of the last window read or set
    BYTE byDataFormat;         // of that window: 0 plain lines, 1 JPEG stream, 2 and 3 TIFF stream
    BYTE byCompressionType;    // 0..5, page-file compression
    BYTE byByteOrder;          // 0 "MM", 1 "II"
    DWORD dwRoundFlags;        // DAI_FLG_ROUND_WIDTH | DAI_FLG_ROUND_LENGTH of the last daiSetWindowParam
    HANDLE hRawFile;           // page file written as the scanner sends it; null when none
    FileOutputStorage* pStorage; // under the TIFF page writer; null when none
    OutputStorage* pStorageBuffer; // write-back buffer over pStorage that the writer writes to; null when none
    RstPushWrite* pPushWrite;  // TIFF writer of the current page; null when none
    DWORD dwLineBits;          // bits per line of the current page
    DWORD dwTransferSize;      // bytes asked for by each page read in file transfer
    BYTE* pCarry;              // dwTransferSize bytes (new[]) for a line split between two reads
    DWORD dwCarrySize;         // bytes held in pCarry
    std::uint64_t qwPageLimit; // most bytes the current page may bring, as the scanner announced it (0: no limit)
    std::uint64_t qwReceived;  // bytes of the current page received so far
    // Buffers kept from one page read to the next, so that a page does not allocate (and fault in)
    // them again at every read: the read buffer of file transfer and the two escape buffers of
    // daiLibEscape; each holds dwKeptSize bytes (the escape buffers that plus the escape overhead).
    std::unique_ptr<BYTE[]> pReadBuffer, pEscapeRequest, pEscapeReply;
    DWORD dwKeptSize;
    DWORD dwLength01, dwLength02, dwLength03; // window lengths last read or set, caller's units
    BYTE byState;              // DAI_STATE_IDLE .. DAI_STATE_READY
    DWORD dwUnit, dwDivisor;   // the caller's unit and divisor
    DWORD dwIITUnit, dwIITDivisor; // the scanner's unit and divisor
    DWORD dwIITResolutionX, dwIITResolutionY; // the scanner's resolutions, pixels per inch
    DWORD dwIITMode;           // low four bits: the scanner's IIT mode (1 locked for scanning)
    DWORD dwActionFlags;       // the scanner's action flags, bits 0..9
};

// Zeroes the handle and sets the defaults: the identity mark, byte order "II", unit pixel, divisor 1.
void daiLibHandleInit(DaiHandle* handle);
// DAI_OK for a live handle; DAI_ERR_HANDLE (logged) for null or a wrong identity mark.
DWORD daiLibHandleCheck(const DaiHandle* handle);
// Takes the scanner's reply to DAI_CMD_OPEN: unit and divisor as both the caller's and the
// scanner's, the resolutions, the IIT mode word and the action flags.
void daiLibSetOpenInfo(DaiHandle* handle, const DaiOpenInfo& info);
