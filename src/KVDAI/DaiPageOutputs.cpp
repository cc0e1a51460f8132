/*
 * Fetches the scan result of a page from the scanner and takes down whatever a page transfer still
 * holds open. The release follows the path of the data: the TIFF writer ends first, because what
 * it still writes goes through the write-back buffer, then the buffer is flushed into the storage,
 * and the storage is closed last. Pointers are set to null in the handle along the way, so a
 * repeated release finds nothing left to do.
 */
#include "DaiPageOutputs.h"

#include "DaiEscapeRequest.h"
#include "kvaio/DebugLog.h"
#include "core/FileStorage.h"
#include "core/RstPushWrite.h"
#include "core/StorageBuffer.h"

#include <new>

DWORD daiLibGetScanResultbyPixel(DaiHandle* handle, std::unique_ptr<DaiScanResultBlock>& record)
{
    try {
        record.reset(new (std::nothrow) DaiScanResultBlock{});
        if (!record) {
            DebugLogPrint(u"[daiLibGetScanResultbyPixel] ERR [auto_ptr]\r\n");
            return DAI_ERR_MEMORY;
        }
        // Counts only the fields before szFileName, while the request itself is given the size of
        // the whole block.
        record->dwSize = offsetof(DaiScanResultBlock, szFileName);
        DWORD size = sizeof(DaiScanResultBlock);
        DWORD result = daiLibEscape(handle, DAI_CMD_GET_SCANRESULT, record.get(), &size, handle->byState);
        if (result != DAI_OK) record.reset();
        return result;
    } catch (const std::bad_alloc&) {
        DebugLogPrint(u"[daiLibGetScanResultbyPixel] catch [std::bad_alloc]\r\n");
        record.reset();
        return DAI_ERR_MEMORY;
    } catch (...) {
        record.reset();
        return DAI_ERR_EXCEPTION;
    }
}

bool daiLibPageStorageClose(DaiHandle* handle)
{
    bool flushed = true;
    if (auto* buffer = static_cast<OutputStorageBuffer*>(handle->pStorageBuffer)) {
        // Cleared before the flush, so that a flush that throws is not repeated on the same buffer
        // by a later release.
        handle->pStorageBuffer = nullptr;
        flushed = buffer->flush();
        delete buffer;
    }
    if (handle->pStorage) {
        handle->pStorage->close();
        delete handle->pStorage;
        handle->pStorage = nullptr;
    }
    return flushed;
}

void daiLibPollingClose(DaiHandle* handle) noexcept
{
    try {
        if (handle->pPushWrite) {
            RstPushWrite* writer = handle->pPushWrite;
            handle->pPushWrite = nullptr;
            writer->end();
        }
    } catch (const RstStatus& status) {
        daiLibRstErrorCode(status.code);
    } catch (...) {
    }
    // What the storage's last flush or close raises ends nothing more: the page is given up either way.
    try {
        daiLibPageStorageClose(handle);
    } catch (...) {
    }
    if (handle->hRawFile) {
        platform::CloseHandle(handle->hRawFile);
        handle->hRawFile = nullptr;
    }
    // Bytes of an unfinished line are dropped here.
    delete[] handle->pCarry;
    handle->pCarry = nullptr;
    handle->dwCarrySize = 0;
}
