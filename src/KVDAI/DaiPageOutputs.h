// The page outputs a handle holds during file transfer, and the scan result as the scanner
// reports it. The page transfer builds on these; daiClose releases the outputs.
#pragma once

#include "DaiHandle.h"

#include <memory>

// DAI_CMD_GET_SCANRESULT into a new record (dwSize 56), in pixels as the scanner reports them:
// DAI_OK and the record, or the request's error (DAI_ERR_MEMORY when the record cannot be had).
DWORD daiLibGetScanResultbyPixel(DaiHandle* handle, std::unique_ptr<DaiScanResultBlock>& record);

// Releases the page outputs: ends the TIFF writer (completing its file) and closes and deletes its
// storage, or closes the raw file; frees the carry buffer. The page file itself stays. A raster
// status raised meanwhile is mapped and dropped.
void daiLibPollingClose(DaiHandle* handle);
