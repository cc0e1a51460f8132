// The accurate inverse DCT in 16-bit lanes for x86 instruction sets from SSE4 on, one block in a 128-bit
// vector per row or, from AVX2 on, two blocks in 256-bit vectors (block a in the lower 128 bits, b in the
// upper); it runs faster than the 32-bit form in 512-bit vectors as well.
// No include guard on purpose: included from JpcPrimitivesSimd.cpp inside each instruction set's
// namespace, after idct_islow<D> (the 32-bit form, which the kernels fall back on).
//
// Each 1-D pass multiplies interleaved pairs of rows (0, 4), (2, 6), (1, 5), (3, 7) by pairs of 16-bit
// constants into 32-bit sums (pairwise multiply-add); every output is such a sum of products, equal modulo
// 2^32 to what the 32-bit form computes when its inputs are the same. They are when the dequantised
// coefficients fit 16 bits and the first pass's descaled results do too; the kernels test both (the
// coefficients before, the results after the first pass) and otherwise leave the block to the 32-bit form.
// The second pass's sums stay below 2^31 in magnitude for 16-bit inputs, so its rounding constant may carry
// the sample offset 128 without wrapping.

// JPC_IDCT16: 1 when this instruction set has the 16-bit kernels, else 0; set anew in every set's pass, so
// that no set sees the value of the set compiled before it.
#undef JPC_IDCT16
#if HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define JPC_IDCT16 1

namespace idct16 {

using namespace jpc_scalar;

// The 16-bit constants of one output as the sum of four products (in0..in7 each weighted once).
struct Weights {
    std::int32_t w[8];
};

// Output 0..7 of the 1-D pass as weights of in0..in7, from the 32-bit form's terms.
constexpr Weights weights(int out)
{
    // Even part: tmp10, tmp11, tmp12, tmp13 over in0, in2, in4, in6.
    const std::int32_t c = 1 << kConstBits;
    const std::int32_t e3[4] = {c, kFix_0_541196100 + kFix_0_765366865, c, kFix_0_541196100};  // tmp10
    const std::int32_t e2[4] = {c, kFix_0_541196100, -c, kFix_0_541196100 - kFix_1_847759065}; // tmp11
    // Odd part: tmp3', tmp2', tmp1', tmp0' over in1, in3, in5, in7.
    const std::int32_t z5 = kFix_1_175875602;
    const std::int32_t o3[4] = {kFix_1_501321110 - kFix_0_899976223 - kFix_0_390180644 + z5, z5,
                                -kFix_0_390180644 + z5, -kFix_0_899976223 + z5};
    const std::int32_t o2[4] = {z5, kFix_3_072711026 - kFix_2_562915447 - kFix_1_961570560 + z5,
                                -kFix_2_562915447 + z5, -kFix_1_961570560 + z5};
    const std::int32_t o1[4] = {-kFix_0_390180644 + z5, -kFix_2_562915447 + z5,
                                kFix_2_053119869 - kFix_2_562915447 - kFix_0_390180644 + z5, z5};
    const std::int32_t o0[4] = {-kFix_0_899976223 + z5, -kFix_1_961570560 + z5, z5,
                                kFix_0_298631336 - kFix_0_899976223 - kFix_1_961570560 + z5};
    // out0 = tmp10 + tmp3', out1 = tmp11 + tmp2', out2 = tmp12 + tmp1', out3 = tmp13 + tmp0', out7 - r = the
    // differences; tmp13 and tmp12 are tmp10 and tmp11 with the in2, in6 terms negated.
    const int r = out < 4 ? out : 7 - out;
    const std::int32_t sign = out < 4 ? 1 : -1;
    const std::int32_t* even = r == 0 || r == 3 ? e3 : e2;
    const std::int32_t even_sign = r < 2 ? 1 : -1;
    const std::int32_t* odd = r == 0 ? o3 : r == 1 ? o2 : r == 2 ? o1 : o0;
    return Weights{{even[0], sign * odd[0], even_sign * even[1], sign * odd[1], even[2], sign * odd[2],
                    even_sign * even[3], sign * odd[3]}};
}

constexpr bool weights_fit_and_bound(std::int64_t& bound)
{
    bound = 0;
    for (int o = 0; o < 8; ++o) {
        std::int64_t sum = 0;
        for (const std::int32_t w : weights(o).w) {
            if (w < -32768 || w > 32767)
                return false;
            sum += w < 0 ? -w : w;
        }
        bound = sum > bound ? sum : bound;
    }
    return true;
}

constexpr std::int64_t kSumBound = [] {
    std::int64_t b = 0;
    return weights_fit_and_bound(b) ? b * 32768 : -1;
}();
constexpr int kShift1 = kConstBits - kPass1Bits, kShift2 = kConstBits + kPass1Bits + 3;
// First pass: the rounding constant also adds 2^15 to each result, so that it fits 16 bits exactly when
// the biased value lies in 0..65535.
constexpr std::int32_t kRound1 = (1 << (kShift1 - 1)) + (1 << (15 + kShift1));
// Second pass: rounding and the offset 128 of the samples.
constexpr std::int32_t kRound2 = (1 << (kShift2 - 1)) + (128 << kShift2);
static_assert(kSumBound > 0 && kSumBound + kRound2 < (std::int64_t{1} << 31),
              "16-bit weights whose second-pass sums cannot wrap");

// One 1-D pass over four columns (or rows) held as interleaved pairs: p04 holds (in0, in4) of each, p26,
// p15, p37 likewise; out[0..7] the 32-bit results, (sum + Round) >> Shift.
template <int Shift, std::int32_t Round, class W>
HWY_INLINE void pass(W p04, W p26, W p15, W p37, W* out)
{
    using X = jpc_x86::Ops<W>;
    const auto k = [](std::int32_t lo, std::int32_t hi) { return jpc_x86::factors<W>(lo, hi); };
    constexpr Weights w0 = weights(0), w1 = weights(1), w2 = weights(2), w3 = weights(3);
    const W round = X::set32(Round);
    const W e0 = X::add32(X::madd(p04, k(w0.w[0], w0.w[4])), round);
    const W e1 = X::add32(X::madd(p04, k(w1.w[0], w1.w[4])), round);
    const W t3 = X::madd(p26, k(w0.w[2], w0.w[6]));
    const W t2 = X::madd(p26, k(w1.w[2], w1.w[6]));
    const W tmp10 = X::add32(e0, t3), tmp13 = X::sub32(e0, t3);
    const W tmp11 = X::add32(e1, t2), tmp12 = X::sub32(e1, t2);
    const auto odd = [&](const Weights& w) {
        return X::add32(X::madd(p15, k(w.w[1], w.w[5])), X::madd(p37, k(w.w[3], w.w[7])));
    };
    const W o3 = odd(w0), o2 = odd(w1), o1 = odd(w2), o0 = odd(w3);
    out[0] = X::template sar32<Shift>(X::add32(tmp10, o3));
    out[7] = X::template sar32<Shift>(X::sub32(tmp10, o3));
    out[1] = X::template sar32<Shift>(X::add32(tmp11, o2));
    out[6] = X::template sar32<Shift>(X::sub32(tmp11, o2));
    out[2] = X::template sar32<Shift>(X::add32(tmp12, o1));
    out[5] = X::template sar32<Shift>(X::sub32(tmp12, o1));
    out[3] = X::template sar32<Shift>(X::add32(tmp13, o0));
    out[4] = X::template sar32<Shift>(X::sub32(tmp13, o0));
}

// Second pass over four rows given as 4 x 4 pairs (row j's (c, c + 4) in 32-bit lane j of p[c]), and the
// samples of those rows: lane pairs of rows (0, 1) into lo, (2, 3) into hi (8 bytes per row).
template <class W>
HWY_INLINE void rows_out(const W* p, W& lo, W& hi)
{
    using X = jpc_x86::Ops<W>;
    // Rows' pairs (c0, c4), (c1, c5), (c2, c6), (c3, c7) -> per pair the four rows.
    const W t0 = X::lo32(p[0], p[1]), t1 = X::hi32(p[0], p[1]), t2 = X::lo32(p[2], p[3]), t3 = X::hi32(p[2], p[3]);
    W a[8];
    pass<kShift2, kRound2>(X::lo64(t0, t2), X::lo64(t1, t3), X::hi64(t0, t2), X::hi64(t1, t3), a);
    // a[c]: column c of the four rows (already offset by 128). Bytes 4c + r -> 4r + c.
    alignas(16) static constexpr std::uint8_t kRows[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    const W index = X::bytes(kRows);
    const W left = X::shuffle8(X::packus16(X::pack32(a[0], a[1]), X::pack32(a[2], a[3])), index);
    const W right = X::shuffle8(X::packus16(X::pack32(a[4], a[5]), X::pack32(a[6], a[7])), index);
    lo = X::lo32(left, right);
    hi = X::hi32(left, right);
}

// The transform of the coefficient rows c[0..7] with quantisers q[0..7] into the samples of rows (0, 1),
// (2, 3), (4, 5), (6, 7) in out[0..3]; false (out untouched) when the block needs the 32-bit form.
template <class W>
HWY_INLINE bool transform(const W* c, const W* q, W* out)
{
    using X = jpc_x86::Ops<W>;
    W v[8];
    W bad = X::set32(0), qs = X::set32(0);
    for (int r = 0; r < 8; ++r) {
        v[r] = X::mullo16(c[r], q[r]);
        // The product fits 16 bits when its high half is the sign of its low half (quantisers below 2^15).
        bad = X::or_(bad, X::xor_(X::mulhi16(c[r], q[r]), X::template sar16<15>(v[r])));
        qs = X::or_(qs, q[r]);
    }
    if (!X::none_of(bad, bad) || !X::none_of(qs, X::set16(-32768)))
        return false;
    W lo[8], hi[8];
    pass<kShift1, kRound1>(X::lo16(v[0], v[4]), X::lo16(v[2], v[6]), X::lo16(v[1], v[5]), X::lo16(v[3], v[7]), lo);
    pass<kShift1, kRound1>(X::hi16(v[0], v[4]), X::hi16(v[2], v[6]), X::hi16(v[1], v[5]), X::hi16(v[3], v[7]), hi);
    W all = X::set32(0);
    for (int r = 0; r < 8; ++r)
        all = X::or_(all, X::or_(lo[r], hi[r]));
    if (!X::none_of(all, X::set32(static_cast<std::int32_t>(0xFFFF0000u))))
        return false;
    // Row r's pairs (c, c + 4), the bias 2^15 taken off again.
    const W flip = X::set16(-32768);
    W p[8];
    for (int r = 0; r < 8; ++r)
        p[r] = X::xor_(X::join16(lo[r], hi[r]), flip);
    rows_out(p, out[0], out[1]);
    rows_out(p + 4, out[2], out[3]);
    return true;
}

HWY_INLINE void store_rows(__m128i rows, std::uint8_t* HWY_RESTRICT out, std::ptrdiff_t stride)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rows);
    // movhps: the upper 8 bytes, at any alignment.
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + stride), _mm_castsi128_ps(rows));
}

HWY_INLINE bool block(const std::int16_t* HWY_RESTRICT blk, const std::uint16_t* HWY_RESTRICT quant,
                      std::uint8_t* HWY_RESTRICT out, std::ptrdiff_t stride)
{
    __m128i c[8], q[8], rows[4];
    for (int r = 0; r < 8; ++r) {
        c[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * r));
        q[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * r));
    }
    if (!transform(c, q, rows))
        return false;
    for (int i = 0; i < 4; ++i)
        store_rows(rows[i], out + 2 * i * stride, stride);
    return true;
}

} // namespace idct16

// A flat block (AC terms all 0): both passes reduce to (4 x DC + 16) >> 5, exact for dequantised DC terms
// below 2^15 in magnitude; false for others.
HWY_INLINE bool idct_flat(const std::int16_t* HWY_RESTRICT block, const std::uint16_t* HWY_RESTRICT quant,
                          std::uint8_t* HWY_RESTRICT out, std::ptrdiff_t stride)
{
    const std::int32_t dq = std::int32_t{block[0]} * quant[0];
    if (dq <= -(1 << 15) || dq >= (1 << 15))
        return false;
    fill_block(out, stride, static_cast<unsigned>(std::clamp(((dq * 4 + 16) >> 5) + 128, 0, 255)));
    return true;
}

// One block; blocks outside the 16-bit path's range go to Fallback, the 32-bit form.
template <void (*Fallback)(const std::int16_t*, const std::uint16_t*, std::uint8_t*, std::ptrdiff_t)>
void idct_islow16(const std::int16_t* HWY_RESTRICT block, const std::uint16_t* HWY_RESTRICT quant,
                  std::uint8_t* HWY_RESTRICT out, std::ptrdiff_t stride)
{
    if (!(dc_only(block) ? idct_flat(block, quant, out, stride) : idct16::block(block, quant, out, stride)))
        Fallback(block, quant, out, stride);
}

#if HWY_TARGET <= HWY_AVX2
// Two blocks in 256-bit vectors; when either is flat, or the pair leaves the 16-bit path's range, each goes
// alone.
template <void (*Fallback)(const std::int16_t*, const std::uint16_t*, std::uint8_t*, std::ptrdiff_t)>
void idct_islow16_2(const std::int16_t* HWY_RESTRICT a, const std::uint16_t* HWY_RESTRICT qa,
                    std::uint8_t* HWY_RESTRICT oa, const std::int16_t* HWY_RESTRICT b,
                    const std::uint16_t* HWY_RESTRICT qb, std::uint8_t* HWY_RESTRICT ob, std::ptrdiff_t stride)
{
    __m256i c[8], q[8], rows[4];
    // The AC terms of both blocks: lanes 1..7 of row 0 and all of the other rows.
    __m256i ac = _mm256_andnot_si256(_mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0),
                                     c[0] = jpc_x86::load_halves(a, b));
    q[0] = jpc_x86::load_halves(qa, qb);
    for (int r = 1; r < 8; ++r) {
        c[r] = jpc_x86::load_halves(a + 8 * r, b + 8 * r);
        q[r] = jpc_x86::load_halves(qa + 8 * r, qb + 8 * r);
        ac = _mm256_or_si256(ac, c[r]);
    }
    const __m256i lower = _mm256_setr_epi64x(-1, -1, 0, 0);
    if (_mm256_testz_si256(ac, lower) || _mm256_testc_si256(lower, ac)) {
        idct_islow16<Fallback>(a, qa, oa, stride);
        idct_islow16<Fallback>(b, qb, ob, stride);
        return;
    }
    if (!idct16::transform(c, q, rows)) {
        idct_islow16<Fallback>(a, qa, oa, stride);
        idct_islow16<Fallback>(b, qb, ob, stride);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        idct16::store_rows(_mm256_castsi256_si128(rows[i]), oa + 2 * i * stride, stride);
        idct16::store_rows(_mm256_extracti128_si256(rows[i], 1), ob + 2 * i * stride, stride);
    }
}
#endif

#else
#define JPC_IDCT16 0
#endif

#if HWY_TARGET == HWY_AVX2
// YCbCr -> RGB of interleaved pixels 32 at a time (ycbcr_to_rgb_interleaved's arithmetic): the bytes are
// widened within each 128-bit block (pixels 0-7 and 16-23, then 8-15 and 24-31) and packed back the same
// way, which restores their order. Each group is loaded whole before it is stored (in place allowed).
void ycbcr_to_rgb_interleaved32(const std::uint8_t* ycc, std::uint8_t* rgb, std::size_t width)
{
    const hn::Full256<std::uint8_t> d8;
    const hn::Full256<std::int16_t> d16;
    using V16 = hn::Vec256<std::int16_t>;
    using V8 = hn::Vec256<std::uint8_t>;
    const __m256i zero = _mm256_setzero_si256();
    const auto lower = [&](V8 v) { return V16{_mm256_unpacklo_epi8(v.raw, zero)}; };
    const auto upper = [&](V8 v) { return V16{_mm256_unpackhi_epi8(v.raw, zero)}; };
    const auto pack = [](V16 a, V16 b) { return V8{_mm256_packus_epi16(a.raw, b.raw)}; };
    std::size_t i = 0;
    for (; i + 32 <= width; i += 32) {
        V8 y, cb, cr;
        hn::LoadInterleaved3(d8, ycc + 3 * i, y, cb, cr);
        V16 r0, g0, b0, r1, g1, b1;
        ycbcr_to_rgb_lanes16(d16, lower(y), lower(cb), lower(cr), r0, g0, b0);
        ycbcr_to_rgb_lanes16(d16, upper(y), upper(cb), upper(cr), r1, g1, b1);
        hn::StoreInterleaved3(pack(r0, r1), pack(g0, g1), pack(b0, b1), d8, rgb + 3 * i);
    }
    ycbcr_to_rgb_interleaved(ycc + 3 * i, rgb + 3 * i, width - i);
}
#endif
