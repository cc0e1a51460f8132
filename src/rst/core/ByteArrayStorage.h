// Storages over a caller's bytes.
//
// ByteArrayOutputStorage writes into a caller's fixed area and never touches a byte beyond it: writes and
// skips are cut at the area's limit. ByteArrayInputStorage reads a caller's bytes in place, or its own copy
// of a byte vector. Positions never leave the data: seek_end beyond the end stops at the end.
#pragma once

#include <memory>
#include <vector>

#include "core/InputStorage.h"
#include "core/OutputStorage.h"

class ByteArrayOutputStorage : public OutputStorage {
public:
    // The area stays the caller's and must outlive the storage.
    ByteArrayOutputStorage(unsigned char* data, int capacity);

    bool closed() override { return current_ == nullptr; }
    void close() override { current_ = begin_ = limit_ = high_ = nullptr; }
    // -1 when the area is full.
    int put(int byte) override;
    // Cut at the area's limit; returns the bytes stored.
    int write(const unsigned char* buf, int n) override;
    // Cut at the area's limit; bytes passed beyond the end of the data become zeros, bytes inside keep theirs.
    int skip(int n) override;
    int tell() override { return static_cast<int>(current_ - begin_); }
    int size() override { return static_cast<int>(high_ - begin_); }
    bool rewind() override;
    bool to_end() override;
    int move(int delta) override;
    int seek(int pos) override;
    // Clamped to 0..size(); returns the applied delta.
    int seek_end(int delta) override;
    // A ByteArrayInputStorage over the whole area (its full capacity); the caller owns it.
    InputStorage* create_input_storage() override;

private:
    unsigned char* current_;
    unsigned char* begin_;
    unsigned char* limit_;
    unsigned char* high_; // one past the highest byte written or skipped
};

class ByteArrayInputStorage : public InputStorage {
public:
    // Reads the caller's bytes in place; they must outlive the storage.
    ByteArrayInputStorage(const unsigned char* data, int length);
    ByteArrayInputStorage(const unsigned char* begin, const unsigned char* end);
    // Reads its own copy of the vector's bytes.
    explicit ByteArrayInputStorage(const std::vector<unsigned char>& bytes);
    ByteArrayInputStorage(const ByteArrayInputStorage&) = delete;
    ByteArrayInputStorage& operator=(const ByteArrayInputStorage&) = delete;

    bool closed() override { return current_ == nullptr; }
    // The owned copy, if any, stays until destruction.
    void close() override { current_ = begin_ = end_ = nullptr; }
    int get() override;
    int read(unsigned char* buf, int n) override;
    int skip(int n) override { return move(n); }
    int tell() override { return static_cast<int>(current_ - begin_); }
    int move(int delta) override;
    int size() override { return static_cast<int>(end_ - begin_); }
    bool rewind() override;
    bool to_end() override;
    int seek(int pos) override;
    // Clamped to 0..size(); returns the applied delta.
    int seek_end(int delta) override;

private:
    const unsigned char* current_ = nullptr;
    const unsigned char* begin_ = nullptr;
    const unsigned char* end_ = nullptr;
    const unsigned char* data_ = nullptr;
    int length_ = 0;
    std::unique_ptr<unsigned char[]> owned_;
};
