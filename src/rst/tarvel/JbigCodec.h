// The JBIG core: bi-level arithmetic coding of one sequential resolution layer (no resolution reduction,
// no deterministic prediction, the adaptive-template pixel on the current line only), up to 35 bit planes
// of at most 32768 pixels per line.
//
// The caller allocates a JbigContext zero-filled, initialises it for the encoder or the decoder, sets the
// image parameters (or reads them from the header), then hands over or asks for lines in the order the
// context reports (jbig_get_plane, jbig_get_line). Every function returns the sticky error word: 0 while
// all went well, otherwise the first error met (the JBIG_ERR_ codes); after an error nothing changes.
// Bytes leave through the byte sink (encoder) and arrive through the byte source (decoder) installed in
// the context. A context is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/CmodModule.h"

enum JbigError : std::int32_t {
    JBIG_ERR_INIT = 1,          // init with another version or size
    JBIG_ERR_STATE = 3,         // operation not allowed in the current state
    JBIG_ERR_IO = 4,            // byte sink or source failed
    JBIG_ERR_ABORT = 5,         // ABORT marker
    JBIG_ERR_NO_MARKER = 7,     // a stripe should end but no marker follows
    JBIG_ERR_ATMOVE_FULL = 8,   // 64 ATMOVEs pending
    JBIG_ERR_NEWLEN = 9,        // NEWLEN without VLENGTH
    JBIG_ERR_DL = 10,
    JBIG_ERR_D = 11,
    JBIG_ERR_P = 12,
    JBIG_ERR_XD = 13,
    JBIG_ERR_YD = 14,
    JBIG_ERR_L0 = 15,
    JBIG_ERR_MX = 16,
    JBIG_ERR_MY = 17,
    JBIG_ERR_TX = 18,
    JBIG_ERR_TY = 19,
};

// Order byte bits and option byte bits of the header.
enum : std::uint8_t {
    JBIG_ORDER_HITOLO = 0x08,
    JBIG_ORDER_SEQ = 0x04,
    JBIG_ORDER_ILEAVE = 0x02,
    JBIG_ORDER_SMID = 0x01,
    JBIG_OPT_LRLTWO = 0x40,
    JBIG_OPT_VLENGTH = 0x20,
    JBIG_OPT_TPDON = 0x10,
    JBIG_OPT_TPBON = 0x08,
    JBIG_OPT_DPON = 0x04,
};

// States: one bit each; encoder states carry 0x8000, decoder states 0x4000.
enum : std::uint32_t {
    JBIG_STATE_INIT = 0x01,
    JBIG_STATE_HEADER = 0x02,
    JBIG_STATE_BETWEEN = 0x04, // last stripe closed by SDNORM
    JBIG_STATE_RESET = 0x08,   // image started, or (decoder) last stripe closed by SDRST
    JBIG_STATE_OPEN = 0x10,    // inside a stripe's coded data
    JBIG_STATE_DONE = 0x20,
    JBIG_STATE_ENC = 0x8000,
    JBIG_STATE_DEC = 0x4000,
};

inline constexpr int kJbigMaxPlanes = 35;
inline constexpr std::uint32_t kJbigMaxWidth = 32768;
inline constexpr int kJbigLineMargin = 20;
// 20 zero bytes of margin, 4096 bytes of line, and zero bytes on the right for the look-ahead.
inline constexpr int kJbigLineBuffer = kJbigLineMargin + 4096 + 12;
inline constexpr int kJbigAtMoves = 64;
// Decoder input buffer: a block of coded bytes, with room in front for the bytes stepped back over.
inline constexpr int kJbigInputBack = 8;
inline constexpr int kJbigInputBlock = 4096;
// Encoder output buffer, with a block sink.
inline constexpr int kJbigOutputBlock = 4096;

struct JbigAtMove {
    std::uint32_t line; // within the stripe
    std::int8_t tx;
    std::uint8_t ty;
};

struct JbigContext;
// Encoder byte sink: put(context, byte, argument). Decoder byte source: get(context, argument) -> byte.
using JbigPutFn = void (*)(JbigContext* context, int byte, void* argument);
using JbigGetFn = int (*)(JbigContext* context, void* argument);
// Decoder block source: read(context, argument, buffer, n) copies up to n bytes and returns how many; a
// failure or the end of the data returns 0 or less (the source stores error 4 as the byte source does).
using JbigReadFn = int (*)(JbigContext* context, void* argument, std::uint8_t* buffer, int n);
// Encoder block sink: write(context, argument, bytes, n) takes the n bytes and returns n; any other count is
// a failure, and the encoder stores error 4.
using JbigWriteFn = int (*)(JbigContext* context, void* argument, const std::uint8_t* bytes, int n);

struct JbigPlaneSlot {
    std::uint8_t reset;       // 1: the next stripe of this plane starts clean
    std::uint8_t lntp;        // 0x80 not typical, 0 typical (previous line)
    std::uint8_t at_count;
    JbigAtMove at[kJbigAtMoves]; // sorted, largest line first
    std::int8_t tx;
    std::uint8_t ty;
    std::uint8_t* above;
    std::uint8_t* above2;
    // Arithmetic coder registers.
    std::uint32_t a;
    std::uint32_t c;
    std::int32_t ct;
    std::uint32_t zeros; // pending 0x00 bytes (encoder)
    std::uint32_t sc;    // stacked 0xFF bytes (encoder)
    std::int32_t buffer; // byte held back; 256 none (encoder)
    std::uint8_t even;   // the last line's code was dense: the next is coded without branches on outcomes
    std::uint8_t st[1024];
};

struct JbigContext {
    std::int32_t error;
    std::int32_t profile;
    std::uint8_t template_class;
    // Header fields.
    std::uint8_t dl, d, p;
    std::uint32_t xd, yd, l0;
    std::uint8_t mx, my, order, options;
    // Pending ATMOVEs (decoder), moved into a plane at its next stripe start.
    std::uint8_t at_count;
    JbigAtMove at[kJbigAtMoves];
    std::uint8_t* cur;
    std::uint8_t* above;
    std::uint8_t* above2;
    std::uint32_t plane, stripe, line;
    std::uint32_t state;
    std::uint8_t newlen_pending; // encoder: NEWLEN to send after the stripe holding line yd - 1
    // Decoder: an error met in the marker segments after a stripe whose coded data ended before its last
    // line; it takes effect once that line is decoded.
    std::int32_t deferred_error;
    std::uint8_t markers_read; // decoder: the markers after the current stripe are read
    void* io;
    void* io_argument;
    // Decoder input: the unread bytes in_next..in_end of in_buf; a byte stepped back over is written in
    // front of in_next (room for kJbigInputBack of them after every refill). With a block source the
    // bytes arrive a block at a time, otherwise one at a time through the byte source.
    const std::uint8_t* in_next;
    const std::uint8_t* in_end;
    JbigReadFn read;
    std::uint8_t in_buf[kJbigInputBack + kJbigInputBlock];
    // Encoder output with a block sink: out_count bytes wait in out_buf.
    JbigWriteFn write;
    std::uint32_t out_count;
    std::uint8_t out_buf[kJbigOutputBlock];
    JbigPlaneSlot slots[kJbigMaxPlanes + 1];
    std::uint8_t lines[2 * (kJbigMaxPlanes + 1) + 1][kJbigLineBuffer];
};

// Maps a core error to a module status: 1, 3, 6..9 -> -3; 4, 5 -> -11; 10..19 -> -2; else 0.
std::int32_t jbig_error_to_status(std::int32_t error);

std::int32_t jbig_set_error(JbigContext* c, std::int32_t code);
void jbig_init_common(JbigContext* c, std::int32_t profile);
std::int32_t jbig_check_bih(JbigContext* c);
// The 20 header bytes of the context's fields.
void jbig_bih_write(const JbigContext* c, std::uint8_t out[20]);

// Encoder.
std::int32_t jbig_enc_init(JbigContext* c, std::int32_t profile, int major, int minor, std::size_t size);
std::int32_t jbig_enc_set_size(JbigContext* c, std::uint32_t xd, std::uint32_t yd);
std::int32_t jbig_enc_set_l0(JbigContext* c, std::uint32_t l0);
std::int32_t jbig_enc_set_planes(JbigContext* c, std::uint32_t p);
std::int32_t jbig_enc_set_mx(JbigContext* c, std::uint32_t mx);
std::int32_t jbig_enc_set_order(JbigContext* c, std::uint32_t order);
std::int32_t jbig_enc_set_options(JbigContext* c, std::uint32_t options);
std::int32_t jbig_enc_set_output(JbigContext* c, JbigPutFn put, void* argument);
// Lets the encoder hand its bytes over a block at a time to write (same argument as the byte sink); accepted
// before the header is written. Every call that codes has handed over all its bytes when it returns.
std::int32_t jbig_enc_set_block_output(JbigContext* c, JbigWriteFn write);
std::int32_t jbig_enc_write_header(JbigContext* c);
std::int32_t jbig_enc_start(JbigContext* c);
// Codes one line of (Xd + 7) / 8 bytes of the current plane; lines past Yd are ignored.
std::int32_t jbig_enc_line(JbigContext* c, const std::uint8_t* line);
std::int32_t jbig_enc_finish(JbigContext* c);
// Ends the image after `lines` lines (headers with VLENGTH only). When every plane has coded exactly that
// many lines, the open stripe closes and NEWLEN follows at once; when lines are still to be handed over
// (`lines` above the current line, at the first plane), the stripe that holds the new last line ends there
// and NEWLEN follows the first plane's such stripe. An empty stripe (SDNORM) follows a NEWLEN after which the
// image ends. Error 9 without VLENGTH, 14 for 0 lines, 3 otherwise.
std::int32_t jbig_enc_newlen(JbigContext* c, std::uint32_t lines);

// The arithmetic coder alone, for checking it against the standard's test data: n decisions pix[i] in
// contexts cx[i] (below 1024) coded as one stripe of the current plane, closed by SDNORM (encoder, after
// jbig_enc_start), or decoded from one stripe's coded data (decoder, after jbig_dec_start).
std::int32_t jbig_enc_decisions(JbigContext* c, const std::uint16_t* cx, const std::uint8_t* pix, std::size_t n);
std::int32_t jbig_dec_decisions(JbigContext* c, const std::uint16_t* cx, std::uint8_t* pix, std::size_t n);

// Decoder.
std::int32_t jbig_dec_init(JbigContext* c, std::int32_t profile, int major, int minor, std::size_t size);
std::int32_t jbig_dec_set_input(JbigContext* c, JbigGetFn get, void* argument);
// Lets the decoder take its input a block at a time from read (same argument as the byte source) once the
// header is read; accepted before the image starts. The source then runs ahead of the decoder by up to one
// block: jbig_dec_unread tells how many bytes it holds unread.
std::int32_t jbig_dec_set_block_input(JbigContext* c, JbigReadFn read);
std::uint32_t jbig_dec_unread(const JbigContext* c);
std::int32_t jbig_dec_read_header(JbigContext* c);
std::int32_t jbig_dec_start(JbigContext* c);
// Decodes the next line of the current plane into (Xd + 7) / 8 bytes at out.
std::int32_t jbig_dec_line(JbigContext* c, std::uint8_t* out);
std::int32_t jbig_dec_finish(JbigContext* c);
int jbig_get_byte(JbigContext* c);
void jbig_unget_byte(JbigContext* c, int byte);
std::uint32_t jbig_get_u32(JbigContext* c);

// Getters (0 while an error is stored).
std::uint32_t jbig_get_xd(const JbigContext* c);
std::uint32_t jbig_get_yd(const JbigContext* c);
std::uint32_t jbig_get_l0(const JbigContext* c);
std::uint32_t jbig_get_planes(const JbigContext* c);
std::uint32_t jbig_get_plane(const JbigContext* c);
std::uint32_t jbig_get_order(const JbigContext* c);
std::uint32_t jbig_get_options(const JbigContext* c);
std::uint32_t jbig_get_line(const JbigContext* c);
std::uint32_t jbig_get_stripe_row(const JbigContext* c);
