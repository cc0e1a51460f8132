/*
 * Holds a colormap's counts and its packed entries in one zeroed allocation. Both constructors go
 * through init(), which stores the counts even when it gets no memory, so users must check
 * entries() for null and not rely on the counts. Comparison works on the used bits only.
 */
#include "core/RstColormap.h"

#include <cstring>
#include <new>

#include "core/RstHeader.h"
#include "core/RstStatus.h"

namespace {
// A colormap larger than this is not a colormap of any format the library reads.
constexpr std::int64_t kMaxColormapBytes = std::int64_t(1) << 30;
} // namespace

RstColormap::RstColormap(int bits, int components, int entries)
{
    init(bits, components, entries);
}

RstColormap::RstColormap(int bits, int components, int entries, const unsigned char* bytes)
{
    init(bits, components, entries);
    // bytes must supply at least packed_size() bytes, including the last, partly used one: 3
    // entries of 3 one-bit components take 9 bits, so 2 bytes are read.
    if (data_ && bytes)
        std::memcpy(data_.get(), bytes, static_cast<std::size_t>(packed_size()));
}

RstColormap::~RstColormap() = default;

std::int64_t RstColormap::total_bits() const
{
    return rst_bit_count64(bits_, components_, entries_);
}

std::int64_t RstColormap::packed_size() const
{
    // Laid out as one uncoded line of entries pixels.
    std::int64_t n = rst_line_bytes64(entries_, components_, bits_);
    // The same limits as in init(), so counts refused there give 0 here.
    return n < 0 || n > kMaxColormapBytes ? 0 : n;
}

void RstColormap::init(int bits, int components, int entries)
{
    bits_ = bits;
    components_ = components;
    entries_ = entries;
    // The old entries go first, so a failure below cannot leave them paired with the new counts.
    data_.reset();
    std::int64_t n = rst_line_bytes64(entries, components, bits);
    if (n < 0 || n > kMaxColormapBytes) {
        rst_report(RST_NO_MEMORY, "RstColormap::init()");
        return;
    }
    std::size_t size = static_cast<std::size_t>(n);
    // At least one byte, so that an empty colormap still has entries to point at.
    unsigned char* p = new (std::nothrow) unsigned char[size ? size : 1]();
    if (!p) {
        rst_report(RST_NO_MEMORY, "RstColormap::init()");
        return;
    }
    data_.reset(p);
}

bool RstColormap::operator==(const RstColormap& o) const
{
    if (this == &o)
        return true;
    if (bits_ != o.bits_ || components_ != o.components_ || entries_ != o.entries_)
        return false;
    std::int64_t n = total_bits();
    // With equal counts and no bits to compare, the maps are equal whether or not entries were
    // allocated.
    if (n <= 0)
        return true;
    const unsigned char* a = data_.get();
    const unsigned char* b = o.data_.get();
    // If either map lacks its entries, they are equal only when both do.
    if (!a || !b)
        return a == b;
    std::size_t whole = static_cast<std::size_t>(n / 8);
    int rest = static_cast<int>(n % 8);
    // For 9 bits whole is 1, rest is 1 and the mask is 0x80, so the 7 padding bits are ignored.
    // When rest is 0 there is no byte at index whole, and it must not be read.
    if (rest) {
        unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
        if ((a[whole] & mask) != (b[whole] & mask))
            return false;
    }
    return std::memcmp(a, b, whole) == 0;
}
