// Vectorised forms of the JPEG primitives, compiled once per instruction set by Highway; the kernel files
// included below (JpcX86Lanes, JpcIdctKernels, JpcIdctFastKernels, JpcEncodeKernels) are compiled in each
// set's pass too. Each form gives exactly what its scalar form gives. What each set has:
//  - AVX2: 16-bit lanes with the pairwise multiply-add, two blocks per 256-bit vector (one in each 128-bit
//    half) for the forward DCT with quantisation and for the accurate inverse DCT; the zig-zag codes from
//    byte shuffles; the MCU colour conversion and YCbCr -> RGB 16 pixels per vector (interleaved pixels 32
//    at a time); the fast inverse DCT in 32-bit lanes, one block row per vector.
//  - AVX-512 (AVX3, AVX3_DL): the same accurate inverse DCT and MCU conversion, YCbCr -> RGB 32 pixels per
//    vector; the forward DCT in 32-bit lanes, two blocks side by side in 512-bit vectors; the zig-zag codes
//    by a 16-bit permutation; the fast inverse DCT in 64-bit lanes.
//  - The other sets have fewer than eight 32-bit lanes and keep the scalar forms (their names say so),
//    except YCbCr -> RGB in their vectors (16-bit lanes on x86) and, on SSE4, both inverse DCTs (the
//    accurate one in 16-bit lanes, one block per 128-bit vector; the fast one half a row per vector).
// The generic forms below, in 32-bit lanes with one 8-lane vector per block row, serve the wide sets where
// they have no form of their own, and take the blocks outside a 16-bit form's exact range (on SSE4 the
// scalar form takes those). In the wide sets the Huffman block coder and decoder are the scalar code
// compiled with the set's instructions.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tarvel/JpcPrimitivesSimd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "tarvel/JpcPrimitives.h"
#include "tarvel/JpcPrimitivesScalar.h"
#include "tarvel/JpcTables.h"

HWY_BEFORE_NAMESPACE();
namespace jpc_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

template <class V>
HWY_INLINE V descale(V x, int n)
{
    const hn::DFromV<V> d;
    return hn::ShiftRightSame(hn::Add(x, hn::Set(d, 1 << (n - 1))), n);
}

// One 1-D pass over the eight vectors v[0..7] (lane by lane), as the scalar pass over d[0], d[step], ...
template <bool Last, class V>
HWY_INLINE void dct_1d(V* v)
{
    using namespace jpc_scalar;
    const hn::DFromV<V> d;
    constexpr int kShift = Last ? kConstBits + kPass1Bits : kConstBits - kPass1Bits;
    const auto k = [&](std::int32_t c) { return hn::Set(d, c); };
    const V tmp0 = hn::Add(v[0], v[7]), tmp7 = hn::Sub(v[0], v[7]);
    const V tmp1 = hn::Add(v[1], v[6]), tmp6 = hn::Sub(v[1], v[6]);
    const V tmp2 = hn::Add(v[2], v[5]), tmp5 = hn::Sub(v[2], v[5]);
    const V tmp3 = hn::Add(v[3], v[4]), tmp4 = hn::Sub(v[3], v[4]);

    const V tmp10 = hn::Add(tmp0, tmp3), tmp13 = hn::Sub(tmp0, tmp3);
    const V tmp11 = hn::Add(tmp1, tmp2), tmp12 = hn::Sub(tmp1, tmp2);
    if constexpr (Last) {
        v[0] = descale(hn::Add(tmp10, tmp11), kPass1Bits);
        v[4] = descale(hn::Sub(tmp10, tmp11), kPass1Bits);
    } else {
        v[0] = hn::ShiftLeft<kPass1Bits>(hn::Add(tmp10, tmp11));
        v[4] = hn::ShiftLeft<kPass1Bits>(hn::Sub(tmp10, tmp11));
    }
    const V z1 = hn::Mul(hn::Add(tmp12, tmp13), k(kFix_0_541196100));
    v[2] = descale(hn::Add(z1, hn::Mul(tmp13, k(kFix_0_765366865))), kShift);
    v[6] = descale(hn::Sub(z1, hn::Mul(tmp12, k(kFix_1_847759065))), kShift);

    const V z5 = hn::Mul(hn::Add(hn::Add(tmp4, tmp5), hn::Add(tmp6, tmp7)), k(kFix_1_175875602));
    const V z1o = hn::Mul(hn::Add(tmp4, tmp7), k(-kFix_0_899976223));
    const V z2o = hn::Mul(hn::Add(tmp5, tmp6), k(-kFix_2_562915447));
    const V z3o = hn::Add(hn::Mul(hn::Add(tmp4, tmp6), k(-kFix_1_961570560)), z5);
    const V z4o = hn::Add(hn::Mul(hn::Add(tmp5, tmp7), k(-kFix_0_390180644)), z5);
    v[7] = descale(hn::Add(hn::Add(hn::Mul(tmp4, k(kFix_0_298631336)), z1o), z3o), kShift);
    v[5] = descale(hn::Add(hn::Add(hn::Mul(tmp5, k(kFix_2_053119869)), z2o), z4o), kShift);
    v[3] = descale(hn::Add(hn::Add(hn::Mul(tmp6, k(kFix_3_072711026)), z2o), z3o), kShift);
    v[1] = descale(hn::Add(hn::Add(hn::Mul(tmp7, k(kFix_1_501321110)), z1o), z4o), kShift);
}

// Transposes the 8x8 matrix held as eight vectors of eight lanes.
template <class D, class V>
HWY_INLINE void transpose8(D d, V* r)
{
    const hn::Repartition<std::int64_t, D> d64;
    const auto il64 = [&](V a, V b) { return hn::BitCast(d, hn::InterleaveLower(d64, hn::BitCast(d64, a), hn::BitCast(d64, b))); };
    const auto iu64 = [&](V a, V b) { return hn::BitCast(d, hn::InterleaveUpper(d64, hn::BitCast(d64, a), hn::BitCast(d64, b))); };
    V t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = hn::InterleaveLower(d, r[i], r[i + 1]);
        t[i + 1] = hn::InterleaveUpper(d, r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = il64(t[i], t[i + 2]);
        u[i + 1] = iu64(t[i], t[i + 2]);
        u[i + 2] = il64(t[i + 1], t[i + 3]);
        u[i + 3] = iu64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = hn::ConcatLowerLower(d, u[i + 4], u[i]);
        r[i + 4] = hn::ConcatUpperUpper(d, u[i + 4], u[i]);
    }
}

template <class D>
void fdct_quant(std::int16_t* HWY_RESTRICT block, const JpcQuantFwdTable* HWY_RESTRICT table)
{
    const D d;
    const hn::Rebind<std::int16_t, D> d16;
    const hn::Rebind<float, D> df;
    using V = hn::Vec<D>;
    V v[8];
    for (int r = 0; r < 8; ++r)
        v[r] = hn::PromoteTo(d, hn::LoadU(d16, block + 8 * r));
    // Columns as vectors: the first pass runs along each row.
    transpose8(d, v);
    dct_1d<false>(v);
    transpose8(d, v);
    dct_1d<true>(v);
    for (int r = 0; r < 8; ++r) {
        const V a = hn::Abs(v[r]);
        const V t = hn::Add(a, hn::LoadU(d, table->half + 8 * r));
        const V q = hn::ConvertTo(d, hn::Mul(hn::ConvertTo(df, t), hn::LoadU(df, table->reciprocal + 8 * r)));
        const V s = hn::IfThenElse(hn::Lt(v[r], hn::Zero(d)), hn::Neg(q), q);
        hn::StoreU(hn::DemoteTo(d16, s), d16, block + 8 * r);
    }
}

template <class D>
void fdct_quant2(std::int16_t* HWY_RESTRICT a, const JpcQuantFwdTable* HWY_RESTRICT ta, std::int16_t* HWY_RESTRICT b,
                 const JpcQuantFwdTable* HWY_RESTRICT tb)
{
    fdct_quant<D>(a, ta);
    fdct_quant<D>(b, tb);
}

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL

// Two blocks side by side in 16-lane vectors: lanes 0..7 one row of block a, lanes 8..15 the same row
// of block b. The 128-bit block selection of the transpose's last step is a two-table permutation (hand
// intrinsics); the arithmetic is the 8-lane kernel's.
HWY_INLINE void transpose8_pairs(hn::Vec512<std::int32_t>* r)
{
    using V = hn::Vec512<std::int32_t>;
    const hn::Full512<std::int32_t> d;
    const hn::Full512<std::int64_t> d64;
    const auto il64 = [&](V x, V y) { return hn::BitCast(d, hn::InterleaveLower(d64, hn::BitCast(d64, x), hn::BitCast(d64, y))); };
    const auto iu64 = [&](V x, V y) { return hn::BitCast(d, hn::InterleaveUpper(d64, hn::BitCast(d64, x), hn::BitCast(d64, y))); };
    V t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = hn::InterleaveLower(d, r[i], r[i + 1]);
        t[i + 1] = hn::InterleaveUpper(d, r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = il64(t[i], t[i + 2]);
        u[i + 1] = iu64(t[i], t[i + 2]);
        u[i + 2] = il64(t[i + 1], t[i + 3]);
        u[i + 3] = iu64(t[i + 1], t[i + 3]);
    }
    const __m512i lower = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i upper = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    for (int i = 0; i < 4; ++i) {
        r[i] = V{_mm512_permutex2var_epi64(u[i].raw, lower, u[i + 4].raw)};
        r[i + 4] = V{_mm512_permutex2var_epi64(u[i].raw, upper, u[i + 4].raw)};
    }
}

// Eight entries of table a's row and of table b's row side by side.
HWY_INLINE __m512i pair_row(const void* a, const void* b)
{
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(static_cast<const __m256i*>(a))),
                              _mm256_loadu_si256(static_cast<const __m256i*>(b)), 1);
}

template <>
void fdct_quant2<hn::CappedTag<std::int32_t, 8>>(std::int16_t* HWY_RESTRICT a, const JpcQuantFwdTable* HWY_RESTRICT ta,
                                                 std::int16_t* HWY_RESTRICT b, const JpcQuantFwdTable* HWY_RESTRICT tb)
{
    using V = hn::Vec512<std::int32_t>;
    const hn::Full512<std::int32_t> d;
    V v[8];
    for (int r = 0; r < 8; ++r) {
        const __m256i rows = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * r))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * r)), 1);
        v[r] = V{_mm512_cvtepi16_epi32(rows)};
    }
    transpose8_pairs(v);
    dct_1d<false>(v);
    transpose8_pairs(v);
    dct_1d<true>(v);
    for (int r = 0; r < 8; ++r) {
        const V half{pair_row(ta->half + 8 * r, tb->half + 8 * r)};
        const __m512 recip = _mm512_castsi512_ps(pair_row(ta->reciprocal + 8 * r, tb->reciprocal + 8 * r));
        const V t = hn::Add(hn::Abs(v[r]), half);
        const V q{_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(t.raw), recip))};
        const V s = hn::IfThenElse(hn::Lt(v[r], hn::Zero(d)), hn::Neg(q), q);
        const __m256i packed = _mm512_cvtsepi32_epi16(s.raw);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 8 * r), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * r), _mm256_extracti128_si256(packed, 1));
    }
}

#endif

// Y, Cb, Cr (0..255) in 32-bit lanes from R, G, B promoted to 32 bits.
template <bool Convert, class V>
HWY_INLINE void ycc(V r, V g, V bl, V& y, V& cb, V& cr)
{
    using namespace jpc_scalar;
    const hn::DFromV<V> d;
    if constexpr (Convert) {
        const auto k = [&](std::int32_t x) { return hn::Set(d, x); };
        y = hn::ShiftRight<16>(hn::Add(hn::Add(hn::Mul(r, k(kYR)), hn::Mul(g, k(kYG))),
                                       hn::Add(hn::Mul(bl, k(kYB)), k(kHalf))));
        cb = hn::ShiftRight<16>(hn::Add(hn::Sub(hn::ShiftLeft<15>(bl), hn::Add(hn::Mul(r, k(kCbR)), hn::Mul(g, k(kCbG)))),
                                        k(kChromaOffset)));
        cr = hn::ShiftRight<16>(hn::Add(hn::Sub(hn::ShiftLeft<15>(r), hn::Add(hn::Mul(g, k(kCrG)), hn::Mul(bl, k(kCrB)))),
                                        k(kChromaOffset)));
    } else {
        y = r;
        cb = g;
        cr = bl;
    }
}

// Eight pixels at p as Y, Cb, Cr in 32-bit lanes.
template <bool Convert, class D>
HWY_INLINE void ycc8(const std::uint8_t* HWY_RESTRICT p, hn::Vec<D>& y, hn::Vec<D>& cb, hn::Vec<D>& cr)
{
    const D d;
    const hn::Rebind<std::uint8_t, D> d8;
    const hn::Rebind<std::uint32_t, D> du;
    hn::Vec<decltype(d8)> a, b, c;
    hn::LoadInterleaved3(d8, p, a, b, c);
    ycc<Convert>(hn::BitCast(d, hn::PromoteTo(du, a)), hn::BitCast(d, hn::PromoteTo(du, b)),
                 hn::BitCast(d, hn::PromoteTo(du, c)), y, cb, cr);
}

// Sixteen pixels at p as two groups of eight.
template <bool Convert, class D>
HWY_INLINE void ycc16(const std::uint8_t* HWY_RESTRICT p, hn::Vec<D>* y, hn::Vec<D>* cb, hn::Vec<D>* cr)
{
    const D d;
    const hn::Rebind<std::uint8_t, D> d8;
    const hn::Twice<decltype(d8)> d16;
    const hn::Rebind<std::uint32_t, D> du;
    hn::Vec<decltype(d16)> a, b, c;
    hn::LoadInterleaved3(d16, p, a, b, c);
    ycc<Convert>(hn::BitCast(d, hn::PromoteTo(du, hn::LowerHalf(d8, a))), hn::BitCast(d, hn::PromoteTo(du, hn::LowerHalf(d8, b))),
                 hn::BitCast(d, hn::PromoteTo(du, hn::LowerHalf(d8, c))), y[0], cb[0], cr[0]);
    ycc<Convert>(hn::BitCast(d, hn::PromoteTo(du, hn::UpperHalf(d8, a))), hn::BitCast(d, hn::PromoteTo(du, hn::UpperHalf(d8, b))),
                 hn::BitCast(d, hn::PromoteTo(du, hn::UpperHalf(d8, c))), y[1], cb[1], cr[1]);
}

template <class V>
HWY_INLINE void store_shifted(V x, std::int16_t* HWY_RESTRICT out)
{
    const hn::DFromV<V> d;
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    hn::StoreU(hn::DemoteTo(d16, hn::Sub(x, hn::Set(d, 128))), d16, out);
}

// As the scalar MCU routine: H x V luminance blocks, chroma averaged with the alternating bias.
template <bool Convert, int H, int V, class D>
void mcu(const std::uint8_t* HWY_RESTRICT src, std::ptrdiff_t stride, std::int16_t* HWY_RESTRICT y,
         std::int16_t* HWY_RESTRICT cb, std::int16_t* HWY_RESTRICT cr)
{
    const D d;
    using Vec = hn::Vec<D>;
    const Vec lane_odd = hn::And(hn::Iota(d, 0), hn::Set(d, 1));
    const Vec bias = H * V == 4 ? hn::Add(lane_odd, hn::Set(d, 1)) : lane_odd;
    constexpr int kShift = (H * V == 4) ? 2 : (H * V == 2) ? 1 : 0;
    for (int crow = 0; crow < 8; ++crow) {
        // Sums over the V source rows of this chroma row, per half of the MCU's width.
        Vec sb[2], sr[2];
        for (int sub = 0; sub < V; ++sub) {
            const int row = crow * V + sub;
            const std::uint8_t* s = src + row * stride;
            Vec yy[2], b[2], r[2];
            if constexpr (H == 2)
                ycc16<Convert, D>(s, yy, b, r);
            else
                ycc8<Convert, D>(s, yy[0], b[0], r[0]);
            for (int half = 0; half < H; ++half) {
                store_shifted(yy[half], y + ((row >> 3) * H + half) * 64 + (row & 7) * 8);
                sb[half] = sub == 0 ? b[half] : hn::Add(sb[half], b[half]);
                sr[half] = sub == 0 ? r[half] : hn::Add(sr[half], r[half]);
            }
        }
        Vec ob = sb[0], orr = sr[0];
        if constexpr (H == 2) {
            ob = hn::Add(hn::ConcatEven(d, sb[1], sb[0]), hn::ConcatOdd(d, sb[1], sb[0]));
            orr = hn::Add(hn::ConcatEven(d, sr[1], sr[0]), hn::ConcatOdd(d, sr[1], sr[0]));
        }
        if constexpr (kShift > 0) {
            ob = hn::ShiftRight<kShift>(hn::Add(ob, bias));
            orr = hn::ShiftRight<kShift>(hn::Add(orr, bias));
        }
        store_shifted(ob, cb + 8 * crow);
        store_shifted(orr, cr + 8 * crow);
    }
}

// The block coder's code of each coefficient of v (32-bit lanes), as the scalar coefficient_code: the
// size category from the exponent of |v| as a float (exact below 2^24), the value bits masked to it.
template <class D>
HWY_INLINE void store_codes(D d, hn::Vec<D> v, std::uint32_t* HWY_RESTRICT out)
{
    const hn::RebindToUnsigned<D> du;
    const hn::Rebind<float, D> df;
    const auto a = hn::Abs(v);
    const auto exponent = hn::ShiftRight<23>(hn::BitCast(d, hn::ConvertTo(df, a)));
    const auto size = hn::BitCast(du, hn::IfThenZeroElse(hn::Eq(a, hn::Zero(d)), hn::Sub(exponent, hn::Set(d, 126))));
    const auto one = hn::Set(du, 1);
    const auto mask = hn::Sub(one << size, one);
    const auto bits = hn::And(hn::BitCast(du, hn::Add(v, hn::ShiftRight<31>(v))), mask);
    hn::StoreU(hn::Or(hn::ShiftLeft<16>(bits), size), du, out);
}

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL

// Natural index of each zig-zag position, as 16-bit permutation indices over the two halves.
alignas(64) constexpr std::uint16_t kZigZag16[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Two cross-lane word permutations and two tests (hand intrinsics: the 16-bit two-table permutation),
// then the codes sixteen at a time.
std::uint64_t zigzag_codes(const std::int16_t* HWY_RESTRICT block, std::uint32_t* HWY_RESTRICT codes)
{
    const __m512i lo = _mm512_loadu_si512(block);
    const __m512i hi = _mm512_loadu_si512(block + 32);
    const __m512i z0 = _mm512_permutex2var_epi16(lo, _mm512_load_si512(kZigZag16), hi);
    const __m512i z1 = _mm512_permutex2var_epi16(lo, _mm512_load_si512(kZigZag16 + 32), hi);
    const hn::Full512<std::int32_t> d;
    store_codes(d, hn::Vec512<std::int32_t>{_mm512_cvtepi16_epi32(_mm512_castsi512_si256(z0))}, codes);
    store_codes(d, hn::Vec512<std::int32_t>{_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(z0, 1))}, codes + 16);
    store_codes(d, hn::Vec512<std::int32_t>{_mm512_cvtepi16_epi32(_mm512_castsi512_si256(z1))}, codes + 32);
    store_codes(d, hn::Vec512<std::int32_t>{_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(z1, 1))}, codes + 48);
    codes[0] = 0;
    const std::uint64_t m = _mm512_test_epi16_mask(z0, z0) | std::uint64_t{_mm512_test_epi16_mask(z1, z1)} << 32;
    return m & ~std::uint64_t{1};
}

#else

// Gathered in order; the codes and the mask from vectors.
std::uint64_t zigzag_codes(const std::int16_t* HWY_RESTRICT block, std::uint32_t* HWY_RESTRICT codes)
{
    alignas(64) std::int16_t zz[64];
    zz[0] = 0;
    for (int k = 1; k < 64; ++k)
        zz[k] = block[kJpcZigZag[k]];
    const hn::ScalableTag<std::int32_t> d;
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    const std::size_t n = hn::Lanes(d);
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < 64; i += n) {
        const auto v = hn::PromoteTo(d, hn::LoadU(d16, zz + i));
        store_codes(d, v, codes + i);
        std::uint8_t bits[8] = {};
        hn::StoreMaskBits(d, hn::Ne(v, hn::Zero(d)), bits);
        std::uint64_t m = 0;
        std::memcpy(&m, bits, (n + 7) / 8);
        mask |= (n >= 64 ? m : (m & ((std::uint64_t{1} << n) - 1))) << i;
    }
    return mask;
}

#endif

#include "tarvel/JpcX86Lanes-inl.h"

#include "tarvel/JpcBlockCoder-inl.h"

void encode_block(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor, const JpcHuffmanCodes& dc,
                  const JpcHuffmanCodes& ac)
{
    code_block<zigzag_codes>(w, block, dc_predictor, dc, ac);
}

void encode_blocks(JpcBitWriter& w, const std::int16_t* blocks, int count, const JpcBlockEncoding* coding)
{
    code_blocks<zigzag_codes>(w, blocks, count, coding);
}

#include "tarvel/JpcEncodeKernels-inl.h"

#include "tarvel/JpcBlockDecoder-inl.h"

int decode_block(JpcBitReader& r, std::int16_t* block, std::int32_t& dc_predictor, const JpcHuffmanDecodeTable& dc,
                 const JpcHuffmanDecodeTable& ac)
{
    return block_decode(r, block, dc_predictor, dc, ac);
}

int decode_mcu(JpcBitReader& r, std::int16_t* blocks, int count, const JpcBlockCoding* coding, int& done)
{
    return mcu_decode(r, blocks, count, coding, done);
}

// YCbCr -> RGB in 32-bit lanes, lane for lane the scalar arithmetic.
template <class D32, class V>
HWY_INLINE void ycbcr_to_rgb_lanes(D32 d32, V vy, V vb, V vr, V& r, V& g, V& b)
{
    using namespace jpc_scalar;
    const auto half = hn::Set(d32, kHalf);
    const auto c128 = hn::Set(d32, 128);
    vb = hn::Sub(vb, c128);
    vr = hn::Sub(vr, c128);
    r = hn::Add(vy, hn::ShiftRight<16>(hn::Add(hn::Mul(vr, hn::Set(d32, kRCr)), half)));
    g = hn::Add(vy, hn::ShiftRight<16>(hn::Add(hn::Mul(vb, hn::Set(d32, -kGCb)),
                                               hn::Add(hn::Mul(vr, hn::Set(d32, -kGCr)), half))));
    b = hn::Add(vy, hn::ShiftRight<16>(hn::Add(hn::Mul(vb, hn::Set(d32, kBCb)), half)));
}

// x86 targets multiply-add 16-bit pairs into 32-bit lanes in place (other targets pair them otherwise).
#define JPC_PAIRWISE_MADD (HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128)

#if JPC_PAIRWISE_MADD
// The same conversion in 16-bit lanes, twice the pixels per vector, equal to the 32-bit form for every
// input: with c = chroma - 128, (c x k + 2^15) >> 16 is (((2c x k) >> 16) + 1) >> 1 (one MulHigh), and
// the factors above 1 are split into a whole part and a 16-bit fraction (1.402 = 1 + 26345 / 2^16,
// 1.772 = 2 - 14942 / 2^16, -0.71414 = -1 + 18734 / 2^16). Green's two products are summed before they
// are rounded, in 32 bits by a pairwise multiply-add (a single instruction on these processors).
template <class D16, class V>
HWY_INLINE void ycbcr_to_rgb_lanes16(D16 d16, V vy, V vb, V vr, V& r, V& g, V& b)
{
    const hn::Repartition<std::int32_t, D16> d32;
    const V c128 = hn::Set(d16, 128), one = hn::Set(d16, 1);
    vb = hn::Sub(vb, c128);
    vr = hn::Sub(vr, c128);
    const auto rounded = [&](V c, std::int16_t k) {
        return hn::ShiftRight<1>(hn::Add(hn::MulHigh(hn::Add(c, c), hn::Set(d16, k)), one));
    };
    r = hn::Add(hn::Add(vy, vr), rounded(vr, 26345));
    b = hn::Add(hn::Add(vy, hn::Add(vb, vb)), rounded(vb, -14942));
    // Pairs (Cb, Cr) times (-22554, 18734): Cb in the even (low) half of each 32-bit lane.
    const V k = hn::BitCast(d16, hn::Set(d32, static_cast<std::int32_t>((18734u << 16) | (0x10000u - 22554u))));
    const auto half = hn::Set(d32, jpc_scalar::kHalf);
    auto unused = hn::Zero(d32);
    const auto lo = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(d16, vb, vr), k, half, unused);
    const auto hi = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(d16, vb, vr), k, half, unused);
    // The pack takes each 128-bit block's lower then upper pairs: the pixels' own order.
    g = hn::Add(hn::Sub(vy, vr), hn::ReorderDemote2To(d16, hn::ShiftRight<16>(lo), hn::ShiftRight<16>(hi)));
}
#endif

// `lanes` chroma samples widened into D: the bytes at p, or with Half the bytes at p each taken twice
// (a byte widened to 16 bits and multiplied by 0x0101 is the byte twice).
template <bool Half, class D>
HWY_INLINE hn::Vec<D> load_chroma(D d, const std::uint8_t* HWY_RESTRICT p)
{
    const hn::Rebind<std::uint8_t, D> d8;
    if constexpr (!Half) {
        return hn::PromoteTo(d, hn::LoadU(d8, p));
    } else {
        const hn::Rebind<std::uint16_t, hn::Half<D>> dw;
        const hn::Rebind<std::uint8_t, decltype(dw)> dn;
        return hn::PromoteTo(d, hn::BitCast(d8, hn::Mul(hn::PromoteTo(dw, hn::LoadU(dn, p)), hn::Set(dw, 0x0101))));
    }
}

// Planes in (with Half, chroma sample x / 2 for pixel x); the tail goes through the scalar pixel.
template <bool Half>
HWY_INLINE void ycbcr_planes_to_rgb(const std::uint8_t* HWY_RESTRICT y, const std::uint8_t* HWY_RESTRICT cb,
                                    const std::uint8_t* HWY_RESTRICT cr, std::uint8_t* HWY_RESTRICT rgb,
                                    std::size_t width)
{
    constexpr std::size_t kShift = Half ? 1 : 0;
    std::size_t i = 0;
#if JPC_PAIRWISE_MADD
    {
        const hn::ScalableTag<std::int16_t> d16;
        const hn::Rebind<std::uint8_t, decltype(d16)> d8;
        const std::size_t n = hn::Lanes(d16);
        for (; i + n <= width; i += n) {
            hn::Vec<decltype(d16)> r, g, b;
            ycbcr_to_rgb_lanes16(d16, hn::PromoteTo(d16, hn::LoadU(d8, y + i)),
                                 load_chroma<Half>(d16, cb + (i >> kShift)), load_chroma<Half>(d16, cr + (i >> kShift)),
                                 r, g, b);
            hn::StoreInterleaved3(hn::DemoteTo(d8, r), hn::DemoteTo(d8, g), hn::DemoteTo(d8, b), d8, rgb + 3 * i);
        }
    }
#endif
    const hn::ScalableTag<std::int32_t> d32;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const std::size_t n = hn::Lanes(d32);
    for (; i + n <= width; i += n) {
        hn::Vec<decltype(d32)> r, g, b;
        ycbcr_to_rgb_lanes(d32, hn::PromoteTo(d32, hn::LoadU(d8, y + i)), load_chroma<Half>(d32, cb + (i >> kShift)),
                           load_chroma<Half>(d32, cr + (i >> kShift)), r, g, b);
        hn::StoreInterleaved3(hn::DemoteTo(d8, r), hn::DemoteTo(d8, g), hn::DemoteTo(d8, b), d8, rgb + 3 * i);
    }
    for (; i < width; ++i)
        jpc_scalar::ycbcr_to_rgb_pixel(y[i], cb[i >> kShift], cr[i >> kShift], rgb + 3 * i);
}

void ycbcr_to_rgb_row(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* rgb,
                      std::size_t width)
{
    ycbcr_planes_to_rgb<false>(y, cb, cr, rgb, width);
}

void ycbcr_to_rgb_row_h2(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* rgb,
                         std::size_t width)
{
    ycbcr_planes_to_rgb<true>(y, cb, cr, rgb, width);
}

// Interleaved in and out, in place allowed: each group of pixels is loaded whole before it is stored.
void ycbcr_to_rgb_interleaved(const std::uint8_t* ycc, std::uint8_t* rgb, std::size_t width)
{
    std::size_t i = 0;
#if JPC_PAIRWISE_MADD
    {
        const hn::ScalableTag<std::int16_t> d16;
        const hn::Rebind<std::uint8_t, decltype(d16)> d8;
        const std::size_t n = hn::Lanes(d16);
        for (; i + n <= width; i += n) {
            hn::Vec<decltype(d8)> y8, cb8, cr8;
            hn::LoadInterleaved3(d8, ycc + 3 * i, y8, cb8, cr8);
            hn::Vec<decltype(d16)> r, g, b;
            ycbcr_to_rgb_lanes16(d16, hn::PromoteTo(d16, y8), hn::PromoteTo(d16, cb8), hn::PromoteTo(d16, cr8), r, g, b);
            hn::StoreInterleaved3(hn::DemoteTo(d8, r), hn::DemoteTo(d8, g), hn::DemoteTo(d8, b), d8, rgb + 3 * i);
        }
    }
#endif
    const hn::ScalableTag<std::int32_t> d32;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const std::size_t n = hn::Lanes(d32);
    for (; i + n <= width; i += n) {
        hn::Vec<decltype(d8)> y8, cb8, cr8;
        hn::LoadInterleaved3(d8, ycc + 3 * i, y8, cb8, cr8);
        hn::Vec<decltype(d32)> r, g, b;
        ycbcr_to_rgb_lanes(d32, hn::PromoteTo(d32, y8), hn::PromoteTo(d32, cb8), hn::PromoteTo(d32, cr8), r, g, b);
        hn::StoreInterleaved3(hn::DemoteTo(d8, r), hn::DemoteTo(d8, g), hn::DemoteTo(d8, b), d8, rgb + 3 * i);
    }
    for (; i < width; ++i)
        jpc_scalar::ycbcr_to_rgb_pixel(ycc[3 * i], ycc[3 * i + 1], ycc[3 * i + 2], rgb + 3 * i);
}

// One 1-D inverse pass over the eight vectors v[0..7] (lane by lane), as the scalar idct_1d.
template <int Shift, class V>
HWY_INLINE void idct_1d(V* v)
{
    using namespace jpc_scalar;
    const hn::DFromV<V> d;
    const auto k = [&](std::int32_t c) { return hn::Set(d, c); };
    V z2 = v[2], z3 = v[6];
    V z1 = hn::Mul(hn::Add(z2, z3), k(kFix_0_541196100));
    V tmp2 = hn::Add(z1, hn::Mul(z3, k(-kFix_1_847759065)));
    V tmp3 = hn::Add(z1, hn::Mul(z2, k(kFix_0_765366865)));
    V tmp0 = hn::ShiftLeft<kConstBits>(hn::Add(v[0], v[4]));
    V tmp1 = hn::ShiftLeft<kConstBits>(hn::Sub(v[0], v[4]));
    const V tmp10 = hn::Add(tmp0, tmp3), tmp13 = hn::Sub(tmp0, tmp3);
    const V tmp11 = hn::Add(tmp1, tmp2), tmp12 = hn::Sub(tmp1, tmp2);

    tmp0 = v[7];
    tmp1 = v[5];
    tmp2 = v[3];
    tmp3 = v[1];
    z1 = hn::Add(tmp0, tmp3);
    z2 = hn::Add(tmp1, tmp2);
    z3 = hn::Add(tmp0, tmp2);
    V z4 = hn::Add(tmp1, tmp3);
    const V z5 = hn::Mul(hn::Add(z3, z4), k(kFix_1_175875602));
    tmp0 = hn::Mul(tmp0, k(kFix_0_298631336));
    tmp1 = hn::Mul(tmp1, k(kFix_2_053119869));
    tmp2 = hn::Mul(tmp2, k(kFix_3_072711026));
    tmp3 = hn::Mul(tmp3, k(kFix_1_501321110));
    z1 = hn::Mul(z1, k(-kFix_0_899976223));
    z2 = hn::Mul(z2, k(-kFix_2_562915447));
    z3 = hn::Add(hn::Mul(z3, k(-kFix_1_961570560)), z5);
    z4 = hn::Add(hn::Mul(z4, k(-kFix_0_390180644)), z5);
    tmp0 = hn::Add(tmp0, hn::Add(z1, z3));
    tmp1 = hn::Add(tmp1, hn::Add(z2, z4));
    tmp2 = hn::Add(tmp2, hn::Add(z2, z3));
    tmp3 = hn::Add(tmp3, hn::Add(z1, z4));

    const V round = k(1 << (Shift - 1));
    const auto ds = [&](V x) { return hn::ShiftRight<Shift>(hn::Add(x, round)); };
    v[0] = ds(hn::Add(tmp10, tmp3));
    v[7] = ds(hn::Sub(tmp10, tmp3));
    v[1] = ds(hn::Add(tmp11, tmp2));
    v[6] = ds(hn::Sub(tmp11, tmp2));
    v[2] = ds(hn::Add(tmp12, tmp1));
    v[5] = ds(hn::Sub(tmp12, tmp1));
    v[3] = ds(hn::Add(tmp13, tmp0));
    v[4] = ds(hn::Sub(tmp13, tmp0));
}

// True when the block's 63 AC terms are all 0.
HWY_INLINE bool dc_only(const std::int16_t* HWY_RESTRICT block)
{
    static constexpr std::int16_t kDcLane[4] = {-1, 0, 0, 0};
    std::uint64_t dc_lane, w[16];
    std::memcpy(&dc_lane, kDcLane, 8);
    std::memcpy(w, block, sizeof w);
    std::uint64_t ac = w[0] & ~dc_lane;
    for (int i = 1; i < 16; ++i)
        ac |= w[i];
    return ac == 0;
}

HWY_INLINE void fill_block(std::uint8_t* HWY_RESTRICT out, std::ptrdiff_t stride, unsigned sample)
{
    const std::uint64_t row = 0x0101010101010101ull * sample;
    for (int r = 0; r < 8; ++r)
        std::memcpy(out + r * stride, &row, 8);
}

template <class D>
void idct_islow(const std::int16_t* HWY_RESTRICT block, const std::uint16_t* HWY_RESTRICT quant,
                std::uint8_t* HWY_RESTRICT out, std::ptrdiff_t stride)
{
    using namespace jpc_scalar;
    // A flat block: both passes reduce to (4 x DC + 16) >> 5, which no term can overflow below 2^15.
    if (dc_only(block)) {
        const std::int32_t dq = std::int32_t{block[0]} * quant[0];
        if (dq > -(1 << 15) && dq < (1 << 15)) {
            fill_block(out, stride, static_cast<unsigned>(std::clamp(((dq * 4 + 16) >> 5) + 128, 0, 255)));
            return;
        }
    }
    const D d;
    const hn::Rebind<std::int16_t, D> d16;
    const hn::Rebind<std::uint16_t, D> du16;
    const hn::Rebind<std::uint8_t, D> du8;
    using V = hn::Vec<D>;
    V v[8];
    // Rows as vectors: the first pass runs down the columns.
    for (int r = 0; r < 8; ++r)
        v[r] = hn::Mul(hn::PromoteTo(d, hn::LoadU(d16, block + 8 * r)),
                       hn::BitCast(d, hn::PromoteTo(hn::Rebind<std::uint32_t, D>(), hn::LoadU(du16, quant + 8 * r))));
    idct_1d<kConstBits - kPass1Bits>(v);
    transpose8(d, v);
    idct_1d<kConstBits + kPass1Bits + 3>(v);
    transpose8(d, v);
    const V centre = hn::Set(d, 128);
    for (int r = 0; r < 8; ++r) {
        const V x = hn::Min(hn::Max(hn::Add(v[r], centre), hn::Zero(d)), hn::Set(d, 255));
        hn::StoreU(hn::DemoteTo(du8, x), du8, out + r * stride);
    }
}

template <class D>
void idct_islow2(const std::int16_t* HWY_RESTRICT a, const std::uint16_t* HWY_RESTRICT qa, std::uint8_t* HWY_RESTRICT oa,
                 const std::int16_t* HWY_RESTRICT b, const std::uint16_t* HWY_RESTRICT qb, std::uint8_t* HWY_RESTRICT ob,
                 std::ptrdiff_t stride)
{
    idct_islow<D>(a, qa, oa, stride);
    idct_islow<D>(b, qb, ob, stride);
}

#include "tarvel/JpcIdctKernels-inl.h"

#include "tarvel/JpcIdctFastKernels-inl.h"

void interleave3(const std::uint8_t* HWY_RESTRICT c0, const std::uint8_t* HWY_RESTRICT c1,
                 const std::uint8_t* HWY_RESTRICT c2, std::uint8_t* HWY_RESTRICT out, int width, int chroma_double)
{
    const hn::ScalableTag<std::uint8_t> d;
    const hn::Half<decltype(d)> dh;
    const hn::RepartitionToWide<decltype(d)> d16;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    if (chroma_double) {
        // Each chroma byte widened to 16 bits and multiplied by 0x0101 is the byte twice.
        const auto dup = [&](const std::uint8_t* p) {
            return hn::BitCast(d, hn::Mul(hn::PromoteTo(d16, hn::LoadU(dh, p)), hn::Set(d16, 0x0101)));
        };
        for (; x + n <= width; x += n)
            hn::StoreInterleaved3(hn::LoadU(d, c0 + x), dup(c1 + x / 2), dup(c2 + x / 2), d, out + 3 * x);
    } else {
        for (; x + n <= width; x += n)
            hn::StoreInterleaved3(hn::LoadU(d, c0 + x), hn::LoadU(d, c1 + x), hn::LoadU(d, c2 + x), d, out + 3 * x);
    }
    const int sh = chroma_double ? 1 : 0;
    for (; x < width; ++x) {
        out[3 * x] = c0[x];
        out[3 * x + 1] = c1[x >> sh];
        out[3 * x + 2] = c2[x >> sh];
    }
}

// Instruction sets with 16 16-bit lanes and the pairwise multiply-add.
#define JPC_MADD_MCU (JPC_PAIRWISE_MADD && HWY_TARGET <= HWY_AVX2)

#if JPC_MADD_MCU
// The MCU routines with 16-bit lanes, 16 pixels per vector: every product is a pairwise multiply-add
// into 32 bits (0.587 split as 0.337 + 0.25, so that each factor fits 16 bits) or a shift, which gives
// the scalar form's sums exactly; the pack after the shift puts the pixels back in order.
template <bool Convert, class D16, class V = hn::Vec<D16>>
HWY_INLINE void ycc_madd(D16 d16, V r, V g, V b, V& y, V& cb, V& cr)
{
    using namespace jpc_scalar;
    if constexpr (!Convert) {
        y = r;
        cb = g;
        cr = b;
    } else {
        const hn::Repartition<std::int32_t, D16> d32;
        const auto pair = [&](std::int32_t lo, std::int32_t hi) {
            return hn::BitCast(d16, hn::Set(d32, static_cast<std::int32_t>((static_cast<std::uint32_t>(hi) << 16) |
                                                                           (static_cast<std::uint32_t>(lo) & 0xFFFF))));
        };
        // Two interleavings serve all three: (r, g) and (b, g) pairs; the 0.5 x b of Cb and 0.5 x r of Cr
        // are the pairs' low halves shifted to 2^15.
        const auto rg_lo = hn::BitCast(d32, hn::InterleaveLower(d16, r, g)), rg_hi = hn::BitCast(d32, hn::InterleaveUpper(d16, r, g));
        const auto bg_lo = hn::BitCast(d32, hn::InterleaveLower(d16, b, g)), bg_hi = hn::BitCast(d32, hn::InterleaveUpper(d16, b, g));
        const auto madd = [&](hn::Vec<decltype(d32)> x, V k, hn::Vec<decltype(d32)> acc) {
            auto unused = hn::Zero(d32);
            return hn::ReorderWidenMulAccumulate(d32, hn::BitCast(d16, x), k, acc, unused);
        };
        const auto half_of_low = [&](hn::Vec<decltype(d32)> x) { return hn::ShiftRight<1>(hn::ShiftLeft<16>(x)); };
        const auto out = [&](hn::Vec<decltype(d32)> lo, hn::Vec<decltype(d32)> hi) {
            return hn::ReorderDemote2To(d16, hn::ShiftRight<16>(lo), hn::ShiftRight<16>(hi));
        };
        const auto half = hn::Set(d32, kHalf), offset = hn::Set(d32, kChromaOffset);
        const V ky_rg = pair(kYR, kYG - (1 << 14)), ky_bg = pair(kYB, 1 << 14);
        y = out(madd(bg_lo, ky_bg, madd(rg_lo, ky_rg, half)), madd(bg_hi, ky_bg, madd(rg_hi, ky_rg, half)));
        const V kcb = pair(-kCbR, -kCbG), kcr = pair(-kCrB, -kCrG);
        cb = out(madd(rg_lo, kcb, hn::Add(half_of_low(bg_lo), offset)), madd(rg_hi, kcb, hn::Add(half_of_low(bg_hi), offset)));
        cr = out(madd(bg_lo, kcr, hn::Add(half_of_low(rg_lo), offset)), madd(bg_hi, kcr, hn::Add(half_of_low(rg_hi), offset)));
    }
}

// Byte shuffles that widen eight 3-byte pixels to 16-bit lanes, per channel: from the pixels' first 16
// bytes (head) and from their last 16 (tail, 8 bytes on); the same in both 128-bit halves.
struct PixelShuffles {
    std::uint8_t head[3][32], tail[3][32];
};

constexpr PixelShuffles make_pixel_shuffles()
{
    PixelShuffles m{};
    for (int c = 0; c < 3; ++c)
        for (int byte = 0; byte < 32; ++byte) {
            const int at = 3 * ((byte % 16) / 2) + c;
            const bool low = byte % 2 == 0;
            m.head[c][byte] = static_cast<std::uint8_t>(low && at < 16 ? at : 0x80);
            m.tail[c][byte] = static_cast<std::uint8_t>(low && at >= 16 ? at - 8 : 0x80);
        }
    return m;
}

alignas(32) inline constexpr PixelShuffles kPixelShuffles = make_pixel_shuffles();

// Eight pixels at lo and eight at hi as 16-bit lanes (lo's in the low half), one vector per channel.
HWY_INLINE void load_pixels16(const std::uint8_t* lo, const std::uint8_t* hi, __m256i* channel)
{
    const __m256i head = jpc_x86::load_halves(lo, hi), tail = jpc_x86::load_halves(lo + 8, hi + 8);
    for (int c = 0; c < 3; ++c)
        channel[c] = _mm256_or_si256(
            _mm256_shuffle_epi8(head, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPixelShuffles.head[c]))),
            _mm256_shuffle_epi8(tail, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPixelShuffles.tail[c]))));
}

// As the scalar MCU routine; H x V luminance blocks, chroma averaged with the alternating bias.
template <bool Convert, int H, int V>
void mcu_madd(const std::uint8_t* HWY_RESTRICT src, std::ptrdiff_t stride, std::int16_t* HWY_RESTRICT y,
              std::int16_t* HWY_RESTRICT cb, std::int16_t* HWY_RESTRICT cr)
{
    const hn::CappedTag<std::int16_t, 16> d16;
    const hn::Half<decltype(d16)> dh;
    const hn::Repartition<std::int32_t, decltype(d16)> d32;
    using Vec = hn::Vec<decltype(d16)>;
    const Vec c128 = hn::Set(d16, 128);
    // Sixteen pixels: row `row` (H = 2), or rows `row` and `row` + 1 side by side (H = 1).
    const auto load = [&](int row, Vec& yy, Vec& b, Vec& r) {
        const std::uint8_t* s = src + row * stride;
        __m256i p[3];
        load_pixels16(s, H == 2 ? s + 24 : s + stride, p);
        ycc_madd<Convert>(d16, Vec{p[0]}, Vec{p[1]}, Vec{p[2]}, yy, b, r);
    };
    if constexpr (H == 1) {
        for (int row = 0; row < 8; row += 2) {
            Vec yy, b, r;
            load(row, yy, b, r);
            hn::StoreU(hn::Sub(yy, c128), d16, y + 8 * row);
            hn::StoreU(hn::Sub(b, c128), d16, cb + 8 * row);
            hn::StoreU(hn::Sub(r, c128), d16, cr + 8 * row);
        }
    } else {
        constexpr int kShift = V == 2 ? 2 : 1;
        const auto ones = hn::Set(d16, 1);
        const auto lane_odd = hn::And(hn::Iota(d32, 0), hn::Set(d32, 1));
        const auto bias = V == 2 ? hn::Add(lane_odd, hn::Set(d32, 1)) : lane_odd;
        const auto c128w = hn::Set(d32, 128);
        for (int crow = 0; crow < 8; ++crow) {
            hn::Vec<decltype(d32)> sb = hn::Zero(d32), sr = hn::Zero(d32);
            for (int sub = 0; sub < V; ++sub) {
                const int row = crow * V + sub;
                Vec yy, b, r;
                load(row, yy, b, r);
                yy = hn::Sub(yy, c128);
                std::int16_t* yb = y + (row >> 3) * 2 * 64 + (row & 7) * 8;
                hn::StoreU(hn::LowerHalf(dh, yy), dh, yb);
                hn::StoreU(hn::UpperHalf(dh, yy), dh, yb + 64);
                // Horizontal pairs summed in place (adjacent lanes), in pixel-pair order.
                auto unused = hn::Zero(d32);
                sb = hn::ReorderWidenMulAccumulate(d32, b, ones, sb, unused);
                sr = hn::ReorderWidenMulAccumulate(d32, r, ones, sr, unused);
            }
            const hn::Rebind<std::int16_t, decltype(d32)> d16n;
            hn::StoreU(hn::DemoteTo(d16n, hn::Sub(hn::ShiftRight<kShift>(hn::Add(sb, bias)), c128w)), d16n, cb + 8 * crow);
            hn::StoreU(hn::DemoteTo(d16n, hn::Sub(hn::ShiftRight<kShift>(hn::Add(sr, bias)), c128w)), d16n, cr + 8 * crow);
        }
    }
}
#endif

#endif // HWY_TARGET != HWY_SCALAR

template <class D>
JpcPrimitiveSet make_set_for()
{
#if HWY_TARGET != HWY_SCALAR
    if constexpr (hn::MaxLanes(D()) >= 8) {
        return JpcPrimitiveSet{
            hwy::TargetName(HWY_TARGET),
#if JPC_ENCODE_KERNELS16
            fdct_quant16,
            fdct_quant2_16,
#else
            fdct_quant<D>,
            fdct_quant2<D>,
#endif
#if JPC_MADD_MCU
            {mcu_madd<true, 1, 1>, mcu_madd<true, 2, 1>, mcu_madd<true, 2, 2>},
            {mcu_madd<false, 1, 1>, mcu_madd<false, 2, 1>, mcu_madd<false, 2, 2>},
#else
            {mcu<true, 1, 1, D>, mcu<true, 2, 1, D>, mcu<true, 2, 2, D>},
            {mcu<false, 1, 1, D>, mcu<false, 2, 1, D>, mcu<false, 2, 2, D>},
#endif
#if JPC_ENCODE_KERNELS16
            zigzag_codes16,
            encode_block16,
            encode_blocks16,
#else
            zigzag_codes,
            encode_block,
            encode_blocks,
#endif
            ycbcr_to_rgb_row,
            ycbcr_to_rgb_row_h2,
#if HWY_TARGET == HWY_AVX2
            ycbcr_to_rgb_interleaved32,
#else
            ycbcr_to_rgb_interleaved,
#endif
#if HWY_TARGET <= HWY_AVX2
            idct_islow16<idct_islow<D>>,
            idct_islow16_2<idct_islow<D>>,
#else
            idct_islow<D>,
            idct_islow2<D>,
#endif
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL || HWY_TARGET == HWY_AVX2
            idct_fast,
#else
            jpc_scalar::idct_fast,
#endif
            interleave3,
            decode_block,
            decode_mcu,
        };
    } else {
        // Too narrow for the 8x8 kernels: the scalar forms, but for YCbCr -> RGB and, where the set has
        // narrower vector forms of them, the inverse DCTs (16-bit accurate, 32-bit fast). The set's name
        // says which forms are its own.
        JpcPrimitiveSet set = jpc_scalar_primitives();
        const char* own = " (YCbCr -> RGB only, the rest scalar)";
        set.ycbcr_to_rgb_row = ycbcr_to_rgb_row;
        set.ycbcr_to_rgb_row_h2 = ycbcr_to_rgb_row_h2;
        set.ycbcr_to_rgb_interleaved = ycbcr_to_rgb_interleaved;
#if HWY_TARGET == HWY_SSE4
        set.idct_fast = idct_fast;
        // With the accurate one below (JPC_IDCT16), both inverse DCTs.
        own = " (inverse DCTs and YCbCr -> RGB only, the rest scalar)";
#endif
#if JPC_IDCT16
        set.idct_islow = idct_islow16<jpc_scalar::idct_islow>;
        set.idct_islow2 = jpc_scalar::idct_pair<idct_islow16<jpc_scalar::idct_islow>>;
#endif
        static const std::string name = std::string(hwy::TargetName(HWY_TARGET)) + own;
        set.name = name.c_str();
        return set;
    }
#else
    JpcPrimitiveSet set = jpc_scalar_primitives();
    set.name = hwy::TargetName(HWY_TARGET);
    return set;
#endif
}

JpcPrimitiveSet make_set()
{
    return make_set_for<hn::CappedTag<std::int32_t, 8>>();
}

} // namespace HWY_NAMESPACE
} // namespace jpc_simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "core/RstSimdSets.h"

namespace {

// Every instruction set compiled in, best first.
constexpr RstCompiledSet<JpcPrimitiveSet> kCompiled[] = {RST_SIMD_COMPILED_SETS(jpc_simd)};

const std::vector<JpcPrimitiveSet>& runnable_sets()
{
    return rst_runnable_sets(kCompiled);
}

} // namespace

int jpc_simd_set_count()
{
    return static_cast<int>(runnable_sets().size());
}

const JpcPrimitiveSet& jpc_simd_set(int i)
{
    return runnable_sets()[static_cast<std::size_t>(i)];
}

#endif // HWY_ONCE
