// Page transfer: daiRead (memory), daiPolling (file), daiScanCancel, the page file's writers and
// the finishing of the scanner's own JPEG and TIFF streams.
#include "DaiEscapeRequest.h"
#include "DaiExport.h"
#include "DaiPageOutputs.h"

#include "core/FileStorage.h"
#include "core/RstColorType.h"
#include "core/RstHeader.h"
#include "core/RstPushWrite.h"
#include "core/RstStatus.h"
#include "core/StorageBuffer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tiff/RstPushWriteTIFF.h"
#include "tiff/RstWriteTIFFHeader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace platform;

namespace {

constexpr DWORD kTransferSize = 0x100000;
// A line longer than this is refused: its carry buffer is not allocated on a scanner's word.
constexpr std::uint64_t kMaxLineBytes = 64u << 20;
constexpr DWORD kMaxStreamHeight = 65500;
// Bytes the TIFF page writer's output collects before they go to the file.
constexpr int kPageWriteBuffer = 256 * 1024;
// The wait of a file-transfer step that received nothing (the scanner had no data ready, or does
// not know the line width yet), so that a caller polling again at once does not spin. Only this
// step knows whether a read brought data: the page file grows in whole lines and buffers, and the
// scanner counts whole lines.
constexpr DWORD kEmptyPollWaitMs = 20;

// Encode types of the TIFF option by page-file compression 0..5 (0 is written raw).
constexpr int kEncodeType[6] = {-1, 0, 10, 1, 2, 3};
constexpr std::uint32_t kByteOrder[2] = {0x4D4D, 0x4949};

// Fixed offsets in the scanner's TIFF stream.
constexpr LONG kTiffCompression = 66;
constexpr LONG kTiffImageLength = 42;
constexpr LONG kTiffStripOffsets = 102;
constexpr LONG kTiffRowsPerStrip = 138;
constexpr LONG kTiffStripByteCounts = 150;
constexpr LONG kTiffJpegFormat = 234;
constexpr LONG kTiffJpegFormatLength = 246;

// Milliseconds of the current page spent in page reads and in the TIFF writer (debug log only).
DWORD g_read_time = 0;
DWORD g_rst_time = 0;

std::uint64_t line_bits(DWORD width, BYTE image_type)
{
    const std::uint64_t bits = image_type == 2 ? 8 : (image_type >= 3 && image_type <= 10) ? 24 : 1;
    return std::uint64_t{width} * bits;
}

DWORD line_bytes(const DaiHandle* handle) { return (handle->dwLineBits + 7) / 8; }

bool seek(HANDLE file, std::uint64_t offset)
{
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD low = SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

bool file_size(HANDLE file, std::uint64_t& size)
{
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return false;
    size = (std::uint64_t{high} << 32) | low;
    return true;
}

bool read_at(HANDLE file, std::uint64_t offset, void* out, DWORD count)
{
    DWORD done = 0;
    return seek(file, offset) && ReadFile(file, out, count, &done, nullptr) && done == count;
}

// Writes `count` bytes at `offset` of the raw page file through the page writer.
DWORD write_at(DaiHandle* handle, std::uint64_t offset, const BYTE* bytes, DWORD count)
{
    if (!seek(handle->hRawFile, offset)) {
        DebugLogPrint(u"[daiLibPollingWrite] ERR WriteFile[0x%X]\r\n", GetLastError());
        return DAI_ERR_WRITE;
    }
    return daiLibPollingWrite(handle, bytes, count);
}

DWORD write_le16_at(DaiHandle* handle, std::uint64_t offset, DWORD value)
{
    const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
    return write_at(handle, offset, bytes, 2);
}

DWORD write_be16_at(DaiHandle* handle, std::uint64_t offset, DWORD value)
{
    const BYTE bytes[2] = {static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
    return write_at(handle, offset, bytes, 2);
}

DWORD write_le32_at(DaiHandle* handle, std::uint64_t offset, DWORD value)
{
    const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                           static_cast<BYTE>(value >> 24)};
    return write_at(handle, offset, bytes, 4);
}

DWORD le32(const BYTE* p) { return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24; }

// Pushes one line to the TIFF writer, timing it.
DWORD push_line(DaiHandle* handle, const BYTE* line, const char16_t* failure)
{
    const DWORD start = GetTickCount();
    int pushed = handle->pPushWrite->write(line);
    g_rst_time += GetTickCount() - start;
    if (pushed == 0) {
        DebugLogPrint(u"[daiLibPollingWrite] ERR %s\r\n", failure);
        return DAI_ERR_WRITE;
    }
    return DAI_OK;
}

DWORD open_tiff_writer(DaiHandle* handle, DWORD width, DWORD image_width, DWORD resolution_x, DWORD resolution_y)
{
    // The writer reads a whole TIFF row from every line pushed: a row wider than the lines the
    // scanner sends would read past them, so the header never claims more than the line width.
    const DWORD tiff_width = image_width == 0 || image_width > width ? width : image_width;
    RstHeader header;
    header.width = static_cast<std::int32_t>(tiff_width);
    header.height = 0;
    header.bits_per_sample = 1;
    header.samples_per_pixel = 1;
    header.sample_format = 0;
    header.encode_type = 0;
    header.color_type = rst_color_type_gray_reverse();

    std::string narrow = utf16_to_utf8(handle->szTempFile);
    if (narrow.size() > 259) {
        DebugLogPrint(u"[daiLibPollingInit] ERR WideCharToMultiByte[0x%X]\r\n", ERROR_INSUFFICIENT_BUFFER);
        return DAI_ERR_FILE;
    }
    std::unique_ptr<FileOutputStorage> storage(new (std::nothrow) FileOutputStorage(map_path(narrow)));
    if (!storage) {
        DebugLogPrint(u"[daiLibPollingInit] ERR[auto_ptr FileOutputStorage]\r\n");
        return DAI_ERR_FILE;
    }
    try {
        std::unique_ptr<RstWriteTIFFOption> option(new (std::nothrow) RstWriteTIFFOption(
            resolution_x, resolution_y, kEncodeType[handle->byCompressionType], 0, nullptr));
        if (!option) {
            DebugLogPrint(u"[daiLibPollingInit] ERR[auto_ptr RstWriteTIFFOption]\r\n");
            return DAI_ERR_FILE;
        }
        option->byte_order = kByteOrder[handle->byByteOrder & 1];
        // The coded lines go to the file through a write-back buffer: a few large writes instead
        // of one small write per line.
        std::unique_ptr<OutputStorageBuffer> buffer(new (std::nothrow)
                                                        OutputStorageBuffer(storage.get(), kPageWriteBuffer));
        OutputStorage* output = storage.get();
        if (buffer && buffer->buffer_size() == kPageWriteBuffer) output = buffer.get();
        else buffer.reset();
        RstPushWrite* writer = RstPushWriteTIFF::create(output, header, option.get());
        if (!writer) {
            DebugLogPrint(u"[daiLibPollingInit] ERR[rstPushWrite]\r\n");
            return DAI_ERR_FILE;
        }
        handle->pPushWrite = writer;
        handle->pStorageBuffer = buffer.release();
        handle->pStorage = storage.release();
        return DAI_OK;
    } catch (const RstStatus& status) {
        return daiLibRstErrorCode(status.code);
    }
}

} // namespace

bool daiLibPollingIsTiff(const DaiHandle* handle)
{
    if (handle->pStorage) return true;
    return !handle->hRawFile && handle->byCompressionType != 0 && handle->byImageType <= 1 &&
           handle->byScanMode == DAI_SCANMODE_FILE && handle->byDataFormat == 0;
}

DWORD daiLibPollingInit(DWORD width, DaiHandle* handle, DWORD image_width, DWORD resolution_x, DWORD resolution_y)
{
    DebugLogPrint(u"[daiLibPollingInit] Start Time[%d]\r\n", GetTickCount());
    g_rst_time = 0;

    const std::uint64_t bits = line_bits(width, handle->byImageType);
    if ((bits + 7) / 8 > kMaxLineBytes) {
        DebugLogPrint(u"[daiLibPollingInit] ERR Line[%d]\r\n", width);
        return DAI_ERR_MEMORY;
    }
    handle->dwLineBits = static_cast<DWORD>(bits);
    handle->dwTransferSize = kTransferSize;
    handle->dwCarrySize = 0;
    delete[] handle->pCarry;
    // The carry holds less than one line; one line's room lets it also serve as the line that a
    // carried part and the next chunk complete.
    handle->pCarry = new (std::nothrow) BYTE[std::max<DWORD>(line_bytes(handle), 1)]();
    if (!handle->pCarry) return DAI_ERR_MEMORY;

    auto fail = [handle](DWORD code) {
        delete[] handle->pCarry;
        handle->pCarry = nullptr;
        return code;
    };
    if (GetTempFileNameW(handle->szFilePath, u"", 0, handle->szTempFile) == 0) {
        DebugLogPrint(u"[daiLibPollingInit] ERR GetTempFileName[0x%X]\r\n", GetLastError());
        handle->szTempFile[0] = 0;
        return fail(DAI_ERR_FILE);
    }
    if (daiLibPollingIsTiff(handle)) {
        DWORD result = open_tiff_writer(handle, width, image_width, resolution_x, resolution_y);
        return result == DAI_OK ? result : fail(result);
    }
    HANDLE file = CreateFileW(handle->szTempFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_FLAG_WRITE_THROUGH | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        handle->hRawFile = nullptr;
        return fail(DAI_ERR_FILE);
    }
    handle->hRawFile = file;
    return DAI_OK;
}

DWORD daiLibPollingWrite(DaiHandle* handle, const BYTE* bytes, DWORD count)
{
    if (!daiLibPollingIsTiff(handle)) {
        DWORD done = 0;
        if (!WriteFile(handle->hRawFile, bytes, count, &done, nullptr) || done != count) {
            DebugLogPrint(u"[daiLibPollingWrite] ERR WriteFile[0x%X]\r\n", GetLastError());
            return DAI_ERR_WRITE;
        }
        return DAI_OK;
    }
    if (!handle->pPushWrite || !handle->pCarry) return DAI_ERR_WRITE;
    try {
        const DWORD line = line_bytes(handle);
        DWORD used = 0;
        if (handle->dwCarrySize > 0) {
            const DWORD need = line - handle->dwCarrySize;
            if (count < need) {
                std::memcpy(handle->pCarry + handle->dwCarrySize, bytes, count);
                handle->dwCarrySize += count;
                return DAI_OK;
            }
            std::memcpy(handle->pCarry + handle->dwCarrySize, bytes, need);
            handle->dwCarrySize = 0;
            used = need;
            if (DWORD result = push_line(handle, handle->pCarry, u"[rstPushWrite]"); result != DAI_OK) return result;
        }
        for (; count - used >= line; used += line)
            if (DWORD result = push_line(handle, bytes + used, u"[rstPushWrite image]"); result != DAI_OK)
                return result;
        std::memset(handle->pCarry, 0, line);
        std::memcpy(handle->pCarry, bytes + used, count - used);
        handle->dwCarrySize = count - used;
        return DAI_OK;
    } catch (const RstStatus& status) {
        return daiLibRstErrorCode(status.code);
    }
}

DWORD daiLibPollingEnd(const BYTE* bytes, DaiHandle* handle, DWORD count, DWORD lines)
{
    DWORD result = daiLibPollingWrite(handle, bytes, count);
    if (result == DAI_OK) {
        if (daiLibPollingIsTiff(handle)) {
            // Taken out of the handle first: a writer that fails in its end is gone all the same.
            RstPushWrite* writer = handle->pPushWrite;
            handle->pPushWrite = nullptr;
            try {
                const DWORD start = GetTickCount();
                if (writer) writer->end();
                g_rst_time += GetTickCount() - start;
            } catch (const RstStatus& status) {
                result = daiLibRstErrorCode(status.code);
            }
            if (!daiLibPageStorageClose(handle) && result == DAI_OK) {
                DebugLogPrint(u"[daiLibPollingWrite] ERR WriteFile[0x%X]\r\n", GetLastError());
                result = DAI_ERR_WRITE;
            }
        } else {
            result = daiLibPollingHeaderFix(handle, lines);
            CloseHandle(handle->hRawFile);
            handle->hRawFile = nullptr;
        }
    }
    delete[] handle->pCarry;
    handle->pCarry = nullptr;
    handle->dwCarrySize = 0;
    DebugLogPrint(u"[daiLibPollingInit] RST Time[%d]\r\n", g_rst_time);
    g_rst_time = GetTickCount();
    DebugLogPrint(u"[daiLibPollingInit] End Time[%d]\r\n", g_rst_time);
    return result;
}

DWORD daiLibPollingHeaderFix(DaiHandle* handle, DWORD lines)
{
    const DWORD height = std::min(lines, kMaxStreamHeight);
    switch (handle->byDataFormat) {
    case 1: {
        const std::uint64_t offset = handle->byImageType <= 2 ? 94 : 163;
        DWORD result = write_be16_at(handle, offset, height);
        return result != DAI_OK ? result : daiLibJpegFileEndCheck(handle);
    }
    case 2:
    case 3: {
        DWORD result = daiLibJpegFileEndCheck(handle);
        return result != DAI_OK ? result : daiLibImageHederSet(height, handle);
    }
    default:
        return DAI_OK;
    }
}

DWORD daiLibJpegFileEndCheck(DaiHandle* handle)
{
    std::uint64_t size = 0;
    if (!file_size(handle->hRawFile, size)) {
        DebugLogPrint(u"[daiLibJpegFileEndCheck] ERR GetFileSize[0x%X]\r\n", GetLastError());
        return DAI_ERR_WRITE;
    }
    // Back from the end in blocks; each block's last byte is read again as the first of the next
    // so that a marker across two blocks is found.
    constexpr std::uint64_t kBlock = 0x10000;
    std::vector<BYTE> block(kBlock);
    std::uint64_t end = size;
    while (end >= 2) {
        const std::uint64_t start = end > kBlock ? end - kBlock : 0;
        const DWORD count = static_cast<DWORD>(end - start);
        if (!read_at(handle->hRawFile, start, block.data(), count)) break;
        for (DWORD i = count - 1; i-- > 0;) {
            if (block[i] == 0xFF && block[i + 1] == 0xD9) {
                if (!seek(handle->hRawFile, start + i + 2) || !SetEndOfFile(handle->hRawFile)) {
                    DebugLogPrint(u"[daiLibJpegFileEndCheck] ERR JPEGERR[%d]\r\n", 2);
                    return DAI_ERR_WRITE;
                }
                return DAI_OK;
            }
        }
        if (start == 0) break;
        end = start + 1;
    }
    DebugLogPrint(u"[daiLibJpegFileEndCheck] ERR JPEGERR[%d]\r\n", 1);
    return DAI_ERR_WRITE;
}

DWORD daiLibImageHederSet(DWORD height, DaiHandle* handle)
{
    std::uint64_t size = 0;
    if (!file_size(handle->hRawFile, size)) {
        DebugLogPrint(u"[daiLibImageHederSet] ERR GetFileSize[0x%X]\r\n", GetLastError());
        return DAI_ERR_FILE;
    }
    BYTE value[4];
    if (!read_at(handle->hRawFile, kTiffCompression, value, 4)) {
        DebugLogPrint(u"[daiLibImageHederSet] ERR ReadFile[0x%X]\r\n", GetLastError());
        return DAI_ERR_FILE;
    }
    const bool jpeg_tags = le32(value) == 6;
    DWORD result;
    if ((result = write_le16_at(handle, kTiffImageLength, height)) != DAI_OK) return result;
    if ((result = write_le16_at(handle, kTiffRowsPerStrip, height)) != DAI_OK) return result;
    if (!read_at(handle->hRawFile, kTiffStripOffsets, value, 4)) {
        DebugLogPrint(u"[daiLibImageHederSet] ERR ReadFile[0x%X]\r\n", GetLastError());
        return DAI_ERR_FILE;
    }
    const DWORD strip_offset = le32(value);
    // A strip offset beyond the file (a broken stream) gives a count of 0 rather than a wrapped one.
    const DWORD strip_bytes = strip_offset < size ? static_cast<DWORD>(std::min<std::uint64_t>(size - strip_offset, 0xFFFFFFFFu)) : 0;
    if ((result = write_le32_at(handle, kTiffStripByteCounts, strip_bytes)) != DAI_OK) return result;
    if (jpeg_tags) {
        if ((result = write_le32_at(handle, kTiffJpegFormat, strip_offset)) != DAI_OK) return result;
        if ((result = write_le32_at(handle, kTiffJpegFormatLength, strip_bytes)) != DAI_OK) return result;
    }
    const bool color = handle->byImageType >= 3;
    const std::uint64_t jpeg_height = jpeg_tags ? (color ? 497 : 410) : (color ? 449 : 362);
    return write_be16_at(handle, jpeg_height, height);
}

void daiLibTempFileDelete(DaiHandle* handle) noexcept
{
    daiLibPollingClose(handle);
    // The name is converted to a narrow path first; a conversion that fails leaves the file.
    try {
        if (handle->szTempFile[0]) DeleteFileW(handle->szTempFile);
    } catch (...) {
    }
    handle->szTempFile[0] = 0;
}

void daiLibTempFileCancel(DaiHandle* handle) noexcept
{
    if (handle->byScanMode == DAI_SCANMODE_FILE && (handle->hRawFile || handle->pStorage))
        daiLibTempFileDelete(handle);
}

SCANGATE_API DWORD daiRead(HDAI hHandle, void* lpData, DWORD* lpSize)
{
    return dai_export(u"[daiRead]", false, [&]() -> DWORD {
        DWORD result = daiLibHandleCheck(hHandle);
        if (result != DAI_OK) return result;
        if (!lpData || !lpSize || *lpSize == 0 || *lpSize > kTransferSize) {
            DebugLogPrint(u"[daiRead] ERR lpData NULL or lpSizeERR\r\n");
            return DAI_ERR_PARAMETER;
        }
        if (hHandle->byScanMode != DAI_SCANMODE_MEMORY) {
            DebugLogPrint(u"[daiRead] ERR Mode illegal[%d]\r\n", hHandle->byScanMode);
            return DAI_ERR_MODE;
        }
        if ((result = dai_need_ready(hHandle, u"[daiRead]")) != DAI_OK) return result;
        DWORD size = *lpSize;
        result = daiLibEscape(hHandle, DAI_CMD_READ, lpData, &size, hHandle->byState);
        // Nothing counts as delivered with an error.
        *lpSize = result == DAI_OK || result == DAI_END_OF_PAGE ? size : 0;
        if (result != DAI_OK) return result;
        return size == 0 ? DAI_WARNING : DAI_OK;
    });
}

namespace {

// The most bytes the page may bring: the scanner's byte count for it (0: none given, no limit).
std::uint64_t page_limit(const DaiScanResultBlock& record) { return record.qwCount; }

// Counts `size` more received bytes of the page; a page that brings more than its limit is not the
// page the scanner announced: DAI_ERR_STI.
DWORD count_received(DaiHandle* handle, DWORD size, std::uint64_t limit)
{
    handle->qwReceived += size;
    if (limit == 0 || handle->qwReceived <= limit) return DAI_OK;
    DebugLogPrint(u"[daiPolling] ERR Data over[%d]\r\n", static_cast<DWORD>(std::min<std::uint64_t>(
                                                            handle->qwReceived - limit, 0xFFFFFFFFu)));
    return DAI_ERR_STI;
}

// One step of the file transfer. An error ends the page and deletes its file, except where
// `keep` is set (a page start that failed, a transfer buffer not had).
DWORD polling_step(DaiHandle* handle, bool& keep)
{
    keep = true;
    if (!handle->hRawFile && !handle->pStorage) {
        DebugLogPrint(u"[daiPolling] FIRST\r\n");
        g_read_time = 0;
        std::unique_ptr<DaiScanResultBlock> record;
        DWORD result = daiLibGetScanResultbyPixel(handle, record);
        if (result != DAI_OK) return result;
        if (record->dwLineWidth == 0) {
            Sleep(kEmptyPollWaitMs);
            return DAI_CONTINUE;
        }
        DebugLogPrint(u"[daiPolling] Width[%d]\r\n", record->dwLineWidth);
        result = daiLibPollingInit(record->dwLineWidth, handle, record->dwImageWidth, record->dwResolutionX,
                                   record->dwResolutionY);
        if (result != DAI_OK) return result;
        handle->qwPageLimit = page_limit(*record);
        handle->qwReceived = 0;
    }
    if (!handle->pReadBuffer) handle->pReadBuffer.reset(new (std::nothrow) BYTE[kTransferSize]());
    if (!handle->pReadBuffer || handle->dwTransferSize > kTransferSize) {
        DebugLogPrint(u"[daiPolling] ERR[Vector %d]\r\n", handle->dwTransferSize);
        return DAI_ERR_MEMORY;
    }
    BYTE* buffer = handle->pReadBuffer.get();
    keep = false;
    DWORD size = handle->dwTransferSize;
    const DWORD start = GetTickCount();
    DWORD result = daiLibEscape(handle, DAI_CMD_READ, buffer, &size, handle->byState);
    g_read_time += GetTickCount() - start;
    if (result == DAI_OK) {
        if (size == 0) {
            Sleep(kEmptyPollWaitMs);
            return DAI_CONTINUE;
        }
        if ((result = count_received(handle, size, handle->qwPageLimit)) != DAI_OK) return result;
        result = daiLibPollingWrite(handle, buffer, size);
        return result == DAI_OK ? DAI_CONTINUE : result;
    }
    if (result == DAI_END_OF_PAGE) {
        DebugLogPrint(u"[daiPolling] END Time[%d]\r\n", g_read_time);
        DebugLogPrint(u"[daiPolling] LAST\r\n");
        std::unique_ptr<DaiScanResultBlock> record;
        result = daiLibGetScanResultbyPixel(handle, record);
        if (result != DAI_OK) return result;
        // The page's size as the scanner gives it at the end holds too.
        const std::uint64_t end_limit = page_limit(*record);
        const std::uint64_t limit = end_limit ? end_limit : handle->qwPageLimit;
        if ((result = count_received(handle, size, limit)) != DAI_OK) return result;
        result = daiLibPollingEnd(buffer, handle, size, record->dwLines);
        if (result != DAI_OK) return result;
        // Nor is a page that brought fewer bytes than the scanner counts for it whole (its file,
        // finished all the same, is deleted with the error).
        if (handle->qwReceived < limit) {
            DebugLogPrint(u"[daiPolling] ERR Data short[%d]\r\n",
                          static_cast<DWORD>(std::min<std::uint64_t>(limit - handle->qwReceived, 0xFFFFFFFFu)));
            return DAI_ERR_STI;
        }
        return DAI_END_OF_PAGE;
    }
    return result;
}

} // namespace

SCANGATE_API DWORD daiPolling(HDAI hHandle)
{
    // Set once the handle is known to be one: only then may a handler give up its page.
    bool checked = false;
    try {
        DWORD result = daiLibHandleCheck(hHandle);
        if (result != DAI_OK) return result;
        checked = true;
        if (hHandle->byScanMode != DAI_SCANMODE_FILE) {
            DebugLogPrint(u"[daiPolling] ERR Mode illegal[%d]\r\n", hHandle->byScanMode);
            return DAI_ERR_MODE;
        }
        if ((result = dai_need_ready(hHandle, u"[daiPolling]")) != DAI_OK) return result;
        bool keep = true;
        result = polling_step(hHandle, keep);
        if (!keep && result != DAI_END_OF_PAGE && result != DAI_CONTINUE) daiLibTempFileDelete(hHandle);
        return result;
    } catch (const std::bad_alloc&) {
        DebugLogPrint(u"[daiPolling] catch [std::bad_alloc]\r\n");
        return DAI_ERR_MEMORY;
    } catch (...) {
        DebugLogPrint(u"[daiPolling] catch [etc]\r\n");
        if (checked) daiLibTempFileDelete(hHandle);
        return DAI_ERR_EXCEPTION;
    }
}

SCANGATE_API DWORD daiScanCancel(HDAI hHandle, DWORD dwMode)
{
    return dai_export(u"[daiScanCancel]", false, [&]() -> DWORD {
        DWORD result = daiLibHandleCheck(hHandle);
        if (result != DAI_OK) return result;
        const BYTE mode = static_cast<BYTE>(dwMode);
        if (mode > 1) {
            DebugLogPrint(u"[daiScanCancel] ERR Mode illegal[%d]\r\n", mode);
            return DAI_ERR_PARAMETER;
        }
        if ((result = dai_need_ready(hHandle, u"[daiScanCancel]")) != DAI_OK) return result;
        DWORD block = dwMode;
        DWORD size = sizeof block;
        result = daiLibEscape(hHandle, DAI_CMD_SCANCANCEL, &block, &size, hHandle->byState);
        daiLibTempFileCancel(hHandle);
        return result;
    });
}
