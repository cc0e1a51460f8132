// The jpc_ decoder's front half: marker segments up to the first scan, the start, and the entropy
// decoding of baseline and progressive Huffman-coded scans into coefficient blocks.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sanitizer/asan_interface.h>

#include "tarvel/JpcCodec.h"
#include "tarvel/JpcDecoderDamage.h"
#include "tarvel/JpcDecoderState.h"
#include "tarvel/JpcTables.h"

namespace {

JpcDecoderState* dec_of(JpcContext* ctx)
{
    return ctx->decoder;
}

// ---- buffered input ----

// The buffer holds `fill` stream bytes from its start, read from position 0. The rest of it holds
// nothing of the stream: under AddressSanitizer it is poisoned, so that a read there is reported like a
// read past the buffer.
void set_fill(JpcDecoderState* d, int fill)
{
    d->in_pos = 0;
    d->in_fill = fill;
    ASAN_UNPOISON_MEMORY_REGION(d->in, static_cast<std::size_t>(fill));
    ASAN_POISON_MEMORY_REGION(d->in + fill, static_cast<std::size_t>(kJpcInputBuffer - fill));
}

// Moves the bytes not yet read to the front of the buffer and reads more behind them, until `n` are at hand
// or the data end, however few bytes each read gives. Returns the bytes at hand.
int top_up(JpcContext* ctx, int n)
{
    JpcDecoderState* d = dec_of(ctx);
    int have = d->in_fill - d->in_pos;
    if (have >= n)
        return have;
    std::memmove(d->in, d->in + d->in_pos, static_cast<std::size_t>(have));
    set_fill(d, have);
    while (have < n && d->remaining > 0 && ctx->io.read) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(d->remaining, kJpcInputBuffer - have));
        ASAN_UNPOISON_MEMORY_REGION(d->in + have, want);
        const std::size_t got = ctx->io.read(ctx->handle, d->in + have, want);
        if (got == 0 || got > want) {
            d->remaining = 0;
            set_fill(d, have);
            break;
        }
        have += static_cast<int>(got);
        set_fill(d, have);
        d->remaining -= static_cast<std::int64_t>(got);
        d->read_end += static_cast<std::int64_t>(got);
    }
    return have;
}

// Refills the used-up buffer; false at the end of the data.
bool refill(JpcContext* ctx)
{
    return top_up(ctx, 1) > 0;
}

} // namespace

void jpc_dec_check_bytes_free(const JpcDecoderState* d)
{
    if (kJpcChecks && d->br.p) {
        std::fputs("jpc decoder: a byte read while the bit reader holds the input\n", stderr);
        std::abort();
    }
}

namespace {

int get_byte(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    jpc_dec_check_bytes_free(d);
    if (d->in_pos == d->in_fill && !refill(ctx))
        return -1;
    return d->in[d->in_pos++];
}

// The byte `at` places past the next one to read, without reading it; -1 past the end of the data.
int peek_byte(JpcContext* ctx, int at)
{
    JpcDecoderState* d = dec_of(ctx);
    jpc_dec_check_bytes_free(d);
    return top_up(ctx, at + 1) > at ? d->in[d->in_pos + at] : -1;
}

int get16(JpcContext* ctx)
{
    const int a = get_byte(ctx);
    if (a < 0)
        return -1;
    const int b = get_byte(ctx);
    return b < 0 ? -1 : (a << 8 | b);
}

// Reads n bytes; false when the data end first.
bool get_bytes(JpcContext* ctx, std::uint8_t* out, int n)
{
    JpcDecoderState* d = dec_of(ctx);
    jpc_dec_check_bytes_free(d);
    while (n > 0) {
        if (d->in_pos == d->in_fill && !refill(ctx))
            return false;
        const int k = std::min(n, d->in_fill - d->in_pos);
        if (out) {
            std::memcpy(out, d->in + d->in_pos, static_cast<std::size_t>(k));
            out += k;
        }
        d->in_pos += k;
        n -= k;
    }
    return true;
}

std::int64_t position(const JpcDecoderState* d)
{
    return d->read_end - (d->in_fill - d->in_pos);
}

int seek_to(JpcContext* ctx, std::int64_t pos)
{
    JpcDecoderState* d = dec_of(ctx);
    if (!ctx->io.seek || ctx->io.seek(ctx->handle, static_cast<long>(pos)) != 0)
        return JPC_IO;
    set_fill(d, 0);
    d->read_end = pos;
    d->remaining = std::max<std::int64_t>(0, d->limit_end - pos);
    return JPC_OK;
}

// Segment length: the payload bytes after the two length bytes, or an error.
int segment_payload(JpcContext* ctx)
{
    const int len = get16(ctx);
    if (len < 0)
        return JPC_IO;
    if (len < 2)
        return kJpcBadLength;
    return len - 2;
}

// ---- markers ----

int read_marker_strict(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    if (d->pending) {
        d->last_marker = d->pending;
        d->pending = 0;
        return d->last_marker;
    }
    int b = get_byte(ctx);
    if (b < 0)
        return JPC_IO;
    if (b != 0xFF)
        return JPC_MALFORMED;
    do
        b = get_byte(ctx);
    while (b == 0xFF);
    if (b < 0)
        return JPC_IO;
    if (b == 0)
        return JPC_MALFORMED;
    d->last_marker = b;
    return b;
}

// The first FF from `p` on that may begin a marker, before `end`: the first of a run of FF followed by a byte other
// than 00 (a stuffed 00 makes the run data), or by `end`; `end` where there is none.
const std::uint8_t* find_marker(const std::uint8_t* p, const std::uint8_t* end)
{
    const std::uint8_t* const from = p;
#if defined(__SSE2__)
    // Sixteen bytes at a time: an FF followed by neither 00 nor FF is the last of a marker's run.
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; p + 17 <= end; p += 16) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i data = _mm_or_si128(_mm_cmpeq_epi8(next, _mm_setzero_si128()), _mm_cmpeq_epi8(next, ff));
        const __m128i last = _mm_andnot_si128(data, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ff));
        if (const int m = _mm_movemask_epi8(last)) {
            const std::uint8_t* q = p + std::countr_zero(static_cast<unsigned>(m));
            while (q > from && q[-1] == 0xFF)
                --q;
            return q;
        }
    }
#endif
    for (;;) {
        const void* at = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
        if (!at)
            return end;
        const auto* q = static_cast<const std::uint8_t*>(at) + 1;
        while (q < end && *q == 0xFF)
            ++q;
        if (q == end || *q != 0) {
            q = static_cast<const std::uint8_t*>(at);
            while (q > from && q[-1] == 0xFF)
                --q;
            return q;
        }
        p = q + 1; // a stuffed 00: passed over with the rest
    }
}

// The next marker, passing over the bytes before it (counted in `passed` when given, and shown to `trace`; the fill
// bytes before the marker, 0xFF after its first, in `fill`); JPC_IO at the end of the data. The bytes are looked at
// a buffer at a time: a data byte FF, or fill bytes FF, with the 00 stuffed after them, are passed over with the
// rest, and the trace is shown every run of them as the stream holds it.
int read_marker_search(JpcContext* ctx, int* passed = nullptr, int* fill = nullptr, JpcSegmentTrace* trace = nullptr)
{
    JpcDecoderState* d = dec_of(ctx);
    if (d->pending) {
        d->last_marker = d->pending;
        d->pending = 0;
        if (fill)
            *fill = d->pending_filled;
        if (trace)
            trace->marker();
        return d->last_marker;
    }
    jpc_dec_check_bytes_free(d);
    int n = 0;
    int marker = JPC_IO;
    int fills = 0;
    while (d->in_pos < d->in_fill || refill(ctx)) {
        const std::uint8_t* const from = d->in + d->in_pos;
        const std::uint8_t* const to = d->in + d->in_fill;
        // The bytes up to the first FF that begins a marker, or up to a run of FF the buffer's end cuts.
        const std::uint8_t* const ff = find_marker(from, to);
        const int k = static_cast<int>(ff - from);
        if (trace)
            trace->bytes(from, static_cast<std::size_t>(k));
        n += k;
        d->in_pos += k;
        if (ff == to)
            continue;
        // At an FF: fill bytes, then a marker, or a stuffed 00 after a run of FF the buffer's end cut.
        get_byte(ctx);
        int b;
        fills = 0;
        while ((b = get_byte(ctx)) == 0xFF)
            ++fills;
        if (b < 0)
            break;
        if (b != 0) {
            d->last_marker = marker = b;
            break;
        }
        n += 2 + fills;
        if (trace) {
            // The run of FF the buffer's end cut and its stuffed 00, as the stream holds them.
            std::uint8_t ff_run[64];
            std::memset(ff_run, 0xFF, sizeof ff_run);
            for (int left = fills + 1; left > 0; left -= 64)
                trace->bytes(ff_run, static_cast<std::size_t>(std::min(left, 64)));
            const std::uint8_t zero = 0;
            trace->bytes(&zero, 1);
        }
    }
    if (passed)
        *passed += n;
    if (fill && marker >= 0)
        *fill = fills;
    if (trace)
        trace->marker();
    return marker;
}

// ---- segment handlers ----

int skip_segment(JpcContext* ctx)
{
    const int n = segment_payload(ctx);
    if (n < 0)
        return n;
    return get_bytes(ctx, nullptr, n) ? JPC_OK : JPC_IO;
}

// Finds the DNL after the first scan without consuming anything: its line count, or an error.
int height_from_dnl(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    const std::int64_t back = position(d);
    int result = JPC_MALFORMED;
    for (;;) {
        int b = get_byte(ctx);
        if (b < 0)
            break;
        if (b != 0xFF)
            continue;
        do
            b = get_byte(ctx);
        while (b == 0xFF);
        if (b < 0 || b == 0xD9)
            break;
        if (b == 0xDC) {
            const int len = get16(ctx);
            const int lines = get16(ctx);
            result = len == 4 && lines > 0 ? lines : JPC_MALFORMED;
            break;
        }
    }
    const int r = seek_to(ctx, back);
    return r != JPC_OK ? r : result;
}

int read_frame(JpcContext* ctx, int marker)
{
    JpcDecoderState* d = dec_of(ctx);
    const int len = get16(ctx);
    if (len < 0)
        return JPC_IO;
    if (len < 2)
        return kJpcBadLength;
    std::uint8_t h[6];
    if (!get_bytes(ctx, h, 6))
        return JPC_IO;
    if (h[0] != 8)
        return JPC_MALFORMED;
    int height = h[1] << 8 | h[2];
    const int width = h[3] << 8 | h[4];
    const int nf = h[5];
    if (nf > 4)
        return JPC_UNSUPPORTED;
    if (nf == 0 || width == 0 || len != 8 + 3 * nf)
        return JPC_MALFORMED;
    std::uint8_t c[12];
    if (!get_bytes(ctx, c, 3 * nf))
        return JPC_IO;
    d->hmax = d->vmax = 1;
    for (int i = 0; i < nf; ++i) {
        if (i < 3)
            d->sampling[i] = c[3 * i + 1];
        JpcDecComponent& k = d->comp[i];
        k.id = c[3 * i];
        k.h = c[3 * i + 1] >> 4;
        k.v = c[3 * i + 1] & 15;
        k.tq = c[3 * i + 2];
        if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4 || k.tq > 15)
            return JPC_MALFORMED;
        // A single component is coded one block per MCU whatever its factors say.
        if (nf == 1)
            k.h = k.v = 1;
        d->hmax = std::max(d->hmax, k.h);
        d->vmax = std::max(d->vmax, k.v);
    }
    if (height == 0) {
        height = height_from_dnl(ctx);
        if (height <= 0)
            return height;
    }
    d->frame_type = marker;
    d->frame_width = width;
    d->frame_height = height;
    d->nf = nf;
    d->frame_seen = true;
    for (int i = 0; i < 3 && i < nf; ++i) {
        ctx->divisors[i] = static_cast<std::uint8_t>(d->hmax / d->comp[i].h);
        ctx->divisors[3 + i] = static_cast<std::uint8_t>(d->vmax / d->comp[i].v);
    }
    ctx->width = static_cast<std::uint16_t>(width);
    ctx->height = static_cast<std::uint16_t>(height);
    ctx->components = nf;
    ctx->bits_per_sample = 8;
    return JPC_OK;
}

// Defines DC (class 0) or AC (class 1) table `id` of the state; its decoding table is built when the
// next scan starts.
int install_huffman(JpcDecoderState* d, int cls, int id, const std::uint8_t* bits, const std::uint8_t* values)
{
    const int count = jpc_huffman_table_check(bits, values, cls == 0 ? 16 : 256);
    if (count < 0)
        return count;
    std::memcpy(d->huff_bits[cls][id], bits, 16);
    std::memcpy(d->huff_values[cls][id], values, static_cast<std::size_t>(count));
    d->huff_pending[cls][id] = true;
    (cls == 0 ? d->dc_set : d->ac_set)[id] = true;
    return 1;
}

int read_dht(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    int left = segment_payload(ctx);
    if (left < 0)
        return left;
    while (left > 0) {
        std::uint8_t head[17];
        if (left < 17)
            return JPC_MALFORMED;
        if (!get_bytes(ctx, head, 17))
            return JPC_IO;
        left -= 17;
        const int cls = head[0] >> 4, id = head[0] & 15;
        if (cls > 1 || id > 3)
            return JPC_MALFORMED;
        int count = 0;
        for (int i = 1; i <= 16; ++i)
            count += head[i];
        const int space = cls == 0 ? 16 : 256;
        if (count > space)
            return JPC_BAD_ARGUMENT;
        if (count > left)
            return JPC_MALFORMED;
        std::uint8_t values[256];
        if (!get_bytes(ctx, values, count))
            return JPC_IO;
        left -= count;
        const int r = install_huffman(d, cls, id, head + 1, values);
        if (r != 1)
            return r;
    }
    return JPC_OK;
}

int read_dqt(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    const int n = segment_payload(ctx);
    if (n < 0)
        return n;
    for (int t = 0; t < n / 65; ++t) {
        std::uint8_t b[65];
        if (!get_bytes(ctx, b, 65))
            return JPC_IO;
        if (b[0] >> 4)
            return JPC_MALFORMED;
        const int id = b[0] & 15;
        for (int k = 0; k < 64; ++k)
            d->quant[id][kJpcZigZag[k]] = b[1 + k];
        d->quant_set[id] = true;
    }
    return JPC_OK;
}

int read_dri(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    const int len = get16(ctx);
    if (len < 0)
        return JPC_IO;
    if (len < 2)
        return kJpcBadLength;
    if (len != 4)
        return JPC_MALFORMED;
    const int interval = get16(ctx);
    if (interval < 0)
        return JPC_IO;
    d->restart_interval = interval;
    d->restart_left = interval;
    return JPC_OK;
}

int read_app(JpcContext* ctx, int marker)
{
    JpcDecoderState* d = dec_of(ctx);
    const int n = segment_payload(ctx);
    if (n < 0)
        return n;
    std::uint8_t* data = nullptr;
    if (ctx->app_count < kJpcMaxAppSegments)
        data = static_cast<std::uint8_t*>(jpc_alloc(ctx, static_cast<std::size_t>(n) + 1));
    if (!data)
        return get_bytes(ctx, nullptr, n) ? JPC_OK : JPC_IO;
    if (!get_bytes(ctx, data, n)) {
        jpc_free(ctx, data);
        return JPC_IO;
    }
    ctx->app[ctx->app_count++] = JpcAppSegment{marker, static_cast<std::uint16_t>(n), data};
    if (marker == 0xE0 && n >= 12 && std::memcmp(data, "JFIF", 5) == 0 && data[5] == 1) {
        const int units = data[7];
        const int xd = data[8] << 8 | data[9], yd = data[10] << 8 | data[11];
        d->stream_color = JPC_COLOR_YCBCR;
        if (units == 0)
            return JPC_NO_RESOLUTION;
        d->xres = units == 2 ? static_cast<int>(xd * 2.54 + 0.5) : xd;
        d->yres = units == 2 ? static_cast<int>(yd * 2.54 + 0.5) : yd;
        return xd == 0 || yd == 0 ? JPC_NO_RESOLUTION : JPC_OK;
    }
    if (marker == 0xE1 && n >= 10 && std::memcmp(data, "G3FAX", 6) == 0 && data[6] == 0x07 && data[7] == 0xCA) {
        const int res = data[8] << 8 | data[9];
        d->xres = d->yres = res;
        d->stream_color = JPC_COLOR_CIELAB;
        return res == 0 ? JPC_NO_RESOLUTION : JPC_OK;
    }
    return JPC_OK;
}

int read_sos(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    const int n = segment_payload(ctx);
    if (n < 0)
        return n;
    if (!d->frame_seen)
        return JPC_MALFORMED;
    const int ns = get_byte(ctx);
    if (ns < 0)
        return JPC_IO;
    const bool progressive = d->frame_type == 0xC2;
    if (progressive ? (ns < 1 || ns > 4) : ns != d->nf)
        return JPC_MALFORMED;
    if (n != 4 + 2 * ns)
        return JPC_MALFORMED;
    std::uint8_t b[11];
    if (!get_bytes(ctx, b, 2 * ns + 3))
        return JPC_IO;
    for (int i = 0; i < d->nf; ++i)
        d->comp[i].in_scan = false;
    d->ns = 0;
    for (int i = 0; i < ns; ++i) {
        int c = 0;
        while (c < d->nf && d->comp[c].id != b[2 * i])
            ++c;
        if (c == d->nf || d->comp[c].in_scan)
            return JPC_MALFORMED;
        JpcDecComponent& k = d->comp[c];
        k.td = b[2 * i + 1] >> 4;
        k.ta = b[2 * i + 1] & 15;
        k.in_scan = true;
        d->scan[d->ns++] = c;
    }
    // Scan components in frame order, as the MCU interleaves them.
    std::sort(d->scan, d->scan + d->ns);
    d->ss = b[2 * ns];
    d->se = b[2 * ns + 1];
    d->ah = b[2 * ns + 2] >> 4;
    d->al = b[2 * ns + 2] & 15;
    if (progressive) {
        if (d->ss > d->se || d->se > 63 || (d->ss == 0 && d->se != 0) || (d->ss > 0 && d->ns != 1) || d->al > 13 ||
            d->ah > 13)
            return JPC_MALFORMED;
    }
    const bool dc_needed = !progressive || (d->ss == 0 && d->ah == 0);
    const bool ac_needed = !progressive || d->ss > 0;
    for (int i = 0; i < d->ns; ++i) {
        const JpcDecComponent& k = d->comp[d->scan[i]];
        if (dc_needed && (k.td > 3 || !d->dc_set[k.td]))
            return JPC_MALFORMED;
        if (ac_needed && (k.ta > 3 || !d->ac_set[k.ta]))
            return JPC_MALFORMED;
    }
    d->scan_seen = true;
    d->restart_number = 0;
    d->interval_stopped = false;
    d->unconfirmed = false;
    return JPC_OK;
}

// ---- progressive blocks (T.81 G.1.2) ----

int dc_first(JpcDecoderState* d, std::int16_t* blk, JpcDecComponent& k)
{
    JpcBitReader& r = d->br;
    if (r.bits < 32)
        jpc_bit_fill(r);
    const int s = jpc_decode_symbol(r, d->dc[k.td]);
    if (s < 0)
        return s;
    if (s > 15)
        return JPC_MALFORMED;
    k.dc_pred = static_cast<std::int32_t>(static_cast<std::uint32_t>(k.dc_pred) +
                                          static_cast<std::uint32_t>(jpc_bits_extend(r, s)));
    blk[0] = static_cast<std::int16_t>(static_cast<std::uint32_t>(k.dc_pred) << d->al);
    return 1;
}

int dc_refine(JpcDecoderState* d, std::int16_t* blk, JpcDecComponent&)
{
    JpcBitReader& r = d->br;
    if (r.bits < 32)
        jpc_bit_fill(r);
    if (r.bits - r.zeros <= 0)
        return kJpcDataStopped;
    if (jpc_bits_get(r, 1))
        blk[0] = static_cast<std::int16_t>(blk[0] | (1 << d->al));
    return 1;
}

int ac_first(JpcDecoderState* d, std::int16_t* blk, JpcDecComponent& k)
{
    if (d->eobrun > 0) {
        --d->eobrun;
        return 1;
    }
    JpcBitReader& r = d->br;
    const JpcHuffmanDecodeTable& t = d->ac[k.ta];
    for (int i = d->ss; i <= d->se;) {
        if (r.bits < 32)
            jpc_bit_fill(r);
        const int rs = jpc_decode_symbol(r, t);
        if (rs < 0)
            return rs;
        const int run = rs >> 4, s = rs & 15;
        if (s) {
            i += run;
            if (i > 63)
                return JPC_MALFORMED;
            blk[kJpcZigZag[i]] = static_cast<std::int16_t>(static_cast<std::uint32_t>(jpc_bits_extend(r, s)) << d->al);
            ++i;
        } else if (run == 15) {
            i += 16;
        } else {
            d->eobrun = (1 << run) - 1 + static_cast<int>(jpc_bits_get(r, run));
            break;
        }
    }
    return 1;
}

// Per natural-order nibble j and its nonzero pattern v (bit b: coefficient 4j + b), the zig-zag positions
// of the nonzero coefficients as bits.
struct ZigZagNibbles {
    std::uint64_t bits[16][16];
};
constexpr ZigZagNibbles make_zigzag_nibbles()
{
    ZigZagNibbles t{};
    int position[64]{};
    for (int z = 0; z < 64; ++z)
        position[kJpcZigZag[z]] = z;
    for (int j = 0; j < 16; ++j)
        for (int v = 0; v < 16; ++v)
            for (int b = 0; b < 4; ++b)
                if ((v >> b) & 1)
                    t.bits[j][v] |= std::uint64_t{1} << position[4 * j + b];
    return t;
}
inline constexpr ZigZagNibbles kZigZagNibbles = make_zigzag_nibbles();

// Bit z set for each nonzero coefficient at zig-zag position z.
std::uint64_t nonzero_zigzag(const std::int16_t* blk)
{
    std::uint64_t natural = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int q = 0; q < 4; ++q) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 16 * q));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 16 * q + 8));
        const int zeros = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)));
        natural |= static_cast<std::uint64_t>(~zeros & 0xFFFF) << (16 * q);
    }
#else
    for (int n = 0; n < 64; ++n)
        natural |= std::uint64_t{blk[n] != 0} << n;
#endif
    std::uint64_t zigzag = 0;
    for (int j = 0; j < 16; ++j)
        zigzag |= kZigZagNibbles.bits[j][(natural >> (4 * j)) & 15];
    return zigzag;
}

// Zig-zag positions from `first` on (none from 64).
inline std::uint64_t positions_from(int first)
{
    return first > 63 ? 0 : ~std::uint64_t{0} << first;
}

// Per byte value and rank r, the place of the byte's set bit of rank r (0 for ranks beyond its bits).
struct ByteSelect {
    std::uint8_t place[256][8];
};
constexpr ByteSelect make_byte_select()
{
    ByteSelect t{};
    for (int v = 0; v < 256; ++v)
        for (int b = 0, rank = 0; b < 8; ++b)
            if ((v >> b) & 1)
                t.place[v][rank++] = static_cast<std::uint8_t>(b);
    return t;
}
inline constexpr ByteSelect kByteSelect = make_byte_select();

// The place of the set bit of rank k (from 0) of x, or `none` (one branch) when x has k or fewer set bits; no other
// branches: cumulative bit counts per byte locate the byte, a table the bit in it.
inline int select_bit(std::uint64_t x, int k, int none)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    std::uint64_t c = x - ((x >> 1) & 0x5555555555555555ull);
    c = (c & 0x3333333333333333ull) + ((c >> 2) & 0x3333333333333333ull);
    c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    const std::uint64_t through = c * kOnes;  // byte j: set bits in bytes 0..j
    const auto kb = static_cast<std::uint64_t>(k) * kOnes;
    const std::uint64_t before = ((kb | kHigh) - through) & kHigh; // bytes whose count through them is <= k
    const int place = static_cast<int>((((before >> 7) * kOnes) >> 56) * 8);
    if (static_cast<int>(through >> 56) <= k)
        return none;
    const int rank = k - static_cast<int>(((through << 8) >> place) & 0xFF);
    return place + kByteSelect.place[(x >> place) & 0xFF][rank];
}

// Reads one correction bit for each coefficient at the zig-zag positions of `set`, in order of position,
// and moves the coefficient p1 away from zero where the bit is 1 and the coefficient has not that bit yet.
inline void refine_set(JpcBitReader& r, std::int16_t* blk, std::uint64_t set, int p1)
{
    while (set) {
        if (r.bits < 32)
            jpc_bit_fill(r);
        std::uint64_t bits = r.acc; // the correction bits from the top
        int n = 0;
        for (; n < 32 && set; ++n) {
            std::int16_t& c = blk[kJpcZigZag[std::countr_zero(set)]];
            set &= set - 1;
            const int step = (c & p1) == 0 ? static_cast<int>(bits >> 63) * (c < 0 ? -p1 : p1) : 0;
            c = static_cast<std::int16_t>(c + step);
            bits <<= 1;
        }
        r.acc <<= n;
        r.bits -= n;
    }
}

int ac_refine(JpcDecoderState* d, std::int16_t* blk, JpcDecComponent& k)
{
    JpcBitReader& r = d->br;
    const int p1 = 1 << d->al, m1 = -1 * (1 << d->al);
    const JpcHuffmanDecodeTable& t = d->ac[k.ta];
    const int se = d->se;
    int i = d->ss;
    const std::uint64_t band = se == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (se + 1)) - 1; // 0..se
    const std::uint64_t nonzero = nonzero_zigzag(blk) & band;
    if (d->eobrun == 0) {
        while (i <= se) {
            if (r.bits < 32)
                jpc_bit_fill(r);
            // Codes the lookahead resolves in line, the rest (and the end of the data) by the full decoder.
            int rs;
            const std::uint16_t e = t.look[r.acc >> (64 - JpcHuffmanDecodeTable::kLookBits)];
            if ((e >> 8) != 0 && r.bits - r.zeros > 0) {
                r.acc <<= e >> 8;
                r.bits -= e >> 8;
                rs = e & 0xFF;
            } else {
                rs = jpc_decode_symbol(r, t);
                if (rs < 0)
                    return rs;
            }
            const int run = rs >> 4;
            const int s = rs & 15;
            int value = 0;
            if (s) {
                if (s != 1)
                    return JPC_MALFORMED;
                value = jpc_bits_get(r, 1) ? p1 : m1;
            } else if (run != 15) {
                d->eobrun = (1 << run) + static_cast<int>(jpc_bits_get(r, run));
                break;
            }
            // The position `run` zero coefficients on (past the band when it has fewer), refining the
            // nonzero ones before it.
            const int at = select_bit(~nonzero & band & positions_from(i), run, se + 1);
            const std::uint64_t passed = nonzero & positions_from(i) & ~positions_from(at);
            if (passed)
                refine_set(r, blk, passed, p1);
            if (value && at <= se)
                blk[kJpcZigZag[at]] = static_cast<std::int16_t>(value);
            i = at + 1;
        }
    }
    if (d->eobrun > 0) {
        const std::uint64_t rest = nonzero & positions_from(i);
        if (rest)
            refine_set(r, blk, rest, p1);
        --d->eobrun;
    }
    return 1;
}

// The bits left in the byte the data end in, after the last block decoded, are all 1: the padding every coder
// completes its last byte with (T.81 F.1.2.3).
bool padded_with_ones(const JpcBitReader& r)
{
    const int left = (r.bits - r.zeros) & 7;
    return left == 0 || r.bits < r.zeros || (r.acc >> (64 - left)) == (std::uint64_t{1} << left) - 1;
}

// The data of an interval or scan that ran as far as its end end as a coder ends them: in padding, with no EOB run
// left open (coders end their runs at every restart and at the end of a scan).
bool ends_as_coded(const JpcDecoderState* d)
{
    return padded_with_ones(d->br) && d->eobrun == 0;
}

using BlockDecoder = int (*)(JpcDecoderState*, std::int16_t*, JpcDecComponent&);

// Decodes one scan into the coefficient blocks; JpcScanDamage judges what befalls its data.
class ScanDecoder {
public:
    ScanDecoder(JpcContext* ctx, JpcImageDamage& image)
        : ctx_(ctx), d_(dec_of(ctx)), last_row_(d_->mcu_rows - 1), image_(image), damage_(image),
          decode_(d_->ss == 0 ? (d_->ah == 0 ? dc_first : dc_refine) : (d_->ah == 0 ? ac_first : ac_refine))
    {
    }

    // 1 when the data ran as far as the last block, kJpcDataStopped when they stopped before (the next scan is
    // then looked for), or an error. `whole`: the scan met no damage, and its data ended as a coder ends them.
    int run(bool& whole)
    {
        whole = false;
        image_.scan_started();
        jpc_dec_scan_reset(ctx_);
        d_->restart_left = d_->restart_interval;
        const int r = d_->ns == 1 ? one_component() : interleaved();
        if (r != 1) {
            if (r == kJpcDataStopped)
                damage_.finish();
            return r;
        }
        bool as_coded = !d_->interval_stopped && ends_as_coded(d_);
        if (d_->restart_interval) {
            const bool lost = d_->interval_stopped || jpc_dec_last_interval_lost(ctx_);
            damage_.last_interval_ended(lost, !as_coded);
            as_coded &= !lost;
        }
        whole = damage_.finish() && as_coded;
        return d_->interval_stopped ? kJpcDataStopped : 1;
    }

private:
    int one_component()
    {
        JpcDecComponent& k = d_->comp[d_->scan[0]];
        // The block's MCU row, counted along: a component of k.v block rows per MCU row.
        int row = 0, row_block_rows = 0;
        for (int by = 0; by < k.scan_h; ++by) {
            std::int16_t* blk = k.coef + static_cast<std::size_t>(by) * k.grid_w * 64;
            const bool row_ends = row_block_rows + 1 == k.v;
            for (int bx = 0; bx < k.scan_w; ++bx, blk += 64) {
                int r = block(k, blk, row);
                if (r == 1 && (bx + 1 < k.scan_w || by + 1 < k.scan_h))
                    r = after_block(row, bx + 1 < k.scan_w || !row_ends ? row : row + 1);
                if (r != 1)
                    return r;
            }
            row += row_ends;
            row_block_rows = row_ends ? 0 : row_block_rows + 1;
        }
        return 1;
    }

    int interleaved()
    {
        for (int my = 0; my < d_->mcu_rows; ++my)
            for (int mx = 0; mx < d_->mcus_per_row; ++mx) {
                for (int s = 0; s < d_->ns; ++s) {
                    JpcDecComponent& k = d_->comp[d_->scan[s]];
                    for (int y = 0; y < k.v; ++y) {
                        std::int16_t* blk = k.coef + (static_cast<std::size_t>(my * k.v + y) * k.grid_w + mx * k.h) * 64;
                        for (int x = 0; x < k.h; ++x, blk += 64) {
                            const int r = block(k, blk, my);
                            if (r != 1)
                                return r;
                        }
                    }
                }
                if (my < last_row_ || mx + 1 < d_->mcus_per_row) {
                    const int r = after_block(my, mx + 1 < d_->mcus_per_row ? my : my + 1);
                    if (r != 1)
                        return r;
                }
            }
        return 1;
    }

    // One block, of MCU row `row`; the rest of an interval whose data stopped is not decoded (its blocks keep what
    // they had). 1 to go on, or what ends the scan.
    int block(JpcDecComponent& k, std::int16_t* blk, int row)
    {
        if (d_->interval_stopped)
            return 1;
        const int r = jpc_dec_block_result(decode_(d_, blk, k), d_->br);
        if (r == 1)
            return 1;
        if (d_->restart_interval == 0) {
            // Nothing to resume at: data that stopped lose the scan; damaged data fail it.
            if (r == kJpcDataStopped)
                damage_.scan_stopped();
            return r;
        }
        // Decoding resumes at the interval's restart marker.
        jpc_dec_stop_interval(ctx_);
        damage_.interval_stopped(row);
        return 1;
    }

    // After a block of MCU row `row` that is not the scan's last, the next block being of `next_row`: the restart
    // at the end of an interval. 1 to go on, or what ends the scan.
    int after_block(int row, int next_row)
    {
        if (d_->restart_interval == 0 || --d_->restart_left > 0)
            return 1;
        const JpcRestart r = jpc_dec_restart(ctx_);
        if (r.status == kJpcDataStopped) {
            damage_.data_ended(row, next_row);
            return kJpcDataStopped;
        }
        if (r.status < 0)
            return r.status;
        damage_.interval_ended(r, row, next_row);
        return 1;
    }

    JpcContext* ctx_;
    JpcDecoderState* d_;
    int last_row_;
    JpcImageDamage& image_;
    JpcScanDamage damage_;
    BlockDecoder decode_;
};

// Hands the input from the bit reader back to the byte reads: the bytes it took are passed, the bits it
// holds dropped, a marker it met kept for the next marker read. Returns the number of whole data bytes it
// held unused (read ahead, not padding; at most 8), and shows them to `trace` when given, as the stream holds
// them (a data byte FF with the 00 stuffed after it). The bit reader is left stopped, holding no position,
// until the next scan reset; handing back again does nothing.
int take_input_from_bits(JpcDecoderState* d, JpcSegmentTrace* trace = nullptr)
{
    JpcBitReader& r = d->br;
    if (!r.p)
        return 0;
    // Bytes come to the bit reader only through more_input, so p lies within what the buffer holds.
    d->in_pos = static_cast<int>(r.p - d->in);
    if (r.marker) {
        d->pending = r.marker;
        d->pending_filled = r.filled;
    }
    const int real = std::max(0, r.bits - r.zeros);
    const int unused = real / 8;
    if (trace) {
        std::uint8_t held[16];
        int k = 0;
        for (int i = 0; i < unused; ++i) {
            held[k] = static_cast<std::uint8_t>((r.acc << (real & 7)) >> (56 - 8 * i) & 0xFF);
            if (held[k++] == 0xFF)
                held[k++] = 0;
        }
        trace->bytes(held, static_cast<std::size_t>(k));
    }
    r = JpcBitReader{};
    r.stopped = true;
    return unused;
}

bool more_input(JpcBitReader& r, void* source)
{
    auto* ctx = static_cast<JpcContext*>(source);
    JpcDecoderState* d = dec_of(ctx);
    d->in_pos = d->in_fill;
    if (!refill(ctx)) {
        r.p = r.end = d->in;
        return false;
    }
    r.p = d->in;
    r.end = d->in + d->in_fill;
    return true;
}

int settle_colors(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    const int nf = d->nf;
    if (d->stream_color == JPC_COLOR_YCBCR && nf == 1)
        d->stream_color = JPC_COLOR_GRAY;
    if (d->stream_color == JPC_COLOR_CIELAB && nf == 1)
        d->stream_color = JPC_COLOR_LSTAR;
    int req = d->requested;
    if (req == JPC_COLOR_AUTO || jpc_color_components(req) == 0) {
        req = nf == 1 ? JPC_COLOR_GRAY : nf == 3 ? JPC_COLOR_YCBCR : nf == 4 ? JPC_COLOR_CMYK : 0;
        if (!req)
            return JPC_UNSUPPORTED;
    } else if (jpc_color_components(req) != nf) {
        if (nf == 1)
            req = req == JPC_COLOR_CIELAB ? JPC_COLOR_LSTAR : JPC_COLOR_GRAY;
        else if (nf == 3 || nf == 4)
            req = nf == 3 ? JPC_COLOR_YCBCR : JPC_COLOR_CMYK;
        else
            return JPC_UNSUPPORTED;
    }
    if (d->stream_color == JPC_COLOR_AUTO || jpc_color_components(d->stream_color) != nf)
        d->stream_color = req;
    d->output_color = d->stream_color;
    d->out_components = nf;
    return JPC_OK;
}

} // namespace

// ---- shared with the reconstruction half ----

void jpc_dec_scan_reset(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    for (int cls = 0; cls < 2; ++cls)
        for (int id = 0; id < 4; ++id)
            if (d->huff_pending[cls][id]) {
                // Checked when defined, so the build cannot fail.
                jpc_huffman_decode_table_init(d->huff_bits[cls][id], d->huff_values[cls][id], cls == 0 ? 16 : 256,
                                              cls == 0 ? &d->dc[id] : &d->ac[id]);
                d->huff_pending[cls][id] = false;
            }
    d->br = JpcBitReader{};
    d->br.p = d->in + d->in_pos;
    d->br.end = d->in + d->in_fill;
    d->br.more = more_input;
    d->br.source = ctx;
    for (JpcDecComponent& k : d->comp)
        k.dc_pred = 0;
    d->eobrun = 0;
}

void jpc_dec_stop_interval(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    d->interval_stopped = true;
    d->eobrun = 0;
    JpcBitReader& r = d->br;
    r.acc = 0;
    r.bits = r.zeros = 0;
    r.stopped = true;
}

namespace {

// What a marker met where a restart marker is due does (see jpc_dec_restart).
enum class AtRestart {
    taken,          // it ends the interval: the next one starts after it
    left_for_later, // it belongs further on: the next interval has no data, and it is met again at its end
    passed_over,    // damage: passed over, and the search for the restart marker goes on
};

// After a marker: data follow it, that is a byte that is neither the end of the data nor the start of another
// marker. Fill bytes before a marker are read.
bool data_follow(JpcContext* ctx)
{
    for (;;) {
        const int b = peek_byte(ctx, 0);
        if (b != 0xFF)
            return b >= 0;
        const int next = peek_byte(ctx, 1);
        if (next != 0xFF)
            return next == 0; // FF 00 is a data byte; FF and a marker, or FF at the end, are not
        get_byte(ctx);
    }
}

// After a DNL marker: its segment has length 4 and is all there; it is then read.
bool read_well_formed_dnl(JpcContext* ctx)
{
    if (peek_byte(ctx, 0) != 0 || peek_byte(ctx, 1) != 4 || peek_byte(ctx, 3) < 0)
        return false;
    return get_bytes(ctx, nullptr, 4);
}

bool is_restart_marker(int m)
{
    return m >= 0xD0 && m <= 0xD7;
}

// Marker `m` met where the restart marker of number `expected` is due. `right_after`: it stands right after the
// interval's data, which ran as far as their end, with no byte passed over and no fill byte before it, as a marker
// that a bit error made of the one due stands (fill bytes before one say rather that the marker's own byte was lost,
// and the data's next byte is read as one). An EOI or DNL is read in the restart marker's place only there.
// `near_is_due`: a restart marker one or two numbers off is read as the one due, its number taken for a bit error
// (see jpc_dec_restart).
AtRestart judge_restart_marker(JpcContext* ctx, int m, int expected, bool right_after, bool near_is_due)
{
    if (m < 0xC0)
        return AtRestart::passed_over; // no segment or scan begins with it
    if (is_restart_marker(m)) {
        switch ((m - 0xD0 - expected) & 7) {
        case 0: return AtRestart::taken; // the expected one
        case 1:
        case 2: // the marker of one of the next two intervals
            return near_is_due ? AtRestart::taken : AtRestart::left_for_later;
        case 6:
        case 7: // the marker of one of the two before
            return near_is_due ? AtRestart::taken : AtRestart::passed_over;
        default: return AtRestart::taken; // one too far off to place
        }
    }
    if (m == 0xD9) // in a restart marker's place, or the end of the image
        return right_after && data_follow(ctx) ? AtRestart::taken : AtRestart::left_for_later;
    if (m == 0xDC) // the line count of a frame whose height was fixed before decoding: not used
        return right_after && read_well_formed_dnl(ctx) ? AtRestart::taken : AtRestart::passed_over;
    return AtRestart::left_for_later; // the next scan or segment: the scan's data end here
}

// After the data of a scan's last interval: they end in padding, a marker follows them at once (fill bytes before
// it are read), and it is one that may end the scan: not a restart marker of another number than `expected`, not one that begins
// no segment. The marker is left to be read.
bool scan_ends_in_place(JpcContext* ctx, int expected)
{
    JpcDecoderState* d = dec_of(ctx);
    const bool padded = padded_with_ones(d->br);
    if (take_input_from_bits(d) > 0 || !padded)
        return false; // data bytes left over, or bits that are no padding
    int m = d->pending;
    while (!m) {
        if (peek_byte(ctx, 0) != 0xFF)
            return false; // data, or none at all
        const int next = peek_byte(ctx, 1);
        if (next != 0xFF) {
            if (next <= 0)
                return false; // a stuffed data byte, or the end of the data
            m = next;
            break;
        }
        get_byte(ctx);
    }
    return m >= 0xC0 && (!is_restart_marker(m) || m == 0xD0 + expected);
}

} // namespace

JpcRestart jpc_dec_restart(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    const bool padded = padded_with_ones(d->br);
    const bool odd_end = !d->interval_stopped && !ends_as_coded(d);
    // Whole data bytes the interval's blocks left over count as passed over.
    int passed = take_input_from_bits(d);
    const bool whole = !d->interval_stopped;
    const int expected = d->restart_number;
    d->restart_number = (expected + 1) & 7;
    d->interval_stopped = false;
    // A restart marker of another interval passed over on the way says the data before it are not this one's.
    bool misplaced = !whole;
    int m;
    AtRestart what;
    // The marker stands right after whole data of a confirmed run, as the marker due stands where a bit error changed
    // it: no byte passed, no fill byte before it.
    bool after_run = false;
    for (;;) {
        int fill = 0;
        m = read_marker_search(ctx, &passed, &fill);
        if (m < 0)
            return {kJpcDataStopped, true, false}; // the data end where a restart marker is due: the stream was cut
        const bool right_after = whole && passed == 0 && fill == 0;
        after_run = right_after && !d->unconfirmed;
        // A progressive image is decoded whole before its first line leaves, so the marker after the next interval
        // can still tell a bit error in this one's number from lost intervals: right after whole data of a
        // confirmed run, a restart marker one or two numbers off is read as the one due, and the run left
        // unconfirmed. A baseline image's rows leave as they are decoded: there it is read as the marker of a
        // neighbouring interval.
        const bool near_is_due = after_run && d->frame_type == 0xC2;
        what = judge_restart_marker(ctx, m, expected, right_after, near_is_due);
        if (what != AtRestart::passed_over)
            break;
        misplaced |= is_restart_marker(m);
        passed += 2;
    }
    jpc_dec_scan_reset(ctx);
    d->restart_left = d->restart_interval;
    if (what == AtRestart::left_for_later) {
        d->br.stopped = true;
        d->br.marker = m;
    }
    JpcRestart r;
    r.odd_end = odd_end;
    const bool replaced = !is_restart_marker(m) || after_run;
    if (what == AtRestart::taken && m != 0xD0 + expected && replaced) {
        // An EOI or DNL in the restart marker's place, or a restart marker of another number right after whole data
        // confirmed so far (as a bit error in the marker's number leaves it): the next interval shows whether that
        // is where it stands.
        r.lost = misplaced;
        r.repaired = passed > 0 || m != 0xDC;
        d->unconfirmed = true;
    } else if (what == AtRestart::taken && m == 0xD0 + expected) {
        // Found in place: bytes passed over before it are this interval's own extra bytes, unless the data since
        // the last marker found in place are unconfirmed; those it confirms only where they end right before it.
        r.lost = misplaced || (d->unconfirmed && (passed > 0 || !padded));
        r.repaired = r.extra_bytes = !r.lost && passed > 0;
        d->unconfirmed = false;
    } else {
        // A restart marker of another number after bytes passed or unconfirmed data, or a marker that belongs
        // further on: the data before it may be another interval's. One taken starts an unconfirmed interval; after
        // one left for later the next interval has no data.
        r.lost = true;
        d->unconfirmed = what == AtRestart::taken;
    }
    r.unconfirmed = d->unconfirmed;
    return r;
}

bool jpc_dec_last_interval_lost(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    if (!d->unconfirmed || d->interval_stopped)
        return false;
    d->unconfirmed = false;
    return !scan_ends_in_place(ctx, d->restart_number);
}

namespace {

// The markers that may stand between the scans of a progressive image besides restart markers: tables, a restart
// interval, a line count, application and comment segments, the next scan, the image's end.
bool may_stand_between_scans(int m)
{
    return m == 0xC4 || m == 0xCC || (m >= 0xD9 && m <= 0xDD) || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

} // namespace

int jpc_dec_progressive_decode(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    JpcImageDamage image(*d);
    for (;;) {
        bool whole = false;
        int r = ScanDecoder(ctx, image).run(whole);
        const int unused = take_input_from_bits(d, &image.trace());
        if (r < 0 && r != kJpcDataStopped)
            return r;
        const bool scan_cut = r == kJpcDataStopped;
        image.scan_ended(whole);
        if (unused > 0)
            image.bytes_passed();
        // The next scan: tables on the way are read, other segments passed over.
        for (;;) {
            int passed = 0;
            const int m = read_marker_search(ctx, &passed, nullptr, &image.trace());
            if (passed > 0)
                image.bytes_passed();
            if (m < 0)
                return image.data_ended();
            if (m == 0xD9)
                return image.ended(scan_cut);
            if (m == 0xDA) {
                r = read_sos(ctx);
                if (r < 0)
                    return r == JPC_IO ? image.data_ended() : r;
                break;
            }
            if (m == 0xC4) {
                r = read_dht(ctx);
            } else if (m == 0xDB) {
                r = read_dqt(ctx);
            } else if (m == 0xDD) {
                // Encoders may change the restart interval from one scan to the next.
                r = read_dri(ctx);
            } else if (is_restart_marker(m)) {
                image.stray_restart_marker();
                r = JPC_OK;
            } else if (m == 0x01) {
                r = JPC_OK; // no segment
            } else if (m == 0xD8) {
                image.misplaced_marker();
                r = JPC_OK;
            } else {
                if (!may_stand_between_scans(m))
                    image.misplaced_marker();
                r = skip_segment(ctx);
            }
            if (r < 0)
                return r == JPC_IO ? image.data_ended() : r;
        }
    }
}

// ---- the public operations ----

namespace {

// A context with a zeroed decoder state and, when asked, its input buffer; null without memory.
JpcContext* context_with_state(const JpcAllocator* allocator, void* user, bool input)
{
    JpcContext* ctx = jpc_context_new(allocator, user);
    auto* d = ctx ? static_cast<JpcDecoderState*>(jpc_alloc(ctx, sizeof(JpcDecoderState))) : nullptr;
    auto* in = d && input ? static_cast<std::uint8_t*>(jpc_alloc(ctx, kJpcInputBuffer)) : nullptr;
    if (!d || (input && !in)) {
        if (ctx) {
            jpc_free(ctx, d);
            jpc_context_release(ctx);
        }
        return nullptr;
    }
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->in = in;
    if (in)
        set_fill(d, 0);
    ctx->decoder = d;
    return ctx;
}

} // namespace

JpcContext* jpc_decoder_new(const JpcIoOps* io, const JpcAllocator* allocator, void* user, int* status)
{
    if (!io) {
        if (status)
            *status = JPC_BAD_ARGUMENT;
        return nullptr;
    }
    JpcContext* ctx = context_with_state(allocator, user, true);
    if (!ctx) {
        if (status)
            *status = JPC_NO_MEMORY;
        return nullptr;
    }
    JpcDecoderState* d = ctx->decoder;
    d->scale = 1;
    d->requested = JPC_COLOR_AUTO;
    ctx->io = *io;
    ctx->owns_file = io->getc == jpc_file_getc && io->read == jpc_file_read && io->tell == jpc_file_tell &&
                     io->seek == jpc_file_seek;
    ctx->handle = ctx->owns_file ? static_cast<void*>(io->file) : user;
    if (status)
        *status = JPC_OK;
    return ctx;
}

JpcContext* jpc_table_context_new(const JpcAllocator* allocator)
{
    return context_with_state(allocator, nullptr, false);
}

int jpc_table_context_set_quant(JpcContext* tables, int id, const std::int32_t values[64])
{
    if (!tables || !tables->decoder || id < 0 || id > 15 || !values)
        return JPC_BAD_ARGUMENT;
    for (int i = 0; i < 64; ++i)
        if (values[i] < 1 || values[i] > 65535)
            return JPC_BAD_ARGUMENT;
    std::memcpy(tables->decoder->quant[id], values, 64 * sizeof(std::int32_t));
    tables->decoder->quant_set[id] = true;
    return JPC_OK;
}

int jpc_table_context_set_huffman(JpcContext* tables, int table_class, int id, const std::uint8_t bits[16],
                                  const std::uint8_t* huffval)
{
    if (!tables || !tables->decoder || id < 0 || id > 3 || table_class < 0 || table_class > 1 || !bits || !huffval)
        return JPC_BAD_ARGUMENT;
    const int r = install_huffman(tables->decoder, table_class, id, bits, huffval);
    return r == 1 ? JPC_OK : r;
}

int jpc_parse_markers(JpcContext* ctx)
{
    JpcDecoderState* d = dec_of(ctx);
    d->restart_interval = d->restart_left = 0;
    d->xres = d->yres = 0;
    d->stream_color = JPC_COLOR_AUTO;
    int m = read_marker_strict(ctx);
    if (m == JPC_IO)
        return JPC_IO;
    if (m != 0xD8)
        return JPC_NO_SOI;
    int result = JPC_OK;
    for (;;) {
        m = read_marker_strict(ctx);
        if (m < 0) {
            m = read_marker_search(ctx);
            if (m < 0)
                return m;
        }
        int r;
        if (m == 0x01) {
            r = JPC_SEGMENT_SKIPPED;
        } else if ((m >= 0x02 && m <= 0xBF) || (m >= 0xF0 && m <= 0xFD)) {
            r = skip_segment(ctx);
            if (r == JPC_OK)
                r = JPC_SEGMENT_SKIPPED;
        } else if (m == 0xC0 || m == 0xC2) {
            r = read_frame(ctx, m);
        } else if (m == 0xC4) {
            r = read_dht(ctx);
        } else if (m == 0xDB) {
            r = read_dqt(ctx);
        } else if (m == 0xDD) {
            r = read_dri(ctx);
        } else if (m >= 0xE0 && m <= 0xEF) {
            r = read_app(ctx, m);
        } else if (m == 0xFE) {
            r = skip_segment(ctx);
        } else if (m == 0xDA) {
            r = read_sos(ctx);
            if (r <= 0)
                return r;
            if (result > 1 && r == JPC_OK)
                r = result;
            const int s = settle_colors(ctx);
            return s < 0 ? s : r;
        } else if (m == 0xD9) {
            return d->scan_seen ? result : (result > 0 ? JPC_MALFORMED : result);
        } else {
            r = JPC_UNSUPPORTED;
        }
        if (r <= 0)
            return r;
        if (r > 1)
            result = r;
    }
}

int jpc_decoder_read_header(JpcContext* ctx, int requested_color, std::int64_t data_length, const JpcContext* tables)
{
    if (!ctx || !ctx->decoder)
        return JPC_BAD_ARGUMENT;
    JpcDecoderState* d = dec_of(ctx);
    if (tables && tables->decoder) {
        const JpcDecoderState* t = tables->decoder;
        std::memcpy(d->quant, t->quant, sizeof d->quant);
        std::memcpy(d->quant_set, t->quant_set, sizeof d->quant_set);
        std::memcpy(d->dc, t->dc, sizeof d->dc);
        std::memcpy(d->ac, t->ac, sizeof d->ac);
        std::memcpy(d->dc_set, t->dc_set, sizeof d->dc_set);
        std::memcpy(d->ac_set, t->ac_set, sizeof d->ac_set);
        std::memcpy(d->huff_bits, t->huff_bits, sizeof d->huff_bits);
        std::memcpy(d->huff_values, t->huff_values, sizeof d->huff_values);
        std::memcpy(d->huff_pending, t->huff_pending, sizeof d->huff_pending);
    }
    d->requested = requested_color;
    const long start = ctx->io.tell ? ctx->io.tell(ctx->handle) : 0;
    d->read_end = start < 0 ? 0 : start;
    d->remaining = data_length < 0 ? 0 : data_length;
    d->limit_end = d->read_end + d->remaining;
    set_fill(d, 0);
    const int r = jpc_parse_markers(ctx);
    ctx->state = 1;
    if (r <= 0)
        d->scan_seen = false;
    return r;
}

void jpc_decoder_set_color_convert(JpcContext* ctx, int flag)
{
    JpcDecoderState* d = dec_of(ctx);
    d->lum_only = flag;
    if (d->stream_color == JPC_COLOR_YCBCR || d->stream_color == JPC_COLOR_CIELAB) {
        d->output_color = flag ? (d->stream_color == JPC_COLOR_YCBCR ? JPC_COLOR_GRAY : JPC_COLOR_LSTAR)
                               : d->stream_color;
        d->out_components = flag ? 1 : d->nf;
    }
}

int jpc_decoder_set_scale(JpcContext* ctx, int denominator)
{
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)
        return JPC_BAD_ARGUMENT;
    dec_of(ctx)->scale = denominator;
    return JPC_OK;
}

void jpc_decoder_set_line_limit(JpcContext* ctx, int lines)
{
    dec_of(ctx)->strip_height = lines < 0 ? 0 : lines;
}

int jpc_decoder_start(JpcContext* ctx)
{
    if (!ctx || !ctx->decoder)
        return JPC_BAD_ARGUMENT;
    JpcDecoderState* d = dec_of(ctx);
    if (d->nf > 3)
        return JPC_UNSUPPORTED;
    if (ctx->state != 1 || !d->scan_seen)
        return JPC_WRONG_STATE;
    for (int i = 0; i < d->nf; ++i) {
        const JpcDecComponent& k = d->comp[i];
        if (!d->quant_set[k.tq])
            return JPC_MALFORMED;
        if (d->hmax % k.h || d->vmax % k.v)
            return JPC_UNSUPPORTED;
    }
    if (d->frame_type == 0xC2 && d->scale != 1)
        return JPC_BAD_ARGUMENT;
    if (d->strip_height <= 0 || d->strip_height > d->frame_height)
        d->strip_height = d->frame_height;
    d->strip_left = d->strip_height;
    const bool own_lum = d->lum_only && (d->stream_color == JPC_COLOR_YCBCR || d->stream_color == JPC_COLOR_CIELAB);
    d->primitive = d->frame_type == 0xC0 && !own_lum && d->scale == 1 && d->strip_height == d->frame_height;
    // Every path uses the vectorised transforms.
    rst_ipp_init_once();
    jpc_dec_scan_reset(ctx);
    const int r = jpc_dec_setup_reconstruction(ctx);
    if (r != JPC_OK)
        return r;
    ctx->width = static_cast<std::uint16_t>(d->out_width);
    ctx->height = static_cast<std::uint16_t>(d->out_height);
    ctx->state = 2;
    return JPC_OK;
}

int jpc_decoder_finish(JpcContext* ctx)
{
    if (!ctx)
        return JPC_OK;
    if (JpcDecoderState* d = ctx->decoder) {
        jpc_dec_free_reconstruction(ctx);
        if (d->in)
            ASAN_UNPOISON_MEMORY_REGION(d->in, kJpcInputBuffer);
        jpc_free(ctx, d->in);
        jpc_free(ctx, d);
        ctx->decoder = nullptr;
    }
    jpc_context_release(ctx);
    return JPC_OK;
}

int jpc_get_bits_per_pixel(const JpcContext* ctx)
{
    return ctx->decoder ? ctx->decoder->out_components * 8 : ctx->components * 8;
}
int jpc_is_progressive(const JpcContext* ctx)
{
    return ctx->decoder && ctx->decoder->frame_type == 0xC2 ? 1 : 0;
}
int jpc_get_sampling(const JpcContext* ctx)
{
    const JpcDecoderState* d = ctx->decoder;
    if (!d || d->nf == 1)
        return 0x111111;
    return d->sampling[0] << 16 | d->sampling[1] << 8 | d->sampling[2];
}
int jpc_get_output_color(const JpcContext* ctx)
{
    return ctx->decoder ? ctx->decoder->output_color : 0;
}
int jpc_get_stream_color(const JpcContext* ctx)
{
    return ctx->decoder ? ctx->decoder->stream_color : 0;
}
int jpc_get_x_resolution(const JpcContext* ctx)
{
    return ctx->decoder ? ctx->decoder->xres : 0;
}
int jpc_get_y_resolution(const JpcContext* ctx)
{
    return ctx->decoder ? ctx->decoder->yres : 0;
}
