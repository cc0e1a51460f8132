// The JPEG decoder against the independent codec (cjpeg, jpegtran, djpeg), its primitives, and its
// treatment of damaged and unsupported streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "jpeg_test_support.h"
#include "support/oracle.h"
#include "tarvel/JpcCodec.h"
#include "tarvel/JpcDecoderModule.h"
#include "tarvel/JpcDecoderState.h"
#include "tarvel/JpcPrimitives.h"
#include "tarvel/JpcTables.h"

// Whether the test runs under AddressSanitizer: gcc says so by __SANITIZE_ADDRESS__, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define JPC_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JPC_TEST_ASAN 1
#endif
#endif

#if defined(JPC_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

using namespace jpeg_test;

namespace {

struct Kind {
    const char* name;
    int comps;
    std::vector<std::string> cjpeg;
    std::vector<std::string> tran;
    // How far a sample may lie from the independent decoder's accurate integer transform (djpeg -dct int):
    // 0 on the sequential path, which uses that transform; 1 on the progressive path, whose transform is
    // the fast (AAN) one computed exactly in 64 bits. djpeg's own fast transform keeps its products to 16
    // bits and, above quality 85, strays from both by tens of levels, so it is no reference for ours.
    int within;
};

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> s = {
        {"444", 3, {"-sample", "1x1,1x1,1x1"}, {}, 0},
        {"422", 3, {"-sample", "2x1,1x1,1x1"}, {}, 0},
        {"420", 3, {"-sample", "2x2,1x1,1x1"}, {}, 0},
        {"411", 3, {"-sample", "4x1,1x1,1x1"}, {}, 0},
        {"gray", 1, {"-grayscale"}, {}, 0},
        {"restart", 3, {"-restart", "1", "-sample", "2x2,1x1,1x1"}, {}, 0},
        {"optimize", 3, {"-optimize"}, {}, 0},
        {"progressive", 3, {"-progressive"}, {}, 1},
        {"progressive-gray", 1, {"-progressive", "-grayscale"}, {}, 1},
        {"jpegtran", 3, {"-sample", "2x1,1x1,1x1"}, {"-progressive"}, 1},
        // Progressive with restarts: the encoder writes a new DRI before some of the scans.
        {"progressive-restart-420", 3, {"-progressive", "-restart", "1", "-sample", "2x2,1x1,1x1"}, {}, 1},
        {"progressive-restart-422", 3, {"-progressive", "-restart", "1", "-sample", "2x1,1x1,1x1"}, {}, 1},
        {"progressive-restart-411", 3, {"-progressive", "-restart", "1", "-sample", "4x1,1x1,1x1"}, {}, 1},
        {"progressive-restart-2", 3, {"-progressive", "-restart", "2", "-sample", "2x2,1x1,1x1"}, {}, 1},
    };
    return s;
}

// Decodes the stream with ours and with djpeg's accurate transform and checks the kind's distance: per
// sample for gray frames and for the luminance of colour ones; colour frames are compared after djpeg's
// YCbCr equations, which widen a distance of 1 per sample to 3.
void expect_near_the_independent_decoder(const Kind& s, const Bytes& jpeg)
{
    const DecodeResult ours = decode(jpeg);
    ASSERT_GT(ours.header, 0);
    ASSERT_EQ(ours.start, 1);
    ASSERT_EQ(ours.first_error, 1);
    EXPECT_EQ(ours.warnings, 0);
    const Decoded ref = djpeg(jpeg, {"-nosmooth", "-dct", "int"});
    ASSERT_EQ(ref.exit_code, 0) << ref.err;
    ASSERT_EQ(ref.image.width, ours.width);
    ASSERT_EQ(ref.image.height, ours.height);
    const Bytes mine = s.comps == 3 ? to_rgb(ours.pixels) : ours.pixels;
    EXPECT_LE(max_difference(mine, ours.width, ours.height, ref.image.pixels, ref.image.width, ref.image.height,
                             s.comps),
              s.comps == 3 ? 3 * s.within : s.within);
    if (s.comps == 3 && s.within) {
        const Decoded luma = djpeg(jpeg, {"-nosmooth", "-grayscale", "-dct", "int"});
        const DecodeResult y = decode(jpeg, {.luminance_only = 1});
        EXPECT_LE(max_difference(y.pixels, y.width, y.height, luma.image.pixels, luma.image.width,
                                 luma.image.height, 1),
                  s.within);
    }
}

} // namespace

TEST(JpcDecoder, MatchesTheIndependentDecoder)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    SCAN_REQUIRE_TOOL("jpegtran");
    const int sizes[][2] = {{1, 1}, {17, 9}, {8 * 64 + 1, 23}, {40, 33}};
    for (const Kind& s : kinds())
        for (const auto& wh : sizes) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(wh[0]) + "x" + std::to_string(wh[1]));
            expect_near_the_independent_decoder(s, independent_jpeg(wh[0], wh[1], s.comps, s.cjpeg, s.tran));
        }
}

// The progressive path's distance holds at every quality: above 85 the quantisers are small and the
// coefficients large, where a transform of too little precision shows.
TEST(JpcDecoder, ProgressiveStaysNearTheAccurateTransformAtEveryQuality)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    SCAN_REQUIRE_TOOL("jpegtran");
    for (const Kind& s : kinds()) {
        if (!s.within)
            continue;
        for (int quality = 50; quality <= 100; quality += 5) {
            SCOPED_TRACE(std::string(s.name) + " quality " + std::to_string(quality));
            std::vector<std::string> cjpeg = s.cjpeg;
            cjpeg.insert(cjpeg.end(), {"-quality", std::to_string(quality)});
            expect_near_the_independent_decoder(s, independent_jpeg(8 * 8 + 3, 33, s.comps, cjpeg, s.tran, 7));
        }
    }
}

// Successive approximation gives the very samples of the same coefficients sent whole: the refinement
// scans, over narrow and full bands, with and without restarts, at a quality with large coefficients and
// one with long end-of-band runs.
TEST(JpcDecoder, RefinementScansGiveTheCoefficientsSentWhole)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("jpegtran");
    scan_test::TempDir dir;
    scan_test::write_file(dir.path("whole"), std::string("0,1,2: 0-0, 0, 0;\n0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n"
                                                         "2: 1-63, 0, 0;\n"));
    scan_test::write_file(dir.path("refined"),
                          std::string("0,1,2: 0-0, 0, 2;\n0: 1-9, 0, 3;\n0: 10-63, 0, 3;\n1: 1-63, 0, 2;\n"
                                      "2: 1-63, 0, 2;\n0: 1-9, 3, 2;\n0: 10-40, 3, 2;\n0: 41-63, 3, 2;\n"
                                      "0,1,2: 0-0, 2, 1;\n0: 1-63, 2, 1;\n1: 1-63, 2, 1;\n2: 5-63, 2, 1;\n"
                                      "2: 1-4, 2, 1;\n0,1,2: 0-0, 1, 0;\n0: 1-63, 1, 0;\n1: 1-20, 1, 0;\n"
                                      "1: 21-63, 1, 0;\n2: 1-63, 1, 0;\n"));
    for (const char* quality : {"98", "40"})
        for (const char* restart : {"0", "1"}) {
            SCOPED_TRACE(std::string("quality ") + quality + " restart " + restart);
            const std::vector<std::string> cjpeg = {"-quality", quality, "-sample", "2x2,1x1,1x1"};
            const DecodeResult whole = decode(independent_jpeg(
                8 * 40 + 5, 45, 3, cjpeg, {"-restart", restart, "-scans", dir.path("whole")}, 3));
            const DecodeResult refined = decode(independent_jpeg(
                8 * 40 + 5, 45, 3, cjpeg, {"-restart", restart, "-scans", dir.path("refined")}, 3));
            ASSERT_EQ(whole.start, 1);
            ASSERT_EQ(refined.start, 1);
            EXPECT_EQ(refined.warnings, 0);
            ASSERT_EQ(whole.pixels.size(), refined.pixels.size());
            EXPECT_TRUE(whole.pixels == refined.pixels);
        }
}

TEST(JpcDecoder, ScaledOutputMatchesTheIndependentScaling)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    for (const Kind& s : kinds()) {
        if (s.within)
            continue;
        const Bytes jpeg = independent_jpeg(203, 77, s.comps, s.cjpeg, {}, 3);
        for (int scale : {2, 4, 8}) {
            SCOPED_TRACE(std::string(s.name) + " 1/" + std::to_string(scale));
            const DecodeResult ours = decode(jpeg, {.scale = scale});
            ASSERT_EQ(ours.start, 1);
            ASSERT_EQ(ours.first_error, 1);
            EXPECT_EQ(ours.width, (2 * 203 + scale) / (2 * scale));
            EXPECT_EQ(ours.height, (2 * 77 + scale) / (2 * scale));
            const Decoded ref = djpeg(jpeg, {"-nosmooth", "-scale", "1/" + std::to_string(scale)});
            ASSERT_EQ(ref.exit_code, 0) << ref.err;
            const Bytes mine = s.comps == 3 ? to_rgb(ours.pixels) : ours.pixels;
            // The reduced transforms truncate where the independent ones round. Chroma of 2x1 and 4x1
            // frames comes from a larger transform averaged over rows (the independent decoder uses a
            // smaller one): there only the mean difference is close.
            const std::string name = s.name;
            if (name == "422" || name == "411") {
                double sum = 0;
                const int w = std::min(ours.width, ref.image.width), h = std::min(ours.height, ref.image.height);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w * 3; ++x)
                        sum += std::abs(mine[static_cast<std::size_t>(y) * ours.width * 3 + x] -
                                        ref.image.pixels[static_cast<std::size_t>(y) * ref.image.width * 3 + x]);
                EXPECT_LT(sum / (w * h * 3), 10);
                const Decoded luma = djpeg(jpeg, {"-nosmooth", "-grayscale", "-scale", "1/" + std::to_string(scale)});
                const DecodeResult y = decode(jpeg, {.scale = scale, .luminance_only = 1});
                EXPECT_LE(max_difference(y.pixels, y.width, y.height, luma.image.pixels, luma.image.width,
                                         luma.image.height, 1),
                          4);
            } else {
                EXPECT_LE(max_difference(mine, ours.width, ours.height, ref.image.pixels, ref.image.width,
                                         ref.image.height, s.comps),
                          4);
            }
        }
    }
}

TEST(JpcDecoder, LuminanceOnlyIsTheLumaPlane)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    for (const char* sample : {"2x2,1x1,1x1", "1x1,1x1,1x1"}) {
        const Bytes jpeg = independent_jpeg(61, 35, 3, {"-sample", sample});
        const DecodeResult full = decode(jpeg);
        const DecodeResult luma = decode(jpeg, {.luminance_only = 1});
        ASSERT_EQ(luma.components, 1);
        ASSERT_EQ(full.components, 3);
        Bytes y;
        for (std::size_t i = 0; i < full.pixels.size(); i += 3)
            y.push_back(full.pixels[i]);
        // The primitive path (accurate transform) against the codec's own (fast transform).
        EXPECT_LE(max_difference(y, 61, 35, luma.pixels, 61, 35, 1), 2);
    }
}

TEST(JpcPrimitives, EveryInverseTransformMatchesTheScalarReference)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> small(-300, 300), any(-32768, 32767), q(1, 255);
    const JpcPrimitiveSet& ref = jpc_scalar_primitives();
    // The first sample where two 8x8 outputs (`stride` apart) differ, "" when none does.
    const auto difference = [](const std::uint8_t* a, const std::uint8_t* b, int stride) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                if (a[r * stride + c] != b[r * stride + c])
                    return "at " + std::to_string(r) + "," + std::to_string(c) + ": " +
                           std::to_string(a[r * stride + c]) + " (reference), " + std::to_string(b[r * stride + c]);
        return std::string();
    };
    // An ordinary block (within every form's range) to pair the edge blocks below with.
    std::int16_t plain[64];
    std::uint16_t plain_q[64];
    for (int k = 0; k < 64; ++k) {
        plain[k] = static_cast<std::int16_t>(k < 20 ? (k * 37) % 41 - 20 : 0);
        plain_q[k] = static_cast<std::uint16_t>(1 + k % 9);
    }
    // Each set in turn; a failing assertion ends that set's checks only, so that every set reports.
    const auto check_set = [&](const JpcPrimitiveSet& set) {
        // Blocks beyond the 16-bit accurate transform's range (the SSE4, AVX2 and AVX-512 sets), which it
        // must leave to the 32-bit form: a DC term and one AC term, each coefficient x quantiser. Dequantised
        // terms past 16 bits that wrap to small ones (+-65535 to -+1), a quantiser above 2^15 (a negative
        // factor to the signed 16-bit multiplies: 65535 as -1), first-pass results just past 16 bits (DC
        // products 8192 and -8193, the AC term in another column), and flat blocks whose DC product the flat
        // shortcut cannot take; each alone and beside an ordinary block, either way round.
        const struct {
            const char* what;
            std::int16_t dc, term;
            std::uint16_t dc_q, term_q;
            int at; // the AC term's natural position
        } edges[] = {
            {"AC product 65535", 0, 257, 1, 255, 9},
            {"AC product -65535", 0, -257, 1, 255, 9},
            {"quantiser 65535", 0, 1, 1, 65535, 9},
            {"first pass 32768", 8192, 1, 1, 1, 1},
            {"first pass -32772", -8193, 1, 1, 1, 1},
            {"flat, DC product 65535", 1, 0, 65535, 1, 1},
            {"flat, DC product -131070", -2, 0, 65535, 1, 1},
        };
        for (const auto& e : edges) {
            std::int16_t blk[64] = {e.dc};
            std::uint16_t quant[64];
            std::fill(quant, quant + 64, std::uint16_t{1});
            blk[e.at] = e.term;
            quant[0] = e.dc_q;
            quant[e.at] = e.term_q;
            std::uint8_t want[64], plain_want[64], got[64], beside[64];
            ref.idct_islow(blk, quant, want, 8);
            ref.idct_islow(plain, plain_q, plain_want, 8);
            set.idct_islow(blk, quant, got, 8);
            EXPECT_EQ(difference(want, got, 8), "") << e.what;
            set.idct_islow2(blk, quant, got, plain, plain_q, beside, 8);
            EXPECT_EQ(difference(want, got, 8), "") << e.what << ", paired first";
            EXPECT_EQ(difference(plain_want, beside, 8), "") << e.what << ", paired first: the ordinary block";
            set.idct_islow2(plain, plain_q, beside, blk, quant, got, 8);
            EXPECT_EQ(difference(want, got, 8), "") << e.what << ", paired second";
            EXPECT_EQ(difference(plain_want, beside, 8), "") << e.what << ", paired second: the ordinary block";
        }
        for (int n = 0; n < 400; ++n) {
            std::int16_t blk[64];
            std::uint16_t quant[64];
            for (int k = 0; k < 64; ++k) {
                // Every seventh block is flat (DC only), the transforms' shortcut.
                blk[k] = static_cast<std::int16_t>(k > 0 && n % 7 == 6 ? 0
                                                   : n % 4 == 3     ? any(rng)
                                                   : k > 20 && n % 2 ? 0
                                                                     : small(rng));
                quant[k] = static_cast<std::uint16_t>(n % 5 == 4 ? 65535 : q(rng));
            }
            std::uint8_t a[8 * 11], b[8 * 11];
            ref.idct_islow(blk, quant, a, 11);
            set.idct_islow(blk, quant, b, 11);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    ASSERT_EQ(a[r * 11 + c], b[r * 11 + c]) << "block " << n << " at " << r << "," << c;
            // Two blocks at once: this one and the one before it (flat or not, in every combination).
            static std::int16_t prev[64];
            static std::uint16_t prev_q[64];
            std::uint8_t pa[8 * 11], pb[8 * 11], ra[8 * 11];
            set.idct_islow2(prev, prev_q, pa, blk, quant, pb, 11);
            ref.idct_islow(prev, prev_q, ra, 11);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    ASSERT_EQ(pa[r * 11 + c], ra[r * 11 + c]) << "pair, block " << n - 1;
                    ASSERT_EQ(pb[r * 11 + c], a[r * 11 + c]) << "pair, block " << n;
                }
            std::copy(blk, blk + 64, prev);
            std::copy(quant, quant + 64, prev_q);
            // Dequantised terms within 16 bits, from small ones to those whose first pass leaves 16 bits
            // (the edge of the 16-bit kernels' range), alone and paired with the block before.
            {
                const int limit = std::array{64, 1024, 4096, 8192, 32768}[n % 5];
                std::uniform_int_distribution<int> term(-limit, limit - 1), scale(1, std::max(1, 2048 / limit));
                std::int16_t fit[64];
                std::uint16_t fit_q[64];
                for (int k = 0; k < 64; ++k) {
                    fit[k] = static_cast<std::int16_t>(k > 9 && n % 3 == 0 ? 0 : term(rng));
                    fit_q[k] = static_cast<std::uint16_t>(n % 2 ? 1 : scale(rng));
                }
                ref.idct_islow(fit, fit_q, a, 11);
                set.idct_islow(fit, fit_q, b, 11);
                set.idct_islow2(blk, quant, pa, fit, fit_q, pb, 11);
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c) {
                        ASSERT_EQ(a[r * 11 + c], b[r * 11 + c]) << "16-bit terms, block " << n;
                        ASSERT_EQ(pb[r * 11 + c], a[r * 11 + c]) << "16-bit terms paired, block " << n;
                    }
                static std::int16_t prev_fit[64];
                static std::uint16_t prev_fit_q[64];
                set.idct_islow2(prev_fit, prev_fit_q, pa, fit, fit_q, pb, 11);
                ref.idct_islow(prev_fit, prev_fit_q, ra, 11);
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c) {
                        ASSERT_EQ(pa[r * 11 + c], ra[r * 11 + c]) << "16-bit terms, pair of blocks " << n - 1;
                        ASSERT_EQ(pb[r * 11 + c], a[r * 11 + c]) << "16-bit terms, pair of blocks " << n;
                    }
                std::copy(fit, fit + 64, prev_fit);
                std::copy(fit_q, fit_q + 64, prev_fit_q);
            }
            // The fast transform with prescaled multipliers up to those of 16-bit table values.
            std::int32_t mult[64];
            for (int k = 0; k < 64; ++k)
                mult[k] = n % 5 == 4 ? 129'000'000 - k : quant[k] * (n % 3 == 0 ? 1500 : 16);
            ref.idct_fast(blk, mult, a, 11);
            set.idct_fast(blk, mult, b, 11);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    ASSERT_EQ(a[r * 11 + c], b[r * 11 + c]) << "fast, block " << n << " at " << r << "," << c;
        }
        // A flat block's transform output v (its DC times 2^13) through the range limit: corrupt data that
        // overshoot far land on 0.
        const struct {
            int v, sample;
        } limits[] = {{0, 128}, {127, 255}, {-128, 0}, {-129, 0}, {300, 255}, {639, 255}, {640, 0}, {700, 0}, {-700, 0}};
        for (const auto& l : limits) {
            std::int16_t blk[64] = {static_cast<std::int16_t>(l.v)};
            std::int32_t mult[64];
            std::fill(mult, mult + 64, 1 << 13);
            std::uint8_t out[8 * 8];
            set.idct_fast(blk, mult, out, 8);
            EXPECT_EQ(out[0], l.sample) << l.v;
            EXPECT_EQ(out[63], l.sample) << l.v;
        }
        // Line interleaving, with and without doubled chroma, at widths around the vector sizes.
        std::vector<std::uint8_t> c0(300), c1(300), c2(300);
        for (std::size_t k = 0; k < c0.size(); ++k) {
            c0[k] = static_cast<std::uint8_t>(k);
            c1[k] = static_cast<std::uint8_t>(k * 7 + 1);
            c2[k] = static_cast<std::uint8_t>(k * 13 + 2);
        }
        for (int width : {1, 15, 16, 17, 63, 64, 65, 255})
            for (int dbl : {0, 1}) {
                std::vector<std::uint8_t> a(3 * 300), b(3 * 300);
                ref.interleave3(c0.data(), c1.data(), c2.data(), a.data(), width, dbl);
                set.interleave3(c0.data(), c1.data(), c2.data(), b.data(), width, dbl);
                ASSERT_EQ(a, b) << "width " << width << " doubled " << dbl;
            }
    };
    for (int i = 0; i < jpc_primitive_set_count(); ++i) {
        SCOPED_TRACE(jpc_primitive_set(i).name);
        check_set(jpc_primitive_set(i));
    }
}

// The fast transform's 32-bit forms at the edges of their ranges: AC products at and just past each
// limit a form keeps to, in the sign patterns that drive an intermediate value or a result to its largest
// (the cosine signs of each sample position, either way round) and as a single negative term (the largest
// product in magnitude, not in value), with DC products at and past their own limit and small ones that
// bring many results into the range where the samples tell values apart. A DC product beyond 32 bits is a
// DC coefficient of 2 or 4 times a multiplier: 4 x (2^30 + 12345) kept to 32 bits is a small one.
TEST(JpcPrimitives, FastTransformIsExactAtTheEdgesOfItsRanges)
{
    const double pi = std::acos(-1.0);
    const JpcPrimitiveSet& ref = jpc_scalar_primitives();
    const std::int32_t ac_products[] = {1 << 16, (1 << 16) + 1, 1 << 17, 1 << 23, (1 << 23) + 1, 1 << 24, 7 << 22, 1 << 25};
    constexpr std::int64_t kWrapsSmall = 4 * ((std::int64_t{1} << 30) + 12345);
    std::vector<std::int64_t> dc_products = {0,           1 << 29,     -(1 << 29), (1 << 29) + 1, -(1 << 29) - 1,
                                             kWrapsSmall, -kWrapsSmall};
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::int32_t> near(-(1 << 24), 1 << 24);
    for (int i = 0; i < 8; ++i)
        dc_products.push_back(near(rng));
    // Each set in turn; a failing assertion ends that set's checks only, so that every set reports.
    const auto check_set = [&](const JpcPrimitiveSet& set) {
        // Patterns 0..127: the signs for sample (x, y); from 128: AC term pattern - 127 alone, -1 (sample 0, 0).
        for (int pattern = 0; pattern < 128 + 63; ++pattern) {
            const bool single = pattern >= 128;
            const int x = single ? 0 : pattern % 8, y = single ? 0 : pattern / 8 % 8;
            const int sign = pattern < 64 ? 1 : -1;
            std::int16_t blk[64];
            std::int32_t mult[64];
            for (int k = 1; k < 64; ++k) {
                const double c = std::cos((2 * y + 1) * (k / 8) * pi / 16) * std::cos((2 * x + 1) * (k % 8) * pi / 16);
                blk[k] = static_cast<std::int16_t>(single ? -(k == pattern - 127) : c * sign > 0 ? 1 : -1);
            }
            // Beside the DC products above, ones that put the pattern's own result just past 2^32 (its AC part
            // estimated from the cosine weights, to within a few million), where a result kept to 32 bits would
            // wrap into the range of the samples: within the DC limit of the 32-bit forms, and beyond it.
            double weights = 0;
            for (int k = 1; k < 64; ++k) {
                const auto w = [&](int n, int u) {
                    return u == 0 ? 1.0 : std::cos((2 * n + 1) * u * pi / 16) / std::cos(u * pi / 16);
                };
                weights += std::abs(blk[k] * w(y, k / 8) * w(x, k % 8));
            }
            for (const std::int32_t ac : ac_products) {
                std::vector<std::int64_t> dcs(dc_products.begin(), dc_products.end());
                const double past = 4294967296.0 - sign * weights * ac;
                for (int step = -8; step <= 8 && std::abs(past) < 8589934592.0 - (1 << 24); ++step)
                    dcs.push_back(static_cast<std::int64_t>(past) + step * (1 << 20));
                for (const std::int64_t dc : dcs) {
                    std::fill(mult, mult + 64, ac);
                    const std::int64_t magnitude = dc < 0 ? -dc : dc;
                    blk[0] = static_cast<std::int16_t>(magnitude < (std::int64_t{1} << 31)   ? 1
                                                       : magnitude < (std::int64_t{1} << 32) ? 2
                                                                                             : 4);
                    mult[0] = static_cast<std::int32_t>(dc / blk[0]);
                    std::uint8_t a[64], b[64];
                    ref.idct_fast(blk, mult, a, 8);
                    set.idct_fast(blk, mult, b, 8);
                    for (int k = 0; k < 64; ++k)
                        ASSERT_EQ(a[k], b[k]) << "pattern " << pattern << ", AC " << ac << ", DC " << blk[0] << " x "
                                              << mult[0] << " at " << k;
                }
            }
        }
    };
    for (int i = 0; i < jpc_primitive_set_count(); ++i) {
        SCOPED_TRACE(jpc_primitive_set(i).name);
        check_set(jpc_primitive_set(i));
    }
}

// Every set's block decoder reads what the scalar one reads: a coded run of blocks ending at a marker,
// the same cut short, and random bytes (invalid codes), with the same results, coefficients, predictor
// and reader state.
TEST(JpcPrimitives, EveryBlockDecoderMatchesTheScalarReference)
{
    // Canonical codes of the luminance tables (T.81 Annex C).
    const auto codes_of = [](const JpcHuffmanSpec& spec, JpcHuffmanCodes& c) {
        c = JpcHuffmanCodes{};
        std::uint32_t code = 0;
        int k = 0;
        for (int len = 1; len <= 16; ++len, code <<= 1)
            for (int i = 0; i < spec.bits[len - 1]; ++i, ++code, ++k) {
                c.code[spec.huffval[k]] = code;
                c.size[spec.huffval[k]] = static_cast<std::uint8_t>(len);
            }
    };
    JpcHuffmanCodes dc_codes, ac_codes;
    codes_of(kJpcDcLuminance, dc_codes);
    codes_of(kJpcAcLuminance, ac_codes);
    JpcHuffmanDecodeTable dc, ac;
    ASSERT_EQ(jpc_huffman_decode_table_init(kJpcDcLuminance.bits, kJpcDcLuminance.huffval, 16, &dc), 1);
    ASSERT_EQ(jpc_huffman_decode_table_init(kJpcAcLuminance.bits, kJpcAcLuminance.huffval, 256, &ac), 1);

    std::mt19937 rng(11);
    std::vector<std::uint8_t> coded(300 * 1024 + 16);
    JpcBitWriter w;
    w.out = coded.data();
    std::int32_t pred = 0;
    for (int n = 0; n < 300; ++n) {
        std::int16_t blk[64] = {};
        const int range = n % 3 == 0 ? 1000 : 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < 64; ++k)
            if (k == 0 || rng() % (n % 4 + 2) == 0)
                blk[k] = static_cast<std::int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range);
        jpc_encode_block(w, blk, pred, dc_codes, ac_codes, jpc_scalar_primitives());
    }
    jpc_flush_bits(w);
    std::vector<std::uint8_t> valid(coded.data(), w.out);
    valid.push_back(0xFF);
    valid.push_back(0xD3);
    std::vector<std::uint8_t> cut(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
    std::vector<std::uint8_t> noise(4000);
    for (std::uint8_t& b : noise)
        b = static_cast<std::uint8_t>(rng());

    const auto run = [&](const JpcPrimitiveSet& set, const std::vector<std::uint8_t>& data) {
        std::vector<std::int32_t> trace;
        JpcBitReader r;
        r.p = data.data();
        r.end = data.data() + data.size();
        std::int32_t p = 0;
        for (int n = 0; n < 400; ++n) {
            std::int16_t blk[64];
            const int result = set.decode_block(r, blk, p, dc, ac);
            trace.push_back(result);
            trace.push_back(p);
            trace.insert(trace.end(), blk, blk + 64);
            trace.push_back(static_cast<std::int32_t>(r.p - data.data()));
            trace.push_back(r.bits);
            trace.push_back(r.zeros);
            trace.push_back(r.marker);
            if (result != 1)
                break;
        }
        return trace;
    };
    // MCUs of three blocks, each with its own predictor: the MCU decoder of a set, or (with `by_block`)
    // the scalar block decoder called block by block; per MCU the result, the blocks done, the
    // predictors, the blocks done and the reader state.
    const auto run_mcus = [&](const JpcPrimitiveSet& set, const std::vector<std::uint8_t>& data, bool by_block) {
        std::vector<std::int32_t> trace;
        JpcBitReader r;
        r.p = data.data();
        r.end = data.data() + data.size();
        std::int32_t p[3] = {0, 0, 0};
        const JpcBlockCoding coding[3] = {{&p[0], &dc, &ac}, {&p[1], &dc, &ac}, {&p[2], &dc, &ac}};
        for (int n = 0; n < 140; ++n) {
            std::int16_t blk[3 * 64];
            int done = 0, result = 1;
            if (by_block) {
                while (done < 3 && (result = jpc_scalar_primitives().decode_block(r, blk + 64 * done, p[done], dc,
                                                                                  ac)) == 1)
                    ++done;
            } else {
                result = set.decode_mcu(r, blk, 3, coding, done);
            }
            trace.insert(trace.end(), {result, done, p[0], p[1], p[2]});
            trace.insert(trace.end(), blk, blk + 64 * done);
            trace.insert(trace.end(), {static_cast<std::int32_t>(r.p - data.data()), r.bits, r.zeros, r.marker});
            if (result != 1)
                break;
        }
        return trace;
    };
    for (const std::vector<std::uint8_t>* data : {&valid, &cut, &noise}) {
        const auto ref = run(jpc_scalar_primitives(), *data);
        ASSERT_GT(ref.size(), 64u);
        const auto ref_mcus = run_mcus(jpc_scalar_primitives(), *data, true);
        for (int i = 0; i < jpc_primitive_set_count(); ++i) {
            const JpcPrimitiveSet& set = jpc_primitive_set(i);
            if (i > 0) {
                EXPECT_EQ(run(set, *data), ref) << set.name;
            }
            EXPECT_EQ(run_mcus(set, *data, false), ref_mcus) << set.name;
        }
    }
}

// ---- damaged and unsupported streams ----

namespace {

// Offset of the first segment with the marker (at its 0xFF).
std::size_t find_marker(const Bytes& b, int marker)
{
    for (std::size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker)
            return i;
    return 0;
}

} // namespace

TEST(JpcDecoder, CutStreamsGiveTheFullHeightWithAWarning)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    for (const Kind& s : kinds()) {
        const Bytes jpeg = independent_jpeg(120, 96, s.comps, s.cjpeg, s.tran);
        const std::size_t sos = find_marker(jpeg, 0xDA);
        ASSERT_GT(sos, 0u);
        for (double f : {0.1, 0.5, 0.9}) {
            const std::size_t cut = sos + 20 + static_cast<std::size_t>((jpeg.size() - sos - 22) * f);
            const Bytes part(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
            SCOPED_TRACE(std::string(s.name) + " cut at " + std::to_string(cut));
            const DecodeResult r = decode(part);
            ASSERT_EQ(r.start, 1);
            EXPECT_EQ(r.first_error, 1);
            EXPECT_EQ(r.lines, 96);
            EXPECT_EQ(r.warnings, 1);
        }
        // Cut exactly where a restart marker is due: the same warning and the same flat rest.
        std::size_t rst = 0;
        for (std::size_t i = sos + 2; i + 1 < jpeg.size() && !rst; ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7)
                rst = i;
        if (rst) {
            SCOPED_TRACE(std::string(s.name) + " cut at its first restart marker");
            const DecodeResult r = decode(Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(rst)));
            EXPECT_EQ(r.first_error, 1);
            EXPECT_EQ(r.lines, 96);
            EXPECT_EQ(r.warnings, 1);
        }
    }
}

// Streams of every sampling cut at every byte of their entropy data. The first MCU row whose pixels
// depend on what follows the cut carries the warning; the rows before it are exactly those of the whole
// stream; a cut never fails and never shortens the image. Which row depends on the missing bytes is
// told by the independent decoder: its output of the cut stream as it is and continued by two different
// byte patterns departs there from its output of the whole stream. That row only moves down as the cut
// moves back, so it is found by bisection over the cuts and our decoder is run at every cut.
TEST(JpcDecoder, EveryCutWarnsAtTheFirstRowItDamages)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    struct Case {
        const char* name;
        int comps;
        const char* sample;
        int mcu_width, mcu_height;
    };
    const Case cases[] = {
        {"444", 3, "1x1,1x1,1x1", 8, 8}, {"422", 3, "2x1,1x1,1x1", 16, 8}, {"420", 3, "2x2,1x1,1x1", 16, 16},
        {"411", 3, "4x1,1x1,1x1", 32, 8}, {"gray", 1, nullptr, 8, 8},
    };
    const std::vector<std::string> exact{"-nosmooth", "-dct", "int"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One MCU across, so that every MCU row ends in a code that a cut may split; five MCU rows, the
        // last one partial.
        const int width = c.mcu_width - 3, height = 5 * c.mcu_height - 3;
        std::vector<std::string> options{"-quality", "60"};
        if (c.sample)
            options.insert(options.end(), {"-sample", c.sample});
        else
            options.push_back("-grayscale");
        const Bytes jpeg = independent_jpeg(width, height, c.comps, options);
        const Decoded whole = djpeg(jpeg, exact);
        ASSERT_EQ(whole.exit_code, 0) << whole.err;
        const std::size_t row = static_cast<std::size_t>(width) * c.comps;
        auto same_row = [&](const Bytes& pixels, int y) {
            return std::equal(pixels.begin() + static_cast<long>(row * y), pixels.begin() + static_cast<long>(row * (y + 1)),
                              whole.image.pixels.begin() + static_cast<long>(row * y));
        };
        // The first row (at its MCU row's start) that depends on the bytes after `cut`; height for none.
        auto dependent = [&](std::size_t cut) {
            int first = height;
            for (const Bytes& tail : {Bytes{}, Bytes(16, 0x55), Bytes(16, 0xAA)}) {
                Bytes part(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
                if (!tail.empty() && part.back() == 0xFF)
                    part.push_back(0x00); // the pattern follows as data, not as a marker
                part.insert(part.end(), tail.begin(), tail.end());
                const Decoded d = djpeg(part, exact);
                EXPECT_EQ(d.image.pixels.size(), whole.image.pixels.size()) << d.err;
                if (d.image.pixels.size() != whole.image.pixels.size())
                    return 0;
                for (int y = 0; y < first; ++y)
                    if (!same_row(d.image.pixels, y))
                        first = y / c.mcu_height * c.mcu_height;
            }
            return first;
        };
        const std::size_t sos = find_marker(jpeg, 0xDA);
        ASSERT_GT(sos, 0u);
        const std::size_t first_cut = sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]), last_cut = jpeg.size() - 2;
        std::vector<int> expected(last_cut + 1, -1);
        expected[first_cut] = dependent(first_cut);
        expected[last_cut] = dependent(last_cut);
        EXPECT_EQ(expected[last_cut], height);
        std::vector<std::pair<std::size_t, std::size_t>> spans{{first_cut, last_cut}};
        while (!spans.empty()) {
            const auto [lo, hi] = spans.back();
            spans.pop_back();
            if (hi - lo < 2)
                continue;
            if (expected[lo] == expected[hi]) {
                std::fill(expected.begin() + static_cast<long>(lo), expected.begin() + static_cast<long>(hi), expected[lo]);
                continue;
            }
            const std::size_t mid = (lo + hi) / 2;
            expected[mid] = dependent(mid);
            spans.push_back({lo, mid});
            spans.push_back({mid, hi});
        }
        for (std::size_t cut = first_cut; cut <= last_cut; ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(jpeg.size()));
            const DecodeResult ours = decode(Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(cut)));
            ASSERT_EQ(ours.start, 1);
            ASSERT_EQ(ours.first_error, 1);
            ASSERT_EQ(ours.lines, height);
            EXPECT_EQ(ours.first_warning, expected[cut] == height ? -1 : expected[cut]);
            EXPECT_LE(ours.warnings, 1);
            const Bytes mine = c.comps == 3 ? to_rgb(ours.pixels) : ours.pixels;
            const int good = ours.first_warning < 0 ? height : ours.first_warning;
            for (int y = 0; y < good; ++y)
                EXPECT_TRUE(same_row(mine, y)) << "row " << y;
        }
    }
}

TEST(JpcDecoder, DamagedAndUnsupportedFramesAreRefused)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    const Bytes base = independent_jpeg(40, 24, 3, {"-sample", "2x2,1x1,1x1"});
    const Bytes prog = independent_jpeg(40, 24, 3, {"-progressive"});
    const std::size_t sof = find_marker(base, 0xC0);
    struct Case {
        const char* name;
        Bytes bytes;
        int header, start, line;
    };
    std::vector<Case> cases;
    const auto patched = [&](const Bytes& from, std::size_t at, unsigned char v) {
        Bytes b = from;
        b[at] = v;
        return b;
    };
    // SOF: FF C0 Lh Ll P Yh Yl Xh Xl Nf (C H/V Tq)...
    cases.push_back({"undefined quantisation table", patched(base, sof + 12, 3), 1, -3, 0});
    cases.push_back({"width 0", [&] { Bytes b = patched(base, sof + 7, 0); b[sof + 8] = 0; return b; }(), -3, 0, 0});
    cases.push_back({"no components", patched(base, sof + 9, 0), -3, 0, 0});
    cases.push_back({"12-bit", patched(base, sof + 4, 12), -3, 0, 0});
    cases.push_back({"arithmetic", patched(base, sof + 1, 0xC9), -14, 0, 0});
    cases.push_back({"lossless", patched(base, sof + 1, 0xC3), -14, 0, 0});
    cases.push_back({"segment length 1", [&] { Bytes b = patched(base, find_marker(base, 0xDB) + 3, 1); b[find_marker(base, 0xDB) + 2] = 0; return b; }(), -13, 0, 0});
    cases.push_back({"no SOI", patched(base, 1, 0xD9), -12, 0, 0});
    cases.push_back({"empty", Bytes{}, -11, 0, 0});
    {
        // The first scan's DC table selector names table 3, which was never defined.
        const std::size_t sos = find_marker(base, 0xDA);
        cases.push_back({"scan table selector", patched(base, sos + 6, 0x30), -3, 0, 0});
    }
    {
        // A later progressive scan selects an AC table that was never defined.
        std::size_t second = find_marker(prog, 0xDA);
        second = find_marker(Bytes(prog.begin() + static_cast<long>(second) + 2, prog.end()), 0xDA) + second + 2;
        Bytes b = prog;
        std::size_t sos = second;
        for (std::size_t i = find_marker(prog, 0xDA) + 2; i + 1 < prog.size(); ++i)
            if (prog[i] == 0xFF && prog[i + 1] == 0xDA) {
                sos = i;
                // A single-component AC scan: FF DA Lh Ll Ns C T Ss Se A
                if (prog[i + 4] == 1 && prog[i + 7] > 0)
                    break;
            }
        b[sos + 6] = 0x03;
        cases.push_back({"later scan table selector", b, 1, 1, -3});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeResult r = decode(c.bytes);
        if (c.header == 1)
            EXPECT_GT(r.header, 0); // cjpeg's JFIF segment carries no resolution: warning 100
        else
            EXPECT_EQ(r.header, c.header);
        if (c.header > 0) {
            EXPECT_EQ(r.start, c.start);
        }
        if (c.start == 1) {
            EXPECT_EQ(r.first_error, c.line);
            // A failure stays a failure: the next line gives the same error, not half-decoded pixels.
            if (c.line < 1) {
                EXPECT_EQ(r.after_error, c.line);
            }
        }
    }
}

TEST(JpcDecoder, ColourCodesAndWarnings)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    const Bytes gray = independent_jpeg(16, 16, 1, {"-grayscale"});
    Source src{&gray};
    const JpcIoOps io = src.ops();
    JpcContext* ctx = jpc_decoder_new(&io, nullptr, &src, nullptr);
    // cjpeg writes a JFIF segment with units 0: no usable resolution.
    EXPECT_EQ(jpc_decoder_read_header(ctx, JPC_COLOR_AUTO, static_cast<std::int64_t>(gray.size()), nullptr), 100);
    EXPECT_EQ(jpc_get_output_color(ctx), JPC_COLOR_GRAY);
    EXPECT_EQ(jpc_get_bits_per_pixel(ctx), 8);
    EXPECT_EQ(jpc_decoder_read_line(ctx, nullptr), JPC_WRONG_STATE);
    EXPECT_EQ(jpc_decoder_set_scale(ctx, 3), JPC_BAD_ARGUMENT);
    jpc_decoder_finish(ctx);
    EXPECT_EQ(jpc_decoder_finish(nullptr), 1);
}

TEST(JpcDecoder, StreamStructuresThatStillDecode)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    const Bytes base = independent_jpeg(40, 24, 3, {"-sample", "2x2,1x1,1x1"});
    const Bytes restart = independent_jpeg(40, 24, 3, {"-sample", "2x2,1x1,1x1", "-restart", "1"});
    const DecodeResult reference = decode(base);
    const std::size_t sof = find_marker(base, 0xC0);
    const std::size_t dqt = find_marker(base, 0xDB);
    struct Case {
        const char* name;
        Bytes bytes;
        int header;           // expected header result
        const Bytes* same_as; // the stream whose pixels it must give
    };
    std::vector<Case> cases;
    {
        // Restart markers out of sequence.
        Bytes b = restart;
        for (std::size_t i = find_marker(b, 0xDA); i + 1 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7)
                b[i + 1] = static_cast<unsigned char>(0xD0 + (b[i + 1] * 3) % 8);
        cases.push_back({"restarts out of sequence", b, 100, &restart});
    }
    {
        // Height 0 in the frame; the lines come in a DNL after the scan.
        Bytes b = base;
        b[sof + 5] = 0;
        b[sof + 6] = 0;
        b.insert(b.end() - 2, {0xFF, 0xDC, 0x00, 0x04, 0x00, 24});
        cases.push_back({"height from DNL", b, 100, &base});
    }
    {
        // Garbage between two segments is passed over.
        Bytes b = base;
        b.insert(b.begin() + static_cast<long>(dqt), {0x12, 0x34, 0x00, 0xFF, 0x00, 0x56});
        cases.push_back({"garbage between segments", b, 100, &base});
    }
    {
        // Eleven APP segments: ten are kept, the eleventh (and the JFIF one after them) skipped unread; an
        // unknown segment warns.
        Bytes b(base.begin(), base.begin() + 2);
        for (int i = 0; i < 11; ++i)
            b.insert(b.end(), {0xFF, static_cast<unsigned char>(0xE2 + i % 8), 0x00, 0x05, 'a', 'b', 'c'});
        b.insert(b.end(), {0xFF, 0xF1, 0x00, 0x03, 0x00});
        b.insert(b.end(), base.begin() + 2, base.end());
        cases.push_back({"eleven APP segments and an unknown one", b, 14, &base});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeResult r = decode(c.bytes);
        EXPECT_EQ(r.header, c.header);
        EXPECT_EQ(r.first_error, 1);
        EXPECT_EQ(r.warnings, 0);
        EXPECT_EQ(r.pixels, decode(*c.same_as).pixels);
    }
    EXPECT_EQ(reference.height, 24);
    // The segment count of the eleven-APP stream.
    Source src{&cases.back().bytes};
    const JpcIoOps io = src.ops();
    JpcContext* ctx = jpc_decoder_new(&io, nullptr, &src, nullptr);
    jpc_decoder_read_header(ctx, JPC_COLOR_AUTO, static_cast<std::int64_t>(cases.back().bytes.size()), nullptr);
    EXPECT_EQ(jpc_get_app_segment_count(ctx), 10);
    jpc_decoder_finish(ctx);
    // One pixel at scale 8 is still one pixel.
    const DecodeResult one = decode(independent_jpeg(1, 1, 3, {}), {.scale = 8});
    EXPECT_EQ(one.width, 1);
    EXPECT_EQ(one.height, 1);
}

// ---- progressive streams with restart markers, cut or damaged ----

namespace {

Bytes restart_fixture(const std::string& name)
{
    return scan_test::read_file(std::string(SCAN_TEST_DATA) + "/jpeg/progressive-restart/" + name);
}

// Progressive streams with a restart marker every MCU row or every few blocks, of several samplings and
// qualities.
const char* const kProgressiveRestartStreams[] = {
    "sat_17x33_2x2_q100.jpg", "sat_131x77_gray_q25.jpg", "sat_17x33_1x1_q25.jpg", "sat_17x33_2x1_q100.jpg",
    "sat_17x33_2x1_q25.jpg",  "sat_17x33_2x1_q50.jpg",
};

// Offset just past the first scan header (0 when there is none).
std::size_t first_scan_data(const Bytes& b)
{
    for (std::size_t i = 2; i + 3 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA)
            return i + 2 + (b[i + 2] << 8 | b[i + 3]);
    return 0;
}

// What a damaged or cut stream may give: a status before its first line, or its lines up to a status that
// then stays (the line after it gives the same status), or every line.
void expect_lines_then_status(const DecodeResult& r)
{
    if (r.header <= 0 || r.start != 1)
        return;
    if (r.first_error < 1) {
        EXPECT_EQ(r.after_error, r.first_error);
        EXPECT_LT(r.lines, r.height);
    } else {
        EXPECT_EQ(r.lines, r.height);
    }
}

// Copies of `whole` with its byte at `at` set to each of `values` it does not hold already, each held to
// expect_lines_then_status.
void expect_each_byte_change(const Bytes& whole, std::size_t at, const std::vector<unsigned char>& values)
{
    for (const unsigned char v : values) {
        if (whole[at] == v)
            continue;
        SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(v));
        Bytes b = whole;
        b[at] = v;
        expect_lines_then_status(decode(b));
    }
}

} // namespace

// Every cut of these streams, and copies of them with one byte changed at each offset, decoded one after
// another in one process. Each is refused with a status before its first line, or gives its lines up to a
// status that then stays; a cut past the first scan header never fails and gives the full height. Under
// AddressSanitizer the part of the decoder's input buffer that holds no stream bytes is poisoned, so a
// read of bytes the decoder was not given is reported even inside the buffer.
TEST(JpcDecoder, ProgressiveRestartStreamsCutOrDamagedAnywhereEndWithAStatus)
{
    for (const char* name : kProgressiveRestartStreams) {
        SCOPED_TRACE(name);
        const Bytes whole = restart_fixture(name);
        ASSERT_GT(whole.size(), 100u);
        const DecodeResult all = decode(whole);
        ASSERT_EQ(all.first_error, 1);
        ASSERT_EQ(all.warnings, 0);
        const std::size_t data = first_scan_data(whole);
        ASSERT_GT(data, 0u);
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const DecodeResult r = decode(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
            expect_lines_then_status(r);
            if (cut >= data) {
                EXPECT_EQ(r.first_error, 1);
                EXPECT_EQ(r.lines, all.height);
            }
            if (HasFailure())
                return;
        }
        for (std::size_t at = 2; at < whole.size(); ++at) {
            expect_each_byte_change(whole, at, {0x00, 0xFF, static_cast<unsigned char>(whole[at] ^ 0x21)});
            if (HasFailure())
                return;
        }
    }
}

// ---- the input buffer ----

#if defined(JPC_TEST_ASAN)

namespace {

// How the decoder's input buffer departs from what it holds: "" when the `in_fill` stream bytes at its start
// are addressable and the rest of the buffer is poisoned.
std::string poisoning_fault(const JpcContext* ctx)
{
    const JpcDecoderState* d = ctx->decoder;
    const int fill = d->in_fill;
    if (fill < 0 || fill > kJpcInputBuffer)
        return "fill " + std::to_string(fill);
    if (const void* p = __asan_region_is_poisoned(d->in, static_cast<std::size_t>(fill)))
        return "byte " + std::to_string(static_cast<const std::uint8_t*>(p) - d->in) + " of a fill of " +
               std::to_string(fill) + " poisoned";
    for (int i = fill; i < kJpcInputBuffer; ++i)
        if (!__asan_address_is_poisoned(d->in + i))
            return "byte " + std::to_string(i) + " past a fill of " + std::to_string(fill) + " not poisoned";
    return "";
}

} // namespace

#endif

// The decoder's byte reads and its bit reader share the input buffer, and between a scan reset and the
// hand-back the bit reader holds the position: in the builds that make the decoder's checks (the sanitizer
// build the suite runs in), a byte read then ends the process, so that every test of the decoder checks the
// rule.
TEST(JpcDecoder, AByteReadWhileTheBitReaderHoldsTheInputEndsTheProcess)
{
#if defined(JPC_TEST_ASAN)
    // The sanitizer build is one that must make them: without them this test would pass unseen.
    ASSERT_TRUE(kJpcChecks) << "the sanitizer build makes the decoder's checks (SCAN_CHECKS)";
#endif
    if (!kJpcChecks)
        GTEST_SKIP() << "the decoder's checks are made in the sanitizer build (SCAN_CHECKS)";
    JpcDecoderState d{};
    jpc_dec_check_bytes_free(&d);
    std::uint8_t byte = 0;
    d.br.p = &byte;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(jpc_dec_check_bytes_free(&d), "a byte read while the bit reader holds the input");
}

// The decoder's input buffer holds the bytes it was given at its start and nothing of the stream after them:
// under AddressSanitizer that rest is poisoned after every kind of fill, so that a read of bytes the decoder
// was not given is reported even inside the buffer. Checked after the context is made, after the header
// read and after every line, where each case's own kind of fill has just happened: the header of a stream
// shorter than the buffer, a refill while lines are decoded, reads that give fewer bytes than asked, a read
// that gives nothing before the stream's length, and the seek back after a frame of height 0 has its line
// count looked up in the DNL segment after the scan.
TEST(JpcDecoder, InputBufferIsPoisonedPastWhatItHolds)
{
#if !defined(JPC_TEST_ASAN)
    GTEST_SKIP() << "the input buffer is poisoned only under AddressSanitizer (-DSCAN_SANITIZE=ON)";
#else
    SCAN_REQUIRE_TOOL("cjpeg");
    const Bytes small = independent_jpeg(40, 24, 3, {"-sample", "2x2,1x1,1x1"});
    const Bytes large = independent_jpeg(160, 128, 3, {"-sample", "2x2,1x1,1x1", "-quality", "95"});
    ASSERT_LT(small.size(), std::size_t{kJpcInputBuffer});
    ASSERT_GT(large.size(), std::size_t{kJpcInputBuffer} + 1000);
    ASSERT_NE(large.size() % kJpcInputBuffer, 0u);
    // The large stream with height 0 in its frame and the line count in a DNL segment before EOI.
    Bytes dnl = large;
    const std::size_t sof = find_marker(dnl, 0xC0);
    ASSERT_GT(sof, 0u);
    dnl[sof + 5] = dnl[sof + 6] = 0;
    dnl.insert(dnl.end() - 2, {0xFF, 0xDC, 0x00, 0x04, 0x00, 128});
    const std::size_t after_frame = sof + 2 + (dnl[sof + 2] << 8 | dnl[sof + 3]);

    // What a check point saw: where it was, the fill, the source's counts of reads and seeks up to it, and how
    // the poisoning departed from the fill ("" when it did not).
    struct Seen {
        int phase; // 0 made, 1 header read, 2 a line
        int fill;
        std::int64_t fill_start; // stream position of the buffer's first byte
        int reads, short_reads, empty_reads, seeks;
        std::string fault;
    };
    struct Case {
        const char* name;
        const Bytes* stream;
        std::size_t chunk, end;
        // The case's fill happened before a check point (`before` is the point before it).
        bool (*happened)(const Seen& now, const Seen& before, const Bytes& stream, std::size_t after_frame);
    };
    const Case cases[] = {
        {"the header read of a stream shorter than the buffer", &small, SIZE_MAX, SIZE_MAX,
         [](const Seen& now, const Seen&, const Bytes& s, std::size_t) {
             return now.phase == 1 && now.fill == static_cast<int>(s.size());
         }},
        {"a refill while lines are decoded", &large, SIZE_MAX, SIZE_MAX,
         [](const Seen& now, const Seen& before, const Bytes& s, std::size_t) {
             return now.phase == 2 && now.reads > before.reads && now.fill > 0 &&
                    now.fill_start + now.fill == static_cast<std::int64_t>(s.size());
         }},
        {"reads that give fewer bytes than asked", &large, 1000, SIZE_MAX,
         [](const Seen& now, const Seen& before, const Bytes&, std::size_t) {
             return now.phase == 2 && now.short_reads > before.short_reads && now.fill == 1000;
         }},
        {"a read that gives nothing before the stream's length", &large, SIZE_MAX, kJpcInputBuffer,
         [](const Seen& now, const Seen& before, const Bytes&, std::size_t) {
             return now.phase == 2 && now.empty_reads > before.empty_reads && now.fill == 0;
         }},
        {"the seek back after the DNL segment was found", &dnl, 3000, SIZE_MAX,
         [](const Seen& now, const Seen&, const Bytes&, std::size_t after_frame) {
             return now.phase == 1 && now.seeks == 1 && now.fill == 3000 &&
                    now.fill_start == static_cast<std::int64_t>(after_frame);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source src{c.stream, 0, c.chunk, c.end};
        const JpcIoOps io = src.ops();
        JpcContext* ctx = jpc_decoder_new(&io, nullptr, &src, nullptr);
        ASSERT_NE(ctx, nullptr);
        std::vector<Seen> seen;
        const auto check = [&](int phase) {
            const JpcDecoderState* d = ctx->decoder;
            seen.push_back({phase, d->in_fill, d->read_end - d->in_fill, src.reads, src.short_reads, src.empty_reads,
                            src.seeks, poisoning_fault(ctx)});
        };
        check(0);
        EXPECT_EQ(seen[0].fill, 0);
        EXPECT_GT(jpc_decoder_read_header(ctx, JPC_COLOR_AUTO, static_cast<std::int64_t>(c.stream->size()), nullptr),
                  0);
        check(1);
        EXPECT_EQ(jpc_decoder_start(ctx), 1);
        EXPECT_EQ(jpc_get_height(ctx), c.stream == &small ? 24 : 128);
        Bytes line(static_cast<std::size_t>(jpc_get_width(ctx)) * 3);
        for (int y = 0; y < jpc_get_height(ctx) && ctx->state == 2; ++y) {
            EXPECT_GT(jpc_decoder_read_line(ctx, line.data()), 0) << "line " << y;
            check(2);
        }
        jpc_decoder_finish(ctx);
        // The check point after the case's own fill, then any other that failed.
        const Seen* own = nullptr;
        for (std::size_t i = 1; i < seen.size() && !own; ++i)
            if (c.happened(seen[i], seen[i - 1], *c.stream, after_frame))
                own = &seen[i];
        if (own) {
            EXPECT_EQ(own->fault, "") << "after the case's fill";
        } else {
            ADD_FAILURE() << "no check point followed the case's fill";
        }
        const char* const phases[] = {"made", "header read", "line decoded"};
        for (const Seen& x : seen)
            if (&x != own && !x.fault.empty()) {
                ADD_FAILURE() << "at a check point (" << phases[x.phase] << "): " << x.fault;
                break;
            }
    }
#endif
}

// ---- damage where the input buffer is refilled ----

namespace {

// How far from a refill boundary of the input buffer the damage goes, either way.
constexpr std::size_t kBoundaryReach = 40;

// What a stuffed FF 00 of the entropy data becomes: each restart marker, EOI, DNL, SOS, DHT, and a code
// that is no marker at all.
constexpr unsigned char kStuffedByteBecomes[] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
                                                 0xD7, 0xD9, 0xDC, 0xDA, 0xC4, 0x37};

// Single bytes set to these.
constexpr unsigned char kByteBecomes[] = {0x00, 0xFF};

// What a stream is moved to put across the first refill boundary, its 0xFF the last byte of the first fill:
// a restart marker or a stuffed FF 00.
enum class Across { restart_marker, stuffed_byte };

// The stream with a comment segment after SOI that puts the last pair of the kind that lies after the first
// scan header, early enough for the smallest segment, across the first refill boundary; the stream as it is
// when there is none.
Bytes moved_across_the_first_boundary(const Bytes& b, Across what)
{
    constexpr std::size_t kLast = kJpcInputBuffer - 1, kSmallest = 4;
    std::size_t at = 0;
    for (std::size_t i = first_scan_data(b); i + 1 < b.size() && i + kSmallest <= kLast; ++i)
        if (b[i] == 0xFF && (what == Across::stuffed_byte ? b[i + 1] == 0x00 : b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7))
            at = i;
    if (at == 0)
        return b;
    const std::size_t length = kLast - at - 2; // the segment's length field counts itself
    Bytes moved(b.begin(), b.begin() + 2);
    moved.insert(moved.end(),
                 {0xFF, 0xFE, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xFF)});
    moved.insert(moved.end(), length - 2, 'x');
    moved.insert(moved.end(), b.begin() + 2, b.end());
    return moved;
}

} // namespace

// Streams over 40 KB, a baseline 4:2:0 one with a restart marker every MCU and a progressive gray one with
// a restart marker every MCU row, where refills of the decoder's input buffer fall inside restart intervals
// and marker searches: copies cut at each offset within kBoundaryReach bytes of each multiple of the
// buffer's size, copies with a byte there set to 0x00 or 0xFF, and copies with the 00 of a stuffed FF 00
// there made a marker code. The streams are moved (by a comment segment) so that the first refill splits a
// restart marker of the first and a stuffed byte of the second. Each copy is refused with a status before
// its first line, or gives its lines up to a status that then stays; a cut gives the full height without an
// error; under AddressSanitizer (the unfilled part of the buffer poisoned) nothing is read that the decoder
// was not given.
TEST(JpcDecoder, LargeStreamsCutOrDamagedAtRefillBoundariesEndWithAStatus)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    struct Stream {
        const char* name;
        int width, height, comps;
        std::vector<std::string> cjpeg;
        Across across;
    };
    const Stream streams[] = {
        {"baseline 4:2:0, a restart every MCU", 224, 160, 3,
         {"-quality", "100", "-sample", "2x2,1x1,1x1", "-restart", "1B"}, Across::restart_marker},
        {"progressive gray, a restart every MCU row", 256, 208, 1,
         {"-quality", "100", "-progressive", "-grayscale", "-restart", "1"}, Across::stuffed_byte},
    };
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        const Bytes whole =
            moved_across_the_first_boundary(independent_jpeg(s.width, s.height, s.comps, s.cjpeg), s.across);
        ASSERT_GT(whole.size(), 40000u);
        ASSERT_EQ(whole[kJpcInputBuffer - 1], 0xFF);
        ASSERT_EQ(whole[kJpcInputBuffer] == 0x00, s.across == Across::stuffed_byte);
        const DecodeResult all = decode(whole);
        ASSERT_EQ(all.first_error, 1);
        ASSERT_EQ(all.warnings, 0);
        ASSERT_EQ(all.lines, s.height);
        const std::size_t data = first_scan_data(whole);
        for (std::size_t boundary = kJpcInputBuffer; boundary < whole.size(); boundary += kJpcInputBuffer) {
            ASSERT_GT(boundary - kBoundaryReach, data);
            const std::size_t last = std::min(boundary + kBoundaryReach, whole.size() - 1);
            for (std::size_t at = boundary - kBoundaryReach; at <= last; ++at) {
                {
                    SCOPED_TRACE("cut at " + std::to_string(at));
                    const DecodeResult r = decode(Bytes(whole.begin(), whole.begin() + static_cast<long>(at)));
                    EXPECT_EQ(r.first_error, 1);
                    EXPECT_EQ(r.lines, s.height);
                }
                std::vector<unsigned char> values(std::begin(kByteBecomes), std::end(kByteBecomes));
                if (whole[at - 1] == 0xFF && whole[at] == 0x00)
                    values.insert(values.end(), std::begin(kStuffedByteBecomes), std::end(kStuffedByteBecomes));
                expect_each_byte_change(whole, at, values);
                if (HasFailure())
                    return;
            }
        }
    }
}

// Bytes left over in a restart interval are passed over up to the restart marker, with a warning, and
// the following intervals decode as the independent decoder decodes them.
TEST(JpcDecoder, ExtraBytesBeforeARestartMarkerArePassedOver)
{
    SCAN_REQUIRE_TOOL("djpeg");
    const Bytes jpeg = restart_fixture("extra_bytes_before_rst0.jpg");
    const DecodeResult ours = decode(jpeg);
    ASSERT_EQ(ours.start, 1);
    EXPECT_EQ(ours.first_error, 1);
    EXPECT_EQ(ours.lines, 33);
    EXPECT_EQ(ours.warnings, 1);
    const Decoded ref = djpeg(jpeg, {"-nosmooth", "-dct", "int"});
    ASSERT_NE(ref.err.find("4 extraneous bytes before marker 0xd0"), std::string::npos) << ref.err;
    ASSERT_EQ(ref.image.height, 33);
    EXPECT_LE(max_difference(to_rgb(ours.pixels), ours.width, ours.height, ref.image.pixels, ref.image.width,
                             ref.image.height, 3),
              3);
}

// Damage at a restart marker or inside an interval stays near its interval: decoding resumes at the
// restart marker that follows, found by its number where the interval was damaged, as the independent
// decoder resumes. Every 16 x 16 MCU but at most two is the independent decoder's: exactly on the baseline
// path, within the fast transform's distance on the progressive one. (Where an interval has no data, ours
// leaves it flat; the independent decoder decodes its first MCU from zero bits.)
TEST(JpcDecoder, DamagedRestartIntervalsResynchroniseAsTheIndependentDecoderDoes)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    struct Stream {
        const char* name;
        std::vector<std::string> cjpeg;
        int within;
    };
    const Stream streams[] = {
        {"baseline", {"-restart", "1B", "-sample", "2x2,1x1,1x1"}, 0},
        {"progressive", {"-progressive", "-restart", "1B", "-sample", "2x2,1x1,1x1"}, 3},
    };
    // Offsets of the restart markers (at their 0xFF).
    const auto restart_markers = [](const Bytes& b) {
        std::vector<std::size_t> at;
        for (std::size_t i = find_marker(b, 0xDA); i + 1 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7)
                at.push_back(i);
        return at;
    };
    struct Damage {
        const char* name;
        void (*apply)(Bytes& b, std::size_t marker);
    };
    const Damage damages[] = {
        {"bytes before the marker",
         [](Bytes& b, std::size_t m) { b.insert(b.begin() + static_cast<long>(m), {0x12, 0x34, 0x56}); }},
        {"marker lost", [](Bytes& b, std::size_t m) { b[m] = 0x00; }},
        {"interval cut short by a marker",
         [](Bytes& b, std::size_t m) {
             b[m - 2] = 0xFF;
             b[m - 1] = 0xD5;
         }},
        {"an invalid marker before it",
         [](Bytes& b, std::size_t m) { b.insert(b.begin() + static_cast<long>(m), {0xFF, 0x37}); }},
    };
    constexpr int kWidth = 64, kHeight = 48;
    for (const Stream& s : streams) {
        const Bytes whole = independent_jpeg(kWidth, kHeight, 3, s.cjpeg);
        const std::vector<std::size_t> markers = restart_markers(whole);
        ASSERT_GE(markers.size(), 10u);
        for (const Damage& damage : damages)
            for (const std::size_t k : {std::size_t{1}, markers.size() / 2, markers.size() - 2}) {
                SCOPED_TRACE(std::string(s.name) + ", " + damage.name + " at restart marker " + std::to_string(k));
                Bytes b = whole;
                damage.apply(b, markers[k]);
                const DecodeResult ours = decode(b);
                ASSERT_EQ(ours.start, 1);
                EXPECT_EQ(ours.first_error, 1);
                EXPECT_EQ(ours.lines, kHeight);
                EXPECT_GE(ours.warnings, 1);
                const Decoded ref = djpeg(b, {"-nosmooth", "-dct", "int"});
                ASSERT_EQ(ref.image.height, kHeight) << ref.err;
                EXPECT_FALSE(ref.err.empty());
                const Bytes mine = to_rgb(ours.pixels);
                int differing = 0;
                for (int my = 0; my < kHeight / 16; ++my)
                    for (int mx = 0; mx < kWidth / 16; ++mx) {
                        int worst = 0;
                        for (int y = 16 * my; y < 16 * my + 16; ++y)
                            for (int x = 3 * 16 * mx; x < 3 * 16 * mx + 48; ++x) {
                                const std::size_t i = static_cast<std::size_t>(y) * kWidth * 3 + x;
                                worst = std::max(worst, std::abs(mine[i] - ref.image.pixels[i]));
                            }
                        differing += worst > s.within;
                    }
                EXPECT_LE(differing, 2);
            }
    }
}
