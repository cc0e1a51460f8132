// A small builder of TIFF files byte by byte, for directories no ordinary writer makes: entries of any
// type and count, values at chosen offsets, chains that point anywhere.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tiff_build {

using Bytes = std::vector<unsigned char>;

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    // In-line entries: the value bytes (padded to 4); others: the values, placed after the directory
    // unless offset is set.
    Bytes data;
    std::uint32_t offset = 0;
};

class File {
public:
    explicit File(bool big_endian = false) : big_(big_endian)
    {
        if (big_)
            bytes = {'M', 'M', 0, 42, 0, 0, 0, 8};
        else
            bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
    }

    void put16(Bytes& b, std::uint32_t v) const
    {
        if (big_) {
            b.push_back(static_cast<unsigned char>(v >> 8));
            b.push_back(static_cast<unsigned char>(v));
        } else {
            b.push_back(static_cast<unsigned char>(v));
            b.push_back(static_cast<unsigned char>(v >> 8));
        }
    }
    void put32(Bytes& b, std::uint32_t v) const
    {
        if (big_) {
            put16(b, v >> 16);
            put16(b, v & 0xFFFF);
        } else {
            put16(b, v & 0xFFFF);
            put16(b, v >> 16);
        }
    }
    void set32(std::size_t at, std::uint32_t v)
    {
        Bytes b;
        put32(b, v);
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + i] = b[i];
    }

    // Values of a type, in the file's order.
    Bytes shorts(std::initializer_list<std::uint32_t> v) const
    {
        Bytes b;
        for (auto x : v)
            put16(b, x);
        return b;
    }
    Bytes longs(std::initializer_list<std::uint32_t> v) const
    {
        Bytes b;
        for (auto x : v)
            put32(b, x);
        return b;
    }
    Entry s(std::uint16_t tag, std::initializer_list<std::uint32_t> v) const
    {
        return Entry{tag, 3, static_cast<std::uint32_t>(v.size()), shorts(v)};
    }
    Entry l(std::uint16_t tag, std::initializer_list<std::uint32_t> v) const
    {
        return Entry{tag, 4, static_cast<std::uint32_t>(v.size()), longs(v)};
    }
    Entry r(std::uint16_t tag, std::uint32_t n, std::uint32_t d) const
    {
        return Entry{tag, 5, 1, longs({n, d})};
    }

    // Appends a directory at the end (word aligned) and returns its offset; out-of-line values follow it.
    // The next-directory field is 0; the offset of that field is left in last_next_field.
    std::uint32_t add_ifd(const std::vector<Entry>& entries, int declared_count = -1)
    {
        if (bytes.size() & 1)
            bytes.push_back(0);
        std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
        std::uint32_t values = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
        Bytes dir, tail;
        put16(dir, declared_count < 0 ? static_cast<std::uint32_t>(entries.size()) : declared_count);
        for (const Entry& e : entries) {
            put16(dir, e.tag);
            put16(dir, e.type);
            put32(dir, e.count);
            if (e.data.size() <= 4 && e.offset == 0) {
                Bytes v = e.data;
                v.resize(4, 0);
                dir.insert(dir.end(), v.begin(), v.end());
            } else if (e.offset != 0) {
                put32(dir, e.offset);
            } else {
                put32(dir, values + static_cast<std::uint32_t>(tail.size()));
                tail.insert(tail.end(), e.data.begin(), e.data.end());
                if (tail.size() & 1)
                    tail.push_back(0);
            }
        }
        last_next_field = at + static_cast<std::uint32_t>(dir.size());
        put32(dir, 0);
        bytes.insert(bytes.end(), dir.begin(), dir.end());
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return at;
    }
    // Appends raw data (strip bytes) and returns their offset.
    std::uint32_t add_data(const Bytes& data)
    {
        std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }
    void set_first_ifd(std::uint32_t offset) { set32(4, offset); }

    Bytes bytes;
    std::uint32_t last_next_field = 0;

private:
    bool big_;
};

} // namespace tiff_build
