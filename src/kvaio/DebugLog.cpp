/*
 * Turns formatted messages into UTF-16LE lines and appends them to one log file that is renamed to
 * a backup when it would outgrow its limit. init must run first: it reads the settings from the
 * registry, builds both paths and switches the log on. A message then goes through vprint, which
 * formats it, DebugLogLine, which adds the time and ids, and append, which takes the lock and
 * calls write. The file is opened by the first line written, and a failure closes it so that a
 * later line tries again. The free functions at the end pass everything to a single DebugLog
 * shared by the library.
 */
#include "DebugLog.h"

#include "WideFormat.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/systime.h"
#include "platform/text.h"

#include <cstring>
#include <mutex>
#include <vector>

using namespace platform;

// The path buffer is counted in bytes, so 264 here and 528 in the wide configuration both hold 264
// characters.
const DebugLogConfig kDriverLogConfig{false, 264, 264, 1300, FILE_SHARE_READ | FILE_SHARE_WRITE};
const DebugLogConfig kAccessLibLogConfig{true, 528, 780, 1300, FILE_SHARE_READ};

namespace {

constexpr const char* kLogKey = "Software\\Korvale\\Tessivar";
constexpr DWORD kNormalFileAttribute = 0x80;

HKEY open_log_key(bool wide)
{
    HKEY key = nullptr;
    LONG rc = wide ? RegOpenKeyExW(HKEY_LOCAL_MACHINE, utf8_to_utf16(kLogKey).c_str(), 0, KEY_READ, &key)
                   : RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLogKey, 0, KEY_READ, &key);
    // A key that cannot be opened gives null, and both readers then leave the caller's default as
    // it was.
    return rc == ERROR_SUCCESS ? key : nullptr;
}

LONG query(HKEY key, bool wide, const char* name, DWORD* type, BYTE* data, DWORD* size)
{
    return wide ? RegQueryValueExW(key, utf8_to_utf16(name).c_str(), nullptr, type, data, size)
                : RegQueryValueExA(key, name, nullptr, type, data, size);
}

// A value of at most 4 bytes, whatever its type, is taken as a 32-bit number.
void read_number(bool wide, const char* name, DWORD& value)
{
    HKEY key = open_log_key(wide);
    if (!key) return;
    BYTE data[4] = {};
    // The size passed in limits the read to four bytes. A longer value fails with ERROR_MORE_DATA
    // and the default stays; a shorter one leaves the upper bytes zero, so the single byte 05
    // reads as 5.
    DWORD type = 0, size = sizeof data;
    if (query(key, wide, name, &type, data, &size) == ERROR_SUCCESS) {
        DWORD number = 0;
        std::memcpy(&number, data, sizeof number);
        value = number;
    }
    RegCloseKey(key);
}

void read_directory(const DebugLogConfig& config, std::string& directory)
{
    HKEY key = open_log_key(config.wide_calls);
    if (!key) return;
    // Registry strings need not be stored with a terminator. The two extra zero bytes are not
    // offered to the query, so even a value that fills the buffer ends in a null of either
    // character width.
    std::vector<BYTE> data(config.path_buffer_bytes + 2, 0);
    DWORD type = 0, size = static_cast<DWORD>(config.path_buffer_bytes);
    if (query(key, config.wide_calls, "DebugLogPath", &type, data.data(), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        std::string text;
        std::size_t characters = 0;
        if (config.wide_calls) {
            std::u16string wide;
            // Characters are put together low byte first. The test on i + 1 ignores an odd last
            // byte, and the loop ends at the first null or at the size the registry returned.
            for (std::size_t i = 0; i + 1 < size; i += 2) {
                char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
                if (!c) break;
                wide.push_back(c);
            }
            characters = wide.size();
            text = utf16_to_utf8(wide);
        } else {
            text.assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), size));
            characters = text.size();
        }
        // A path of MAX_PATH characters or more is ignored, and the default directory stays in
        // use.
        if (characters < MAX_PATH) directory = text;
    }
    RegCloseKey(key);
}

} // namespace

void DebugLog::init(const DebugLogConfig& config, const std::string& log_name, const std::string& backup_name)
{
    std::lock_guard<ProcessMutex> guard(lock_);
    close_log();
    config_ = config;
    // Logging is switched on again by the last statement, so if a step in between throws, the log
    // stays off instead of running with half its settings.
    enabled_ = false;
    max_size_ = 0x100000;
    file_flags_ = 0x08000000;
    directory_ = "c:\\";
    DWORD on = 0;
    read_number(config.wide_calls, "DebugLogSwitch", on);
    read_number(config.wide_calls, "DebugLogMaxSize", max_size_);
    read_number(config.wide_calls, "DebugLogFileFlag", file_flags_);
    read_directory(config, directory_);
    size_low_ = size_high_ = 0;
    // The log file may already hold lines from an earlier run, so its size is asked for at the
    // first write that has to check the limit.
    size_unknown_ = true;
    log_path_.clear();
    backup_path_.clear();
    path_combine(directory_, log_name, log_path_);
    path_combine(directory_, backup_name, backup_path_);
    enabled_ = on != 0;
}

void DebugLog::term()
{
    std::lock_guard<ProcessMutex> guard(lock_);
    close_log();
    enabled_ = false;
}

void DebugLog::print(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

// One log line: the local time, the process and thread ids and the message with its own line end, cut to
// `chars` characters. The message is text here; it goes in as an argument, never as a format.
std::u16string DebugLogLine(std::size_t chars, const std::u16string& message)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return format_wide_n(chars, u"%02d/%02d %02d:%02d:%02d.%03d,%010ld,%010ld,%s", now.wMonth, now.wDay, now.wHour,
                         now.wMinute, now.wSecond, now.wMilliseconds, GetCurrentProcessId(), GetCurrentThreadId(),
                         message.c_str());
}

void DebugLog::vprint(const char16_t* format, va_list args)
{
    if (!enabled_) return;
    // The configured sizes include a terminator and the formatter is given the count without it:
    // 264 allows 263 message characters here, and 1300 allows 1299 for the whole line below.
    std::u16string message = format_wide(config_.message_chars - 1, format, args);
    append(DebugLogLine(config_.line_chars - 1, message));
}

void DebugLog::append(const std::u16string& line)
{
    // The lock is taken here and not in write, so a caller that already holds it can call write
    // directly.
    std::lock_guard<ProcessMutex> guard(lock_);
    write(line);
}

bool DebugLog::open_log()
{
    if (log_path_.empty()) return false;
    // OPEN_ALWAYS keeps the content of an existing file; the seek below then makes new lines
    // follow the old ones.
    HANDLE file = CreateFileA(log_path_.c_str(), GENERIC_READ | GENERIC_WRITE, config_.first_open_share, nullptr,
                              OPEN_ALWAYS, kNormalFileAttribute | file_flags_, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // INVALID_SET_FILE_POINTER can also be the low half of a real position in a large file, so
    // only a nonzero last error makes it a failure.
    if (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
        CloseHandle(file);
        return false;
    }
    file_ = file;
    return true;
}

void DebugLog::close_log()
{
    if (file_) CloseHandle(file_);
    file_ = nullptr;
}

// Makes the current log the backup and starts an empty one. The log must be closed first, because
// it is opened without delete sharing and could not be renamed, and the old backup must go because
// MoveFileA does not replace an existing file. On failure file_ stays null and the line that
// caused the rotation is dropped.
bool DebugLog::DebugLogRotate()
{
    close_log();
    DeleteFileA(backup_path_.c_str());
    if (!MoveFileA(log_path_.c_str(), backup_path_.c_str())) return false;
    HANDLE file = CreateFileA(log_path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              kNormalFileAttribute | file_flags_, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    file_ = file;
    size_low_ = size_high_ = 0;
    return true;
}

void DebugLog::write(const std::u16string& line)
{
    if (!enabled_) return;
    std::vector<BYTE> bytes;
    bytes.reserve(line.size() * 2);
    for (char16_t c : line) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    auto length = static_cast<DWORD>(bytes.size());
    if (!file_ && !open_log()) return;
    // A limit of 0 switches the size check off, and the file then grows without rotation.
    if (max_size_ != 0) {
        if (size_unknown_) {
            DWORD high = 0;
            DWORD low = GetFileSize(file_, &high);
            if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
                close_log();
                return;
            }
            size_low_ = low;
            size_high_ = high;
            size_unknown_ = false;
        }
        // Added in 64 bits so the sum cannot wrap. With the default limit of 1048576 and 1048500
        // bytes in the file, a line of 76 bytes still fits, while one of 78 rotates first. A line
        // longer than the limit itself is still written whole to the new file.
        std::uint64_t end = std::uint64_t{size_low_} + length;
        if (size_high_ != 0 || end > 0xFFFFFFFFu || end > max_size_) {
            if (!DebugLogRotate()) return;
        }
    }
    DWORD written = 0;
    if (WriteFile(file_, bytes.data(), length, &written, nullptr) && written == length) {
        std::uint64_t sum = std::uint64_t{size_low_} + length;
        size_low_ = static_cast<DWORD>(sum);
        // Carries an overflow of the low half into the high half.
        size_high_ += static_cast<DWORD>(sum >> 32);
    } else {
        close_log();
    }
}

// The log is created at the first call, so it can be used whatever the order in which other static
// objects are set up.
DebugLog& library_debug_log()
{
    static DebugLog log;
    return log;
}

void DebugLogInit(const char* log_name, const char* backup_name)
{
    library_debug_log().init(kDriverLogConfig, log_name ? log_name : "", backup_name ? backup_name : "");
}

void DebugLogInit(const char16_t* log_name, const char16_t* backup_name)
{
    library_debug_log().init(kAccessLibLogConfig, log_name ? utf16_to_utf8(log_name) : std::string(),
                             backup_name ? utf16_to_utf8(backup_name) : std::string());
}

void DebugLogTerm() { library_debug_log().term(); }

void DebugLogPrint(const char16_t* format, ...) noexcept
{
    DebugLog& log = library_debug_log();
    // Leaves before any formatting is done while the log is off.
    if (!log.enabled()) return;
    va_list args;
    va_start(args, format);
    // Destructors log through here: a line that cannot be made or written is dropped.
    try {
        log.vprint(format, args);
    } catch (...) {
    }
    va_end(args);
}

void DebugLogWrite(const char16_t* line)
{
    // The text is written as given, without time or ids, and a null pointer counts as an empty
    // line.
    library_debug_log().append(line ? std::u16string(line) : std::u16string());
}
