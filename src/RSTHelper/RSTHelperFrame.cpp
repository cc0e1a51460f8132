#include "RSTHelperFrame.h"

#include "platform/paths.h"

#include <cstddef>

// The records keep the layouts of 32-bit fields the host expects.
static_assert(sizeof(RST_IMAGE_INFO) == 32 && offsetof(RST_IMAGE_INFO, samples_per_pixel) == 28);
static_assert(sizeof(MEM_XFER_BLOCK) == 28 && offsetof(MEM_XFER_BLOCK, bytes) == 24);
static_assert(sizeof(CORRECT_SIZE_PARAM) == 28 && offsetof(CORRECT_SIZE_PARAM, invert) == 24);

namespace {

void ignore_line(const char*, ...) {}

RSTHelperLogProc g_log = ignore_line;

} // namespace

void (*rsthelper_step_hook)() = nullptr;

RSTHelperLogProc rsthelper_log() { return g_log; }

void rsthelper_set_log(RSTHelperLogProc log) { g_log = log ? log : ignore_line; }

std::string rsthelper_file_name(const char* name) { return name ? platform::map_path(name) : std::string(); }

bool rsthelper_file_name(const char* name, char* out, std::size_t size) noexcept
{
    return platform::map_path(name ? name : "", out, size);
}

int rsthelper_progress(RSTHelperProgressProc progress, int percent) { return progress ? progress(percent) : 0; }

int _RSTHelperStatusErrorCode(int code, int default_result, const char* name)
{
    int result = default_result;
    if (code == RST_NO_MEMORY)
        result = RSTHELPER_ERR_NO_MEMORY;
    else if (code == RST_FILE_OPEN)
        result = RSTHELPER_ERR_FILE_OPEN;
    else if (code == RST_IO || code == RST_FILE_SYSTEM)
        result = RSTHELPER_ERR_FILE;
    g_log("[%s]Error occurred! : RstStatus::Code = %d : PLORB code = %ld\r\n", name, code, long(result));
    return result;
}

int _RSTHelperWin32ErrorCode(DWORD error, int default_result)
{
    switch (error) {
    case 8:
    case 1130:
    case 1450:
        return RSTHELPER_ERR_NO_MEMORY;
    case 112:
        return RSTHELPER_ERR_FILE;
    default:
        return default_result;
    }
}

int rsthelper_writer_failure(const char* name)
{
    return _RSTHelperStatusErrorCode(rst_last_code(), RSTHELPER_ERR_FILE, name);
}

void rsthelper_not_made(const char* text)
{
    int code = rst_report(RST_UNSUPPORTED_INPUT, text);
    throw RstStatus{code <= 0 ? code : RST_UNSUPPORTED_INPUT};
}
