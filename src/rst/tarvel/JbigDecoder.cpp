// The JBIG decoder: the arithmetic coder's decoding steps, the three line paths (the general one for any AT
// position, and the default template's two, for sparse and for dense lines), the marker segments and the
// decoder's interface (see JbigCodec.h).
#include <array>
#include <bit>
#include <cstring>

#include "tarvel/JbigCodec.h"
#include "tarvel/JbigCoder-inl.h"

using namespace jbig_core;

namespace {

inline std::uint64_t load_u64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Byte i of a line above with its neighbours: the previous, current and next byte, the current one in bits
// 15..8.
[[gnu::always_inline]] inline std::uint32_t jbig_window(const std::uint8_t* b, std::uint32_t i)
{
    return std::uint32_t{b[int(i) - 1]} << 16 | std::uint32_t{b[i]} << 8 | b[i + 1];
}

// The decoder's general line coder (any AT position), eight pixels per byte from sliding registers: w1 and
// w2 hold the previous, current and next byte of the lines above (the current byte in bits 15..8), hist
// the pixels already decoded on this line (bit 0 = x - 1). Class: Two = two-line template; At 0 default AT
// pixel, 1 (x - tx) from hist, 2 from the current line's buffer.
template <bool Two, int At, class Coder>
void code_line(JbigContext* c, Coder& coder, unsigned tx)
{
    const JbigLineSetup line = jbig_line_setup(c);
    std::uint8_t* const b0 = line.b0;
    const std::uint8_t* const b1 = line.b1;
    const std::uint8_t* const b2 = line.b2;
    const std::uint32_t nbytes = line.nbytes;
    const std::uint32_t tail = line.tail;
    std::uint32_t hist = 0;
    for (std::uint32_t i = 0; i < nbytes; ++i) {
        const std::uint32_t w1 = jbig_window(b1, i);
        const std::uint32_t w2 = Two ? 0 : jbig_window(b2, i);
        const int n = (i + 1 == nbytes && tail) ? int(tail) : 8;
        auto pixel = [&](int k) __attribute__((always_inline)) {
            const int p = 15 - k;
            std::uint32_t cx;
            if (Two) {
                cx = ((w1 >> (p - 2)) & 0x3F) << 4 | (hist & 0xF);
                if (At == 1)
                    cx = (cx & ~0x10u) | ((hist >> (tx - 1)) & 1) << 4;
            } else {
                cx = ((w2 >> (p - 1)) & 7) << 7 | ((w1 >> (p - 2)) & 0x1F) << 2 | (hist & 3);
                if (At == 1)
                    cx = (cx & ~0x4u) | ((hist >> (tx - 1)) & 1) << 2;
            }
            if (At == 2) {
                const int pos = int(i * 8) + k - int(tx);
                const std::uint32_t bit = (b0[pos >> 3] >> (7 - (pos & 7))) & 1;
                cx = Two ? ((cx & ~0x10u) | bit << 4) : ((cx & ~0x4u) | bit << 2);
            }
            hist = hist << 1 | std::uint32_t(coder.decode(cx));
        };
        jbig_byte_pixels(n, pixel);
        b0[i] = static_cast<std::uint8_t>((hist & ((1u << n) - 1)) << (8 - n));
    }
}

// A new image height from NEWLEN; it may only shorten the image.
void jbig_newlen(JbigContext* c, std::uint32_t yd)
{
    if (c->error)
        return;
    if (!(c->options & JBIG_OPT_VLENGTH) || yd > c->yd)
        jbig_set_error(c, JBIG_ERR_NEWLEN);
    else if (yd == 0)
        jbig_set_error(c, JBIG_ERR_YD);
    else
        c->yd = yd;
}

// BYTEIN beyond the direct path: the stripe closed (zero bits from now on), a 0xFF byte (a stuffed 0xFF
// data byte, or a marker: SDNORM and SDRST close the stripe, ABORT fails, NEWLEN inside the last stripe's
// data is taken and the data go on), or an empty input buffer. Returns the byte that enters C.
[[gnu::noinline]] std::uint32_t jbig_bytein_next(JbigContext* ctx)
{
    if (ctx->state != (kDec | JBIG_STATE_OPEN))
        return 0;
    const int b = jbig_get_byte(ctx);
    if (b != 0xFF)
        return std::uint32_t(b);
    const int b2 = jbig_get_byte(ctx);
    switch (b2) {
    case 0x00:
        return 0xFF;
    case 0x02:
        ctx->state = kDec | JBIG_STATE_BETWEEN;
        return 0;
    case 0x03:
        ctx->state = kDec | JBIG_STATE_RESET;
        return 0;
    case 0x04:
        jbig_set_error(ctx, JBIG_ERR_ABORT);
        ctx->state = kDec | JBIG_STATE_BETWEEN;
        return 0;
    case 0x05:
        jbig_newlen(ctx, jbig_get_u32(ctx));
        return ctx->error ? 0 : jbig_bytein_next(ctx);
    default:
        jbig_unget_byte(ctx, b2);
        return 0xFF;
    }
}

// The code register C, 64 bits wide: the register's 32 bits in bits 63..32 and coded bytes read ahead below
// them. CT counts the bits left before another byte is needed.
struct JbigCodeBits {
    std::uint64_t c;
    std::int32_t ct;
};

// BYTEIN once CT has run out (CT >= -16): while the stripe is open, up to eight bytes without 0xFF are taken
// from the input buffer at once; anything else (a 0xFF byte, the buffer's last bytes, a closed stripe) goes
// through jbig_bytein_next one byte at a time, at the same point of the decoding as with a byte-wide register.
[[gnu::noinline]] JbigCodeBits jbig_arith_bytein(JbigContext* ctx, JbigCodeBits r)
{
    do {
        const std::uint8_t* in = ctx->in_next;
        if (ctx->state == (kDec | JBIG_STATE_OPEN) && in && ctx->in_end - in >= 8) {
            const std::uint64_t v = load_u64(in);
            const std::uint64_t z = ~v;
            const std::uint64_t ff = (z - 0x0101010101010101u) & ~z & 0x8080808080808080u;
            const std::uint32_t run = ff ? std::uint32_t(__builtin_ctzll(ff)) >> 3 : 8;
            std::uint32_t k = std::uint32_t(48 - r.ct) >> 3;
            k = run < k ? run : k;
            if (k) {
                const std::uint64_t be = __builtin_bswap64(v) & (~std::uint64_t{0} << (64 - 8 * k));
                r.c |= be >> (16 + r.ct);
                r.ct += std::int32_t(8 * k);
                ctx->in_next = in + k;
                continue;
            }
        }
        r.c |= std::uint64_t(jbig_bytein_next(ctx)) << (40 - r.ct);
        r.ct += 8;
    } while (r.ct <= 0);
    return r;
}

// cond ? x : y by a conditional move (x and y of 32 or 64 bits): for choices by a decision's outcome, which a
// branch would mispredict about half the time on a dithered page; compilers make branches of the plain form.
template <class C, class T>
[[gnu::always_inline]] inline T jbig_pick(C cond, T x, T y)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
#if JBIG_CMOV_ASM
    asm("test %[cond], %[cond]\n\tcmovnz %[x], %[y]" : [y] "+r"(y) : [x] "rm"(x), [cond] "r"(cond) : "cc");
    return y;
#else
    return cond ? x : y;
#endif
}

// The decoder's registers, held in locals while a line is decoded; store() hands them back. Once the stripe
// has closed, C fills with zero bits.
struct LineDecoder {
    JbigContext* ctx;
    JbigPlaneSlot* s;
    std::uint32_t a;
    std::uint64_t c;
    std::int32_t ct;
    std::uint32_t top; // the larger of CHIGH and 0x7FFF: a decision leaving A above it is an MPS, no RENORMD
    std::uint32_t fed = 0; // bits read into C

    // The bits RENORMD has shifted out of C, counted from an arbitrary start.
    std::uint32_t shifted() const { return fed - std::uint32_t(ct); }

    LineDecoder(JbigContext* context, JbigPlaneSlot& slot)
        : ctx(context), s(&slot), a(slot.a), c(std::uint64_t{slot.c} << 32), ct(slot.ct)
    {
        set_top();
    }
    void set_top()
    {
        const std::uint32_t high = std::uint32_t(c >> 48);
        top = high > 0x7FFF ? high : 0x7FFF;
    }
    // The bytes read ahead beyond those a byte-wide register holds go back to the input (none is 0xFF and
    // all come from the current buffer), so the input position between lines is the byte-wide one.
    void store()
    {
        const std::int32_t ahead = ct > 8 ? (ct - 1) >> 3 : 0;
        ctx->in_next -= ahead;
        ct -= 8 * ahead;
        fed -= std::uint32_t(8 * ahead);
        s->a = a;
        s->c = static_cast<std::uint32_t>(c >> 32) & (0xFFFFFFFFu << (16 - ct));
        s->ct = ct;
    }

    [[gnu::always_inline]] inline void bytein()
    {
        const JbigCodeBits r = jbig_arith_bytein(ctx, {c, ct});
        fed += std::uint32_t(r.ct - ct);
        c = r.c;
        ct = r.ct;
    }

    // INITDEC: a stripe's coded data starts: the plane's stripe state as a reset asks, and the first three
    // bytes loaded into the code register.
    void jbig_arith_initdec()
    {
        start_stripe_slot(*s);
        ctx->state = kDec | JBIG_STATE_OPEN;
        ctx->markers_read = 0;
        c = 0;
        ct = -16;
        bytein();
        a = 0x10000;
        set_top();
    }

    // RENORMD: A doubled until it reaches 0x8000; bytes are read once CT has run out.
    [[gnu::always_inline]] inline void renorm()
    {
        const int shift = __builtin_clz(a) - 16;
        a <<= shift;
        c <<= shift;
        ct -= shift;
        if (ct <= 0) [[unlikely]]
            bytein();
        set_top();
    }

    // The interval's part once A -= Qe has been taken, without branches (the outcome is not predictable
    // where this is used): with CHIGH < A, A keeps A - Qe and the LPS is taken when A < Qe (conditional
    // exchange); otherwise C loses A - Qe, A becomes Qe and the LPS is taken unless A < Qe. Returns 1 for the
    // LPS; renormalisation is left to the caller.
    [[gnu::always_inline]] static inline std::uint32_t exchange(std::uint32_t& a, std::uint64_t& c, std::uint32_t qe)
    {
        const bool lower = std::uint32_t(c >> 48) < a;
        const std::uint32_t lps = lower ^ (a >= qe);
        c -= jbig_pick(lower, std::uint64_t{0}, std::uint64_t{a} << 48);
        a = jbig_pick(lower, a, qe);
        return lps;
    }

    // The decision once A -= Qe has left anything but an MPS without renormalisation (A >= 0x8000, CHIGH < A).
    [[gnu::always_inline]] inline int decide(std::uint8_t& st, std::uint32_t value, const JbigStateStep& step)
    {
        const std::uint32_t lps = exchange(a, c, step.qe);
        st = step.after[lps];
        renorm();
        return int((value >> 7) ^ lps);
    }

    [[gnu::always_inline]] inline int decode(std::uint32_t cx)
    {
        std::uint8_t& st = s->st[cx];
        const std::uint32_t value = st;
        const JbigStateStep& step = kStateSteps[value];
        a -= step.qe;
        if (a > top) [[likely]]
            return int(value >> 7);
        return decide(st, value, step);
    }
};

// A context state byte v as a word: Qe in bits 0..15 and v in bits 24..31 (the MPS in bit 31), so that a
// decision reaches its Qe and MPS without a table.
constexpr auto kStateWords = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::size_t v = 0; v < 256; ++v)
        t[v] = std::uint32_t{kStateSteps[v].qe} | std::uint32_t(v) << 24;
    return t;
}();

// A plane's 1024 context states as words, for a line, and back.
void jbig_states_to_words(const std::uint8_t* st, std::uint32_t* ws)
{
    for (std::size_t i = 0; i < 1024; ++i)
        ws[i] = kStateWords[st[i]];
}

void jbig_words_to_states(const std::uint32_t* ws, std::uint8_t* st)
{
    for (std::size_t i = 0; i < 1024; ++i)
        st[i] = static_cast<std::uint8_t>(ws[i] >> 24);
}

// The words of a state byte's successors: after an MPS with renormalisation and after an LPS.
struct JbigStateAfter {
    std::uint32_t w[2];
};

constexpr auto kStateAfter = [] {
    std::array<JbigStateAfter, 256> t{};
    for (std::size_t v = 0; v < 256; ++v)
        t[v] = {{kStateWords[kStateSteps[v].after[0]], kStateWords[kStateSteps[v].after[1]]}};
    return t;
}();

// Two conditional moves by one test (see jbig_pick): (y0, y1) = (x0, x1) when bit 0 of c is set, or with Sign
// when bit 31 is.
template <bool Sign>
[[gnu::always_inline]] inline void jbig_pick2(std::uint32_t c, std::uint32_t x0, std::uint32_t x1, std::uint32_t& y0,
                                              std::uint32_t& y1)
{
#if JBIG_CMOV_ASM
    if constexpr (Sign)
        asm("test %[c], %[c]\n\tcmovs %[x0], %[y0]\n\tcmovs %[x1], %[y1]"
            : [y0] "+&r"(y0), [y1] "+&r"(y1)
            : [x0] "r"(x0), [x1] "r"(x1), [c] "r"(c)
            : "cc");
    else
        asm("test $1, %[c]\n\tcmovnz %[x0], %[y0]\n\tcmovnz %[x1], %[y1]"
            : [y0] "+r"(y0), [y1] "+r"(y1)
            : [x0] "rm"(x0), [x1] "rm"(x1), [c] "r"(c)
            : "cc");
#else
    if (Sign ? c >> 31 : c & 1) {
        y0 = x0;
        y1 = x1;
    }
#endif
}

// (w's bit 31) ? x : y, by a conditional move on the sign of w.
[[gnu::always_inline]] inline std::uint32_t jbig_pick_sign(std::uint32_t w, std::uint32_t x, std::uint32_t y)
{
#if JBIG_CMOV_ASM
    asm("test %[w], %[w]\n\tcmovs %[x], %[y]" : [y] "+r"(y) : [x] "rm"(x), [w] "r"(w) : "cc");
    return y;
#else
    return (w >> 31) ? x : y;
#endif
}

// The context bits from the lines above of byte i's pixels 0..3 (g = 0), 4..7 (1) and the next byte's 0..3
// (2), in 16-bit lanes, from the lines' bits as jbig_enc_bits gives them (see jbig_enc_lanes).
template <bool Two>
[[gnu::always_inline]] inline std::uint64_t jbig_dec_lanes(std::uint32_t l1, std::uint32_t l2, int g)
{
    const int down = 4 * g;
    if (Two)
        return kEnc2Above[(l1 >> (18 - down)) & 0x1FF];
    return kEnc3Above2[(l2 >> (19 - down)) & 0x3F] | kEnc3Above[(l1 >> (18 - down)) & 0xFF];
}

// A line in the default template (AT pixel at its usual place). The plane's states are copied into words
// (kStateWords) for the line. The context's lowest bits are the line's own pixels, so the four states the next
// pixel may have are loaded while this pixel is decoded, from the bits above and the older pixels alone; the
// pixel before this one picks two of them, and this pixel's MPS picks the next state from those two by a
// conditional move. A pixel taken as its MPS without renormalisation, the common case, is then a few
// instructions from one state to the next. A decision that renormalises writes its context's new state, and
// the next state is picked the same way, or is that new state when the next context is this pixel's own. h
// holds the line's pixels so far, the last in bit 0, and hp is h as it was before the last pixel: the older
// pixels of the two-line template's states are taken from hp, so that those loads do not wait for the last
// pixel (a load's address that hangs on each pixel's outcome holds every pixel up by a load).
template <bool Two>
[[gnu::noinline]] void jbig_dec_line_default(JbigContext* ctx, LineDecoder& dec_in)
{
    LineDecoder dec = dec_in;
    const auto [b0, b1, b2, nbytes, tail] = jbig_line_setup(ctx);
    std::uint32_t ws[1024];
    jbig_states_to_words(dec.s->st, ws);
    constexpr std::uint32_t kHist = Two ? 0xF : 0x3; // the line's pixels in a context
    std::uint32_t h = 0;
    std::uint32_t hp = 0;
    // The state word of the next pixel, once a byte has been decoded pixel by pixel (a byte's last pixel picks
    // the next byte's first state).
    std::uint32_t w = 0;
    bool known = false;
    std::uint64_t next_lanes = 0;
    for (std::uint32_t i = 0; i < nbytes; ++i) {
        const std::uint32_t l1 = jbig_enc_bits(b1, i);
        const std::uint32_t l2 = Two ? 0 : jbig_enc_bits(b2, i);
        const int n = (i + 1 == nbytes && tail) ? int(tail) : 8;
        {
            // A byte whose template pixels above are all of one value v, after two (three-line) or four
            // (two-line) pixels of v on this line, decodes eight pixels in the all-v context; when v is that
            // context's MPS and no renormalisation falls inside the byte, they are all v.
            const std::uint32_t up = Two ? (l1 >> 14) & 0x1FFF : ((l1 >> 14) & 0xFFF) | ((l2 >> 15) & 0x3FF) << 12;
            constexpr std::uint32_t kUpAll = Two ? 0x1FFF : 0x3FFFFF;
            const std::uint32_t hl = h & kHist;
            if (n == 8 && ((up == 0 && hl == 0) || (up == kUpAll && hl == kHist))) {
                const std::uint32_t v = hl & 1;
                const std::uint32_t uniform = ws[v ? 0x3FF : 0];
                // Takes count pixels of v in that context, when none of them renormalises.
                auto run = [&](std::uint32_t count) {
                    const std::uint32_t qn = count * (uniform & 0xFFFF);
                    if ((uniform >> 31) != v || dec.a <= qn + dec.top)
                        return false;
                    dec.a -= qn;
                    return true;
                };
                if (run(8)) {
                    const std::uint32_t byte = v ? 0xFF : 0;
                    b0[i] = static_cast<std::uint8_t>(byte);
                    h = h << 8 | byte;
                    hp = h >> 1;
                    // Then 64 pixels at a time while the lines above stay uniform over them and the pixels
                    // next to them.
                    const std::uint64_t fill = v ? ~std::uint64_t{0} : 0;
                    while (i + 9 < nbytes && load_u64(b1 + i + 1) == fill && ((b1[i + 9] ^ byte) & 0xC0) == 0 &&
                           (Two || (load_u64(b2 + i + 1) == fill && ((b2[i + 9] ^ byte) & 0x80) == 0)) &&
                           run(64)) {
                        std::memset(b0 + i + 1, int(byte), 8);
                        i += 8;
                    }
                    known = false;
                    continue;
                }
            }
        }
        // The upper context bits of the byte's pixels and of the next byte's first (ups[8]).
        std::uint16_t ups[12];
        const std::uint64_t lanes[3] = {known ? next_lanes : jbig_dec_lanes<Two>(l1, l2, 0),
                                        jbig_dec_lanes<Two>(l1, l2, 1), jbig_dec_lanes<Two>(l1, l2, 2)};
        next_lanes = lanes[2];
        std::memcpy(ups, lanes, sizeof ups);
        if (!known) {
            w = ws[ups[0] | (h & kHist)];
            known = true;
        }
        auto pixel = [&](int k) __attribute__((always_inline)) {
            // The next pixel's context: the bits above and the older pixels, then the pixel before (picking
            // a pair) and this pixel (picking one of the pair).
            const std::size_t base = std::size_t{ups[k + 1]} | (Two ? (hp & 3) << 2 : 0);
            const std::uint32_t* const e = ws + base;
            std::uint32_t w0 = e[0];
            std::uint32_t w1 = e[1];
            jbig_pick2<false>(h, e[2], e[3], w0, w1);
            dec.a -= w & 0xFFFF;
            if (__builtin_expect(dec.a > dec.top, 1)) {
                hp = h;
                h = h << 1 | w >> 31;
                w = jbig_pick_sign(w, w1, w0);
            } else {
                // As LineDecoder::decide, with the state as a word.
                const std::size_t cx = std::size_t{ups[k]} | (h & kHist);
                const std::uint32_t* const after = kStateAfter[w >> 24].w;
                const std::uint32_t lps = LineDecoder::exchange(dec.a, dec.c, w & 0xFFFF);
                const std::uint32_t nw = jbig_pick(lps, after[1], after[0]);
                ws[cx] = nw;
                dec.renorm();
                const std::uint32_t pix = (w >> 31) ^ lps;
                hp = h;
                h = h << 1 | pix;
                // The next context may be this one, whose state has just changed.
                w = jbig_pick(pix, w1, w0);
                w = jbig_pick((std::size_t{ups[k + 1]} | (h & kHist)) == cx, nw, w);
            }
        };
        jbig_byte_pixels(n, pixel);
        b0[i] = static_cast<std::uint8_t>((h & ((1u << n) - 1)) << (8 - n));
    }
    jbig_words_to_states(ws, dec.s->st);
    dec_in = dec;
}

// A line in the default template, every pixel decoded without a branch on its outcome: for lines whose
// decisions renormalise so often that the outcome cannot be predicted (dithered pages). The next pixel's
// context is one of two, by this pixel; both states are loaded while this pixel is decoded, so that the
// outcome picks the next state rather than a load after it. A decision that renormalises writes its new
// state, and should the next context be this pixel's own (rare), the next state is that new one.
template <bool Two>
[[gnu::noinline]] void jbig_dec_line_even(JbigContext* ctx, LineDecoder& dec_in)
{
    LineDecoder dec = dec_in;
    const auto [b0, b1, b2, nbytes, tail] = jbig_line_setup(ctx);
    // The successors and the plane's states (as words, see kStateWords) are copied among the line's locals,
    // where no register is needed to reach them; state 1024 takes the writes of decisions that keep their
    // state.
    struct {
        JbigStateAfter after[256];
        std::uint16_t ups[12]; // the upper context bits of the byte's pixels and of the next byte's first
        std::uint32_t ws[1024 + 1];
    } local;
    std::memcpy(local.after, kStateAfter.data(), sizeof local.after);
    jbig_states_to_words(dec.s->st, local.ws);
    constexpr std::uint32_t kOwn = Two ? 7 : 1; // those pixels but the last, as bits 1.. of the context
    const std::uint32_t xd = ctx->xd;
    std::uint32_t h = 0; // the line's pixels so far, the last in bit 0
    std::uint32_t cx = jbig_dec_lanes<Two>(jbig_enc_bits(b1, 0), Two ? 0 : jbig_enc_bits(b2, 0), 0) & 0xFFFF;
    std::uint32_t w = local.ws[cx]; // the current pixel's state
    std::uint32_t a = dec.a;
    std::uint64_t c = dec.c;
    std::int32_t ct = dec.ct;
    std::uint32_t shifted = 0; // bits shifted out of C
    const std::int32_t ct_start = ct;
    std::uint32_t x = 0;
    for (;;) {
        // Pixels while C holds the bits their decisions may need; then bytes are read in.
        const std::int32_t ct_before = ct;
        while (ct > 0 && x != xd) {
            const std::uint32_t k = x & 7;
            if (k == 0) {
                const std::uint32_t i = x >> 3;
                const std::uint32_t l1 = jbig_enc_bits(b1, i);
                const std::uint32_t l2 = Two ? 0 : jbig_enc_bits(b2, i);
                const std::uint64_t lanes[3] = {jbig_dec_lanes<Two>(l1, l2, 0), jbig_dec_lanes<Two>(l1, l2, 1),
                                                jbig_dec_lanes<Two>(l1, l2, 2)};
                std::memcpy(local.ups, lanes, sizeof local.ups);
            }
            // The states of the next pixel's two contexts, by this pixel's outcome: MPS or LPS.
            const std::uint32_t c0 = local.ups[k + 1] | (cx & kOwn) << 1;
            const std::uint32_t w0 = local.ws[c0];
            const std::uint32_t w1 = local.ws[c0 | 1];
            std::uint32_t w_mps = w0;
            std::uint32_t w_lps = w1;
            jbig_pick2<true>(w, w1, w0, w_mps, w_lps); // by the MPS
            // This pixel's decision (see LineDecoder::decide), with its renormalisation.
            const std::uint32_t q = w & 0xFFFF;
            a -= q;
            const std::uint32_t lps = LineDecoder::exchange(a, c, q);
            const int shift = __builtin_clz(a) - 16;
            a <<= shift;
            c <<= shift;
            ct -= shift;
            // A renormalisation changes the state; a decision without one keeps it (and writes it nowhere).
            const JbigStateAfter& step = local.after[w >> 24];
            const std::uint32_t after = jbig_pick(lps, step.w[1], step.w[0]);
            local.ws[jbig_pick(shift, cx, 1024u)] = after;
            const std::uint32_t pix = (w >> 31) ^ lps;
            h = h << 1 | pix;
            w = jbig_pick(lps, w_lps, w_mps);
            const std::uint32_t next = c0 | pix;
            if (next == cx && shift != 0) [[unlikely]]
                w = after;
            cx = next;
            ++x;
            if ((x & 7) == 0)
                b0[(x >> 3) - 1] = static_cast<std::uint8_t>(h);
        }
        shifted += std::uint32_t(ct_before - ct);
        if (ct > 0)
            break;
        const JbigCodeBits r = jbig_arith_bytein(ctx, {c, ct});
        c = r.c;
        ct = r.ct;
    }
    if (tail)
        b0[nbytes - 1] = static_cast<std::uint8_t>((h & ((1u << tail) - 1)) << (8 - tail));
    jbig_words_to_states(local.ws, dec.s->st);
    dec.a = a;
    dec.c = c;
    dec.fed += shifted + std::uint32_t(ct - ct_start); // what was read in, as LineDecoder::shifted() counts
    dec.ct = ct;
    dec.set_top();
    dec_in = dec;
}

// A line in the default template is decoded by jbig_dec_line_even() after a line of the plane whose
// decisions shifted more than this many bits out of C in a thousand pixels. Dithered lines run above it,
// halftone and text lines below.
inline constexpr std::uint64_t kDecEvenBits = 450;

// The decoder's line coders: the two-line template (classes 0..2) and the three-line one (3..5), with the
// AT pixel at its default position (At 0), within the last 24 pixels (1) or farther left (2).
template <int At>
void jbig_dec_line_2l(JbigContext* c, LineDecoder& dec, unsigned tx)
{
    code_line<true, At>(c, dec, tx);
}

template <int At>
void jbig_dec_line_3l(JbigContext* c, LineDecoder& dec, unsigned tx)
{
    code_line<false, At>(c, dec, tx);
}

// The default-template decoders take the plane's 1024 states into words and back for each line, which a line
// narrower than this would not repay: such a line goes through the general decoder, at a cost bounded by its
// pixels however many lines the image has.
inline constexpr std::uint32_t kDecWordsMinWidth = 256;

// A line in the default template, by the decoder that suits how densely the plane's last such line was coded.
template <bool Two>
void jbig_dec_line_dense_or_not(JbigContext* c, LineDecoder& dec)
{
    if (c->xd < kDecWordsMinWidth) {
        code_line<Two, 0>(c, dec, 0);
        return;
    }
    JbigPlaneSlot& s = *dec.s;
    const std::uint32_t before = dec.shifted();
    s.even ? jbig_dec_line_even<Two>(c, dec) : jbig_dec_line_default<Two>(c, dec);
    s.even = std::uint64_t{dec.shifted() - before} * 1000 > std::uint64_t{c->xd} * kDecEvenBits;
}

void jbig_dec_line_class(JbigContext* c, LineDecoder& dec)
{
    const unsigned tx = static_cast<std::uint8_t>(c->slots[c->plane].tx);
    switch (c->template_class) {
    case 0: jbig_dec_line_dense_or_not<true>(c, dec); break;
    case 1: jbig_dec_line_2l<1>(c, dec, tx); break;
    case 2: jbig_dec_line_2l<2>(c, dec, tx); break;
    case 3: jbig_dec_line_dense_or_not<false>(c, dec); break;
    case 4: jbig_dec_line_3l<1>(c, dec, tx); break;
    default: jbig_dec_line_3l<2>(c, dec, tx); break;
    }
}

// Typical prediction of one line: a decision 0 means LNTP changed. True when the line is typical (a copy
// of the line above).
[[gnu::always_inline]] inline bool jbig_tp_decode(JbigContext* c, LineDecoder& dec)
{
    if (!dec.decode((c->options & JBIG_OPT_LRLTWO) ? 0x195 : 0x0E5))
        dec.s->lntp ^= 0x80;
    return dec.s->lntp == 0;
}

void jbig_at_add(JbigContext* c, std::uint32_t line, std::int8_t tx, std::uint8_t ty)
{
    if (c->at_count >= kJbigAtMoves) {
        jbig_set_error(c, JBIG_ERR_ATMOVE_FULL);
        return;
    }
    const int low = ty != 0 ? -int(c->mx) : 0;
    if (tx < low || tx > int(c->mx)) {
        jbig_set_error(c, JBIG_ERR_TX);
        tx = 0;
    }
    if (ty > c->my) {
        jbig_set_error(c, JBIG_ERR_TY);
        ty = 0;
    }
    int i = c->at_count++;
    for (; i > 0 && c->at[i - 1].line <= line; --i)
        c->at[i] = c->at[i - 1];
    c->at[i] = JbigAtMove{line, tx, ty};
}

// Whether the stripe holding line y of the current plane is the last of the image (nothing follows it).
bool final_stripe(const JbigContext* c, std::uint32_t y)
{
    return c->yd != 0xFFFFFFFFu && std::uint64_t{y} - y % c->l0 + c->l0 >= c->yd && c->plane + 1 >= c->p;
}

// Whether line y is the last of its stripe.
bool stripe_ends_at(const JbigContext* c, std::uint32_t y)
{
    return y % c->l0 == c->l0 - 1 || std::uint64_t{y} + 1 >= c->yd;
}

// The code of the marker that comes next in the input, or -1 when none comes (the byte read is given
// back) or the input failed.
int jbig_next_marker(JbigContext* c)
{
    const int b = jbig_get_byte(c);
    if (c->error)
        return -1;
    if (b != 0xFF) {
        jbig_unget_byte(c, b);
        return -1;
    }
    const int m = jbig_get_byte(c);
    return c->error ? -1 : m;
}

// Gives back a marker that jbig_next_marker read and its caller leaves to another.
void jbig_unget_marker(JbigContext* c, int m)
{
    jbig_unget_byte(c, m);
    jbig_unget_byte(c, 0xFF);
}

// The marker segments before the first stripe, or (after_stripe) after the stripe of the current line.
void jbig_dec_markers(JbigContext* c, bool after_stripe)
{
    while (!c->error) {
        const int m = jbig_next_marker(c);
        if (m < 0)
            return;
        switch (m) {
        case 0x04:
            jbig_set_error(c, JBIG_ERR_ABORT);
            return;
        case 0x05:
            jbig_newlen(c, jbig_get_u32(c));
            // No stripe follows the one that now ends the image: its end needs no more input.
            if (after_stripe && final_stripe(c, c->line))
                return;
            break;
        case 0x06: {
            const std::uint32_t line = jbig_get_u32(c);
            const auto tx = static_cast<std::int8_t>(jbig_get_byte(c));
            const auto ty = static_cast<std::uint8_t>(jbig_get_byte(c));
            if (!c->error)
                jbig_at_add(c, line, tx, ty);
            break;
        }
        case 0x07: {
            std::uint32_t n = jbig_get_u32(c);
            for (; n && !c->error; --n)
                jbig_get_byte(c);
            break;
        }
        default:
            jbig_unget_marker(c, m);
            return;
        }
    }
}

void jbig_dec_stripe_end(JbigContext* c)
{
    if (c->state == (kDec | JBIG_STATE_OPEN)) {
        const int b = jbig_get_byte(c);
        if (c->error)
            return;
        if (b != 0xFF) {
            jbig_set_error(c, JBIG_ERR_NO_MARKER);
            return;
        }
        const int m = jbig_get_byte(c);
        if (m == 0x02)
            c->state = kDec | JBIG_STATE_BETWEEN;
        else if (m == 0x03)
            c->state = kDec | JBIG_STATE_RESET;
        else if (m == 0x04)
            jbig_set_error(c, JBIG_ERR_ABORT);
        else
            jbig_unget_marker(c, m);
    }
    if (c->state != (kDec | JBIG_STATE_BETWEEN) && c->state != (kDec | JBIG_STATE_RESET))
        jbig_set_error(c, JBIG_ERR_STATE);
}

void jbig_dec_peek_end(JbigContext* c)
{
    const int m = jbig_next_marker(c);
    if (m < 0)
        return;
    if (m == 0x02) {
        c->state = kDec | JBIG_STATE_BETWEEN;
    } else if (m == 0x03) {
        c->state = kDec | JBIG_STATE_RESET;
    } else {
        jbig_unget_marker(c, m);
    }
}

} // namespace

std::int32_t jbig_dec_init(JbigContext* c, std::int32_t profile, int major, int minor, std::size_t size)
{
    return init_context(c, profile, major, minor, size, kDec);
}

std::int32_t jbig_dec_set_input(JbigContext* c, JbigGetFn get, void* argument)
{
    if (c->error)
        return c->error;
    if (c->state != (kDec | JBIG_STATE_INIT))
        return jbig_set_error(c, JBIG_ERR_STATE);
    c->io = reinterpret_cast<void*>(get);
    c->io_argument = argument;
    return 0;
}

std::int32_t jbig_dec_set_block_input(JbigContext* c, JbigReadFn read)
{
    if (c->error)
        return c->error;
    if (c->state != (kDec | JBIG_STATE_INIT) && c->state != (kDec | JBIG_STATE_HEADER))
        return jbig_set_error(c, JBIG_ERR_STATE);
    c->read = read;
    return 0;
}

std::uint32_t jbig_dec_unread(const JbigContext* c)
{
    return c->in_next < c->in_end ? static_cast<std::uint32_t>(c->in_end - c->in_next) : 0;
}

namespace {

// The buffer is empty: the next block (or byte) from the source, behind room for bytes stepped back over.
int jbig_input_refill(JbigContext* c)
{
    std::uint8_t* to = c->in_buf + kJbigInputBack;
    int n = 0;
    if (c->read) {
        n = c->read(c, c->io_argument, to, kJbigInputBlock);
        if (n <= 0 || n > kJbigInputBlock) {
            jbig_set_error(c, JBIG_ERR_IO);
            n = 0;
        }
    } else {
        *to = static_cast<std::uint8_t>(reinterpret_cast<JbigGetFn>(c->io)(c, c->io_argument));
        n = 1;
    }
    c->in_next = to;
    c->in_end = to + n;
    return n ? *c->in_next++ : 0;
}

} // namespace

int jbig_get_byte(JbigContext* c)
{
    if (c->in_next < c->in_end)
        return *c->in_next++;
    return jbig_input_refill(c);
}

void jbig_unget_byte(JbigContext* c, int byte)
{
    if (!c->in_next || c->in_next <= c->in_buf)
        return;
    const std::size_t at = static_cast<std::size_t>(c->in_next - c->in_buf) - 1;
    c->in_buf[at] = static_cast<std::uint8_t>(byte);
    c->in_next = c->in_buf + at;
}

std::uint32_t jbig_get_u32(JbigContext* c)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | std::uint32_t(jbig_get_byte(c));
    return v;
}

namespace {

// The 20 header bytes from the byte source, the fill byte skipped.
void jbig_bih_read(JbigContext* c)
{
    c->dl = static_cast<std::uint8_t>(jbig_get_byte(c));
    c->d = static_cast<std::uint8_t>(jbig_get_byte(c));
    c->p = static_cast<std::uint8_t>(jbig_get_byte(c));
    jbig_get_byte(c);
    c->xd = jbig_get_u32(c);
    c->yd = jbig_get_u32(c);
    c->l0 = jbig_get_u32(c);
    c->mx = static_cast<std::uint8_t>(jbig_get_byte(c));
    c->my = static_cast<std::uint8_t>(jbig_get_byte(c));
    c->order = static_cast<std::uint8_t>(jbig_get_byte(c));
    c->options = static_cast<std::uint8_t>(jbig_get_byte(c));
}

} // namespace

std::int32_t jbig_dec_read_header(JbigContext* c)
{
    if (c->error)
        return c->error;
    if (c->state != (kDec | JBIG_STATE_INIT))
        return jbig_set_error(c, JBIG_ERR_STATE);
    jbig_bih_read(c);
    jbig_check_bih(c);
    c->state = kDec | JBIG_STATE_HEADER;
    return c->error;
}

std::int32_t jbig_dec_start(JbigContext* c)
{
    if (start_image(c, kDec))
        return c->error;
    jbig_dec_markers(c, false);
    return c->error;
}

std::int32_t jbig_dec_line(JbigContext* c, std::uint8_t* out)
{
    if (c->error)
        return c->error;
    if (!in_state(c, kDec, kLineStates))
        return jbig_set_error(c, JBIG_ERR_STATE);
    const std::uint32_t y = c->line;
    if (y >= c->yd)
        return 0;
    if (y == 0)
        c->state = kDec | JBIG_STATE_RESET;
    JbigPlaneSlot& s = c->slots[c->plane];
    LineDecoder dec(c, s);
    if (y % c->l0 == 0)
        dec.jbig_arith_initdec();
    jbig_plane_setup(c, y);
    const std::uint32_t n = row_bytes(c);
    std::uint8_t* cur = c->cur + kJbigLineMargin;
    const bool typical = (c->options & JBIG_OPT_TPBON) && jbig_tp_decode(c, dec);
    if (typical)
        std::memcpy(cur, c->above + kJbigLineMargin, n);
    else
        jbig_dec_line_class(c, dec);
    dec.store();
    if (c->error)
        return c->error;
    std::memcpy(out, cur, n);
    const std::uint32_t row = y % c->l0;
    if (c->state == (kDec | JBIG_STATE_OPEN))
        jbig_dec_peek_end(c);
    if (!c->error && (row == c->l0 - 1 || y + 1 == c->yd))
        jbig_dec_stripe_end(c);
    // The marker segments after a stripe are read once it has closed. When its coded data ended before its
    // last line (the remaining lines decode from the zero bits the encoder left out), a NEWLEN there may end
    // the image inside this stripe, but a failure among them waits until those lines are decoded.
    if (c->state != (kDec | JBIG_STATE_OPEN) && !c->markers_read && !c->error && !final_stripe(c, y)) {
        c->markers_read = 1;
        jbig_dec_markers(c, true);
        if (c->error && !stripe_ends_at(c, y)) {
            c->deferred_error = c->error;
            c->error = 0;
        }
    }
    if (c->deferred_error && stripe_ends_at(c, y)) {
        jbig_set_error(c, c->deferred_error);
        c->deferred_error = 0;
    }
    jbig_advance(c);
    return c->error;
}

std::int32_t jbig_dec_finish(JbigContext* c)
{
    if (c->error)
        return c->error;
    if (!in_state(c, kDec, kLineStates))
        return jbig_set_error(c, JBIG_ERR_STATE);
    jbig_dec_stripe_end(c);
    c->state = kDec | JBIG_STATE_DONE;
    return c->error;
}

std::int32_t jbig_dec_decisions(JbigContext* c, const std::uint16_t* cx, std::uint8_t* pix, std::size_t n)
{
    if (c->error)
        return c->error;
    if (!in_state(c, kDec, kLineStates))
        return jbig_set_error(c, JBIG_ERR_STATE);
    JbigPlaneSlot& s = c->slots[c->plane];
    LineDecoder dec(c, s);
    dec.jbig_arith_initdec();
    for (std::size_t i = 0; i < n; ++i)
        pix[i] = static_cast<std::uint8_t>(dec.decode(cx[i] & 0x3FFu));
    dec.store();
    return c->error;
}
