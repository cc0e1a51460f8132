#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "color/RstTransformColorMDLUT.h"
#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"
#include "tarvel/MdlutModule.h"

using colortest::read_all;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A table in first-channel-slowest order whose node (i0, ..., i(n-1)) holds out(i_j) on output j (mod n).
template <class S>
std::vector<S> node_table(unsigned n, unsigned m, unsigned g, S (*value)(unsigned i, unsigned g))
{
    std::vector<S> t;
    std::vector<unsigned> idx(n, 0);
    for (std::uint64_t node = 0; node < mdlut_ipow(g, n); ++node) {
        for (unsigned j = 0; j < m; ++j)
            t.push_back(value(idx[j % n], g));
        for (int k = int(n) - 1; k >= 0; --k) {
            if (++idx[unsigned(k)] < g)
                break;
            idx[unsigned(k)] = 0;
        }
    }
    return t;
}

template <class S>
constexpr unsigned max_of = sizeof(S) == 1 ? 255u : 65535u;

// Nodes at multiples of 2^s with the maximum at the last: what the shift kernels take as identity.
template <class S>
S pow2_node(unsigned i, unsigned g)
{
    const unsigned s = sizeof(S) * 8 - unsigned(mdlut_grid_log2(int(g)));
    return S(std::min<std::uint64_t>(std::uint64_t(i) << s, max_of<S>));
}

// Node i at i x max / (g - 1), for grids whose step is whole.
template <class S>
S step_node(unsigned i, unsigned g)
{
    return S(i * (max_of<S> / (g - 1)));
}

template <class S>
Bytes as_bytes(const std::vector<S>& v)
{
    Bytes b(v.size() * sizeof(S));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

template <class S>
std::vector<S> of_bytes(const Bytes& b)
{
    std::vector<S> v(b.size() / sizeof(S));
    std::memcpy(v.data(), b.data(), v.size() * sizeof(S));
    return v;
}

// pixels x n samples through the stage made over them.
template <class S>
std::vector<S> run(const std::vector<S>& pixels, unsigned n, unsigned m, unsigned g, const void* table,
                   bool slowest_first, RstColorType* type = nullptr)
{
    const int width = int(pixels.size() / n);
    const RstHeader h =
        raster_header(width, 1, int(sizeof(S) * 8), int(n), n == 4 ? rst_color_type_cmyk() : rst_color_type_rgb());
    RstRead* s = RstTransformColorMDLUTLinear::create(new VectorReader(h, {as_bytes(pixels)}), m, g, table, type,
                                                      slowest_first);
    EXPECT_TRUE(s);
    if (!s)
        return {};
    RstEndPtr<RstRead> chain(s);
    return of_bytes<S>(read_all(s));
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

template <class S>
void identity_case(unsigned n, unsigned g, bool pow2, std::uint32_t seed)
{
    const std::vector<S> table = node_table<S>(n, n, g, pow2 ? pow2_node<S> : step_node<S>);
    std::vector<S> in = random_samples<S>(4000 * n, seed);
    // The ends and the nodes themselves.
    for (unsigned k = 0; k < n; ++k) {
        in.push_back(0);
        in.push_back(S(max_of<S>));
    }
    for (unsigned i = 0; i < g; ++i)
        for (unsigned k = 0; k < n; ++k)
            in.push_back(pow2 ? pow2_node<S>(i, g) : step_node<S>(i, g));
    EXPECT_EQ(run(in, n, n, g, table.data(), true), in) << "n " << n << " g " << g << " bits " << sizeof(S) * 8;
}

TEST(RstTransformColorMDLUTLinear, IdentityTablesReproduceEveryInput)
{
    // Module route (2^k + 1 points) and linear route (whole steps), both depths, 3 and 4 inputs.
    for (unsigned n : {3u, 4u}) {
        identity_case<std::uint8_t>(n, 17, true, n);
        identity_case<std::uint8_t>(n, 2, true, n + 1);
        identity_case<std::uint8_t>(n, 18, false, n + 2);
        identity_case<std::uint16_t>(n, 17, true, n + 3);
        identity_case<std::uint16_t>(n, 4, false, n + 4);
    }
    identity_case<std::uint8_t>(3, 33, true, 9);
    // N = 1 is always linear.
    const std::vector<std::uint8_t> ramp = node_table<std::uint8_t>(1, 1, 18, step_node<std::uint8_t>);
    std::vector<std::uint8_t> all(256);
    for (unsigned v = 0; v < 256; ++v)
        all[v] = std::uint8_t(v);
    EXPECT_EQ(run(all, 1, 1, 18, ramp.data(), false), all);
    const std::vector<std::uint8_t> t18 = node_table<std::uint8_t>(3, 3, 18, step_node<std::uint8_t>);
    EXPECT_EQ(run(std::vector<std::uint8_t>{10, 5, 1}, 3, 3, 18, t18.data(), true),
              (std::vector<std::uint8_t>{10, 5, 1}));
}

TEST(RstTransformColorMDLUTLinear, BothOrdersGiveOneOutput)
{
    for (unsigned g : {17u, 18u, 5u}) {
        const std::vector<std::uint8_t> slowest = random_samples<std::uint8_t>(g * g * g * 4, g);
        RstArrayPtr<unsigned char> fastest(rst_reverse_grid_order(8, 4, g, 3, slowest.data()));
        ASSERT_TRUE(fastest);
        RstArrayPtr<unsigned char> twice(rst_reverse_grid_order(8, 4, g, 3, fastest.get()));
        EXPECT_EQ(0, std::memcmp(twice.get(), slowest.data(), slowest.size()));
        const std::vector<std::uint8_t> in = random_samples<std::uint8_t>(3000, g + 100);
        EXPECT_EQ(run(in, 3, 4, g, slowest.data(), true), run(in, 3, 4, g, fastest.get(), false)) << g;
    }
}

TEST(RstTransformColorMDLUTLinear, RoutesAndRefusals)
{
    const std::vector<std::uint8_t> t = random_samples<std::uint8_t>(4 * 17 * 17 * 17 * 17, 1);
    struct Case {
        RstHeader h;
        unsigned m, g;
        const void* table;
        bool slowest_first;
        int code; // 1: a module reader, 0: a linear stage, else the refusal
    };
    const Case cases[] = {
        {raster_header(2, 1, 8, 3, rst_color_type_rgb()), 3, 2, t.data(), false, 1},
        {raster_header(2, 1, 8, 4, rst_color_type_cmyk()), 4, 17, t.data(), true, 1},
        // The output type must have M channels for the module.
        {raster_header(2, 1, 8, 4, rst_color_type_cmyk()), 3, 17, t.data(), true, 0},
        {raster_header(2, 1, 8, 3, rst_color_type_rgb()), 3, 18, t.data(), false, 0},
        {raster_header(2, 1, 8, 1, rst_color_type_gray()), 3, 17, t.data(), false, 0},
        {raster_header(2, 1, 8, 3, rst_color_type_rgb()), 2, 17, t.data(), false, 0},
        {raster_header(2, 1, 8, 2, rst_color_type_rgb()), 3, 17, t.data(), false, RST_UNSUPPORTED_OPTION},
        {raster_header(2, 1, 8, 2, rst_color_type_rgb()), 3, 17, t.data(), true, RST_NO_MEMORY},
        {raster_header(2, 1, 4, 3, rst_color_type_rgb()), 3, 17, t.data(), false, RST_UNSUPPORTED_OPTION},
        {raster_header(2, 1, 1, 3, rst_color_type_rgb()), 3, 17, t.data(), false, RST_UNSUPPORTED_INPUT},
        {raster_header(2, 1, 8, 3, rst_color_type_rgb()), 0, 17, t.data(), false, RST_INVALID_ARGUMENT},
        {raster_header(2, 1, 8, 3, rst_color_type_rgb()), 3, 1, t.data(), false, RST_INVALID_ARGUMENT},
        {raster_header(2, 1, 8, 3, rst_color_type_rgb()), 3, 17, nullptr, false, RST_INVALID_ARGUMENT},
        // The output count is bounded as the module's table description bounds it.
        {raster_header(2, 1, 8, 1, rst_color_type_gray()), 255, 2, t.data(), false, 0},
        {raster_header(2, 1, 8, 1, rst_color_type_gray()), 256, 2, t.data(), false, RST_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        RstEndPtr<RstRead> up(new VectorReader(c.h, {Bytes(8, 0)}));
        RstRead* s = RstTransformColorMDLUTLinear::create(up.get(), c.m, c.g, c.table, nullptr, c.slowest_first);
        if (c.code <= 0 && c.code != 0) {
            EXPECT_EQ(s, nullptr);
            EXPECT_TRUE(rec.has(c.code, "RstTransformColorMDLUTLinear::create()")) << c.code;
            continue;
        }
        ASSERT_TRUE(s) << c.g;
        up.release();
        RstEndPtr<RstRead> chain(s);
        EXPECT_EQ(dynamic_cast<RstReadTarvel*>(s) != nullptr, c.code == 1) << c.g << " " << c.h.samples_per_pixel;
        EXPECT_EQ(RstHeader(*s).samples_per_pixel, int(c.m));
    }
    RecordingStatus rec;
    RstHeader f = raster_header(2, 1, 32, 3, rst_color_type_rgb());
    f.sample_format = 3;
    RstEndPtr<RstRead> fl(new VectorReader(f, {}));
    EXPECT_EQ(RstTransformColorMDLUTLinear::create(fl.get(), 3, 17, t.data(), nullptr, false), nullptr);
    EXPECT_TRUE(rec.has(RST_UNSUPPORTED_INPUT, "RstTransformColorMDLUTLinear::create()"));
}

TEST(RstTransformColorMDLUTLinear, ModuleKeepsItsOwnTableAcrossReset)
{
    // The caller's table goes once create returns, with either order; reset rebuilds from the copy.
    std::vector<std::uint8_t>* table = new std::vector<std::uint8_t>(node_table<std::uint8_t>(3, 3, 17, pow2_node<std::uint8_t>));
    const Bytes in{0, 100, 255, 17, 33, 49};
    RstRead* s = RstTransformColorMDLUTLinear::create(new VectorReader(raster_header(2, 1, 8, 3, rst_color_type_rgb()), {in}),
                                                      3, 17, table->data(), rst_color_type_rgb(), true);
    delete table;
    ASSERT_TRUE(s);
    RstEndPtr<RstRead> chain(s);
    EXPECT_EQ(read_all(s), in);
    s->reset();
    EXPECT_EQ(read_all(s), in);
    EXPECT_EQ(RstHeader(*s).color_type, rst_color_type_rgb());
}

} // namespace
