#include "core/RstStatus.h"

#include "core/RstQuietLook.h"
#include "core/RstRowCode.h"

#include <algorithm>
#include <new>

int RstObserver::notify(const void*, const int& code, const char*)
{
    throw RstStatus{code};
}

int RstMessager::notify(const void*, const int& code, const char*)
{
    return code;
}

RstObserver* RstObserver::create()
{
    RstObserver* o = new (std::nothrow) RstObserver;
    if (!o)
        rst_report(RST_NO_MEMORY, "RstObserver::create()");
    return o;
}

RstMessager* RstMessager::create()
{
    RstMessager* m = new (std::nothrow) RstMessager;
    if (!m)
        rst_report(RST_NO_MEMORY, "RstMessager::create()");
    return m;
}

RstMutex& rst_status_mutex()
{
    static RstMutex mutex;
    return mutex;
}

namespace {
// Set once the holder exists; a holder that could not be made is tried again on the next call. While it is
// being built, reports from the default creators find no holder and are skipped, so no second holder can be
// made.
RstStatusHolder* g_holder = nullptr;
bool g_holder_building = false;
} // namespace

thread_local int RstStatusHolder::code = RST_OK;

namespace {
// The row code (RstRowCode.h), and whether this thread reports a header warning now.
thread_local int t_row_code = RST_OK;
thread_local bool t_header_warning = false;
} // namespace

RstStatusHolder::RstStatusHolder()
{
    std::fill(format_enabled, format_enabled + format_count, 1);
}

RstStatusHolder* RstStatusHolder::instance()
{
    RstMutexLock lock(rst_status_mutex());
    if (!g_holder && !g_holder_building) {
        g_holder_building = true;
        RstStatusHolder* h = new (std::nothrow) RstStatusHolder;
        if (h) {
            h->observer = RstObserver::create();
            h->messager = RstMessager::create();
            // Without its observer the holder would let every error return as if it were a warning: it is
            // not made until both can be.
            if (!h->observer || !h->messager) {
                delete h->observer;
                delete h->messager;
                delete h;
                h = nullptr;
            }
        }
        g_holder = h;
        g_holder_building = false;
    }
    return g_holder;
}

int RstStatusHolder::report(const void* subject, int& c, const char* message)
{
    if (messager)
        messager->notify(subject, c, message);
    code = c;
    if (!t_header_warning)
        t_row_code = c;
    if (c <= 0 && observer)
        return observer->notify(subject, c, message);
    return c;
}

int RstStatusHolder::exchange_code(int new_code)
{
    int old = code;
    code = t_row_code = new_code;
    return old;
}

RstObserver* RstStatusHolder::set_observer(RstObserver* o)
{
    RstObserver* old = observer;
    observer = o;
    return old;
}

RstMessager* RstStatusHolder::set_messager(RstMessager* m)
{
    RstMessager* old = messager;
    messager = m;
    return old;
}

void RstStatusHolder::copy_format_enabled(unsigned char out[format_count]) const
{
    std::copy(format_enabled, format_enabled + format_count, out);
}

namespace {
thread_local int g_quiet_depth = 0;
thread_local int g_quiet_held = RST_OK; // the first error held back since the innermost quiet look began
thread_local unsigned long long g_error_count = 0;
} // namespace

RstQuietReports::RstQuietReports()
{
    ++g_quiet_depth;
}

RstQuietReports::~RstQuietReports()
{
    --g_quiet_depth;
}

RstQuietLook::RstQuietLook() : outer_held_(g_quiet_held)
{
    g_quiet_held = RST_OK;
}

RstQuietLook::~RstQuietLook()
{
    // An error this look held back is one an enclosing look held back too.
    if (outer_held_ != RST_OK || g_quiet_held == RST_OK)
        g_quiet_held = outer_held_;
}

int RstQuietLook::held_error() const
{
    return g_quiet_held;
}

bool RstQuietReports::active()
{
    return g_quiet_depth > 0;
}

int rst_report(int code, const char* message, const void* subject)
{
    if (RstQuietReports::active()) {
        if (code <= 0 && g_quiet_held == RST_OK)
            g_quiet_held = code;
        return code;
    }
    if (code <= 0)
        ++g_error_count;
    RstStatusHolder* h = RstStatusHolder::instance();
    if (!h)
        return code;
    int c = code;
    return h->report(subject, c, message);
}

int rst_report_nothrow(int code, const char* message, const void* subject) noexcept
{
    try {
        return rst_report(code, message, subject);
    } catch (const RstStatus& s) {
        return s.code;
    } catch (...) {
        return code;
    }
}

unsigned long long rst_error_count()
{
    return g_error_count;
}

int rst_last_code()
{
    RstStatusHolder* h = RstStatusHolder::instance();
    return h ? h->code : RST_OK;
}

int rst_last_row_code()
{
    return RstStatusHolder::instance() ? t_row_code : RST_OK;
}

int rst_exchange_row_code(int code)
{
    const int old = t_row_code;
    t_row_code = code;
    return old;
}

int rst_report_header_warning(int code, const char* message)
{
    struct Marked {
        Marked() { t_header_warning = true; }
        ~Marked() { t_header_warning = false; }
    } marked;
    return rst_report(code, message);
}

bool rst_rows_not_from_data(int code)
{
    return code <= 0 || code == RST_WARN_DATA_ENDED || code == RST_WARN_RESYNC || code == RST_WARN_LINE_EOL ||
           code == RST_WARN_LINE_END_MARKER;
}

RstStatusScope::RstStatusScope()
{
    RstStatusHolder* h = RstStatusHolder::instance();
    saved_row_ = t_row_code;
    saved_ = h ? h->exchange_code(RST_OK) : RST_OK;
}

void RstStatusScope::restore(RstStatusHolder* holder)
{
    holder->exchange_code(saved_);
    t_row_code = saved_row_;
}

int RstStatusScope::finish()
{
    RstStatusHolder* h = RstStatusHolder::instance();
    if (!h)
        return RST_OK;
    int c = h->code;
    if (c > 0)
        restore(h);
    return c;
}

int RstStatusScope::settle()
{
    RstStatusHolder* h = RstStatusHolder::instance();
    if (!h)
        return RST_OK;
    int c = h->code;
    if (c == RST_OK)
        restore(h);
    return c;
}
