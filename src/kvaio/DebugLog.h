// Diagnostic log of the device-side libraries.
//
// Switched on and configured by four values under HKEY_LOCAL_MACHINE\Software\Korvale\Tessivar
// (DebugLogSwitch, DebugLogMaxSize, DebugLogFileFlag, DebugLogPath), read once at DebugLogInit.
// Each message becomes one UTF-16LE line "MM/DD hh:mm:ss.mmm,<pid>,<tid>,<message>" with the
// message's own line end; the file has a size limit, beyond which it becomes the one backup file
// and a new file starts. The log never fails its caller: a line that cannot be written is dropped.
//
// Each library that carries this source has its own log state. The wide-character DebugLogInit
// selects the device-access library's configuration (wide registry and file calls, 780-character
// messages, read-only sharing); the 8-bit one selects the driver's (264-character messages,
// read-and-write sharing).
#pragma once

#include "platform/handles.h"
#include "platform/process_mutex.h"

#include <cstdarg>
#include <cstddef>
#include <string>

struct DebugLogConfig {
    bool wide_calls;               // registry, path and file calls of wide characters
    std::size_t path_buffer_bytes; // DebugLogPath read buffer
    std::size_t message_chars;     // message buffer, terminator included
    std::size_t line_chars;        // line buffer, terminator included
    DWORD first_open_share;        // sharing when the log file is opened (not created by rotation)
};

extern const DebugLogConfig kDriverLogConfig;     // "WGTRACE.log" / "WGTRACE.bak"
extern const DebugLogConfig kAccessLibLogConfig;  // "scangate.log" / "scangate.bak"

class DebugLog {
public:
    DebugLog() = default;
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;
    ~DebugLog() { term(); }

    // Reads the registry values and builds the two paths (directory and file names, UTF-8).
    void init(const DebugLogConfig& config, const std::string& log_name, const std::string& backup_name);
    // Closes the log file; further lines are dropped until the next init.
    void term();

    void print(const char16_t* format, ...);
    void vprint(const char16_t* format, va_list args);
    // Appends one line under the log's lock.
    void append(const std::u16string& line);
    // Appends one line; the caller holds the log's lock.
    void write(const std::u16string& line);

    bool enabled() const { return enabled_; }
    DWORD max_size() const { return max_size_; }
    DWORD file_flags() const { return file_flags_; }
    const std::string& log_path() const { return log_path_; }
    const std::string& backup_path() const { return backup_path_; }

private:
    bool open_log();
    void close_log();
    bool DebugLogRotate();

    DebugLogConfig config_{};
    bool enabled_ = false;
    DWORD max_size_ = 0x100000;
    DWORD file_flags_ = 0x08000000;
    std::string directory_ = "c:\\";
    std::string log_path_;
    std::string backup_path_;
    HANDLE file_ = nullptr;
    DWORD size_low_ = 0;
    DWORD size_high_ = 0;
    bool size_unknown_ = true;
    platform::ProcessMutex lock_;
};

// The library's own log.
DebugLog& library_debug_log();

void DebugLogInit(const char* log_name, const char* backup_name);
void DebugLogInit(const char16_t* log_name, const char16_t* backup_name);
void DebugLogTerm();
void DebugLogPrint(const char16_t* format, ...) noexcept;
void DebugLogWrite(const char16_t* line);
// The line a message becomes: "MM/DD hh:mm:ss.mmm,<pid>,<tid>,<message>", cut to `chars` characters.
std::u16string DebugLogLine(std::size_t chars, const std::u16string& message);
