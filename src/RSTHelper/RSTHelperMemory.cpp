// Rows of a stored page in the host's buffers, block by block.
#include "RSTHelperBitmap.h"
#include "RSTHelperChain.h"
#include "RSTHelperProbe.h"

#include "core/FileStorage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

// The transfer's whole state, from initialise to terminate.
struct HANDLE_MEM_XFER {
    RSTHelperProgressProc progress;
    FileInputStorage* storage; // owned
    RstRead* reader;           // the pipeline's last stage, owned (ended by terminate)
    std::int32_t width;
    std::int32_t height;
    std::int32_t row_bytes;
    std::int32_t bits_per_pixel;
    std::int32_t samples_per_pixel;
    std::int32_t aligned_row_bytes;
    std::int32_t bytes_done;
    std::int32_t rows_done;
    // The result of the writer call that met a row the file did not hold: the rows behind it are not
    // delivered, so every later call returns it again.
    std::int32_t failure;
};

namespace {

// Fills the handle's row description from the pipeline's last stage; false when a row does not fit
// 32-bit counting.
bool describe_rows(HANDLE_MEM_XFER& x)
{
    RstHeader h = rsthelper_header(x.reader);
    std::uint64_t bits = std::uint64_t(h.samples_per_pixel) * std::uint64_t(h.bits_per_sample);
    std::uint64_t aligned = rsthelper_dib_stride(bits, std::uint32_t(h.width));
    if (h.width <= 0 || h.height < 0 || bits > 64 || aligned > 0x7FFFFFFF)
        return false;
    x.width = h.width;
    x.height = h.height;
    x.row_bytes = std::int32_t((bits * std::uint32_t(h.width) + 7) / 8);
    x.bits_per_pixel = std::int32_t(bits);
    x.samples_per_pixel = h.samples_per_pixel;
    x.aligned_row_bytes = std::int32_t(aligned);
    x.bytes_done = 0;
    x.rows_done = 0;
    x.failure = 0;
    return true;
}

} // namespace

RSTHELPER_API void RSTHelperMemoryTerminate(HANDLE_MEM_XFER* handle)
{
    if (!handle)
        return;
    rsthelper_boundary("RSTHelperMemoryTerminate", [&] {
        RstRead* reader = std::exchange(handle->reader, nullptr);
        if (reader)
            reader->end();
        if (handle->storage && !handle->storage->closed())
            handle->storage->close();
        return 0;
    });
    delete handle->storage;
    delete handle;
}

RSTHELPER_API int RSTHelperMemoryInitialize(RSTHelperProgressProc progress, const char* path,
                                            HANDLE_MEM_XFER** out)
{
    *out = nullptr;
    auto* handle = new (std::nothrow) HANDLE_MEM_XFER{};
    if (!handle) {
        rsthelper_log()("[RSTHelperMemoryInitialize]Error occurred! : new HANDLE_MEM_XFER;\r\n");
        return RSTHELPER_ERR_NO_MEMORY;
    }
    handle->progress = progress;
    int result = rsthelper_boundary("RSTHelperMemoryInitialize", [&] {
        handle->storage = new FileInputStorage(rsthelper_file_name(path));
        RstEndPtr<RstRead> chain(RstReadRaster::create(handle->storage, 1));
        if (!chain)
            rsthelper_not_made("RstReadRaster::create()");
        rsthelper_chain(chain, [](RstRead* r) { return _RSTHelperTransformColorToDIB(r); },
                        "_RSTHelperTransformColorToDIB()");
        handle->reader = chain.release();
        if (!describe_rows(*handle))
            rsthelper_not_made("_RSTHelperTransformColorToDIB()");
        return 0;
    });
    if (result != 0) {
        RSTHelperMemoryTerminate(handle);
        return result;
    }
    *out = handle;
    return 0;
}

RSTHELPER_API int RSTHelperMemoryWriter(HANDLE_MEM_XFER* handle, void* buffer, int size, MEM_XFER_BLOCK* block,
                                        int* end)
{
    // Without a handle (or a block and an end flag to fill) nothing is delivered and no end comes: a host
    // that calls until the end flag is set must be told.
    if (!handle || !block || !end || (!buffer && size > 0)) {
        rsthelper_log()("[RSTHelperMemoryWriter]Error occurred! : HANDLE_MEM_XFER is illegal.\r\n");
        return RSTHELPER_ERR_ILLEGAL;
    }
    *end = 0;
    block->bytes_per_row = handle->aligned_row_bytes;
    block->columns = handle->width;
    block->rows = 0;
    block->x_offset = 0;
    block->y_offset = handle->rows_done;
    block->bytes = 0;
    if (handle->failure != 0)
        return handle->failure;
    return rsthelper_boundary("RSTHelperMemoryWriter", [&] {
        auto* bytes = static_cast<unsigned char*>(buffer);
        const std::int64_t aligned = handle->aligned_row_bytes;
        const std::uint64_t used_bits = std::uint64_t(handle->bits_per_pixel) * std::uint32_t(handle->width);
        // A stage whose buffer is wider than the aligned row reads aside, and only the row is kept.
        const int row_bytes = handle->reader->row_bytes();
        std::unique_ptr<unsigned char[]> aside;
        while (std::uint32_t(handle->rows_done) < std::uint32_t(handle->height)) {
            if (std::int64_t(block->bytes) + aligned > std::int64_t(size))
                return 0;
            unsigned char* row = bytes + block->bytes;
            if (row_bytes < 0 || row_bytes > aligned) {
                if (!aside)
                    aside.reset(new unsigned char[std::size_t(std::max(row_bytes, 1))]);
                row = aside.get();
            }
            int failure = 0;
            int n = rsthelper_pull_rows("RSTHelperMemoryWriter", failure, handle->reader,
                                        [&] { return handle->reader->read(row); });
            if (failure != 0) {
                handle->failure = failure;
                return failure;
            }
            if (n <= 0) {
                rsthelper_log()("[RSTHelperMemoryWriter]Error occurred! : The read number of bytes is abnormal.\r\n");
                return RSTHELPER_ERR_RASTER;
            }
            if (aside)
                std::memcpy(bytes + block->bytes, aside.get(), std::size_t(std::min<std::int64_t>(n, aligned)));
            // The row's padding is zero, as in a bitmap, whatever the host's buffer held.
            rsthelper_clear_row_tail(bytes + block->bytes, used_bits, std::uint64_t(aligned));
            ++handle->rows_done;
            ++block->rows;
            handle->bytes_done = std::int32_t(std::uint32_t(handle->bytes_done) + std::uint32_t(aligned));
            block->bytes += handle->aligned_row_bytes;
            int answer = rsthelper_progress(
                handle->progress,
                int(std::uint64_t(std::uint32_t(handle->rows_done)) * 100 / std::uint32_t(handle->height)));
            if (answer != 0)
                return answer;
        }
        *end = 1;
        return 0;
    });
}
