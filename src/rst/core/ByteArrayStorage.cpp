#include "core/ByteArrayStorage.h"

#include <climits>
#include <cstring>
#include <new>

#include "core/StoragePosition.h"

// ---- ByteArrayOutputStorage ----

ByteArrayOutputStorage::ByteArrayOutputStorage(unsigned char* data, int capacity)
    : current_(data), begin_(data), limit_(data ? data + (capacity > 0 ? capacity : 0) : nullptr), high_(data)
{
}

int ByteArrayOutputStorage::put(int byte)
{
    if (!current_ || current_ >= limit_)
        return -1;
    *current_++ = static_cast<unsigned char>(byte);
    if (current_ > high_)
        high_ = current_;
    return byte & 0xff;
}

int ByteArrayOutputStorage::write(const unsigned char* buf, int n)
{
    if (!current_ || !buf)
        return 0;
    if (n > limit_ - current_)
        n = static_cast<int>(limit_ - current_);
    if (n <= 0)
        return n < 0 ? 0 : n;
    std::memcpy(current_, buf, n);
    current_ += n;
    if (current_ > high_)
        high_ = current_;
    return n;
}

int ByteArrayOutputStorage::skip(int n)
{
    if (!current_ || n <= 0)
        return 0;
    if (n > limit_ - current_)
        n = static_cast<int>(limit_ - current_);
    unsigned char* to = current_ + n;
    if (to > high_) {
        unsigned char* from = current_ > high_ ? current_ : high_;
        std::memset(from, 0, to - from);
        high_ = to;
    }
    current_ = to;
    return n;
}

bool ByteArrayOutputStorage::rewind()
{
    if (!current_)
        return false;
    current_ = begin_;
    return true;
}

bool ByteArrayOutputStorage::to_end()
{
    if (!current_)
        return false;
    current_ = high_;
    return true;
}

int ByteArrayOutputStorage::move(int delta)
{
    if (!current_)
        return 0;
    long long off = current_ - begin_;
    long long t = rst_clamp(off + delta, 0, high_ - begin_);
    current_ = begin_ + t;
    return static_cast<int>(t - off);
}

int ByteArrayOutputStorage::seek(int pos)
{
    if (!current_)
        return 0;
    long long t = rst_clamp(pos, 0, high_ - begin_);
    current_ = begin_ + t;
    return static_cast<int>(t);
}

int ByteArrayOutputStorage::seek_end(int delta)
{
    if (!current_)
        return 0;
    long long size = high_ - begin_;
    long long t = rst_clamp(size + delta, 0, size);
    current_ = begin_ + t;
    return static_cast<int>(t - size);
}

InputStorage* ByteArrayOutputStorage::create_input_storage()
{
    return new (std::nothrow) ByteArrayInputStorage(begin_, limit_);
}

// ---- ByteArrayInputStorage ----

ByteArrayInputStorage::ByteArrayInputStorage(const unsigned char* data, int length)
    : current_(data), begin_(data), end_(data ? data + (length > 0 ? length : 0) : nullptr), data_(data),
      length_(data && length > 0 ? length : 0)
{
}

ByteArrayInputStorage::ByteArrayInputStorage(const unsigned char* begin, const unsigned char* end)
    : ByteArrayInputStorage(begin, begin && end > begin && end - begin <= INT_MAX ? static_cast<int>(end - begin) : 0)
{
}

ByteArrayInputStorage::ByteArrayInputStorage(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return;
    // One byte at least, so that an empty vector still gives an open storage.
    owned_.reset(new (std::nothrow) unsigned char[bytes.size() ? bytes.size() : 1]);
    if (!owned_)
        return;
    if (!bytes.empty())
        std::memcpy(owned_.get(), bytes.data(), bytes.size());
    data_ = current_ = begin_ = owned_.get();
    length_ = static_cast<int>(bytes.size());
    end_ = begin_ + length_;
}

int ByteArrayInputStorage::get()
{
    if (!current_ || current_ >= end_)
        return -1;
    return *current_++;
}

int ByteArrayInputStorage::read(unsigned char* buf, int n)
{
    if (!current_ || !buf)
        return 0;
    if (n > end_ - current_)
        n = static_cast<int>(end_ - current_);
    if (n <= 0)
        return 0;
    std::memcpy(buf, current_, n);
    current_ += n;
    return n;
}

int ByteArrayInputStorage::move(int delta)
{
    if (!current_)
        return 0;
    long long off = current_ - begin_;
    long long t = rst_clamp(off + delta, 0, end_ - begin_);
    current_ = begin_ + t;
    return static_cast<int>(t - off);
}

bool ByteArrayInputStorage::rewind()
{
    if (!current_)
        return false;
    current_ = begin_;
    return true;
}

bool ByteArrayInputStorage::to_end()
{
    if (!current_)
        return false;
    current_ = end_;
    return true;
}

int ByteArrayInputStorage::seek(int pos)
{
    if (!current_)
        return 0;
    long long t = rst_clamp(pos, 0, end_ - begin_);
    current_ = begin_ + t;
    return static_cast<int>(t);
}

int ByteArrayInputStorage::seek_end(int delta)
{
    if (!current_)
        return 0;
    long long size = end_ - begin_;
    long long t = rst_clamp(size + delta, 0, size);
    current_ = begin_ + t;
    return static_cast<int>(t - size);
}
