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
    int failure;              // the error that ended decoding; every later line returns it
    const std::int32_t* range; // range-limit table, entry 640
    std::int32_t* own_range;   // made for this context when the shared one does not exist
    int (*driver)(JpcContext* ctx);
};

// Parsing half, used by the reconstruction half.
// In a scan with restart intervals, the data of the current interval stopped early or were found damaged (an
// invalid code): the bit reader gives no more bits, so the interval's remaining blocks are not decoded, and
// decoding resumes at the next restart marker.
void jpc_dec_stop_interval(JpcContext* ctx);
// Ends a restart interval and starts the next (a scan reset). The bits the bit reader holds are dropped and
// the bytes up to the next marker passed over. After an interval whose data ran as far as its end, a
// restart marker of any number starts the next interval. After one that was damaged (bytes passed over, or
// its data stopped early) the marker's number is compared with the interval's: the expected one starts the
// next interval; one of the two after it stays for a later interval and the next interval has no data; one
// of the two before it is passed over and the search goes on; any other is taken. A DNL segment starts the
// next interval too; another marker ends the scan's data there (it is read after the scan). JPC_OK,
// JPC_SEGMENT_SKIPPED when bytes were passed over, kJpcDataStopped at the end of the data, or a failure of
// the DNL segment.
int jpc_dec_restart(JpcContext* ctx);
// Starts a scan or a restart interval: the bit reader at the input's position, DC predictors 0, and the
// decoding tables of the tables defined since the last scan built.
void jpc_dec_scan_reset(JpcContext* ctx);
int jpc_dec_progressive_decode(JpcContext* ctx);
// Reconstruction half, used by the start.
int jpc_dec_setup_reconstruction(JpcContext* ctx);
void jpc_dec_free_reconstruction(JpcContext* ctx);
