// A stored page as a BMP, TIFF or JPEG file: a plain copy when the page has the format asked for, else a
// conversion through a pull pipeline from the page's reader to a file writer.
#include "RSTHelperChain.h"
#include "RSTHelperProbe.h"

#include "color/RstTransformColorTo.h"
#include "core/RstReadCode.h"
#include "formats/RstWriteBMP.h"
#include "formats/RstWriteJPEG.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/muldiv.h"
#include "tiff/RstPushWriteTIFF.h"

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the operating system's copy hands the progress routine.
struct CopyContext {
    RSTHelperProgressProc progress;
    int last_result;
};

// True when both paths name one existing file (the same device and inode).
bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Reads every row of the page in `storage` as a transfer does and puts the storage back where it was: 0, or the
// result of the first row the page did not hold (145).
int check_rows(InputStorage* storage)
{
    const int position = storage->tell();
    RstEndPtr<RstRead> reader(RstReadRaster::create(storage, 1));
    if (!reader)
        rsthelper_not_made("RstReadRaster::create()");
    std::unique_ptr<unsigned char[]> row(new unsigned char[std::size_t(std::max(reader->row_bytes(), 1))]);
    for (;;) {
        int failure = 0;
        const int n = rsthelper_pull_rows("_RSTHelperConvertImgFile", failure, reader.get(),
                                          [&] { return reader->read(row.get()); });
        if (failure != 0)
            return failure;
        if (n <= 0)
            break;
    }
    reader.reset();
    storage->seek(position);
    return 0;
}

} // namespace

DWORD _RSTHelperCopyProgress(platform::LARGE_INTEGER total, platform::LARGE_INTEGER transferred,
                             platform::LARGE_INTEGER, platform::LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                             void* data)
{
    auto* context = static_cast<CopyContext*>(data);
    int percent = platform::MulDiv(INT(DWORD(transferred)), 100, INT(DWORD(total)));
    context->last_result = rsthelper_progress(context->progress, percent);
    return context->last_result != 0 ? platform::PROGRESS_CANCEL : platform::PROGRESS_CONTINUE;
}

// Converts the page in `storage` into `destination` (a path, rsthelper_file_name()); `created` tells the
// caller that the destination was made (or emptied) here.
int _RSTHelperConvertImgFile(InputStorage* storage, RSTHelperProgressProc progress, const std::string& destination,
                             RstImageFormat input_format, int out_format, bool& created)
{
    FileOutputStorage output(destination);
    created = true;
    std::unique_ptr<RstImageInfo> info;
    RstEndPtr<RstRead> reader;
    RstEndPtr<RstWrite> writer;
    return rsthelper_boundary(
        "_RSTHelperConvertImgFile",
        [&] {
            info.reset(RstImageInfo::create(storage, 1));
            if (!info)
                rsthelper_not_made("RstImageInfo::create()");
            if (out_format == RSTHELPER_OUT_TIFF) {
                // The JPEG file's bytes as they are, as the one strip of an old-style JPEG page. They are
                // decoded once before, so that a page whose data end or break off fails as in every transfer.
                RstWriteTIFFOption option(std::uint32_t(info->x_resolution), std::uint32_t(info->y_resolution), 0, 0,
                                          nullptr);
                const int result = check_rows(storage);
                if (result != 0)
                    return result;
                reader.reset(RstReadCode::create(storage, RstHeader(*info), false));
                if (!reader)
                    rsthelper_not_made("RstReadCode::create()");
                option.set_encode_type(RST_ENCODE_JPEG);
                option.set_compression(6);
                option.jpeg_interchange_format_length = std::uint32_t(storage->size());
                writer.reset(RstWriteTIFFCode::create(reader.get(), &output, &option));
                if (!writer)
                    rsthelper_not_made("RstWriteTIFFCode::create()");
                reader.release();
            } else {
                reader.reset(RstReadRaster::create(storage, 1));
                if (!reader)
                    rsthelper_not_made("RstReadRaster::create()");
                if (out_format == RSTHELPER_OUT_JPEG) {
                    // The page's own resolution when it has one; the writer's default otherwise.
                    RstWriteJPEGOption option(info->x_resolution, info->y_resolution, 75, 0x11101110);
                    bool resolved = info->x_resolution > 0 && info->y_resolution > 0;
                    writer.reset(RstWriteJFIF::create(reader.get(), &output, resolved ? &option : nullptr, 0));
                    if (!writer)
                        rsthelper_not_made("RstWriteJFIF::create()");
                } else if (out_format == RSTHELPER_OUT_BMP) {
                    // A bitmap holds no YCbCr: JFIF pages and YCbCr TIFF pages (JPEG strips) become RGB.
                    RstHeader h = rsthelper_header(reader.get());
                    if (input_format.is_jfif() || (h.color_type && h.color_type->is_ycbcr()))
                        rsthelper_chain(
                            reader, [](RstRead* r) { return RstTransformColorTo::create(r, rst_color_type_rgb()); },
                            "RstTransformColorTo::create()");
                    writer.reset(RstWriteBMP::create(reader.get(), &output, info->x_resolution, info->y_resolution,
                                                     false));
                    if (!writer)
                        rsthelper_not_made("RstWriteBMP::create()");
                } else {
                    rsthelper_log()("[_RSTHelperConvertImgFile]Error occurred! : eOutFileFormat(%d) is illegal.\r\n",
                                    out_format);
                    return RSTHELPER_ERR_ILLEGAL;
                }
                reader.release();
            }
            const std::uint64_t input_size = std::uint64_t(std::max(storage->size(), 1));
            RstHeader header;
            writer->header(header);
            const std::uint64_t height = std::uint64_t(std::max(header.height, 1));
            std::uint64_t copied = 0, writes = 0;
            for (;; ++writes) {
                // A row the page did not hold ends the conversion; the caller deletes what was written.
                int failure = 0;
                const int n = rsthelper_pull_rows("_RSTHelperConvertImgFile", failure, writer.get(),
                                                  [&] { return writer->write(); });
                if (failure != 0)
                    return failure;
                if (n == 0)
                    break;
                copied += std::uint64_t(n);
                std::uint64_t percent =
                    out_format == RSTHELPER_OUT_TIFF ? copied * 100 / input_size : writes * 100 / height;
                int answer = rsthelper_progress(progress, int(percent));
                if (answer != 0)
                    return answer;
            }
            writer.reset();
            return 0;
        },
        [] {});
}

RSTHELPER_API int RSTHelperFileTransfer(RSTHelperProgressProc progress, const char* source, const char* destination,
                                        int out_format)
{
    bool created = false;
    std::string made; // the destination's path
    int result = rsthelper_boundary("RSTHelperFileTransfer", [&] {
        const std::string page = rsthelper_file_name(source);
        made = rsthelper_file_name(destination);
        FileInputStorage storage(page);
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&storage, 1));
        if (!info)
            rsthelper_not_made("RstImageInfo::create()");
        RstImageFormat format = info->image_format();
        if (!format.is_tiff() && !format.is_jfif()) {
            rsthelper_log()("[RSTHelperFileTransfer]Error occurred! : Input file is illegal.\r\n", out_format);
            return RSTHELPER_ERR_ILLEGAL;
        }
        if (format.is_tiff() && out_format == RSTHELPER_OUT_JPEG && info->bits_per_sample == 1) {
            rsthelper_log()("[RSTHelperFileTransfer]Error occurred! : eOutFileFormat(%d) is illegal.\r\n", out_format);
            return RSTHELPER_ERR_ILLEGAL;
        }
        // Writing the page onto itself would destroy it before it is read.
        if (same_file(page, made)) {
            rsthelper_log()("[RSTHelperFileTransfer]Error occurred! : Output file is the input file.\r\n");
            return RSTHELPER_ERR_ILLEGAL;
        }
        if ((format.is_tiff() && out_format == RSTHELPER_OUT_TIFF) ||
            (format.is_jfif() && out_format == RSTHELPER_OUT_JPEG)) {
            // The copy maps the names itself, and removes a destination it leaves unfinished.
            CopyContext context{progress, 0};
            if (platform::CopyFileExA(source, destination, _RSTHelperCopyProgress, &context, nullptr, 0))
                return 0;
            if (context.last_result != 0)
                return context.last_result;
            DWORD error = platform::GetLastError();
            rsthelper_log()("[RSTHelperFileTransfer]Error occurred! : CopyFileEx(); : %ld = GetLastError();\r\n",
                            long(error));
            return _RSTHelperWin32ErrorCode(error, RSTHELPER_ERR_FILE);
        }
        return _RSTHelperConvertImgFile(&storage, progress, made, format, out_format, created);
    });
    if (result != 0 && created)
        ::unlink(made.c_str());
    return result;
}
