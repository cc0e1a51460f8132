// The JBIG core's parts common to the encoder and the decoder: context set-up, the line sequencer, the
// header, the errors and the getters.
#include "tarvel/JbigCodec.h"

#include <cstring>

#include "tarvel/JbigCoder-inl.h"

namespace {

void discard_byte(JbigContext*, int, void*) {}

// Default source of a decoder: a read before a real source is set records an I/O error and yields
// a defined byte, 0.
int failing_source(JbigContext* c, void*)
{
    jbig_set_error(c, JBIG_ERR_IO);
    return 0;
}

} // namespace

namespace jbig_core {

std::int32_t init_context(JbigContext* c, std::int32_t profile, int major, int minor, std::size_t size,
                          std::uint32_t side)
{
    // The size test catches a caller built with another layout of JbigContext before the set-up
    // below runs.
    if (major != 1 || minor != 4 || size != sizeof(JbigContext))
        return jbig_set_error(c, JBIG_ERR_INIT);
    // Assigned directly, because jbig_set_error would keep a code already there.
    c->error = 0;
    c->state = side | JBIG_STATE_INIT;
    c->in_next = c->in_end = nullptr;
    c->read = nullptr;
    c->write = nullptr;
    c->out_count = 0;
    c->deferred_error = 0;
    c->markers_read = 0;
    c->newlen_pending = 0;
    jbig_init_common(c, profile);
    if (side == kEnc) {
        // The callback is stored untyped and the two sides have different signatures, so it must
        // be cast back to the one of its side before a call.
        c->io = reinterpret_cast<void*>(&discard_byte);
    } else {
        c->io = reinterpret_cast<void*>(&failing_source);
    }
    c->io_argument = nullptr;
    return 0;
}

// Moves the context from INIT through HEADER to RESET. The header fields are checked on leaving
// INIT; a context already in HEADER skips the check, and one in a later state gets JBIG_ERR_STATE.
std::int32_t start_image(JbigContext* c, std::uint32_t side)
{
    if (c->error)
        return c->error;
    if (c->state == (side | JBIG_STATE_INIT)) {
        if (jbig_check_bih(c))
            return c->error;
        c->state = side | JBIG_STATE_HEADER;
    }
    if (c->state != (side | JBIG_STATE_HEADER))
        return jbig_set_error(c, JBIG_ERR_STATE);
    c->state = side | JBIG_STATE_RESET;
    return 0;
}


// The sequencer: rotates the plane's history, moves to the next line and, at a stripe end, to the next
// plane or stripe in the order of the order byte.
void jbig_advance(JbigContext* c)
{
    // Swaps pointers instead of copying pixels: the finished line becomes above, above becomes
    // above2, and the old above2 is the buffer for the next line, whichever plane that belongs to.
    JbigPlaneSlot& s = c->slots[c->plane];
    std::uint8_t* spare = s.above2;
    s.above2 = s.above;
    s.above = c->cur;
    c->cur = spare;
    ++c->line;
    if (c->line % c->l0 != 0 && c->line < c->yd)
        return;
    s.reset = (c->state == (kDec | JBIG_STATE_RESET)) ? 1 : 0;
    // With SMID set, every plane codes a stripe before the next stripe starts; otherwise a plane
    // runs through all its stripes first.
    if (c->order & JBIG_ORDER_SMID) {
        if (++c->plane >= c->p) {
            c->plane = 0;
            ++c->stripe;
        }
    } else {
        ++c->stripe;
        if (c->line >= c->yd) {
            ++c->plane;
            c->stripe = 0;
        }
    }
    const std::uint64_t next = std::uint64_t{c->stripe} * c->l0;
    if (next >= c->yd || c->plane >= c->p) {
        c->line = c->yd;
        c->plane = c->p;
        // The stripe count rounded up, 299 / 128 + 1 = 3 for 300 lines; yd = 0 is kept apart
        // because yd - 1 would wrap.
        c->stripe = c->yd == 0 ? 0 : (c->yd - 1) / c->l0 + 1;
    } else {
        c->line = static_cast<std::uint32_t>(next);
    }
}

// History, ATMOVE take-over and the template class for line y of the current plane.
void jbig_plane_setup(JbigContext* c, std::uint32_t y)
{
    JbigPlaneSlot& s = c->slots[c->plane];
    c->above = s.above;
    c->above2 = s.above2;
    const std::uint32_t row = y % c->l0;
    // Without a reset the last two lines of the plane's previous stripe stay as context for the
    // first rows of this one.
    if (s.reset && row == 0) {
        std::memset(s.above + kJbigLineMargin, 0, row_bytes(c));
        std::memset(s.above2 + kJbigLineMargin, 0, row_bytes(c));
    }
    // Pending moves are handed to the plane at its stripe start and the shared list is emptied, so
    // the next plane does not take them too.
    if (row == 0 || y >= c->yd) {
        s.at_count = c->at_count;
        std::memcpy(s.at, c->at, sizeof(JbigAtMove) * c->at_count);
        c->at_count = 0;
    }
    while (s.at_count && s.at[s.at_count - 1].line == row) {
        s.tx = s.at[s.at_count - 1].tx;
        s.ty = s.at[s.at_count - 1].ty;
        --s.at_count;
    }
    const std::uint8_t tx = static_cast<std::uint8_t>(s.tx);
    const int base = (c->options & JBIG_OPT_LRLTWO) ? 0 : 3;
    // Classes 0 to 2 belong to the two-line template, 3 to 5 to the other; tx = 30 without LRLTWO
    // gives 3 + 2 = 5.
    c->template_class = static_cast<std::uint8_t>(base + (tx == 0 ? 0 : tx <= 24 ? 1 : 2));
}

} // namespace jbig_core

std::int32_t jbig_error_to_status(std::int32_t error)
{
    if (error == 1 || error == 3 || (error >= 6 && error <= 9))
        return CMOD_FORMAT_ERROR;
    if (error == 4 || error == 5)
        return CMOD_IO_ERROR;
    if (error >= 10 && error <= 19)
        return CMOD_BAD_ARGUMENT;
    // Codes outside the ranges above, 0 and 2 among them, give 0, which is not CMOD_OK.
    return 0;
}

// The first error sticks, so the returned code can differ from the one passed in and later
// failures do not hide the cause.
std::int32_t jbig_set_error(JbigContext* c, std::int32_t code)
{
    if (!c->error)
        c->error = code;
    return c->error;
}

void jbig_init_common(JbigContext* c, std::int32_t profile)
{
    c->profile = profile;
    c->dl = 0;
    c->d = 0;
    c->p = 1;
    c->xd = 1;
    c->yd = 1;
    c->l0 = 128;
    c->mx = 0;
    c->my = 0;
    c->order = profile == 3 ? JBIG_ORDER_ILEAVE : 0;
    c->options = 0;
    std::memset(c->lines, 0, sizeof c->lines);
    c->at_count = 0;
    c->plane = 0;
    c->stripe = 0;
    c->line = 0;
    c->cur = c->lines[0];
    for (int k = 0; k <= kJbigMaxPlanes; ++k) {
        JbigPlaneSlot& s = c->slots[k];
        s.reset = 1;
        s.lntp = 0x80;
        s.at_count = 0;
        s.tx = 0;
        s.ty = 0;
        s.even = 0;
        s.above = c->lines[2 * k + 1];
        s.above2 = c->lines[2 * k + 2];
    }
}

// Runs through all the tests, but the first failure is the one reported; an error set earlier is
// returned as well. A nonzero l0 matters most, as the sequencer divides by it.
std::int32_t jbig_check_bih(JbigContext* c)
{
    if (c->dl != 0)
        jbig_set_error(c, JBIG_ERR_DL);
    if (c->d != 0)
        jbig_set_error(c, JBIG_ERR_D);
    if (c->profile == 3 ? (c->p < 1 || c->p > kJbigMaxPlanes) : c->p != 1)
        jbig_set_error(c, JBIG_ERR_P);
    if (c->xd == 0 || c->xd > kJbigMaxWidth)
        jbig_set_error(c, JBIG_ERR_XD);
    if (c->yd == 0)
        jbig_set_error(c, JBIG_ERR_YD);
    if (c->l0 == 0)
        jbig_set_error(c, JBIG_ERR_L0);
    if (c->mx > 127)
        jbig_set_error(c, JBIG_ERR_MX);
    if (c->my != 0)
        jbig_set_error(c, JBIG_ERR_MY);
    return c->error;
}

void jbig_bih_write(const JbigContext* c, std::uint8_t b[20])
{
    // Most significant byte first: a width of 1728 is written as 00 00 06 C0.
    auto put32 = [](std::uint8_t* p, std::uint32_t v) {
        p[0] = std::uint8_t(v >> 24);
        p[1] = std::uint8_t(v >> 16);
        p[2] = std::uint8_t(v >> 8);
        p[3] = std::uint8_t(v);
    };
    b[0] = c->dl;
    b[1] = c->d;
    b[2] = c->p;
    b[3] = 0;
    put32(b + 4, c->xd);
    put32(b + 8, c->yd);
    put32(b + 12, c->l0);
    b[16] = c->mx;
    b[17] = c->my;
    b[18] = c->order;
    b[19] = c->options;
}

// After an error these getters return 0, which for plane, line, order and options is also an
// ordinary value.
std::uint32_t jbig_get_xd(const JbigContext* c) { return c->error ? 0 : c->xd; }
std::uint32_t jbig_get_yd(const JbigContext* c) { return c->error ? 0 : c->yd; }
std::uint32_t jbig_get_l0(const JbigContext* c) { return c->error ? 0 : c->l0; }
std::uint32_t jbig_get_planes(const JbigContext* c) { return c->error ? 0 : c->p; }
std::uint32_t jbig_get_plane(const JbigContext* c) { return c->error ? 0 : c->plane; }
std::uint32_t jbig_get_order(const JbigContext* c) { return c->error ? 0 : c->order; }
std::uint32_t jbig_get_options(const JbigContext* c) { return c->error ? 0 : c->options; }
std::uint32_t jbig_get_line(const JbigContext* c) { return c->error ? 0 : c->line; }
std::uint32_t jbig_get_stripe_row(const JbigContext* c)
{
    if (c->error)
        return 0;
    return c->line >= c->yd ? c->l0 : c->line % c->l0;
}
