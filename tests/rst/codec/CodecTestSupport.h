// Stand-ins shared by the codec tests: a reader over prepared lines, a memory sink and a status
// recorder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/OutputStorage.h"
#include "core/RstRead.h"
#include "core/RstStatus.h"

namespace codec_test {

using Bytes = std::vector<unsigned char>;

// Delivers the given blocks one per read, then 0; row_bytes is the largest block unless given.
class BlockRead : public RstRead {
public:
    BlockRead(const RstHeader& h, std::vector<Bytes> blocks, int row_bytes = 0)
        : header_(h), blocks_(std::move(blocks)), row_bytes_(row_bytes)
    {
        // A row size of 0 asks for the largest block: blocks of 3, 8 and 5 bytes give 8.
        if (row_bytes_ == 0)
            for (const Bytes& b : blocks_)
                row_bytes_ = std::max<int>(row_bytes_, static_cast<int>(b.size()));
        // With no bytes to deliver the row size becomes 1, so a buffer sized from row_bytes()
        // isn't empty.
        if (row_bytes_ == 0)
            row_bytes_ = 1;
    }
    void header(RstHeader& out) override { out = header_; }
    // Copies a whole block without regard to row_bytes_, so an explicit row size must be at least
    // the largest block. Calls past the end count in reads too. An empty block also returns 0,
    // which a caller can't tell from the end.
    int read(unsigned char* line) override
    {
        ++reads;
        if (next_ >= blocks_.size())
            return 0;
        const Bytes& b = blocks_[next_++];
        std::copy(b.begin(), b.end(), line);
        return static_cast<int>(b.size());
    }
    // Starts again at the first block; reads keeps counting across resets.
    void reset() override
    {
        ++resets;
        next_ = 0;
    }
    int row_bytes() override { return row_bytes_; }

    int reads = 0;
    int resets = 0;

private:
    RstHeader header_;
    std::vector<Bytes> blocks_;
    std::size_t next_ = 0;
    int row_bytes_;
};

// Cuts a byte stream into blocks of at most n bytes.
inline std::vector<Bytes> blocks_of(const Bytes& data, std::size_t n)
{
    std::vector<Bytes> out;
    // Ten bytes with n = 4 give blocks of 4, 4 and 2; empty data gives none. n must be at least 1,
    // as it is the loop's step.
    for (std::size_t i = 0; i < data.size(); i += n)
        out.emplace_back(data.begin() + i, data.begin() + std::min(data.size(), i + n));
    return out;
}

inline RstHeader make_header(int width, int height, int bits, int samples, int encode_type)
{
    RstHeader h;
    h.width = width;
    h.height = height;
    h.bits_per_sample = bits;
    h.samples_per_pixel = samples;
    h.encode_type = encode_type;
    return h;
}

// A growable memory sink; `accept` limits how many further bytes it takes (-1: all).
class MemoryOutput : public OutputStorage {
public:
    bool closed() override { return closed_; }
    void close() override { closed_ = true; }
    // Goes through write(), so it is held to accept too. The byte comes back as 0 to 255, which
    // keeps 0xFF apart from the failure value -1.
    int put(int byte) override
    {
        unsigned char b = static_cast<unsigned char>(byte);
        return write(&b, 1) == 1 ? b : -1;
    }
    int write(const unsigned char* buf, int n) override
    {
        // With accept at 5, a write of 3 leaves 2, a write of 4 then takes only 2 and returns 2,
        // and later writes return 0.
        if (accept >= 0 && n > accept)
            n = accept;
        if (accept >= 0)
            accept -= n;
        bytes.insert(bytes.end(), buf, buf + n);
        return n;
    }
    // Fills with zeros and doesn't draw on accept.
    int skip(int n) override
    {
        bytes.insert(bytes.end(), static_cast<std::size_t>(n), 0);
        return n;
    }
    int tell() override { return static_cast<int>(bytes.size()); }
    int size() override { return static_cast<int>(bytes.size()); }
    bool rewind() override { return false; }
    bool to_end() override { return true; }
    int move(int) override { return 0; }
    InputStorage* create_input_storage() override { return nullptr; }

    Bytes bytes;
    int accept = -1;
    bool closed_ = false;
};

// Records every report instead of throwing; restores the default observer afterwards.
class StatusRecorder {
public:
    struct Report {
        int code;
        std::string message;
    };

    // The holder is shared by the process, and both objects keep a pointer to this recorder, so it
    // must live as long as they are installed. Use one recorder at a time: the destructor puts
    // back the defaults, not what was installed before.
    StatusRecorder()
    {
        RstStatusHolder* h = RstStatusHolder::instance();
        h->set_observer(new Observer(this));
        h->set_messager(new Messager(this));
        h->exchange_code(RST_OK);
    }
    ~StatusRecorder()
    {
        RstStatusHolder* h = RstStatusHolder::instance();
        h->set_observer(RstObserver::create());
        h->set_messager(RstMessager::create());
        h->exchange_code(RST_OK);
    }
    StatusRecorder(const StatusRecorder&) = delete;
    StatusRecorder& operator=(const StatusRecorder&) = delete;

    int count(int code, const std::string& message) const
    {
        int n = 0;
        for (const Report& r : reports)
            n += r.code == code && r.message == message;
        return n;
    }
    bool has(int code, const std::string& message) const { return count(code, message) > 0; }

    std::vector<Report> reports;

private:
    class Observer : public RstObserver {
    public:
        explicit Observer(StatusRecorder* r) : r_(r) {}
        // Passes the code through and records nothing; the Messager does the recording, so a
        // report isn't stored twice.
        int notify(const void*, const int& code, const char*) override { return code; }
        StatusRecorder* r_;
    };
    class Messager : public RstMessager {
    public:
        explicit Messager(StatusRecorder* r) : r_(r) {}
        int notify(const void*, const int& code, const char* message) override
        {
            // A null message is stored as an empty string, so has(code, "") finds it.
            r_->reports.push_back({code, message ? message : ""});
            return code;
        }
        StatusRecorder* r_;
    };
};

} // namespace codec_test
