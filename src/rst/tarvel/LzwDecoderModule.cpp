#include "tarvel/LzwDecoderModule.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTableSize = 4096;
constexpr int kMaxWidth = 12;
constexpr std::uint16_t kNoCode = 0xFFFF;
// Decoded bytes are kept in a history buffer, and a code of the table is the place of its string in that
// buffer and the string's length: the entry made after a code is the previous code's string followed by the
// first byte of the code's own string, which is exactly where the previous string was written, one byte
// longer. A string is thus copied whole from earlier output. The buffer starts with the 256 single bytes
// (the roots' strings) and keeps kKeep bytes of recent output when it moves down; an entry whose string has
// left the buffer is rebuilt from its prefix code and last byte.
constexpr std::int32_t kRoots = 256;
constexpr std::int32_t kKeep = 96 * 1024;
constexpr std::int32_t kChunk = 128 * 1024;
constexpr std::int32_t kMaxString = kTableSize;
// Codes are taken four at a time while the reservoir holds bits for four: the output may pass the bytes
// asked for by up to four strings.
constexpr std::int32_t kGroup = 4;
constexpr std::int32_t kOverrun = kGroup * kMaxString;
constexpr std::int32_t kSlack = 64;
constexpr std::int32_t kHistCap = kRoots + kKeep + kChunk + kOverrun + kSlack;
constexpr std::int32_t kGone = -1;

struct LzwDecoder;

// A code of the table as one word: the place of its string in the history (bits 0-31, kGone once it has
// left) and its length (bits 32-63). Its prefix code is kept apart: only a string that has left the history
// needs it.
using LzwCode = std::uint64_t;
constexpr LzwCode make_code(std::uint32_t place, std::uint32_t length)
{
    return place | static_cast<std::uint64_t>(length) << 32;
}
constexpr std::int32_t place_of(LzwCode c)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(c));
}
constexpr std::int32_t length_of(LzwCode c)
{
    return static_cast<std::int32_t>(c >> 32);
}
// The entry the first code after a clear makes: none, written to the end code's slot, which is never read.
constexpr LzwCode kNoEntry = ~LzwCode{0};
// The table has one entry more than codes: a full table writes its would-be entries there.
constexpr std::size_t kTableBytes = (kTableSize + 1) * sizeof(LzwCode);
// The prefix codes, rounded up to keep the table after them aligned.
constexpr std::size_t kPrefixBytes = ((kTableSize + 1) * sizeof(std::uint16_t) + 15) / 16 * 16;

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
    // A GIF sub-block (at most 255 bytes) or a run of plain bytes.
    std::uint8_t block[4096];
    RefillFn refill;
    bool exhausted; // no further byte may be read from the stream
    std::int32_t initial_width;
    std::int32_t width;
    std::uint16_t clear;
    std::uint16_t end;
    bool lsb_first;
    // 0 while the data decode; afterwards the code every request fails with.
    std::int32_t failure;
    // Bits not yet used: the low bits_held bits (least significant bit first) or the bits_held bits
    // below bit bits_held (most significant bit first).
    std::int32_t bits_held;
    std::uint64_t bits;
    std::int32_t next_free;
    std::int32_t limit;
    // hist[0 .. kRoots) are the byte values; hist[kRoots .. hist_len) is decoded output, of which
    // hist[delivered .. hist_len) has not been handed out yet.
    std::int32_t hist_len;
    std::int32_t delivered;
    // The entry the next code makes: the previous code's string where it was written, one byte longer;
    // kNoEntry after a clear. Its prefix code is the previous code.
    LzwCode entry;
    std::uint32_t prev;
    std::uint8_t* memory; // one block for the arrays below
    std::uint8_t* hist;   // kHistCap bytes
    LzwCode* table;       // kTableSize + 1 codes, right before hist
    std::uint8_t* suffix; // per code, its last byte once it has left the history
    std::uint16_t* prefix; // per code, the code its string extends (kTableSize + 1 of them, as the table)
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
    // The first code makes no entry: it writes the end code's slot (see decode).
    m->next_free = m->clear + 1;
    m->width = m->initial_width;
    m->limit = limit_of(m);
    m->entry = kNoEntry;
}

// The state at the start of the data: no coded byte taken, no output, a fresh table, no failure. The roots'
// entries and strings are never changed by decoding and stay; every other entry is written before it can
// be read, so nothing of earlier data can show.
void start_data(LzwDecoder* m)
{
    m->block_count = 0;
    m->block_pos = 0;
    m->exhausted = false;
    m->failure = 0;
    m->bits_held = 0;
    m->bits = 0;
    m->hist_len = kRoots;
    m->delivered = kRoots;
    m->prev = 0;
    reset_table(m);
}

inline std::uint64_t byte_swap(std::uint64_t v)
{
    return __builtin_bswap64(v);
}

// Moves the last kKeep bytes of output down to just after the roots. Entries whose strings leave the
// buffer keep their last byte, which with their prefix code rebuilds them. Nothing is pending then.
void slide_history(LzwDecoder* m)
{
    const std::int32_t d = m->hist_len - kRoots - kKeep;
    if (d <= 0)
        return;
    const std::int32_t keep_from = kRoots + d;
    for (std::int32_t e = m->clear + 2; e < m->next_free; ++e) {
        const LzwCode c = m->table[e];
        const std::int32_t at = place_of(c);
        if (at >= keep_from) {
            m->table[e] = c - static_cast<std::uint32_t>(d);
        } else if (at != kGone) {
            m->suffix[e] = m->hist[at + length_of(c) - 1];
            m->table[e] = make_code(static_cast<std::uint32_t>(kGone), static_cast<std::uint32_t>(length_of(c)));
        }
    }
    std::memmove(m->hist + kRoots, m->hist + keep_from, static_cast<std::size_t>(kKeep));
    m->hist_len -= d;
    m->delivered -= d;
    // The previous string is within the kept bytes.
    if (m->entry != kNoEntry)
        m->entry -= static_cast<std::uint32_t>(d);
}

// Copies len bytes from src to dst in 16-byte blocks; up to 15 bytes past dst + len are overwritten and
// read past src + len. src + len <= dst, or the bytes past dst that src reaches are not part of the string.
// Each block is loaded whole before it is stored, as the source may reach into it. The first block is
// copied whatever the length: most strings fit in it.
inline void copy_block(std::uint8_t* dst, const std::uint8_t* src)
{
    std::uint8_t block[16];
    std::memcpy(block, src, 16);
    std::memcpy(dst, block, 16);
}
[[gnu::noinline]] void copy_long_string(std::uint8_t* dst, const std::uint8_t* src, std::int32_t len)
{
    for (std::int32_t i = 16; i < len; i += 16)
        copy_block(dst + i, src + i);
}
inline void copy_string(std::uint8_t* dst, const std::uint8_t* src, std::int32_t len)
{
    copy_block(dst, src);
    if (len > 16) [[unlikely]]
        copy_long_string(dst, src, len);
}

// Writes the string of a code that has left the buffer: its last bytes from the chain of gone entries,
// the rest copied from the first entry of the chain still held.
[[gnu::noinline]] void write_gone(const LzwDecoder* m, std::uint32_t code, std::int32_t len, std::uint8_t* dst)
{
    std::uint8_t* p = dst + len;
    while (place_of(m->table[code]) == kGone) {
        *--p = m->suffix[code];
        code = m->prefix[code];
    }
    std::memcpy(dst, m->hist + place_of(m->table[code]), static_cast<std::size_t>(p - dst));
}

// Takes k whole bytes of the eight at p into the reservoir, k as many as it has room for (at least two when
// it holds 48 bits or fewer); returns k. The eight bytes must lie in the block.
template <bool Lsb>
[[gnu::always_inline]] inline int take_eight(const std::uint8_t* p, std::uint64_t& bits, std::int32_t& held)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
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
    held += 8 * k;
    return k;
}

// Takes whole bytes into the reservoir until it holds at least width bits; false when the data ran out
// first (the reservoir then holds what there was). A block is never read past its count, and a new one is
// fetched only when a code needs it (so a GIF stream is never read past its terminating sub-block).
template <bool Lsb>
inline bool fill_bits(LzwDecoder* m, std::uint64_t& bits, std::int32_t& held, std::int32_t width)
{
    std::int32_t bpos = m->block_pos;
    std::int32_t bcount = m->block_count;
    const std::uint8_t* const block = m->block;
    bool ok = true;
    for (;;) {
        if (bpos == bcount) {
            if (m->exhausted || !m->refill(m)) {
                ok = false;
                break;
            }
            bpos = 0;
            bcount = m->block_count;
        }
        if (bcount - bpos >= 8) {
            bpos += take_eight<Lsb>(block + bpos, bits, held);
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
    m->block_pos = bpos;
    m->block_count = bcount;
    return ok;
}

// Decodes codes until at least want bytes are pending in the history (or the data fail); CMOD_OK or the
// failure code. The history has room for want bytes and kGroup longest strings past hist_len. FixedClear
// is the clear code when it is known at compile time (0: m->clear).
//
// Decoding may go up to kGroup - 1 codes past the bytes asked for, and so meet a failure whose bytes are
// not asked for yet: the failure is kept and shows only once the bytes decoded before it are handed out,
// as if those codes had been decoded with the next request.
//
// The decoder's state is held in locals while the bytes are produced: stores through the byte pointer
// may alias anything, so fields of the record would otherwise be reloaded after every byte written. The
// loop is kept to what every code needs, so that the state stays in registers: the clear and end codes
// are told apart from the others by one comparison, and the first code after a clear makes its entry in
// the end code's slot, which is never read (next free is clear + 1 then, so only a root is below it).
template <bool Lsb, bool Early, std::uint32_t FixedClear>
std::int32_t decode(LzwDecoder* m, std::int32_t want)
{
    // Codes, places and lengths are held in full-width words: they index memory without conversions.
    using Word = std::uintptr_t;
    std::uint64_t bits = m->bits;
    std::int32_t held = m->bits_held;
    std::int32_t width = m->width;
    Word mask = (Word{1} << width) - 1;
    Word limit = static_cast<Word>(m->limit);
    Word next = static_cast<Word>(m->next_free);
    LzwCode entry = m->entry;
    Word prev = m->prev;
    const Word clear = FixedClear ? FixedClear : m->clear;
    std::uint8_t* const hist = m->hist;
    // The table and the prefix codes lie right before the history: one base register serves all three.
    const auto code_at = [hist](Word code) { return hist - kTableBytes + code * sizeof(LzwCode); };
    const auto prefix_at = [hist](Word code) {
        return hist - kTableBytes - kPrefixBytes + code * sizeof(std::uint16_t);
    };
    constexpr Word tiff_step = Early ? 1 : 0;
    std::int32_t result = CMOD_OK;
    // The output position and its end as places in the history.
    Word at = static_cast<Word>(m->hist_len);
    const Word target = static_cast<Word>(m->delivered) + static_cast<Word>(want);

    // One code; false when decoding stops (result tells why).
    const auto step = [&]() __attribute__((always_inline)) -> bool {
        Word code;
        held -= width;
        if constexpr (Lsb) {
            code = static_cast<Word>(bits) & mask;
            bits >>= width;
        } else {
            code = static_cast<Word>(bits >> held) & mask;
        }
        if (code - clear <= 1) [[unlikely]] {
            if (code != clear) {
                result = CMOD_FORMAT_ERROR;
                return false;
            }
            next = clear + 1;
            width = m->initial_width;
            mask = (Word{1} << width) - 1;
            limit = (Word{1} << width) - tiff_step;
            entry = kNoEntry;
            return true;
        }
        // The entry made is the previous string, where it was written, followed by the first byte of this
        // one. A full table takes no entries until the next clear code: they go to the spare slot. The
        // code just made, the previous string and its own first byte, is read back from there.
        std::memcpy(code_at(next), &entry, sizeof entry);
        const std::uint16_t prefix = static_cast<std::uint16_t>(prev);
        std::memcpy(prefix_at(next), &prefix, sizeof prefix);
        if (code > next) [[unlikely]] {
            result = CMOD_FORMAT_ERROR;
            return false;
        }
        LzwCode c;
        std::memcpy(&c, code_at(code), sizeof c);
        const bool own = code == next;
        prev = code;
        if (++next >= limit) [[unlikely]] {
            if (width < kMaxWidth) {
                ++width;
                mask = (Word{1} << width) - 1;
                // The widest code's table ends at kTableSize.
                limit = width < kMaxWidth ? (Word{1} << width) - tiff_step : kTableSize;
            } else {
                // A full table: the entries go to the spare slot until a clear code comes.
                next = kTableSize;
            }
        }
        const std::uint32_t from = static_cast<std::uint32_t>(c);
        const Word len = c >> 32;
        entry = at | (len + 1) << 32;
        std::uint8_t* const o = hist + at;
        if (from != static_cast<std::uint32_t>(kGone)) [[likely]] {
            copy_string(o, hist + from, static_cast<std::int32_t>(len));
            // The entry made here ends with the first byte written here.
            if (own) [[unlikely]]
                o[len - 1] = o[0];
        } else {
            write_gone(m, static_cast<std::uint32_t>(code), static_cast<std::int32_t>(len), o);
        }
        at += len;
        return true;
    };

    while (at < target) {
        if (held < kGroup * kMaxWidth) {
            const std::int32_t bpos = m->block_pos;
            if (m->block_count - bpos >= 8) [[likely]] {
                // Eight bytes of the block at once: the reservoir then holds bits for four codes at least.
                m->block_pos = bpos + take_eight<Lsb>(m->block + bpos, bits, held);
            } else {
                // Near the end of a block: one code at a time, the next block fetched only when a code
                // needs it.
                if (held < width && !fill_bits<Lsb>(m, bits, held, width)) {
                    result = CMOD_FORMAT_ERROR;
                    break;
                }
                if (!step())
                    break;
                continue;
            }
        }
        static_assert(kGroup == 4 && kGroup * kMaxWidth <= 56, "a group's codes fit a filled reservoir");
        if (!step() || !step() || !step() || !step())
            break;
    }

    m->bits = bits;
    m->bits_held = held;
    m->width = width;
    m->limit = static_cast<std::int32_t>(limit);
    m->next_free = static_cast<std::int32_t>(next);
    m->entry = entry;
    m->prev = static_cast<std::uint32_t>(prev);
    m->hist_len = static_cast<std::int32_t>(at);
    return result;
}

// Fills out with n decoded bytes; 1, or the failure code (the rest of out is zero then, and every later
// request fails with the same code).
std::int32_t produce(LzwDecoder* m, std::uint8_t* out, std::int64_t n)
{
    std::int64_t pos = 0;
    for (;;) {
        const std::int64_t pending = m->hist_len - m->delivered;
        if (pending > 0) {
            const std::int64_t k = pending < n - pos ? pending : n - pos;
            std::memcpy(out + pos, m->hist + m->delivered, static_cast<std::size_t>(k));
            m->delivered += static_cast<std::int32_t>(k);
            pos += k;
        }
        if (pos == n)
            return CMOD_OK;
        if (m->failure) {
            std::memset(out + pos, 0, static_cast<std::size_t>(n - pos));
            return m->failure;
        }
        // Nothing is pending here: the history moves down when the next chunk and a string might not fit.
        const std::int32_t want = n - pos < kChunk ? static_cast<std::int32_t>(n - pos) : kChunk;
        if (m->hist_len + want + kOverrun + kSlack > kHistCap)
            slide_history(m);
        std::int32_t result;
        if (m->type == LZW_TYPE_TIFF && !m->lsb_first && m->clear == 256)
            result = decode<false, true, 256>(m, want);
        else if (m->type == LZW_TYPE_TIFF)
            result = m->lsb_first ? decode<true, true, 0>(m, want) : decode<false, true, 0>(m, want);
        else
            result = m->lsb_first ? decode<true, false, 0>(m, want) : decode<false, false, 0>(m, want);
        if (result != CMOD_OK)
            m->failure = result;
    }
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
    std::free(m->memory);
    cmod_release(m);
    return CMOD_OK;
}

} // namespace

std::int32_t lzw_decoder_restart(CmodModule* module)
{
    if (!module || module->line != lzw_line)
        return CMOD_BAD_ARGUMENT;
    start_data(static_cast<LzwDecoder*>(module));
    return CMOD_OK;
}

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
    // The tables and the history in one block, none of it cleared: entries are written before they are
    // read, and bytes past the decoded output are never handed out.
    m->memory = static_cast<std::uint8_t*>(std::malloc(kTableSize + kPrefixBytes + kTableBytes + kHistCap));
    if (!m->memory)
        return cmod_dispose_and_fail(m, CMOD_NO_MEMORY);
    m->suffix = m->memory;
    m->prefix = reinterpret_cast<std::uint16_t*>(m->memory + kTableSize);
    m->table = reinterpret_cast<LzwCode*>(m->memory + kTableSize + kPrefixBytes);
    m->hist = m->memory + kTableSize + kPrefixBytes + kTableBytes;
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
    for (int c = 0; c < kRoots; ++c)
        m->hist[c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < m->clear; ++c) {
        m->table[c] = make_code(static_cast<std::uint32_t>(c), 1);
        m->prefix[c] = kNoCode;
        m->suffix[c] = static_cast<std::uint8_t>(c);
    }
    start_data(m);

    // Dropping the rows before first_row; its outcome shows in the rows that follow. The decoder may have
    // met a failure past the bytes it has already decoded: the drop goes on while they last.
    std::uint8_t scratch[1024];
    for (std::int64_t left = static_cast<std::int64_t>(first_row) * row_bytes; left > 0;) {
        const std::int64_t n = left < static_cast<std::int64_t>(sizeof scratch) ? left : sizeof scratch;
        if (produce(m, scratch, n) != CMOD_OK)
            break;
        left -= n;
    }
    return m;
}
