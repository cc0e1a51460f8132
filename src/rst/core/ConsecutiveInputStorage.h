// EmptyInputStorage holds no bytes. ConsecutiveInputStorage reads a list of input storages one after another
// as one storage: its size is the sum of the parts' sizes and positions run across them. The parts stay the
// caller's (never closed or freed here); each is read from where it stands when first reached, and rewound
// whenever reading moves on to it later.
#pragma once

#include <vector>

#include "core/InputStorage.h"

class EmptyInputStorage : public InputStorage {
public:
    bool closed() override { return false; }
    int get() override { return -1; }
    int read(unsigned char*, int) override { return 0; }
    int skip(int) override { return 0; }
    int tell() override { return 0; }
    int move(int) override { return 0; }
    int size() override { return 0; }
    bool rewind() override { return true; }
    bool to_end() override { return true; }
    int seek(int) override { return 0; }
    int seek_end(int) override { return 0; }
};

class ConsecutiveInputStorage : public InputStorage {
public:
    // Null entries are left out.
    explicit ConsecutiveInputStorage(const std::vector<InputStorage*>& parts);
    ConsecutiveInputStorage(const ConsecutiveInputStorage&) = delete;
    ConsecutiveInputStorage& operator=(const ConsecutiveInputStorage&) = delete;

    bool closed() override { return current_ >= parts_.size(); }
    // Ends reading; no part is closed.
    void close() override { current_ = parts_.size(); }
    int get() override;
    int read(unsigned char* buf, int n) override;
    int skip(int n) override { return move(n); }
    int tell() override;
    int move(int delta) override;
    int size() override;
    bool rewind() override;
    bool to_end() override;

private:
    bool at_marker() const { return current_ + 1 == parts_.size(); }
    void next()
    {
        ++current_;
        parts_[current_]->rewind();
    }

    size_t current_ = 0;
    std::vector<InputStorage*> parts_; // the last entry is always &end_marker_
    EmptyInputStorage end_marker_;
};
