#include "codec/RstDecodeCCITT.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "codec/RstRLELine.h"
#include "core/RstRoot.h"
#include "core/RstStatus.h"

namespace {

constexpr int kChangePad = 4;
constexpr std::int32_t kModeEnd = -9998;
constexpr std::int32_t kModeShort = -9999;

// The run LUTs packed into 16 bits an entry (value in the low 12 bits, code length above), a third of
// the size of the decode tables' LUTs, so that both stay in the first-level cache. Values 4094 and 4095
// stand for the EOL and for bits that begin no code; the full decoder handles those.
constexpr std::uint16_t kPackedEol = 4094;
constexpr std::uint16_t kPackedNone = 4095;

// Two terminating codes in a row, a run of one colour and a run of the other, read by one lookup of
// the next 12 bits: the first run in the low six bits, the second in the next six, the bits of both
// codes above; 0 where the 12 bits do not begin two terminating codes. Most runs of dithered and
// halftoned pages are short enough for their pair of codes to fit.
constexpr int kPairBits = 12;

struct PackedRunLUTs {
    std::vector<std::uint16_t> white;
    std::vector<std::uint16_t> black;
    std::vector<std::uint16_t> white_black; // white run, then black run
    std::vector<std::uint16_t> black_white;
};

// Bits of a packed LUT's index (its size a power of two), 0 for an empty one.
int lut_index_bits(const std::vector<std::uint16_t>& lut)
{
    int bits = 0;
    while ((std::size_t{1} << bits) < lut.size())
        ++bits;
    return lut.empty() || (std::size_t{1} << bits) != lut.size() ? 0 : bits;
}

// The terminating code that the 12 bits `known` (of which the top `valid` are code) begin in a packed
// LUT: its run, and its length through `length`; -1 when they begin none or the code is longer.
std::int32_t terminating_code(const std::vector<std::uint16_t>& lut, int lut_bits, std::uint32_t known, int valid,
                              int& length)
{
    const std::uint32_t index = lut_bits >= kPairBits ? known << (lut_bits - kPairBits) : known >> (kPairBits - lut_bits);
    const std::uint16_t e = lut[index];
    length = e >> 12;
    const std::int32_t v = e & 0xFFF;
    return v < 64 && length > 0 && length <= valid && length <= lut_bits ? v : -1;
}

std::vector<std::uint16_t> pair_lut(const std::vector<std::uint16_t>& first, const std::vector<std::uint16_t>& second)
{
    const int first_bits = lut_index_bits(first), second_bits = lut_index_bits(second);
    std::vector<std::uint16_t> out;
    if (first_bits < kPairBits || second_bits < kPairBits)
        return out;
    try {
        out.assign(std::size_t{1} << kPairBits, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        int l1 = 0, l2 = 0;
        const std::int32_t r1 = terminating_code(first, first_bits, i, kPairBits, l1);
        if (r1 < 0)
            continue;
        const std::uint32_t rest = (i << l1) & ((1u << kPairBits) - 1);
        const std::int32_t r2 = terminating_code(second, second_bits, rest, kPairBits - l1, l2);
        if (r2 < 0)
            continue;
        out[i] = static_cast<std::uint16_t>(r1 | r2 << 6 | (l1 + l2) << 12);
    }
    return out;
}

std::vector<std::uint16_t> pack_lut(const RstCountedPtr<RstDecodeHuffmanTable>& t)
{
    std::vector<std::uint16_t> out;
    if (!t || !t->lut)
        return out;
    try {
        out.reserve(t->lut->entries.size());
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (const RstHuffmanLUTEntry& e : t->lut->entries) {
        std::uint16_t v = kPackedNone;
        if (e.length > 0 && e.length <= 15 && e.value >= 0 && e.value < 4094)
            v = static_cast<std::uint16_t>(e.value);
        else if (e.value == RST_CCITT_EOL_VALUE)
            v = kPackedEol;
        out.push_back(static_cast<std::uint16_t>(v | (e.length > 15 ? 0 : e.length) << 12));
    }
    return out;
}

// Two vertical mode codes read by one lookup of the next 12 bits, as dithered pages code them: the
// first mode + 3 in bits 0-3, the second mode + 3 in bits 4-7 (15 when the bits left hold no vertical
// code), the first code's length in bits 8-11 and both codes' length in bits 12-15; 0 where the 12
// bits do not begin a vertical mode code. Twelve bits take most pairs with a code of +-2 or +-3, which
// error-diffused pages are full of (8 KB, still within the first-level cache).
constexpr int kVerticalPairBits = 12;
// Leading one bits (V0 codes) from which a row of V0 codes is copied from the reference line at once.
constexpr int kV0RowBits = 4;

std::array<std::uint16_t, 1 << kVerticalPairBits> vertical_pair_lut()
{
    std::array<std::uint16_t, 1 << kVerticalPairBits> out{};
    // The vertical code that the top `valid` bits of the 12 bits `known` begin, or null.
    auto vertical = [](std::uint32_t known, int valid) -> const RstCCITTCode* {
        for (const RstCCITTCode& m : kT4ModeCodes)
            if (m.value >= -3 && m.value <= 3 && m.length <= valid &&
                (known >> (kVerticalPairBits - m.length)) == m.code)
                return &m;
        return nullptr;
    };
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        const RstCCITTCode* first = vertical(i, kVerticalPairBits);
        if (!first)
            continue;
        const std::uint32_t rest = (i << first->length) & ((1u << kVerticalPairBits) - 1);
        const RstCCITTCode* second = vertical(rest, kVerticalPairBits - first->length);
        const int both = first->length + (second ? second->length : 0);
        out[i] = static_cast<std::uint16_t>((first->value + 3) | (second ? second->value + 3 : 15) << 4 |
                                            first->length << 8 | both << 12);
    }
    return out;
}

// The mode codes are constants, so the table is made before any decoder runs.
const std::array<std::uint16_t, 1 << kVerticalPairBits> g_vertical_pairs = vertical_pair_lut();

const PackedRunLUTs& packed_run_luts()
{
    static const PackedRunLUTs luts = [] {
        PackedRunLUTs l{pack_lut(RstDecodeCCITTBWTables::white_huffman_table(RST_CCITT_LUT_FILL)),
                        pack_lut(RstDecodeCCITTBWTables::black_huffman_table(RST_CCITT_LUT_FILL)),
                        {},
                        {}};
        l.white_black = pair_lut(l.white, l.black);
        l.black_white = pair_lut(l.black, l.white);
        return l;
    }();
    return luts;
}

// A run through the full decoder, kept out of line: only unusual code comes here.
template <class In>
[[gnu::noinline]] std::int32_t decode_run(RstHuffmanDecoder& d, In& in, std::int32_t limit)
{
    return d.decode_run(in, limit);
}

// The same for a decoding loop's local copy of the reader: the full decoder reads through the reader.
[[gnu::always_inline]] inline std::int32_t decode_run(RstHuffmanDecoder& d, RstBitsGettableCodeBuffer::Local& in,
                                                      std::int32_t limit)
{
    in.sync();
    const std::int32_t r = decode_run(d, in.owner(), limit);
    in.reload();
    return r;
}

// The same through a packed LUT; anything unusual (the end of the data, an EOL, a bad code) is left to
// the full decoder, which reports it the same way.
template <class In>
[[gnu::always_inline]] inline std::int32_t decode_run(RstHuffmanDecoder& d, const std::uint16_t* packed, In& in,
                                                      std::int32_t limit)
{
    if (!packed) [[unlikely]]
        return decode_run(d, in, limit);
    const int n = d.lut_bits;
    std::int32_t sum = 0;
    for (;;) {
        if (in.available(n) < n) [[unlikely]]
            break;
        const std::uint16_t e = packed[in.peek(n)];
        const std::int32_t v = e & 0xFFF;
        if (v >= kPackedEol) [[unlikely]]
            break;
        in.consume(e >> 12);
        sum += v;
        if (v < 64)
            return sum;
        if (sum > limit)
            return sum;
    }
    const std::int32_t rest = decode_run(d, in, limit);
    return rest < 0 ? rest : sum + rest;
}

// Status of a failed run decode: an EOL read or begun, the end of the data, or a bad code.
std::int32_t run_failure(const RstHuffmanDecoder& d, std::int32_t value)
{
    if (value == RST_CCITT_EOL_VALUE || (value == RST_CCITT_LUT_FILL && d.length >= 11 && d.code <= 1))
        return RST_CCITT_LINE_EOL;
    if (value == d.end_value || value == d.short_value)
        return RST_CCITT_LINE_DATA_ENDED;
    return RST_CCITT_LINE_BAD;
}

void set_packed(const RstHuffmanDecoder& white, const RstHuffmanDecoder& black, const std::uint16_t*& wp,
                const std::uint16_t*& bp, const std::uint16_t*& wbp, const std::uint16_t*& bwp)
{
    const PackedRunLUTs& luts = packed_run_luts();
    const bool ok = white.ready() && black.ready() && luts.white.size() == (std::size_t{1} << white.lut_bits) &&
                    luts.black.size() == (std::size_t{1} << black.lut_bits);
    wp = ok ? luts.white.data() : nullptr;
    bp = ok ? luts.black.data() : nullptr;
    const bool pairs = ok && !luts.white_black.empty() && !luts.black_white.empty();
    wbp = pairs ? luts.white_black.data() : nullptr;
    bwp = pairs ? luts.black_white.data() : nullptr;
}

// The upstream's header, when it delivers code of the type with RLE lines of a size the decoder can
// hold; otherwise false, reported as where (-2 for a null upstream, -3 else).
bool coded_header(RstRead* upstream, RstEncodeType type, const char* where, RstHeader& h)
{
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, where);
        return false;
    }
    upstream->header(h);
    if (h.encode_type != type || h.width < 0 || h.height < 0 ||
        rst_rle_line_bytes64(h.width) > std::numeric_limits<std::int32_t>::max() / 2) {
        rst_report(RST_UNSUPPORTED_INPUT, where);
        return false;
    }
    return true;
}

// Paints the black runs [c[2i], c[2i + 1]) of a decoded line (elements non-decreasing, within
// [0, width]) into a packed line of (width + 7) / 8 bytes, every byte written: whole 64-bit words from
// left to right, so no byte is read back.
void paint_changes(const std::int32_t* c, std::int32_t count, std::int32_t width, unsigned char* out)
{
    const std::size_t bytes = static_cast<std::size_t>((std::int64_t{width} + 7) / 8);
    auto store = [out](std::size_t word, std::uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        std::memcpy(out + 8 * word, &v, 8);
    };
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    // Whole words [from, to) of one value: short stretches (the gaps and strokes of text) by word
    // stores, longer ones by memset.
    auto fill = [out](std::size_t from, std::size_t to, std::uint64_t v) {
        if (to - from <= 4) {
            for (std::size_t i = from; i < to; ++i)
                std::memcpy(out + 8 * i, &v, 8);
        } else {
            std::memset(out + 8 * from, static_cast<int>(v & 0xFF), 8 * (to - from));
        }
    };
    std::uint64_t acc = 0; // bits of word `at`, not yet stored
    std::size_t at = 0;
    for (std::int32_t i = 0; i + 1 < count; i += 2) {
        const std::uint32_t s = static_cast<std::uint32_t>(c[i] < 0 ? 0 : c[i]);
        const std::uint32_t e = static_cast<std::uint32_t>(c[i + 1] > width ? width : c[i + 1]);
        if (s >= e)
            continue;
        const std::size_t first = s >> 6, last = (e - 1) >> 6;
        if (first > at) {
            // Words before the run's first one are whole words of the line: the last word of the line
            // is never passed over here.
            store(at, acc);
            acc = 0;
            if (first > at + 1)
                fill(at + 1, first, 0);
            at = first;
        }
        const std::uint64_t head = kAll >> (s & 63);
        const std::uint64_t tail = kAll << (63 - ((e - 1) & 63));
        if (last == first) {
            acc |= head & tail;
            continue;
        }
        if (last > at) {
            store(at, acc | head);
            if (last > at + 1)
                fill(at + 1, last, kAll);
            at = last;
            acc = tail;
        }
    }
    // The word in hand (perhaps the line's last, partial one), then white to the end.
    if (8 * at < bytes) {
        std::uint64_t v = acc;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        const std::size_t left = bytes - 8 * at;
        std::memcpy(out + 8 * at, &v, left < 8 ? left : 8);
        if (left > 8)
            std::memset(out + 8 * at + 8, 0, left - 8);
    }
}

void pad(RstCCITTChanges& line, std::int32_t width)
{
    for (int i = 0; i < kChangePad; ++i)
        line.c[line.count + i] = width;
}

} // namespace

// ---- one-dimensional lines ----

RstDecodeCCITT1DLine::RstDecodeCCITT1DLine(int w) : width(w)
{
    RstMutexLock lock(rst_ccitt_table_mutex());
    black.set_table(RstDecodeCCITTBWTables::black_huffman_table(RST_CCITT_LUT_FILL), -1, -1);
    white.set_table(RstDecodeCCITTBWTables::white_huffman_table(RST_CCITT_LUT_FILL), -1, -1);
    set_packed(white, black, white_packed_, black_packed_, white_black_, black_white_);
}

RstDecodeCCITT1DLine::~RstDecodeCCITT1DLine()
{
    RstMutexLock lock(rst_ccitt_table_mutex());
    black.table.reset();
    white.table.reset();
}

RstCCITTLineResult RstDecodeCCITT1DLine::decode_line(RstBitsGettableCodeBuffer& in, RstCCITTChanges& line)
{
    const std::int32_t w = width;
    std::int32_t* c = line.c;
    std::int32_t n = 0;
    std::int32_t a = 0;
    RstCCITTLineResult result{RST_CCITT_LINE_OK, 0};
    auto fail = [&](RstCCITTLineResult failure, const RstHuffmanDecoder& d) {
        result = failure;
        fail_code = d.code;
        fail_length = d.length;
    };
    const std::uint16_t* const pairs = white_black_;
    while (a < w) {
        std::int32_t wr = 0, br = 0;
        bool paired = false;
        if (pairs && in.available(kPairBits) == kPairBits) [[likely]] {
            // A white and a black terminating code at once, where both runs end inside the line; the
            // rest (and every failure) goes the code-by-code way below.
            const std::uint16_t p = pairs[in.peek(kPairBits)];
            wr = p & 63;
            br = p >> 6 & 63;
            paired = p != 0 && wr < w - a && br <= w - a - wr;
            if (paired) [[likely]]
                in.consume(p >> 12);
        }
        if (!paired) {
            wr = decode_run(white, white_packed_, in, w);
            if (wr < 0) {
                fail({run_failure(white, wr), 0}, white);
                break;
            }
            if (wr > w - a) {
                fail({RST_CCITT_LINE_BAD, a}, white);
                break;
            }
            if (wr == w - a) {
                a = w;
                break;
            }
            br = decode_run(black, black_packed_, in, w);
            if (br < 0) {
                fail({run_failure(black, br), 0}, black);
                break;
            }
            if (br > w - a - wr) {
                fail({RST_CCITT_LINE_BAD, a}, black);
                break;
            }
        }
        if (br > 0) {
            // A white run of 0 between two black runs joins them, so the line's changing elements
            // stay strictly ascending for the next line's reference.
            if (n > 0 && c[n - 1] == a + wr) {
                c[n - 1] = a + wr + br;
            } else if (n + 2 <= line.capacity) {
                c[n++] = a + wr;
                c[n++] = a + wr + br;
            }
        }
        a += wr + br;
    }
    line.count = n;
    pad(line, w);
    return result;
}

int RstDecodeCCITT1DLine::search_plain_eol(RstBitsGettableCodeBuffer& in)
{
    const std::uint32_t code = fail_code;
    const std::int32_t length = fail_length;
    fail_code = 0;
    fail_length = 0;
    if (length == 12 && code == 1)
        return 1; // the failing code was the EOL itself
    int zeros = 0;
    for (;;) {
        // Whole bytes of zeros at once.
        if (in.available(8) == 8 && in.peek(8) == 0) {
            in.consume(8);
            zeros += 8;
            continue;
        }
        const int b = in.get_bit();
        if (b < 0)
            return RST_CCITT_LINE_DATA_ENDED;
        if (b == 0) {
            ++zeros;
        } else {
            if (zeros >= 11)
                return 1;
            zeros = 0;
        }
    }
}

int RstDecodeCCITT1DLine::search_eol(RstBitsGettableCodeBuffer& in)
{
    return search_plain_eol(in);
}

int RstDecodeCCITT1DLineMR::search_eol(RstBitsGettableCodeBuffer& in)
{
    // The next EOL whatever its tag: a two-dimensional line after it is decoded against the reference
    // line as it stands, so no line is lost and the image keeps its rows in place.
    const int r = search_plain_eol(in);
    if (r < 0)
        return r;
    return in.available(1) < 1 ? RST_CCITT_LINE_DATA_ENDED : 1;
}

RstCCITTLineResult RstDecodeCCITT1DLine::get_eol(RstBitsGettableCodeBuffer& in, bool search)
{
    if (in.available(12) < 12)
        return {RST_CCITT_LINE_DATA_ENDED, 0};
    const std::uint32_t bits = in.peek(12);
    if (bits == 1) {
        in.consume(12);
        return {1, 0};
    }
    if (bits == 0) {
        // Fill before the EOL.
        fail_code = 0;
        fail_length = 0;
        const int r = search_plain_eol(in);
        return {r, 0};
    }
    rst_report(RST_WARN_RESYNC, "RstDecodeCCITT1DLine::get_eol() - can't find eol, but try to search eol.");
    if (!search)
        return {RST_CCITT_LINE_BAD, 0};
    fail_code = 0;
    fail_length = 0;
    const int r = search_eol(in);
    if (r < 0)
        return {r, 0};
    return {RST_CCITT_LINE_RESYNC, width};
}

// ---- two-dimensional lines ----

RstDecodeCCITT2DLine::RstDecodeCCITT2DLine(int w) : width(w)
{
    RstMutexLock lock(rst_ccitt_table_mutex());
    mode.set_table(RstDecodeCCITTBWTables::mode_huffman_table(RST_CCITT_LUT_FILL), kModeEnd, kModeShort);
    black.set_table(RstDecodeCCITTBWTables::black_huffman_table(RST_CCITT_LUT_FILL), -1, -1);
    white.set_table(RstDecodeCCITTBWTables::white_huffman_table(RST_CCITT_LUT_FILL), -1, -1);
    set_packed(white, black, white_packed_, black_packed_, white_black_, black_white_);
}

RstDecodeCCITT2DLine::~RstDecodeCCITT2DLine()
{
    RstMutexLock lock(rst_ccitt_table_mutex());
    mode.table.reset();
    black.table.reset();
    white.table.reset();
}

RstCCITTLineResult RstDecodeCCITT2DLine::decode_line(RstBitsGettableCodeBuffer& reader, RstCCITTChanges& line,
                                                     const std::int32_t* ref)
{
    // The bit reader's state stays in registers for the line; unusual codes go through the reader.
    RstBitsGettableCodeBuffer::Local in(reader);
    auto slow_mode = [&] {
        in.sync();
        const std::int32_t m = mode.decode(reader);
        in.reload();
        return m;
    };
    const std::int32_t w = width;
    std::int32_t* c = line.c;
    const std::int32_t cap = line.capacity;
    std::int32_t n = 0;
    std::int32_t a0 = -1;
    // b1's index on the reference line. Its parity is the colour at a0 (0 white, 1 black), and every
    // element of that parity before it lies at or left of a0, so b1 is found by stepping forward two at
    // a time. This holds because the changing elements of a decoded line strictly ascend (up to the
    // padding at the width): every line is built below so that they do.
    std::size_t k = 0;
    RstCCITTLineResult result{RST_CCITT_LINE_OK, 0};
    auto fail = [&](std::int32_t status, const RstHuffmanDecoder& d) {
        result = {status, a0 < 0 ? 0 : a0};
        fail_code = d.code;
        fail_length = d.length;
    };
    // The changing elements x1 and x2 of a horizontal mode (x1 <= x2). Runs of length 0 add no change:
    // an empty first run moves the last change instead (it lies at x1), an empty second run cancels x1.
    auto put_pair = [&](std::int32_t x1, std::int32_t x2) {
        if (x1 == x2) [[unlikely]]
            return true;
        if (n > 0 && c[n - 1] == x1) [[unlikely]] {
            c[n - 1] = x2;
            return true;
        }
        if (n + 2 > cap) [[unlikely]]
            return false;
        c[n] = x1;
        c[n + 1] = x2;
        n += 2;
        return true;
    };
    // Vertical mode m: a1 = b1 + m, right of a0 (a0 + 1 >= 0) and not beyond the width; false when it
    // is not.
    auto vertical = [&](std::int32_t m) {
        while (ref[k] <= a0)
            k += 2;
        const std::int32_t a1 = ref[k] + m;
        if (static_cast<std::uint32_t>(a1 - a0 - 1) > static_cast<std::uint32_t>(w - a0 - 1) || n + 1 > cap)
            [[unlikely]] {
            fail(RST_CCITT_LINE_BAD, mode);
            return false;
        }
        c[n++] = a1;
        a0 = a1;
        // The colour flips: b1 is now of the other parity, the element before b1 when it lies right of
        // a1 (m < 0), else the one after (the element three before lies at least 3 left of b1).
        k = k > 0 && ref[k - 1] > a1 ? k - 1 : k + 1;
        return true;
    };
    // Pass mode: a0 moves to b2.
    auto pass = [&] {
        while (ref[k] <= a0)
            k += 2;
        a0 = ref[k + 1];
        k += 2;
    };
    while (a0 < w) {
        std::int32_t m;
        if (in.available(kVerticalPairBits) == kVerticalPairBits) [[likely]] {
            // Horizontal (001) and pass (0001) modes are told from the bits themselves, so that the
            // branch on them does not wait for a lookup.
            const std::uint32_t top = in.peek(kVerticalPairBits);
            if ((top >> (kVerticalPairBits - 3)) == 1) {
                in.consume(3);
                goto horizontal;
            }
            if ((top >> (kVerticalPairBits - 4)) == 1) {
                in.consume(4);
                pass();
                continue;
            }
            const std::uint16_t v = g_vertical_pairs[top];
            if (in.peek(kV0RowBits) == (1u << kV0RowBits) - 1) [[unlikely]] {
                // A row of V0 codes, as a line that repeats the line above is coded: after the first,
                // each puts a1 on the next element of the reference line (the elements strictly
                // ascend), so the elements are copied while they lie left of the width; one on the
                // width ends the line through the code-by-code way on the next turn.
                const std::int32_t ones = static_cast<std::int32_t>(
                    std::min<std::int64_t>(std::countl_one(in.peek64(64)), in.available(56)));
                in.consume(1);
                if (!vertical(0)) [[unlikely]]
                    break;
                const std::int32_t copies = std::min(ones - 1, cap - n);
                std::int32_t i = 0;
                while (i < copies && ref[k + i] < w) {
                    c[n + i] = ref[k + i];
                    ++i;
                }
                if (i > 0) {
                    n += i;
                    k += static_cast<std::size_t>(i);
                    a0 = c[n - 1];
                    in.consume(i);
                }
                continue;
            }
            if (v != 0) [[likely]] {
                in.consume(v >> 8 & 15);
                if (!vertical((v & 15) - 3)) [[unlikely]]
                    break;
                // The second code belongs to this line only while a0 is left of the width.
                if ((v & 0xF0) != 0xF0 && a0 < w) {
                    in.consume((v >> 12) - (v >> 8 & 15));
                    if (!vertical((v >> 4 & 15) - 3)) [[unlikely]]
                        break;
                }
                continue;
            }
        }
        // The last bits of the data, and what begins no mode code.
        m = slow_mode();
        if (static_cast<std::uint32_t>(m + 3) <= 6) {
            if (!vertical(m))
                break;
            continue;
        }
        if (m == RST_CCITT_MODE_PASS) [[likely]] {
            pass();
            continue;
        }
        if (m != RST_CCITT_MODE_HORIZONTAL) [[unlikely]] {
            std::int32_t status = RST_CCITT_LINE_BAD;
            if (m == kModeEnd || in.available(7) < 7)
                status = RST_CCITT_LINE_DATA_ENDED;
            else if (mode.code == 0)
                status = RST_CCITT_LINE_EOL;
            fail(status, mode);
            break;
        }
    horizontal:
        const std::int32_t start = a0 < 0 ? 0 : a0;
        const bool white = (k & 1) == 0;
        const std::uint16_t* const pairs = white ? white_black_ : black_white_;
        if (pairs && in.available(kPairBits) == kPairBits) [[likely]] {
            // Both runs' codes at once where both are terminating codes and the runs fit the line;
            // the rest (and every failure) goes the code-by-code way below.
            const std::uint16_t p = pairs[in.peek(kPairBits)];
            const std::int32_t r1 = p & 63, r2 = p >> 6 & 63;
            if (p != 0 && r1 <= w - start && r2 <= w - start - r1) [[likely]] {
                in.consume(p >> 12);
                if (!put_pair(start + r1, start + r1 + r2)) [[unlikely]] {
                    fail(RST_CCITT_LINE_BAD, white ? black : this->white);
                    break;
                }
                a0 = start + r1 + r2;
                continue;
            }
        }
        RstHuffmanDecoder& first = white ? this->white : black;
        RstHuffmanDecoder& second = white ? black : this->white;
        const std::uint16_t* first_packed = white ? white_packed_ : black_packed_;
        const std::uint16_t* second_packed = white ? black_packed_ : white_packed_;
        const std::int32_t r1 = decode_run(first, first_packed, in, w);
        if (r1 < 0) {
            fail(r1 == -1 ? RST_CCITT_LINE_DATA_ENDED : RST_CCITT_LINE_BAD, first);
            break;
        }
        const std::int32_t r2 = decode_run(second, second_packed, in, w);
        if (r2 < 0) {
            fail(r2 == -1 ? RST_CCITT_LINE_DATA_ENDED : RST_CCITT_LINE_BAD, second);
            break;
        }
        if (r1 > w - start || r2 > w - start - r1 || !put_pair(start + r1, start + r1 + r2)) {
            fail(RST_CCITT_LINE_BAD, second);
            break;
        }
        a0 = start + r1 + r2;
    }
    if (n & 1) {
        // A black run still open ends at the width.
        c[n++] = w;
    }
    line.count = n;
    pad(line, w);
    in.sync();
    return result;
}

// ---- the decoding stages ----

RstDecodeCCITTBWToRLE::RstDecodeCCITTBWToRLE(RstRead* upstream, const RstHeader& h)
    : RstProcess(upstream), height_(h.height), bits_(upstream),
      rle_bytes_(static_cast<std::int32_t>(rst_rle_line_bytes64(h.width))), width_(h.width),
      change_capacity_(2 * h.width + 2)
{
}

bool RstDecodeCCITTBWToRLE::initiate()
{
    line_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(change_capacity_) + kChangePad]);
    if (!line_ || !bits_.ok()) {
        rst_report(RST_NO_MEMORY, "RstDecodeCCITT2D::initiate()");
        return false;
    }
    return true;
}

void RstDecodeCCITTBWToRLE::header(RstHeader& out)
{
    upstream()->header(out);
    out.encode_type = RST_ENCODE_RLE;
    out.sample_format = 0;
}

void RstDecodeCCITTBWToRLE::reset()
{
    bits_.clear();
    lines_read_ = 0;
    status_ = RST_CCITT_LINE_OK;
    position_ = 0;
    upstream()->reset();
}

int RstDecodeCCITTBWToRLE::read_packed(unsigned char* out)
{
    packed_ = true;
    const int n = read(out);
    packed_ = false;
    return n > 0 ? static_cast<int>((std::int64_t{width_} + 7) / 8) : 0;
}

int RstDecodeCCITTBWToRLE::deliver(const RstCCITTChanges& line, unsigned char* out) const
{
    if (packed_) {
        paint_changes(line.c, line.count, width_, out);
        return 1;
    }
    // Zero-length runs from unusual code are dropped and touching runs joined, so the runs are maximal
    // and always fit the RLE line size.
    std::int32_t runs = 0;
    std::int32_t last_end = -2;
    unsigned char* p = out;
    for (std::int32_t i = 0; i + 1 < line.count; i += 2) {
        std::int32_t s = line.c[i];
        std::int32_t e = line.c[i + 1] - 1;
        if (e < s)
            continue;
        if (runs > 0 && s <= last_end + 1) {
            if (e > last_end) {
                last_end = e;
                std::memcpy(p - 4, &e, 4);
            }
            continue;
        }
        std::memcpy(p, &s, 4);
        std::memcpy(p + 4, &e, 4);
        p += 8;
        last_end = e;
        ++runs;
    }
    const std::int32_t mark[2] = {-1, -1};
    std::memcpy(p, mark, 8);
    return runs * 8 + 8;
}

int RstDecodeCCITTBWToRLE::deliver_empty(unsigned char* out) const
{
    if (packed_) {
        std::memset(out, 0, static_cast<std::size_t>((std::int64_t{width_} + 7) / 8));
        return 1;
    }
    const std::int32_t mark[2] = {-1, -1};
    std::memcpy(out, mark, 8);
    return 8;
}

void RstDecodeCCITTBWToRLE::report_line_error(const char* prefix)
{
    report_line_error(prefix, lines_read_);
}

void RstDecodeCCITTBWToRLE::report_missing_eol(const char* prefix)
{
    // The line before ended without its EOL: its code went wrong, up to its last pixel.
    const std::int32_t status = status_, position = position_;
    status_ = RST_CCITT_LINE_RESYNC;
    position_ = width_;
    report_line_error(prefix, lines_read_ - 1);
    status_ = status;
    position_ = position;
}

void RstDecodeCCITTBWToRLE::report_line_error(const char* prefix, std::int32_t line_number)
{
    const char* what;
    switch (status_) {
    case RST_CCITT_LINE_OK:
        return;
    case RST_CCITT_LINE_EOL_RESYNC:
        what = "unexpected EOL ";
        break;
    case RST_CCITT_LINE_END_MARKER:
        what = "unexpected RTC or EOB ";
        break;
    case RST_CCITT_LINE_RESYNC:
        what = "bad code recoverable by EOL ";
        break;
    case RST_CCITT_LINE_DATA_ENDED:
        what = "unexpected EOF ";
        status_ = RST_CCITT_LINE_RESYNC;
        position_ = 0;
        break;
    default:
        what = "bad code ";
        break;
    }
    char text[256];
    std::snprintf(text, sizeof text, "%s%saround %dth pixel in %dth line.", prefix, what, position_ + 1,
                  line_number);
    rst_report(status_ > 0 ? status_ : -status_, text);
}

template <class EndMarkerFollows>
void RstDecodeCCITTBWToRLE::resync_on_eol(RstDecodeCCITT1DLine& decoder, const char* prefix,
                                          EndMarkerFollows&& end_marker_follows)
{
    const int found = decoder.search_eol(bits_);
    status_ = -status_;
    if (found < 0) {
        report_line_error(prefix);
        status_ = found;
        position_ = 0;
    } else if (end_marker_follows()) {
        status_ = RST_CCITT_LINE_END_MARKER;
        position_ = 0;
    }
}

bool RstDecodeCCITTBWToRLE::eols_follow(int n)
{
    for (int i = 0; i < n; ++i) {
        if (bits_.available(12) < 12 || bits_.peek(12) != 1)
            return false;
        bits_.consume(12);
    }
    return true;
}

bool RstDecodeCCITT2D::initiate()
{
    if (!RstDecodeCCITTBWToRLE::initiate())
        return false;
    reference_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(change_capacity_) + kChangePad]);
    if (!reference_) {
        rst_report(RST_NO_MEMORY, "RstDecodeCCITT2D::initiate()");
        return false;
    }
    clear_reference();
    return true;
}

void RstDecodeCCITT2D::reset()
{
    clear_reference();
    RstDecodeCCITTBWToRLE::reset();
}

void RstDecodeCCITT2D::clear_reference()
{
    if (!reference_)
        return;
    for (int i = 0; i < kChangePad; ++i)
        reference_[static_cast<std::size_t>(i)] = width_;
}

void RstDecodeCCITT2D::take_as_reference(const RstCCITTChanges& line)
{
    if (line.c == line_.get()) {
        std::int32_t* a = line_.release();
        std::int32_t* b = reference_.release();
        line_.reset(b);
        reference_.reset(a);
    }
}

// ---- MH ----

RstDecodeMH::RstDecodeMH(RstRead* upstream, const RstHeader& h, const RstMHOption* opt)
    : RstDecodeCCITTBWToRLE(upstream, h), option(opt ? *opt : RstMHOption(1, 0, 1, 0, 0)), line_decoder(h.width),
      given_eol_(option.eol)
{
}

void RstDecodeMH::restart()
{
    reset();
    option.eol = given_eol_;
}

RstRead* RstDecodeMH::create(RstRead* upstream, const RstMHOption* option)
{
    RstCreateGuard guard(upstream);
    RstHeader h;
    if (!coded_header(upstream, RST_ENCODE_MH, "RstDecodeMH::create()", h))
        return nullptr;
    return rst_create_end(new (std::nothrow) RstDecodeMH(upstream, h, option), guard);
}

bool RstDecodeMH::initiate()
{
    if (!line_decoder.ready()) {
        rst_report(RST_NO_MEMORY, "RstDecodeCCITT2D::initiate()");
        return false;
    }
    return RstDecodeCCITTBWToRLE::initiate();
}

int RstDecodeMH::read(unsigned char* out)
{
    static const char prefix[] = "RstDecodeMH::read() - ";
    if (lines_read_ >= height_)
        return 0;
    ++lines_read_;
    if (status_ == RST_CCITT_LINE_END_MARKER)
        return deliver_empty(out);
    RstCCITTChanges line = current();
    if (option.eol && status_ <= RST_CCITT_LINE_OK) {
        const RstCCITTLineResult r = line_decoder.get_eol(bits_, lines_read_ != 1);
        if (r.status < 0) {
            if (lines_read_ != 1) {
                status_ = r.status;
                position_ = r.position;
                report_line_error(prefix);
                return deliver_empty(out);
            }
            // The data have no EOLs.
            option.eol = 0;
            status_ = RST_CCITT_LINE_RESYNC;
            position_ = 0;
        } else if (r.status == RST_CCITT_LINE_RESYNC) {
            report_missing_eol(prefix);
        }
    } else if (!option.eol && option.byte_align) {
        bits_.align_to_byte();
    }
    const RstCCITTLineResult r = line_decoder.decode_line(bits_, line);
    status_ = r.status;
    position_ = r.position;
    if (status_ != RST_CCITT_LINE_OK && status_ != RST_CCITT_LINE_DATA_ENDED && option.eol)
        resync_on_eol(line_decoder, prefix, [this] { return option.end_marker && eols_follow(2); });
    report_line_error(prefix);
    return deliver(line, out);
}

// ---- MR ----

RstDecodeMR::RstDecodeMR(RstRead* upstream, const RstHeader& h, const RstMROption* opt)
    : RstDecodeCCITT2D(upstream, h), option(opt ? *opt : RstMROption(1, 0, 1, 0, 0)), line_decoder(h.width),
      line_decoder_2d(h.width)
{
}

RstRead* RstDecodeMR::create(RstRead* upstream, const RstMROption* option)
{
    RstCreateGuard guard(upstream);
    RstHeader h;
    if (!coded_header(upstream, RST_ENCODE_MR, "RstDecodeMR::create()", h))
        return nullptr;
    return rst_create_end(new (std::nothrow) RstDecodeMR(upstream, h, option), guard);
}

bool RstDecodeMR::initiate()
{
    if (!line_decoder.ready() || !line_decoder_2d.ready()) {
        rst_report(RST_NO_MEMORY, "RstDecodeCCITT2D::initiate()");
        return false;
    }
    return RstDecodeCCITT2D::initiate();
}

bool RstDecodeMR::rtc_follows()
{
    // EOL + 1 twice after the tag bit (with EOLs), or three times here (without); nothing is consumed
    // unless the whole marker is there.
    const int bits = option.eol ? 1 + 26 : 39;
    if (bits_.available(bits) < bits)
        return false;
    const std::uint64_t v = bits_.peek64(bits);
    const std::uint64_t rtc = option.eol ? (std::uint64_t{1} << 26 | 0x3u << 13 | 0x3u) : (0x3ull << 26 | 0x3u << 13 | 0x3u);
    if (v != rtc)
        return false;
    bits_.consume(bits);
    return true;
}

int RstDecodeMR::read(unsigned char* out)
{
    static const char prefix[] = "RstDecodeMR::read() - ";
    if (lines_read_ >= height_)
        return 0;
    ++lines_read_;
    if (status_ == RST_CCITT_LINE_END_MARKER)
        return deliver_empty(out);
    RstCCITTChanges line = current();
    if (status_ <= RST_CCITT_LINE_OK) {
        const RstCCITTLineResult r = line_decoder.get_eol(bits_, true);
        if (r.status < 0) {
            status_ = r.status;
            position_ = r.position;
            report_line_error(prefix);
            if (status_ > 0)
                clear_reference();
            return deliver_empty(out);
        }
        if (r.status == RST_CCITT_LINE_RESYNC)
            report_missing_eol(prefix);
    }
    const int tag = bits_.get_bit();
    RstCCITTLineResult r{RST_CCITT_LINE_DATA_ENDED, 0};
    bool two_d = false;
    if (tag == 1) {
        r = line_decoder.decode_line(bits_, line);
    } else if (tag == 0) {
        two_d = true;
        r = line_decoder_2d.decode_line(bits_, line, reference_.get());
    } else {
        line.count = 0;
        for (int i = 0; i < 4; ++i)
            line.c[i] = width_;
    }
    status_ = r.status;
    position_ = r.position;
    if (status_ != RST_CCITT_LINE_OK && status_ != RST_CCITT_LINE_DATA_ENDED) {
        if (two_d) {
            line_decoder.fail_code = line_decoder_2d.fail_code;
            line_decoder.fail_length = line_decoder_2d.fail_length;
        }
        resync_on_eol(line_decoder, prefix, [this] { return option.end_marker && rtc_follows(); });
    }
    report_line_error(prefix);
    const int bytes = deliver(line, out);
    if (status_ > 0)
        take_as_reference(line);
    return bytes;
}

// ---- MMR ----

RstDecodeMMR::RstDecodeMMR(RstRead* upstream, const RstHeader& h, const RstMMROption* opt)
    : RstDecodeCCITT2D(upstream, h), option(opt ? *opt : RstMMROption(1, 0, 0)), line_decoder_2d(h.width)
{
}

RstRead* RstDecodeMMR::create(RstRead* upstream, const RstMMROption* option)
{
    RstCreateGuard guard(upstream);
    RstHeader h;
    if (!coded_header(upstream, RST_ENCODE_MMR, "RstDecodeMMR::create()", h))
        return nullptr;
    return rst_create_end(new (std::nothrow) RstDecodeMMR(upstream, h, option), guard);
}

bool RstDecodeMMR::initiate()
{
    if (!line_decoder_2d.ready()) {
        rst_report(RST_NO_MEMORY, "RstDecodeCCITT2D::initiate()");
        return false;
    }
    return RstDecodeCCITT2D::initiate();
}

int RstDecodeMMR::read(unsigned char* out)
{
    static const char prefix[] = "RstDecodeMMR::read() - ";
    if (lines_read_ >= height_)
        return 0;
    ++lines_read_;
    if (status_ == RST_CCITT_LINE_END_MARKER)
        return deliver_empty(out);
    RstCCITTChanges line = current();
    if (option.byte_align)
        bits_.align_to_byte();
    const RstCCITTLineResult r = line_decoder_2d.decode_line(bits_, line, reference_.get());
    status_ = r.status;
    position_ = r.position;
    if (status_ != RST_CCITT_LINE_OK && option.end_marker && eols_follow(2)) {
        status_ = RST_CCITT_LINE_END_MARKER;
        position_ = 0;
    }
    const int bytes = deliver(line, out);
    if (status_ > 0)
        take_as_reference(line);
    report_line_error(prefix);
    return bytes;
}
