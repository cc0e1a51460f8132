#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tarvel/MdlutModule.h"

namespace {

// An upstream module of one line of samples, repeated height times.
struct LineSource : CmodModule {
    CmodImageHeader h;
    const std::uint8_t* data;
    std::size_t bytes;
    int* freed;
};

CmodModule* line_source(const void* data, std::size_t bytes, int width, int pixel_bits, const std::uint8_t* colormap,
                        int* freed)
{
    auto* m = cmod_allocate<LineSource>();
    m->status = CMOD_OK;
    m->h = {width, 1, (pixel_bits << 16) | CMOD_COLOR_RGB, CMOD_ORDER_NORMAL, colormap};
    m->data = static_cast<const std::uint8_t*>(data);
    m->bytes = bytes;
    m->freed = freed;
    m->header = [](CmodModule* mm, void* out) {
        *static_cast<CmodImageHeader*>(out) = static_cast<LineSource*>(mm)->h;
        return std::int32_t(CMOD_OK);
    };
    m->line = [](CmodModule* mm, std::uint8_t* line) {
        auto* s = static_cast<LineSource*>(mm);
        std::memcpy(line, s->data, s->bytes);
        return std::int32_t(CMOD_OK);
    };
    m->free = [](CmodModule* mm) {
        if (int* f = static_cast<LineSource*>(mm)->freed)
            ++*f;
        cmod_release(mm);
        return std::int32_t(CMOD_OK);
    };
    return m;
}

template <class S>
std::vector<S> random_samples(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<S> v(n);
    for (auto& x : v)
        x = S(rng());
    return v;
}

// The shift kernels' result by exact rationals: normalised fractions x_j = f_j / w_j sorted by
// cross-multiplication, barycentric weights of the walk, floor of the weighted sum.
template <class S>
std::vector<S> shift_reference(const std::vector<S>& table, unsigned n, unsigned m, unsigned g, const S* px)
{
    const unsigned bits = sizeof(S) * 8;
    const unsigned s = bits - unsigned(mdlut_grid_log2(int(g)));
    const std::uint64_t full = std::uint64_t(1) << s, mask = full - 1;
    std::vector<std::uint64_t> cell(n), f(n), w(n);
    for (unsigned j = 0; j < n; ++j) {
        cell[j] = px[j] >> s;
        f[j] = px[j] & mask;
        w[j] = cell[j] >= g - 2 ? mask : full;
    }
    std::vector<unsigned> order(n);
    for (unsigned j = 0; j < n; ++j)
        order[j] = j;
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
        return (unsigned __int128)f[a] * w[b] > (unsigned __int128)f[b] * w[a];
    });
    // Weight of vertex k over the common denominator D = prod w: (x_(k) - x_(k+1)) D, x_(0) = 1, x_(n+1) = 0.
    unsigned __int128 d = 1;
    for (unsigned j = 0; j < n; ++j)
        d *= w[j];
    auto x_times_d = [&](int k) -> unsigned __int128 {
        if (k == 0)
            return d;
        if (k == int(n) + 1)
            return 0;
        const unsigned a = order[unsigned(k - 1)];
        return (unsigned __int128)f[a] * (d / w[a]);
    };
    std::vector<std::uint64_t> stride(n);
    std::uint64_t st = m;
    for (int j = int(n) - 1; j >= 0; --j) {
        stride[unsigned(j)] = st;
        st *= g;
    }
    std::uint64_t node = 0;
    for (unsigned j = 0; j < n; ++j)
        node += cell[j] * stride[j];
    std::vector<unsigned __int128> sum(m, 0);
    for (int k = 0; k <= int(n); ++k) {
        if (k > 0)
            node += stride[order[unsigned(k - 1)]];
        const unsigned __int128 weight = x_times_d(k) - x_times_d(k + 1);
        for (unsigned o = 0; o < m; ++o)
            sum[o] += weight * table[node + o];
    }
    std::vector<S> out(m);
    for (unsigned o = 0; o < m; ++o)
        out[o] = S(sum[o] / d);
    return out;
}

template <class S>
std::vector<S> run_module(const std::vector<S>& table, unsigned n, unsigned m, unsigned g, const std::vector<S>& in,
                          bool generic)
{
    const int width = int(in.size() / n);
    CmodModule* up = line_source(in.data(), in.size() * sizeof(S), width, int(sizeof(S) * 8 * n), nullptr, nullptr);
    const MdlutTable t{228, std::uint8_t(sizeof(S) * 8), std::uint8_t(n), std::uint8_t(m), std::uint8_t(g), table.data()};
    CmodModule* mod = generic ? mdlut_module_new_generic(up, &t, CMOD_COLOR_RGB) : mdlut_module_new(up, &t, CMOD_COLOR_RGB);
    EXPECT_EQ(mod->status, CMOD_OK);
    std::vector<S> out(std::size_t(width) * m);
    CmodImageHeader h{};
    EXPECT_EQ(mod->header(mod, &h), CMOD_OK);
    EXPECT_EQ(mod->line(mod, reinterpret_cast<std::uint8_t*>(out.data())), CMOD_OK);
    mod->free(mod);
    return out;
}

template <class S>
void reference_case(unsigned n, unsigned m, unsigned g, std::uint32_t seed)
{
    const std::vector<S> table = random_samples<S>(mdlut_ipow(g, n) * m, seed);
    std::vector<S> in = random_samples<S>(2000 * n, seed + 1);
    // The top of every axis, where the last cell is one unit narrower.
    for (unsigned k = 0; k < 50 * n; ++k)
        in.push_back(S(~S(0) - S(k % 7)));
    const std::vector<S> out = run_module(table, n, m, g, in, false);
    for (std::size_t p = 0; p < in.size() / n; ++p) {
        const std::vector<S> want = shift_reference(table, n, m, g, in.data() + p * n);
        ASSERT_EQ(std::vector<S>(out.begin() + std::ptrdiff_t(p * m), out.begin() + std::ptrdiff_t(p * m + m)), want)
            << "n " << n << " m " << m << " g " << g << " bits " << sizeof(S) * 8 << " pixel " << p;
    }
}

TEST(MdlutModule, ShiftKernelsMatchExactRationals)
{
    for (unsigned n : {3u, 4u})
        for (unsigned m : {3u, 4u}) {
            reference_case<std::uint8_t>(n, m, 17, n * 10 + m);
            reference_case<std::uint8_t>(n, m, 2, n * 10 + m + 1);
            reference_case<std::uint8_t>(n, m, 9, n * 10 + m + 2);
            reference_case<std::uint16_t>(n, m, 17, n * 10 + m + 3);
            reference_case<std::uint16_t>(n, m, 3, n * 10 + m + 4);
        }
}

TEST(MdlutModule, DivideKernelsStayInTheTableForEveryGrid)
{
    // The largest input lands on the last node whatever the grid; nodes of whole steps come back exactly.
    for (unsigned g = 2; g <= 40; ++g) {
        std::vector<std::uint8_t> table(std::size_t(mdlut_ipow(g, 3)) * 3);
        std::vector<unsigned> idx(3, 0);
        for (std::size_t node = 0; node < table.size() / 3; ++node) {
            for (unsigned j = 0; j < 3; ++j)
                table[node * 3 + j] = std::uint8_t((255 * idx[j] + (g - 1) / 2) / (g - 1));
            for (int k = 2; k >= 0; --k) {
                if (++idx[unsigned(k)] < g)
                    break;
                idx[unsigned(k)] = 0;
            }
        }
        const std::vector<std::uint8_t> in{255, 255, 255, 0, 0, 0, 255, 0, 128};
        const std::vector<std::uint8_t> out = run_module(table, 3, 3, g, in, true);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 6), (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0}))
            << g;
        if (255 % (g - 1) == 0) {
            EXPECT_EQ(out, in) << g;
        }
    }
    std::vector<std::uint16_t> t16(std::size_t(mdlut_ipow(7, 4)) * 3);
    for (std::size_t i = 0; i < t16.size(); ++i)
        t16[i] = std::uint16_t(i * 977);
    const std::vector<std::uint16_t> top(8, 65535);
    run_module(t16, 4, 3, 7, top, true);
}

TEST(MdlutModule, RefusalsAndHeader)
{
    const std::vector<std::uint8_t> table(17 * 17 * 17 * 4, 7);
    const std::uint8_t px[12] = {};
    const std::uint8_t colormap[768] = {};
    struct Case {
        int pixel_bits;
        const std::uint8_t* colormap;
        MdlutTable t;
        int status;
    };
    const Case cases[] = {
        {8, colormap, {228, 8, 3, 3, 17, table.data()}, -13},
        {1, nullptr, {228, 8, 3, 3, 17, table.data()}, -13},
        {16, nullptr, {228, 8, 3, 3, 17, table.data()}, -13},
        {24, nullptr, {228, 8, 3, 0, 17, table.data()}, CMOD_BAD_ARGUMENT},
        {24, nullptr, {228, 8, 3, 5, 17, table.data()}, CMOD_BAD_ARGUMENT},
        {12, nullptr, {228, 4, 3, 3, 17, table.data()}, CMOD_BAD_ARGUMENT},
        {24, nullptr, {228, 8, 3, 3, 1, table.data()}, CMOD_BAD_ARGUMENT},
        {24, nullptr, {228, 8, 3, 3, 17, nullptr}, CMOD_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        int freed = 0;
        CmodModule* up = line_source(px, sizeof(px), 1, c.pixel_bits, c.colormap, &freed);
        CmodModule* m = mdlut_module_new(up, &c.t, CMOD_COLOR_CMYK);
        EXPECT_EQ(m->status, c.status) << c.pixel_bits;
        EXPECT_EQ(freed, 1);
        m->free(m);
    }
    int freed = 0;
    CmodModule* up = line_source(px, sizeof(px), 1, 24, nullptr, &freed);
    const MdlutTable t{228, 8, 3, 4, 17, table.data()};
    CmodModule* m = mdlut_module_new(up, &t, CMOD_COLOR_CMYK);
    ASSERT_EQ(m->status, CMOD_OK);
    CmodImageHeader h{};
    EXPECT_EQ(m->header(m, &h), CMOD_OK);
    EXPECT_EQ(h.code, 0x200000 | CMOD_COLOR_CMYK);
    EXPECT_EQ(m->free(m), CMOD_OK);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(mdlut_grid_log2(17), 4);
    EXPECT_EQ(mdlut_grid_log2(2), 0);
    EXPECT_EQ(mdlut_grid_log2(18), 0);
}

} // namespace
