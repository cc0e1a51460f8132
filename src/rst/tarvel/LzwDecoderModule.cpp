#include "tarvel/LzwDecoderModule.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTableSize = 4096;
constexpr int kMaxWidth = 12;
constexpr std::uint16_t kNoCode = 0xFFFF;
constexpr int kStackStart = 1024;
constexpr int kStackStep = 256;

struct LzwDecoder;

// One code of the table: the string of its prefix code followed by its suffix byte. The string's length
// and its first (up to) 8 bytes are kept too: short strings are copied whole, longer ones walked back only
// to their 8th byte.
constexpr int kHeadBytes = 8;
struct LzwEntry {
    std::uint8_t head[kHeadBytes];
    std::uint16_t prefix;
    std::uint16_t length;
    std::uint8_t suffix;
};

// Writes the len bytes of code's string to dst.
inline void write_string(const LzwEntry* table, std::uint32_t code, std::int32_t len, std::uint8_t* dst)
{
    if (len > kHeadBytes) {
        std::uint8_t* p = dst + len;
        for (std::int32_t i = len - kHeadBytes; i > 0; --i) {
            *--p = table[code].suffix;
            code = table[code].prefix;
        }
        len = kHeadBytes;
    }
    std::memcpy(dst, table[code].head, static_cast<std::size_t>(len));
}
// Fills the block buffer; false when no byte came (the data are exhausted from then on).
using RefillFn = bool (*)(LzwDecoder* m);

struct LzwDecoder : CmodModule {
    MondrelStream* stream;
    CmodImageHeader image;
    std::int32_t type;
    std::int32_t row_bytes;
    // Coded bytes not yet taken into the bit reservoir: block[block_pos .. block_count).
    std::int32_t block_count;
    std::int32_t block_pos;
    std::uint8_t block[256];
    RefillFn refill;
    bool exhausted; // no further byte may be read from the stream
    std::int32_t initial_width;
    std::int32_t width;
    std::uint16_t clear;
    std::uint16_t end;
    std::uint16_t previous;
    std::uint8_t first_char;
    bool lsb_first;
    // 0 while the data decode; afterwards the code every request fails with.
    std::int32_t failure;
    // Bytes of the string in progress: stack[stack_pos .. stack_len) come next, in order.
    std::int32_t stack_len;
    std::int32_t stack_pos;
    std::int32_t stack_cap;
    std::uint8_t* stack;
    // Bits not yet used: the low bits_held bits (least significant bit first) or the bits_held bits
    // below bit bits_held (most significant bit first).
    std::int32_t bits_held;
    std::uint64_t bits;
    std::int32_t next_free;
    std::int32_t limit;
    LzwEntry table[kTableSize];
};

bool refill_gif_block(LzwDecoder* m)
{
    MondrelStream* s = m->stream;
    const std::int32_t n = s->getc(s->context);
    if (n <= 0) {
        m->exhausted = true;
        return false;
    }
    const std::int32_t got = s->read(m->block, 1, n, s->context);
    if (got <= 0) {
        m->exhausted = true;
        return false;
    }
    if (got < n)
        m->exhausted = true;
    m->block_count = got;
    m->block_pos = 0;
    return true;
}

// Plain bytes: takes what the stream has, up to a block.
bool refill_bytes(LzwDecoder* m)
{
    MondrelStream* s = m->stream;
    const std::int32_t got = s->read(m->block, 1, static_cast<std::int32_t>(sizeof m->block), s->context);
    if (got <= 0) {
        m->exhausted = true;
        return false;
    }
    m->block_count = got;
    m->block_pos = 0;
    return true;
}

std::int32_t limit_of(const LzwDecoder* m)
{
    return (1 << m->width) - (m->type == LZW_TYPE_TIFF ? 1 : 0);
}

void reset_table(LzwDecoder* m)
{
    m->next_free = m->clear + 2;
    m->width = m->initial_width;
    m->limit = limit_of(m);
    m->previous = kNoCode;
}

inline std::uint64_t byte_swap(std::uint64_t v)
{
    return __builtin_bswap64(v);
}

bool ensure_stack(LzwDecoder* m, std::int32_t len)
{
    if (len <= m->stack_cap)
        return true;
    const std::int32_t cap = m->stack_cap + (len - m->stack_cap + kStackStep - 1) / kStackStep * kStackStep;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(m->stack, static_cast<std::size_t>(cap)));
    if (!grown)
        return false;
    m->stack = grown;
    m->stack_cap = cap;
    return true;
}

// Fills out with n decoded bytes; 1, or the failure code (the rest of out is zero then, and every later
// request fails with the same code).
//
// The decoder's state is held in locals while the bytes are produced: stores through the byte pointer
// may alias anything, so fields of the record would otherwise be reloaded after every byte written.
template <bool Lsb, bool Early>
std::int32_t produce(LzwDecoder* m, std::uint8_t* out, std::int64_t n)
{
    std::int64_t pos = 0;
    if (m->stack_pos < m->stack_len) {
        const std::int64_t left = m->stack_len - m->stack_pos;
        const std::int64_t k = left < n ? left : n;
        std::memcpy(out, m->stack + m->stack_pos, static_cast<std::size_t>(k));
        m->stack_pos += static_cast<std::int32_t>(k);
        pos = k;
    }
    if (pos == n)
        return CMOD_OK;
    if (m->failure) {
        std::memset(out + pos, 0, static_cast<std::size_t>(n - pos));
        return m->failure;
    }
    std::uint64_t bits = m->bits;
    std::int32_t held = m->bits_held;
    std::int32_t bpos = m->block_pos;
    std::int32_t bcount = m->block_count;
    std::int32_t width = m->width;
    std::int32_t limit = m->limit;
    std::uint32_t next = static_cast<std::uint32_t>(m->next_free);
    std::uint32_t prev = m->previous;
    std::uint8_t fc = m->first_char;
    const std::uint32_t clear = m->clear;
    const std::uint8_t* block = m->block;
    LzwEntry* table = m->table;
    constexpr std::int32_t tiff_step = Early ? 1 : 0;
    std::int32_t result = CMOD_OK;
    std::uint8_t* o = out + pos;
    std::uint8_t* const o_end = out + n;

    while (o < o_end) {
        // The next code: whole bytes are taken while the reservoir has room; a block is never read past
        // its count, and a new one is fetched only when a code needs it.
        if (held < width) {
            for (;;) {
                if (bpos == bcount) {
                    if (m->exhausted || !m->refill(m)) {
                        result = CMOD_FORMAT_ERROR;
                        break;
                    }
                    bpos = 0;
                    bcount = m->block_count;
                }
                if (bcount - bpos >= 8) {
                    // Eight bytes loaded at once; as many whole bytes taken as the reservoir holds.
                    std::uint64_t v;
                    std::memcpy(&v, block + bpos, 8);
                    const int k = (63 - held) >> 3;
                    if constexpr (Lsb) {
                        if constexpr (std::endian::native != std::endian::little)
                            v = byte_swap(v);
                        bits |= (v & ((std::uint64_t{1} << (8 * k)) - 1)) << held;
                    } else {
                        if constexpr (std::endian::native == std::endian::little)
                            v = byte_swap(v);
                        bits = bits << (8 * k) | v >> (64 - 8 * k);
                    }
                    bpos += k;
                    held += 8 * k;
                } else if constexpr (Lsb) {
                    for (; held <= 56 && bpos < bcount; held += 8)
                        bits |= static_cast<std::uint64_t>(block[bpos++]) << held;
                } else {
                    for (; held <= 56 && bpos < bcount; held += 8)
                        bits = bits << 8 | block[bpos++];
                }
                if (held >= width)
                    break;
            }
            if (result != CMOD_OK)
                break;
        }
        const std::uint32_t mask = (1u << width) - 1;
        std::uint32_t code;
        held -= width;
        if constexpr (Lsb) {
            code = static_cast<std::uint32_t>(bits) & mask;
            bits >>= width;
        } else {
            code = static_cast<std::uint32_t>(bits >> held) & mask;
        }
        if (code == clear) {
            next = clear + 2;
            width = m->initial_width;
            limit = (1 << width) - tiff_step;
            prev = kNoCode;
            continue;
        }
        if (code == clear + 1) {
            prev = clear + 1;
            result = CMOD_FORMAT_ERROR;
            break;
        }
        if (prev == kNoCode) {
            // A string must start from a root; an entry of an earlier table would lead into stale links.
            if (code > clear) {
                result = CMOD_FORMAT_ERROR;
                break;
            }
            fc = table[code].suffix;
            prev = code;
            *o++ = fc;
            continue;
        }
        if (code < next) {
            fc = table[code].head[0];
        } else if (code != next) {
            result = CMOD_FORMAT_ERROR;
            break;
        }
        // A full table takes no entries until the next clear code. A code equal to the next free code (the
        // previous string and its own first byte) is the entry made here.
        if (next < static_cast<std::uint32_t>(kTableSize)) {
            LzwEntry& e = table[next];
            const LzwEntry& before = table[prev];
            // The head is built in a register and stored whole, so that a later whole load of it is
            // served from the one store.
            std::uint64_t head;
            std::memcpy(&head, before.head, kHeadBytes);
            if (before.length < kHeadBytes) {
                if constexpr (std::endian::native == std::endian::little)
                    head |= static_cast<std::uint64_t>(fc) << (8 * before.length);
                else
                    head |= static_cast<std::uint64_t>(fc) << (8 * (kHeadBytes - 1 - before.length));
            }
            std::memcpy(e.head, &head, kHeadBytes);
            e.prefix = static_cast<std::uint16_t>(prev);
            e.length = static_cast<std::uint16_t>(before.length + 1);
            e.suffix = fc;
            ++next;
            if (static_cast<std::int32_t>(next) == limit && next != static_cast<std::uint32_t>(kTableSize) &&
                width < kMaxWidth) {
                ++width;
                limit = (1 << width) - tiff_step;
            }
        }
        prev = code;
        const std::int32_t len = table[code].length;
        if (len <= kHeadBytes && o_end - o >= kHeadBytes) {
            // Whole head copied; the bytes past the string are overwritten by the strings that follow.
            std::memcpy(o, table[code].head, kHeadBytes);
            o += len;
            continue;
        }
        const bool fits = len <= o_end - o;
        if (!fits && !ensure_stack(m, len)) {
            result = CMOD_NO_MEMORY;
            break;
        }
        write_string(table, code, len, fits ? o : m->stack);
        if (fits) {
            o += len;
        } else {
            const std::int64_t k = o_end - o;
            std::memcpy(o, m->stack, static_cast<std::size_t>(k));
            m->stack_len = len;
            m->stack_pos = static_cast<std::int32_t>(k);
            o = o_end;
        }
    }
    pos = o - out;

    m->bits = bits;
    m->bits_held = held;
    m->block_pos = bpos;
    m->block_count = bcount;
    m->width = width;
    m->limit = limit;
    m->next_free = static_cast<std::int32_t>(next);
    m->previous = static_cast<std::uint16_t>(prev);
    m->first_char = fc;
    if (result != CMOD_OK) {
        m->failure = result;
        std::memset(out + pos, 0, static_cast<std::size_t>(n - pos));
    }
    return result;
}

std::int32_t produce(LzwDecoder* m, std::uint8_t* out, std::int64_t n)
{
    if (m->type == LZW_TYPE_TIFF)
        return m->lsb_first ? produce<true, true>(m, out, n) : produce<false, true>(m, out, n);
    return m->lsb_first ? produce<true, false>(m, out, n) : produce<false, false>(m, out, n);
}

std::int32_t lzw_header(CmodModule* module, void* out)
{
    *static_cast<CmodImageHeader*>(out) = static_cast<LzwDecoder*>(module)->image;
    return CMOD_OK;
}

std::int32_t lzw_line(CmodModule* module, std::uint8_t* line)
{
    auto* m = static_cast<LzwDecoder*>(module);
    return produce(m, line, m->row_bytes);
}

std::int32_t lzw_free(CmodModule* module)
{
    auto* m = static_cast<LzwDecoder*>(module);
    std::free(m->stack);
    cmod_release(m);
    return CMOD_OK;
}

} // namespace

CmodModule* lzw_decoder_new(MondrelStream* stream, int first_row, int row_count, const CmodImageHeader* header,
                            int row_bytes, int code_size, int type, int bit_order)
{
    if (!stream || !header || first_row < 0 || row_count <= 0 || row_bytes < 0 || code_size < 1 || code_size > 8)
        return cmod_error_new(CMOD_BAD_ARGUMENT);
    const std::int32_t height = header->height;
    if (first_row >= height)
        first_row = height - 1;
    if (first_row < 0)
        return cmod_error_new(CMOD_BAD_ARGUMENT);
    if (static_cast<std::int64_t>(first_row) + row_count > height)
        row_count = height - first_row;

    auto* m = cmod_allocate<LzwDecoder>();
    if (!m)
        return cmod_error_new(CMOD_NO_MEMORY);
    m->status = CMOD_OK;
    m->header = lzw_header;
    m->line = lzw_line;
    m->free = lzw_free;
    m->stack = static_cast<std::uint8_t*>(std::malloc(kStackStart));
    if (!m->stack)
        return cmod_dispose_and_fail(m, CMOD_NO_MEMORY);
    m->stack_cap = kStackStart;
    m->stream = stream;
    m->image = *header;
    m->image.height = row_count;
    m->type = type;
    m->row_bytes = row_bytes;
    m->refill = type == LZW_TYPE_GIF ? refill_gif_block : refill_bytes;
    m->lsb_first = bit_order == 1 || type == LZW_TYPE_GIF;
    m->clear = static_cast<std::uint16_t>(1 << code_size);
    m->end = static_cast<std::uint16_t>(m->clear + 1);
    m->initial_width = code_size == 1 ? 3 : code_size + 1;
    for (int c = 0; c < m->clear; ++c) {
        m->table[c].head[0] = static_cast<std::uint8_t>(c);
        m->table[c].length = 1;
        m->table[c].suffix = static_cast<std::uint8_t>(c);
    }
    reset_table(m);

    // Dropping the rows before first_row; its outcome shows in the rows that follow.
    std::uint8_t scratch[1024];
    for (std::int64_t left = static_cast<std::int64_t>(first_row) * row_bytes; left > 0 && !m->failure;) {
        const std::int64_t n = left < static_cast<std::int64_t>(sizeof scratch) ? left : sizeof scratch;
        produce(m, scratch, n);
        left -= n;
    }
    return m;
}
