/*
 * Turns a list of pixel positions into a plan per output byte, then applies that plan to one line
 * after another. set stores the positions and finds out which output bytes can take their eight
 * pixels from a single 64-bit load; pick and pick_plain read the plan without changing it. Both
 * need a set that returned true and a source padded as source_buffer_bytes says, because loads and
 * white positions can reach past the line's own bytes.
 */
#include "geometry/RstBitPick.h"

#include <new>

#include "core/RstBigEndianWord.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RST_BIT_PICK_PEXT 1
#endif

bool RstBitPick::set(const std::uint32_t* at, std::int64_t count, std::int64_t source_width)
{
    count_ = count < 0 ? 0 : count;
    const std::int64_t bytes = output_bytes();
    at_.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(count_ > 0 ? count_ : 1)]);
    offset_.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(bytes > 0 ? bytes : 1)]);
    mask_.reset(new (std::nothrow) std::uint64_t[static_cast<std::size_t>(bytes > 0 ? bytes : 1)]);
    plain_.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(bytes > 0 ? bytes : 1)]);
    plain_count_ = 0;
    if (!at_ || !offset_ || !mask_ || !plain_)
        return false;
    // A position at or past the width becomes the width itself, whose bit lies in the clear tail
    // or the zero padding, so plain_byte gets white without a test.
    for (std::int64_t x = 0; x < count_; ++x)
        at_[x] = at[x] < source_width ? at[x] : static_cast<std::uint32_t>(source_width);
    for (std::int64_t b = 0; b < bytes; ++b) {
        offset_[b] = 0;
        mask_[b] = 0;
        // A last byte with fewer than eight positions keeps mask 0; plain_byte fills its missing
        // pixels with 0.
        if (8 * b + 8 > count_)
            continue;
        const std::uint32_t* p = at_.get() + 8 * b;
        const std::uint32_t base = p[0] >> 3;
        std::uint64_t mask = 0;
        bool fits = true;
        for (int i = 0; i < 8 && fits; ++i) {
            // With p[0] = 10 the base is 1 and the load covers pixels 8 to 71, so position 13 is
            // bit 5 and sets mask bit 58. Strict ascent makes the mask exactly eight bits in
            // output order.
            const std::uint32_t bit = p[i] - 8 * base;
            fits = p[i] < source_width && bit < 64 && (i == 0 || p[i] > p[i - 1]);
            mask |= std::uint64_t{1} << (63 - (bit & 63));
        }
        if (fits) {
            offset_[b] = base;
            mask_[b] = mask;
        }
    }
    for (std::int64_t b = 0; b < bytes; ++b)
        if (!mask_[b])
            plain_[plain_count_++] = static_cast<std::uint32_t>(b);
    return true;
}

unsigned char RstBitPick::plain_byte(const unsigned char* source, std::int64_t byte) const
{
    unsigned v = 0;
    for (std::int64_t x = 8 * byte; x < 8 * byte + 8; ++x) {
        unsigned bit = 0;
        if (x < count_) {
            const std::uint32_t p = at_[x];
            bit = (source[p >> 3] >> (7 - (p & 7))) & 1u;
        }
        v = (v << 1) | bit;
    }
    return static_cast<unsigned char>(v);
}

void RstBitPick::pick_plain(const unsigned char* source, unsigned char* out) const
{
    const std::int64_t bytes = output_bytes();
    for (std::int64_t b = 0; b < bytes; ++b)
        out[b] = plain_byte(source, b);
}

namespace {

#ifdef RST_BIT_PICK_PEXT
// The target attribute allows BMI2 instructions in this function alone, so it may be called only
// after fast_pext returned true.
__attribute__((target("bmi2"))) void pick_pext(const unsigned char* source, unsigned char* out, std::int64_t bytes,
                                               const std::uint32_t* offset, const std::uint64_t* mask)
{
    // Bytes done pixel by pixel have mask 0 and are written again afterwards.
    for (std::int64_t b = 0; b < bytes; ++b)
        out[b] = static_cast<unsigned char>(_pext_u64(rst_load_be64(source + offset[b]), mask[b]));
}

// Processors whose parallel bit extract is microcoded (a loop over the mask) take the plain way.
bool fast_pext()
{
    static const bool fast = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2");
    }();
    return fast;
}
#endif

} // namespace

void RstBitPick::pick(const unsigned char* source, unsigned char* out) const
{
#ifdef RST_BIT_PICK_PEXT
    if (fast_pext()) {
        const std::int64_t bytes = output_bytes();
        pick_pext(source, out, bytes, offset_.get(), mask_.get());
        // This pass has to come second, since the extract has just written 0 into these bytes.
        for (std::int64_t i = 0; i < plain_count_; ++i)
            out[plain_[i]] = plain_byte(source, plain_[i]);
        return;
    }
#endif
    pick_plain(source, out);
}
