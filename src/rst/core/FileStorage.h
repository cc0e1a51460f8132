// Storages over files.
//
// FileInputStorage reads an existing file, FileOutputStorage creates or empties one and writes it. Both sit
// directly on the file descriptor and do not buffer: every get and put is one system call, so stages that
// move small pieces wrap them in InputStorageBuffer / OutputStorageBuffer. Bulk read and write move the
// whole block in as few calls as the kernel allows.
//
// Positions and sizes are 32-bit: an input file larger than INT_MAX bytes is refused at open, and an output
// file is never written or skipped past INT_MAX; such requests come back short instead of wrapping.
// The path constructors throw FileBase::file_open_error when the path cannot be opened; nothing else throws.
#pragma once

#include <stdexcept>
#include <string>

#include "core/InputStorage.h"
#include "core/OutputStorage.h"
#include "core/StoragePosition.h"

class FileBase {
public:
    // Thrown by the file storages' path constructors; what() names the constructor that failed.
    class file_open_error : public std::runtime_error {
    public:
        explicit file_open_error(const char* text) : std::runtime_error(text) {}
    };
};

// Descriptor calls that retry on EINTR. Results as the system calls' (-1 on failure).
class PosixLowLevelIO {
protected:
    static long long io_read(int fd, unsigned char* buf, long long n);
    static long long io_write(int fd, const unsigned char* buf, long long n);
    static long long io_seek(int fd, long long offset, int whence);
    static int io_open(const char* path, int flags, int mode);
    // The size of the open file, -1 when its status cannot be read.
    static long long io_size(int fd);
    static void io_close(int fd);
};

// The descriptor of an open file; -1 while closed.
class PosixLowLevelFile : public PosixLowLevelIO {
protected:
    int fd_ = -1;
};

// Transfer loops shared by the file storages: they go on until the count is done or a call returns 0 or
// less, and return what was transferred.
template <class File>
class PosixStorage : public File {
protected:
    int read_all(unsigned char* buf, int n)
    {
        int done = 0;
        while (done < n) {
            long long k = File::io_read(this->fd_, buf + done, n - done);
            if (k <= 0)
                break;
            done += static_cast<int>(k);
        }
        return done;
    }
    int write_all(const unsigned char* buf, int n)
    {
        int done = 0;
        while (done < n) {
            long long k = File::io_write(this->fd_, buf + done, n - done);
            if (k <= 0)
                break;
            done += static_cast<int>(k);
        }
        return done;
    }
    // Current offset, -1 on failure.
    long long offset() { return File::io_seek(this->fd_, 0, 1 /* SEEK_CUR */); }
    // End offset from the file's status, -1 on failure.
    long long end_offset() { return File::io_size(this->fd_); }
    // Moves by delta, the target clamped to 0..the end; the distance moved, 0 when positioning fails.
    int move_clamped(int delta)
    {
        if (delta == 0)
            return 0;
        long long old = offset();
        long long end = end_offset();
        if (old < 0 || end < 0)
            return 0;
        long long target = rst_clamp(old + delta, 0, rst_clamp_position(end));
        if (File::io_seek(this->fd_, target, 0 /* SEEK_SET */) < 0)
            return 0;
        return static_cast<int>(target - old);
    }
    bool seek_start() { return File::io_seek(this->fd_, 0, 0 /* SEEK_SET */) == 0; }
    bool seek_to_end()
    {
        long long end = end_offset();
        if (end < 0 || end > 0x7FFFFFFF)
            return false;
        return File::io_seek(this->fd_, end, 0 /* SEEK_SET */) == end;
    }
    void close_descriptor()
    {
        if (this->fd_ >= 0)
            File::io_close(this->fd_);
        this->fd_ = -1;
    }
};

class FileInputStorage : public PosixStorage<PosixLowLevelFile>, public InputStorage, public Namable {
public:
    // A closed storage with an empty name.
    FileInputStorage() = default;
    // Opens path as open() does; throws FileBase::file_open_error when it cannot.
    explicit FileInputStorage(const char* path);
    explicit FileInputStorage(const std::string& path) : FileInputStorage(path.c_str()) {}
    FileInputStorage(const FileInputStorage&) = delete;
    FileInputStorage& operator=(const FileInputStorage&) = delete;
    ~FileInputStorage() override;

    // Opens an existing regular-sized file read-only; false (and closed) when it cannot.
    bool open(const char* path);
    bool open(const std::string& path) { return open(path.c_str()); }

    bool closed() override { return fd_ < 0; }
    void close() override { close_descriptor(); }
    int get() override;
    int read(unsigned char* buf, int n) override;
    int skip(int n) override { return move(n); }
    int tell() override;
    // Clamped to 0..size(); 0 when positioning fails.
    int move(int delta) override;
    int size() override;
    bool rewind() override;
    bool to_end() override;
    // pos above size() becomes size(); 0 when positioning fails. The size is asked for only when pos lies
    // beyond the size last seen (an input file that shrinks while it is read is not followed).
    int seek(int pos) override;
    // Below the start becomes the start; a positive delta may stand beyond the end (reads then give nothing).
    int seek_end(int delta) override;

    std::string name() const override { return name_; }

private:
    std::string name_;
    // The file's size when last asked for.
    long long known_end_ = -1;
};

class FileOutputStorage : public OutputStorage, public PosixStorage<PosixLowLevelFile>, public Namable {
public:
    // Creates or empties path for writing (mode 0666 under the umask); throws FileBase::file_open_error
    // when it cannot.
    explicit FileOutputStorage(const char* path);
    explicit FileOutputStorage(const std::string& path) : FileOutputStorage(path.c_str()) {}
    FileOutputStorage(const FileOutputStorage&) = delete;
    FileOutputStorage& operator=(const FileOutputStorage&) = delete;
    ~FileOutputStorage() override;

    bool closed() override { return fd_ < 0; }
    void close() override { close_descriptor(); }
    int put(int byte) override;
    int write(const unsigned char* buf, int n) override;
    // Moves n bytes forward; bytes passed beyond the end of the file read back as zeros, bytes inside it keep
    // their values. Returns n, or less when the file could not be extended.
    int skip(int n) override;
    int tell() override;
    int size() override;
    bool rewind() override;
    bool to_end() override;
    int move(int delta) override;
    // A new FileInputStorage over this file's name (closed when it cannot be opened); the caller owns it.
    InputStorage* create_input_storage() override;

    std::string name() const override { return name_; }

private:
    bool open(const char* path);
    std::string name_;
};
