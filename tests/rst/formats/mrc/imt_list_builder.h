// Builds IMS/IMT object lists in memory for the object-list and canvas tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace imttest {

struct Record {
    std::uint32_t kind = 1;
    std::uint32_t words[16] = {};
    std::uint32_t data_offset = 0;
    float a = 1, b = 0, c = 0, d = 1;
    std::int32_t e = 0, f = 0;
};

// An object of the given kind, colour and compression, w x h pixels placed by the CTM with its top-left
// corner at (x, y) and drawn at its own size.
inline Record object(std::uint32_t kind, std::uint32_t colour, std::uint32_t compression, int w, int h, int x = 0,
                     int y = 0)
{
    Record r;
    r.kind = kind;
    r.words[4] = static_cast<std::uint32_t>(w);
    r.words[5] = static_cast<std::uint32_t>(h);
    r.words[7] = compression;
    r.words[8] = colour;
    r.a = static_cast<float>(w);
    r.d = -static_cast<float>(h);
    r.e = x;
    r.f = y + h;
    return r;
}

class ListWriter {
public:
    explicit ListWriter(std::uint32_t width = 100, std::uint32_t height = 100, const char* magic = ".imt")
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(magic[i]));
        put(0x00010000u);
        put(width);
        put(height);
        put(600);
        put(600);
        put(1);
    }
    void put(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void putf(float f)
    {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        put(v);
    }
    ListWriter& add(const Record& r)
    {
        put(r.kind);
        for (std::uint32_t w : r.words)
            put(w);
        put(r.data_offset);
        putf(r.a);
        putf(r.b);
        putf(r.c);
        putf(r.d);
        put(static_cast<std::uint32_t>(r.e));
        put(static_cast<std::uint32_t>(r.f));
        ++objects;
        return *this;
    }
    // The end record; count_delta shifts its count away from the right one.
    std::vector<unsigned char> finish(int count_delta = 0)
    {
        put(0xDEADFEEDu);
        put(static_cast<std::uint32_t>(objects + 1 + count_delta));
        return bytes;
    }
    std::vector<unsigned char> bytes;
    int objects = 0;
};

} // namespace imttest
