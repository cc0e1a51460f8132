// The process-wide status object of the raster library.
//
// Every failure and warning is reported to RstStatusHolder as an int code and a text of the fixed
// shape "Class::method()" or "Class::method() - detail". The holder tells the messager (silent by
// default), stores the code as the last code and, for codes <= 0, tells the observer, whose default
// throws RstStatus. Codes above 1 are warnings and are only recorded. Each shared library that carries
// the raster library has its own holder. The last code is kept per thread: a pipeline runs on the thread
// that reads it, and two pipelines on two threads each see only their own reports.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/process_mutex.h"

// Status codes (1 = success; <= 0 errors; > 1 warnings).
enum RstStatusCode : int {
    RST_OK = 1,
    RST_FAILURE = 0,
    RST_NO_MEMORY = -1,
    RST_INVALID_ARGUMENT = -2,
    RST_UNSUPPORTED_INPUT = -3,
    RST_TABLE_NUMBER = -4,
    RST_NOT_SUPPORTED = -5,
    RST_FILE_OPEN = -10,
    RST_IO = -11,
    RST_NOT_THIS_FORMAT = -12,
    RST_INCONSISTENT = -13,
    RST_FILE_SYSTEM = -15,
    RST_CANNOT_SEEK = -16,
    RST_UNSUPPORTED_OPTION = -50,
    RST_CPU_NOT_SUPPORTED = -51,
    RST_NO_RESOLUTION = -100,
    RST_OBJECT_LIST = -105,
    RST_NO_WIDTH = -201,
    RST_NO_LENGTH = -202,
    RST_BITS_CONFLICT = -203,
    RST_PHOTOMETRIC_CONFLICT = -204,
    RST_PAGE_BEYOND_LAST = -206,
    RST_HEADER_CONVERSION = -303,
    RST_COLOR_TYPE = -304,
    RST_TILE_LINK = -305,
    RST_WARN_DATA_ENDED = 3,
    RST_WARN_RESYNC = 4,
    RST_WARN_REPAIRED = 13,
    RST_WARN_PASSED_OVER = 14,
    RST_WARN_NO_RESOLUTION = 100,
    RST_WARN_LINE_EOL = 201,        // a fax line met an EOL inside it; decoding went on after it
    RST_WARN_LINE_END_MARKER = 202, // a fax strip's end marker came before its last line
    RST_WARN_STRIP_ADJUSTED = 202,  // the same number, a TIFF writer's header warning (RstRowCode.h)
    RST_WARN_BITS_REPAIRED = 203,
    RST_WARN_PHOTOMETRIC_REPAIRED = 204,
};

// The status exception: thrown by value by the default observer, carrying the code.
struct RstStatus {
    int code;
};

class RstObserver {
public:
    virtual ~RstObserver() = default;
    // The default throws RstStatus{code}.
    virtual int notify(const void* subject, const int& code, const char* message);
    // A new default observer; -1 "RstObserver::create()" and null when it cannot be allocated.
    static RstObserver* create();
};

class RstMessager {
public:
    virtual ~RstMessager() = default;
    // The default does nothing.
    virtual int notify(const void* subject, const int& code, const char* message);
    // A new default messager; -1 "RstMessager::create()" and null when it cannot be allocated.
    static RstMessager* create();
};

// The process-wide unnamed mutex kept in a static object, recursive for its owning thread.
class RstMutex {
public:
    RstMutex() = default;
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // The platform handle is closed at unload; nothing to do with the stand-in.
    void close() {}

private:
    platform::ProcessMutex mutex_;
};

// Holds an RstMutex for its own lifetime, waiting without a time limit.
class RstMutexLock {
public:
    explicit RstMutexLock(RstMutex& m) : m_(m) { m_.lock(); }
    ~RstMutexLock() { m_.unlock(); }
    RstMutexLock(const RstMutexLock&) = delete;
    RstMutexLock& operator=(const RstMutexLock&) = delete;

private:
    RstMutex& m_;
};

class RstStatusHolder {
public:
    static constexpr int format_count = 14;
    // Indices of format_enabled.
    enum Format {
        FORMAT_TIFF = 0, FORMAT_TIFF_JBIG_T43 = 1, FORMAT_TIFF_JBIG_T85 = 2, FORMAT_TIFF_MRC = 3,
        FORMAT_JPEG = 4, FORMAT_EXIF = 5, FORMAT_BMP = 6, FORMAT_PNG = 7, FORMAT_EDMICS_MMR = 8,
        FORMAT_EDMICS_RLC = 9, FORMAT_SUN_RASTER = 10, FORMAT_CALS = 11, FORMAT_PDF = 12, FORMAT_GIF = 13,
    };

    // The holder, made on the first call; null when it (or its observer or messager) could not be allocated,
    // and then tried again on the next call.
    static RstStatusHolder* instance();

    // Messager, then the last code, then (code <= 0) the observer. Returns code, or what a returning
    // observer answers for an error.
    int report(const void* subject, int& code, const char* message);

    // Stores a new last code and returns the previous one, without telling messager or observer.
    int exchange_code(int new_code);

    // Installs an observer or messager (the holder owns it) and returns the previous one, which now
    // belongs to the caller (to put back later, or delete). For callers that must not unwind (tests,
    // boundaries that record instead of throwing).
    RstObserver* set_observer(RstObserver* observer);
    RstMessager* set_messager(RstMessager* messager);

    // A copy of the 14 format switches taken now.
    void copy_format_enabled(unsigned char out[format_count]) const;

    RstObserver* observer = nullptr;
    RstMessager* messager = nullptr;
    // The last code of the calling thread.
    static thread_local int code;
    unsigned char format_enabled[format_count];

private:
    RstStatusHolder();
};

// The process-wide status mutex.
RstMutex& rst_status_mutex();

// The reporting sequence every operation uses: reports code with the literal text through the holder
// (nothing when there is no holder) and returns the code as the observer left it. With the default
// observer an error does not return.
int rst_report(int code, const char* message, const void* subject = nullptr);

// The same for places that must not unwind (destructors, flushes run by destructors): an exception the
// observer raises is caught here, so the code stays recorded as the last code and nothing escapes.
int rst_report_nothrow(int code, const char* message, const void* subject = nullptr) noexcept;

// Holds back every report made on this thread while it lives (scopes nest): nothing reaches the messager or
// the observer and the last code stays, so an error returns its code instead of unwinding. For reading data
// whose damage only means "not this format", such as the TIFF structure inside a JPEG's Exif segment.
class RstQuietReports {
public:
    RstQuietReports();
    ~RstQuietReports();
    RstQuietReports(const RstQuietReports&) = delete;
    RstQuietReports& operator=(const RstQuietReports&) = delete;
    static bool active();
};

// The calling thread's last code, or 1 when there is no holder.
int rst_last_code();

// Whether a step that reported `code` delivered rows that are not the file's: an error, data that ended
// (3) or broke off (4), or a fax line that lost its place (201, 202). A transfer stops at such a row; a
// decoded object delivers blank rows from it on.
bool rst_rows_not_from_data(int code);

// How many errors (codes <= 0) this thread has reported so far (held-back reports do not count). A create
// compares it across its run to tell a failure that has been reported from one that still has to be.
unsigned long long rst_error_count();

// The save-and-restore idiom around a sub-step whose warnings must not outlive it. The scope begins with the
// last code and the row code (RstRowCode.h) cleared and puts back both as it found them, so that a header
// warning saved with it comes back as a header warning, not as a row's fault.
class RstStatusScope {
public:
    RstStatusScope();
    // Reads the last code c; when c > 0 the saved code is put back. Returns c either way.
    int finish();
    // For a stage that pulls a whole stream, where a source that reported an error and then returned 0
    // has failed rather than ended: reads the last code c; when nothing was reported since the scope began
    // (c is 1) the saved code is put back, otherwise c (a warning or an error) stays. Returns c.
    int settle();

private:
    void restore(RstStatusHolder* holder);

    int saved_;
    int saved_row_;
};
