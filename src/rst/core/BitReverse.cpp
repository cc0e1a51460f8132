#include "core/BitReverse.h"

#include <array>

namespace {

constexpr std::array<unsigned char, 256> make_reverse_table()
{
    std::array<unsigned char, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int i = 0; i < 8; ++i)
            if (v & (1 << i))
                r |= 0x80 >> i;
        t[v] = static_cast<unsigned char>(r);
    }
    return t;
}

constexpr std::array<unsigned char, 256> reverse_table = make_reverse_table();
static_assert(reverse_table[1] == 128 && reverse_table[2] == 64 && reverse_table[3] == 192);

} // namespace

unsigned char rst_bit_reverse(unsigned char b) { return reverse_table[b]; }

void rst_bit_reverse_bytes(unsigned char* p, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = reverse_table[p[i]];
}

int BitReverseInput::get()
{
    int c = StreamDecorator<InputStorage>::get();
    return c < 0 ? -1 : reverse_table[c & 0xff];
}

int BitReverseInput::read(unsigned char* buf, int n)
{
    int got = StreamDecorator<InputStorage>::read(buf, n);
    if (got > 0)
        rst_bit_reverse_bytes(buf, got);
    return got;
}

int BitReverseOutput::put(int byte)
{
    return StreamDecorator<OutputStorage>::put(reverse_table[byte & 0xff]);
}

int BitReverseOutput::write(const unsigned char* buf, int n)
{
    if (n <= 0 || !buf)
        return 0;
    // Reversed through a block on the stack so that the decorated storage sees block writes.
    unsigned char block[4096];
    int done = 0;
    while (done < n) {
        int k = n - done < static_cast<int>(sizeof block) ? n - done : static_cast<int>(sizeof block);
        for (int i = 0; i < k; ++i)
            block[i] = reverse_table[buf[done + i]];
        int took = StreamDecorator<OutputStorage>::write(block, k);
        if (took > 0)
            done += took;
        if (took != k)
            break;
    }
    return done;
}
