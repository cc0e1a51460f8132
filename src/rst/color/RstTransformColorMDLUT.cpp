/*
 * Maps pixels through an N-dimensional colour table, either by the interpolation here or by
 * handing the table to the Tarvel module. create checks the arguments and the image's header, then
 * either packs its own copy of the table into an MDLUTLinearArg_ for the module reader or gives
 * the table to a CtMDLUTLinear, whose transform_pixels does the work. The two routes want opposite
 * grid orders, so rst_reverse_grid_order runs on the route that the caller's order does not suit.
 * Clones share one table but have their own scratch_, and a transformer must pass valid() before
 * it transforms pixels.
 */
#include "color/RstTransformColorMDLUT.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr const char* kCreate = "RstTransformColorMDLUTLinear::create()";

// g^n x m samples, or 0 when that count exceeds what a table may hold.
std::uint64_t table_samples(unsigned n, unsigned m, unsigned g)
{
    constexpr std::uint64_t limit = std::uint64_t(1) << 32;
    std::uint64_t s = m;
    for (unsigned k = 0; k < n; ++k) {
        s *= g;
        // Tested after each factor: s is at most 2^32 before the product and g is below 2^32, so
        // the 64-bit product cannot wrap. With m = 255, g = 129 and n = 4 the count would be about
        // 7 x 10^10, past the limit, and the answer is 0. An m of 0 gives 0 as well.
        if (s > limit)
            return 0;
    }
    return s;
}

bool grid_is_pow2_plus_1(unsigned g)
{
    // 17 gives c = 16 and 16 & 15 = 0, so it passes, and 2 passes as 2^0 + 1. 1 gives c = 0 and is
    // refused.
    const unsigned c = g - 1;
    return c != 0 && (c & (c - 1)) == 0;
}

} // namespace

template <class T>
CtMDLUT<T>::CtMDLUT(unsigned n, unsigned m, unsigned g, const void* table)
    : CtColorTransformerMToN<T, T>(int(n), int(m)), n_inputs_(n), m_outputs_(m), g_(g)
{
    const std::uint64_t count = table_samples(n, m, g);
    // Returning here or on bad_alloc leaves table_ unset, which valid() turns into false.
    if (count == 0)
        return;
    try {
        table_ = RstCountedPtr<std::vector<Sample>>(new std::vector<Sample>(std::size_t(count), Sample(0)));
    } catch (const std::bad_alloc&) {
        return;
    }
    if (table_ && table)
        std::memcpy(table_->data(), table, std::size_t(count) * sizeof(Sample));
}

template <class T, int N>
CtMDLUTLinear<T, N>::CtMDLUTLinear(unsigned m, unsigned g, const void* table) : CtMDLUT<T>(N, m, g, table)
{
    try {
        // A failed allocation leaves scratch_ shorter than m_outputs_, and valid() compares the
        // two sizes.
        scratch_.assign(m, 0.0);
    } catch (const std::bad_alloc&) {
    }
}

template <class T, int N>
CtMDLUTLinear<T, N>::CtMDLUTLinear(const CtMDLUTLinear& o) : CtMDLUT<T>(o)
{
    try {
        // Only the size is taken over, because the contents are rewritten for each pixel.
        scratch_.assign(o.scratch_.size(), 0.0);
    } catch (const std::bad_alloc&) {
    }
}

template <class T, int N>
ColorTransformer* CtMDLUTLinear<T, N>::clone() const
{
    auto* c = new (std::nothrow) CtMDLUTLinear(*this);
    // The copy can exist and still lack its scratch_, so it is checked before it is given out: the
    // caller gets a valid clone or null.
    if (c && !c->valid()) {
        delete c;
        return nullptr;
    }
    return c;
}

// Each pixel lies in one cell of the grid, and the order of its fractions picks a simplex in that
// cell. The walk starts at the cell's low corner and steps along one axis at a time, largest
// fraction first, adding fraction x difference at each step. Fractions of 0.7, 0.5 and 0.2 thus
// weight the four nodes passed by 0.3, 0.2, 0.3 and 0.2. The object must be valid() and g at least
// 2, as step divides by g - 1.
template <class T, int N>
void CtMDLUTLinear<T, N>::transform_pixels(const Sample* src, Sample* dst, unsigned pixels)
{
    constexpr double max = CtSampleTraits<T>::max;
    const unsigned m = this->m_outputs_;
    const unsigned g = this->g_;
    // With 8 bits and g = 17 the step is 15.9375, so a sample of 100 gives c of about 6.27: node 6
    // and fraction 0.27.
    const double step = max / double(g - 1);
    const double reciprocal = 1.0 / step;
    const Sample* table = this->table_->data();
    double* acc = scratch_.data();
    std::size_t stride[N];
    // Strides count samples, not nodes: m = 3 and g = 17 give 3, 51 and 867.
    stride[0] = m;
    for (int k = 1; k < N; ++k)
        stride[k] = stride[k - 1] * g;
    for (unsigned p = 0; p < pixels; ++p, src += N, dst += m) {
        std::size_t base = 0;
        // (fraction, offset) pairs in descending order of fraction, ties in channel order.
        double frac[N];
        std::size_t offset[N];
        int count = 0;
        for (int k = 0; k < N; ++k) {
            const double v = double(src[k]);
            const double c = v * reciprocal;
            unsigned i = unsigned(c);
            if (i > g - 1)
                i = g - 1;
            base += i * stride[k];
            double f = 0;
            std::size_t off = 0;
            // A sample exactly on a node, or at the last node of its axis, keeps a fraction and an
            // offset of 0, so the walk stays put on that axis. Without the last-node test it would
            // step beyond the grid.
            if (!(v == step * double(i) || i == g - 1)) {
                f = c - double(i);
                off = stride[k];
            }
            int at = count;
            // Insertion into the pairs sorted so far: fractions 0.2, 0.7 and 0.5 end as 0.7, 0.5
            // and 0.2, each still paired with the stride of its own channel.
            while (at > 0 && frac[at - 1] < f) {
                frac[at] = frac[at - 1];
                offset[at] = offset[at - 1];
                --at;
            }
            frac[at] = f;
            offset[at] = off;
            ++count;
        }
        const Sample* t = table + base;
        unsigned j = 0;
        // Takes the outputs four at a time and leaves the rest to the loop below, which must keep
        // the same arithmetic. With m = 6 this loop does outputs 0 to 3 and the next one 4 and 5.
        for (; j + 4 <= m; j += 4) {
            double a0 = t[j], a1 = t[j + 1], a2 = t[j + 2], a3 = t[j + 3];
            const Sample* q = t;
            for (int k = 0; k < N; ++k) {
                const Sample* r = q + offset[k];
                a0 += double(int(r[j]) - int(q[j])) * frac[k];
                a1 += double(int(r[j + 1]) - int(q[j + 1])) * frac[k];
                a2 += double(int(r[j + 2]) - int(q[j + 2])) * frac[k];
                a3 += double(int(r[j + 3]) - int(q[j + 3])) * frac[k];
                // The next difference starts from the node just reached, which is what makes the
                // weights add up to 1.
                q = r;
            }
            acc[j] = a0;
            acc[j + 1] = a1;
            acc[j + 2] = a2;
            acc[j + 3] = a3;
        }
        for (; j < m; ++j) {
            double a = t[j];
            const Sample* q = t;
            for (int k = 0; k < N; ++k) {
                const Sample* r = q + offset[k];
                a += double(int(r[j]) - int(q[j])) * frac[k];
                q = r;
            }
            acc[j] = a;
        }
        // The sum is a weighted mean of table samples, so it stays within their range. Adding 0.5
        // before the truncating cast rounds to nearest: 127.6 becomes 128.
        for (j = 0; j < m; ++j)
            dst[j] = Sample(acc[j] + 0.5);
    }
}

// The member definitions are in this source file, so other units can link only to the combinations
// named here. A further N needs a line here and a case in linear_transformer.
template class CtMDLUT<UIntNBit<8>>;
template class CtMDLUT<UIntNBit<16>>;
template class CtMDLUTLinear<UIntNBit<8>, 1>;
template class CtMDLUTLinear<UIntNBit<8>, 3>;
template class CtMDLUTLinear<UIntNBit<8>, 4>;
template class CtMDLUTLinear<UIntNBit<16>, 1>;
template class CtMDLUTLinear<UIntNBit<16>, 3>;
template class CtMDLUTLinear<UIntNBit<16>, 4>;

// Walks the source nodes in sequence and moves each one whole to the place its reversed index
// gives. With 16 bits and 3 outputs a node is 6 bytes, and 3 inputs of 17 points make 4913 nodes,
// 29478 bytes in all.
unsigned char* rst_reverse_grid_order(int bits, unsigned outputs, unsigned grid_points, unsigned inputs,
                                      const void* table)
{
    if ((inputs != 3 && inputs != 4) || !table || bits <= 0 || grid_points == 0)
        return nullptr;
    const std::uint64_t nodes = table_samples(inputs, 1, grid_points);
    const std::uint64_t node_bytes = (std::uint64_t(bits) * outputs + 7) / 8;
    if (nodes == 0 || node_bytes == 0)
        return nullptr;
    const std::uint64_t total = (std::uint64_t(bits) * nodes * outputs + 7) / 8;
    auto* out = new (std::nothrow) unsigned char[std::size_t(total)];
    if (!out)
        return nullptr;
    const auto* in = static_cast<const unsigned char*>(table);
    const std::uint64_t g = grid_points;
    std::uint64_t src = 0;
    // Source order: i0 slowest ... i(N-1) fastest; destination: i0 fastest.
    unsigned idx[4] = {0, 0, 0, 0};
    for (std::uint64_t node = 0; node < nodes; ++node, ++src) {
        // Reads idx with the last axis as the most significant digit: for 3 inputs of 3 points,
        // source node 1 has idx (0, 0, 1) and goes to node 9.
        std::uint64_t dst = 0;
        for (int k = int(inputs) - 1; k >= 0; --k)
            dst = dst * g + idx[k];
        std::memcpy(out + dst * node_bytes, in + src * node_bytes, std::size_t(node_bytes));
        // Counts like an odometer with the last axis fastest, which keeps idx in step with node
        // without any division.
        for (int k = int(inputs) - 1; k >= 0; --k) {
            if (++idx[k] < grid_points)
                break;
            idx[k] = 0;
        }
    }
    return out;
}

// The array itself does not move, so the copied table.samples still points into it. Clearing the
// source's pointer keeps its destructor from freeing the array a second time.
MDLUTLinearArg_::MDLUTLinearArg_(MDLUTLinearArg_&& o) noexcept
    : owned_table(o.owned_table), table(o.table), color_code(o.color_code)
{
    o.owned_table = nullptr;
}

namespace {

template <class T>
ColorTransformer* linear_transformer(unsigned n, unsigned m, unsigned g, const void* table)
{
    // The result can be non-null and still lack its memory, so create asks valid() too.
    switch (n) {
    case 1:
        return new (std::nothrow) CtMDLUTLinear<T, 1>(m, g, table);
    case 3:
        return new (std::nothrow) CtMDLUTLinear<T, 3>(m, g, table);
    case 4:
        return new (std::nothrow) CtMDLUTLinear<T, 4>(m, g, table);
    default:
        return nullptr;
    }
}

} // namespace

RstRead* RstTransformColorMDLUTLinear::create(RstRead* upstream, unsigned outputs, unsigned grid_points,
                                              const void* table, RstColorType* type, bool slowest_first)
{
    RstCreateGuard guard(upstream);
    if (!upstream || outputs < 1 || outputs > rst_mdlut_max_outputs || grid_points < 2 || !table) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    RstHeaderTarvel h(*upstream);
    if (h.bits_per_sample <= 1 || h.sample_format != 0) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    // A negative channel count becomes 0, which neither route accepts.
    const unsigned n = unsigned(std::max(h.samples_per_pixel, 0));
    const int bits = h.bits_per_sample;
    const bool depth_ok = bits == 8 || bits == 16;
    // Must come before the choice of route, which reads the colour code of the output type from h.
    if (type)
        h.set_color_type(type);
    // The module's image is described by its colour code alone, so its type must have M channels.
    const bool module = grid_is_pow2_plus_1(grid_points) && grid_points <= 255 && (n == 3 || n == 4) &&
                        (outputs == 3 || outputs == 4) && depth_ok &&
                        cmod_color_type(h.color_code())->channels() == int(outputs);
    if (!module) {
        if (!depth_ok || (n != 1 && n != 3 && n != 4)) {
            // Reordering handles only 3 and 4 inputs, so 2 or 5 channels with slowest_first report
            // a failed reordering. The same counts without the flag are an unsupported option, as
            // is a 12-bit image of 3 channels.
            if (n >= 2 && slowest_first && n != 3 && n != 4)
                rst_report(RST_NO_MEMORY, kCreate);
            else
                rst_report(RST_UNSUPPORTED_OPTION, kCreate);
            return nullptr;
        }
        // Needed only until the transformer is built, because its constructor copies the table. A
        // single input has one axis and so no order to change.
        RstArrayPtr<unsigned char> copy;
        const void* fastest = table;
        if (n >= 2 && slowest_first) {
            copy.reset(rst_reverse_grid_order(bits, outputs, grid_points, n, table));
            if (!copy) {
                rst_report(RST_NO_MEMORY, kCreate);
                return nullptr;
            }
            fastest = copy.get();
        }
        ColorTransformer* t = bits == 8 ? linear_transformer<UIntNBit<8>>(n, outputs, grid_points, fastest)
                                        : linear_transformer<UIntNBit<16>>(n, outputs, grid_points, fastest);
        if (!t || !t->valid()) {
            delete t;
            rst_report(RST_NO_MEMORY, kCreate);
            return nullptr;
        }
        return create_stage<RstTransformColorMDLUTLinear>(upstream, t, type, guard);
    }
    MDLUTLinearArg_ arg;
    const std::uint64_t bytes = table_samples(n, outputs, grid_points) * std::uint64_t(bits / 8);
    if (bytes == 0) {
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
    // The module wants the first channel slowest, the opposite of the linear route: here it is the
    // fastest-first table that gets reordered, while a slowest_first one is copied as it stands
    // once the allocation is known to have worked.
    arg.owned_table = slowest_first ? new (std::nothrow) unsigned char[std::size_t(bytes)]
                                    : rst_reverse_grid_order(bits, outputs, grid_points, n, table);
    if (!arg.owned_table) {
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
    if (slowest_first)
        std::memcpy(arg.owned_table, table, std::size_t(bytes));
    // The narrowing casts lose nothing: the module conditions hold bits to 8 or 16, both channel
    // counts to 3 or 4 and the grid to 255 points.
    arg.table.bits = std::uint8_t(bits);
    arg.table.inputs = std::uint8_t(n);
    arg.table.outputs = std::uint8_t(outputs);
    arg.table.grid_points = std::uint8_t(grid_points);
    arg.table.samples = arg.owned_table;
    arg.color_code = h.color_code();
    guard.dismiss();
    return RstReadTarvelCreator<MDLUTLinearCreator_, MDLUTLinearArg_>::create(upstream, MDLUTLinearCreator_(),
                                                                              std::move(arg));
}
