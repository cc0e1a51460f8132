// The page outputs a handle holds during file transfer, and the scan result as the scanner
// reports it. The page transfer builds on these; daiClose releases the outputs.
#pragma once

#include "DaiHandle.h"

#include <memory>

// DAI_CMD_GET_SCANRESULT into a new record (dwSize 56), in pixels as the scanner reports them:
// DAI_OK and the record, or the request's error (DAI_ERR_MEMORY when the record cannot be had).
DWORD daiLibGetScanResultbyPixel(DaiHandle* handle, std::unique_ptr<DaiScanResultBlock>& record);

// Flushes and deletes the write-back buffer over the TIFF page's storage, then closes and deletes
// the storage; false when the buffered bytes could not all be written.
bool daiLibPageStorageClose(DaiHandle* handle);

// Releases the page outputs: ends the TIFF writer (completing its file) and closes and deletes its
// storage, or closes the raw file; frees the carry buffer. The page file itself stays. A raster
// status raised meanwhile is mapped and dropped, and nothing else raised leaves it either: exception
// handlers call it.
void daiLibPollingClose(DaiHandle* handle) noexcept;

// The page transfer of file mode. Results are the library's codes; each step logs its failures.

// True when the page goes through the TIFF writer (a storage is open, or no raw file is open and
// the page is a compressed bilevel page of plain lines in file transfer); false: written raw.
bool daiLibPollingIsTiff(const DaiHandle* handle);
// Page start: a new temporary file in szFilePath and the writer or raw file over it, the carry
// buffer sized to one line. `width` is the line width in pixels, `image_width` the TIFF width.
DWORD daiLibPollingInit(DWORD width, DaiHandle* handle, DWORD image_width, DWORD resolution_x,
                        DWORD resolution_y);
// Writes `count` received bytes: raw at the file's position, or cut into lines for the TIFF writer
// with a partial line carried over to the next call.
DWORD daiLibPollingWrite(DaiHandle* handle, const BYTE* bytes, DWORD count);
// Writes the last chunk and finishes the page file for `lines` lines; frees the carry buffer.
DWORD daiLibPollingEnd(const BYTE* bytes, DaiHandle* handle, DWORD count, DWORD lines);
// Patches the height (and for a TIFF stream the strip fields) of the scanner's own streams.
DWORD daiLibPollingHeaderFix(DaiHandle* handle, DWORD lines);
// Cuts the raw file right after its last JPEG end-of-image marker.
DWORD daiLibJpegFileEndCheck(DaiHandle* handle);
// Patches the scanner's TIFF stream for `height` lines.
DWORD daiLibImageHederSet(DWORD height, DaiHandle* handle);
// Closes the page outputs, deletes the page file and clears its name.
void daiLibTempFileDelete(DaiHandle* handle) noexcept;
// The same, in file transfer only and only while a page is open.
void daiLibTempFileCancel(DaiHandle* handle) noexcept;
