// A small LZW encoder for decoder tests: GIF flavour (least significant bit first, width grows after
// entry 2^w is assigned, data in sub-blocks) or TIFF flavour (most significant bit first, width grows
// after entry 2^w - 1). It can leave the table full without a clear code (a deferred clear) and can write
// raw code lists, so that tests reach states that common encoders avoid.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace lzwtest {

using Bytes = std::vector<unsigned char>;

class CodeWriter {
public:
    explicit CodeWriter(bool lsb_first) : lsb_(lsb_first) {}
    void put(unsigned code, int width)
    {
        if (lsb_) {
            acc_ |= static_cast<std::uint64_t>(code) << held_;
            held_ += width;
            while (held_ >= 8) {
                out_.push_back(static_cast<unsigned char>(acc_ & 0xFF));
                acc_ >>= 8;
                held_ -= 8;
            }
        } else {
            acc_ = acc_ << width | code;
            held_ += width;
            while (held_ >= 8) {
                out_.push_back(static_cast<unsigned char>(acc_ >> (held_ - 8)));
                held_ -= 8;
            }
        }
    }
    Bytes finish()
    {
        if (held_ > 0)
            out_.push_back(static_cast<unsigned char>(lsb_ ? acc_ & 0xFF : acc_ << (8 - held_)));
        held_ = 0;
        return out_;
    }

private:
    bool lsb_;
    std::uint64_t acc_ = 0;
    int held_ = 0;
    Bytes out_;
};

// Frames coded bytes as GIF data sub-blocks of at most block bytes, with the terminator.
inline Bytes sub_blocks(const Bytes& coded, std::size_t block = 255, bool terminator = true)
{
    Bytes out;
    for (std::size_t i = 0; i < coded.size(); i += block) {
        const std::size_t n = coded.size() - i < block ? coded.size() - i : block;
        out.push_back(static_cast<unsigned char>(n));
        out.insert(out.end(), coded.begin() + static_cast<long>(i), coded.begin() + static_cast<long>(i + n));
    }
    if (terminator)
        out.push_back(0);
    return out;
}

struct EncodeOptions {
    int code_size = 8;
    bool tiff = false;          // TIFF flavour: MSB first, early change, no sub-blocks
    bool deferred_clear = false; // a full table is kept (no clear code) until the data end
    bool end_code = true;
};

// Coded bytes (without sub-block framing) for data.
inline Bytes encode(const Bytes& data, const EncodeOptions& o)
{
    CodeWriter w(!o.tiff);
    const unsigned clear = 1u << o.code_size, end = clear + 1;
    const int initial = o.code_size == 1 ? 3 : o.code_size + 1;
    int width = initial;
    unsigned next = clear + 2;
    std::map<std::pair<unsigned, unsigned char>, unsigned> dict;
    w.put(clear, width);
    if (!data.empty()) {
        unsigned cur = data[0];
        for (std::size_t i = 1; i < data.size(); ++i) {
            auto it = dict.find({cur, data[i]});
            if (it != dict.end()) {
                cur = it->second;
                continue;
            }
            w.put(cur, width);
            if (next < 4096) {
                dict[{cur, data[i]}] = next;
                const unsigned grow_at = o.tiff ? (1u << width) - 1 : 1u << width;
                if (next == grow_at && width < 12)
                    ++width;
                ++next;
                // The table is full for the next entry: start again unless the clear is deferred.
                if (next == (o.tiff ? 4094u : 4096u) && !o.deferred_clear) {
                    w.put(clear, width);
                    dict.clear();
                    next = clear + 2;
                    width = initial;
                }
            }
            cur = data[i];
        }
        w.put(cur, width);
    }
    if (o.end_code) {
        // The decoder has added the entry of the last code: a width change may fall just before the end.
        if (!data.empty() && next < 4096) {
            const unsigned grow_at = o.tiff ? (1u << width) - 1 : 1u << width;
            if (next == grow_at && width < 12)
                ++width;
        }
        w.put(end, width);
    }
    return w.finish();
}

// A raw list of codes of the given widths.
inline Bytes codes(const std::vector<std::pair<unsigned, int>>& list, bool lsb_first)
{
    CodeWriter w(lsb_first);
    for (auto [code, width] : list)
        w.put(code, width);
    return w.finish();
}

// Deterministic test image with runs and noise (photo-like when levels is large).
inline Bytes pattern(std::size_t n, unsigned levels, std::uint32_t seed = 1)
{
    Bytes out(n);
    std::uint32_t s = seed;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        if ((s >> 16) % 7 == 0)
            v = (s >> 8) % levels;
        out[i] = static_cast<unsigned char>(v);
    }
    return out;
}

} // namespace lzwtest
