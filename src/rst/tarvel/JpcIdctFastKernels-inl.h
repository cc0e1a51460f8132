// The fast inverse DCT (JpcPrimitiveSet::idct_fast) for the x86 sets, one butterfly for all: in 64-bit lanes
// with AVX-512 (one row of the block per vector, exact for every input); for the sets without 64-bit lane
// multiplies in 32-bit lanes, one row of the block per vector with AVX2, half a row with SSE4. Included by
// JpcPrimitivesSimd.cpp inside the per-target namespace, after dc_only and fill_block; defines idct_fast for
// the sets it covers.
//
// The 32-bit lanes give the 64-bit results whenever every value of the transform stays inside 32 bits. Each
// value is a linear combination of the 64 products p_i = coefficient_i x multiplier_i plus the error of
// the truncations before it: the DC product enters every value with weight 1, and never a multiplied
// operand (the products take rows and columns 1, 2, 3, 5, 6 and 7 only); the sum of the AC products'
// weights is at most 128.75 for any value and at most 21,552 / c for the operand of a product by c; the
// truncations add less than 185. Hence:
//  - |p_0| <= 2^29 and every |p_i| <= 2^23 (i > 0): every value, and every product >> 8, is within
//    2^29 + 128.75 x 2^23 + 185 < 2^31; the products are made exact in 64 bits (two 32 x 32 -> 64
//    multiplies per vector) and their bits 8..39 kept;
//  - in addition every |p_i| <= 2^16 (i > 0): an operand times its constant is within 21,552 x 2^16 + 185
//    x 669 < 2^31, so a 32-bit multiply and an arithmetic shift give the product.
// Blocks beyond the first bound go to the scalar reference. The bounds are tested on the products in single
// precision, whose relative error (below 2^-22) the margins above cover.

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL

namespace idct_fast_detail {

inline constexpr float kAcWide = 8388608.0f;  // 2^23
inline constexpr float kAcDirect = 65536.0f;  // 2^16
inline constexpr std::int64_t kDcLimit = std::int64_t{1} << 29;

// Lane-wise 32-bit sums and differences, for both vector widths.
HWY_INLINE __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
HWY_INLINE __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
#if HWY_TARGET == HWY_AVX2
HWY_INLINE __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
HWY_INLINE __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
#endif
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// The AVX-512 sets' transform runs in 64-bit lanes.
HWY_INLINE __m512i add(__m512i a, __m512i b) { return _mm512_add_epi64(a, b); }
HWY_INLINE __m512i sub(__m512i a, __m512i b) { return _mm512_sub_epi64(a, b); }

// (x * c) >> 8 in 64-bit lanes, exact for every input.
struct ExactProduct {
    static HWY_INLINE __m512i apply(__m512i x, int c)
    {
        return _mm512_srai_epi64(_mm512_mullo_epi64(x, _mm512_set1_epi64(c)), 8);
    }
};
#endif

// (x * c) >> 8 for |x| * |c| < 2^31.
struct DirectProduct {
    static HWY_INLINE __m128i apply(__m128i x, int c)
    {
        return _mm_srai_epi32(_mm_mullo_epi32(x, _mm_set1_epi32(c)), 8);
    }
#if HWY_TARGET == HWY_AVX2
    static HWY_INLINE __m256i apply(__m256i x, int c)
    {
        return _mm256_srai_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(c)), 8);
    }
#endif
};

// (x * c) >> 8 when the result fits in 32 bits: the even and odd lanes' 64-bit products, bits 8..39 of each.
struct WideProduct {
    static HWY_INLINE __m128i apply(__m128i x, int c)
    {
        const __m128i vc = _mm_set1_epi32(c);
        const __m128i even = _mm_mul_epi32(x, vc);
        const __m128i odd = _mm_mul_epi32(_mm_shuffle_epi32(x, 0xF5), vc);
        return _mm_blend_epi16(_mm_srli_epi64(even, 8), _mm_slli_epi64(odd, 24), 0xCC);
    }
#if HWY_TARGET == HWY_AVX2
    static HWY_INLINE __m256i apply(__m256i x, int c)
    {
        const __m256i vc = _mm256_set1_epi32(c);
        const __m256i even = _mm256_mul_epi32(x, vc);
        const __m256i odd = _mm256_mul_epi32(_mm256_shuffle_epi32(x, 0xF5), vc);
        return _mm256_blend_epi32(_mm256_srli_epi64(even, 8), _mm256_slli_epi64(odd, 24), 0xAA);
    }
#endif
};

// One butterfly lane by lane over v[0..7] (the scalar aan_1d without its shortcut, which changes nothing).
template <class Product, class V>
HWY_INLINE void butterfly(V* v)
{
    const V tmp10 = add(v[0], v[4]), tmp11 = sub(v[0], v[4]);
    const V tmp13 = add(v[2], v[6]);
    const V tmp12 = sub(Product::apply(sub(v[2], v[6]), 362), tmp13);
    const V tmp0 = add(tmp10, tmp13), tmp3 = sub(tmp10, tmp13);
    const V tmp1 = add(tmp11, tmp12), tmp2 = sub(tmp11, tmp12);
    const V z13 = add(v[5], v[3]), z10 = sub(v[5], v[3]), z11 = add(v[1], v[7]), z12 = sub(v[1], v[7]);
    const V tmp7 = add(z11, z13);
    const V o11 = Product::apply(sub(z11, z13), 362);
    const V z5 = Product::apply(add(z10, z12), 473);
    const V o10 = sub(Product::apply(z12, 277), z5);
    const V o12 = add(Product::apply(z10, -669), z5);
    const V tmp6 = sub(o12, tmp7), tmp5 = sub(o11, tmp6), tmp4 = add(o10, tmp5);
    v[0] = add(tmp0, tmp7);
    v[7] = sub(tmp0, tmp7);
    v[1] = add(tmp1, tmp6);
    v[6] = sub(tmp1, tmp6);
    v[2] = add(tmp2, tmp5);
    v[5] = sub(tmp2, tmp5);
    v[3] = sub(tmp3, tmp4);
    v[4] = add(tmp3, tmp4);
}

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL

HWY_INLINE void transpose8x8_64(__m512i* r)
{
    __m512i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_epi64(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi64(r[i], r[i + 1]);
    }
    // u0, u1: columns (0, 4) and (2, 6) of rows 0-3; u2, u3: (1, 5) and (3, 7); u4..u7 the same of rows 4-7.
    u[0] = _mm512_shuffle_i64x2(t[0], t[2], 0x88);
    u[1] = _mm512_shuffle_i64x2(t[0], t[2], 0xDD);
    u[2] = _mm512_shuffle_i64x2(t[1], t[3], 0x88);
    u[3] = _mm512_shuffle_i64x2(t[1], t[3], 0xDD);
    u[4] = _mm512_shuffle_i64x2(t[4], t[6], 0x88);
    u[5] = _mm512_shuffle_i64x2(t[4], t[6], 0xDD);
    u[6] = _mm512_shuffle_i64x2(t[5], t[7], 0x88);
    u[7] = _mm512_shuffle_i64x2(t[5], t[7], 0xDD);
    r[0] = _mm512_shuffle_i64x2(u[0], u[4], 0x88);
    r[4] = _mm512_shuffle_i64x2(u[0], u[4], 0xDD);
    r[2] = _mm512_shuffle_i64x2(u[1], u[5], 0x88);
    r[6] = _mm512_shuffle_i64x2(u[1], u[5], 0xDD);
    r[1] = _mm512_shuffle_i64x2(u[2], u[6], 0x88);
    r[5] = _mm512_shuffle_i64x2(u[2], u[6], 0xDD);
    r[3] = _mm512_shuffle_i64x2(u[3], u[7], 0x88);
    r[7] = _mm512_shuffle_i64x2(u[3], u[7], 0xDD);
}

} // namespace idct_fast_detail

// In 64-bit lanes (exact, as the scalar form), one row of the block per vector.
void idct_fast(const std::int16_t* HWY_RESTRICT block, const std::int32_t* HWY_RESTRICT mult,
               std::uint8_t* HWY_RESTRICT out, std::ptrdiff_t stride)
{
    // A flat block: every output is the DC term's product >> 13.
    if (dc_only(block)) {
        fill_block(out, stride, jpc_scalar::fast_idct_sample((std::int64_t{block[0]} * mult[0]) >> 13));
        return;
    }
    using namespace idct_fast_detail;
    __m512i v[8];
    for (int r = 0; r < 8; ++r)
        v[r] = _mm512_mullo_epi64(
            _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r))),
            _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mult + 8 * r))));
    butterfly<ExactProduct>(v);
    transpose8x8_64(v);
    butterfly<ExactProduct>(v);
    transpose8x8_64(v);
    const __m512i c128 = _mm512_set1_epi64(128), c255 = _mm512_set1_epi64(255), c639 = _mm512_set1_epi64(639);
    const __m512i zero = _mm512_setzero_si512();
    for (int r = 0; r < 8; ++r) {
        const __m512i x = _mm512_srai_epi64(v[r], 13);
        const __m512i s = _mm512_min_epi64(_mm512_max_epi64(_mm512_add_epi64(x, c128), zero), c255);
        const __m512i kept = _mm512_maskz_mov_epi64(_mm512_cmple_epi64_mask(x, c639), s);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), _mm512_cvtepi64_epi8(kept));
    }
}

#else

#if HWY_TARGET == HWY_AVX2

HWY_INLINE void transpose8x8_32(__m256i* r)
{
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

template <class Product>
HWY_INLINE void transform_and_store(__m256i* v, std::uint8_t* HWY_RESTRICT out, std::ptrdiff_t stride)
{
    butterfly<Product>(v);
    transpose8x8_32(v);
    butterfly<Product>(v);
    transpose8x8_32(v);
    // Sample v + 128 for v (the result >> 13) up to 639, 0 beyond; the packs saturate the rest to 0..255.
    const __m256i c128 = _mm256_set1_epi32(128), c639 = _mm256_set1_epi32(639);
    __m256i s[8];
    for (int r = 0; r < 8; ++r) {
        const __m256i x = _mm256_srai_epi32(v[r], 13);
        s[r] = _mm256_andnot_si256(_mm256_cmpgt_epi32(x, c639), _mm256_add_epi32(x, c128));
    }
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int r = 0; r < 8; r += 4) {
        // Bytes of rows r..r+3 as 4-byte groups r0 r1 r2 r3 (first halves), then the second halves.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(s[r], s[r + 1]), _mm256_packs_epi32(s[r + 2], s[r + 3]));
        const __m256i rows = _mm256_permutevar8x32_epi32(bytes, order);
        const __m128i lo = _mm256_castsi256_si128(rows), hi = _mm256_extracti128_si256(rows, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride), _mm_unpackhi_epi64(lo, lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 2) * stride), hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 3) * stride), _mm_unpackhi_epi64(hi, hi));
    }
}

#else

// The block as 8 rows of a left (columns 0..3) and a right half (4..7).
struct Halves {
    __m128i l[8], r[8];
};

HWY_INLINE void transpose4x4_32(const __m128i* in, __m128i* out)
{
    const __m128i t0 = _mm_unpacklo_epi32(in[0], in[1]), t1 = _mm_unpackhi_epi32(in[0], in[1]);
    const __m128i t2 = _mm_unpacklo_epi32(in[2], in[3]), t3 = _mm_unpackhi_epi32(in[2], in[3]);
    out[0] = _mm_unpacklo_epi64(t0, t2);
    out[1] = _mm_unpackhi_epi64(t0, t2);
    out[2] = _mm_unpacklo_epi64(t1, t3);
    out[3] = _mm_unpackhi_epi64(t1, t3);
}

HWY_INLINE void transpose8x8_32(Halves& h)
{
    Halves t;
    transpose4x4_32(h.l, t.l);
    transpose4x4_32(h.r, t.l + 4);
    transpose4x4_32(h.l + 4, t.r);
    transpose4x4_32(h.r + 4, t.r + 4);
    h = t;
}

template <class Product>
HWY_INLINE void transform_and_store(Halves& h, std::uint8_t* HWY_RESTRICT out, std::ptrdiff_t stride)
{
    butterfly<Product>(h.l);
    butterfly<Product>(h.r);
    transpose8x8_32(h);
    butterfly<Product>(h.l);
    butterfly<Product>(h.r);
    transpose8x8_32(h);
    // As with AVX2: v + 128 up to 639, 0 beyond, the packs saturating the rest to 0..255.
    const __m128i c128 = _mm_set1_epi32(128), c639 = _mm_set1_epi32(639);
    const auto sample = [&](__m128i v) {
        const __m128i x = _mm_srai_epi32(v, 13);
        return _mm_andnot_si128(_mm_cmpgt_epi32(x, c639), _mm_add_epi32(x, c128));
    };
    for (int r = 0; r < 8; r += 2) {
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sample(h.l[r]), sample(h.r[r])),
                                               _mm_packs_epi32(sample(h.l[r + 1]), sample(h.r[r + 1])));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride), _mm_unpackhi_epi64(bytes, bytes));
    }
}

#endif

} // namespace idct_fast_detail

void idct_fast(const std::int16_t* HWY_RESTRICT block, const std::int32_t* HWY_RESTRICT mult,
               std::uint8_t* HWY_RESTRICT out, std::ptrdiff_t stride)
{
    using namespace idct_fast_detail;
    const std::int64_t dc = std::int64_t{block[0]} * mult[0];
    // A flat block: every result is the DC product >> 13.
    if (dc_only(block)) {
        fill_block(out, stride, jpc_scalar::fast_idct_sample(dc >> 13));
        return;
    }
    // The 32-bit products (exact where the bounds hold) and the largest AC product in single precision.
#if HWY_TARGET == HWY_AVX2
    __m256i v[8];
    __m256 largest = _mm256_setzero_ps();
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    for (int r = 0; r < 8; ++r) {
        const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)));
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mult + 8 * r));
        v[r] = _mm256_mullo_epi32(c, m);
        __m256 p = _mm256_and_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(c), _mm256_cvtepi32_ps(m)), magnitude);
        if (r == 0)
            p = _mm256_blend_ps(p, _mm256_setzero_ps(), 1);
        largest = _mm256_max_ps(largest, p);
    }
    const __m128 largest4 = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
#else
    Halves v;
    __m128 largest4 = _mm_setzero_ps();
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        for (int half = 0; half < 2; ++half) {
            const __m128i c = _mm_cvtepi16_epi32(half ? _mm_unpackhi_epi64(row, row) : row);
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mult + 8 * r + 4 * half));
            (half ? v.r : v.l)[r] = _mm_mullo_epi32(c, m);
            __m128 p = _mm_and_ps(_mm_mul_ps(_mm_cvtepi32_ps(c), _mm_cvtepi32_ps(m)), magnitude);
            if (r == 0 && half == 0)
                p = _mm_blend_ps(p, _mm_setzero_ps(), 1);
            largest4 = _mm_max_ps(largest4, p);
        }
    }
#endif
    const int wide = _mm_movemask_ps(_mm_cmpgt_ps(largest4, _mm_set1_ps(kAcWide)));
    if (wide != 0 || dc > kDcLimit || dc < -kDcLimit) {
        jpc_scalar::idct_fast(block, mult, out, stride);
        return;
    }
    if (_mm_movemask_ps(_mm_cmpgt_ps(largest4, _mm_set1_ps(kAcDirect))) == 0)
        transform_and_store<DirectProduct>(v, out, stride);
    else
        transform_and_store<WideProduct>(v, out, stride);
}

#endif

#endif // the 32-bit sets
