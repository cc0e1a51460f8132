// The JBIG encoder: the arithmetic coder's encoding steps, the line coder, typical prediction and the
// encoder's interface (see JbigCodec.h).
#include <array>
#include <bit>
#include <cstring>

#include "tarvel/JbigCodec.h"
#include "tarvel/JbigCoder-inl.h"

using namespace jbig_core;

namespace {

// A stripe's coded data starts: the plane's stripe state as a reset asks, the coder's registers cleared.
void jbig_arith_reset(JbigContext* c, JbigPlaneSlot& s)
{
    start_stripe_slot(s);
    c->state = kEnc | JBIG_STATE_OPEN;
    s.a = 0x10000;
    s.c = 0;
    s.ct = 11;
    s.zeros = 0;
    s.sc = 0;
    s.buffer = 256;
}

// Hands the bytes waiting for the block sink over.
void jbig_out_flush(JbigContext* c)
{
    if (c->out_count == 0)
        return;
    const int n = static_cast<int>(c->out_count);
    c->out_count = 0;
    if (c->write(c, c->io_argument, c->out_buf, n) != n && !c->error)
        jbig_set_error(c, JBIG_ERR_IO);
}

// One byte of the stream to the sink, or into the block for the block sink.
[[gnu::always_inline]] inline void jbig_put(JbigContext* c, std::uint32_t byte)
{
    if (c->write) {
        c->out_buf[c->out_count++] = static_cast<std::uint8_t>(byte);
        if (c->out_count == kJbigOutputBlock)
            jbig_out_flush(c);
        return;
    }
    reinterpret_cast<JbigPutFn>(c->io)(c, static_cast<int>(byte), c->io_argument);
}

[[gnu::always_inline]] inline void jbig_byte_out(JbigContext* c, JbigPlaneSlot& s, std::uint32_t v)
{
    if (v >= 256)
        return;
    if (v == 0) {
        ++s.zeros;
        return;
    }
    for (; s.zeros; --s.zeros)
        jbig_put(c, 0);
    jbig_put(c, v);
    if (v == 0xFF)
        jbig_put(c, 0);
}

// BYTEOUT: t is C above the carry window (C >> 19); the byte held back leaves, 0xFF bytes wait in SC until
// a carry is settled.
inline void jbig_arith_byteout(JbigContext* ctx, JbigPlaneSlot& s, std::uint32_t t)
{
    if (t > 0xFF) {
        jbig_byte_out(ctx, s, static_cast<std::uint32_t>(s.buffer) + 1);
        s.zeros += s.sc;
        s.sc = 0;
        s.buffer = static_cast<std::int32_t>(t & 0xFF);
    } else if (t == 0xFF) {
        ++s.sc;
    } else {
        jbig_byte_out(ctx, s, static_cast<std::uint32_t>(s.buffer));
        for (; s.sc; --s.sc)
            jbig_byte_out(ctx, s, 0xFF);
        s.buffer = static_cast<std::int32_t>(t);
    }
}

// The encoder's steps, one entry per context state byte v and pixel value pix at index v << 1 | pix, for a
// coder that holds A 16 bits up (A << 16 is at most 2^32 and fits a 64-bit register, as the interval
// 0x10000 that a stripe starts with needs). One array per field, so that one index reaches them all.
struct JbigEncSteps {
    std::uint64_t qe[512];      // Qe << 16, and 2^32 more when pix is the state's LPS (A - this < 0)
    std::uint64_t flip[512];    // 0 when pix is the state's MPS, all ones when it is the LPS
    std::uint64_t limit[512];   // the interval exchange happens when (A ^ flip) < limit
    std::uint32_t qe_norm[512]; // Qe << 16 shifted up until bit 31 is set
    std::uint32_t shift[512];   // that shift
    std::uint8_t after[512][2]; // the state byte after the decision, without and with renormalisation
};

constexpr JbigEncSteps kEncSteps = [] {
    JbigEncSteps t{};
    for (std::uint32_t v = 0; v < 256; ++v)
        for (std::uint32_t pix = 0; pix < 2; ++pix) {
            const JbigStateStep& step = kStateSteps[v];
            const bool lps = pix != (v >> 7);
            const std::uint32_t i = v << 1 | pix;
            const std::uint64_t qe = std::uint64_t{step.qe} << 16;
            t.qe[i] = qe + (lps ? std::uint64_t{1} << 32 : 0);
            // An MPS exchanges when A - Qe < Qe, that is A < 2 Qe; an LPS when A >= 2 Qe, that is ~A < ~(2 Qe - 1).
            t.flip[i] = lps ? ~std::uint64_t{0} : 0;
            t.limit[i] = lps ? ~(2 * qe - 1) : 2 * qe;
            t.shift[i] = static_cast<std::uint8_t>(std::countl_zero(static_cast<std::uint32_t>(qe)));
            t.qe_norm[i] = static_cast<std::uint32_t>(qe) << t.shift[i];
            t.after[i][0] = static_cast<std::uint8_t>(v);
            t.after[i][1] = step.after[lps];
        }
    return t;
}();

// Every Qe is below 0x6000, so A - Qe (A >= 0x8000) is at least 0x2000: an interval that keeps A - Qe needs
// at most two shifts, and A - Qe is never 0.
static_assert([] {
    for (std::uint16_t qe : jbig_qe_table)
        if (qe == 0 || qe >= 0x6000)
            return false;
    return true;
}());

// The bytes that renormalisations shifted out of C: CT has run to 0 or below, so the oldest byte that left C
// sits 19 - CT bits up, and one more byte left each time CT would have gained 8. Returns C without them; CT
// goes on at ((CT - 1) & 7) + 1.
[[gnu::noinline]] std::uint64_t jbig_arith_emit(JbigContext* ctx, JbigPlaneSlot& s, std::uint64_t c, std::int32_t ct)
{
    for (; ct <= 0; ct += 8) {
        const int above = 19 - ct;
        jbig_arith_byteout(ctx, s, static_cast<std::uint32_t>(c >> above));
        c &= (std::uint64_t{1} << above) - 1;
    }
    return c;
}

// C may run this far below 0 before the bytes that left it are emitted: up to three bytes wait in C, so that
// the test for them is taken (and mispredicted) a third as often as with one. A shift is at most 15 bits, so
// C's oldest waiting byte and its carry stay below bit 19 + 30 + 9 of the 64.
inline constexpr std::int32_t kEncEmitAt = -16;
static_assert(19 - (kEncEmitAt + 1 - 15) + 9 <= 64);

// The coder's registers and the plane's context states, copied into a local object while a line is coded
// so that they stay in registers; store() hands the registers back to the plane. A is held 16 bits up in a
// 64-bit register, so that Qe and A - Qe come straight from the step tables; C, in a 64-bit register too,
// keeps bytes that have left it until CT reaches kEncEmitAt.
struct ArithEncoder {
    JbigContext* ctx;
    JbigPlaneSlot* s;
    std::uint8_t* st;
    std::uint64_t a;
    std::uint64_t c;
    std::int32_t ct;
    std::uint32_t bytes = 0; // bytes that left C

    ArithEncoder(JbigContext* context, JbigPlaneSlot& slot)
        : ctx(context), s(&slot), st(slot.st), a(std::uint64_t{slot.a} << 16), c(slot.c), ct(slot.ct)
    {
    }
    // The count of bits C has been shifted by since the coder was set up (less the CT it started with).
    std::int64_t shifted() const { return std::int64_t{bytes} * 8 - ct; }

    // The bytes waiting in C leave.
    [[gnu::always_inline]] inline void emit()
    {
        bytes += std::uint32_t(-ct) / 8 + 1;
        c = jbig_arith_emit(ctx, *s, c, ct);
        ct = ((ct - 1) & 7) + 1;
    }

    // Hands the registers back, with no byte left waiting in C.
    void store()
    {
        if (ct <= 0)
            emit();
        s->a = static_cast<std::uint32_t>(a >> 16);
        s->c = static_cast<std::uint32_t>(c);
        s->ct = ct;
    }

    // The end of decision i, rest being A - Qe: with the interval exchange C gains rest and A becomes Qe,
    // otherwise A keeps rest; RENORME then shifts A until bit 31 is set (by nothing, when A kept rest of
    // 0x8000 or more) and C with it, a byte leaving C each time CT runs out (see kEncEmitAt). Returns the
    // shift.
    [[gnu::always_inline]] inline std::uint32_t settle(std::uint32_t i, std::uint32_t rest)
    {
        const std::uint64_t key = a ^ kEncSteps.flip[i];
        auto shift = static_cast<std::uint32_t>(__builtin_clz(rest));
        std::uint32_t next_a = rest << shift;
        std::uint64_t add = rest >> 16;
        // The exchange (key below the limit) picks Qe's values by conditional moves: as a branch it would
        // be mispredicted about half the time on a dithered page, and the compiler makes a branch of the
        // plain form below.
#if JBIG_CMOV_ASM
        asm("cmp %[limit], %[key]\n\t"
            "cmovb %[qe_norm], %[next_a]\n\t"
            "cmovb %[qe_shift], %[shift]\n\t"
            "cmovae %[zero], %[add]"
            : [next_a] "+&r"(next_a), [shift] "+&r"(shift), [add] "+&r"(add)
            : [key] "r"(key), [limit] "m"(kEncSteps.limit[i]), [qe_norm] "m"(kEncSteps.qe_norm[i]),
              [qe_shift] "m"(kEncSteps.shift[i]), [zero] "r"(std::uint64_t{0})
            : "cc");
#else
        if (key < kEncSteps.limit[i]) {
            next_a = kEncSteps.qe_norm[i];
            shift = kEncSteps.shift[i];
        } else {
            add = 0;
        }
#endif
        a = next_a;
        c = (c + add) << shift;
        ct -= static_cast<std::int32_t>(shift);
        if (ct <= kEncEmitAt) [[unlikely]]
            emit();
        return shift;
    }

    // One decision: CODEMPS or CODELPS with conditional exchange. The exchange (C += A, A := Qe) happens
    // for an LPS when A - Qe >= Qe and for an MPS when A - Qe < Qe; an MPS leaving A >= 0x8000 changes
    // nothing else. For pixels whose outcome is well predicted: that MPS is one branch.
    [[gnu::always_inline]] inline void encode(std::uint32_t cx, std::uint32_t pix)
    {
        std::uint8_t* const sp = st + cx;
        const std::uint32_t i = std::uint32_t{*sp} << 1 | pix;
        // An LPS takes 2^32 more off A, so that one signed test finds the MPS that keeps A >= 0x8000.
        const std::uint64_t t = a - kEncSteps.qe[i];
        if (static_cast<std::int64_t>(t) > 0x7FFFFFFF) {
            a = t;
            return;
        }
        *sp = kEncSteps.after[i][1];
        settle(i, static_cast<std::uint32_t>(t));
    }

    // The same decision without a branch on its outcome, for pixels whose MPS and LPS come near evenly (a
    // dithered area), where encode()'s branch would be mispredicted about as often as taken; the state byte
    // is written back unchanged when no renormalisation happens.
    [[gnu::always_inline]] inline void encode_even(std::uint32_t cx, std::uint32_t pix)
    {
        std::uint8_t* const sp = st + cx;
        const std::uint32_t v = *sp;
        const std::uint32_t i = v << 1 | pix;
        const std::uint32_t shift = settle(i, static_cast<std::uint32_t>(a - kEncSteps.qe[i]));
        // The state byte by an index, not a choice, for the same reason as in settle(): shift is at most 15.
        *sp = kEncSteps.after[i][(shift + 15) >> 4];
    }

    // Eight pixels of value v in context cx (what a byte of one colour amid that colour codes): the same
    // steps as encode(cx, v) eight times, with the state entry held in a register while v is its MPS.
    // When v is the MPS and A stays at 0x8000 or more through all eight, they take 8 Qe off A at once
    // (A - 8 Qe may go below 0: A is at most 2^32 and Qe below 2^31).
    void encode_uniform_byte(std::uint32_t cx, std::uint32_t v)
    {
        std::uint8_t& sv = st[cx];
        if ((sv >> 7) == v) {
            const std::uint64_t t = a - 8 * kEncSteps.qe[std::uint32_t{sv} << 1 | v];
            if (static_cast<std::int64_t>(t) >= std::int64_t{0x80000000}) {
                a = t;
                return;
            }
        }
        for (int k = 0; k < 8; ++k) {
            if ((sv >> 7) != v) {
                encode(cx, v);
                continue;
            }
            const std::uint32_t i = std::uint32_t{sv} << 1 | v;
            const std::uint64_t t = a - kEncSteps.qe[i];
            if (t >= 0x80000000u) {
                a = t;
                continue;
            }
            sv = kEncSteps.after[i][1];
            settle(i, static_cast<std::uint32_t>(t));
        }
    }
};

// FLUSH: the held byte, the stacked 0xFF bytes and the last two bytes of C; zeros still pending are dropped.
void jbig_arith_flush(JbigContext* c, JbigPlaneSlot& s)
{
    s.c <<= s.ct;
    if (s.c >= (1u << 27)) {
        jbig_byte_out(c, s, static_cast<std::uint32_t>(s.buffer) + 1);
        s.zeros += s.sc;
    } else {
        jbig_byte_out(c, s, static_cast<std::uint32_t>(s.buffer));
        for (; s.sc; --s.sc)
            jbig_byte_out(c, s, 0xFF);
    }
    s.sc = 0;
    jbig_byte_out(c, s, (s.c >> 19) & 0xFF);
    jbig_byte_out(c, s, (s.c >> 11) & 0xFF);
    s.zeros = 0;
}

void jbig_stripe_end(JbigContext* c)
{
    if (c->state != (kEnc | JBIG_STATE_OPEN))
        return;
    JbigPlaneSlot& s = c->slots[c->plane];
    // CLEARBITS
    std::uint32_t t = (s.a - 1 + s.c) & 0xFFFF0000u;
    s.c = t < s.c ? t + 0x8000 : t;
    jbig_arith_flush(c, s);
    jbig_put(c, 0xFF);
    jbig_put(c, 0x02);
    c->state = kEnc | JBIG_STATE_BETWEEN;
}

// ---------------------------------------------------------------- line coding

// The encoder's line coder, two-line or three-line template with the AT pixel at its default position
// (the encoder sends no ATMOVE). All pixels are known, so the contexts of a byte's eight pixels, with the
// pixels themselves, come straight from the three lines' template tables, four at a time.
//
// The contexts of byte i's pixels 0..3 (g = 0) or 4..7 (g = 1) from the lines' bits.
template <bool Two>
[[gnu::always_inline]] inline std::uint64_t jbig_enc_lanes(std::uint32_t l0, std::uint32_t l1, std::uint32_t l2,
                                                           int g)
{
    const int down = 4 * g;
    if (Two)
        return kEnc2Above[(l1 >> (18 - down)) & 0x1FF] | kEnc2Line[(l0 >> (20 - down)) & 0xFF];
    return kEnc3Above2[(l2 >> (19 - down)) & 0x3F] | kEnc3Above[(l1 >> (18 - down)) & 0xFF] |
           kEnc3Line[(l0 >> (20 - down)) & 0x3F];
}

// Lines whose code runs denser than this many bits a pixel, in thousandths, are coded with encode_even(): a
// dithered page comes to about 0.5 bit a pixel, where the outcome branches of encode() would cost more.
inline constexpr std::uint64_t kEncEvenBits = 350;

template <bool Two, bool Even>
void jbig_enc_pixels(const JbigContext* c, ArithEncoder& coder)
{
    const JbigLineSetup line = jbig_line_setup(c);
    const std::uint32_t nbytes = line.nbytes;
    const std::uint32_t tail = line.tail;
    ArithEncoder e = coder;
    // A byte of one colour whose template pixels are all of that colour codes eight times the same decision
    // in the all-white or all-black context. The template pixels of the whole byte: for the three-line
    // template x - 2 .. x + 7 of the line, x - 2 .. x + 9 above, x - 1 .. x + 8 two above; for the two-line
    // template x - 4 .. x + 7 of the line, x - 3 .. x + 9 above. Returns 0x100 (white) or 0x1FF (black) for
    // such a byte, else 0.
    auto uniform = [](std::uint32_t l0, std::uint32_t l1, std::uint32_t l2) __attribute__((always_inline)) {
        const std::uint32_t all = Two ? ((l0 >> 16) & 0xFFF) | ((l1 >> 14) & 0x1FFF) << 12
                                      : ((l0 >> 16) & 0x3FF) | ((l1 >> 14) & 0xFFF) << 10 | (l2 >> 15) << 22;
        return all == 0 ? 0x100u : all == (Two ? 0x1FFFFFFu : 0xFFFFFFFFu) ? 0x1FFu : 0u;
    };
    std::uint64_t next[2] = {0, 0};
    std::uint32_t next_uniform = 0;
    auto look_ahead = [&](std::uint32_t i) __attribute__((always_inline)) {
        const std::uint32_t l0 = jbig_enc_bits(line.b0, i);
        const std::uint32_t l1 = jbig_enc_bits(line.b1, i);
        const std::uint32_t l2 = Two ? 0 : jbig_enc_bits(line.b2, i);
        next_uniform = (i + 1 < nbytes || !tail) ? uniform(l0, l1, l2) : 0;
        if (!next_uniform) {
            next[0] = jbig_enc_lanes<Two>(l0, l1, l2, 0);
            next[1] = jbig_enc_lanes<Two>(l0, l1, l2, 1);
        }
    };
    look_ahead(0);
    for (std::uint32_t i = 0; i < nbytes; ++i) {
        const std::uint64_t lanes[2] = {next[0], next[1]};
        const std::uint32_t this_uniform = next_uniform;
        // The look-ahead at byte i + 1 comes before byte i is coded (the barrier keeps it there), so that a
        // mispredicted decision in byte i does not throw that work away and leave byte i + 1 waiting on its
        // loads. The lines' right margins hold the bytes past the end.
        look_ahead(i + 1);
        asm volatile("" : "+r"(next[0]), "+r"(next[1]), "+r"(next_uniform) : : "memory");
        const int n = (i + 1 == nbytes && tail) ? int(tail) : 8;
        if (this_uniform) {
            e.encode_uniform_byte(this_uniform == 0x100 ? 0 : 0x3FF, this_uniform & 1);
            continue;
        }
        std::uint16_t cxs[8];
        std::memcpy(cxs, lanes, sizeof cxs);
        auto pixel = [&](int k) __attribute__((always_inline)) {
            const std::uint32_t v = cxs[k];
            if (Even)
                e.encode_even(v & 0x3FF, v >> 10);
            else
                e.encode(v & 0x3FF, v >> 10);
        };
        jbig_byte_pixels(n, pixel);
    }
    coder = e;
}

// Typical prediction of one line: LNTP is 0 when the line equals the line above; SLNTP (1 when LNTP is
// the previous line's) is coded in a context of its own. True when the line is typical: none of its
// pixels is coded.
[[gnu::always_inline]] inline bool jbig_tp_encode(JbigContext* c, ArithEncoder& enc, const std::uint8_t* cur,
                                                  std::uint32_t n)
{
    const std::uint8_t lntp = std::memcmp(cur, c->above + kJbigLineMargin, n) ? 0x80 : 0;
    enc.encode((c->options & JBIG_OPT_LRLTWO) ? 0x195 : 0x0E5, (lntp ^ enc.s->lntp) ? 0 : 1);
    enc.s->lntp = lntp;
    return lntp == 0;
}

// NEWLEN with the context's height. When no stripe follows it (the image ends here), an empty stripe closed
// by SDNORM comes after it, as T.85 decoders expect a stripe end after every NEWLEN.
void send_newlen(JbigContext* c, bool image_ends)
{
    const std::uint32_t yd = c->yd;
    const std::uint8_t marker[8] = {0xFF, 0x05, std::uint8_t(yd >> 24), std::uint8_t(yd >> 16), std::uint8_t(yd >> 8),
                                    std::uint8_t(yd), 0xFF, 0x02};
    for (int i = 0; i < (image_ends ? 8 : 6); ++i)
        jbig_put(c, marker[i]);
    c->newlen_pending = 0;
}

template <class F>
std::int32_t set_param(JbigContext* c, F&& f)
{
    if (c->error)
        return c->error;
    if (!in_state(c, c->state & (kEnc | kDec), JBIG_STATE_INIT))
        return jbig_set_error(c, JBIG_ERR_STATE);
    f();
    return 0;
}

} // namespace

std::int32_t jbig_enc_init(JbigContext* c, std::int32_t profile, int major, int minor, std::size_t size)
{
    return init_context(c, profile, major, minor, size, kEnc);
}

std::int32_t jbig_enc_set_size(JbigContext* c, std::uint32_t xd, std::uint32_t yd)
{
    return set_param(c, [&] {
        c->xd = xd;
        c->yd = yd;
    });
}
std::int32_t jbig_enc_set_l0(JbigContext* c, std::uint32_t l0)
{
    return set_param(c, [&] { c->l0 = l0; });
}
std::int32_t jbig_enc_set_planes(JbigContext* c, std::uint32_t p)
{
    return set_param(c, [&] { c->p = static_cast<std::uint8_t>(p > 255 ? 255 : p); });
}
std::int32_t jbig_enc_set_mx(JbigContext* c, std::uint32_t mx)
{
    return set_param(c, [&] { c->mx = static_cast<std::uint8_t>(mx > 255 ? 255 : mx); });
}
std::int32_t jbig_enc_set_order(JbigContext* c, std::uint32_t order)
{
    return set_param(c, [&] { c->order = static_cast<std::uint8_t>(order); });
}
std::int32_t jbig_enc_set_options(JbigContext* c, std::uint32_t options)
{
    return set_param(c, [&] { c->options = static_cast<std::uint8_t>(options); });
}

std::int32_t jbig_enc_set_output(JbigContext* c, JbigPutFn put, void* argument)
{
    if (c->error)
        return c->error;
    if (c->state != (kEnc | JBIG_STATE_INIT))
        return jbig_set_error(c, JBIG_ERR_STATE);
    c->io = reinterpret_cast<void*>(put);
    c->io_argument = argument;
    return 0;
}

std::int32_t jbig_enc_set_block_output(JbigContext* c, JbigWriteFn write)
{
    if (c->error)
        return c->error;
    if (c->state != (kEnc | JBIG_STATE_INIT))
        return jbig_set_error(c, JBIG_ERR_STATE);
    c->write = write;
    return 0;
}

std::int32_t jbig_enc_write_header(JbigContext* c)
{
    if (c->error)
        return c->error;
    if (c->state != (kEnc | JBIG_STATE_INIT))
        return jbig_set_error(c, JBIG_ERR_STATE);
    if (jbig_check_bih(c))
        return c->error;
    std::uint8_t b[20];
    jbig_bih_write(c, b);
    for (std::uint8_t v : b)
        jbig_put(c, v);
    jbig_out_flush(c);
    c->state = kEnc | JBIG_STATE_HEADER;
    return c->error;
}

std::int32_t jbig_enc_start(JbigContext* c)
{
    return start_image(c, kEnc);
}

std::int32_t jbig_enc_line(JbigContext* c, const std::uint8_t* line)
{
    if (c->error)
        return c->error;
    if (!in_state(c, kEnc, kLineStates))
        return jbig_set_error(c, JBIG_ERR_STATE);
    const std::uint32_t y = c->line;
    if (y >= c->yd)
        return 0;
    if (y == 0)
        c->state = kEnc | JBIG_STATE_RESET;
    JbigPlaneSlot& s = c->slots[c->plane];
    if (y % c->l0 == 0)
        jbig_arith_reset(c, s);
    jbig_plane_setup(c, y);
    const std::uint32_t n = row_bytes(c);
    std::uint8_t* cur = c->cur + kJbigLineMargin;
    std::memcpy(cur, line, n);
    if (c->xd & 7)
        cur[n - 1] &= static_cast<std::uint8_t>(0xFF00 >> (c->xd & 7));
    ArithEncoder enc(c, s);
    const bool typical = (c->options & JBIG_OPT_TPBON) && jbig_tp_encode(c, enc, cur, n);
    if (!typical) {
        // A line whose code came out dense has the next line coded without branches on the outcomes.
        const std::int64_t before = enc.shifted();
        if (c->template_class < 3)
            s.even ? jbig_enc_pixels<true, true>(c, enc) : jbig_enc_pixels<true, false>(c, enc);
        else
            s.even ? jbig_enc_pixels<false, true>(c, enc) : jbig_enc_pixels<false, false>(c, enc);
        s.even = static_cast<std::uint64_t>(enc.shifted() - before) * 1000 > std::uint64_t{c->xd} * kEncEvenBits;
    }
    enc.store();
    if (y % c->l0 == c->l0 - 1 || y + 1 == c->yd)
        jbig_stripe_end(c);
    if (c->newlen_pending && y + 1 == c->yd)
        send_newlen(c, c->plane + 1 >= c->p);
    jbig_advance(c);
    jbig_out_flush(c);
    return c->error;
}

std::int32_t jbig_enc_finish(JbigContext* c)
{
    if (c->error)
        return c->error;
    if (!in_state(c, kEnc, kLineStates))
        return jbig_set_error(c, JBIG_ERR_STATE);
    c->state = kEnc | JBIG_STATE_DONE;
    return 0;
}

std::int32_t jbig_enc_decisions(JbigContext* c, const std::uint16_t* cx, const std::uint8_t* pix, std::size_t n)
{
    if (c->error)
        return c->error;
    if (!in_state(c, kEnc, kLineStates))
        return jbig_set_error(c, JBIG_ERR_STATE);
    JbigPlaneSlot& s = c->slots[c->plane];
    jbig_arith_reset(c, s);
    ArithEncoder enc(c, s);
    for (std::size_t i = 0; i < n; ++i)
        enc.encode(cx[i] & 0x3FFu, pix[i] & 1);
    enc.store();
    jbig_stripe_end(c);
    jbig_out_flush(c);
    return c->error;
}

std::int32_t jbig_enc_newlen(JbigContext* c, std::uint32_t lines)
{
    if (c->error)
        return c->error;
    if (!in_state(c, kEnc, kLineStates))
        return jbig_set_error(c, JBIG_ERR_STATE);
    if (!(c->options & JBIG_OPT_VLENGTH))
        return jbig_set_error(c, JBIG_ERR_NEWLEN);
    if (lines == 0)
        return jbig_set_error(c, JBIG_ERR_YD);
    if (lines >= c->yd)
        return 0;
    if (c->plane != 0 || lines < c->line)
        return jbig_set_error(c, JBIG_ERR_STATE);
    c->yd = lines;
    if (lines > c->line) {
        c->newlen_pending = 1;
        return 0;
    }
    jbig_stripe_end(c);
    send_newlen(c, true);
    jbig_out_flush(c);
    c->line = lines;
    c->plane = c->p;
    return c->error;
}
