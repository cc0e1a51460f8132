/* Entry points of libscangate.so, the scanner's device-access library.

   A scanning host opens a scanner (daiOpen, daiOpenMulti), locks it (daiLock), reads and sets its
   parameters, scans, and closes it again (daiUnLock, daiClose). Every call works on an opaque handle
   and returns an unsigned 32-bit result code (below); no exception leaves a call. Records that a Get
   function hands over belong to the caller, who frees each with daiFreeMemory.

   Lengths in the parameter records are in the caller's unit and divisor (daiSetModeParam): a
   length n in unit u with divisor d is n / d of the unit. Every record starts with its own size in
   dwSize, which the Set functions check.

   Records that the library hands over hold native pointers (8 bytes here): DAI_INFORMATION's three
   text slots and DAI_SCANRESULT's file name pointer. The records that cross to the driver unchanged
   are shared with it (kvaio/DaiEscape.h). Every other symbol of the library is hidden. */
#pragma once

#include "kvaio/DaiEscape.h"

#include <cstddef>

#define SCANGATE_API extern "C" __attribute__((visibility("default")))

/* The library's file name. */
#define SCANGATE_MODULE_NAME "libscangate.so"

/* Result codes. A scanner-reported error is returned as its sense value with the low 24 bits
   cleared (0x01000000 to 0xFF000000, the sense key in the top byte); daiGetIITLastError gives the
   whole value. */
#define DAI_OK 0u
#define DAI_END_OF_PAGE 1u
#define DAI_WARNING 2u
#define DAI_CONTINUE 3u
#define DAI_TIMEOUT 4u
#define DAI_PAPER 5u
#define DAI_NO_PAPER 6u
#define DAI_CANCEL 7u
#define DAI_LENGTH_MODE 8u
#define DAI_ERR_EXCEPTION 129u
#define DAI_ERR_PARAMETER 130u
#define DAI_ERR_MEMORY 131u
#define DAI_ERR_HANDLE 132u
#define DAI_ERR_STATE 133u
#define DAI_ERR_MODE 134u
#define DAI_ERR_PATH 135u
#define DAI_ERR_STI 136u
#define DAI_ERR_MODECHANGE 137u
#define DAI_ERR_LENGTH_MODE 138u
#define DAI_ERR_FILE 144u
#define DAI_ERR_WRITE 145u
#define DAI_ERR_DIALOG 146u
#define DAI_ERR_RST 148u
#define DAI_ERR_READ_END 149u
#define DAI_ERR_IITMODE 150u
#define DAI_ERR_VERSION_OLD 151u
#define DAI_ERR_VERSION 152u
#define DAI_ERR_SENSE_KEY(sense) ((sense) & 0xFF000000u)

/* Lock states of a handle, from open to ready for scanning. */
#define DAI_STATE_IDLE 0
#define DAI_STATE_STILOCK 1
#define DAI_STATE_LOCKED 2
#define DAI_STATE_MODECHANGE 3
#define DAI_STATE_READY 4

/* Clamping flags of the last daiSetWindowParam (DAI_SCANRESULT's dwRoundFlags). */
#define DAI_FLG_ROUND_WIDTH 1u
#define DAI_FLG_ROUND_LENGTH 2u

/* Transfer modes, page-file compressions and byte orders of daiSetDataTransferParam. */
#define DAI_SCANMODE_MEMORY 0
#define DAI_SCANMODE_FILE 1

struct DaiHandle;
typedef DaiHandle* HDAI;
typedef void* HWND;

/* Action parameters as the caller sees them: the first 16 bytes of DaiActionBlock. */
struct DAI_ACTIONPARAM {
    DWORD dwSize;        /* 16 */
    DWORD dwActionFlags; /* five two-bit fields in bits 0-1, 2-3, 4-5, 6-7, 8-9 */
    BYTE byOption[7];
    BYTE byReserved;
};
static_assert(sizeof(DAI_ACTIONPARAM) == 16);
static_assert(offsetof(DAI_ACTIONPARAM, byOption) == 8);

/* One entry of the caller's paper table: all three in tenths of a millimetre. */
struct DAI_SCANSIZE {
    DWORD dwWidth;
    DWORD Height01;
    DWORD Height02;
};
static_assert(sizeof(DAI_SCANSIZE) == 12);

#pragma pack(push, 4)
/* The result of a scan. Offsets up to 44 as the scanner reports them; the file name pointer takes
   the native width, so everything behind it lies 4 bytes further than in the channel form. */
struct DAI_SCANRESULT {
    DWORD dwSize; /* 56 */
    DWORD dwResolutionX;
    DWORD dwResolutionY;
    DWORD dwImageWidth;
    DWORD dwImageLength;
    DWORD dwLineWidth;
    DWORD dwLines;
    std::uint64_t qwCount;     /* the scanner's count, passed through */
    DWORD dwLength01;          /* the window's dwLength01 as last read or set */
    DWORD dwMatchedLength;     /* dwLength02 or dwLength03 when the image length equals it, else 0 */
    const char16_t* lpszFileName; /* szFileName below */
    DWORD dwRoundFlags;
    DWORD dwDetection; /* bits 0-1 and 2-3: the paper-size result's bits 0-1 and 2-3 */
    char16_t szFileName[260];  /* the page file of file transfer; empty in memory transfer */
};
#pragma pack(pop)
static_assert(offsetof(DAI_SCANRESULT, lpszFileName) == 44);
static_assert(offsetof(DAI_SCANRESULT, szFileName) == 60);
static_assert(sizeof(DAI_SCANRESULT) == 580);

/* The three texts of DAI_INFORMATION through its address slots. */
inline const char16_t* dai_information_text(const DAI_INFORMATION* info, int which)
{
    std::uint64_t slot = which == 0 ? info->lpszVendor : which == 1 ? info->lpszProduct : info->lpszRevision;
    return reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(slot));
}

/* Opening and closing. `names` are matched against the connected scanners' descriptions without
   regard to case; `localName` (may be null) picks one scanner by its local name; a non-zero
   bCollect lets the user choose in a dialog owned by hwndParent when several match. */
SCANGATE_API DWORD daiOpen(const char16_t* name, const char16_t* localName, BOOL bCollect, HWND hwndParent,
                           HDAI* phHandle);
SCANGATE_API DWORD daiOpenMulti(const char16_t* const* names, DWORD count, const char16_t* localName, BOOL bCollect,
                                HWND hwndParent, HDAI* phHandle);
/* Walks the handle down to idle, frees it and sets *phHandle to null. */
SCANGATE_API DWORD daiClose(HDAI* phHandle);
/* Index 0: the scanner's local name, 1: its description; valid until daiClose. */
SCANGATE_API DWORD daiGetStiInfomation(HDAI hHandle, DWORD index, const char16_t** lpText);

/* Parameters. */
SCANGATE_API DWORD daiGetInformation(HDAI hHandle, DAI_INFORMATION** lpInformation);
SCANGATE_API DWORD daiGetStatus(HDAI hHandle, DAI_STATUS** lpStatus);
SCANGATE_API DWORD daiGetModeParam(HDAI hHandle, DAI_MODEPARAM** lpModeParam);
SCANGATE_API DWORD daiSetModeParam(HDAI hHandle, const DAI_MODEPARAM* lpModeParam);
SCANGATE_API DWORD daiGetActionParam(HDAI hHandle, DAI_ACTIONPARAM** lpActionParam);
SCANGATE_API DWORD daiSetActionParam(HDAI hHandle, const DAI_ACTIONPARAM* lpActionParam);
SCANGATE_API DWORD daiGetWindowParam(HDAI hHandle, DAI_WINDOWPARAM** lpWindowParam);
SCANGATE_API DWORD daiSetWindowParam(HDAI hHandle, const DAI_WINDOWPARAM* lpWindowParam);
SCANGATE_API DWORD daiSetDataTransferParam(HDAI hHandle, DWORD byScanMode, const char16_t* lpFilePath,
                                           DWORD byCompressionType, DWORD byByteOrder);
SCANGATE_API DWORD daiIsPaper(HDAI hHandle);
SCANGATE_API DWORD daiGetDetectPaperSizeInfo(HDAI hHandle, DAI_PAPERSIZE** lpPaperSize);
SCANGATE_API DWORD daiAutoDetectPaperSize(HDAI hHandle, const DAI_SCANSIZE* lpScanSize, DWORD dwScanSizeNum,
                                          DWORD dwToleranceAbove, DWORD dwToleranceBelow,
                                          DAI_WINDOWPARAM* lpWindowParam);
SCANGATE_API DWORD daiSetScanParam(HDAI hHandle, const DAI_SCANSIZE* lpScanSize, DWORD dwScanSizeNum,
                                   DWORD dwToleranceAbove, DWORD dwToleranceBelow, DWORD dwWidth,
                                   DAI_WINDOWPARAM* lpWindowParam);
SCANGATE_API DWORD daiGetScanResult(HDAI hHandle, DAI_SCANRESULT** lpScanResult);
SCANGATE_API DWORD daiGetPageMemory(HDAI hHandle, DAI_PAGEMEMORY** lpPageMemory);

/* Lock walk up to DAI_STATE_READY and back down, within the time given in milliseconds. */
SCANGATE_API DWORD daiLock(HDAI hHandle, DWORD dwTimeOut);
SCANGATE_API DWORD daiUnLock(HDAI hHandle, DWORD dwTimeOut);

/* Scanning. */
SCANGATE_API DWORD daiScanReady(HDAI hHandle);
SCANGATE_API DWORD daiScan(HDAI hHandle);
SCANGATE_API DWORD daiReScan(HDAI hHandle);

/* Page transfer after daiScan. Memory transfer (DAI_SCANMODE_MEMORY): daiRead fills lpData with at
   most *lpSize bytes (1 to 0x100000) and sets *lpSize to the bytes delivered: DAI_OK, DAI_WARNING
   when nothing was ready yet, DAI_END_OF_PAGE with the page's last bytes. File transfer
   (DAI_SCANMODE_FILE): each daiPolling reads up to 1 MiB into the page file in the transfer
   directory: DAI_CONTINUE while the page goes on (after a wait of 20 ms when the scanner had no data
   ready, so that polling again at once does not spin), DAI_END_OF_PAGE when the file is complete
   (its name in daiGetScanResult's szFileName; the file belongs to the caller). Any error ends the page
   and deletes its file. daiScanCancel (mode 0 or 1) stops the page and deletes an unfinished file. */
SCANGATE_API DWORD daiRead(HDAI hHandle, void* lpData, DWORD* lpSize);
SCANGATE_API DWORD daiPolling(HDAI hHandle);
SCANGATE_API DWORD daiScanCancel(HDAI hHandle, DWORD dwMode);

/* Frees a record handed over by a Get function and sets *lpMemory to null. */
SCANGATE_API DWORD daiFreeMemory(void** lpMemory);
/* The whole sense value of the last scanner error (0 when none); its error chain code in *lpCL. */
SCANGATE_API DWORD daiGetIITLastError(HDAI hHandle, DWORD* lpCL);
