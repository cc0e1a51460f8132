// What every export of the library shares: the log slot and the lines written to it, the result codes
// and the mappings that derive them, the report of a stage that could not be made, and the exception
// boundary around an export's work.
#pragma once

#include "rastgate.h"

#include "core/FileStorage.h"
#include "core/RstStatus.h"
#include "platform/wintypes.h"

#include <cstddef>
#include <new>
#include <string>
#include <utility>

// The host's log callback; until RSTHelperInitialize, and after it was given none, it ignores every line.
RSTHelperLogProc rsthelper_log();
void rsthelper_set_log(RSTHelperLogProc log);

// Null in use. A test sets it before its threads start: each transfer step calls it between its rows and
// their judgement, so that the test can order one thread's steps against another's.
extern void (*rsthelper_step_hook)();

// A file name as the host gives it, in the platform's form, as the path of the file it names
// (platform/paths.h: a backslash is a slash, a drive letter's form at the start the drive's folder); a
// null name gives an empty path, which opens nothing. Every export opens, compares and removes files
// by the paths this gives. The platform's file calls (copies, temporary names, removals) map the names
// they are given themselves: they take the names as the host gave them, so that each name is mapped
// once and names the same file in every call.
std::string rsthelper_file_name(const char* name);
// The same into `out` of `size` bytes, allocating nothing (for removals once memory has run out); false,
// and `out` empty, when the path does not fit.
bool rsthelper_file_name(const char* name, char* out, std::size_t size) noexcept;

// The host's progress callback called with a percentage: its answer, or 0 (go on) when the host gave none.
int rsthelper_progress(RSTHelperProgressProc progress, int percent);

// Status code to result: -1 gives 131, -10 172, -11 and -15 145, any other the default. Always writes
// "[name]Error occurred! : RstStatus::Code = ... : PLORB code = ...".
int _RSTHelperStatusErrorCode(int code, int default_result, const char* name);

// Platform error to result: 8, 1130 and 1450 give 131, 112 gives 145, any other the default. Writes
// nothing.
int _RSTHelperWin32ErrorCode(DWORD error, int default_result);

// A push writer refused a line: the last status code -1 gives 131, -10 172, any other (a refusal that
// left no error code included) 145; the status line is written with the name.
int rsthelper_writer_failure(const char* name);

// A stage, reader or description could not be made: reports -3 with the text; the default observer
// throws the status exception, and when an observer lets the report return the same exception is
// thrown here, so the boundary maps it either way.
[[noreturn]] void rsthelper_not_made(const char* text);

// Runs an export's work inside the boundary named `name` ("RSTHelperFileTransfer"): the status exception
// with code 1 gives 0, another code its mapping with default 173; a file that cannot be opened gives 172
// after "[name]Error occurred! : FileBase::file_open_error"; memory that runs out 131; anything else
// the mapping of the last status code with default 173, never success. Without the status holder (it could
// not be allocated; the next call tries again) no report would count, so the work does not run: 131.
// `cleanup` runs after a handler mapped an exception, and when the work did not run.
template <class Work, class Cleanup>
int rsthelper_boundary(const char* name, Work&& work, Cleanup&& cleanup) noexcept
{
    int result;
    try {
        if (RstStatusHolder::instance())
            return work();
        result = _RSTHelperStatusErrorCode(RST_NO_MEMORY, RSTHELPER_ERR_RASTER, name);
    } catch (const RstStatus& status) {
        result = status.code == RST_OK ? 0 : _RSTHelperStatusErrorCode(status.code, RSTHELPER_ERR_RASTER, name);
    } catch (const FileBase::file_open_error&) {
        rsthelper_log()("[%s]Error occurred! : FileBase::file_open_error\r\n", name);
        result = RSTHELPER_ERR_FILE_OPEN;
    } catch (const std::bad_alloc&) {
        result = _RSTHelperStatusErrorCode(RST_NO_MEMORY, RSTHELPER_ERR_RASTER, name);
    } catch (...) {
        result = _RSTHelperStatusErrorCode(rst_last_code(), RSTHELPER_ERR_RASTER, name);
    }
    try {
        cleanup();
    } catch (...) {
    }
    return result;
}

template <class Work>
int rsthelper_boundary(const char* name, Work&& work) noexcept
{
    return rsthelper_boundary(name, std::forward<Work>(work), [] {});
}
