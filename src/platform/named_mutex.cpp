#include "platform/named_mutex.h"

#include "platform/clock.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr DWORD kPollMs = 10;

int retry_flock(int fd, int operation)
{
    int rc;
    do rc = flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}

std::string file_name(std::string name)
{
    for (const char* space : {"Global\\", "Local\\"})
        if (name.rfind(space, 0) == 0) {
            name.erase(0, std::char_traits<char>::length(space));
            break;
        }
    for (char& c : name)
        if (c == '\\' || c == '/') c = '_';
    return name;
}

int open_lock_file(const std::string& path)
{
    int fd;
    do fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

class MutexObject : public HandleObject {
public:
    MutexObject(int presence, int owner) : presence_(presence), owner_(owner) {}
    ~MutexObject() override
    {
        // Closing the descriptors drops both locks; a holder that never released leaves its mark,
        // so the next taker sees an abandoned mutex.
        close(owner_);
        close(presence_);
    }

    DWORD wait(DWORD timeout_ms) override
    {
        if (owned_) return WAIT_OBJECT_0;
        if (timeout_ms == INFINITE) {
            if (retry_flock(owner_, LOCK_EX) != 0) return failed();
        } else {
            std::uint64_t start = current_clock().now_ms();
            for (;;) {
                if (retry_flock(owner_, LOCK_EX | LOCK_NB) == 0) break;
                if (errno != EWOULDBLOCK) return failed();
                std::uint64_t waited = current_clock().now_ms() - start;
                if (waited >= timeout_ms) return WAIT_TIMEOUT;
                current_clock().sleep_ms(static_cast<DWORD>(std::min<std::uint64_t>(kPollMs, timeout_ms - waited)));
            }
        }
        owned_ = true;
        char mark = 0;
        bool abandoned = pread(owner_, &mark, 1, 0) == 1 && mark == '1';
        mark = '1';
        if (pwrite(owner_, &mark, 1, 0) != 1) {
            // The mark only tells a later taker about abandonment; the mutex is held either way.
        }
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }

    BOOL release()
    {
        if (!owned_) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        char mark = '0';
        if (pwrite(owner_, &mark, 1, 0) != 1) {
            // As above: a stale mark would only make the next wait report WAIT_ABANDONED.
        }
        owned_ = false;
        retry_flock(owner_, LOCK_UN);
        return TRUE;
    }

private:
    DWORD failed()
    {
        SetLastError(win32_error_from_errno(errno));
        return WAIT_FAILED;
    }

    int presence_;
    int owner_;
    bool owned_ = false;
};

} // namespace

std::string runtime_directory()
{
    if (const char* dir = std::getenv("SCAN_RUNTIME_DIR"); dir && *dir) return dir;
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return std::string(dir) + "/scanner";
    return "/tmp/scanner-" + std::to_string(getuid());
}

HANDLE CreateMutexA(void*, BOOL initial_owner, const char* name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string directory = runtime_directory();
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(win32_error_from_errno(errno));
        return nullptr;
    }
    std::string base = directory + "/" + file_name(name);
    int presence = open_lock_file(base + ".mutex");
    if (presence < 0) {
        SetLastError(win32_error_from_errno(errno));
        return nullptr;
    }
    int owner = open_lock_file(base + ".owner");
    if (owner < 0) {
        DWORD error = win32_error_from_errno(errno);
        close(presence);
        SetLastError(error);
        return nullptr;
    }
    // No other handle holds a lock on the presence file: this open makes the mutex. The exclusive
    // lock is then weakened to the shared one that every handle holds; a second maker slipping in
    // between is harmless because taking the mutex is decided on the owner file.
    bool existed = retry_flock(presence, LOCK_EX | LOCK_NB) != 0;
    if (retry_flock(presence, LOCK_SH) != 0) {
        DWORD error = win32_error_from_errno(errno);
        close(owner);
        close(presence);
        SetLastError(error);
        return nullptr;
    }
    auto* mutex = new (std::nothrow) MutexObject(presence, owner);
    if (!mutex) {
        close(owner);
        close(presence);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (initial_owner && !existed) mutex->wait(0);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return static_cast<HandleObject*>(mutex);
}

BOOL ReleaseMutex(HANDLE handle)
{
    auto* mutex = handle_object_as<MutexObject>(handle);
    if (!mutex) return FALSE;
    return mutex->release();
}

} // namespace platform
