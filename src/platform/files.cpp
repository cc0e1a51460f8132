/*
 * Implements the platform's file calls on POSIX descriptors. Paths pass through map_path, failures
 * become last-error codes through win32_error_from_errno or missing_path_error, and open files
 * travel as FileObject handles. Share modes are emulated with locks on marker bytes: open_file
 * tests and takes them, MoveFileA tests the one that denies deletion, and closing the descriptor
 * drops them. The wide-character variants convert to UTF-8 and call the narrow ones. Where a call
 * can fail halfway, errno is saved before any cleanup, because the cleanup may overwrite it.
 */
#include "platform/files.h"

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/usbscan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Share-mode bookkeeping: every handle holds shared open-file-description locks on marker bytes far
// beyond any data: one per access it has and one per access it denies to others.
constexpr off_t kMarkerBase = 0x7FFFFFFF00000000LL;
// Markers work in pairs: opening for read conflicts with a held kDenyRead, and refusing to share
// reads conflicts with a held kAccessRead; writing works alike. kDenyDelete has no access partner
// and is tested by MoveFileA.
constexpr off_t kAccessRead = kMarkerBase + 0;
constexpr off_t kAccessWrite = kMarkerBase + 1;
constexpr off_t kDenyRead = kMarkerBase + 2;
constexpr off_t kDenyWrite = kMarkerBase + 3;
constexpr off_t kDenyDelete = kMarkerBase + 4;

// Makes testing the markers and then taking them one step among the threads of this process;
// without it two conflicting opens could both pass the test.
std::mutex& share_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Asks, without locking anything, whether a write lock on the byte would be refused. Markers are
// held as read locks, so a write probe collides with any of them, except those of the same open
// file description. If the query itself fails, the marker counts as free.
bool marker_held_elsewhere(int fd, off_t offset)
{
    // The empty braces matter: open-file-description lock commands require l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

// Takes a read lock, so several handles can hold the same marker at once. The lock belongs to the
// open file description and lasts until that is closed.
bool hold_marker(int fd, off_t offset)
{
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    int rc;
    do {
        rc = fcntl(fd, F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Owns the descriptor, and its destructor releases the share markers by closing it. access_ keeps
// the rights the caller asked for, because the descriptor may be open read-write for a handle that
// asked only to read; read and write therefore check access_ themselves.
class FileObject : public HandleObject {
public:
    FileObject(int fd, DWORD access) : fd_(fd), access_(access) {}
    ~FileObject() override { ::close(fd_); }

    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override
    {
        if (done) *done = 0;
        if (!(access_ & GENERIC_READ)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        DWORD total = 0;
        auto* bytes = static_cast<unsigned char*>(buffer);
        // Goes on after short reads until the buffer is full or the file ends. With 30 bytes left
        // and a size of 100, the first pass gets 30, the next gets 0, and the call succeeds with
        // *done at 30. Reading at the end of the file thus succeeds with 0 bytes.
        while (total < size) {
            ssize_t n = ::read(fd_, bytes + total, size - total);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                SetLastError(win32_error_from_errno(errno));
                // The bytes moved before the error are still reported, as the file position has
                // already advanced past them.
                if (done) *done = total;
                return FALSE;
            }
            if (n == 0) break;
            total += static_cast<DWORD>(n);
        }
        if (done) *done = total;
        return TRUE;
    }

    BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override
    {
        if (done) *done = 0;
        if (!(access_ & GENERIC_WRITE)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        DWORD total = 0;
        auto* bytes = static_cast<const unsigned char*>(buffer);
        while (total < size) {
            ssize_t n = ::write(fd_, bytes + total, size - total);
            if (n < 0 && errno == EINTR) continue;
            // A write that accepts 0 bytes counts as a failure too, otherwise the loop would never
            // end; errno says nothing in that case, so a fixed code is used.
            if (n <= 0) {
                SetLastError(n < 0 ? win32_error_from_errno(errno) : ERROR_WRITE_FAULT);
                if (done) *done = total;
                return FALSE;
            }
            total += static_cast<DWORD>(n);
        }
        if (done) *done = total;
        return TRUE;
    }

    int fd() const { return fd_; }

private:
    int fd_;
    DWORD access_;
};

// Which of the two "not found" errors a missing path gives: its folder missing, or only the file. Allocates
// nothing (the folder's name is taken in a buffer of its own), so cleanup paths may call it.
DWORD missing_path_error(std::string_view path)
{
    auto slash = path.find_last_of('/');
    // Without a slash, or with the only one at the front, the folder is the current or the root
    // directory, so only the file can be missing. For "/a/b.txt" the slash is at 2 and "/a" is
    // examined below.
    if (slash == std::string_view::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    char parent[PATH_MAX];
    if (slash >= sizeof parent) return ERROR_PATH_NOT_FOUND;
    std::memcpy(parent, path.data(), slash);
    parent[slash] = 0;
    struct stat st {};
    if (::stat(parent, &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// Opens first and judges afterwards, because directory check and share markers both need a
// descriptor. The order is: open or create, refuse directories, test and take the markers,
// truncate, wrap in a FileObject. Until the wrapping each failure path must close fd itself.
HANDLE open_file(const std::string& windows_path, DWORD access, DWORD share, DWORD disposition)
{
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = map_path(windows_path);
    int flags = O_CLOEXEC;
    // No O_TRUNC for CREATE_ALWAYS: emptying the file has to wait until the share test has passed,
    // or a refused open would already have destroyed its content. OPEN_EXISTING and
    // TRUNCATE_EXISTING add no flag, so a missing file fails with ENOENT.
    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    default: break;
    }
    // Asked before the open, since afterwards a file just created looks like one that was there
    // before.
    bool existed = ::access(path.c_str(), F_OK) == 0;
    // Read-write whenever possible: the share markers need a descriptor open for reading.
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_RDWR, 0666);
    } while (fd < 0 && errno == EINTR);
    // A caller that does not want to write gets a second try read-only. EISDIR is in the list so
    // that a directory can reach the check below.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EISDIR) && !(access & GENERIC_WRITE)) {
        do {
            fd = ::open(path.c_str(), flags | O_RDONLY, 0666);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        int error = errno;
        SetLastError(error == ENOENT ? missing_path_error(path) : win32_error_from_errno(error));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    {
        std::lock_guard<std::mutex> guard(share_mutex());
        // Tests both directions: what this caller wants against what others deny, and what it
        // denies against what others have. If a first handle reads and shares only reading, it
        // holds kAccessRead, kDenyWrite and kDenyDelete; a later open for writing meets
        // kDenyWrite, and a later reader that shares nothing meets kAccessRead.
        bool conflict = ((access & GENERIC_READ) && marker_held_elsewhere(fd, kDenyRead)) ||
                        ((access & GENERIC_WRITE) && marker_held_elsewhere(fd, kDenyWrite)) ||
                        (!(share & FILE_SHARE_READ) && marker_held_elsewhere(fd, kAccessRead)) ||
                        (!(share & FILE_SHARE_WRITE) && marker_held_elsewhere(fd, kAccessWrite));
        if (conflict) {
            ::close(fd);
            if (!existed) ::unlink(path.c_str());
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        // Taken only after all tests passed, so a refused open leaves no marker that could block
        // others.
        if (access & GENERIC_READ) hold_marker(fd, kAccessRead);
        if (access & GENERIC_WRITE) hold_marker(fd, kAccessWrite);
        if (!(share & FILE_SHARE_READ)) hold_marker(fd, kDenyRead);
        if (!(share & FILE_SHARE_WRITE)) hold_marker(fd, kDenyWrite);
        if (!(share & FILE_SHARE_DELETE)) hold_marker(fd, kDenyDelete);
    }
    // From here on the share test has passed and the content may go.
    if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
        if (::ftruncate(fd, 0) != 0) {
            DWORD error = win32_error_from_errno(errno);
            ::close(fd);
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    auto* file = new (std::nothrow) FileObject(fd, access);
    if (!file) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // For these two dispositions ERROR_ALREADY_EXISTS accompanies a valid handle. Callers must
    // judge success by the handle, not by the last error.
    bool reports_existing = disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS;
    SetLastError(reports_existing && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return static_cast<HandleObject*>(file);
}

bool is_device_name(std::string_view path) { return path.size() > 4 && path.substr(0, 4) == "\\\\.\\"; }

} // namespace

// Knows only the error number, so ENOENT becomes "file not found"; callers that have the path use
// missing_path_error to tell a missing folder apart. Numbers without a case, such as ENAMETOOLONG,
// end as ERROR_GEN_FAILURE.
DWORD win32_error_from_errno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOSPC: return 112; // ERROR_DISK_FULL
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
    }
}

HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void*, DWORD disposition, DWORD flags, HANDLE)
{
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string_view name(path);
    // Device names leave the file path here, before any mapping. The share mode is not passed on
    // to the device, and `flags` has no effect on ordinary files.
    if (is_device_name(name)) return usb::open_device(utf8_to_utf16(name), access, disposition, flags);
    return open_file(std::string(name), access, share, disposition);
}

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE template_file)
{
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A device name makes a round trip: narrowed here, then widened again in CreateFileA.
    std::string narrow = utf16_to_utf8(path);
    return CreateFileA(narrow.c_str(), access, share, security, disposition, flags, template_file);
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distance_high, DWORD method)
{
    FileObject* file = handle_object_as<FileObject>(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is sign-extended, so -10 moves backwards. With one, the low
    // half must be taken as unsigned or its sign bit would flood the upper half: high 1 and low -1
    // give 0x1FFFFFFFF.
    std::int64_t offset = distance_high ? ((static_cast<std::int64_t>(*distance_high) << 32) |
                                           static_cast<std::uint32_t>(distance))
                                        : static_cast<std::int64_t>(distance);
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    off_t position = ::lseek(file->fd(), static_cast<off_t>(offset), whence);
    if (position < 0) {
        SetLastError(errno == EINVAL ? 131 /* ERROR_NEGATIVE_SEEK */ : win32_error_from_errno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (distance_high) *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(position) >> 32);
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER. Clearing the last error
    // is what lets a caller tell that case from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

DWORD GetFileSize(HANDLE handle, DWORD* high)
{
    FileObject* file = handle_object_as<FileObject>(handle);
    if (!file) return INVALID_FILE_SIZE;
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) {
        SetLastError(win32_error_from_errno(errno));
        return INVALID_FILE_SIZE;
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (high) *high = static_cast<DWORD>(size >> 32);
    // Cleared for the same reason as in SetFilePointer: a low half of 0xFFFFFFFF is a possible
    // size as well as the failure value.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE handle)
{
    FileObject* file = handle_object_as<FileObject>(handle);
    if (!file) return FALSE;
    // The new length is the handle's current position, so callers move there first. A position
    // beyond the end extends the file with zero bytes, and the position itself does not change.
    off_t position = ::lseek(file->fd(), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->fd(), position) != 0) {
        SetLastError(win32_error_from_errno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(const char* path)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Mapped into a buffer of its own: removing a temporary file must not depend on memory that may have
    // run out.
    char mapped[PATH_MAX];
    // Fails when the mapped path does not fit the buffer; the resulting code is the general
    // failure, as the translation has no case for ENAMETOOLONG.
    if (!map_path(path, mapped, sizeof mapped)) {
        SetLastError(win32_error_from_errno(ENAMETOOLONG));
        return FALSE;
    }
    if (::unlink(mapped) != 0) {
        SetLastError(errno == ENOENT ? missing_path_error(mapped) : win32_error_from_errno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesA(const char* path)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string mapped = map_path(path);
    struct stat info {};
    if (::stat(mapped.c_str(), &info) != 0) {
        SetLastError(errno == ENOENT ? missing_path_error(mapped) : win32_error_from_errno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    // Only two answers are given: anything that is not a directory is "normal". stat follows
    // symbolic links, so a link reports what it points to.
    return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetFileAttributesW(const char16_t* path)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesA(utf16_to_utf8(path).c_str());
}

BOOL DeleteFileW(const char16_t* path)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // On the stack for the same reason as the buffer in DeleteFileA: the wide variant has to work
    // without allocating as well.
    char narrow[PATH_MAX];
    if (!utf16_to_utf8(std::u16string_view(path), narrow, sizeof narrow)) {
        SetLastError(win32_error_from_errno(ENAMETOOLONG));
        return FALSE;
    }
    return DeleteFileA(narrow);
}

// Probes the source for a delete-denying handle, then tries three ways in turn: link and unlink,
// an exclusive rename, and a checked plain rename. Each later way runs only when the one before is
// reported as unsupported.
BOOL MoveFileA(const char* from, const char* to)
{
    if (!from || !to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string source = map_path(from);
    std::string target = map_path(to);
    // A file that some handle holds open without delete sharing cannot be moved.
    int fd;
    // O_NONBLOCK keeps the probe from hanging on a pipe without a writer. A failed open is not
    // reported here; for a missing source the link call below yields the error.
    do {
        fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        bool held;
        {
            std::lock_guard<std::mutex> guard(share_mutex());
            // This descriptor is a fresh open file description without markers, so a lock found
            // here belongs to another handle, be it in this process or another.
            held = marker_held_elsewhere(fd, kDenyDelete);
        }
        ::close(fd);
        if (held) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    }
    // link + unlink refuses an existing target, as the platform's move does.
    if (::link(source.c_str(), target.c_str()) == 0) {
        // When the old name cannot be removed, the new one is taken back, so that a failed move
        // does not leave the file under two names.
        if (::unlink(source.c_str()) != 0) {
            int error = errno;
            ::unlink(target.c_str());
            SetLastError(win32_error_from_errno(error));
            return FALSE;
        }
        return TRUE;
    }
    int error = errno;
    if (error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOSYS) {
        // No hard link here (a directory, or a file system without them): rename, which must not
        // replace an existing target either.
        error = 0;
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
        error = errno;
        // The exclusive flag is not supported here, so the target is looked up before a plain
        // rename. lstat does not follow links, which makes a dangling symbolic link count as an
        // existing target.
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
            struct stat st {};
            if (::lstat(target.c_str(), &st) == 0) {
                error = EEXIST;
            } else if (::rename(source.c_str(), target.c_str()) == 0) {
                return TRUE;
            } else {
                error = errno;
            }
        }
    }
    // An existing target is reported as ERROR_ALREADY_EXISTS here, while win32_error_from_errno
    // would give ERROR_FILE_EXISTS.
    SetLastError(error == EEXIST ? ERROR_ALREADY_EXISTS
                 : error == ENOENT ? missing_path_error(source)
                                   : win32_error_from_errno(error));
    return FALSE;
}

BOOL MoveFileW(const char16_t* from, const char16_t* to)
{
    if (!from || !to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return MoveFileA(utf16_to_utf8(from).c_str(), utf16_to_utf8(to).c_str());
}

// Builds names from up to three prefix characters, a hexadecimal number and ".tmp": "scan" and
// 0x1A2B give "sca1A2B.tmp". `out` receives the name as combined from the caller's directory; the
// mapped form serves only to create the file. `out` must have room for the name and its
// terminator.
UINT GetTempFileNameA(const char* directory, const char* prefix, UINT unique, char* out)
{
    if (!directory || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string stem = prefix ? std::string(prefix).substr(0, 3) : std::string();
    // Shared by all threads and seeded from the process id, so that concurrent processes tend to
    // start at different numbers and collide less.
    static std::atomic<std::uint32_t> next{static_cast<std::uint32_t>(::getpid()) * 7919u};
    for (int attempt = 0; attempt < 0x10000; ++attempt) {
        UINT number = unique ? unique : (next++ & 0xFFFFu);
        // 0 is the failure result, so it cannot serve as a number.
        if (number == 0) continue;
        char hex[8];
        // The mask limits the text to four digits, which fits the buffer. A larger `unique` is
        // returned in full although only its low 16 bits show: 0x12345 gives "2345".
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(number & 0xFFFFu));
        std::string name;
        if (!path_combine(std::string_view(directory), stem + hex + ".tmp", name)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // With a number from the caller the name is only composed; no file is created and an
        // existing one is not noticed.
        if (unique) {
            std::copy(name.begin(), name.end(), out);
            out[name.size()] = 0;
            return unique;
        }
        std::string mapped = map_path(name);
        // O_EXCL makes creation itself the test for a free name, so two callers cannot be given
        // the same one. The empty file stays behind to reserve it.
        int fd = ::open(mapped.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            std::copy(name.begin(), name.end(), out);
            out[name.size()] = 0;
            return number;
        }
        if (errno == EINTR) {
            // An interrupted open does not use up an attempt, though the retry takes the next
            // number.
            --attempt;
            continue;
        }
        // Only a taken name is worth another try; other errors, such as a missing folder, would
        // repeat for each number.
        if (errno != EEXIST) {
            SetLastError(errno == ENOENT ? missing_path_error(mapped) : win32_error_from_errno(errno));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

UINT GetTempFileNameW(const char16_t* directory, const char16_t* prefix, UINT unique, char16_t* out)
{
    if (!directory || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char name[MAX_PATH];
    // Kept in a variable so that the pointer passed below stays valid during the call. A null
    // prefix is handed on as null.
    std::string prefix8 = prefix ? utf16_to_utf8(prefix) : std::string();
    UINT number = GetTempFileNameA(utf16_to_utf8(directory).c_str(), prefix ? prefix8.c_str() : nullptr, unique, name);
    if (number == 0)
        return 0;
    std::u16string wide = utf8_to_utf16(name);
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = 0;
    return number;
}

DWORD GetTempPathA(DWORD size, char* out)
{
    const char* variable = std::getenv("TMPDIR");
    // An unset or empty variable falls back to "/tmp", so back() below always has a character to
    // look at.
    std::string directory = variable && *variable ? variable : "/tmp";
    if (directory.back() != '/' && directory.back() != '\\')
        directory.push_back('/');
    // If the buffer is absent or too small, nothing is written and the result is the size needed
    // with the terminator; on success it is the length without it. For "/tmp/" a size of 5 returns
    // 6, and a size of 6 returns 5.
    if (!out || size < directory.size() + 1)
        return static_cast<DWORD>(directory.size() + 1);
    std::copy(directory.begin(), directory.end(), out);
    out[directory.size()] = 0;
    return static_cast<DWORD>(directory.size());
}

namespace {

// Writes all n bytes; false with errno set when the descriptor refuses them.
bool write_all(int fd, const unsigned char* data, std::size_t n)
{
    while (n > 0) {
        ssize_t k = ::write(fd, data, n);
        if (k < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so ENOSPC is filled in below to give the caller
        // something to translate.
        if (k <= 0) {
            if (k == 0)
                errno = ENOSPC;
            return false;
        }
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

} // namespace

// Copies in chunks through one buffer. Everything that can refuse the copy without harm is checked
// before the target is opened, since opening may empty it. After that, errors are collected in
// `error`, and a single exit closes both files and removes the partial target.
BOOL CopyFileExA(const char* from, const char* to, LPPROGRESS_ROUTINE progress, void* data, BOOL* cancel,
                 DWORD flags)
{
    if (!from || !to || !*from || !*to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string source_path = map_path(from);
    std::string target_path = map_path(to);
    int source;
    do {
        source = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (source < 0 && errno == EINTR);
    if (source < 0) {
        SetLastError(errno == ENOENT ? missing_path_error(source_path) : win32_error_from_errno(errno));
        return FALSE;
    }
    struct stat source_stat {};
    if (::fstat(source, &source_stat) != 0 || S_ISDIR(source_stat.st_mode)) {
        // source_stat starts zeroed, so after a failed fstat the directory test is false and errno
        // is used. The code is computed before close, which could change errno.
        DWORD error = S_ISDIR(source_stat.st_mode) ? ERROR_ACCESS_DENIED : win32_error_from_errno(errno);
        ::close(source);
        SetLastError(error);
        return FALSE;
    }
    struct stat target_stat {};
    if (::stat(target_path.c_str(), &target_stat) == 0) {
        DWORD error = ERROR_SUCCESS;
        // Compares device and inode, not names, so hard links and symbolic links to the source are
        // recognised too. Opening such a target with O_TRUNC would wipe the data about to be
        // copied.
        if (target_stat.st_dev == source_stat.st_dev && target_stat.st_ino == source_stat.st_ino)
            error = ERROR_SHARING_VIOLATION;
        else if (flags & COPY_FILE_FAIL_IF_EXISTS)
            error = ERROR_FILE_EXISTS;
        else if (S_ISDIR(target_stat.st_mode))
            error = ERROR_ACCESS_DENIED;
        if (error != ERROR_SUCCESS) {
            ::close(source);
            SetLastError(error);
            return FALSE;
        }
    }
    // O_EXCL repeats the existence test at the open itself, covering a target that appears after
    // the stat above.
    int create = (flags & COPY_FILE_FAIL_IF_EXISTS) ? O_EXCL : O_TRUNC;
    int target;
    do {
        target = ::open(target_path.c_str(), O_WRONLY | O_CREAT | create | O_CLOEXEC, 0666);
    } while (target < 0 && errno == EINTR);
    if (target < 0) {
        DWORD error = errno == ENOENT ? missing_path_error(target_path) : win32_error_from_errno(errno);
        ::close(source);
        SetLastError(error);
        return FALSE;
    }

    // Only a regular file this copy made or emptied is removed again after a failure.
    struct stat made {};
    const bool removable = ::fstat(target, &made) == 0 && S_ISREG(made.st_mode);
    // Fixed at the start and used only for progress. The loop reads to the real end of the file,
    // so `done` can differ from it if the source changes size meanwhile.
    const LARGE_INTEGER total = source_stat.st_size;
    LARGE_INTEGER done = 0;
    DWORD error = ERROR_SUCCESS;
    bool quiet = progress == nullptr;
    // Returns false when the copy must stop. PROGRESS_QUIET ends the callbacks but not the copy;
    // cancel and stop are treated alike, so both lose the partial target.
    auto report = [&](DWORD reason) {
        if (quiet)
            return true;
        DWORD answer = progress(total, done, total, done, 1, reason, nullptr, nullptr, data);
        if (answer == PROGRESS_QUIET)
            quiet = true;
        if (answer == PROGRESS_CANCEL || answer == PROGRESS_STOP) {
            error = ERROR_REQUEST_ABORTED;
            return false;
        }
        return true;
    };
    // 1 MiB, which also sets how often progress is reported and the cancel flag is looked at: with
    // full reads, a 2.5 MiB file gives three chunk reports after the initial one.
    constexpr std::size_t chunk = std::size_t(1) << 20;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[chunk]);
    if (!buffer)
        error = ERROR_NOT_ENOUGH_MEMORY;
    else if (report(CALLBACK_STREAM_SWITCH)) {
        for (;;) {
            // Polled before each read and independent of the callback, so a caller without one can
            // still cancel.
            if (cancel && *cancel) {
                error = ERROR_REQUEST_ABORTED;
                break;
            }
            ssize_t n = ::read(source, buffer.get(), chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = win32_error_from_errno(errno);
                break;
            }
            if (n == 0)
                break;
            if (!write_all(target, buffer.get(), static_cast<std::size_t>(n))) {
                error = win32_error_from_errno(errno);
                break;
            }
            done += n;
            if (!report(CALLBACK_CHUNK_FINISHED))
                break;
        }
    }
    ::close(source);
    // Closing can bring up a delayed write error, which must fail the copy. An earlier error takes
    // precedence, and EINTR is ignored because the data was already handed over.
    if (::close(target) != 0 && error == ERROR_SUCCESS && errno != EINTR)
        error = win32_error_from_errno(errno);
    if (error != ERROR_SUCCESS) {
        if (removable)
            ::unlink(target_path.c_str());
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileA(const char* from, const char* to, BOOL fail_if_exists)
{
    // Passes neither callback nor cancel flag, so the copy runs until it is complete or fails.
    return CopyFileExA(from, to, nullptr, nullptr, nullptr, fail_if_exists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

} // namespace platform
