#include "RSTHelperCorrectSize.h"

#include "RSTHelperChain.h"
#include "RSTHelperProbe.h"

#include "color/RstTransformColorTo.h"
#include "core/RstColorType.h"
#include "core/RstQuietLook.h"
#include "formats/RstReadJPEG.h"
#include "formats/RstReadTIFF.h"
#include "geometry/RstClip.h"
#include "geometry/RstClipWidth.h"
#include "geometry/RstScaleWidth.h"
#include "geometry/RstWidthLimit.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "tarvel/RstJPEGOption.h"
#include "tarvel/RstPushWriteJPEG.h"
#include "tiff/RstPushWriteTIFF.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The byte a blank bilevel row is made of: all bits of the colour type's white.
unsigned char bilevel_white(RstColorType* type)
{
    RstWhiteBlackPixel pixel(type ? type : rst_color_type_gray_reverse());
    return !pixel.white().empty() && pixel.white()[0] >= 128 ? 0xFF : 0x00;
}

// The request's sizes are usable: a target of at least one pixel each way and padding within it.
bool usable_request(const CORRECT_SIZE_PARAM& p)
{
    std::int64_t padding = std::int64_t(std::max(p.top, 0)) + std::max(p.bottom, 0);
    return p.width > 0 && p.height > 0 && padding <= p.height && p.left <= p.width;
}

// The corrected page fits the writer chosen for it, checked before any row is made: a JPEG frame holds
// at most 65,535 pixels a side; an MMR page is kept to the width every geometry stage of the library takes,
// each way, so it can still be previewed and turned a quarter.
bool writer_holds(const CORRECT_SIZE_PARAM& p, bool bilevel)
{
    if (bilevel)
        return p.width <= rst_max_width && p.height <= rst_max_width;
    return p.width <= rst_jpeg_max_side && p.height <= rst_jpeg_max_side;
}

void log_illegal_request()
{
    rsthelper_log()("[RSTHelperConvertImgForCorrectSize]Error occurred! : CORRECT_SIZE_PARAM is illegal.\r\n");
}

// A platform call of the replacement failed: the line with its error, and the error mapped (default 145).
int replace_failed(const char* call, DWORD error)
{
    rsthelper_log()("[RSTHelperConvertImgForCorrectSize]Error occurred! : %s; : %ld = GetLastError();\r\n", call,
                    long(error));
    return _RSTHelperWin32ErrorCode(error, RSTHELPER_ERR_FILE);
}

// Puts the finished file in place of the page: copied beside it, then renamed over it, so the page is
// never half-written. 0 or the mapped platform error. The names the platform layer hands back are in its
// own path form (a bare page name gives ".\\X.tmp"), so the POSIX calls take them mapped.
int replace_page(const char* temporary, const char* page)
{
    // The page's folder in the page name's own form: up to its last separator, the drive's folder of a
    // drive's form without one ("q:page.tif"), else the working folder.
    const std::string_view name(page);
    std::size_t kept = name.find_last_of("/\\");
    if (kept != std::string_view::npos)
        ++kept;
    else if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        kept = 2;
    else
        kept = 0;
    const std::string directory = kept ? std::string(name.substr(0, kept)) : std::string(".");
    char sibling[platform::MAX_PATH];
    if (platform::GetTempFileNameA(directory.c_str(), "", 0, sibling) == 0)
        return replace_failed("GetTempFileName()", platform::GetLastError());
    // The sibling exists from here on: the names are mapped into buffers, so that nothing between its
    // making and its removal needs memory that may have run out.
    char sibling_path[PATH_MAX];
    char page_path[PATH_MAX];
    if (!rsthelper_file_name(sibling, sibling_path, sizeof sibling_path)) {
        platform::DeleteFileA(sibling);
        return replace_failed("GetTempFileName()", ERROR_INVALID_PARAMETER);
    }
    if (!rsthelper_file_name(page, page_path, sizeof page_path)) {
        ::unlink(sibling_path);
        return replace_failed("MoveFile()", ERROR_INVALID_PARAMETER);
    }
    if (!platform::CopyFileA(temporary, sibling, FALSE)) {
        DWORD error = platform::GetLastError();
        ::unlink(sibling_path);
        return replace_failed("CopyFile()", error);
    }
    struct stat st {};
    if (::stat(page_path, &st) == 0)
        ::chmod(sibling_path, st.st_mode & 07777);
    if (::rename(sibling_path, page_path) != 0) {
        DWORD error = platform::win32_error_from_errno(errno);
        ::unlink(sibling_path);
        return replace_failed("MoveFile()", error);
    }
    return 0;
}

} // namespace

int _RSTHelperGetTempFileName(char* name)
{
    char directory[platform::MAX_PATH];
    DWORD n = platform::GetTempPathA(platform::MAX_PATH, directory);
    if (n == 0 || n >= platform::MAX_PATH) {
        DWORD error = n == 0 ? platform::GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        rsthelper_log()("[_RSTHelperGetTempFileName]Error occurred! : GetTempPath(); : %ld = GetLastError();\r\n",
                        long(error));
        return _RSTHelperWin32ErrorCode(error, RSTHELPER_ERR_TEMP_NAME);
    }
    if (platform::GetTempFileNameA(directory, "", 0, name) == 0) {
        DWORD error = platform::GetLastError();
        rsthelper_log()(
            "[_RSTHelperGetTempFileName]Error occurred! : GetTempFileName(); : %ld = GetLastError();\r\n",
            long(error));
        return _RSTHelperWin32ErrorCode(error, RSTHELPER_ERR_TEMP_NAME);
    }
    return 0;
}

RstRead* _RSTHelperClipping(RstRead* input, const CORRECT_SIZE_PARAM* param)
{
    RstRead* chain = input;
    const char* text = "_RSTHelperClipping()";
    RstHeader h = rsthelper_header(chain);
    // first and count of the kept span of `size` by the two margins; false when nothing is cut.
    auto span = [](std::int64_t size, std::int64_t low, std::int64_t high, std::int64_t& first, std::int64_t& count) {
        if (low >= 0 && high >= 0)
            return false;
        first = low < 0 ? -low : 0;
        count = size + std::min<std::int64_t>(low, 0) + std::min<std::int64_t>(high, 0);
        return true;
    };
    std::int64_t first = 0, count = 0;
    if (span(h.width, param->left, param->right, first, count)) {
        if (count <= 0 || first >= h.width)
            rsthelper_not_made(text);
        rsthelper_chain(chain, [&](RstRead* r) { return RstClipWidth::create(r, unsigned(first), unsigned(count)); },
                        text);
    }
    if (span(h.height, param->top, param->bottom, first, count)) {
        if (count <= 0 || first >= h.height)
            rsthelper_not_made(text);
        rsthelper_chain(chain, [&](RstRead* r) { return RstClipHeight::create(r, unsigned(first), unsigned(count)); },
                        text);
    }
    return chain;
}

int _RSTHelperInvertBits(unsigned char* buffer, std::uint32_t bits)
{
    std::uint32_t whole = bits / 8;
    for (std::uint32_t i = 0; i < whole; ++i)
        buffer[i] = static_cast<unsigned char>(~buffer[i]);
    if (bits % 8)
        buffer[whole] ^= static_cast<unsigned char>(0xFF << (8 - bits % 8));
    return 0;
}

int _RSTHelperShiftBits(unsigned char* source, std::uint32_t width, unsigned char* destination, unsigned shift,
                        unsigned char fill, std::uint32_t length)
{
    unsigned tail = width % 8;
    if (tail > 0 && length > 0) {
        unsigned char& last = source[(width - 1) / 8];
        last = static_cast<unsigned char>((last & (0xFF << (8 - tail))) | (fill >> tail));
    }
    if (shift == 0) {
        std::memcpy(destination, source, length);
        return 0;
    }
    unsigned char carry = static_cast<unsigned char>(fill << (8 - shift));
    for (std::uint32_t i = 0; i < length; ++i) {
        destination[i] = static_cast<unsigned char>((source[i] >> shift) | carry);
        carry = static_cast<unsigned char>(source[i] << (8 - shift));
    }
    if (tail == 0 || tail + shift > 8)
        destination[length] = static_cast<unsigned char>((fill >> shift) | carry);
    return 0;
}

int _RSTHelperMakeBlankLine(unsigned char* row, int bits_per_pixel, std::uint32_t width, std::uint32_t row_bytes,
                            RstColorType* color_type)
{
    try {
        if (bits_per_pixel < 8) {
            std::memset(row, bilevel_white(color_type), row_bytes);
            return 0;
        }
        RstWhiteBlackPixel pixel(color_type);
        const std::vector<std::uint8_t>& white = pixel.white();
        std::size_t n = std::size_t(bits_per_pixel / 8);
        if (white.size() < n)
            return RSTHELPER_ERR_RASTER;
        for (std::uint32_t x = 0; x < width && (x + 1) * n <= row_bytes; ++x)
            std::memcpy(row + x * n, white.data(), n);
        return 0;
    } catch (const std::bad_alloc&) {
        return RSTHELPER_ERR_NO_MEMORY;
    } catch (...) {
        return RSTHELPER_ERR_RASTER;
    }
}

int _RSTHelperFillBlank(std::uint32_t& counter, std::int32_t count, RSTHelperProgressProc progress,
                        const CORRECT_SIZE_PARAM* param, RstPushWrite* writer, const unsigned char* blank)
{
    for (std::int32_t i = 0; i < count; ++i) {
        if (writer->write(blank) == 0)
            return rsthelper_writer_failure("_RSTHelperFillBlank");
        int answer = rsthelper_progress(progress, int(std::uint64_t(counter) * 100 / std::uint32_t(param->height)));
        if (answer != 0)
            return answer;
        ++counter;
    }
    return 0;
}

int _RSTHelperCorrectProcess(const CORRECT_SIZE_PARAM* param, RstPushWrite* writer, RstRead* reader,
                             const unsigned char* blank, unsigned char* output_row, unsigned char* source_row,
                             RSTHelperProgressProc progress, int bits_per_pixel, std::uint32_t source_width,
                             std::uint32_t source_row_bytes, RstColorType* color_type, int bits_per_sample,
                             unsigned char invert_byte)
{
    const bool bilevel = bits_per_pixel <= 4;
    const std::uint64_t output_bytes = (std::uint64_t(std::uint32_t(param->width)) * bits_per_pixel + 7) / 8;
    std::uint32_t counter = 0;
    if (param->top > 0) {
        int result = _RSTHelperFillBlank(counter, param->top, progress, param, writer, blank);
        if (result != 0)
            return result;
    }
    std::int64_t to_produce = std::int64_t(param->height) - std::max(param->top, 0);
    const std::int64_t reserved = std::max(param->bottom, 0);
    std::uint64_t offset = 0;
    unsigned shift = 0;
    if (param->left > 0) {
        if (bilevel) {
            offset = std::uint64_t(param->left / 8) * std::uint64_t(bits_per_sample);
            shift = unsigned(param->left % 8);
        } else {
            offset = bits_per_pixel <= 8 ? std::uint64_t(param->left) : std::uint64_t(param->left) * 3;
        }
    }
    // A shifted bilevel row is one byte longer than its source.
    std::vector<unsigned char> shifted(bilevel ? source_row_bytes + 1 : 0);
    bool ended = false;
    for (; to_produce > reserved; --to_produce) {
        if (!ended) {
            // A row the page did not hold fails the correction: the page is not replaced.
            int failure = 0;
            const int n = rsthelper_pull_rows("_RSTHelperCorrectProcess", failure, reader,
                                              [&] { return reader->read(source_row); });
            if (failure != 0)
                return failure;
            if (n == 0) {
                ended = true;
                int result = _RSTHelperMakeBlankLine(source_row, bits_per_pixel, source_width, source_row_bytes,
                                                     color_type);
                if (result != 0)
                    return result;
            }
            if (bilevel && invert_byte)
                _RSTHelperInvertBits(source_row, source_width * std::uint32_t(bits_per_pixel));
            if (offset < output_bytes) {
                const unsigned char* placed = source_row;
                std::uint64_t length = source_row_bytes;
                if (bilevel) {
                    unsigned char fill = static_cast<unsigned char>(bilevel_white(color_type) ^ invert_byte);
                    std::fill(shifted.begin(), shifted.end(), fill);
                    _RSTHelperShiftBits(source_row, source_width * std::uint32_t(bits_per_pixel), shifted.data(),
                                        shift, fill, source_row_bytes);
                    placed = shifted.data();
                    length = shift ? shifted.size() : source_row_bytes;
                }
                std::memcpy(output_row + offset, placed, std::size_t(std::min(length, output_bytes - offset)));
            }
        }
        if (writer->write(output_row) == 0)
            return rsthelper_writer_failure("_RSTHelperCorrectProcess");
        int answer = rsthelper_progress(progress, int(std::uint64_t(counter) * 100 / std::uint32_t(param->height)));
        if (answer != 0)
            return answer;
        ++counter;
    }
    if (param->bottom > 0)
        return _RSTHelperFillBlank(counter, param->bottom, progress, param, writer, blank);
    return 0;
}

namespace {

// The correction of the page through the temporary file, then the page replaced by it. 0 or the result.
int correct_page(RSTHelperProgressProc progress, const char* path, const CORRECT_SIZE_PARAM* param,
                 const char* temporary)
{
    FileInputStorage storage(rsthelper_file_name(path));
    std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&storage, 1));
    if (!info)
        rsthelper_not_made("RstImageInfo::create()");
    RstImageFormat format = info->image_format();
    RstEndPtr<RstRead> reader;
    if (format.is_tiff()) {
        // A page of several pages cannot be replaced by its first alone. Asked quietly: a missing
        // second page is the answer, not a failure. Any other reason for finding none (memory that ran
        // out, a chain of pages that cannot be followed) means the file was not looked at whole: the
        // call fails with it and the file stays as it is.
        bool more_pages = false;
        int held = RST_OK;
        {
            RstQuietLook quiet;
            more_pages = std::unique_ptr<RstImageInfo>(RstImageInfo::create(&storage, 2)) != nullptr;
            held = quiet.held_error();
        }
        if (!more_pages && held != RST_PAGE_BEYOND_LAST) {
            if (held <= 0)
                throw RstStatus{rst_report(held, "RstImageInfo::create()")};
            rsthelper_not_made("RstImageInfo::create()");
        }
        if (more_pages) {
            rsthelper_log()("[RSTHelperConvertImgForCorrectSize]Error occurred! : Input file has more than one page.\r\n");
            return RSTHELPER_ERR_ILLEGAL;
        }
        reader.reset(RstReadTIFF::create(&storage, nullptr, false));
        if (!reader)
            rsthelper_not_made("RstReadTIFF::create()");
    } else if (format.is_jfif()) {
        reader.reset(RstReadJFIF::create(&storage, nullptr));
        if (!reader)
            rsthelper_not_made("RstReadJFIF::create()");
    } else {
        return RSTHELPER_ERR_ILLEGAL;
    }
    rsthelper_chain(reader, [&](RstRead* r) { return _RSTHelperClipping(r, param); }, "_RSTHelperClipping()");

    RstHeader source = rsthelper_header(reader.get());
    RstHeader output = source;
    output.width = param->width;
    output.height = param->height;
    const int bits_per_pixel = source.samples_per_pixel * source.bits_per_sample;
    const bool bilevel = bits_per_pixel <= 4;
    if (!writer_holds(*param, bilevel)) {
        log_illegal_request();
        return RSTHELPER_ERR_ILLEGAL;
    }
    const std::int64_t output_bytes = output.line_bytes64();
    const std::int64_t source_bytes = source.line_bytes64();
    if (output_bytes <= 0 || source_bytes <= 0 || output_bytes > 0x7FFFFFFF || source_bytes > 0x7FFFFFFF)
        rsthelper_not_made("_RSTHelperClipping()");
    std::vector<unsigned char> output_row(std::size_t(output_bytes), 0);
    std::vector<unsigned char> blank(std::size_t(output_bytes), 0);
    std::vector<unsigned char> source_row(
        std::size_t(std::max<std::int64_t>(source_bytes, reader->row_bytes())) + 1, 0);
    unsigned char invert_byte = bilevel && param->invert ? 0xFF : 0x00;
    for (std::vector<unsigned char>* row : {&output_row, &blank}) {
        int made = _RSTHelperMakeBlankLine(row->data(), bits_per_pixel, std::uint32_t(param->width),
                                           std::uint32_t(output_bytes), source.color_type);
        if (made != 0)
            return made;
        if (invert_byte)
            _RSTHelperInvertBits(row->data(), std::uint32_t(param->width) * std::uint32_t(bits_per_pixel));
    }

    FileOutputStorage temporary_file(rsthelper_file_name(temporary));
    RstEndPtr<RstPushWrite> writer;
    if (bilevel) {
        RstWriteTIFFOption option(std::uint32_t(info->x_resolution), std::uint32_t(info->y_resolution),
                                  RST_ENCODE_MMR, 0, nullptr);
        writer.reset(RstPushWriteTIFF::create(&temporary_file, output, &option));
    } else {
        RstWriteJPEGOption option(info->x_resolution, info->y_resolution, 8, 0x11101110);
        // RGB rows are coded as YCbCr under a JFIF segment, as gray and YCbCr rows are: the page keeps
        // its resolution and stays a page every reader takes.
        if (source.color_type == rst_color_type_rgb())
            option.target_color_type = rst_color_type_ycbcr();
        writer.reset(RstPushWriteJPEG::create(&temporary_file, output, &option, 0));
    }
    if (!writer)
        return _RSTHelperWin32ErrorCode(platform::GetLastError(), RSTHELPER_ERR_ILLEGAL);

    int done = _RSTHelperCorrectProcess(param, writer.get(), reader.get(), blank.data(), output_row.data(),
                                        source_row.data(), progress, bits_per_pixel, std::uint32_t(source.width),
                                        std::uint32_t(source_bytes), source.color_type, source.bits_per_sample,
                                        invert_byte);
    if (done != 0)
        return done;
    writer.reset();
    temporary_file.close();
    reader.reset();
    storage.close();
    info.reset();
    return replace_page(temporary, path);
}

} // namespace

RSTHELPER_API int RSTHelperConvertImgForCorrectSize(RSTHelperProgressProc progress, const char* path,
                                                    const CORRECT_SIZE_PARAM* param)
{
    if (!param || !usable_request(*param)) {
        log_illegal_request();
        return RSTHELPER_ERR_ILLEGAL;
    }
    char temporary[platform::MAX_PATH] = {};
    bool made = false;
    // The temporary file's own path, mapped once it exists into a buffer: its removal allocates nothing,
    // so it is removed also when memory has run out for good.
    char made_path[PATH_MAX] = {};
    // Removes the temporary file; nothing here can throw, so it also serves after a handler.
    auto remove_temporary = [&]() noexcept {
        if (!std::exchange(made, false))
            return;
        if (made_path[0]) {
            ::unlink(made_path);
            return;
        }
        platform::DeleteFileA(temporary);
    };
    return rsthelper_boundary(
        "RSTHelperConvertImgForCorrectSize",
        [&] {
            int result = _RSTHelperGetTempFileName(temporary);
            if (result != 0)
                return result;
            made = true;
            rsthelper_file_name(temporary, made_path, sizeof made_path);
            result = correct_page(progress, path, param, temporary);
            remove_temporary();
            return result;
        },
        remove_temporary);
}
