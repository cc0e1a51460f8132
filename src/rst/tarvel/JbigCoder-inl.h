// What the JBIG encoder (JbigEncoder.cpp), the decoder (JbigDecoder.cpp) and their shared part
// (JbigCodec.cpp) have in common: the context's states, the probability-estimation steps, and the line
// set-up and template tables of the line coders. Everything a line coder calls per pixel is
// inline here, so that each side's hot loops compile as one piece. Private to those three files.
#pragma once

#include <array>
#include <bit>
#include <cstring>

#include "tarvel/JbigCodec.h"
#include "tarvel/JbigTables.h"

// The line coders make some choices by a decision's outcome with conditional moves written in x86-64
// assembly, as compilers make branches of the plain forms (mispredicted about half the time on a dithered
// page). SCAN_JBIG_PLAIN builds the plain forms, as every other processor does.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(SCAN_JBIG_PLAIN)
#define JBIG_CMOV_ASM 1
#else
#define JBIG_CMOV_ASM 0
#endif

namespace jbig_core {

inline constexpr std::uint32_t kEnc = JBIG_STATE_ENC;
inline constexpr std::uint32_t kDec = JBIG_STATE_DEC;
inline constexpr std::uint32_t kLineStates = JBIG_STATE_BETWEEN | JBIG_STATE_RESET | JBIG_STATE_OPEN;

inline bool in_state(const JbigContext* c, std::uint32_t side, std::uint32_t states)
{
    return (c->state & side) && (c->state & states & 0xFF);
}

inline std::uint32_t row_bytes(const JbigContext* c)
{
    return (c->xd + 7) / 8;
}

// The context zero-filled by the caller set up for one side (kEnc or kDec): error 1 for another version or
// size.
std::int32_t init_context(JbigContext* c, std::int32_t profile, int major, int minor, std::size_t size,
                          std::uint32_t side);
// From initialised (header checked now) or header done to image started.
std::int32_t start_image(JbigContext* c, std::uint32_t side);

// The sequencer: rotates the plane's history, moves to the next line and, at a stripe end, to the next
// plane or stripe in the order of the order byte.
void jbig_advance(JbigContext* c);
// History, ATMOVE take-over and the template class for line y of the current plane.
void jbig_plane_setup(JbigContext* c, std::uint32_t y);

inline void start_stripe_slot(JbigPlaneSlot& s)
{
    if (s.reset) {
        s.lntp = 0x80;
        s.tx = 0;
        s.ty = 0;
        std::memset(s.st, 0, sizeof s.st);
    }
}

// A context state byte's Qe and its successors after an MPS with renormalisation and after an LPS, in
// one entry per byte value (MPS in bit 7).
struct JbigStateStep {
    std::uint16_t qe;
    std::uint8_t after[2]; // after an MPS with renormalisation, after an LPS
};

inline constexpr auto kStateSteps = [] {
    std::array<JbigStateStep, 256> t{};
    for (int v = 0; v < 256; ++v) {
        const int i = (v & 0x7F) < kJbigQeStates ? (v & 0x7F) : 0;
        t[std::size_t(v)] = {jbig_qe_table[i], {static_cast<std::uint8_t>((v & 0x80) | jbig_qe_nmps[i]),
                                                static_cast<std::uint8_t>(jbig_qe_nlps[i] ^ (~v & 0x80))}};
    }
    return t;
}();

// ---------------------------------------------------------------- line coding

// What a line coder works on: the current line and the two lines above (past their zero margins), the
// bytes of the line and the pixels in its last, partial byte (0 when the last byte is whole).
struct JbigLineSetup {
    std::uint8_t* b0;
    const std::uint8_t* b1;
    const std::uint8_t* b2;
    std::uint32_t nbytes;
    std::uint32_t tail;
};

[[gnu::always_inline]] inline JbigLineSetup jbig_line_setup(const JbigContext* c)
{
    return {c->cur + kJbigLineMargin, c->above + kJbigLineMargin, c->above2 + kJbigLineMargin, row_bytes(c),
            c->xd & 7};
}

// The pixels k of one byte of a line: eight, unrolled, or the n of a partial last byte.
template <class F>
[[gnu::always_inline]] inline void jbig_byte_pixels(int n, F&& pixel)
{
    if (n == 8) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            pixel(k);
    } else {
        for (int k = 0; k < n; ++k)
            pixel(k);
    }
}

// The line coders' template tables. All pixels of the lines above are known before a line is coded, so the
// context bits that come from them, for four pixels at a time, are one table entry (four 16-bit lanes) per
// line, found by the bits of that line the four pixels' template covers. A lane holds the context in bits
// 0..9 and (for the line itself, which only the encoder knows beforehand) the pixel in bit 10.
//
// Bits of a line around byte i, big-endian from byte i - 1 (bit 31) to byte i + 2: pixel k of byte i is bit
// 23 - k.
[[gnu::always_inline]] inline std::uint32_t jbig_enc_bits(const std::uint8_t* b, std::uint32_t i)
{
    std::uint32_t w;
    std::memcpy(&w, b + int(i) - 1, sizeof w);
    return __builtin_bswap32(w);
}

// Lane j (pixel j of four) of an entry for index bits idx, in which pixel j's own bit is own - j: the field of
// `width` bits whose top bit is `top` bits above pixel j's own bit, moved to bit `to`, and (pix) the pixel
// itself in bit 10.
constexpr std::uint64_t jbig_lanes(std::uint32_t idx, int own, int width, int top, int to, bool pix)
{
    std::uint64_t e = 0;
    for (int j = 0; j < 4; ++j) {
        const int at = own - j;
        std::uint64_t lane = ((idx >> (at + top - width + 1)) & ((1u << width) - 1)) << to;
        if (pix)
            lane |= std::uint64_t{(idx >> at) & 1} << 10;
        e |= lane << (16 * j);
    }
    return e;
}

template <std::size_t N>
constexpr std::array<std::uint64_t, N> jbig_lane_table(int own, int width, int top, int to, bool pix)
{
    std::array<std::uint64_t, N> t{};
    for (std::uint32_t idx = 0; idx < N; ++idx)
        t[idx] = jbig_lanes(idx, own, width, top, to, pix);
    return t;
}

// Three-line template: two above x - 1 .. x + 1 (bits 9..7), one above x - 2 .. x + 2 (bits 6..2), the line
// itself x - 2, x - 1 (bits 1, 0). The index of pixels 0..3 starts at bit 19, 18 and 20 of the three lines'
// bits, of pixels 4..7 four bits lower.
inline constexpr auto kEnc3Above2 = jbig_lane_table<64>(4, 3, 1, 7, false);
inline constexpr auto kEnc3Above = jbig_lane_table<256>(5, 5, 2, 2, false);
inline constexpr auto kEnc3Line = jbig_lane_table<64>(3, 2, 2, 0, true);
// Two-line template: the line above x - 3 .. x + 2 (bits 9..4), the line itself x - 4 .. x - 1 (bits 3..0);
// the index starts at bit 18 and 20.
inline constexpr auto kEnc2Above = jbig_lane_table<512>(5, 6, 3, 4, false);
inline constexpr auto kEnc2Line = jbig_lane_table<256>(3, 4, 4, 0, true);

} // namespace jbig_core
