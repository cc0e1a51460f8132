// The encoder half of the jpc_ codec: baseline sequential JPEG (SOF0), Huffman tables of Annex K, one
// interleaved scan, one restart interval per MCU row, lines buffered for one MCU row only.
#include <algorithm>
#include <cstring>

#include "tarvel/JpcCodec.h"
#include "tarvel/JpcTables.h"

namespace {

// A full batch of 16 blocks needs at most 16 * kBlockRoom = 16384 bytes, so one drain always
// leaves code_blocks enough room.
constexpr std::size_t kOutCapacity = 64 * 1024;
// Room one coded block can need (64 codes of at most 27 bits, each byte possibly stuffed).
constexpr std::size_t kBlockRoom = 1024;

enum Layout { LAYOUT_GRAY, LAYOUT_444, LAYOUT_422, LAYOUT_420, LAYOUT_411 };

// The divisors hold three horizontal values, then three vertical ones, one per component.
// jpc_encoder_start turns them into sampling factors by dividing the largest by each: {1, 2, 2}
// gives 2, 1, 1.
struct SamplingCode {
    int code;
    std::uint8_t divisors[6];
    Layout layout;
};

constexpr SamplingCode kSamplingCodes[] = {
    {0x111111, {1, 1, 1, 1, 1, 1}, LAYOUT_444},
    {0x211111, {1, 2, 2, 1, 1, 1}, LAYOUT_422},
    {0x221111, {1, 2, 2, 1, 2, 2}, LAYOUT_420},
    {0x411111, {1, 4, 4, 1, 1, 1}, LAYOUT_411},
};

} // namespace

// Setup zeroes the whole struct and start fills in geometry, buffers and tables, so a buffer
// pointer is null until start has allocated it. release_state relies on that after a partial
// start.
struct JpcEncoderState {
    Layout layout;
    bool color_convert;
    int h[3], v[3];
    int blocks_per_mcu;
    int mcus_per_batch;      // MCUs transformed and coded together
    int block_component[16]; // component of each block of a batch
    int mcu_width, mcu_height;
    int mcus_per_row, mcu_rows;
    int restart_interval;
    int restart_counter;
    // Counts the caller's lines without padding; compared with ctx->height, it decides when the
    // image ends and whether a restart marker follows a row.
    std::uint32_t lines_received;
    int row_lines; // lines held of the current MCU row

    int padded_width;
    std::size_t stride;     // bytes of one buffered line (one plane line for the 4x1 layout)
    std::uint8_t* rows;     // the MCU row: interleaved, gray, or three planes for 4x1
    std::uint8_t* chroma;   // 4x1: the two down-sampled chroma planes
    std::int16_t* blocks;   // blocks_per_mcu + 1 blocks

    JpcQuantFwdTable fwd[2];
    // Kept in the order of the context's tables; both the DQT segment and the forward quantiser
    // receive it reordered through kJpcZigZag.
    std::int32_t scaled[2][64];
    JpcHuffmanTable dc[2], ac[2];
    std::int32_t dc_pred[3];

    std::uint8_t* out;
    std::size_t out_fill;
    // Keeps its pending bits from batch to batch, but its out pointer is stale between uses and
    // must be set from out_fill each time.
    JpcBitWriter bits;

    long sof_height_position;
    // Supplied by the caller and not freed here; null means no positions are recorded.
    JpcTablePositions* positions;
};

namespace {

JpcEncoderState* state_of(JpcContext* ctx)
{
    return ctx->encoder;
}

// ---- output ----

// Hands the buffered bytes to the write callback; false when it took fewer.
bool drain(JpcContext* ctx)
{
    JpcEncoderState* e = state_of(ctx);
    if (e->out_fill == 0)
        return true;
    // The fill is cleared before the write, so bytes of a failed write are not offered again.
    const std::size_t n = e->out_fill;
    e->out_fill = 0;
    return ctx->io.write(ctx->handle, e->out, n) == n;
}

// Makes room for `need` more bytes.
bool reserve(JpcContext* ctx, std::size_t need)
{
    JpcEncoderState* e = state_of(ctx);
    // The answer holds for a need of up to kOutCapacity. Any drain moves the fill back to 0, so
    // callers must compute their write pointer after this call.
    return e->out_fill + need <= kOutCapacity || drain(ctx);
}

bool put_bytes(JpcContext* ctx, const std::uint8_t* b, std::size_t n)
{
    JpcEncoderState* e = state_of(ctx);
    // A block larger than the whole buffer bypasses it; the drain must come first to keep the
    // bytes in stream order.
    if (n > kOutCapacity) {
        if (!drain(ctx))
            return false;
        return ctx->io.write(ctx->handle, b, n) == n;
    }
    if (!reserve(ctx, n))
        return false;
    std::memcpy(e->out + e->out_fill, b, n);
    e->out_fill += n;
    return true;
}

bool put_byte(JpcContext* ctx, int b)
{
    const auto byte = static_cast<std::uint8_t>(b);
    return put_bytes(ctx, &byte, 1);
}

bool put16(JpcContext* ctx, int v)
{
    // High byte first, as JPEG stores 16-bit fields: 418 becomes 0x01 0xA2.
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return put_bytes(ctx, b, 2);
}

bool put_marker(JpcContext* ctx, int marker)
{
    return put_byte(ctx, 0xFF) && put_byte(ctx, marker);
}

// The stream position of the next byte put.
long position(JpcContext* ctx)
{
    // The handle knows only what was drained, so the buffered bytes are added: tell 0 with 25
    // bytes held gives 25.
    return ctx->io.tell(ctx->handle) + static_cast<long>(state_of(ctx)->out_fill);
}

void record(JpcContext* ctx, int index, long pos)
{
    if (JpcTablePositions* p = state_of(ctx)->positions)
        p->position[index] = static_cast<std::int32_t>(pos);
}

// ---- coding ----

// Empties the bit buffer into the output and resets the predictors.
bool flush_coder(JpcContext* ctx)
{
    JpcEncoderState* e = state_of(ctx);
    if (!reserve(ctx, 16))
        return false;
    // Set after reserve, which may have emptied the buffer and moved the fill.
    e->bits.out = e->out + e->out_fill;
    jpc_flush_bits(e->bits);
    e->out_fill = static_cast<std::size_t>(e->bits.out - e->out);
    // JPEG starts the DC prediction of every restart interval at zero, and the decoder does the
    // same at the marker.
    e->dc_pred[0] = e->dc_pred[1] = e->dc_pred[2] = 0;
    return true;
}

// Transforms (two blocks at a time) and codes `count` blocks built in e->blocks, of the components
// `component` lists.
bool code_blocks(JpcContext* ctx, int count, const int* component)
{
    JpcEncoderState* e = state_of(ctx);
    const JpcPrimitiveSet& p = jpc_primitives();
    std::int16_t* blocks = e->blocks;
    const auto table = [&](int i) { return &e->fwd[component[i] == 0 ? 0 : 1]; };
    int i = 0;
    // Full batches have an even block count and go through here entirely. A short last batch can
    // be odd: 17 gray MCUs split into 16 and 1, and the single one is left to fdct_quant below.
    for (; i + 1 < count; i += 2)
        p.fdct_quant2(blocks + 64 * i, table(i), blocks + 64 * (i + 1), table(i + 1));
    if (i < count)
        p.fdct_quant(blocks + 64 * i, table(i));
    JpcBlockEncoding coding[16];
    for (i = 0; i < count; ++i) {
        const int c = component[i];
        const int t = c == 0 ? 0 : 1;
        // Blocks of one component point at the same predictor, so each DC difference is taken
        // against the previous block of that component, across MCUs and batches, until flush_coder
        // resets it.
        coding[i] = {&e->dc_pred[c], e->dc[t].codes, e->ac[t].codes};
    }
    // Tests the worst case for the whole batch up front, because encode_blocks is given no buffer
    // limit.
    if (e->out_fill + kBlockRoom * static_cast<std::size_t>(count) > kOutCapacity && !drain(ctx))
        return false;
    e->bits.out = e->out + e->out_fill;
    p.encode_blocks(e->bits, blocks, count, coding);
    e->out_fill = static_cast<std::size_t>(e->bits.out - e->out);
    return true;
}

// Level-shifted 8x8 block from an 8-bit plane.
void plane_block(const std::uint8_t* src, std::size_t stride, std::int16_t* block)
{
    for (int y = 0; y < 8; ++y, src += stride)
        for (int x = 0; x < 8; ++x)
            block[8 * y + x] = static_cast<std::int16_t>(src[x] - 128);
}

// The blocks of MCU m of the buffered row, in coding order.
void build_mcu(JpcEncoderState* e, int m, std::int16_t* blocks)
{
    switch (e->layout) {
    case LAYOUT_GRAY:
        plane_block(e->rows + 8 * m, e->stride, blocks);
        break;
    case LAYOUT_411: {
        // The padded width is a multiple of 32 here, so each chroma plane is 8 samples wide per
        // MCU.
        const int cw = e->padded_width / 4;
        // The four luma blocks lie side by side, 8 samples apart: MCU 1 starts at sample 32 and
        // its blocks at 32, 40, 48 and 56.
        for (int b = 0; b < 4; ++b)
            plane_block(e->rows + 32 * m + 8 * b, e->stride, blocks + 64 * b);
        plane_block(e->chroma + 8 * m, static_cast<std::size_t>(cw), blocks + 4 * 64);
        // The second chroma plane follows the first directly, after 8 lines of cw samples.
        plane_block(e->chroma + static_cast<std::size_t>(8) * cw + 8 * m, static_cast<std::size_t>(cw), blocks + 5 * 64);
        break;
    }
    default: {
        const JpcPrimitiveSet& p = jpc_primitives();
        const int kind = e->layout == LAYOUT_444 ? JPC_MCU_444 : e->layout == LAYOUT_422 ? JPC_MCU_422 : JPC_MCU_420;
        const int nluma = e->h[0] * e->v[0];
        const std::uint8_t* src = e->rows + static_cast<std::size_t>(m) * e->mcu_width * 3;
        const auto stride = static_cast<std::ptrdiff_t>(e->stride);
        // These layouts are buffered exactly as the caller passed them, so colour conversion
        // happens here together with the down-sampling; without it the three channels are taken as
        // already converted components.
        auto* mcu = e->color_convert ? p.rgb_to_ycbcr_mcu[kind] : p.sample_down_mcu[kind];
        // Chroma blocks follow the luma ones: in 4:2:0 nluma is 4, so luma fills blocks 0 to 3 and
        // chroma blocks 4 and 5. This must match the order in block_component.
        mcu(src, stride, blocks, blocks + 64 * nluma, blocks + 64 * (nluma + 1));
        break;
    }
    }
}

// Codes the buffered MCU row (complete or padded); then the restart: flush, predictors 0, and RSTm while
// lines are still to come.
int jpc_encode_mcu_row(JpcContext* ctx)
{
    JpcEncoderState* e = state_of(ctx);
    std::int16_t* blocks = e->blocks;
    if (e->layout == LAYOUT_411) {
        // Chroma planes: each sample the truncated mean of four horizontal neighbours.
        const int cw = e->padded_width / 4;
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < 8; ++y) {
                // Skips the luma plane, then the preceding chroma plane; each plane is 8 lines
                // high because this layout has a vertical factor of 1.
                const std::uint8_t* s = e->rows + static_cast<std::size_t>(plane + 1) * 8 * e->stride + y * e->stride;
                std::uint8_t* d = e->chroma + (static_cast<std::size_t>(plane) * 8 + y) * cw;
                // The sum is not rounded: 10, 11, 12, 14 add up to 47 and give 11. Reading 4 * x +
                // 3 stays in bounds since cw is a quarter of the padded width.
                for (int x = 0; x < cw; ++x)
                    d[x] = static_cast<std::uint8_t>((s[4 * x] + s[4 * x + 1] + s[4 * x + 2] + s[4 * x + 3]) >> 2);
            }
    }
    const int per_mcu = e->blocks_per_mcu;
    for (int m = 0; m < e->mcus_per_row; m += e->mcus_per_batch) {
        // The last batch of a row may be short: 7 MCUs in batches of 2 leave one. The component
        // list still fits, as it repeats per MCU.
        const int n = std::min(e->mcus_per_batch, e->mcus_per_row - m);
        for (int k = 0; k < n; ++k)
            build_mcu(e, m + k, blocks + 64 * per_mcu * k);
        if (!code_blocks(ctx, n * per_mcu, e->block_component))
            return JPC_IO;
    }
    // Each MCU row is a restart interval of its own, so its bits must end on a byte boundary
    // before any marker follows.
    if (!flush_coder(ctx))
        return JPC_IO;
    // The line that completed the row is already counted. jpc_encoder_finish lowers ctx->height
    // before coding a padded row, so that row gets no marker.
    if (e->lines_received < ctx->height) {
        // Markers cycle through 0xD0 to 0xD7; the ninth is 0xD0 again.
        if (!put_marker(ctx, 0xD0 + (e->restart_counter & 7)))
            return JPC_IO;
        ++e->restart_counter;
    }
    e->row_lines = 0;
    return JPC_OK;
}

// Fills the rest of the MCU row with copies of the last line held.
void pad_rows(JpcEncoderState* e)
{
    // With no line held there is nothing to copy, and row_lines - 1 below would index before the
    // buffer.
    if (e->row_lines == 0)
        return;
    const int planes = e->layout == LAYOUT_411 ? 3 : 1;
    for (int pl = 0; pl < planes; ++pl) {
        // Each plane of the 4x1 layout is padded separately, since its lines lie together and not
        // interleaved.
        std::uint8_t* base = e->rows + static_cast<std::size_t>(pl) * e->mcu_height * e->stride;
        const std::uint8_t* last = base + static_cast<std::size_t>(e->row_lines - 1) * e->stride;
        for (int y = e->row_lines; y < e->mcu_height; ++y)
            std::memcpy(base + static_cast<std::size_t>(y) * e->stride, last, e->stride);
    }
    // Marks the row as full, which is what makes jpc_encoder_write_line code it.
    e->row_lines = e->mcu_height;
}

// Stores one line into the row buffer at the padded width (the last pixel repeated).
void take_line(JpcContext* ctx, const std::uint8_t* line)
{
    JpcEncoderState* e = state_of(ctx);
    const int w = ctx->width;
    const std::size_t y = static_cast<std::size_t>(e->row_lines);
    switch (e->layout) {
    case LAYOUT_GRAY: {
        std::uint8_t* d = e->rows + y * e->stride;
        std::memcpy(d, line, static_cast<std::size_t>(w));
        // Repeating the edge pixel keeps the last block free of an artificial step: width 10 is
        // padded to 16 with 6 copies. line[w - 1] is valid because setup refuses width 0.
        std::memset(d + w, line[w - 1], static_cast<std::size_t>(e->padded_width - w));
        break;
    }
    case LAYOUT_411: {
        std::uint8_t* p0 = e->rows + y * e->stride;
        std::uint8_t* p1 = p0 + static_cast<std::size_t>(8) * e->stride;
        std::uint8_t* p2 = p1 + static_cast<std::size_t>(8) * e->stride;
        for (int x = 0; x < w; ++x) {
            const int r = line[3 * x], g = line[3 * x + 1], b = line[3 * x + 2];
            // This layout converts while storing, because its chroma is averaged later from
            // separate full-width planes.
            if (e->color_convert) {
                // Fixed point with 12 fraction bits; 526336 is 128.5 * 4096, the chroma offset
                // plus rounding. The weights sum to 0, so any gray gives 128.
                const int cb = (2048 * b - 1357 * g - 691 * r + 526336) >> 12;
                const int cr = (2048 * r - 1715 * g - 333 * b + 526336) >> 12;
                // The weights sum to 4096, so white gives exactly 255 and luma needs no clamp.
                p0[x] = static_cast<std::uint8_t>((1225 * r + 2404 * g + 467 * b + 2048) >> 12);
                // Pure blue reaches (2048 * 255 + 526336) >> 12 = 256, which would wrap to 0
                // without the clamp.
                p1[x] = static_cast<std::uint8_t>(cb < 0 ? 0 : cb > 255 ? 255 : cb);
                p2[x] = static_cast<std::uint8_t>(cr < 0 ? 0 : cr > 255 ? 255 : cr);
            } else {
                p0[x] = static_cast<std::uint8_t>(r);
                p1[x] = static_cast<std::uint8_t>(g);
                p2[x] = static_cast<std::uint8_t>(b);
            }
        }
        const std::size_t pad = static_cast<std::size_t>(e->padded_width - w);
        std::memset(p0 + w, p0[w - 1], pad);
        std::memset(p1 + w, p1[w - 1], pad);
        std::memset(p2 + w, p2[w - 1], pad);
        break;
    }
    default: {
        std::uint8_t* d = e->rows + y * e->stride;
        std::memcpy(d, line, static_cast<std::size_t>(w) * 3);
        for (int x = w; x < e->padded_width; ++x)
            std::memcpy(d + 3 * x, line + 3 * (w - 1), 3);
        break;
    }
    }
    ++e->row_lines;
}

// ---- headers ----

bool write_headers(JpcContext* ctx)
{
    JpcEncoderState* e = state_of(ctx);
    const bool colour = ctx->components == 3;
    if (!put_marker(ctx, 0xD8))
        return false;
    for (int i = 0; i < ctx->app_count; ++i) {
        const JpcAppSegment& s = ctx->app[i];
        // The length field counts its own two bytes but not the marker, hence the + 2.
        if (!put_marker(ctx, s.marker & 0xFF) || !put16(ctx, s.length + 2) || !put_bytes(ctx, s.data, s.length))
            return false;
    }

    // DHT: luminance DC, AC, then chrominance DC, AC.
    const JpcHuffmanSpec* specs[4] = {&kJpcDcLuminance, &kJpcAcLuminance, &kJpcDcChrominance, &kJpcAcChrominance};
    // The high nibble is the class (0 DC, 1 AC), the low one the table number that the SOS
    // selectors refer to.
    const int classes[4] = {0x00, 0x10, 0x01, 0x11};
    // Slots 3 to 5 hold DC and 6 to 8 AC positions, one per component; both chroma components
    // share a table, so its position is stored twice. For gray the chroma slots stay untouched.
    const int dht_positions[4][2] = {{3, 3}, {6, 6}, {4, 5}, {7, 8}};
    const int tables = colour ? 4 : 2;
    int length = 2;
    // Each table takes a class byte, 16 counts and its values. Gray, with 12 DC and 162 AC values,
    // gives 2 + 29 + 179 = 210.
    for (int i = 0; i < tables; ++i)
        length += 17 + specs[i]->value_count;
    if (!put_marker(ctx, 0xC4) || !put16(ctx, length))
        return false;
    for (int i = 0; i < tables; ++i) {
        if (!put_byte(ctx, classes[i]))
            return false;
        // Taken after the class byte, so it points at the 16 counts; the quantisation positions
        // below point at the table's number byte instead.
        const long pos = position(ctx);
        record(ctx, dht_positions[i][0], pos);
        record(ctx, dht_positions[i][1], pos);
        if (!put_bytes(ctx, specs[i]->bits, 16) ||
            !put_bytes(ctx, specs[i]->huffval, static_cast<std::size_t>(specs[i]->value_count)))
            return false;
    }

    // DQT.
    const int qtables = colour ? 2 : 1;
    // Each table is one number byte plus 64 entries: 67 for gray, 132 for colour.
    if (!put_marker(ctx, 0xDB) || !put16(ctx, 65 * qtables + 2))
        return false;
    for (int t = 0; t < qtables; ++t) {
        const long pos = position(ctx);
        record(ctx, t == 0 ? 0 : 1, pos);
        if (t == 1)
            record(ctx, 2, pos);
        std::uint8_t zz[64];
        for (int k = 0; k < 64; ++k)
            zz[k] = static_cast<std::uint8_t>(e->scaled[t][kJpcZigZag[k]]);
        if (!put_byte(ctx, t) || !put_bytes(ctx, zz, 64))
            return false;
    }

    // DRI.
    if (!put_marker(ctx, 0xDD) || !put16(ctx, 4) || !put16(ctx, e->restart_interval))
        return false;

    // SOF0.
    if (!put_marker(ctx, 0xC0) || !put16(ctx, 3 * ctx->components + 8) || !put_byte(ctx, 8))
        return false;
    // Must be taken directly before the height is put, as complete_stream later overwrites the two
    // bytes at this position.
    e->sof_height_position = position(ctx);
    if (!put16(ctx, ctx->height) || !put16(ctx, ctx->width) || !put_byte(ctx, ctx->components))
        return false;
    // Component ids start at 0 and must match those in SOS. The factors share a byte: 2 by 2 luma
    // gives 0x22.
    for (int c = 0; c < ctx->components; ++c)
        if (!put_byte(ctx, c) || !put_byte(ctx, 16 * e->h[c] + e->v[c]) || !put_byte(ctx, c == 0 ? 0 : 1))
            return false;

    // SOS.
    if (!put_marker(ctx, 0xDA) || !put16(ctx, 2 * ctx->components + 6) || !put_byte(ctx, ctx->components))
        return false;
    for (int c = 0; c < ctx->components; ++c)
        if (!put_byte(ctx, c) || !put_byte(ctx, c == 0 ? 0x00 : 0x11))
            return false;
    // Baseline scans cover coefficients 0 to 63 with no successive approximation.
    return put_byte(ctx, 0) && put_byte(ctx, 0x3F) && put_byte(ctx, 0);
}

// Scales the context's table t by the quality: f = 2 - 0.02 x quality, entries clamped to 1..255.
void scale_table(JpcContext* ctx, int t)
{
    JpcEncoderState* e = state_of(ctx);
    // Quality 50 keeps the table as it is, 0 doubles it, and 100 gives a factor of 0, so every
    // entry ends up at 1.
    const float f = static_cast<float>(2.0 - static_cast<float>(2 * ctx->quality) * 0.01f);
    for (int i = 0; i < 64; ++i) {
        // Adding 0.5 before the truncating cast rounds: 17 at quality 75 is 8.5, then 9.0, so 9.
        const double v = static_cast<double>(static_cast<float>(ctx->quant_tables[t][i]) * f) + 0.5;
        // The range is tested before the cast, because converting a double that long cannot hold
        // is undefined.
        long q = v >= 2147483647.0 ? 2147483647L : v <= -2147483648.0 ? -2147483647L : static_cast<long>(v);
        e->scaled[t][i] = static_cast<std::int32_t>(q < 1 ? 1 : q > 255 ? 255 : q);
    }
}

// Frees every DC and AC table of the context's encoder.
void jpc_free_huffman_tables(JpcContext* ctx)
{
    JpcEncoderState* e = ctx->encoder;
    for (int t = 0; t < 2; ++t) {
        jpc_huffman_table_free(ctx, &e->dc[t]);
        jpc_huffman_table_free(ctx, &e->ac[t]);
    }
}

// Frees whatever part of the state exists. The Huffman tables go first because their structs live
// inside it, and clearing ctx->encoder turns a second call into a no-op.
void release_state(JpcContext* ctx)
{
    JpcEncoderState* e = ctx->encoder;
    if (!e)
        return;
    jpc_free_huffman_tables(ctx);
    jpc_free(ctx, e->rows);
    jpc_free(ctx, e->chroma);
    jpc_free(ctx, e->blocks);
    jpc_free(ctx, e->out);
    jpc_free(ctx, e);
    ctx->encoder = nullptr;
}

// Writes EOI, and when the image was cut, the height received into SOF0.
int complete_stream(JpcContext* ctx, bool patch_height)
{
    JpcEncoderState* e = state_of(ctx);
    // The drain must precede the tell below, which would otherwise miss the buffered bytes and
    // give a wrong end.
    if (!put_marker(ctx, 0xD9) || !drain(ctx))
        return JPC_IO;
    if (!patch_height)
        return JPC_OK;
    const long end = ctx->io.tell(ctx->handle);
    // Needs a handle that can seek. The last seek returns to the end, so the handle is not left in
    // the middle of the header.
    if (ctx->io.seek(ctx->handle, e->sof_height_position) != 0 || !ctx->io.putc(ctx->handle, ctx->height >> 8) ||
        !ctx->io.putc(ctx->handle, ctx->height & 0xFF) || ctx->io.seek(ctx->handle, end) != 0)
        return JPC_IO;
    return JPC_OK;
}

} // namespace

int jpc_encoder_setup(JpcContext* ctx, std::uint16_t width, std::uint16_t height, int components, int bits,
                      int sampling, std::uint16_t quality)
{
    if (!ctx)
        return JPC_BAD_ARGUMENT;
    if (quality > 100 || (components != 1 && components != 3) || bits != 8)
        return JPC_BAD_ARGUMENT;
    // A known sampling code is required for gray images too, though their layout ignores it.
    const SamplingCode* code = nullptr;
    for (const SamplingCode& s : kSamplingCodes)
        if (s.code == sampling)
            code = &s;
    if (!code || width == 0)
        return JPC_BAD_ARGUMENT;
    if (ctx->state != 0)
        return JPC_WRONG_STATE;
    ctx->width = width;
    // Height 0 stands for a length not known yet: the header gets 65535 and jpc_encoder_finish
    // writes the real count when fewer lines arrive.
    ctx->height = height == 0 ? 65535 : height;
    ctx->components = components;
    ctx->bits_per_sample = bits;
    ctx->quality = quality;
    std::memcpy(ctx->divisors, code->divisors, 6);
    auto* e = static_cast<JpcEncoderState*>(jpc_alloc(ctx, sizeof(JpcEncoderState)));
    if (!e)
        return JPC_NO_MEMORY;
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    e->layout = components == 1 ? LAYOUT_GRAY : code->layout;
    ctx->encoder = e;
    // State 1 accepts application segments and the start; state 2, set by start, accepts lines.
    ctx->state = 1;
    return JPC_OK;
}

// Has no effect before setup, and any flag other than 1 turns conversion off, which is also the
// default. Set it before the first line: the 4x1 layout reads it per line, the other colour
// layouts per MCU row.
void jpc_set_color_convert(JpcContext* ctx, int flag)
{
    if (ctx && ctx->encoder)
        ctx->encoder->color_convert = flag == 1;
}

int jpc_add_app_segment(JpcContext* ctx, const JpcAppSegment* segment)
{
    if (!segment)
        return JPC_BAD_ARGUMENT;
    if (!ctx || ctx->state != 1)
        return JPC_WRONG_STATE;
    if (ctx->app_count >= kJpcMaxAppSegments)
        return 0;
    // The bytes are copied, so the caller keeps its own segment. At least one byte is requested,
    // so a null result means failure even for an empty segment.
    auto* data = static_cast<std::uint8_t*>(jpc_alloc(ctx, segment->length > 0 ? segment->length : 1));
    if (!data)
        return JPC_NO_MEMORY;
    if (segment->length > 0)
        std::memcpy(data, segment->data, segment->length);
    ctx->app[ctx->app_count++] = JpcAppSegment{segment->marker, segment->length, data};
    return JPC_OK;
}

namespace {

// Header and payload share one allocation, with data pointing just behind the struct, so the
// segment is released as a single block. Returns null when the allocation fails.
JpcAppSegment* make_segment(JpcContext* ctx, int marker, const std::uint8_t* data, std::uint16_t length)
{
    auto* s = static_cast<JpcAppSegment*>(jpc_alloc(ctx, sizeof(JpcAppSegment) + length));
    if (!s)
        return nullptr;
    s->marker = marker;
    s->length = length;
    s->data = reinterpret_cast<std::uint8_t*>(s + 1);
    std::memcpy(s->data, data, length);
    return s;
}

} // namespace

JpcAppSegment* jpc_make_jfif_app0(JpcContext* ctx, std::uint16_t x_density, std::uint16_t y_density)
{
    // "JFIF", version 1.01, densities in dots per inch, no thumbnail.
    const std::uint8_t data[14] = {'J', 'F', 'I', 'F', 0, 1, 1, 1,
                                   static_cast<std::uint8_t>(x_density >> 8), static_cast<std::uint8_t>(x_density),
                                   static_cast<std::uint8_t>(y_density >> 8), static_cast<std::uint8_t>(y_density),
                                   0, 0};
    // The segment is not yet part of the stream; jpc_add_app_segment must be given it before the
    // start.
    return make_segment(ctx, 0xE0, data, sizeof data);
}

JpcAppSegment* jpc_make_g3fax_app1(JpcContext* ctx, std::uint16_t resolution)
{
    // "G3FAX", version 1994, resolution in dots per inch.
    const std::uint8_t data[10] = {'G', '3', 'F', 'A', 'X', 0, 0x07, 0xCA,
                                   static_cast<std::uint8_t>(resolution >> 8), static_cast<std::uint8_t>(resolution)};
    return make_segment(ctx, 0xE1, data, sizeof data);
}

// Moves the encoder from state 1 to 2 and writes all headers, so segments, colour flag and quality
// must be settled by then. Failures return without freeing; the buffers stay with the state until
// jpc_encoder_finish releases them.
int jpc_encoder_start(JpcContext* ctx, JpcTablePositions* positions, int* restart_interval)
{
    if (!ctx || ctx->state != 1 || !ctx->encoder)
        return JPC_WRONG_STATE;
    JpcEncoderState* e = ctx->encoder;

    // Component geometry.
    if (e->layout == LAYOUT_GRAY) {
        e->h[0] = e->v[0] = 1;
        e->blocks_per_mcu = 1;
        e->block_component[0] = 0;
    } else {
        const int hmax = std::max({ctx->divisors[0], ctx->divisors[1], ctx->divisors[2]});
        const int vmax = std::max({ctx->divisors[3], ctx->divisors[4], ctx->divisors[5]});
        e->blocks_per_mcu = 0;
        for (int c = 0; c < 3; ++c) {
            e->h[c] = hmax / ctx->divisors[c];
            e->v[c] = vmax / ctx->divisors[3 + c];
            // Lists the blocks in scan order; 4:2:0 gives 0, 0, 0, 0, 1, 2.
            for (int k = 0; k < e->h[c] * e->v[c]; ++k)
                e->block_component[e->blocks_per_mcu++] = c;
        }
    }
    // As many MCUs as the 16 block slots hold, an even number of blocks.
    e->mcus_per_batch = std::max(1, 16 / e->blocks_per_mcu);
    if (e->blocks_per_mcu % 2 == 1 && e->mcus_per_batch % 2 == 1)
        e->mcus_per_batch = e->mcus_per_batch == 1 ? 2 : e->mcus_per_batch - 1;
    for (int i = e->blocks_per_mcu; i < e->blocks_per_mcu * e->mcus_per_batch; ++i)
        e->block_component[i] = e->block_component[i - e->blocks_per_mcu];
    e->mcu_width = 8 * e->h[0];
    e->mcu_height = 8 * e->v[0];
    // Rounds up to whole MCUs: width 100 with 16-pixel MCUs gives 7 per row and a padded width of
    // 112.
    e->mcus_per_row = (ctx->width + e->mcu_width - 1) / e->mcu_width;
    e->mcu_rows = (ctx->height + e->mcu_height - 1) / e->mcu_height;
    e->padded_width = e->mcus_per_row * e->mcu_width;

    // Buffers: one MCU row of lines, the blocks, the coded output.
    const int planes = e->layout == LAYOUT_411 ? 3 : 1;
    const int bytes_per_pixel = e->layout == LAYOUT_GRAY || e->layout == LAYOUT_411 ? 1 : 3;
    e->stride = static_cast<std::size_t>(e->padded_width) * bytes_per_pixel;
    e->rows = static_cast<std::uint8_t*>(jpc_alloc(ctx, e->stride * e->mcu_height * planes));
    // Room for a full batch plus one block; 4:2:2 gets 4 * 4 + 1 = 17.
    e->blocks = static_cast<std::int16_t*>(
        jpc_alloc(ctx, static_cast<std::size_t>(e->blocks_per_mcu * e->mcus_per_batch + 1) * 64 * sizeof(std::int16_t)));
    e->out = static_cast<std::uint8_t*>(jpc_alloc(ctx, kOutCapacity));
    if (e->layout == LAYOUT_411)
        e->chroma = static_cast<std::uint8_t*>(jpc_alloc(ctx, static_cast<std::size_t>(e->padded_width / 4) * 16));
    if (!e->rows || !e->blocks || !e->out || (e->layout == LAYOUT_411 && !e->chroma))
        return JPC_NO_MEMORY;

    // One interval per MCU row keeps the DRI value in step with the flush at the end of
    // jpc_encode_mcu_row.
    e->restart_interval = e->mcus_per_row;
    if (restart_interval)
        *restart_interval = e->restart_interval;

    rst_ipp_init_once();

    // Quantisers from the context's own tables.
    const int qtables = ctx->components == 3 ? 2 : 1;
    for (int t = 0; t < qtables; ++t) {
        scale_table(ctx, t);
        std::uint8_t zz[64];
        // The quantiser gets the same clamped values that DQT announces; if the two differed,
        // decoded coefficients would be scaled wrongly.
        for (int k = 0; k < 64; ++k)
            zz[k] = static_cast<std::uint8_t>(e->scaled[t][kJpcZigZag[k]]);
        if (jpc_quant_fwd_table_init(zz, &e->fwd[t]) != 0)
            return JPC_PRIMITIVE_FAILED;
    }

    const JpcHuffmanSpec* dc_specs[2] = {&kJpcDcLuminance, &kJpcDcChrominance};
    const JpcHuffmanSpec* ac_specs[2] = {&kJpcAcLuminance, &kJpcAcChrominance};
    for (int t = 0; t < 2; ++t) {
        int r = jpc_huffman_table_build(ctx, &e->dc[t], dc_specs[t]->bits, dc_specs[t]->huffval, 16);
        if (r == JPC_OK)
            r = jpc_huffman_table_build(ctx, &e->ac[t], ac_specs[t]->bits, ac_specs[t]->huffval, 256);
        if (r != JPC_OK)
            return r == JPC_NO_MEMORY ? JPC_NO_MEMORY : JPC_PRIMITIVE_FAILED;
    }
    e->dc_pred[0] = e->dc_pred[1] = e->dc_pred[2] = 0;
    e->bits = JpcBitWriter{};
    e->positions = positions;

    // Set before the headers go out, so a failed write leaves the encoder in state 2.
    ctx->state = 2;
    if (!write_headers(ctx) || !drain(ctx))
        return JPC_IO;
    return JPC_OK;
}

// Reads width * components bytes from the line and stores them before returning. Coding happens
// when a line completes an MCU row, so a write error can surface many lines after its cause.
int jpc_encoder_write_line(JpcContext* ctx, const std::uint8_t* line)
{
    if (!ctx || ctx->state != 2)
        return JPC_WRONG_STATE;
    JpcEncoderState* e = ctx->encoder;
    if (e->lines_received + 1 > ctx->height)
        return JPC_TOO_MANY_LINES;
    ++e->lines_received;
    take_line(ctx, line);
    const bool last = e->lines_received == ctx->height;
    // Padding fills the row, so the test below holds on the last line even when the height is no
    // multiple of the MCU height.
    if (last)
        pad_rows(e);
    if (e->row_lines == e->mcu_height) {
        const int r = jpc_encode_mcu_row(ctx);
        if (r != JPC_OK)
            return r;
    }
    // All announced lines arrived, so the height in SOF0 is right and needs no patch.
    // jpc_encoder_finish then has nothing left but to release.
    if (last)
        return complete_stream(ctx, false);
    return JPC_OK;
}

// Ends the encoder in any state and releases the context whatever the result, so the caller must
// not use it afterwards.
int jpc_encoder_finish(JpcContext* ctx)
{
    if (!ctx)
        return JPC_OK;
    int result = JPC_OK;
    JpcEncoderState* e = ctx->encoder;
    if (ctx->state == 2 && e->lines_received < ctx->height) {
        if (e->lines_received == 0) {
            // Nothing to make an image of: the stream stays without EOI.
            result = drain(ctx) ? JPC_WRONG_STATE : JPC_IO;
        } else {
            // Lowered before the final row is coded: this suppresses its restart marker and is the
            // value complete_stream writes. After 20 lines of an open-ended image it drops from
            // 65535 to 20.
            ctx->height = static_cast<std::uint16_t>(e->lines_received);
            // No lines are held when the cut falls on an MCU row boundary; that row was already
            // coded.
            if (e->row_lines > 0) {
                pad_rows(e);
                result = jpc_encode_mcu_row(ctx);
            }
            if (result == JPC_OK)
                result = complete_stream(ctx, true);
        }
    }
    // Must run before the context is released, as every jpc_free in it takes the context.
    release_state(ctx);
    jpc_context_release(ctx);
    return result;
}
