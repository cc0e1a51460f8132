// Decoding stages: each keeps its input stage and its own state in the scope that was current when the
// stream was opened; a stage that has ended keeps answering -1.
#include "formats/pdf/PdfFilters.h"

#include <cstring>
#include <utility>

#include <zlib.h>

#include "formats/pdf/PdfLexer.h"

namespace {

// What the last image filter recorded: DCTDecode and CCITTFaxDecode push no decoding stage but
// leave their decoder mode here, to be read through the accessors at the end of the file. The
// values persist until another image filter or pdf_filters_reset replaces them.
int g_decoder_mode = PDF_DECODER_NONE;
// The BlackIs1 entry of a CCITT image, or -1 when it is absent or not a boolean.
int g_black_is1 = -1;

bool is_space(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// The read operation of stages that decode byte by byte.
template <int (*Get)(void*)>
int read_by_bytes(void* state, unsigned char* buffer, int count)
{
    // An end met after some bytes gives a short count, and only the next call answers -1. That
    // works because an ended stage keeps answering -1, so asking it again does no harm. A count of
    // 0 gives 0, not -1.
    int n = 0;
    while (n < count) {
        const int c = Get(state);
        if (c < 0)
            break;
        buffer[n++] = static_cast<unsigned char>(c);
    }
    return n > 0 ? n : (count > 0 ? -1 : 0);
}

void close_input(const PdfStage& in, int flag)
{
    // With flag 0 only the stage itself is closed and its input stays open; otherwise the flag is
    // handed down, so a whole chain closes from the top.
    if (flag && in.close)
        in.close(in.state, flag);
}

// Reads up to count bytes from a stage, across short reads; the bytes read.
int read_fully(const PdfStage& in, unsigned char* buffer, int count)
{
    // A result below count means that the input ended, since a merely short read is followed by
    // another one. Callers use this to recognise a truncated run or row.
    int n = 0;
    while (n < count) {
        const int r = in.read(in.state, buffer + n, count - n);
        if (r <= 0)
            break;
        n += r;
    }
    return n;
}

// Counts n more decoded bytes of one stream; past the limit the stream is refused.
void count_decoded(std::int64_t& delivered, std::int64_t n)
{
    // A total exactly at the limit is still accepted. pdf_fail is used rather than pdf_raise so
    // that suppressed errors cannot let the decoding go on.
    delivered += n;
    if (delivered > PDF_MAX_DECODED_BYTES)
        pdf_fail(PDF_ERR_UNSUPPORTED);
}

// Takes a stage's state from the current scope, so it lives as long as that scope and is not freed
// by the close functions. No constructor runs: a state struct must be valid when all its bytes are
// zero, which is what starts the counters, positions and ended flags.
template <class T>
T* new_state()
{
    return static_cast<T*>(pdf_alloc_zero(sizeof(T)));
}

// ---- ASCIIHex ----

struct HexState {
    PdfStage in;
    int ended;
};

// 0..15, or -1 at `>` or the end of the input.
int hex_digit(HexState* st)
{
    // White space is skipped before either digit of a pair. When a bad character is met while
    // errors are suppressed, pdf_raise returns and the -1 makes the caller end the stream there.
    for (;;) {
        const int c = st->in.get(st->in.state);
        if (c < 0 || c == '>')
            return -1;
        if (is_space(c))
            continue;
        if (const int v = pdf_hex_value(c); v >= 0)
            return v;
        pdf_raise(PDF_ERR_SYNTAX);
        return -1;
    }
}

// Two digits make one byte. A lone last digit counts as the high half, as if a 0 followed: `4>`
// gives 0x40, and the call after it answers -1.
int hex_get(void* state)
{
    HexState* st = static_cast<HexState*>(state);
    if (st->ended)
        return -1;
    const int hi = hex_digit(st);
    if (hi < 0) {
        st->ended = 1;
        return -1;
    }
    const int lo = hex_digit(st);
    if (lo < 0) {
        st->ended = 1;
        return hi * 16;
    }
    return hi * 16 + lo;
}

void hex_close(void* state, int flag) { close_input(static_cast<HexState*>(state)->in, flag); }

// ---- ASCII85 ----

struct A85State {
    // `value` holds the decoded group with the next byte to deliver in its top 8 bits; `left`
    // counts the bytes still to be delivered from it.
    PdfStage in;
    std::uint32_t value;
    int left;
    int ended;
};

// The next character that is not white space, or a negative value at the end of the input.
int a85_char(A85State* st)
{
    int c;
    do
        c = st->in.get(st->in.state);
    while (c >= 0 && is_space(c));
    return c;
}

// Delivers the bytes of the current group first, and only then decodes the next one and calls
// itself to hand out its first byte. The recursion is one level deep, because it is entered with
// at least one byte left.
int a85_get(void* state)
{
    A85State* st = static_cast<A85State*>(state);
    if (st->left > 0) {
        const int b = static_cast<int>(st->value >> 24);
        st->value <<= 8;
        --st->left;
        return b;
    }
    if (st->ended)
        return -1;
    int c = a85_char(st);
    // `z` stands for four zero bytes, and only in the place of a whole group. Inside a group it
    // lies above `u` and is a syntax error.
    if (c == 'z') {
        st->value = 0;
        st->left = 4;
        return a85_get(state);
    }
    // Five digits can reach 85^5 - 1, which is more than 32 bits hold, so the sum is kept in 64
    // bits and checked afterwards.
    std::uint64_t v = 0;
    int k = 0;
    for (; k < 5; ++k) {
        if (k > 0)
            c = a85_char(st);
        if (c == '~' || c < 0) {
            // Takes the character after `~`, normally the `>` of the end mark, so that it is not
            // left in the input.
            if (c == '~')
                st->in.get(st->in.state);
            st->ended = 1;
            break;
        }
        if (c < '!' || c > 'u') {
            pdf_raise(PDF_ERR_SYNTAX);
            st->ended = 1;
            return -1;
        }
        v = v * 85 + static_cast<unsigned>(c - '!');
    }
    // k is below 5 only when the input ended. No digit means a clean end, and a single digit is
    // too little for a byte and is dropped.
    if (k < 2)
        return -1;
    // A short last group is filled up with the highest digit, 84, and gives k - 1 bytes. `5l` has
    // the digits 20 and 75; filled up, the value is 1090685999, whose top byte is 65, so one byte
    // `A` comes out.
    for (int p = k; p < 5; ++p)
        v = v * 85 + 84;
    if (v > 0xFFFFFFFFu) {
        pdf_raise(PDF_ERR_SYNTAX);
        st->ended = 1;
        return -1;
    }
    st->value = static_cast<std::uint32_t>(v);
    st->left = k - 1;
    return a85_get(state);
}

void a85_close(void* state, int flag) { close_input(static_cast<A85State*>(state)->in, flag); }

// ---- RunLength ----

struct RunState {
    PdfStage in;
    // 128 bytes are the longest run of either kind: a literal run has at most 127 + 1 bytes and a
    // repeated one at most 257 - 129.
    unsigned char buffer[128];
    int left;
    int pos;
    int ended;
};

// Loads one run at a time into the buffer and delivers from there. A length byte below 128
// announces that many plus one literal bytes, one above 128 a single byte to repeat, and 128 ends
// the data.
int run_get(void* state)
{
    RunState* st = static_cast<RunState*>(state);
    if (st->ended)
        return -1;
    if (st->left == 0) {
        const int len = st->in.get(st->in.state);
        if (len < 0 || len == 128) {
            st->ended = 1;
            return -1;
        }
        if (len < 128) {
            // A literal run that is cut short is dropped as a whole; the bytes that did arrive are
            // not delivered.
            if (read_fully(st->in, st->buffer, len + 1) != len + 1) {
                st->ended = 1;
                return -1;
            }
            st->left = len + 1;
        } else {
            const int b = st->in.get(st->in.state);
            if (b < 0) {
                st->ended = 1;
                return -1;
            }
            // A length byte of 254 repeats the next byte 257 - 254 = 3 times.
            std::memset(st->buffer, b, static_cast<std::size_t>(257 - len));
            st->left = 257 - len;
        }
        st->pos = 0;
    }
    --st->left;
    return st->buffer[st->pos++];
}

void run_close(void* state, int flag) { close_input(static_cast<RunState*>(state)->in, flag); }

// ---- LZW ----

constexpr int kLzwClear = 256;
// Codes 256 and 257 are control codes, so table entries are made from 258 on, and a code above 255
// met while following a string is a table entry.
constexpr int kLzwEnd = 257;
// Codes have at most 12 bits, hence 4096 entries.
constexpr int kLzwTable = 4096;

// A table entry is a string stored as the code of all but its last byte (`prefix`) and that last
// byte (`suffix`). `stack` holds the bytes of the current string that are still to be delivered,
// first byte on top.
struct LzwState {
    PdfStage in;
    int width;
    int next;  // next free code
    int limit; // the width grows when next reaches limit - 1
    int prev;
    int fresh; // at the start or after a clear: the next code is a byte
    std::uint32_t bits;
    int nbits;
    unsigned char input[256];
    int in_pos;
    int in_len;
    std::uint16_t prefix[kLzwTable];
    unsigned char suffix[kLzwTable];
    unsigned char stack[kLzwTable + 1];
    int sp;
    int ended;
    std::int64_t delivered;
};

// The table itself need not be wiped: only codes below `next` are looked up, and those entries are
// written again before `next` passes them.
void lzw_reset(LzwState* st)
{
    st->width = 9;
    st->next = 258;
    st->limit = 512;
    st->fresh = 1;
}

// The next code, most significant bit first; -1 when the input has ended.
int lzw_code(LzwState* st)
{
    // Whole bytes are added until a code fits. Old bits above `nbits` stay in `bits` and are
    // masked off. With width 9, the bytes 80 0B give 16 bits: the code is 0x800B >> 7 = 256, and 7
    // bits remain for the next code. Leftover bits too few for a code are dropped at the end of
    // the input.
    while (st->nbits < st->width) {
        if (st->in_pos >= st->in_len) {
            const int n = st->in.read(st->in.state, st->input, sizeof st->input);
            if (n <= 0)
                return -1;
            st->in_pos = 0;
            st->in_len = n;
        }
        st->bits = st->bits << 8 | st->input[st->in_pos++];
        st->nbits += 8;
    }
    st->nbits -= st->width;
    return static_cast<int>(st->bits >> st->nbits) & ((1 << st->width) - 1);
}

// Decodes one code, puts its string on the stack and returns the string's first byte; lzw_get
// delivers the rest before it calls here again, so the stack is empty on entry.
int lzw_decode(LzwState* st)
{
    if (st->ended)
        return -1;
    int code;
    // Several clear codes in a row are allowed. Each one resets the width, so the code that
    // follows is read with 9 bits.
    for (;;) {
        code = lzw_code(st);
        if (code < 0) {
            st->ended = 1;
            return -1;
        }
        if (code != kLzwClear)
            break;
        lzw_reset(st);
    }
    if (code == kLzwEnd) {
        // The rest of the input is read and thrown away, so that the stage below has also reached
        // its end when this one reports its own.
        unsigned char drop[256];
        while (st->in.read(st->in.state, drop, sizeof drop) > 0) {
        }
        st->ended = 1;
        return -1;
    }
    // No previous string exists yet, so no table entry can be made, and a code above 255 would
    // refer to an entry that is not there.
    if (st->fresh) {
        if (code > 255) {
            pdf_raise(PDF_ERR_SYNTAX);
            st->ended = 1;
            return -1;
        }
        st->fresh = 0;
        st->prev = code;
        return code;
    }
    if (code > st->next || (code == st->next && st->next >= kLzwTable)) {
        pdf_raise(PDF_ERR_SYNTAX);
        st->ended = 1;
        return -1;
    }
    // The string is pushed last byte first.
    int c = code;
    // The code being defined by this very step: its string is the previous string followed by that
    // string's own first byte. After a clear, the codes 65 and 258 give `A` and then `AA`, 258
    // being entered as 65 followed by 65.
    if (code == st->next) {
        int f = st->prev;
        while (f > 255)
            f = st->prefix[f];
        st->stack[st->sp++] = static_cast<unsigned char>(f);
        c = st->prev;
    }
    while (c > 255) {
        st->stack[st->sp++] = st->suffix[c];
        c = st->prefix[c];
    }
    st->stack[st->sp++] = static_cast<unsigned char>(c);
    // The new entry is the previous string plus the first byte of this one, which c holds after
    // the loop. Once the table is full, decoding goes on with the entries it has until a clear
    // code comes.
    if (st->next < kLzwTable) {
        st->prefix[st->next] = static_cast<std::uint16_t>(st->prev);
        st->suffix[st->next] = static_cast<unsigned char>(c);
        ++st->next;
        // The width grows one code early: when entry 510 has been made, `next` is 511 and the
        // following code is read with 10 bits. At a limit of 4096 the width stays at 12.
        if (st->next == st->limit - 1 && st->limit < kLzwTable) {
            ++st->width;
            st->limit *= 2;
        }
    }
    st->prev = code;
    return st->stack[--st->sp];
}

int lzw_get(void* state)
{
    LzwState* st = static_cast<LzwState*>(state);
    // Both the pending bytes and the first byte of a new string pass through here, so each
    // delivered byte is counted once.
    const int c = st->sp > 0 ? st->stack[--st->sp] : lzw_decode(st);
    if (c >= 0)
        count_decoded(st->delivered, 1);
    return c;
}

void lzw_close(void* state, int flag) { close_input(static_cast<LzwState*>(state)->in, flag); }

// ---- Flate ----

struct FlateState {
    PdfStage in;
    PdfScope* scope; // where the stream's state lives: zlib's memory goes there too
    std::int64_t delivered;
    z_stream z;
    unsigned char out[PDF_WINDOW_BYTES];
    unsigned char input[PDF_WINDOW_BYTES];
    int pos;
    int len;
    int in_ended;
    int ended;
};

// zlib's memory comes from the scope that owns the stream, not the one current when inflate first asks
// for its window (a content operator's scope is released while the stream is still being read). A pool
// that is out answers Z_NULL, which inflate reports.
voidpf flate_alloc(voidpf scope, uInt items, uInt size)
{
    // The product is taken in 64 bits, so it cannot wrap. The unchecked allocator is needed
    // because an exception must not pass through zlib's C code.
    return pdf_arena_alloc(static_cast<PdfScope*>(scope), static_cast<std::int64_t>(items) * size);
}

// Nothing to do: the memory goes back to the pool with its scope.
void flate_free(voidpf, voidpf) {}

// Decodes until the window is full, the stream ends or the data runs out, then resets `pos` and
// `len`. It overwrites `out`, so it may be called only when every byte of the last window has been
// delivered.
void flate_fill(FlateState* st)
{
    z_stream& z = st->z;
    z.next_out = st->out;
    z.avail_out = sizeof st->out;
    while (z.avail_out > 0) {
        // Input is fetched only after zlib has used up the last block, because next_in points into
        // the same buffer.
        if (z.avail_in == 0 && !st->in_ended) {
            const int n = st->in.read(st->in.state, st->input, sizeof st->input);
            if (n <= 0) {
                st->in_ended = 1;
            } else {
                z.next_in = st->input;
                z.avail_in = static_cast<uInt>(n);
            }
        }
        const uInt before_in = z.avail_in, before_out = z.avail_out;
        // avail_in is 0 here only after the input has ended; Z_FINISH then asks zlib for whatever
        // it still holds.
        const int r = inflate(&z, z.avail_in > 0 ? Z_NO_FLUSH : Z_FINISH);
        if (r == Z_STREAM_END) {
            st->ended = 1;
            break;
        }
        if (r == Z_MEM_ERROR)
            pdf_fail(PDF_ERR_MEMORY);
        if (before_in > 0) {
            // With input at hand and room in the window, a call that moves neither would repeat
            // without end, so it counts as corrupt data just like an error code or a request for a
            // preset dictionary.
            if (r < 0 || r == Z_NEED_DICT || (z.avail_in == before_in && z.avail_out == before_out))
                pdf_fail(PDF_ERR_INFLATE);
        } else if (r != Z_OK || z.avail_out == before_out) {
            // Data cut short: the partial window is dropped.
            st->ended = 1;
            // Marking the window as wholly free makes the length computed below 0.
            z.avail_out = sizeof st->out;
            break;
        }
    }
    st->pos = 0;
    st->len = static_cast<int>(sizeof st->out - z.avail_out);
    // The whole window is counted when it is decoded, even if the reader takes only part of it.
    count_decoded(st->delivered, st->len);
}

int flate_read(void* state, unsigned char* buffer, int count)
{
    FlateState* st = static_cast<FlateState*>(state);
    int n = 0;
    while (n < count) {
        if (st->pos >= st->len) {
            // `ended` is looked at only when the window is empty, since the last window is filled
            // in the same call that sets the flag.
            if (st->ended)
                break;
            flate_fill(st);
            if (st->len == 0)
                break;
        }
        int k = st->len - st->pos;
        if (k > count - n)
            k = count - n;
        std::memcpy(buffer + n, st->out + st->pos, static_cast<std::size_t>(k));
        st->pos += k;
        n += k;
    }
    return n > 0 ? n : (count > 0 ? -1 : 0);
}

int flate_get(void* state)
{
    FlateState* st = static_cast<FlateState*>(state);
    if (st->pos < st->len)
        return st->out[st->pos++];
    unsigned char b;
    return flate_read(state, &b, 1) == 1 ? b : -1;
}

void flate_close(void* state, int flag)
{
    FlateState* st = static_cast<FlateState*>(state);
    // Has to come before the scope is released, because zlib's own state lies in that scope.
    inflateEnd(&st->z);
    close_input(st->in, flag);
}

PdfStage pdf_flate_open(const PdfStage& in)
{
    FlateState* st = new_state<FlateState>();
    st->in = in;
    // Remembered now because zlib may ask for more memory later, while another scope is current.
    st->scope = pdf_scope_current();
    st->z.zalloc = flate_alloc;
    st->z.zfree = flate_free;
    st->z.opaque = st->scope;
    st->z.next_in = Z_NULL;
    st->z.avail_in = 0;
    if (inflateInit(&st->z) != Z_OK)
        pdf_fail(PDF_ERR_MEMORY);
    return PdfStage{st, flate_get, flate_read, flate_close};
}

PdfStage pdf_lzw_open(const PdfStage& in)
{
    LzwState* st = new_state<LzwState>();
    st->in = in;
    lzw_reset(st);
    return PdfStage{st, lzw_get, read_by_bytes<lzw_get>, lzw_close};
}

// ---- Predictors ----

struct PredState {
    PdfStage in;
    int png;
    int colors;
    int bpc;
    int bpp; // bytes per pixel for the PNG functions, at least 1
    int row_len;
    std::int64_t samples; // per row
    // The row being delivered and the row before it, `row_len` bytes each. pred_get swaps the
    // pointers instead of copying.
    unsigned char* cur;
    unsigned char* prev;
    int pos;
    int len;
    int ended;
};

// Picks the neighbour nearest to left + up - ul, with ties going to left, then up. The distances
// are computed without forming that sum: for left 10, up 20, ul 12 they are 8, 2 and 6, so up is
// chosen.
int paeth(int left, int up, int ul)
{
    const int pa = up > ul ? up - ul : ul - up;
    const int pb = left > ul ? left - ul : ul - left;
    const int s = left + up - 2 * ul;
    const int pc = s < 0 ? -s : s;
    if (pa <= pb && pa <= pc)
        return left;
    return pc < pb ? ul : up;
}

// Horizontal differencing over the first n bytes of the row, sample by sample.
void tiff_row(PredState* st, int n)
{
    unsigned char* r = st->cur;
    const int colors = st->colors;
    if (st->bpc == 8) {
        for (int i = colors; i < n; ++i)
            r[i] = static_cast<unsigned char>(r[i] + r[i - colors]);
    } else if (st->bpc == 16) {
        // i counts samples of two bytes, high byte first. The sum wraps at 16 bits, and a lone
        // last byte of a cut row is left as it is.
        for (int i = colors; 2 * i + 1 < n; ++i) {
            const unsigned v = ((r[2 * i] << 8 | r[2 * i + 1]) + (r[2 * (i - colors)] << 8 | r[2 * (i - colors) + 1])) &
                               0xFFFF;
            r[2 * i] = static_cast<unsigned char>(v >> 8);
            r[2 * i + 1] = static_cast<unsigned char>(v);
        }
    } else {
        // Samples of 1, 2 or 4 bits; the bits past the row's last sample become 0.
        const int bpc = st->bpc;
        const int mask = (1 << bpc) - 1;
        std::int64_t samples = static_cast<std::int64_t>(n) * 8 / bpc;
        // The padding bits at the end of a full row are not samples.
        if (samples > st->samples)
            samples = st->samples;
        auto sample = [&](std::int64_t k) {
            const std::int64_t bit = k * bpc;
            return (r[bit >> 3] >> (8 - bpc - (bit & 7))) & mask;
        };
        // Going from left to right matters: the sample `colors` places back must already be
        // decoded. With 4 bits, one colour and three samples, the bytes 12 30 hold 1, 2, 3 and
        // become 1, 3, 6, stored as 13 60.
        for (std::int64_t k = colors; k < samples; ++k) {
            const int v = (sample(k) + sample(k - colors)) & mask;
            const std::int64_t bit = k * bpc;
            const int shift = 8 - bpc - static_cast<int>(bit & 7);
            r[bit >> 3] = static_cast<unsigned char>((r[bit >> 3] & ~(mask << shift)) | (v << shift));
        }
        const std::int64_t used = samples * bpc;
        if (used % 8 != 0 && used / 8 < n)
            r[used / 8] = static_cast<unsigned char>(r[used / 8] & (0xFF00 >> (used % 8)));
    }
}

// Undoes the row's PNG filter in place. Bytes to the left are already decoded, `up` is the
// finished previous row, and neighbours before the first pixel count as 0. Tag 0 leaves the row
// unchanged.
void png_row(PredState* st, int tag, int n)
{
    unsigned char* r = st->cur;
    const unsigned char* up = st->prev;
    const int bpp = st->bpp;
    for (int i = 0; i < n; ++i) {
        const int left = i >= bpp ? r[i - bpp] : 0;
        const int ul = i >= bpp ? up[i - bpp] : 0;
        int add = 0;
        switch (tag) {
        case 1: add = left; break;
        case 2: add = up[i]; break;
        case 3: add = (left + up[i]) / 2; break;
        case 4: add = paeth(left, up[i], ul); break;
        default: break;
        }
        // The cast keeps the sum modulo 256, as the PNG filters require.
        r[i] = static_cast<unsigned char>(r[i] + add);
    }
}

int pred_get(void* state)
{
    PredState* st = static_cast<PredState*>(state);
    if (st->pos < st->len)
        return st->cur[st->pos++];
    if (st->ended)
        return -1;
    // The row just delivered becomes the previous one. Both buffers start zeroed, so the first row
    // sees a row of zeros above it.
    std::swap(st->cur, st->prev);
    int tag = 0;
    if (st->png) {
        // Each PNG row begins with its own filter tag, which is not part of row_len. The tag alone
        // decides how the row is decoded; which of the values 10 to 15 Predictor has makes no
        // difference.
        tag = st->in.get(st->in.state);
        if (tag < 0) {
            st->ended = 1;
            return -1;
        }
        if (tag > 4) {
            pdf_raise(PDF_ERR_SYNTAX);
            st->ended = 1;
            return -1;
        }
    }
    const int n = read_fully(st->in, st->cur, st->row_len);
    if (n < st->row_len)
        st->ended = 1; // a partial last row is delivered as far as it goes
    if (n == 0)
        return -1;
    if (st->png)
        png_row(st, tag, n);
    else
        tiff_row(st, n);
    st->pos = 0;
    st->len = n;
    return st->cur[st->pos++];
}

void pred_close(void* state, int flag) { close_input(static_cast<PredState*>(state)->in, flag); }

// The predictor stage over `in`, or `in` itself when Predictor asks for none.
PdfStage pdf_predictor_open(const PdfStage& in, PdfObject* parms)
{
    const int predictor = pdf_dict_get_int(parms, "Predictor", 1);
    if (predictor != 2 && (predictor < 10 || predictor > 15))
        return in;
    const int colors = pdf_dict_get_int(parms, "Colors", 1);
    const int bpc = pdf_dict_get_int(parms, "BitsPerComponent", 8);
    const int columns = pdf_dict_get_int(parms, "Columns", 1);
    if (colors < 1 || columns < 1 || (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16))
        pdf_fail(PDF_ERR_VALUE);
    const std::int64_t pixel_bits = static_cast<std::int64_t>(colors) * bpc;
    // Bounds the product to 2^34 bits before it is formed. If pixel_bits itself is larger, the
    // quotient is 0 and any column count is refused.
    if (static_cast<std::int64_t>(columns) > (std::int64_t{1} << 34) / pixel_bits)
        pdf_fail(PDF_ERR_MEMORY);
    // Rows are padded to whole bytes: 10 columns of one 1-bit colour take 2 bytes, and 100 columns
    // of three 8-bit colours take 300.
    const std::int64_t row_len = (pixel_bits * columns + 7) / 8;
    if (row_len > PDF_POOL_BYTES)
        pdf_fail(PDF_ERR_MEMORY);
    PredState* st = new_state<PredState>();
    st->in = in;
    st->png = predictor >= 10;
    st->colors = colors;
    st->bpc = bpc;
    // Rounded up, so that pixels smaller than a byte use the byte before as their left neighbour.
    st->bpp = static_cast<int>((pixel_bits + 7) / 8);
    st->row_len = static_cast<int>(row_len);
    st->samples = static_cast<std::int64_t>(colors) * columns;
    st->cur = static_cast<unsigned char*>(pdf_alloc_zero(row_len));
    st->prev = static_cast<unsigned char*>(pdf_alloc_zero(row_len));
    return PdfStage{st, pred_get, read_by_bytes<pred_get>, pred_close};
}

// Turns the CCITT parameters into a decoder mode. Entries of the wrong type are ignored like
// absent ones, so without usable parameters K is 0 and the mode is G3. A negative K selects G4; a
// positive one is refused.
void ccitt_params(PdfObject* parms)
{
    int k = 0, black_is1 = -1, byte_align = 0;
    if (parms && parms->kind == PDF_DICT) {
        if (PdfObject* o = pdf_dict_get(parms, "K"); o && o->kind == PDF_INTEGER)
            k = o->v.i;
        if (PdfObject* o = pdf_dict_get(parms, "BlackIs1"); o && o->kind == PDF_BOOLEAN)
            black_is1 = o->v.i;
        if (PdfObject* o = pdf_dict_get(parms, "EncodedByteAlign"); o && o->kind == PDF_BOOLEAN)
            byte_align = o->v.i;
    }
    if (k > 0) {
        pdf_raise(PDF_ERR_UNSUPPORTED);
        return;
    }
    pdf_image_set_decoder(k < 0 ? (byte_align ? PDF_DECODER_G4_ALIGNED : PDF_DECODER_G4) : PDF_DECODER_G3,
                          black_is1);
}

} // namespace

void pdf_image_set_decoder(int mode, int black_is1)
{
    g_decoder_mode = mode;
    g_black_is1 = black_is1;
}
int pdf_image_decoder_mode() { return g_decoder_mode; }
int pdf_image_black_is1() { return g_black_is1; }
void pdf_filters_reset() { pdf_image_set_decoder(PDF_DECODER_NONE, -1); }

// Called for one filter name at a time, `index` being its place in the filter list. A decoding
// filter reads from the stage that is on top now and becomes the new top, so filters must be added
// in the order in which they are to be undone.
void pdf_add_filter(PdfSource* src, const char* name, PdfObject* dict, int index)
{
    // DecodeParms is either one object or an array parallel to the filters. A null entry, as in
    // [null <<...>>] for a first filter without parameters, counts as absent.
    PdfObject* parms = pdf_dict_get(dict, "DecodeParms");
    if (parms && parms->kind == PDF_ARRAY)
        parms = pdf_array_get(parms, index);
    if (parms && parms->kind == PDF_NULL)
        parms = nullptr;

    if (std::strcmp(name, "ASCIIHexDecode") == 0) {
        HexState* st = new_state<HexState>();
        st->in = src->top;
        pdf_source_push_stage(src, PdfStage{st, hex_get, read_by_bytes<hex_get>, hex_close});
    } else if (std::strcmp(name, "ASCII85Decode") == 0) {
        A85State* st = new_state<A85State>();
        st->in = src->top;
        pdf_source_push_stage(src, PdfStage{st, a85_get, read_by_bytes<a85_get>, a85_close});
    } else if (std::strcmp(name, "RunLengthDecode") == 0) {
        RunState* st = new_state<RunState>();
        st->in = src->top;
        pdf_source_push_stage(src, PdfStage{st, run_get, read_by_bytes<run_get>, run_close});
    } else if (std::strcmp(name, "FlateDecode") == 0 || std::strcmp(name, "LZWDecode") == 0) {
        if (parms && parms->kind != PDF_DICT)
            pdf_fail(PDF_ERR_TYPE);
        // Only the two names tested above get here, so the first letter tells them apart.
        PdfStage stage = name[0] == 'F' ? pdf_flate_open(src->top) : pdf_lzw_open(src->top);
        // The predictor works on the decoded bytes, so it lies on the decompressor. Only the upper
        // stage is pushed; it holds the decompressor as its input.
        if (parms)
            stage = pdf_predictor_open(stage, parms);
        pdf_source_push_stage(src, stage);
    } else if (std::strcmp(name, "DCTDecode") == 0) {
        // The value is not used here; the call is made for its check. The image data stays
        // encoded, since no stage is pushed.
        pdf_dict_get_required_int(dict, "Width");
        pdf_image_set_decoder(PDF_DECODER_JPEG, -1);
    } else if (std::strcmp(name, "CCITTFaxDecode") == 0) {
        pdf_dict_get_required_int(dict, "Width");
        pdf_dict_get_required_int(dict, "Height");
        ccitt_params(parms);
    } else if (std::strcmp(name, "JBIG2Decode") == 0 || std::strcmp(name, "JPXDecode") == 0) {
        pdf_dict_get_required_int(dict, "Width");
        pdf_dict_get_required_int(dict, "Height");
        // While errors are suppressed this may return, and the source is then left without a stage
        // for the filter.
        pdf_raise(PDF_ERR_UNSUPPORTED);
    }
}
