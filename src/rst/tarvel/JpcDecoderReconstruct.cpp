// The jpc_ decoder's back half: dequantisation multipliers, the inverse DCTs (fast 8x8 and the reduced
// 4x4, 2x2, 1x1), the range-limit table, MCU-row planes with chroma resampling, the row drivers and
// the line output.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#include "tarvel/JpcCodec.h"
#include "tarvel/JpcDecoderState.h"
#include "tarvel/JpcTables.h"

namespace {

// ---- range-limit table ----

constexpr int kRangeEntries = 2048;
constexpr int kRangeCentre = 640;

std::mutex& range_mutex()
{
    static std::mutex m;
    return m;
}
std::int32_t* g_range = nullptr;
int g_range_uses = 0;

void fill_range(std::int32_t* t)
{
    for (int i = 0; i < kRangeEntries; ++i)
        t[i] = i < 512 ? 0 : i < 768 ? i - 512 : i < 1280 ? 255 : 0;
}

// The table lives from load to unload.
struct RangeTableLife {
    RangeTableLife()
    {
        std::lock_guard<std::mutex> lock(range_mutex());
        jpc_range_table_acquire();
    }
    ~RangeTableLife()
    {
        std::lock_guard<std::mutex> lock(range_mutex());
        jpc_range_table_release();
    }
} g_range_life;

inline std::uint8_t limit(const std::int32_t* range, std::int64_t v)
{
    // Indices are clamped into the table: outputs of corrupt data land on its zero ends.
    const std::int64_t i = std::clamp<std::int64_t>(v, -kRangeCentre, kRangeEntries - 1 - kRangeCentre);
    return static_cast<std::uint8_t>(range[i]);
}

// ---- multipliers ----

const std::int32_t* aan_scales()
{
    static const auto table = [] {
        struct T {
            std::int32_t v[64];
        } t{};
        const double pi = std::acos(-1.0);
        const auto s = [&](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16); };
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v)
                t.v[8 * u + v] = static_cast<std::int32_t>(std::lround(16384 * s(u) * s(v)));
        return t;
    }();
    return table.v;
}

// ---- inverse DCTs (64-bit arithmetic: no coefficient can overflow them) ----

using I64 = std::int64_t;

// The fast 8x8 transform is a primitive: the range-limit table's mapping is built into it.
void idct_fast(const std::int16_t* blk, const std::int32_t* mult, const std::int32_t*, std::uint8_t* out, int stride)
{
    jpc_primitives().idct_fast(blk, mult, out, stride);
}

// The 4-point odd and even parts of the 4x4 method over t[0..7] (t[4] unused).
inline void red4_1d(const I64* t, int step, I64* out, int ostep, int shift)
{
    const I64 round = I64{1} << (shift - 1);
    const I64 tmp0 = t[0] << 14;
    const I64 tmp2 = t[2 * step] * 15137 - t[6 * step] * 6270;
    const I64 tmp10 = tmp0 + tmp2, tmp12 = tmp0 - tmp2;
    const I64 in1 = t[step], in3 = t[3 * step], in5 = t[5 * step], in7 = t[7 * step];
    const I64 o0 = in5 * 11893 + in1 * 8697 - in7 * 1730 - in3 * 17799;
    const I64 o2 = in3 * 7373 + in1 * 20995 - in5 * 4926 - in7 * 4176;
    out[0] = (tmp10 + o2 + round) >> shift;
    out[ostep] = (tmp12 + o0 + round) >> shift;
    out[2 * ostep] = (tmp12 - o0 + round) >> shift;
    out[3 * ostep] = (tmp10 - o2 + round) >> shift;
}

void idct_4x4(const std::int16_t* blk, const std::int32_t* mult, const std::int32_t* range, std::uint8_t* out,
              int stride)
{
    I64 in[64], ws[32], res[4];
    for (int i = 0; i < 64; ++i)
        in[i] = static_cast<I64>(blk[i]) * mult[i];
    for (int c = 0; c < 8; ++c) {
        if (c == 4)
            continue;
        const I64* t = in + c;
        if (!t[8] && !t[16] && !t[24] && !t[40] && !t[48] && !t[56]) {
            for (int i = 0; i < 4; ++i)
                ws[8 * i + c] = t[0] * 4;
            continue;
        }
        red4_1d(t, 8, ws + c, 8, 12);
    }
    for (int r = 0; r < 4; ++r) {
        const I64* t = ws + 8 * r;
        if (!t[1] && !t[2] && !t[3] && !t[5] && !t[6] && !t[7]) {
            for (int i = 0; i < 4; ++i)
                res[i] = t[0] >> 5;
        } else {
            red4_1d(t, 1, res, 1, 19);
        }
        for (int c = 0; c < 4; ++c)
            out[r * stride + c] = limit(range, res[c]);
    }
}

inline void red2_1d(const I64* t, int step, I64* out, int ostep, int shift)
{
    const I64 round = I64{1} << (shift - 1);
    const I64 tmp0 = t[0] << 15;
    const I64 o = t[5 * step] * 6967 + t[step] * 29692 - t[7 * step] * 5906 - t[3 * step] * 10426;
    out[0] = (tmp0 + o + round) >> shift;
    out[ostep] = (tmp0 - o + round) >> shift;
}

void idct_2x2(const std::int16_t* blk, const std::int32_t* mult, const std::int32_t* range, std::uint8_t* out,
              int stride)
{
    I64 in[64], ws[16], res[2];
    for (int i = 0; i < 64; ++i)
        in[i] = static_cast<I64>(blk[i]) * mult[i];
    for (int c : {0, 1, 3, 5, 7}) {
        const I64* t = in + c;
        if (!t[8] && !t[24] && !t[40] && !t[56]) {
            ws[c] = ws[8 + c] = t[0] * 4;
            continue;
        }
        red2_1d(t, 8, ws + c, 8, 13);
    }
    for (int r = 0; r < 2; ++r) {
        const I64* t = ws + 8 * r;
        if (!t[1] && !t[3] && !t[5] && !t[7])
            res[0] = res[1] = t[0] >> 5;
        else
            red2_1d(t, 1, res, 1, 20);
        out[r * stride] = limit(range, res[0]);
        out[r * stride + 1] = limit(range, res[1]);
    }
}

void idct_1x1(const std::int16_t* blk, const std::int32_t* mult, const std::int32_t* range, std::uint8_t* out, int)
{
    out[0] = limit(range, (static_cast<I64>(blk[0]) * mult[0]) >> 3);
}

using Idct = void (*)(const std::int16_t*, const std::int32_t*, const std::int32_t*, std::uint8_t*, int);

Idct idct_of(int size)
{
    switch (size) {
    case 8: return idct_fast;
    case 4: return idct_4x4;
    case 2: return idct_2x2;
    default: return idct_1x1;
    }
}

void flat(std::uint8_t* out, int stride, int size)
{
    for (int r = 0; r < size; ++r)
        std::memset(out + static_cast<std::ptrdiff_t>(r) * stride, 128, static_cast<std::size_t>(size));
}

// A page's coefficients take hundreds of megabytes: where the system offers large pages on request,
// the whole 2 MiB pages inside the block are asked for them, so that filling it faults a few hundred
// times instead of tens of thousands. Only a hint: nothing changes where it is not honoured.
void advise_large_pages(void* p, std::size_t bytes)
{
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kLarge - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// ---- resampling ----

void resample(JpcDecComponent& k)
{
    std::uint8_t* p = k.plane;
    const int st = k.stride;
    int rows = k.own_rows;
    const int w = k.own_width;
    if (k.avg_v > 1) {
        const int n = k.avg_v, sh = n == 2 ? 1 : 2;
        rows /= n;
        for (int i = 0; i < rows; ++i)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int j = 0; j < n; ++j)
                    sum += p[(i * n + j) * st + x];
                p[i * st + x] = static_cast<std::uint8_t>(sum >> sh);
            }
    }
    if (k.rep_h == 1 && k.rep_v == 1)
        return;
    for (int i = rows - 1; i >= 0; --i) {
        const std::uint8_t* src = p + i * st;
        for (int rv = k.rep_v - 1; rv >= 0; --rv) {
            std::uint8_t* dst = p + (i * k.rep_v + rv) * st;
            if (k.rep_h == 1) {
                if (dst != src)
                    std::memcpy(dst, src, static_cast<std::size_t>(w));
                continue;
            }
            for (int x = w - 1; x >= 0; --x) {
                const std::uint8_t v = src[x];
                for (int rh = k.rep_h - 1; rh >= 0; --rh)
                    dst[x * k.rep_h + rh] = v;
            }
        }
    }
}

void resample_row(JpcDecoderState* d)
{
    const int n = d->lum_only && d->out_components == 1 ? 1 : d->nf;
    for (int c = 0; c < n; ++c) {
        JpcDecComponent& k = d->comp[c];
        if (!k.direct && (k.avg_v > 1 || k.rep_h > 1 || k.rep_v > 1))
            resample(k);
    }
}

// ---- row drivers ----

bool component_shown(const JpcDecoderState* d, int c)
{
    return c == 0 || d->out_components > 1;
}

// Blocks of an MCU at most: four components of up to 4 x 4 blocks.
constexpr int kMaxMcuBlocks = 4 * 16;

int baseline_row(JpcContext* ctx)
{
    JpcDecoderState* d = ctx->decoder;
    if (d->ended) {
        // The data ended in an earlier row: every block of this one is flat, so its planes are filled at once.
        for (int c = 0; c < d->nf; ++c) {
            if (!component_shown(d, c))
                continue;
            const JpcDecComponent& k = d->comp[c];
            const auto bytes = static_cast<std::size_t>(d->mcus_per_row) * k.h * k.idct_size;
            for (int r = 0; r < k.v * k.idct_size; ++r)
                std::memset(k.plane + static_cast<std::ptrdiff_t>(r) * k.stride, 128, bytes);
        }
        resample_row(d);
        return JPC_OK;
    }
    const JpcPrimitiveSet& set = jpc_primitives();
    int result = JPC_OK;
    const bool last_row = d->mcu_row + 1 == d->mcu_rows;
    // The blocks of an MCU in coding order: how each is decoded, and where its samples go relative to
    // the MCU's place in its component's plane.
    struct Unit {
        JpcDecComponent* k;
        std::ptrdiff_t offset; // in the plane, from the MCU's first sample
        int advance;           // plane bytes per MCU
        bool shown;
    };
    Unit units[kMaxMcuBlocks];
    JpcBlockCoding coding[kMaxMcuBlocks];
    int count = 0;
    for (int c = 0; c < d->nf; ++c) {
        JpcDecComponent& k = d->comp[c];
        for (int by = 0; by < k.v; ++by)
            for (int bx = 0; bx < k.h; ++bx) {
                units[count] = {&k, static_cast<std::ptrdiff_t>(by) * k.idct_size * k.stride + bx * k.idct_size,
                                k.h * k.idct_size, component_shown(d, c)};
                coding[count] = {&k.dc_pred, &d->dc[k.td], &d->ac[k.ta]};
                ++count;
            }
    }
    // The primitive transforms run on pairs of blocks: a decoded block waits for the next one. MCUs are
    // decoded into the two halves of the block store in turn, so that the next MCU never overwrites it.
    const std::int16_t* waiting = nullptr;
    const std::uint16_t* waiting_q = nullptr;
    std::uint8_t* waiting_out = nullptr;
    for (int mx = 0; mx < d->mcus_per_row; ++mx) {
        std::int16_t* blocks = d->blocks + 64 * count * (mx & 1);
        int decoded = count;
        if (!d->ended && !d->interval_stopped) {
            // Where the data end inside this MCU, it keeps what was decoded and the rest of the image is
            // flat. With restart intervals the same holds for damaged data, for the rest of the interval
            // only: decoding resumes after its restart marker.
            const int r = jpc_dec_block_result(set.decode_mcu(d->br, blocks, count, coding, decoded), d->br);
            if (r != 1 && d->restart_interval) {
                jpc_dec_stop_interval(ctx);
                result = JPC_DATA_ENDED;
            } else if (r == kJpcDataStopped) {
                d->ended = true;
                result = JPC_DATA_ENDED;
            } else if (r < 0) {
                return r;
            }
        } else {
            decoded = 0;
        }
        for (int i = 0; i < count; ++i) {
            const Unit& u = units[i];
            if (!u.shown)
                continue;
            JpcDecComponent& k = *u.k;
            std::uint8_t* out = k.plane + static_cast<std::ptrdiff_t>(mx) * u.advance + u.offset;
            const std::int16_t* blk = blocks + 64 * i;
            if (i >= decoded) {
                flat(out, k.stride, k.idct_size);
            } else if (d->primitive && waiting) {
                set.idct_islow2(waiting, waiting_q, waiting_out, blk, k.qprim, out, k.stride);
                waiting = nullptr;
            } else if (d->primitive) {
                waiting = blk;
                waiting_q = k.qprim;
                waiting_out = out;
            } else {
                idct_of(k.idct_size)(blk, k.mult, d->range, out, k.stride);
            }
        }
        if (d->restart_interval && !d->ended) {
            if (last_row && mx + 1 == d->mcus_per_row) {
                if (jpc_dec_last_interval_lost(ctx))
                    result = JPC_DATA_ENDED;
            } else if (--d->restart_left == 0) {
                const JpcRestart r = jpc_dec_restart(ctx);
                if (r.status == kJpcDataStopped) {
                    d->ended = true;
                    result = JPC_DATA_ENDED;
                } else if (r.status < 0) {
                    return r.status;
                }
                if (r.lost)
                    result = JPC_DATA_ENDED;
                else if (r.repaired && result == JPC_OK)
                    result = JPC_SEGMENT_SKIPPED;
            }
        }
    }
    if (waiting)
        set.idct_islow(waiting, waiting_q, waiting_out, d->comp[0].stride);
    resample_row(d);
    // A row that leaves while the data it was decoded from are unconfirmed is not passed as whole.
    if (d->unconfirmed && result == JPC_OK)
        result = JPC_SEGMENT_SKIPPED;
    return result;
}

int progressive_row(JpcContext* ctx)
{
    JpcDecoderState* d = ctx->decoder;
    if (!d->progressive_done) {
        d->progressive_done = true;
        const int r = jpc_dec_progressive_decode(ctx);
        if (r < 0)
            return r;
    }
    const int my = d->mcu_row;
    const auto fast = jpc_primitives().idct_fast;
    for (int mx = 0; mx < d->mcus_per_row; ++mx)
        for (int c = 0; c < d->nf; ++c) {
            if (!component_shown(d, c))
                continue;
            JpcDecComponent& k = d->comp[c];
            for (int by = 0; by < k.v; ++by)
                for (int bx = 0; bx < k.h; ++bx) {
                    const std::int16_t* blk =
                        k.coef + (static_cast<std::size_t>(my * k.v + by) * k.grid_w + mx * k.h + bx) * 64;
                    std::uint8_t* out = k.plane + by * 8 * k.stride + (mx * k.h + bx) * 8;
                    fast(blk, k.mult, out, k.stride);
                }
        }
    resample_row(d);
    // What befell the data is reported once, on the first row of rows so marked, as the baseline rows do.
    const std::uint8_t mark = d->row_marks[my];
    return my > 0 && d->row_marks[my - 1] == mark ? JPC_OK : jpc_row_mark_result(mark);
}

} // namespace

int jpc_range_table_acquire()
{
    if (g_range_uses++ == 0) {
        g_range = static_cast<std::int32_t*>(std::malloc(kRangeEntries * sizeof(std::int32_t)));
        if (!g_range) {
            g_range_uses = 0;
            return JPC_NO_MEMORY;
        }
        fill_range(g_range);
    }
    return JPC_OK;
}

void jpc_range_table_release()
{
    if (g_range_uses == 0)
        return;
    if (--g_range_uses == 0) {
        std::free(g_range);
        g_range = nullptr;
    }
}

int jpc_dec_setup_reconstruction(JpcContext* ctx)
{
    JpcDecoderState* d = ctx->decoder;
    const int s = d->scale;
    const bool progressive = d->frame_type == 0xC2;
    d->mcus_per_row = (d->frame_width + 8 * d->hmax - 1) / (8 * d->hmax);
    d->mcu_rows = (d->frame_height + 8 * d->vmax - 1) / (8 * d->vmax);
    d->out_width = std::max(1, (2 * d->frame_width + s) / (2 * s));
    d->out_height = std::max(1, (2 * d->frame_height + s) / (2 * s));
    d->mcu_out_w = 8 * d->hmax / s;
    d->mcu_out_h = std::max(1, 8 * d->vmax / s);
    const int target_w = d->mcus_per_row * std::max(1, 8 * d->hmax / s);
    const int target_h = d->mcu_out_h;

    if (g_range) {
        d->range = g_range + kRangeCentre;
    } else {
        d->own_range = static_cast<std::int32_t*>(jpc_alloc(ctx, kRangeEntries * sizeof(std::int32_t)));
        if (!d->own_range)
            return JPC_NO_MEMORY;
        fill_range(d->own_range);
        d->range = d->own_range + kRangeCentre;
    }
    int mcu_blocks = 0;
    for (int c = 0; c < d->nf; ++c)
        mcu_blocks += d->comp[c].h * d->comp[c].v;
    d->block_slots = 2 * mcu_blocks;
    d->blocks = static_cast<std::int16_t*>(jpc_alloc(ctx, static_cast<std::size_t>(d->block_slots) * 64 * sizeof(std::int16_t)));
    if (!d->blocks)
        return JPC_NO_MEMORY;

    std::int64_t coef_bytes = 0;
    for (int c = 0; c < d->nf; ++c) {
        JpcDecComponent& k = d->comp[c];
        k.idct_size = std::min(8, 8 * (d->hmax / k.h) / s);
        if (k.idct_size < 1)
            k.idct_size = 1;
        k.own_width = d->mcus_per_row * k.h * k.idct_size;
        k.own_rows = k.v * k.idct_size;
        k.rep_h = std::max(1, target_w / k.own_width);
        k.rep_v = k.own_rows < target_h ? target_h / k.own_rows : 1;
        k.avg_v = k.own_rows > target_h ? k.own_rows / target_h : 1;
        k.stride = target_w;
        const std::int32_t* q = d->quant[k.tq];
        for (int i = 0; i < 64; ++i) {
            const std::int32_t qv = std::clamp<std::int32_t>(q[i], 0, 65535);
            k.qprim[i] = static_cast<std::uint16_t>(qv);
            k.mult[i] = k.idct_size == 8 ? static_cast<std::int32_t>((static_cast<I64>(qv) * aan_scales()[i] + 8) >> 4)
                                         : qv;
        }
        if (component_shown(d, c)) {
            const std::size_t bytes =
                static_cast<std::size_t>(target_w) * static_cast<std::size_t>(std::max(target_h, k.own_rows));
            k.plane = static_cast<std::uint8_t*>(jpc_alloc(ctx, bytes));
            if (!k.plane)
                return JPC_NO_MEMORY;
            std::memset(k.plane, 128, bytes);
        }
        if (progressive) {
            k.grid_w = d->mcus_per_row * k.h;
            k.grid_h = d->mcu_rows * k.v;
            const int cw = static_cast<int>((static_cast<I64>(d->frame_width) * k.h + d->hmax - 1) / d->hmax);
            const int ch = static_cast<int>((static_cast<I64>(d->frame_height) * k.v + d->vmax - 1) / d->vmax);
            k.scan_w = (cw + 7) / 8;
            k.scan_h = (ch + 7) / 8;
            coef_bytes += static_cast<I64>(k.grid_w) * k.grid_h * 64 * 2;
        }
    }
    if (progressive) {
        // Every coefficient of the image is held: refuse what no scanner page needs.
        constexpr std::int64_t kMaxCoefficientBytes = std::int64_t{1} << 30;
        if (coef_bytes > kMaxCoefficientBytes)
            return JPC_NO_MEMORY;
        d->row_marks = static_cast<std::uint8_t*>(jpc_alloc(ctx, static_cast<std::size_t>(d->mcu_rows)));
        if (!d->row_marks)
            return JPC_NO_MEMORY;
        std::memset(d->row_marks, kJpcRowWhole, static_cast<std::size_t>(d->mcu_rows));
        for (int c = 0; c < d->nf; ++c) {
            JpcDecComponent& k = d->comp[c];
            const auto bytes = static_cast<std::size_t>(k.grid_w) * k.grid_h * 64 * 2;
            k.coef = static_cast<std::int16_t*>(jpc_alloc(ctx, bytes));
            if (!k.coef)
                return JPC_NO_MEMORY;
            advise_large_pages(k.coef, bytes);
            std::memset(k.coef, 0, bytes);
        }
    }
    // Chroma replicated by at most two across and by any factor down is read in place by the line output.
    if (d->nf == 3) {
        const JpcDecComponent &a = d->comp[1], &b = d->comp[2];
        const bool direct = a.avg_v == 1 && b.avg_v == 1 && a.rep_h == b.rep_h && a.rep_h <= 2 && a.rep_v == b.rep_v;
        d->comp[1].direct = d->comp[2].direct = direct;
    }
    d->driver = progressive ? progressive_row : baseline_row;
    d->mcu_row = 0;
    d->out_line = 0;
    d->line_in_row = 0;
    d->row_lines = 0;
    d->restart_left = d->restart_interval;
    return JPC_OK;
}

void jpc_dec_free_reconstruction(JpcContext* ctx)
{
    JpcDecoderState* d = ctx->decoder;
    for (JpcDecComponent& k : d->comp) {
        jpc_free(ctx, k.plane);
        jpc_free(ctx, k.coef);
        k.plane = nullptr;
        k.coef = nullptr;
    }
    jpc_free(ctx, d->blocks);
    jpc_free(ctx, d->own_range);
    jpc_free(ctx, d->row_marks);
    d->blocks = nullptr;
    d->own_range = nullptr;
    d->row_marks = nullptr;
}

namespace {

// Makes the planes hold the next output line (decoding the next MCU row when the current one is used
// up) and points rows at it: plane 0's row, and for three output components the rows of planes 1 and 2
// (chroma_double: they hold one sample per two pixels). 1, the warning 3, or an error.
int next_line(JpcContext* ctx, JpcPlaneRows& rows)
{
    if (!ctx || !ctx->decoder || ctx->state != 2)
        return JPC_WRONG_STATE;
    JpcDecoderState* d = ctx->decoder;
    if (d->out_line >= d->out_height)
        return JPC_TOO_MANY_LINES;
    int warning = JPC_OK;
    // A failure stays: nothing after it is delivered as image.
    if (d->failure < 0)
        return d->failure;
    if (d->line_in_row == d->row_lines) {
        if (d->strip_left <= 0) {
            for (JpcDecComponent& k : d->comp)
                k.dc_pred = 0;
            jpc_bit_align(d->br, false);
            d->strip_left = d->strip_height;
        }
        const int r = d->driver(ctx);
        if (r < 0) {
            d->failure = r;
            return r;
        }
        warning = r;
        d->row_lines = d->mcu_out_h;
        d->line_in_row = 0;
        ++d->mcu_row;
    }
    rows.sample[0] = d->comp[0].plane + static_cast<std::size_t>(d->line_in_row) * d->comp[0].stride;
    if (d->out_components == 1) {
        rows.sample[1] = rows.sample[2] = nullptr;
        rows.chroma_double = 0;
    } else {
        const JpcDecComponent& c1 = d->comp[1];
        const std::size_t coff =
            static_cast<std::size_t>(c1.direct ? d->line_in_row / c1.rep_v : d->line_in_row) * c1.stride;
        rows.sample[1] = c1.plane + coff;
        rows.sample[2] = d->comp[2].plane + coff;
        rows.chroma_double = c1.direct && c1.rep_h == 2;
    }
    ++d->line_in_row;
    ++d->out_line;
    --d->strip_left;
    return warning;
}

} // namespace

int jpc_decoder_read_line(JpcContext* ctx, std::uint8_t* line)
{
    if (!line)
        return ctx && ctx->decoder && ctx->state == 2 ? JPC_BAD_ARGUMENT : JPC_WRONG_STATE;
    JpcPlaneRows rows;
    const int r = next_line(ctx, rows);
    if (r < 0)
        return r;
    const int w = ctx->decoder->out_width;
    if (!rows.sample[1])
        std::memcpy(line, rows.sample[0], static_cast<std::size_t>(w));
    else
        jpc_primitives().interleave3(rows.sample[0], rows.sample[1], rows.sample[2], line, w, rows.chroma_double);
    return r;
}

int jpc_decoder_read_planes(JpcContext* ctx, JpcPlaneRows* rows)
{
    if (!rows)
        return ctx && ctx->decoder && ctx->state == 2 ? JPC_BAD_ARGUMENT : JPC_WRONG_STATE;
    return next_line(ctx, *rows);
}
