// The x86 integer operations of the JPEG kernels in 16- and 32-bit lanes on both vector widths, so that
// one kernel serves a 128-bit vector (one block row) and a 256-bit one (the same row of two blocks, one per
// 128-bit half: every operation here stays within its half). No include guard on purpose: included from
// JpcPrimitivesSimd.cpp inside each instruction set's namespace, before the kernels that use it.

// JPC_X86_LANES: 1 when this instruction set has these operations, else 0; set anew in every set's pass.
#undef JPC_X86_LANES
#if HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define JPC_X86_LANES 1

namespace jpc_x86 {

template <class V>
struct Ops;

template <>
struct Ops<__m128i> {
    using V = __m128i;
    static V set16(std::int16_t x) { return _mm_set1_epi16(x); }
    static V set32(std::int32_t x) { return _mm_set1_epi32(x); }
    // The 16 bytes at p.
    static V bytes(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    template <int N>
    static V shl16(V a) { return _mm_slli_epi16(a, N); }
    template <int N>
    static V sar16(V a) { return _mm_srai_epi16(a, N); }
    static V lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V lo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static V hi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    static V lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static V hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    static V madd(V a, V b) { return _mm_madd_epi16(a, b); }
    static V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    template <int N>
    static V sar32(V a) { return _mm_srai_epi32(a, N); }
    // The low 16 bits of each 32-bit lane of a, then of b.
    static V join16(V a, V b) { return _mm_blend_epi16(a, _mm_slli_epi32(b, 16), 0xAA); }
    static V pack32(V a, V b) { return _mm_packs_epi32(a, b); }
    static V packus16(V a, V b) { return _mm_packus_epi16(a, b); }
    static V shuffle8(V a, V index) { return _mm_shuffle_epi8(a, index); }
    static V abs16(V a) { return _mm_abs_epi16(a); }
    static V sign16(V a, V s) { return _mm_sign_epi16(a, s); }
    static V mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V mulhi16(V a, V b) { return _mm_mulhi_epi16(a, b); }
    static V mulhi_u16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V or_(V a, V b) { return _mm_or_si128(a, b); }
    static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
    static bool none_of(V a, V m) { return _mm_testz_si128(a, m) != 0; }
};

#if HWY_TARGET <= HWY_AVX2
template <>
struct Ops<__m256i> {
    using V = __m256i;
    static V set16(std::int16_t x) { return _mm256_set1_epi16(x); }
    static V set32(std::int32_t x) { return _mm256_set1_epi32(x); }
    // The 16 bytes at p in both halves.
    static V bytes(const std::uint8_t* p)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    template <int N>
    static V shl16(V a) { return _mm256_slli_epi16(a, N); }
    template <int N>
    static V sar16(V a) { return _mm256_srai_epi16(a, N); }
    static V lo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V hi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V lo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static V hi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static V lo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V hi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    template <int N>
    static V sar32(V a) { return _mm256_srai_epi32(a, N); }
    static V join16(V a, V b) { return _mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA); }
    static V pack32(V a, V b) { return _mm256_packs_epi32(a, b); }
    static V packus16(V a, V b) { return _mm256_packus_epi16(a, b); }
    static V shuffle8(V a, V index) { return _mm256_shuffle_epi8(a, index); }
    static V abs16(V a) { return _mm256_abs_epi16(a); }
    static V sign16(V a, V s) { return _mm256_sign_epi16(a, s); }
    static V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V mulhi16(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V mulhi_u16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
    static bool none_of(V a, V m) { return _mm256_testz_si256(a, m) != 0; }
};
#endif

#if HWY_TARGET <= HWY_AVX2
// The 16 bytes at lo in the low half and the 16 at hi in the high one (the same row of two blocks).
HWY_INLINE __m256i load_halves(const void* lo, const void* hi)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(hi)), 1);
}
#endif

// A pair of 16-bit factors for the pairwise multiply-add (lo for the first of each interleaved pair, hi
// for the second).
template <class V>
HWY_INLINE V factors(std::int32_t lo, std::int32_t hi)
{
    return Ops<V>::set32(static_cast<std::int32_t>((static_cast<std::uint32_t>(hi) << 16) |
                                                   (static_cast<std::uint32_t>(lo) & 0xFFFF)));
}

} // namespace jpc_x86

#else
#define JPC_X86_LANES 0
#endif
