#include "color/RstConvolutionFilter.h"

#include <gtest/gtest.h>

#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"

using colortest::Bytes;
using colortest::read_all;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

Bytes filter(const RstKernel& k, bool absolute, int width, int channels, std::vector<Bytes> rows)
{
    const RstHeader h = raster_header(width, int(rows.size()), 8, channels, nullptr);
    auto* in = new VectorReader(h, std::move(rows));
    RstRead* f = RstConvolutionFilter::create(in, k, absolute);
    EXPECT_NE(f, nullptr);
    if (!f) {
        in->end();
        return {};
    }
    Bytes out = read_all(f);
    f->end();
    return out;
}

} // namespace

TEST(RstConvolutionFilter, KernelsAndModes)
{
    const int smooth[] = {1024, 2048, 1024};
    const RstKernel k3(3, 1, 1, 0, smooth);
    EXPECT_EQ(filter(k3, false, 5, 1, {Bytes{0, 0, 255, 0, 0}}), (Bytes{0, 64, 128, 64, 0}));
    EXPECT_EQ(filter(k3, false, 3, 1, {Bytes{100, 0, 0}}), (Bytes{75, 25, 0}));
    // Channels are filtered each on its own.
    EXPECT_EQ(filter(k3, false, 3, 3, {Bytes{100, 0, 8, 0, 0, 8, 0, 40, 8}}), (Bytes{75, 0, 8, 25, 10, 8, 0, 30, 8}));

    const int edge[] = {-4096, 4096, 0};
    const RstKernel ke(3, 1, 1, 0, edge);
    EXPECT_EQ(filter(ke, true, 4, 1, {Bytes{10, 50, 20, 20}}), (Bytes{0, 40, 30, 0}));
    EXPECT_EQ(filter(ke, false, 4, 1, {Bytes{10, 50, 20, 20}}), (Bytes{0, 40, 0, 0}));

    // Rounding edges of the signed mode: one pixel times a coefficient giving the sums 2047, 2048, 0xFEFFF.
    struct Case {
        int coefficient;
        unsigned char value;
        unsigned char want;
    };
    const Case cases[] = {{2047, 1, 0}, {2048, 1, 1}, {0xFEFFF / 3, 3, 255}, {4096, 255, 255}, {-4096, 3, 0}};
    for (const Case& c : cases) {
        const RstKernel k(1, 1, 0, 0, &c.coefficient);
        EXPECT_EQ(filter(k, false, 1, 1, {Bytes{c.value}}), Bytes{c.want}) << c.coefficient;
    }
    const int neg = -4096;
    EXPECT_EQ(filter(RstKernel(1, 1, 0, 0, &neg), true, 2, 1, {Bytes{3, 250}}), (Bytes{3, 250}));

    // One row under a 3 x 3 kernel serves as all three kernel rows.
    const int box[] = {0, 0, 0, 0, 0, 0, 0, 4096, 0};
    EXPECT_EQ(filter(RstKernel(3, 3, 1, 1, box), false, 2, 1, {Bytes{7, 9}}), (Bytes{7, 9}));
    // Output row y is centred on input row y; rows beyond the image repeat its edge rows.
    const int down[] = {0, 4096, 0};
    EXPECT_EQ(filter(RstKernel(1, 3, 0, 1, down), false, 1, 1, {Bytes{1}, Bytes{2}, Bytes{3}}), (Bytes{1, 2, 3}));
    const int below[] = {0, 0, 4096};
    EXPECT_EQ(filter(RstKernel(1, 3, 0, 1, below), false, 1, 1, {Bytes{1}, Bytes{2}, Bytes{3}}), (Bytes{2, 3, 3}));
}

TEST(RstConvolutionFilter, IdentityKernelAndCountedKernel)
{
    const int one = 4096, almost = 4095;
    auto* in = VectorReader::gray(4, 2);
    EXPECT_EQ(RstConvolutionFilter::create(in, RstKernel(1, 1, 0, 0, &one), false), in);
    RstCountedPtr<RstKernel> k(new RstKernel(1, 1, 0, 0, &almost));
    RstRead* f = RstConvolutionFilter::create(in, k, false);
    ASSERT_NE(f, nullptr);
    k.reset(); // the stage keeps its own copy
    EXPECT_EQ(f->skip(1), 1);
    EXPECT_EQ(read_all(f).size(), 4u);
    f->reset();
    EXPECT_EQ(read_all(f).size(), 8u);
    f->end();
}

TEST(RstConvolutionFilter, Refusals)
{
    RecordingStatus rec;
    const int c[] = {1, 2, 3};
    RstKernel bad(0, 1, 0, 0, c);
    EXPECT_TRUE(rec.has(-2, "RstKernel::set()"));
    RstKernel bad_anchor(3, 1, 3, 0, c);
    RstKernel no_coefficients(3, 1, 1, 0, nullptr);
    EXPECT_EQ(rec.count(-2, "RstKernel::set()"), 3);
    EXPECT_EQ(no_coefficients.coefficients(), nullptr);
    const RstKernel k(3, 1, 1, 0, c);

    auto* two = new VectorReader(raster_header(2, 1, 8, 2, nullptr), {Bytes(4)});
    EXPECT_EQ(RstConvolutionFilter::create(two, k, false), nullptr);
    EXPECT_TRUE(rec.has(-50, "RstConvolutionFilter::create()"));
    EXPECT_EQ(RstConvolutionFilter::create(two, bad, false), nullptr);
    EXPECT_EQ(RstConvolutionFilter::create(two, RstCountedPtr<RstKernel>(), false), nullptr);
    EXPECT_EQ(rec.count(-2, "RstConvolutionFilter::create()"), 2);
    two->end();

    RstHeader mapped = rsttest::gray_header(2, 1);
    mapped.set_colormap(RstColormapPtr(new RstColormap(8, 1, 256)));
    auto* cm = new VectorReader(mapped, {Bytes(2)});
    EXPECT_EQ(RstConvolutionFilter::create(cm, k, false), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstConvolutionFilter::create()"));
    cm->end();
    auto* coded = new VectorReader(raster_header(2, 1, 8, 1, nullptr, RST_ENCODE_JPEG), {Bytes(2)});
    EXPECT_EQ(RstConvolutionFilter::create(coded, k, false), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstConvolutionFilterN::create()"));
    coded->end();
}
