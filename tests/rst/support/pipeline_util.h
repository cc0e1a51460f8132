// Test helpers for pipeline stages: a reader over lines held in memory.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/RstRead.h"

namespace rsttest {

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
        RstHeader h;
        h.width = width;
        h.height = height;
        h.bits_per_sample = 8;
        h.samples_per_pixel = 1;
        h.color_type = rst_color_type_gray();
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

    void header(RstHeader& out) override { out = header_; }
    int read(unsigned char* line) override
    {
        ++reads;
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

    int reads = 0;
    int resets = 0;
    bool* deleted = nullptr;
    std::size_t position() const { return pos_; }

private:
    RstHeader header_;
    std::vector<std::vector<unsigned char>> lines_;
    std::size_t pos_ = 0;
    int row_bytes_override_ = 0;
};

inline std::vector<unsigned char> read_line(RstRead* r)
{
    std::vector<unsigned char> buf(static_cast<std::size_t>(r->row_bytes()) + 16);
    int n = r->read(buf.data());
    buf.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return buf;
}

} // namespace rsttest
