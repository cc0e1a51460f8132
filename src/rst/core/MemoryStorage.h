// Storages over memory chunks.
//
// MemoryOutputStorage collects any amount of output in fixed-size chunks (8192 bytes in the library's own
// use); create_input_storage() gives a MemoryInputStorage that reads the same chunks in place. The chunks
// are shared through an RstCountedPtr (not atomic: all holders belong to one thread) and freed with the
// last holder, so an input storage stays readable after its output storage is gone, and bytes written after
// it was made become readable through it.
#pragma once

#include <memory>
#include <vector>

#include "core/InputStorage.h"
#include "core/OutputStorage.h"
#include "core/RstPtr.h"

class MemoryStorageChunks {
public:
    // No data yet.
    explicit MemoryStorageChunks(int chunk_size);
    // One chunk holding chunk_size bytes copied from initial (wraps a segment of chunk_size bytes); without
    // memory for it the record stays empty.
    MemoryStorageChunks(int chunk_size, const void* initial);
    MemoryStorageChunks(const MemoryStorageChunks&) = delete;
    MemoryStorageChunks& operator=(const MemoryStorageChunks&) = delete;
    virtual ~MemoryStorageChunks() = default;

    // Appends one chunk; null when memory runs out.
    unsigned char* add_chunk();
    void free_chunks();

    int chunk_size() const { return chunk_size_; }
    int chunk_count() const { return static_cast<int>(chunks_.size()); }
    unsigned char* chunk(int i) const { return chunks_[i].get(); }
    // One past the highest byte written.
    int length() const { return length_; }
    void raise_length(int p)
    {
        if (p > length_)
            length_ = p;
    }

private:
    std::vector<std::unique_ptr<unsigned char[]>> chunks_;
    int chunk_size_;
    int length_ = 0;
};

class MemoryOutputStorage : public OutputStorage {
public:
    explicit MemoryOutputStorage(int chunk_size = 8192);

    bool closed() override { return closed_; }
    // Marks the storage closed; the data stay and later writes still go in.
    void close() override { closed_ = true; }
    // -1 when a chunk cannot be added.
    int put(int byte) override;
    // Stops early (short count) when a chunk cannot be added; what was written stays intact.
    int write(const unsigned char* buf, int n) override;
    // Bytes inside the data keep their values; bytes beyond it become zeros.
    int skip(int n) override;
    int tell() override { return position_; }
    int size() override { return chunks_ ? chunks_->length() : 0; }
    bool rewind() override
    {
        position_ = 0;
        return true;
    }
    bool to_end() override
    {
        position_ = size();
        return true;
    }
    int move(int delta) override;
    // A MemoryInputStorage sharing these chunks; the caller owns it.
    InputStorage* create_input_storage() override;

    const RstCountedPtr<MemoryStorageChunks>& chunks() const { return chunks_; }

private:
    int store(const unsigned char* src, int n);

    int position_ = 0;
    bool closed_ = false;
    RstCountedPtr<MemoryStorageChunks> chunks_;
};

class MemoryInputStorage : public InputStorage {
public:
    explicit MemoryInputStorage(const RstCountedPtr<MemoryStorageChunks>& chunks) : chunks_(chunks) {}

    bool closed() override { return closed_; }
    void close() override { closed_ = true; }
    int get() override;
    int read(unsigned char* buf, int n) override;
    int skip(int n) override { return move(n); }
    int tell() override { return position_; }
    int move(int delta) override;
    int size() override { return chunks_ ? chunks_->length() : 0; }
    bool rewind() override
    {
        position_ = 0;
        return true;
    }
    bool to_end() override
    {
        position_ = size();
        return true;
    }

private:
    int position_ = 0;
    bool closed_ = false;
    RstCountedPtr<MemoryStorageChunks> chunks_;
};
