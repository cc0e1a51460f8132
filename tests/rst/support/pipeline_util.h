// Stand-ins for pipeline stages, shared by the raster tests, benchmarks and fuzz targets: header builders,
// readers over lines or code held in memory and a growable memory sink. Header-only, so programs that link
// only the raster library can use them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/OutputStorage.h"
#include "core/RstColorType.h"
#include "core/RstRead.h"

namespace rsttest {

// A header of the given shape; `color` may be null, as a fresh header's is.
inline RstHeader raster_header(int width, int height, int bits, int samples, RstColorType* color,
                               std::int32_t encode_type = RST_ENCODE_RAW)
{
    RstHeader h;
    h.width = width;
    h.height = height;
    h.bits_per_sample = bits;
    h.samples_per_pixel = samples;
    h.color_type = color;
    h.encode_type = encode_type;
    return h;
}

// 8-bit gray and 8-bit RGB, uncoded.
inline RstHeader gray_header(int width, int height)
{
    return raster_header(width, height, 8, 1, rst_color_type_gray());
}
inline RstHeader rgb_header(int width, int height)
{
    return raster_header(width, height, 8, 3, rst_color_type_rgb());
}

// Cuts a byte stream into blocks of at most n bytes (n > 0).
inline std::vector<std::vector<unsigned char>> blocks_of(const unsigned char* data, std::size_t size, std::size_t n)
{
    std::vector<std::vector<unsigned char>> out;
    for (std::size_t i = 0; i < size; i += n)
        out.emplace_back(data + i, data + std::min(size, i + n));
    return out;
}
inline std::vector<std::vector<unsigned char>> blocks_of(const std::vector<unsigned char>& data, std::size_t n)
{
    return blocks_of(data.data(), data.size(), n);
}

// A reader over lines held in memory, counting what is asked of it.
class VectorReader : public RstRead {
public:
    VectorReader(const RstHeader& h, std::vector<std::vector<unsigned char>> lines)
        : header_(h), lines_(std::move(lines))
    {
    }
    // A raw 8-bit gray image whose pixel (x, y) is (y * 16 + x) & 0xFF.
    static VectorReader* gray(int width, int height, int row_bytes_override = 0)
    {
        const RstHeader h = gray_header(width, height);
        std::vector<std::vector<unsigned char>> lines;
        for (int y = 0; y < height; ++y) {
            std::vector<unsigned char> l(static_cast<std::size_t>(width));
            for (int x = 0; x < width; ++x)
                l[static_cast<std::size_t>(x)] = static_cast<unsigned char>(y * 16 + x);
            lines.push_back(l);
        }
        auto* r = new VectorReader(h, lines);
        r->row_bytes_override_ = row_bytes_override;
        return r;
    }
    // A code stream delivered in blocks of at most `block` bytes, one per read; row_bytes is `block`.
    static VectorReader* code_blocks(const RstHeader& h, const std::vector<unsigned char>& data, int block)
    {
        auto* r = new VectorReader(h, blocks_of(data, static_cast<std::size_t>(block)));
        r->row_bytes_override_ = block;
        return r;
    }

    void header(RstHeader& out) override { out = header_; }
    int read(unsigned char* line) override
    {
        ++reads;
        if (fail_at >= 0 && pos_ == static_cast<std::size_t>(fail_at)) {
            fail_at = -1;
            rst_report(RST_IO, "VectorReader::read()");
            return 0;
        }
        if (pos_ >= lines_.size())
            return 0;
        const auto& l = lines_[pos_++];
        std::memcpy(line, l.data(), l.size());
        return static_cast<int>(l.size());
    }
    void reset() override
    {
        ++resets;
        pos_ = 0;
    }
    int row_bytes() override { return row_bytes_override_ ? row_bytes_override_ : RstRead::row_bytes(); }
    ~VectorReader() override
    {
        if (deleted)
            *deleted = true;
    }

    void set_row_bytes(int n) { row_bytes_override_ = n; }
    int largest_block() const
    {
        std::size_t n = 0;
        for (const auto& l : lines_)
            n = std::max(n, l.size());
        return static_cast<int>(n);
    }

    int reads = 0;
    int resets = 0;
    bool* deleted = nullptr;
    // The line at which one read reports -11 "VectorReader::read()" and returns 0, the line staying next;
    // -1: never.
    int fail_at = -1;
    std::size_t position() const { return pos_; }

private:
    RstHeader header_;
    std::vector<std::vector<unsigned char>> lines_;
    std::size_t pos_ = 0;
    int row_bytes_override_ = 0;
};

// A code stream held by the caller, handed on in blocks of at most `block` bytes, one per read, as a code
// reader does; row_bytes is `block`. The bytes must outlive the reader.
class CodeBlockReader : public RstRead {
public:
    CodeBlockReader(const RstHeader& h, const unsigned char* data, std::size_t size, int block)
        : header_(h), data_(data), size_(size), block_(static_cast<std::size_t>(block))
    {
    }
    CodeBlockReader(const RstHeader& h, const std::vector<unsigned char>& data, int block)
        : CodeBlockReader(h, data.data(), data.size(), block)
    {
    }
    void header(RstHeader& out) override { out = header_; }
    int read(unsigned char* line) override
    {
        const std::size_t n = std::min(block_, size_ - at_);
        if (n > 0)
            std::memcpy(line, data_ + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    void reset() override { at_ = 0; }
    int row_bytes() override { return static_cast<int>(block_); }

private:
    RstHeader header_;
    const unsigned char* data_;
    std::size_t size_;
    std::size_t block_;
    std::size_t at_ = 0;
};

// A growable memory sink; `accept` limits how many further bytes it takes (-1: all). Skipped bytes are
// stored as zeros.
class MemoryOutput : public OutputStorage {
public:
    bool closed() override { return closed_; }
    void close() override { closed_ = true; }
    int put(int byte) override
    {
        unsigned char b = static_cast<unsigned char>(byte);
        return write(&b, 1) == 1 ? b : -1;
    }
    int write(const unsigned char* buf, int n) override
    {
        if (accept >= 0 && n > accept)
            n = accept;
        if (accept >= 0)
            accept -= n;
        bytes.insert(bytes.end(), buf, buf + n);
        return n;
    }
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

    std::vector<unsigned char> bytes;
    int accept = -1;
    bool closed_ = false;
};

// One line read from r, cut to the length it reports.
inline std::vector<unsigned char> read_line(RstRead* r)
{
    std::vector<unsigned char> buf(static_cast<std::size_t>(r->row_bytes()) + 16);
    int n = r->read(buf.data());
    buf.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return buf;
}

} // namespace rsttest
