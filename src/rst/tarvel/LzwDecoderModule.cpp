#include "tarvel/LzwDecoderModule.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTableSize = 4096;
constexpr int kMaxWidth = 12;
constexpr std::uint16_t kNoCode = 0xFFFF;
constexpr int kStackStart = 1024;
constexpr int kStackStep = 256;

struct LzwDecoder;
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
    std::uint16_t prefix[kTableSize];
    std::uint8_t suffix[kTableSize];
    // Length and first byte of each code's string, so that strings are written in one backward walk.
    std::uint16_t length[kTableSize];
    std::uint8_t first[kTableSize];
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

// The next code of the current width; false when the data ran out.
inline bool read_code(LzwDecoder* m, std::uint32_t& code)
{
    const int w = m->width;
    while (m->bits_held < w) {
        if (m->block_pos == m->block_count && (m->exhausted || !m->refill(m)))
            return false;
        // Take whole bytes while the reservoir has room; the block is never read past its count.
        const std::uint8_t* b = m->block;
        std::int32_t pos = m->block_pos;
        const std::int32_t count = m->block_count;
        std::int32_t held = m->bits_held;
        std::uint64_t bits = m->bits;
        if (m->lsb_first) {
            for (; held <= 56 && pos < count; ++pos, held += 8)
                bits |= static_cast<std::uint64_t>(b[pos]) << held;
        } else {
            for (; held <= 56 && pos < count; ++pos, held += 8)
                bits = bits << 8 | b[pos];
        }
        m->block_pos = pos;
        m->bits_held = held;
        m->bits = bits;
    }
    const std::uint32_t mask = (1u << w) - 1;
    m->bits_held -= w;
    if (m->lsb_first) {
        code = static_cast<std::uint32_t>(m->bits) & mask;
        m->bits >>= w;
    } else {
        code = static_cast<std::uint32_t>(m->bits >> m->bits_held) & mask;
    }
    return true;
}

std::int32_t fail(LzwDecoder* m, std::int32_t code)
{
    m->failure = code;
    return 0;
}

// Decodes one code: the length of its string (0 when none could be produced; m->failure says why).
// walk is the code whose table string begins it; with tail set the string goes on with first_char.
inline std::int32_t next_string(LzwDecoder* m, std::uint32_t& walk, bool& tail)
{
    if (m->failure)
        return 0;
    std::uint32_t code;
    for (;;) {
        if (!read_code(m, code))
            return fail(m, CMOD_FORMAT_ERROR);
        if (code == m->end) {
            m->previous = m->end;
            return fail(m, CMOD_FORMAT_ERROR);
        }
        if (code != m->clear)
            break;
        reset_table(m);
    }
    const std::uint32_t prev = m->previous;
    if (prev == kNoCode) {
        // A string must start from a root; an entry of an earlier table would lead into stale links.
        if (code > m->clear)
            return fail(m, CMOD_FORMAT_ERROR);
        m->first_char = m->suffix[code];
        m->previous = static_cast<std::uint16_t>(code);
        walk = code;
        tail = false;
        return 1;
    }
    const std::uint32_t next = static_cast<std::uint32_t>(m->next_free);
    if (code > next)
        return fail(m, CMOD_FORMAT_ERROR);
    std::int32_t len;
    if (code == next) {
        // Not in the table yet: the previous string and its own first byte.
        walk = prev;
        tail = true;
        len = m->length[prev] + 1;
    } else {
        walk = code;
        tail = false;
        len = m->length[code];
        m->first_char = m->first[code];
    }
    // A full table takes no entries until the next clear code.
    if (next < kTableSize) {
        m->prefix[next] = static_cast<std::uint16_t>(prev);
        m->suffix[next] = m->first_char;
        m->length[next] = static_cast<std::uint16_t>(m->length[prev] + 1);
        m->first[next] = m->first[prev];
        m->next_free = static_cast<std::int32_t>(next + 1);
        if (m->next_free == m->limit && m->next_free != kTableSize && m->width < kMaxWidth) {
            ++m->width;
            m->limit = limit_of(m);
        }
    }
    m->previous = static_cast<std::uint16_t>(code);
    return len;
}

// Writes the len bytes of the string to out.
inline void write_string(const LzwDecoder* m, std::uint32_t walk, bool tail, std::int32_t len, std::uint8_t* out)
{
    std::uint8_t* p = out + len;
    if (tail)
        *--p = m->first_char;
    std::uint32_t c = walk;
    while (c > m->clear && p > out + 1) {
        *--p = m->suffix[c];
        c = m->prefix[c];
    }
    *--p = m->suffix[c];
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

// Fills out with n decoded bytes; 1, or the failure code (the rest of out is zero then).
std::int32_t produce(LzwDecoder* m, std::uint8_t* out, std::int64_t n)
{
    std::int64_t pos = 0;
    while (pos < n) {
        if (m->stack_pos < m->stack_len) {
            const std::int64_t k = m->stack_len - m->stack_pos < n - pos ? m->stack_len - m->stack_pos : n - pos;
            std::memcpy(out + pos, m->stack + m->stack_pos, static_cast<std::size_t>(k));
            m->stack_pos += static_cast<std::int32_t>(k);
            pos += k;
            continue;
        }
        std::uint32_t walk;
        bool tail;
        const std::int32_t len = next_string(m, walk, tail);
        if (len == 0) {
            std::memset(out + pos, 0, static_cast<std::size_t>(n - pos));
            return m->failure;
        }
        if (len <= n - pos) {
            write_string(m, walk, tail, len, out + pos);
            pos += len;
        } else {
            if (!ensure_stack(m, len)) {
                m->failure = CMOD_NO_MEMORY;
                std::memset(out + pos, 0, static_cast<std::size_t>(n - pos));
                return m->failure;
            }
            write_string(m, walk, tail, len, m->stack);
            m->stack_len = len;
            m->stack_pos = 0;
        }
    }
    return CMOD_OK;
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
        m->suffix[c] = static_cast<std::uint8_t>(c);
        m->first[c] = static_cast<std::uint8_t>(c);
        m->length[c] = 1;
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
