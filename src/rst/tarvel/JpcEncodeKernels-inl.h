// The encoder's block kernels in 16-bit lanes for AVX2: forward DCT with quantisation, and the zig-zag
// codes of a block. No include guard on purpose: included once per instruction set from
// JpcPrimitivesSimd.cpp inside its per-target namespace, after fdct_quant<D> (the fallback) and
// code_block. Each gives exactly what its scalar form gives.

#undef JPC_ENCODE_KERNELS16
#if HWY_TARGET == HWY_AVX2
#define JPC_ENCODE_KERNELS16 1

namespace enc16 {

using jpc_x86::factors;
using jpc_x86::Ops;

// Transposes each 8x8 matrix of 16-bit values held as eight vectors (per 128-bit half).
template <class V>
HWY_INLINE void transpose(V* r)
{
    using O = Ops<V>;
    V t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = O::lo16(r[i], r[i + 1]);
        t[i + 1] = O::hi16(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = O::lo32(t[i], t[i + 2]);
        u[i + 1] = O::hi32(t[i], t[i + 2]);
        u[i + 2] = O::lo32(t[i + 1], t[i + 3]);
        u[i + 3] = O::hi32(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[2 * i] = O::lo64(u[i], u[i + 4]);
        r[2 * i + 1] = O::hi64(u[i], u[i + 4]);
    }
}

// One 1-D pass lane by lane over v[0..7], the scalar pass's arithmetic regrouped: each rotated output is
// a sum of products of 16-bit pairs (z5's and z1's shares folded into the factors), summed in 32 bits by
// the pairwise multiply-add, so that it equals the scalar sum. For level-shifted 8-bit samples every
// 16-bit value here, in both passes, lies within -32768..32767 (the largest is tmp10 + tmp11 of the
// second pass: -32768..32640).
template <bool Last, class V>
HWY_INLINE void dct_pass(V* v)
{
    using namespace jpc_scalar;
    using O = Ops<V>;
    constexpr int kShift = Last ? kConstBits + kPass1Bits : kConstBits - kPass1Bits;
    const V tmp0 = O::add16(v[0], v[7]), tmp7 = O::sub16(v[0], v[7]);
    const V tmp1 = O::add16(v[1], v[6]), tmp6 = O::sub16(v[1], v[6]);
    const V tmp2 = O::add16(v[2], v[5]), tmp5 = O::sub16(v[2], v[5]);
    const V tmp3 = O::add16(v[3], v[4]), tmp4 = O::sub16(v[3], v[4]);
    const V tmp10 = O::add16(tmp0, tmp3), tmp13 = O::sub16(tmp0, tmp3);
    const V tmp11 = O::add16(tmp1, tmp2), tmp12 = O::sub16(tmp1, tmp2);
    if constexpr (Last) {
        const V round = O::set16(1 << (kPass1Bits - 1));
        v[0] = O::template sar16<kPass1Bits>(O::add16(O::add16(tmp10, tmp11), round));
        v[4] = O::template sar16<kPass1Bits>(O::add16(O::sub16(tmp10, tmp11), round));
    } else {
        v[0] = O::template shl16<kPass1Bits>(O::add16(tmp10, tmp11));
        v[4] = O::template shl16<kPass1Bits>(O::sub16(tmp10, tmp11));
    }
    const V round = O::set32(1 << (kShift - 1));
    const auto out = [](V lo, V hi) { return O::pack32(O::template sar32<kShift>(lo), O::template sar32<kShift>(hi)); };
    // Outputs 2 and 6: (tmp12, tmp13) x (0.541, 0.541 + 0.765) and (0.541 - 1.848, 0.541).
    const V e_lo = O::lo16(tmp12, tmp13), e_hi = O::hi16(tmp12, tmp13);
    const V k2 = factors<V>(kFix_0_541196100, kFix_0_541196100 + kFix_0_765366865);
    const V k6 = factors<V>(kFix_0_541196100 - kFix_1_847759065, kFix_0_541196100);
    v[2] = out(O::add32(O::madd(e_lo, k2), round), O::add32(O::madd(e_hi, k2), round));
    v[6] = out(O::add32(O::madd(e_lo, k6), round), O::add32(O::madd(e_hi, k6), round));
    // Odd outputs: z3 = tmp4 + tmp6 and z4 = tmp5 + tmp7 carry z5 = (z3 + z4) x 1.176 with their own
    // factors; the rounding goes into their sums.
    const V z3 = O::add16(tmp4, tmp6), z4 = O::add16(tmp5, tmp7);
    const V z_lo = O::lo16(z3, z4), z_hi = O::hi16(z3, z4);
    const V k3 = factors<V>(kFix_1_175875602 - kFix_1_961570560, kFix_1_175875602);
    const V k4 = factors<V>(kFix_1_175875602, kFix_1_175875602 - kFix_0_390180644);
    const V z3_lo = O::add32(O::madd(z_lo, k3), round), z3_hi = O::add32(O::madd(z_hi, k3), round);
    const V z4_lo = O::add32(O::madd(z_lo, k4), round), z4_hi = O::add32(O::madd(z_hi, k4), round);
    const V p47_lo = O::lo16(tmp4, tmp7), p47_hi = O::hi16(tmp4, tmp7);
    const V p56_lo = O::lo16(tmp5, tmp6), p56_hi = O::hi16(tmp5, tmp6);
    const V k7 = factors<V>(kFix_0_298631336 - kFix_0_899976223, -kFix_0_899976223);
    const V k1 = factors<V>(-kFix_0_899976223, kFix_1_501321110 - kFix_0_899976223);
    const V k5 = factors<V>(kFix_2_053119869 - kFix_2_562915447, -kFix_2_562915447);
    const V kk3 = factors<V>(-kFix_2_562915447, kFix_3_072711026 - kFix_2_562915447);
    v[7] = out(O::add32(O::madd(p47_lo, k7), z3_lo), O::add32(O::madd(p47_hi, k7), z3_hi));
    v[1] = out(O::add32(O::madd(p47_lo, k1), z4_lo), O::add32(O::madd(p47_hi, k1), z4_hi));
    v[5] = out(O::add32(O::madd(p56_lo, k5), z4_lo), O::add32(O::madd(p56_hi, k5), z4_hi));
    v[3] = out(O::add32(O::madd(p56_lo, kk3), z3_lo), O::add32(O::madd(p56_hi, kk3), z3_hi));
}

// Whether every value of the eight rows is a level-shifted 8-bit sample (-128..127).
template <class V>
HWY_INLINE bool samples_in_range(const V* v)
{
    using O = Ops<V>;
    const V c128 = O::set16(128);
    V any = O::add16(v[0], c128);
    for (int r = 1; r < 8; ++r)
        any = O::or_(any, O::add16(v[r], c128));
    return O::none_of(any, O::set16(static_cast<std::int16_t>(0xFF00)));
}

// The DCT of the rows v (level-shifted samples) and its quantisation: |c| + half fits 15 bits, and
// (|c| + half) / divisor is the reciprocal's high product scaled down by the second (see
// JpcQuantFwdTable). The quantiser rows come from load(field, r).
template <class V, class Load>
HWY_INLINE void transform(V* v, Load load)
{
    using O = Ops<V>;
    transpose(v);
    dct_pass<false>(v);
    transpose(v);
    dct_pass<true>(v);
    for (int r = 0; r < 8; ++r) {
        const V n = O::add16(O::abs16(v[r]), load(0, r));
        const V q = O::mulhi_u16(O::mulhi_u16(n, load(1, r)), load(2, r));
        v[r] = O::sign16(q, v[r]);
    }
}

HWY_INLINE const std::uint16_t* quant_field(const JpcQuantFwdTable* t, int field)
{
    return field == 0 ? t->half16 : field == 1 ? t->reciprocal16 : t->scale16;
}

} // namespace enc16

void fdct_quant16(std::int16_t* HWY_RESTRICT block, const JpcQuantFwdTable* HWY_RESTRICT table)
{
    __m128i v[8];
    for (int r = 0; r < 8; ++r)
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    if (!enc16::samples_in_range(v)) {
        fdct_quant<hn::CappedTag<std::int32_t, 8>>(block, table);
        return;
    }
    enc16::transform(v, [&](int field, int r) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(enc16::quant_field(table, field) + 8 * r));
    });
    for (int r = 0; r < 8; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), v[r]);
}

// Both blocks in 256-bit vectors, a in the low halves and b in the high ones.
void fdct_quant2_16(std::int16_t* HWY_RESTRICT a, const JpcQuantFwdTable* HWY_RESTRICT ta, std::int16_t* HWY_RESTRICT b,
                    const JpcQuantFwdTable* HWY_RESTRICT tb)
{
    __m256i v[8];
    for (int r = 0; r < 8; ++r)
        v[r] = jpc_x86::load_halves(a + 8 * r, b + 8 * r);
    if (!enc16::samples_in_range(v)) {
        fdct_quant16(a, ta);
        fdct_quant16(b, tb);
        return;
    }
    if (ta == tb) {
        // One table for both: its rows broadcast to both halves (a plain load).
        enc16::transform(v, [&](int field, int r) {
            return _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(enc16::quant_field(ta, field) + 8 * r)));
        });
    } else {
        enc16::transform(v, [&](int field, int r) {
            return jpc_x86::load_halves(enc16::quant_field(ta, field) + 8 * r, enc16::quant_field(tb, field) + 8 * r);
        });
    }
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 8 * r), _mm256_castsi256_si128(v[r]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * r), _mm256_extracti128_si256(v[r], 1));
    }
}

namespace enc16 {

// The zig-zag order as byte shuffles. The block is read as four vectors of two rows (2i in the low half,
// 2i + 1 in the high one) and the same with the halves swapped; output vector j holds zig-zag positions
// 16j + 0..3 and 16j + 8..11 in its low half and 16j + 4..7 and 16j + 12..15 in its high one, so that
// interleaving it with its sizes gives the codes of 16j .. 16j + 15 in order. Each output vector is the
// OR of the shuffles of the sources that hold any of its coefficients.
struct ZigzagShuffles {
    std::uint8_t index[4][8][32];
    bool used[4][8];
};

constexpr int zigzag_position(int j, int byte)
{
    const int half = byte / 16, p = (byte % 16) / 2;
    return 16 * j + (p < 4 ? p : p + 4) + 4 * half;
}

constexpr ZigzagShuffles make_zigzag_shuffles()
{
    ZigzagShuffles z{};
    for (int j = 0; j < 4; ++j)
        for (int s = 0; s < 8; ++s) {
            // Source s < 4: rows 2s, 2s + 1; s >= 4: rows 2(s - 4) + 1, 2(s - 4).
            const int row_lo = s < 4 ? 2 * s : 2 * (s - 4) + 1;
            const int row_hi = s < 4 ? 2 * s + 1 : 2 * (s - 4);
            for (int byte = 0; byte < 32; ++byte) {
                const int natural = kJpcZigZag[zigzag_position(j, byte)];
                const int row = byte < 16 ? row_lo : row_hi;
                if (natural / 8 == row) {
                    z.index[j][s][byte] = static_cast<std::uint8_t>(2 * (natural % 8) + (byte & 1));
                    z.used[j][s] = true;
                } else {
                    z.index[j][s][byte] = 0x80;
                }
            }
        }
    return z;
}

alignas(32) inline constexpr ZigzagShuffles kZigzag = make_zigzag_shuffles();

template <int J, int... S>
HWY_INLINE __m256i zigzag_vector(const __m256i* src, std::integer_sequence<int, S...>)
{
    __m256i acc = _mm256_setzero_si256();
    (
        [&]<int X>() {
            if constexpr (kZigzag.used[J][X])
                acc = _mm256_or_si256(acc, _mm256_shuffle_epi8(src[X], _mm256_load_si256(reinterpret_cast<const __m256i*>(kZigzag.index[J][X]))));
        }.template operator()<S>(),
        ...);
    return acc;
}

// Size categories (bit length of |v|, 0..16) of sixteen coefficients: the bit length of each byte from
// two nibble tables, 8 added to that of a non-zero high byte, the larger of the two bytes.
HWY_INLINE __m256i size_categories(__m256i v)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low_len = _mm256_setr_epi8(0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 0, 1, 2, 2, 3, 3, 3, 3, 4,
                                             4, 4, 4, 4, 4, 4, 4);
    const __m256i high_len = _mm256_setr_epi8(0, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 0, 5, 6, 6, 7, 7, 7, 7,
                                              8, 8, 8, 8, 8, 8, 8, 8);
    const __m256i a = _mm256_abs_epi16(v);
    const __m256i lo = _mm256_shuffle_epi8(low_len, _mm256_and_si256(a, nibble));
    const __m256i hi = _mm256_shuffle_epi8(high_len, _mm256_and_si256(_mm256_srli_epi16(a, 4), nibble));
    __m256i len = _mm256_max_epu8(lo, hi);
    const __m256i zero_byte = _mm256_cmpeq_epi8(len, _mm256_setzero_si256());
    len = _mm256_add_epi8(len, _mm256_andnot_si256(zero_byte, _mm256_set1_epi16(0x0800)));
    return _mm256_max_epi16(_mm256_and_si256(len, _mm256_set1_epi16(0x00FF)), _mm256_srli_epi16(len, 8));
}

// The value bits of sixteen coefficients (v, or v - 1 when negative, masked to the size): the mask
// 2^size - 1 from two byte tables by the size, 16 taken as 15 (for -32768 the bits are the same).
HWY_INLINE __m256i value_bits(__m256i v, __m256i size)
{
    const __m256i mask_lo = _mm256_setr_epi8(0, 1, 3, 7, 15, 31, 63, 127, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 3, 7,
                                             15, 31, 63, 127, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i mask_hi = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 7, 15, 31, 63, 127, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 1, 3, 7, 15, 31, 63, 127);
    const __m256i s = _mm256_min_epi16(size, _mm256_set1_epi16(15));
    const __m256i mask = _mm256_or_si256(_mm256_shuffle_epi8(mask_lo, s), _mm256_slli_epi16(_mm256_shuffle_epi8(mask_hi, s), 8));
    return _mm256_and_si256(_mm256_add_epi16(v, _mm256_srai_epi16(v, 15)), mask);
}

} // namespace enc16

HWY_INLINE std::uint64_t zigzag_codes16(const std::int16_t* HWY_RESTRICT block, std::uint32_t* HWY_RESTRICT codes)
{
    __m256i src[8];
    for (int i = 0; i < 4; ++i) {
        src[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * i));
        src[4 + i] = _mm256_permute4x64_epi64(src[i], 0x4E);
    }
    const auto s = std::make_integer_sequence<int, 8>();
    const __m256i z[4] = {enc16::zigzag_vector<0>(src, s), enc16::zigzag_vector<1>(src, s),
                          enc16::zigzag_vector<2>(src, s), enc16::zigzag_vector<3>(src, s)};
    // Zero flags as bytes: the packs leave 4-coefficient groups in the order 0 2 4 6 | 1 3 5 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i zero = _mm256_setzero_si256();
    std::uint64_t zeros = 0;
    for (int i = 0; i < 2; ++i) {
        const __m256i flags = _mm256_packs_epi16(_mm256_cmpeq_epi16(z[2 * i], zero), _mm256_cmpeq_epi16(z[2 * i + 1], zero));
        zeros |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_permutevar8x32_epi32(flags, order)))}
                 << (32 * i);
    }
    const std::uint64_t nonzero = ~zeros & ~std::uint64_t{1};
    for (int j = 0; j < 4; ++j) {
        __m256i lo = zero, hi = zero;
        // Most blocks end in runs of zeros, whose codes are 0.
        if (j < 2 || ((nonzero >> (16 * j)) & 0xFFFF)) {
            const __m256i size = enc16::size_categories(z[j]);
            const __m256i bits = enc16::value_bits(z[j], size);
            lo = _mm256_unpacklo_epi16(size, bits);
            hi = _mm256_unpackhi_epi16(size, bits);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + 16 * j), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + 16 * j + 8), hi);
    }
    codes[0] = 0;
    return nonzero;
}

void encode_block16(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor, const JpcHuffmanCodes& dc,
                    const JpcHuffmanCodes& ac)
{
    code_block<zigzag_codes16>(w, block, dc_predictor, dc, ac);
}

void encode_blocks16(JpcBitWriter& w, const std::int16_t* blocks, int count, const JpcBlockEncoding* coding)
{
    code_blocks<zigzag_codes16>(w, blocks, count, coding);
}

#else
#define JPC_ENCODE_KERNELS16 0
#endif
