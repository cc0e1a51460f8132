// Read-ahead and write-back buffers over a storage.
//
// They turn the byte and line accesses of codecs into few calls on the decorated storage: requests at
// least as large as the buffer bypass it in both directions, and moves inside the buffered window never
// touch the decorated storage. A buffer whose allocation failed has buffer_size() 0 and passes every request
// straight through; the stage that made it decides whether that is a failure.
//
// InputStorageBuffer keeps the decorated storage standing at the end of its window; close() puts it back
// at the logical position, so a reader that takes the storage back finds it right after the bytes consumed.
// OutputStorageBuffer keeps the decorated storage at the start of its pending bytes; flush() (also from
// close(), positioning and the destructor) writes them and leaves the storage at the logical position.
#pragma once

#include <climits>
#include <memory>

#include "core/StreamDecorator.h"

// Mix-in of storages whose buffer size a stage may set after they were made.
class Bufferable {
public:
    virtual ~Bufferable() = default;
    virtual int buffer_size() = 0;
    // Replaces the buffer with one of n bytes; returns the size in effect (n unless allocation failed).
    virtual int set_buffer_size(int n) = 0;
    // Hands pending bytes to the decorated storage; true when all were taken.
    virtual bool flush() = 0;
};

// The plain read-ahead buffer: tell() is the decorated storage's, backward moves stop at the start of the
// buffered window, close() drops the link.
class InputStreamBuffer : public StreamDecorator<InputStorage>, public Bufferable {
public:
    InputStreamBuffer(InputStorage* storage, int capacity);
    InputStreamBuffer(const InputStreamBuffer&) = delete;
    InputStreamBuffer& operator=(const InputStreamBuffer&) = delete;

    int get() override
    {
        if (pos_ < end_)
            return buffer_[pos_++ - start_];
        unsigned char c;
        return fill(&c, 1) == 1 ? c : -1;
    }
    int read(unsigned char* buf, int n) override { return buf ? fill(buf, n) : 0; }
    int skip(int n) override { return fill(nullptr, n); }
    int move(int delta) override;
    // Drops the link and the buffered bytes; the decorated storage stays where the buffer left it.
    void close() override
    {
        link_ = nullptr;
        empty_window_at(pos_);
    }
    // Forwarded; the window is emptied at where the storage then stands.
    bool rewind() override;
    bool to_end() override;
    int seek(int pos) override;
    int seek_end(int delta) override;
    bool eof() override { return InputStorage::eof(); }
    bool unget() override { return move(-1) == -1; }

    int buffer_size() override { return capacity_; }
    int set_buffer_size(int n) override;
    bool flush() override { return true; }

protected:
    // Copies (or, without dst, passes over) up to n bytes; the count.
    int fill(unsigned char* dst, int n);
    void empty_window_at(int p) { pos_ = start_ = end_ = p; }
    void empty_window_at_link() { empty_window_at(link_ ? link_->tell() : 0); }

    std::unique_ptr<unsigned char[]> buffer_;
    int pos_ = 0;   // logical position in the decorated storage
    int end_ = 0;   // one past the last buffered byte; the decorated storage stands here
    int start_ = 0; // position of buffer_[0]
    int capacity_ = 0;
};

// The buffer with its own logical position: tell(), move() and close() as InputStorageBuffer; rewind,
// to_end and seek forward to the decorated storage.
class MovableInputStreamBuffer : public InputStreamBuffer {
public:
    using InputStreamBuffer::InputStreamBuffer;
    int tell() override { return pos_; }
    int move(int delta) override;
    // Puts the decorated storage at the logical position; the buffer stays linked.
    void close() override;
};

// The buffer the source stages create.
class InputStorageBuffer : public MovableInputStreamBuffer {
public:
    using MovableInputStreamBuffer::MovableInputStreamBuffer;
    bool rewind() override;
    bool to_end() override;
    int seek(int pos) override;
    int seek_end(int delta) override;
};

class OutputStorageBuffer : public StreamDecorator<OutputStorage>, public Bufferable {
public:
    OutputStorageBuffer(OutputStorage* storage, int capacity);
    OutputStorageBuffer(const OutputStorageBuffer&) = delete;
    OutputStorageBuffer& operator=(const OutputStorageBuffer&) = delete;
    // Flushes; a failure here is seen by the owner as the decorated storage's position.
    ~OutputStorageBuffer() override;

    void close() override { flush(); }
    int put(int byte) override
    {
        if (end_ > start_ && pos_ - start_ < capacity_ && pos_ < INT_MAX) {
            buffer_[pos_ - start_] = static_cast<unsigned char>(byte);
            if (++pos_ > end_)
                end_ = pos_;
            raise_known(pos_);
            return byte & 0xff;
        }
        unsigned char c = static_cast<unsigned char>(byte);
        return core(&c, 1, false) == 1 ? c : -1;
    }
    int write(const unsigned char* buf, int n) override { return n > 0 && buf ? core(buf, n, false) : 0; }
    // Passes n bytes; bytes beyond the end of the data become zeros, existing bytes keep their values.
    int skip(int n) override { return n > 0 ? core(nullptr, n, true) : 0; }
    int tell() override { return pos_; }
    // The decorated storage's size; pending bytes are not counted (flushed_size counts them).
    int size() override { return StreamDecorator<OutputStorage>::size(); }
    bool rewind() override;
    bool to_end() override;
    // Clamped to the known size; moves inside the pending window touch nothing else.
    int move(int delta) override;
    int seek(int pos) override { return OutputStorage::seek(pos); }
    int seek_end(int delta) override { return OutputStorage::seek_end(delta); }
    // Flushes first, so the input storage sees every byte written.
    InputStorage* create_input_storage() override;
    // Steps back one byte; when that byte was the last one written and is still pending, it is dropped.
    bool unput() override;
    // Flushes and returns the decorated storage's size.
    virtual int flushed_size();

    int buffer_size() override { return capacity_; }
    int set_buffer_size(int n) override;
    bool flush() override;

private:
    bool pending() const { return end_ > start_; }
    int core(const unsigned char* src, int n, bool zeros);
    void raise_known(int p)
    {
        if (p > known_size_)
            known_size_ = p;
    }

    std::unique_ptr<unsigned char[]> buffer_;
    int pos_ = 0;
    int end_ = 0;   // one past the last pending byte
    int start_ = 0; // position of buffer_[0]; the decorated storage stands here while bytes are pending
    int capacity_ = 0;
    int known_size_ = 0;
};
