// Working state of the jpc_ decoder, shared by its parsing and entropy-decoding half and its
// reconstruction half. Internal to the codec.
#pragma once

#include <cstdint>

#include "tarvel/JpcCodec.h"
#include "tarvel/JpcPrimitives.h"

inline constexpr int kJpcInputBuffer = 8192;
inline constexpr int kJpcBadLength = JPC_BAD_LENGTH;

struct JpcDecComponent {
    int id, h, v, tq;
    int td, ta; // table selectors of the current scan
    bool in_scan;
    std::int32_t dc_pred;
    // Reconstruction.
    int idct_size;            // samples per block side: 8, 4, 2 or 1
    int rep_h, rep_v, avg_v;  // resampling of the decoded samples to the output grid
    int own_width, own_rows;  // decoded samples of an MCU row, before resampling
    bool direct;              // resampled by the line output instead (chroma only)
    std::uint8_t* plane;      // MCU-row plane, `stride` bytes per row
    int stride;
    std::int32_t mult[64];    // dequantisation multipliers of the component's IDCT (natural order)
    std::uint16_t qprim[64];  // quantisation values of the primitive IDCT
    // Progressive: the component's block grid.
    int grid_w, grid_h;       // blocks per row and rows of the MCU-aligned grid
    int scan_w, scan_h;       // blocks of a scan of this component alone
    std::int16_t* coef;       // grid_w x grid_h blocks of 64
};

struct JpcDecoderState {
    // Input: the stream is read in blocks into `in`; no more than the data length is read.
    std::uint8_t* in;
    int in_pos, in_fill;
    std::int64_t remaining; // stream bytes not yet read into the buffer
    std::int64_t limit_end; // stream position where the data end
    std::int64_t read_end;  // stream position after the bytes in the buffer
    int pending;            // a marker met in the entropy data, returned by the next marker read
    bool pending_filled;    // fill bytes 0xFF stood before it
    int last_marker;

    std::int32_t quant[16][64];
    bool quant_set[16];
    JpcHuffmanDecodeTable dc[4], ac[4];
    bool dc_set[4], ac_set[4];
    // The counts and symbols of tables defined since the decoding tables were last built (class 0 DC,
    // 1 AC); the decoding tables are built from them when a scan starts, so a stream that defines a
    // table many times pays for building it once.
    std::uint8_t huff_bits[2][4][16];
    std::uint8_t huff_values[2][4][256];
    bool huff_pending[2][4];

    // Frame.
    int frame_type;
    int frame_width, frame_height;
    int nf;
    JpcDecComponent comp[4];
    int hmax, vmax;
    std::uint8_t sampling[3];
    bool frame_seen, scan_seen;

    // Scan.
    int ns;
    int scan[4];
    int ss, se, ah, al;
    int restart_interval, restart_left;
    int restart_number;       // the number (0..7) the marker after the current interval should carry
    bool interval_stopped;    // the current interval's data stopped before its last MCU
    // Since the last restart marker found in place (the one due, with its number), an EOI or a DNL was read in
    // a restart marker's place, or a marker of another number taken: the data since then are not yet known to
    // belong where they were decoded. The next restart marker found in place, or the scan's end found right
    // after the data, confirms them.
    bool unconfirmed;
    JpcBitReader br;
    int eobrun;

    // Colour codes and options.
    int stream_color, output_color, requested, out_components;
    int lum_only;
    int scale;
    int strip_height, strip_left;
    int xres, yres;

    // Reconstruction.
    bool primitive;
    int mcus_per_row, mcu_rows, mcu_row;
    int out_width, out_height, out_line;
    int row_lines, line_in_row;
    int mcu_out_w, mcu_out_h; // one MCU in output samples
    std::int16_t* blocks;     // baseline: block_slots blocks, room for two MCUs
    int block_slots;
    bool ended;               // the entropy data stopped: the rest is flat
    bool progressive_done;
    std::uint8_t* row_marks;  // progressive: per MCU row, what befell its data (JpcRowMark; see JpcDecoderDamage.h)
    int failure;              // the error that ended decoding; every later line returns it
    const std::int32_t* range; // range-limit table, entry 640
    std::int32_t* own_range;   // made for this context when the shared one does not exist
    int (*driver)(JpcContext* ctx);
};

// What befell the data of an MCU row, in rising weight; a row shows the weightiest.
enum JpcRowMark : std::uint8_t {
    kJpcRowWhole = 0,
    kJpcRowRepaired = 1, // bytes passed over at a restart, or a marker read in a restart marker's place
    kJpcRowLost = 2,     // data lost: blocks flat, or decoded from bits the data do not hold
};
// The line result of a row so marked.
inline int jpc_row_mark_result(int mark)
{
    return mark == kJpcRowLost ? JPC_DATA_ENDED : mark == kJpcRowRepaired ? JPC_SEGMENT_SKIPPED : JPC_OK;
}

// A block decoder's result judged by the bit reader after it: kJpcDataStopped when the data ended inside the
// block (the decoder stopped there, used zero bits supplied past the end, or met an invalid code within the
// last 16 bits the data hold with the supplied zeros behind them: a cut, not damage); otherwise the result.
inline int jpc_dec_block_result(int result, const JpcBitReader& br)
{
    if (result == kJpcDataStopped || br.bits < br.zeros || (result < 0 && br.zeros > 0 && br.bits - br.zeros < 16))
        return kJpcDataStopped;
    return result;
}

// Checks that cost time on every byte read are made where the build asks for them (SCAN_CHECKS: the sanitizer and
// fuzz builds).
#if defined(SCAN_CHECKS)
inline constexpr bool kJpcChecks = true;
#else
inline constexpr bool kJpcChecks = false;
#endif
// The byte reads and the bit reader take their bytes from the same buffer, each at its own position: between a
// scan reset and the hand-back after the scan (or restart) the bit reader holds the position, and no byte read
// may run. With kJpcChecks a byte read that does aborts the process.
void jpc_dec_check_bytes_free(const JpcDecoderState* d);

// Parsing half, used by the reconstruction half.
// In a scan with restart intervals, the data of the current interval stopped early or were found damaged (an
// invalid code): the bit reader gives no more bits, so the interval's remaining blocks are not decoded, and
// decoding resumes at the next restart marker.
void jpc_dec_stop_interval(JpcContext* ctx);

// What a restart found about the interval it ends.
struct JpcRestart {
    int status = JPC_OK; // JPC_OK; kJpcDataStopped at the end of the data; or an error
    // The data since the last restart marker found in place (this interval's, and those of an unconfirmed run
    // before it) are lost or may belong to another interval: their rows are not to be trusted.
    bool lost = false;
    // Bytes or markers were passed over, or an EOI, a DNL or a restart marker of another number was read in the
    // place of the one due.
    bool repaired = false;
    // Of those: bytes or markers passed over before the restart marker due, found in place (the data before them
    // are the interval's).
    bool extra_bytes = false;
    // The interval's data ran as far as its end but did not end as a coder ends them (bits in their last byte
    // that are not padding, an EOB run left open): a sign of damage where damage was met elsewhere, or where
    // bytes stand between them and the restart marker.
    bool odd_end = false;
    // The data after the marker begin or go on with an unconfirmed run (JpcDecoderState::unconfirmed).
    bool unconfirmed = false;
};
// Ends a restart interval and starts the next (a scan reset). The bits the bit reader holds are dropped and
// the bytes up to the next marker passed over. What the marker met there does:
// - a restart marker: its number is compared with the interval's. The expected one is taken: found in place;
//   one of the two after it is left for later (the next interval has no data, and the marker is met again at
//   its end); one of the two before it is passed over and the search goes on; any other is taken. In a
//   progressive image, one of those four right after whole data of a confirmed run is taken too (a bit error in
//   the number of the marker due), as the next marker can still show otherwise before a line leaves.
// - an EOI right after an interval whose data ran as far as its end (no byte passed over, no fill byte before
//   it), with data behind it: taken, in the restart marker's place. Otherwise it is left for later.
// - a DNL segment of length 4 right after an interval whose data ran as far as its end: taken (its line count
//   is not used). Any other is damage: passed over.
// - markers that begin no segment or scan (below 0xC0): passed over.
// - any other marker (the next scan, a table): left for later; the scan's data end there, and it is read
//   after the scan.
// The interval is lost when its data stopped early, when the marker that ends it is not the one due (another
// number, an EOI or another marker left for later, none at all), when a restart marker of another number was
// passed over on the way, and when the data of an unconfirmed run do not end right before the marker (bytes passed
// over, or bits in their last byte that are not the 1s of padding). An EOI or DNL taken, and a restart marker of
// another number taken right after whole data of a confirmed run (one bit error from the marker due), leave the run
// unconfirmed; the restart marker due confirms it, and one of another number taken after it loses it.
JpcRestart jpc_dec_restart(JpcContext* ctx);
// After the last block of a scan with restart intervals whose last interval's data ran as far as its end: true
// when that interval ends an unconfirmed run and the data do not end where the scan's end belongs (padding, then
// at once a marker that is not a restart marker of another number), so that the run is lost. Confirms the run
// otherwise.
bool jpc_dec_last_interval_lost(JpcContext* ctx);
// Starts a scan or a restart interval: the bit reader at the input's position, DC predictors 0, and the
// decoding tables of the tables defined since the last scan built.
void jpc_dec_scan_reset(JpcContext* ctx);
int jpc_dec_progressive_decode(JpcContext* ctx);
// Reconstruction half, used by the start.
int jpc_dec_setup_reconstruction(JpcContext* ctx);
void jpc_dec_free_reconstruction(JpcContext* ctx);
