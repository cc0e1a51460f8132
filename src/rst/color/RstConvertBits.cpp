#include "color/RstConvertBits.h"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// An input row buffer of the upstream's row_bytes plus `extra` zero bytes; null after a -1 report.
unsigned char* input_buffer(RstRead* upstream, std::size_t extra, const char* where)
{
    const int n = upstream->row_bytes();
    unsigned char* p = n > 0 ? new (std::nothrow) unsigned char[std::size_t(n) + extra]() : nullptr;
    if (!p)
        rst_report(RST_NO_MEMORY, where);
    return p;
}

// Width x samples of an uncoded header, when it fits an int row.
bool row_fits(const RstHeader& h)
{
    return h.width >= 0 && h.samples_per_pixel >= 0 &&
           std::int64_t(h.width) * h.samples_per_pixel <= std::numeric_limits<std::int32_t>::max() &&
           h.line_bytes() >= 0;
}

// The first checks of a create: a null upstream reports -2 as `where`; an input of `same_bits` bits
// needs no stage. `done` tells whether the create ends here with the answer returned (the upstream, or
// null); otherwise h holds the input's header.
RstRead* start_create(RstRead* upstream, int same_bits, const char* where, RstCreateGuard& guard, RstHeader& h,
                      bool& done)
{
    done = true;
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, where);
        return nullptr;
    }
    h = RstHeader(*upstream);
    if (h.bits_per_sample == same_bits) {
        guard.dismiss();
        return upstream;
    }
    done = false;
    return nullptr;
}

} // namespace

// ---- widening to bytes ----

void RstWidenTo8::header(RstHeader& out)
{
    upstream()->header(out);
    out.bits_per_sample = 8;
}

bool RstWidenTo8::initiate_rows(const char* where)
{
    const RstHeader h(*upstream());
    samples_ = std::uint32_t(h.width) * std::uint32_t(h.samples_per_pixel);
    input_line_bytes_ = h.line_bytes64();
    // One spare byte: a tail of samples is read from the byte after the whole ones.
    input_row_.reset(input_buffer(upstream(), 1, where));
    return bool(input_row_);
}

// ---- 1 to 8 ----

RstRead* RstConvertBits1To8::create(RstRead* upstream, std::uint8_t value0, std::uint8_t value1)
{
    constexpr const char* kCreate = "RstConvertBits1To8::create()";
    RstCreateGuard guard(upstream);
    RstHeader h;
    bool done;
    if (RstRead* answer = start_create(upstream, 8, kCreate, guard, h, done); done)
        return answer;
    if (h.colormap && (value0 > 1 || value1 > 1)) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    if (h.bits_per_sample != 1 || h.sample_format != 0 || h.encode_type != RST_ENCODE_RAW || !row_fits(h)) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstConvertBits1To8(upstream, value0, value1), guard);
}

bool RstConvertBits1To8::initiate()
{
    if (!initiate_rows("RstConvertBits1To8::initiate()"))
        return false;
    table_.reset(new (std::nothrow) std::uint64_t[256]);
    if (!table_) {
        rst_report(RST_NO_MEMORY, "RstConvertBits1To8::initiate()");
        return false;
    }
    for (unsigned i = 0; i < 256; ++i) {
        unsigned char e[8];
        for (unsigned k = 0; k < 8; ++k)
            e[k] = (i >> (7 - k)) & 1 ? value1_ : value0_;
        std::memcpy(&table_[i], e, 8);
    }
    return true;
}

int RstConvertBits1To8::read(unsigned char* line)
{
    if (!read_input())
        return 0;
    const unsigned char* in = input_row_.get();
    const std::uint64_t* table = table_.get();
    const std::size_t whole = samples_ / 8, tail = samples_ % 8;
    for (std::size_t i = 0; i < whole; ++i)
        std::memcpy(line + 8 * i, &table[in[i]], 8);
    if (tail)
        std::memcpy(line + 8 * whole, &table[in[whole]], tail);
    return int(samples_);
}

// ---- threshold ----

RstRead* RstConvertBits8To1Threshold::create(RstRead* upstream, std::uint8_t threshold)
{
    constexpr const char* kCreate = "RstConvertBits8To1Threshold::create()";
    RstCreateGuard guard(upstream);
    if (threshold == 255) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    RstHeader h;
    bool done;
    if (RstRead* answer = start_create(upstream, 1, kCreate, guard, h, done); done)
        return answer;
    if (h.bits_per_sample != 8 || h.samples_per_pixel != 1 || h.colormap || h.sample_format != 0 ||
        h.encode_type != RST_ENCODE_RAW || !row_fits(h)) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstConvertBits8To1Threshold(upstream, threshold), guard);
}

void RstConvertBits8To1Threshold::header(RstHeader& out)
{
    upstream()->header(out);
    out.bits_per_sample = 1;
}

bool RstConvertBits8To1Threshold::initiate()
{
    const RstHeader h(*upstream());
    width_ = std::uint32_t(h.width);
    output_bytes_ = (width_ + 7) / 8;
    // Room for the whole last group of 8 even when the upstream's row_bytes is just the line.
    input_row_.reset(input_buffer(upstream(), 8, "RstConvertBits8To1Threshold::initiate()"));
    return bool(input_row_);
}

int RstConvertBits8To1Threshold::read(unsigned char* line)
{
    unsigned char* in = input_row_.get();
    if (upstream()->read(in) != int(width_))
        return 0;
    // The bytes past the row stay 0 only until a longer read; clear the last group's tail each time.
    std::memset(in + width_, 0, 8);
    // Eight samples a word: sample > t is sample >= t + 1, compared bytewise without borrows between
    // bytes (low seven bits and the top bit apart), then the eight top bits gathered into one byte,
    // the first sample in the most significant bit.
    static_assert(std::endian::native == std::endian::little, "sample k of a word is its byte k");
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const std::uint64_t u = kOnes * (std::uint64_t(threshold_) + 1);
    const std::uint64_t u_low = u & ~kHigh, u_high = u & kHigh;
    for (std::size_t i = 0; i < output_bytes_; ++i) {
        std::uint64_t s;
        std::memcpy(&s, in + 8 * i, 8);
        const std::uint64_t low_ge = ((s & ~kHigh) | kHigh) - u_low;
        const std::uint64_t s_high = s & kHigh;
        const std::uint64_t ge = (s_high & ~u_high) | (~(s_high ^ u_high) & low_ge & kHigh);
        line[i] = static_cast<unsigned char>((((ge >> 7) & kOnes) * 0x8040201008040201ull) >> 56);
    }
    return int(output_bytes_);
}

// ---- error diffusion ----

void RstConvertBits8To1ED::header(RstHeader& out)
{
    upstream()->header(out);
    out.bits_per_sample = 1;
}

bool RstConvertBits8To1ED::initiate()
{
    const RstHeader h(*upstream());
    width_ = std::uint32_t(h.width);
    height_ = h.height > 0 ? std::uint32_t(h.height) : 0;
    input_line_bytes_ = h.line_bytes64();
    input_row_.reset(input_buffer(upstream(), 0, "RstConvertBits8To1ED::initiate()"));
    return bool(input_row_);
}

void RstConvertBits8To1ED::reset()
{
    upstream()->reset();
    rows_ = 0;
}

RstRead* RstConvertBits8To1EDType1::create(RstRead* upstream)
{
    constexpr const char* kCreate = "RstConvertBits8To1EDType1::create()";
    RstCreateGuard guard(upstream);
    RstHeader h;
    bool done;
    if (RstRead* answer = start_create(upstream, 1, kCreate, guard, h, done); done)
        return answer;
    if (h.bits_per_sample != 8 || h.samples_per_pixel != 1 || h.encode_type != RST_ENCODE_RAW || h.colormap ||
        !row_fits(h)) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstConvertBits8To1EDType1(upstream), guard);
}

bool RstConvertBits8To1EDType1::initiate()
{
    if (!RstConvertBits8To1ED::initiate())
        return false;
    const std::uint64_t cells = std::uint64_t(width_) + 2;
    if (cells * sizeof(std::int32_t) > std::numeric_limits<std::uint32_t>::max()) {
        rst_report(RST_NO_MEMORY, "RstConvertBits8To1EDType1::initiate()");
        return false;
    }
    current_.reset(new (std::nothrow) std::int32_t[cells]());
    next_.reset(new (std::nothrow) std::int32_t[cells]());
    if (!current_ || !next_) {
        rst_report(RST_NO_MEMORY, "RstConvertBits8To1EDType1::initiate()");
        return false;
    }
    return true;
}

void RstConvertBits8To1EDType1::reset()
{
    RstConvertBits8To1ED::reset();
    std::memset(current_.get(), 0, (std::size_t(width_) + 2) * sizeof(std::int32_t));
    std::memset(next_.get(), 0, (std::size_t(width_) + 2) * sizeof(std::int32_t));
}

namespace {

// k x n / 16 rounded to the nearest integer, halves away from zero.
inline std::int32_t share(std::int32_t n, std::int32_t k)
{
    return n >= 0 ? (k * n + 8) >> 4 : (k * n - 8) / 16;
}

} // namespace

int RstConvertBits8To1EDType1::read(unsigned char* line)
{
    if (++rows_ > height_) {
        rows_ = height_ + 1;
        return 0;
    }
    if (upstream()->read(input_row_.get()) != input_line_bytes_)
        return 0;
    const unsigned char* in = input_row_.get();
    std::int32_t* cur = current_.get();
    std::int32_t* nxt = next_.get();
    const std::size_t w = width_;
    const int out_bytes = row_bytes();
    std::memset(line, 0, std::size_t(out_bytes));
    // The pending right share is carried in a register; the below-right cell is written once.
    std::int32_t carry = cur[1];
    for (std::size_t x = 0; x < w; ++x) {
        std::int32_t n = in[x] + carry;
        if (n > 127) {
            line[x >> 3] |= static_cast<unsigned char>(0x80u >> (x & 7));
            n -= 255;
        }
        const std::int32_t s7 = share(n, 7), s3 = share(n, 3), s5 = share(n, 5);
        carry = cur[x + 2] + s7;
        nxt[x] += s3;
        nxt[x + 1] += s5;
        nxt[x + 2] += n - s7 - s3 - s5;
    }
    std::memset(cur, 0, (w + 2) * sizeof(std::int32_t));
    std::swap(current_, next_);
    return out_bytes;
}

// ---- 4 to 8 ----

template <class Stage>
RstRead* RstConvertBits4To8NoRangeConversion::make(RstRead* upstream, const char* where)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, where);
        return nullptr;
    }
    const RstHeader h(*upstream);
    if (h.bits_per_sample != 4 || h.sample_format != 0 || h.encode_type != RST_ENCODE_RAW || !row_fits(h)) {
        rst_report(RST_UNSUPPORTED_INPUT, where);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) Stage(upstream), guard);
}

RstRead* RstConvertBits4To8NoRangeConversion::create(RstRead* upstream)
{
    return make<RstConvertBits4To8NoRangeConversion>(upstream, "RstConvertBits4To8NoRangeConversion::create()");
}

RstRead* RstEnlargeBits4To8::create(RstRead* upstream)
{
    return make<RstEnlargeBits4To8>(upstream, "RstEnlargeBits4To8::create()");
}

bool RstConvertBits4To8NoRangeConversion::initiate()
{
    return initiate_rows("RstConvertBits4To8NoRangeConversion::initiate()");
}

int RstConvertBits4To8NoRangeConversion::widen(unsigned char* line, unsigned scale)
{
    if (!read_input())
        return 0;
    const unsigned char* in = input_row_.get();
    const std::size_t whole = samples_ / 2;
    for (std::size_t i = 0; i < whole; ++i) {
        line[2 * i] = static_cast<unsigned char>((in[i] >> 4) * scale);
        line[2 * i + 1] = static_cast<unsigned char>((in[i] & 15) * scale);
    }
    if (samples_ & 1)
        line[2 * whole] = static_cast<unsigned char>((in[whole] >> 4) * scale);
    return int(samples_);
}

int RstConvertBits4To8NoRangeConversion::read(unsigned char* line)
{
    return widen(line, 1);
}

int RstEnlargeBits4To8::read(unsigned char* line)
{
    return widen(line, 17);
}
