/*
 * Turns rows of 3- or 4-channel pixels, 8 or 16 bits a sample, into 3- or 4-channel output by
 * simplex interpolation in a grid table. It sits on an upstream module: a line request has the
 * upstream fill line_buffer, then a kernel finds each pixel's cell, sorts the axes by fraction and
 * blends one more node than there are inputs. Two kernels share that scheme: divide_line takes
 * grids of two or more points, shift_line replaces the divisions for grids whose spacing is a
 * power of two. make hands the upstream over to the new module, which frees it with itself, or at
 * once when setup fails.
 */
#include "tarvel/MdlutModule.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The status field follows the upstream: the header and line calls copy its latest result there
// before doing anything with the data.
struct MdlutModule : CmodModule {
    CmodModule* upstream;
    std::uint16_t output_code;
    std::int32_t width;
    // One upstream row, width x inputs samples of bits / 8 bytes each; every line call overwrites
    // it.
    std::uint8_t* line_buffer;
    std::int32_t grid, outputs, inputs, bits;
    // The module's own copy of the samples, so the caller's table need not outlive setup. Output
    // channels of a node lie side by side and the last input axis varies fastest.
    void* table;
    // Shift kernels: cell = v >> shift, fraction = v & mask.
    std::int32_t mask, shift;
    // floor(y / mask) = (y x magic) >> 32 (8 bits) or >> 64 (16 bits).
    std::uint64_t magic;
    // Samples between neighbouring nodes along each input axis.
    std::uint32_t stride[4];
};

std::int32_t header_op(CmodModule* module, void* out)
{
    auto* m = static_cast<MdlutModule*>(module);
    const std::int32_t r = m->upstream->header(m->upstream, out);
    m->status = r;
    auto* h = static_cast<CmodImageHeader*>(out);
    // Bits per pixel go in the upper 16 bits and output_code in the lower 16: 4 outputs of 8 bits
    // give 0x0020 above the code. This is written even when the upstream reports a failure, so out
    // must point at a header in any case.
    h->code = std::int32_t((std::uint32_t(m->bits * m->outputs) << 16) | m->output_code);
    return r;
}

std::int32_t free_op(CmodModule* module)
{
    auto* m = static_cast<MdlutModule*>(module);
    // Read before m is released, because the upstream is freed last and its result is the one
    // returned. It is null when make was given no upstream.
    CmodModule* up = m->upstream;
    std::free(m->table);
    std::free(m->line_buffer);
    cmod_release(m);
    return up ? up->free(up) : CMOD_OK;
}

// The axes sorted by descending key (ties in any order).
template <int N, class K>
inline void order_axes(const K* key, int* axis)
{
    // Sorts indices and leaves key in place. Keys {10, 200, 50} give axes {1, 2, 0}. The second
    // branch is a five-comparison network for exactly four axes.
    for (int j = 0; j < N; ++j)
        axis[j] = j;
    if constexpr (N == 3) {
        if (key[axis[0]] < key[axis[1]])
            std::swap(axis[0], axis[1]);
        if (key[axis[1]] < key[axis[2]])
            std::swap(axis[1], axis[2]);
        if (key[axis[0]] < key[axis[1]])
            std::swap(axis[0], axis[1]);
    } else {
        if (key[axis[0]] < key[axis[1]])
            std::swap(axis[0], axis[1]);
        if (key[axis[2]] < key[axis[3]])
            std::swap(axis[2], axis[3]);
        if (key[axis[0]] < key[axis[2]])
            std::swap(axis[0], axis[2]);
        if (key[axis[1]] < key[axis[3]])
            std::swap(axis[1], axis[3]);
        if (key[axis[1]] < key[axis[2]])
            std::swap(axis[1], axis[2]);
    }
}

// Output o of a pixel: the weighted sum of the walk's vertices, given to div.
template <int N, int M, class Acc, class S, class W, class Div>
inline void blend(const S* t, std::uint32_t base, const std::uint32_t* step, const W* weight, S* out, Div div)
{
    // The walk starts at the cell's base node and adds one axis step at a time, so p[N] is the far
    // corner once all axes have moved. Steps must come in the same order as the weights.
    const S* p[N + 1];
    p[0] = t + base;
    for (int k = 0; k < N; ++k)
        p[k + 1] = p[k] + step[k];
    for (int o = 0; o < M; ++o) {
        Acc sum = Acc(weight[0]) * p[0][o];
        for (int k = 1; k <= N; ++k)
            sum += Acc(weight[k]) * p[k][o];
        out[o] = S(div(sum));
    }
}

// Nodes at multiples of 2^shift, the last cell one unit narrower (width mask). Every fraction is taken
// over the one denominator D1 = 2^shift x mask, which both cell widths divide: the simplex weights are
// differences of such fractions, so each output is floor(sum / D1) exactly, with no per-pixel case for
// the narrow cell. floor(x / D1) = floor((x >> shift) / mask), the last division by a multiply.
template <int N, int M, class S>
std::int32_t shift_line(CmodModule* module, std::uint8_t* line)
{
    auto* m = static_cast<MdlutModule*>(module);
    const std::int32_t r = m->upstream->line(m->upstream, m->line_buffer);
    m->status = r;
    if (r <= 0)
        return r;
    using Acc = std::conditional_t<sizeof(S) == 1, std::uint32_t, std::uint64_t>;
    const S* in = reinterpret_cast<const S*>(m->line_buffer);
    S* out = reinterpret_cast<S*>(line);
    const S* t = static_cast<const S*>(m->table);
    const unsigned s = unsigned(m->shift);
    const std::uint32_t mask = std::uint32_t(m->mask);
    // Index of the narrow cell. The largest sample also falls in it, not on a cell of its own, so
    // i stays at or below grid - 2 and every step has a neighbour to reach.
    const std::uint32_t last_cell = std::uint32_t(m->grid - 2);
    const std::uint32_t full = std::uint32_t(1) << s;
    // At most 65536 x 65535, which still fits 32 bits. For 8-bit samples d1 x 255 fits as well,
    // which is why Acc can be 32 bits wide there.
    const std::uint32_t d1 = full * mask;
    const std::uint64_t magic = m->magic;
    const std::uint32_t* stride = m->stride;
    auto div = [s, magic](Acc v) -> Acc {
        // With shift 4 and mask 15, a full-scale sum of 240 x 255 = 61200 shifts to 3825, and the
        // multiply gives 3825 / 15 = 255.
        const std::uint64_t y = std::uint64_t(v) >> s;
        if constexpr (sizeof(S) == 1)
            return Acc((y * magic) >> 32);
        else
            return Acc((unsigned __int128)(y)*magic >> 64);
    };
    for (std::int32_t x = 0; x < m->width; ++x, in += N, out += M) {
        std::uint32_t base = 0, frac[N], step[N];
        for (int j = 0; j < N; ++j) {
            const std::uint32_t v = in[j];
            const std::uint32_t i = v >> s;
            // Grid 17 at 8 bits has shift 4, mask 15 and d1 240. Sample 56 is in cell 3 with
            // fraction 8 x 15 = 120, halfway. Sample 255 is in cell 15 with fraction 15 x 16 =
            // 240, so it lands exactly on node 16.
            frac[j] = (v & mask) * (i >= last_cell ? full : mask);
            base += i * stride[j];
            step[j] = stride[j];
        }
        // Axes by descending fraction, each with its step.
        auto order = [&](int a, int b) {
            // Fraction and step move together, since blend pairs them by position. Equal fractions
            // may stay in either order: the vertex between them gets weight 0.
            if (frac[a] < frac[b]) {
                std::swap(frac[a], frac[b]);
                std::swap(step[a], step[b]);
            }
        };
        if constexpr (N == 3) {
            order(0, 1);
            order(1, 2);
            order(0, 1);
        } else {
            order(0, 1);
            order(2, 3);
            order(0, 2);
            order(1, 3);
            order(1, 2);
        }
        std::uint32_t w[N + 1];
        // The weights are never negative, because the fractions descend from at most d1, and they
        // add up to d1. A table with one constant value therefore returns that value exactly.
        w[0] = d1 - frac[0];
        for (int k = 1; k < N; ++k)
            w[k] = frac[k - 1] - frac[k];
        w[N] = frac[N - 1];
        blend<N, M, Acc>(t, base, step, w, out, div);
    }
    return r;
}

// Node i at i x max / (grid - 1): v (grid - 1) = i max + r, weights over max.
template <int N, int M, class S>
std::int32_t divide_line(CmodModule* module, std::uint8_t* line)
{
    auto* m = static_cast<MdlutModule*>(module);
    const std::int32_t r = m->upstream->line(m->upstream, m->line_buffer);
    m->status = r;
    if (r <= 0)
        return r;
    constexpr std::uint32_t max = sizeof(S) == 1 ? 255u : 65535u;
    const S* in = reinterpret_cast<const S*>(m->line_buffer);
    S* out = reinterpret_cast<S*>(line);
    const S* t = static_cast<const S*>(m->table);
    const std::uint32_t cells = std::uint32_t(m->grid - 1);
    for (std::int32_t x = 0; x < m->width; ++x, in += N, out += M) {
        std::uint32_t base = 0, rem[N], along[N];
        for (int j = 0; j < N; ++j) {
            // With grid 10, sample 100 gives 900 = 3 x 255 + 135: cell 3, 135/255 of the way to
            // node 4. Sample 255 gives node 9 with remainder 0.
            const std::uint64_t v = std::uint64_t(in[j]) * cells;
            const std::uint32_t i = std::uint32_t(v / max);
            rem[j] = std::uint32_t(v - std::uint64_t(i) * max);
            base += i * m->stride[j];
            // On a node the walk does not move along this axis (the last node has no neighbour).
            along[j] = rem[j] ? m->stride[j] : 0;
        }
        int a[N];
        order_axes<N>(rem, a);
        std::uint32_t w[N + 1], step[N];
        // Remainders {10, 200, 50} over 255 give weights 55, 150, 40 and 10, which again sum to
        // max.
        w[0] = max - rem[a[0]];
        for (int k = 1; k < N; ++k)
            w[k] = rem[a[k - 1]] - rem[a[k]];
        w[N] = rem[a[N - 1]];
        for (int k = 0; k < N; ++k)
            step[k] = along[a[k]];
        blend<N, M, std::uint64_t>(t, base, step, w, out, [](std::uint64_t v) { return v / max; });
    }
    return r;
}

// Returns null for channel counts other than 3 or 4, which setup turns into a bad argument. A
// depth other than 16 is taken as 8, so bits must have been checked before.
template <template <int, int, class> class Kernel>
CmodLineFn pick(int inputs, int outputs, int bits)
{
    const bool wide = bits == 16;
    if (inputs == 3 && outputs == 3)
        return wide ? Kernel<3, 3, std::uint16_t>::fn : Kernel<3, 3, std::uint8_t>::fn;
    if (inputs == 3 && outputs == 4)
        return wide ? Kernel<3, 4, std::uint16_t>::fn : Kernel<3, 4, std::uint8_t>::fn;
    if (inputs == 4 && outputs == 3)
        return wide ? Kernel<4, 3, std::uint16_t>::fn : Kernel<4, 3, std::uint8_t>::fn;
    if (inputs == 4 && outputs == 4)
        return wide ? Kernel<4, 4, std::uint16_t>::fn : Kernel<4, 4, std::uint8_t>::fn;
    return nullptr;
}

// A function template cannot be a template template argument, so these structs carry the kernels
// into pick.
template <int N, int M, class S>
struct ShiftKernel {
    static constexpr CmodLineFn fn = shift_line<N, M, S>;
};
template <int N, int M, class S>
struct DivideKernel {
    static constexpr CmodLineFn fn = divide_line<N, M, S>;
};

std::int32_t mdlut_bind_source(MdlutModule* m, CmodModule* upstream, const MdlutTable* table, int code)
{
    // Stored before any check, so that free_op can free the upstream whichever check fails.
    m->upstream = upstream;
    m->output_code = 0xFFFF;
    if (!upstream)
        return CMOD_BAD_ARGUMENT;
    if (upstream->status <= 0)
        return upstream->status;
    if (!table || !table->inputs || !table->outputs || !table->grid_points || !table->samples)
        return CMOD_BAD_ARGUMENT;
    if ((table->bits != 8 && table->bits != 16) || table->grid_points < 2)
        return CMOD_BAD_ARGUMENT;
    CmodImageHeader h{};
    const std::int32_t r = upstream->header(upstream, &h);
    if (r <= 0)
        return r;
    const std::uint16_t b = std::uint16_t(std::uint32_t(h.code) >> 16);
    // The upstream's bits per pixel must equal the table's input pixel: 24 or 32 at 8 bits, 48 or
    // 64 at 16 bits, for 3 or 4 inputs.
    if ((b == 8 && h.colormap) || b == 1 || b != std::uint16_t(table->bits * table->inputs))
        return -13;
    if (h.width <= 0)
        return CMOD_BAD_ARGUMENT;
    const std::uint64_t bytes = std::uint64_t(h.width) * table->inputs * table->bits / 8;
    m->line_buffer = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (!m->line_buffer)
        return CMOD_NO_MEMORY;
    m->grid = table->grid_points;
    m->outputs = table->outputs;
    m->inputs = table->inputs;
    m->bits = table->bits;
    m->width = h.width;
    m->output_code = std::uint16_t(code);
    m->header = header_op;
    m->free = free_op;
    return CMOD_OK;
}

std::int32_t mdlut_setup_generic(MdlutModule* m, CmodModule* upstream, const MdlutTable* table, int code)
{
    std::int32_t r = mdlut_bind_source(m, upstream, table, code);
    if (r != CMOD_OK)
        return r;
    // Picked before the strides are filled: a null kernel rejects input counts other than 3 and 4,
    // which keeps the loop below inside the four entries of stride.
    m->line = pick<DivideKernel>(m->inputs, m->outputs, m->bits);
    if (!m->line)
        return CMOD_BAD_ARGUMENT;
    const std::uint64_t nodes = mdlut_ipow(std::uint64_t(m->grid), unsigned(m->inputs));
    const std::uint64_t bytes = nodes * std::uint64_t(m->outputs) * std::uint64_t(m->bits / 8);
    m->table = std::malloc(bytes);
    if (!m->table)
        return CMOD_NO_MEMORY;
    std::memcpy(m->table, table->samples, bytes);
    std::uint64_t stride = std::uint64_t(m->outputs);
    // Strides count samples, not bytes. Grid 17 with 3 inputs and 4 outputs gives 4 for the last
    // axis, then 68, then 1156 for the first.
    for (int j = m->inputs - 1; j >= 0; --j) {
        m->stride[j] = std::uint32_t(stride);
        stride *= std::uint64_t(m->grid);
    }
    m->status = CMOD_OK;
    return CMOD_OK;
}

std::int32_t mdlut_setup_pow2(MdlutModule* m, CmodModule* upstream, const MdlutTable* table, int code)
{
    // The generic setup does all checks, the table copy and the strides; what follows only adds
    // the shift constants and swaps the kernel.
    const std::int32_t r = mdlut_setup_generic(m, upstream, table, code);
    if (r != CMOD_OK)
        return r;
    // Grid 17 at 8 bits gives shift 4. Grid 2 has log 0, so the shift is the full sample width and
    // one cell spans the whole range. The grid must be 2 or 2^k + 1, with k below bits.
    m->shift = m->bits - mdlut_grid_log2(m->grid);
    m->mask = (std::int32_t(1) << m->shift) - 1;
    // 2^64 itself does not fit the type, so the 16-bit case divides 2^64 - 1 and adds one, which
    // is the same as rounding up for an odd mask above 1.
    const std::uint64_t mask = std::uint64_t(m->mask);
    // ceil(2^64 / mask) and ceil(2^32 / mask): exact for every sum the kernels form.
    m->magic = m->bits == 16 ? ~std::uint64_t(0) / mask + 1 : ((std::uint64_t(1) << 32) + mask - 1) / mask;
    m->line = pick<ShiftKernel>(m->inputs, m->outputs, m->bits);
    return m->line ? CMOD_OK : CMOD_BAD_ARGUMENT;
}

// The caller gives up upstream in every outcome. On failure free_op is called directly, as m->free
// is set only at the end of a successful bind.
CmodModule* make(CmodModule* upstream, const MdlutTable* table, int code, bool pow2)
{
    auto* m = cmod_allocate<MdlutModule>();
    if (!m) {
        if (upstream)
            upstream->free(upstream);
        return cmod_error_new(CMOD_NO_MEMORY);
    }
    const std::int32_t r =
        pow2 ? mdlut_setup_pow2(m, upstream, table, code) : mdlut_setup_generic(m, upstream, table, code);
    if (r == CMOD_OK)
        return m;
    // The partly built record and the upstream go; the error module carries the code.
    free_op(m);
    return cmod_error_new(r);
}

} // namespace

// The log of n - 1 when that is a power of two: 17 gives 4, 3 gives 1. 0 stands both for n = 2 and
// for sizes of another form, such as 10.
int mdlut_grid_log2(int n)
{
    const unsigned c = unsigned(n) - 1;
    if (n < 3 || (c & (c - 1)) != 0)
        return 0;
    int k = 0;
    while ((1u << k) < c)
        ++k;
    return k;
}

// n = 0 gives 1; a product past 64 bits wraps.
std::uint64_t mdlut_ipow(std::uint64_t a, unsigned n)
{
    std::uint64_t r = 1;
    while (n--)
        r *= a;
    return r;
}

CmodModule* mdlut_module_new(CmodModule* upstream, const MdlutTable* table, int output_color_code)
{
    return make(upstream, table, output_color_code, true);
}

CmodModule* mdlut_module_new_generic(CmodModule* upstream, const MdlutTable* table, int output_color_code)
{
    return make(upstream, table, output_color_code, false);
}
