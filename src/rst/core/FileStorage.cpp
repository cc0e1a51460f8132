/*
 * Reads and writes files straight through POSIX descriptor calls, with the kernel's file offset as
 * the only record of the position. The low-level wrappers at the top serve the shared loops and
 * positioning helpers of PosixStorage, on which both storages build. Offsets are computed in 64
 * bits and checked against INT_MAX before they are narrowed to the int results. A closed storage
 * holds descriptor -1, on which the system calls fail, so its operations come back with their
 * failure values.
 */
#include "core/FileStorage.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

long long PosixLowLevelIO::io_read(int fd, unsigned char* buf, long long n)
{
    for (;;) {
        ssize_t k = ::read(fd, buf, static_cast<size_t>(n));
        // EINTR means the signal came before any byte was transferred, so repeating the call
        // neither loses nor doubles data.
        if (k < 0 && errno == EINTR)
            continue;
        return k;
    }
}

long long PosixLowLevelIO::io_write(int fd, const unsigned char* buf, long long n)
{
    for (;;) {
        ssize_t k = ::write(fd, buf, static_cast<size_t>(n));
        if (k < 0 && errno == EINTR)
            continue;
        return k;
    }
}

long long PosixLowLevelIO::io_seek(int fd, long long offset, int whence)
{
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int PosixLowLevelIO::io_open(const char* path, int flags, int mode)
{
    for (;;) {
        // O_CLOEXEC keeps the descriptor from leaking into a program started by exec.
        int fd = ::open(path, flags | O_CLOEXEC, mode);
        if (fd < 0 && errno == EINTR)
            continue;
        return fd;
    }
}

void PosixLowLevelIO::io_close(int fd)
{
    // A close interrupted by a signal has released the descriptor on Linux; retrying could close another.
    ::close(fd);
}

long long PosixLowLevelIO::io_size(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

namespace {

// Positioning shared by both file storages; all arithmetic in 64 bits, results kept within 0..INT_MAX.

int file_tell(long long off)
{
    // A failed offset stays -1, so that it can be told from position 0.
    return off < 0 ? -1 : rst_clamp_position(off);
}

int file_size(long long end)
{
    return rst_clamp_position(end);
}

} // namespace

// ---- FileInputStorage ----

FileInputStorage::FileInputStorage(const char* path)
{
    if (!open(path))
        throw FileBase::file_open_error("FileInputStorage::FileInputStorage()");
}

FileInputStorage::~FileInputStorage() { close_descriptor(); }

bool FileInputStorage::open(const char* path)
{
    close();
    // The name is set before the file is tried, so name() gives the requested path even when
    // opening fails.
    name_ = path ? path : "";
    close_descriptor();
    known_end_ = -1;
    if (!path)
        return false;
    fd_ = io_open(path, O_RDONLY, 0);
    if (fd_ < 0)
        return false;
    long long end = end_offset();
    // A file whose size is unknown or does not fit an int is closed again, which leaves closed()
    // true for the caller.
    if (end < 0 || end > INT_MAX) {
        close_descriptor();
        return false;
    }
    known_end_ = end;
    return true;
}

int FileInputStorage::get()
{
    unsigned char c;
    return io_read(fd_, &c, 1) == 1 ? c : -1;
}

int FileInputStorage::read(unsigned char* buf, int n)
{
    if (n <= 0 || !buf)
        return 0;
    return read_all(buf, n);
}

int FileInputStorage::tell() { return file_tell(offset()); }

int FileInputStorage::move(int delta) { return move_clamped(delta); }

int FileInputStorage::size() { return file_size(end_offset()); }

bool FileInputStorage::rewind() { return seek_start(); }

bool FileInputStorage::to_end() { return seek_to_end(); }

int FileInputStorage::seek(int pos)
{
    // Within the size last seen, one lseek is enough and no status call is made. With known_end_
    // at 100, seek(40) takes this path; seek(150) asks for the size again and, if the file has
    // grown to 120 bytes, stops at 120 and remembers that.
    if (pos >= 0 && pos <= known_end_)
        return io_seek(fd_, pos, SEEK_SET) < 0 ? 0 : pos;
    long long end = end_offset();
    if (end < 0)
        return 0;
    known_end_ = end;
    // A negative position stops at the start, as a move there would.
    long long target = rst_clamp(pos, 0, end);
    if (target > INT_MAX || io_seek(fd_, target, SEEK_SET) < 0)
        return 0;
    return static_cast<int>(target);
}

int FileInputStorage::seek_end(int delta)
{
    long long end = end_offset();
    if (end < 0)
        return 0;
    long long target = end + delta;
    if (target < 0)
        target = 0;
    if (target > INT_MAX || io_seek(fd_, target, SEEK_SET) < 0)
        return 0;
    // The result is the distance from the end after clamping: in a 100-byte file a delta of -130
    // stops at 0 and returns -100, and a delta of 5 returns 5. The failure result 0 looks the same
    // as standing exactly at the end.
    return static_cast<int>(target - end);
}

// ---- FileOutputStorage ----

FileOutputStorage::FileOutputStorage(const char* path)
{
    if (!open(path))
        throw FileBase::file_open_error("FileOutputStorage::FileOutputStorage()");
}

FileOutputStorage::~FileOutputStorage() { close_descriptor(); }

bool FileOutputStorage::open(const char* path)
{
    close();
    name_ = path ? path : "";
    close_descriptor();
    if (!path)
        return false;
    fd_ = io_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    return fd_ >= 0;
}

int FileOutputStorage::put(int byte)
{
    long long pos = offset();
    // The offset is asked for before each byte because a byte written at INT_MAX would push the
    // position out of the int range. A closed storage also stops here, with offset -1.
    if (pos < 0 || pos >= INT_MAX)
        return -1;
    unsigned char c = static_cast<unsigned char>(byte);
    return io_write(fd_, &c, 1) == 1 ? c : -1;
}

int FileOutputStorage::write(const unsigned char* buf, int n)
{
    if (n <= 0 || !buf)
        return 0;
    long long pos = offset();
    if (pos < 0 || pos >= INT_MAX)
        return 0;
    // Comparing with the room left avoids forming a sum that could overflow: at INT_MAX - 3 a
    // request for 10 bytes is cut to 3.
    if (n > INT_MAX - pos)
        n = static_cast<int>(INT_MAX - pos);
    return write_all(buf, n);
}

int FileOutputStorage::skip(int n)
{
    if (n < 1)
        return 0;
    long long pos = offset();
    long long end = end_offset();
    if (pos < 0 || end < 0 || pos >= INT_MAX)
        return 0;
    if (n > INT_MAX - pos)
        n = static_cast<int>(INT_MAX - pos);
    // At offset 8 in a 10-byte file, skip(5) gives target 13: bytes 8 and 9 stay, a zero is
    // written at 12, and 10 and 11 become the gap.
    long long target = pos + n;
    if (target <= end)
        return io_seek(fd_, target, SEEK_SET) < 0 ? 0 : n;
    // Extending: one zero byte at the new last position; the gap behind the old end reads back as zeros and
    // the bytes before the old end are left as they are.
    if (io_seek(fd_, target - 1, SEEK_SET) < 0)
        return 0;
    unsigned char zero = 0;
    // If the write fails, the seek has still moved the offset to target - 1, hence n - 1.
    return io_write(fd_, &zero, 1) == 1 ? n : n - 1;
}

int FileOutputStorage::tell() { return file_tell(offset()); }

int FileOutputStorage::size() { return file_size(end_offset()); }

bool FileOutputStorage::rewind() { return seek_start(); }

bool FileOutputStorage::to_end() { return seek_to_end(); }

int FileOutputStorage::move(int delta) { return move_clamped(delta); }

InputStorage* FileOutputStorage::create_input_storage()
{
    // Opening by name gives the reader a descriptor and offset of its own, so reading does not
    // disturb the writer's position. The result is null when the object cannot be allocated.
    FileInputStorage* in = new (std::nothrow) FileInputStorage();
    if (in)
        in->open(name_);
    return in;
}
