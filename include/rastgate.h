/* Entry points of librastgate.so, the image-conversion library behind the scanner's host.

   After the scanner has stored a page as a file, a host describes it (RSTHelperGetImageInfomation),
   takes it as a bitmap in global memory at full size or as a preview (RSTHelperNativeTransfer,
   RSTHelperPreviewTransfer), as rows in its own buffers (RSTHelperMemoryInitialize, ...Writer,
   ...Terminate), as a BMP, TIFF or JPEG file (RSTHelperFileTransfer), or crops and pads it in place
   (RSTHelperConvertImgForCorrectSize). The stored page is a TIFF or JPEG file; the descriptions and
   bitmaps read the other formats the library knows too.

   Every call returns a result code (below) and never throws; failures are also written as lines
   through the host's log callback (RSTHelperInitialize; a null callback writes no lines). A progress
   callback is called with a percentage; a non-zero answer stops the call, which returns that value; a
   null callback lets every call run to its end. File names are narrow (UTF-8) strings in the platform's
   form, which every call that takes one (the description, the bitmap, memory and file transfers, the
   copies among them, and the page-size correction) maps to the same file: a backslash separates folders
   as a slash does, and a drive letter's form at the start ("C:\\scans\\p.tif", "q:p.tif") names a file in
   the drive's folder (drive X's is $SCAN_DRIVE_X; without it /var/tmp for C, /var/tmp/scan-drive-x for
   the others). Bitmaps are global memory blocks (globalmem.h) that belong to the host afterwards.
   Records keep 32-bit fields; HANDLE_MEM_XFER is opaque. */
#pragma once

#include "globalmem.h"

#include <stdint.h>

#ifdef __cplusplus
#define RSTHELPER_API extern "C" __attribute__((visibility("default")))
#else
#define RSTHELPER_API __attribute__((visibility("default")))
#endif

/* The library's file name. */
#define RASTGATE_MODULE_NAME "librastgate.so"

/* Result codes. Any other non-zero value is what a progress callback returned. */
#define RSTHELPER_OK 0
#define RSTHELPER_ERR_NO_MEMORY 131
#define RSTHELPER_ERR_TEMP_NAME 144
#define RSTHELPER_ERR_FILE 145
#define RSTHELPER_ERR_FILE_OPEN 172
#define RSTHELPER_ERR_RASTER 173
#define RSTHELPER_ERR_ILLEGAL 174

/* Output formats of RSTHelperFileTransfer. */
#define RSTHELPER_OUT_BMP 0
#define RSTHELPER_OUT_TIFF 1
#define RSTHELPER_OUT_JPEG 2

/* The log callback: a printf format and its arguments ("%ld" arguments are passed as long). Every
   line ends in CR LF. */
typedef void (*RSTHelperLogProc)(const char* format, ...);
/* The progress callback: a percentage; 0 goes on, anything else stops the call. */
typedef int (*RSTHelperProgressProc)(int percent);

/* A page's description. */
typedef struct RST_IMAGE_INFO {
    int32_t width;
    int32_t height;
    int32_t x_dpi; /* 0 when the file gives none */
    int32_t y_dpi;
    int32_t x_ppm; /* RSTHelperDPIToPPM(x_dpi) */
    int32_t y_ppm;
    int32_t bits_per_sample;
    int32_t samples_per_pixel;
} RST_IMAGE_INFO;

/* What one RSTHelperMemoryWriter call placed in the host's buffer. */
typedef struct MEM_XFER_BLOCK {
    int32_t reserved;      /* not written */
    int32_t bytes_per_row; /* rows are padded to 4 bytes with zero bits */
    int32_t columns;
    int32_t rows;
    int32_t x_offset;      /* always 0 */
    int32_t y_offset;      /* rows delivered before this call */
    int32_t bytes;         /* rows x bytes_per_row */
} MEM_XFER_BLOCK;

/* A page-size correction: the target size and the margins (negative cuts, positive pads). */
typedef struct CORRECT_SIZE_PARAM {
    int32_t width;
    int32_t height;
    int32_t left;
    int32_t right;  /* negative cuts; a positive value has no effect */
    int32_t top;
    int32_t bottom;
    int32_t invert; /* non-zero: bilevel results are inverted, padding included */
} CORRECT_SIZE_PARAM;

/* A memory transfer in progress, from RSTHelperMemoryInitialize to RSTHelperMemoryTerminate. */
typedef struct HANDLE_MEM_XFER HANDLE_MEM_XFER;

/* Stores the log callback; always 0. Call once, before anything else. */
RSTHELPER_API int RSTHelperInitialize(RSTHelperLogProc log);
/* Does nothing. */
RSTHELPER_API void RSTHelperTerminate(void);
/* Fills *info with the page's description (untouched on failure). */
RSTHELPER_API int RSTHelperGetImageInfomation(const char* path, RST_IMAGE_INFO* info);
/* Dots per inch to pixels per metre, truncated toward zero (96 gives 3779). */
RSTHELPER_API int RSTHelperDPIToPPM(int dpi);

/* The page as a packed bitmap (40-byte info header, palette, rows bottom-up padded to 4 bytes with zero
   bits; 1-bit and 8-bit gray or 24-bit BGR) in a new global memory block; *block is null unless the result
   is 0. */
RSTHELPER_API int RSTHelperNativeTransfer(RSTHelperProgressProc progress, const char* path, HGLOBAL* block);
/* The same, reduced to fit max_width x max_height (keeping the aspect ratio) when it is larger; bilevel
   pages become 8-bit gray. A box of 0 in either direction gives the full page. */
RSTHELPER_API int RSTHelperPreviewTransfer(RSTHelperProgressProc progress, const char* path, HGLOBAL* block,
                                           uint32_t max_width, uint32_t max_height);

/* The page (TIFF or JPEG) as a file of the given format (RSTHELPER_OUT_*): copied when it has that format
   already, else converted. A failed or stopped call leaves no destination of its own making. */
RSTHELPER_API int RSTHelperFileTransfer(RSTHelperProgressProc progress, const char* source,
                                        const char* destination, int out_format);

/* Rows of the page, top-down, in the host's buffers: initialise, call the writer until *end is 1 or it
   fails, terminate (also after a failure). Colour rows are RGB. The writer refuses a null handle, block or
   end flag (and a null buffer of a positive size) with 174. Each handle serves one thread at a time;
   transfers of several handles may run on several threads at once. */
RSTHELPER_API int RSTHelperMemoryInitialize(RSTHelperProgressProc progress, const char* path,
                                            HANDLE_MEM_XFER** handle);
RSTHELPER_API int RSTHelperMemoryWriter(HANDLE_MEM_XFER* handle, void* buffer, int size, MEM_XFER_BLOCK* block,
                                        int* end);
RSTHELPER_API void RSTHelperMemoryTerminate(HANDLE_MEM_XFER* handle);

/* Crops and pads the page (TIFF or JPEG, first page) to the requested size and replaces the file: an
   MMR TIFF for bilevel pages (at most 524,287 pixels a side), a JPEG otherwise (at most 65,535). A null
   or unusable request, or a size beyond these, gives 174 before anything is made. The file is unchanged
   unless the result is 0. */
RSTHELPER_API int RSTHelperConvertImgForCorrectSize(RSTHelperProgressProc progress, const char* path,
                                                    const CORRECT_SIZE_PARAM* param);
