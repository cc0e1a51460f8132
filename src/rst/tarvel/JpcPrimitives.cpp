/*
 * Scalar JPEG block arithmetic, and the run-time choice between it and the vectorised sets. When
 * encoding, mcu turns pixels into level-shifted blocks, fdct_quant transforms and quantises them
 * in place, and the block coder scans them with zigzag_codes and appends bits to a JpcBitWriter,
 * which jpc_flush_bits empties at the end. When decoding, the inverse DCT yields samples and the
 * row converters turn them into RGB. A quantiser table has to be built by jpc_quant_fwd_table_init
 * before fdct_quant uses it. The one piece of changing shared state is g_chosen, which
 * jpc_primitives reads on each call.
 */
#include "tarvel/JpcPrimitives.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "tarvel/JpcPrimitivesScalar.h"
#include "tarvel/JpcTables.h"

namespace jpc_scalar {

namespace {

// Divides by 2^n, rounding halves up: descale(6, 2) is 8 >> 2 = 2 and descale(-6, 2) is -4 >> 2 =
// -1. n must be at least 1, since the bias shifts by n - 1.
inline std::int32_t descale(std::int32_t x, int n)
{
    return (x + (1 << (n - 1))) >> n;
}

// One 1-D pass over eight values d[0], d[step], ...; `last` selects the final scaling.
template <bool Last>
inline void dct_1d(std::int32_t* d, int step)
{
    // Only the final pass uses kEvenShift; the 0 of the first pass would give descale a negative
    // shift.
    constexpr int kEvenShift = Last ? kPass1Bits : 0;
    // Products carry kConstBits fraction bits. The first pass keeps kPass1Bits of them for
    // precision, and the final pass removes those as well.
    constexpr int kShift = Last ? kConstBits + kPass1Bits : kConstBits - kPass1Bits;
    // All eight inputs are read into sums and differences before any output is stored, which is
    // what lets the pass work in place.
    const std::int32_t tmp0 = d[0] + d[7 * step], tmp7 = d[0] - d[7 * step];
    const std::int32_t tmp1 = d[step] + d[6 * step], tmp6 = d[step] - d[6 * step];
    const std::int32_t tmp2 = d[2 * step] + d[5 * step], tmp5 = d[2 * step] - d[5 * step];
    const std::int32_t tmp3 = d[3 * step] + d[4 * step], tmp4 = d[3 * step] - d[4 * step];

    const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const std::int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    if constexpr (Last) {
        d[0] = descale(tmp10 + tmp11, kEvenShift);
        d[4 * step] = descale(tmp10 - tmp11, kEvenShift);
    } else {
        d[0] = (tmp10 + tmp11) * (1 << kPass1Bits);
        d[4 * step] = (tmp10 - tmp11) * (1 << kPass1Bits);
    }
    // The product z1 is shared by outputs 2 and 6, so this rotation takes three multiplications
    // instead of four.
    const std::int32_t z1 = (tmp12 + tmp13) * kFix_0_541196100;
    d[2 * step] = descale(z1 + tmp13 * kFix_0_765366865, kShift);
    d[6 * step] = descale(z1 - tmp12 * kFix_1_847759065, kShift);

    // z5 feeds both z3o and z4o, and each of the four z sums feeds two outputs, so the odd half
    // needs nine multiplications. The products stay unrounded until descale, so each output is
    // rounded just once.
    const std::int32_t z5 = (tmp4 + tmp5 + tmp6 + tmp7) * kFix_1_175875602;
    const std::int32_t z1o = -(tmp4 + tmp7) * kFix_0_899976223;
    const std::int32_t z2o = -(tmp5 + tmp6) * kFix_2_562915447;
    const std::int32_t z3o = -(tmp4 + tmp6) * kFix_1_961570560 + z5;
    const std::int32_t z4o = -(tmp5 + tmp7) * kFix_0_390180644 + z5;
    d[7 * step] = descale(tmp4 * kFix_0_298631336 + z1o + z3o, kShift);
    d[5 * step] = descale(tmp5 * kFix_2_053119869 + z2o + z4o, kShift);
    d[3 * step] = descale(tmp6 * kFix_3_072711026 + z2o + z3o, kShift);
    d[step] = descale(tmp7 * kFix_1_501321110 + z1o + z4o, kShift);
}

// Works on the magnitude and restores the sign afterwards, so that c and -c quantise alike. With
// divisor 16 and half 8, c = -25 gives (25 + 8) / 16 = 2.06, truncated to 2 and returned as -2.
inline std::int16_t quantise(std::int32_t c, const JpcQuantFwdTable* t, int i)
{
    const std::int32_t a = c < 0 ? -c : c;
    const auto q = static_cast<std::int32_t>(static_cast<float>(a + t->half[i]) * t->reciprocal[i]);
    return static_cast<std::int16_t>(c < 0 ? -q : q);
}

// Level-shifted luminance of the pixel at p, and its chroma for the two down-sampling forms.
struct Ycc {
    int y, cb, cr;
};
template <bool Convert>
inline Ycc ycc_at(const std::uint8_t* p)
{
    if constexpr (Convert)
        return {y_of(p[0], p[1], p[2]), cb_of(p[0], p[1], p[2]), cr_of(p[0], p[1], p[2])};
    else
        return {p[0], p[1], p[2]};
}

// An MCU of h x v luminance blocks (h, v in 1..2) with one chroma block each for Cb and Cr. Chroma is
// averaged over h x v pixels with an alternating bias (1, 2 for four samples; 0, 1 for two) so that
// the rounding has no drift.
template <bool Convert, int H, int V>
void mcu(const std::uint8_t* src, std::ptrdiff_t stride, std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    std::int32_t csum[2][64] = {};
    for (int row = 0; row < 8 * V; ++row) {
        // Each of the 8 x V rows is read for 24 x H bytes, so the caller must supply a whole MCU,
        // with edge pixels already padded.
        const std::uint8_t* s = src + row * stride;
        for (int col = 0; col < 8 * H; ++col) {
            const Ycc p = ycc_at<Convert>(s + 3 * col);
            // For a 16x16 MCU, row 9 and column 10 fall in block 1 * 2 + 1 = 3, at y[192 + 8 + 2].
            // The same pixel adds to chroma cell (9 / 2) * 8 + 10 / 2 = 37.
            const int block = (row >> 3) * H + (col >> 3);
            y[block * 64 + (row & 7) * 8 + (col & 7)] = static_cast<std::int16_t>(p.y - 128);
            const int ci = (row / V) * 8 + col / H;
            csum[0][ci] += p.cb;
            csum[1][ci] += p.cr;
        }
    }
    constexpr int kShift = (H * V == 4) ? 2 : (H * V == 2) ? 1 : 0;
    for (int i = 0; i < 64; ++i) {
        // The bias follows the chroma column, as i & 1 is its parity. A four-sample sum of 42
        // (average 10.5) gives 43 >> 2 = 10 in an even column and 44 >> 2 = 11 in an odd one.
        const int bias = kShift == 0 ? 0 : (kShift == 1 ? (i & 1) : 1 + (i & 1));
        cb[i] = static_cast<std::int16_t>(((csum[0][i] + bias) >> kShift) - 128);
        cr[i] = static_cast<std::int16_t>(((csum[1][i] + bias) >> kShift) - 128);
    }
}

} // namespace

void fdct_quant(std::int16_t* block, const JpcQuantFwdTable* table)
{
    // The passes need 32 bits, as their intermediate values outgrow the 16-bit block.
    std::int32_t d[64];
    for (int i = 0; i < 64; ++i)
        d[i] = block[i];
    // Rows must go first with Last false and columns second with Last true, because the second
    // pass removes the extra scale that the first one leaves in.
    for (int row = 0; row < 8; ++row)
        dct_1d<false>(d + 8 * row, 1);
    for (int col = 0; col < 8; ++col)
        dct_1d<true>(d + col, 8);
    for (int i = 0; i < 64; ++i)
        block[i] = quantise(d[i], table, i);
}

void fdct_quant2(std::int16_t* a, const JpcQuantFwdTable* ta, std::int16_t* b, const JpcQuantFwdTable* tb)
{
    fdct_quant(a, ta);
    fdct_quant(b, tb);
}

void rgb_to_ycbcr_444(const std::uint8_t* s, std::ptrdiff_t st, std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    mcu<true, 1, 1>(s, st, y, cb, cr);
}
// The template arguments are H then V, so 2, 1 reads 16 x 8 pixels and writes two luminance blocks
// at y.
void rgb_to_ycbcr_422(const std::uint8_t* s, std::ptrdiff_t st, std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    mcu<true, 2, 1>(s, st, y, cb, cr);
}
void rgb_to_ycbcr_420(const std::uint8_t* s, std::ptrdiff_t st, std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    mcu<true, 2, 2>(s, st, y, cb, cr);
}
void sample_down_444(const std::uint8_t* s, std::ptrdiff_t st, std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    mcu<false, 1, 1>(s, st, y, cb, cr);
}
void sample_down_422(const std::uint8_t* s, std::ptrdiff_t st, std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    mcu<false, 2, 1>(s, st, y, cb, cr);
}
void sample_down_420(const std::uint8_t* s, std::ptrdiff_t st, std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    mcu<false, 2, 2>(s, st, y, cb, cr);
}

#include "tarvel/JpcBlockCoder-inl.h"

std::uint64_t zigzag_codes(const std::int16_t* block, std::uint32_t* codes)
{
    std::uint64_t mask = 0;
    codes[0] = 0;
    for (int k = 1; k < 64; ++k) {
        const std::int32_t v = block[kJpcZigZag[k]];
        codes[k] = coefficient_code(v);
        // The flag is widened to 64 bits before the shift because k reaches 63. Non-zero values at
        // positions 1 and 5 alone give the mask 0x22.
        mask |= std::uint64_t{v != 0} << k;
    }
    return mask;
}

// The scan is passed as a template argument, which binds the shared block coder to this set's
// zigzag_codes at compile time.
void encode_block(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor, const JpcHuffmanCodes& dc,
                  const JpcHuffmanCodes& ac)
{
    code_block<zigzag_codes>(w, block, dc_predictor, dc, ac);
}

void encode_blocks(JpcBitWriter& w, const std::int16_t* blocks, int count, const JpcBlockEncoding* coding)
{
    code_blocks<zigzag_codes>(w, blocks, count, coding);
}

namespace {

// One AAN butterfly over in[0], in[step], ... (8 fraction bits, truncating products).
inline void aan_1d(const std::int64_t* in, int step, std::int64_t* out, int ostep)
{
    using I64 = std::int64_t;
    const I64 in0 = in[0], in1 = in[step], in2 = in[2 * step], in3 = in[3 * step];
    const I64 in4 = in[4 * step], in5 = in[5 * step], in6 = in[6 * step], in7 = in[7 * step];
    // With only in0 set, the butterfly below would give in0 at all eight outputs, so this shortcut
    // saves work without changing a result.
    if (!in1 && !in2 && !in3 && !in4 && !in5 && !in6 && !in7) {
        for (int i = 0; i < 8; ++i)
            out[i * ostep] = in0;
        return;
    }
    I64 tmp10 = in0 + in4, tmp11 = in0 - in4;
    const I64 tmp13 = in2 + in6;
    I64 tmp12 = (((in2 - in6) * 362) >> 8) - tmp13;
    // These four take the even half's result now, because tmp10, tmp11 and tmp12 are reused for
    // the odd half below.
    const I64 tmp0 = tmp10 + tmp13, tmp3 = tmp10 - tmp13, tmp1 = tmp11 + tmp12, tmp2 = tmp11 - tmp12;
    const I64 z13 = in5 + in3, z10 = in5 - in3, z11 = in1 + in7, z12 = in1 - in7;
    const I64 tmp7 = z11 + z13;
    tmp11 = ((z11 - z13) * 362) >> 8;
    const I64 z5 = ((z10 + z12) * 473) >> 8;
    tmp10 = ((z12 * 277) >> 8) - z5;
    // The negative factor belongs inside the shift, which rounds downwards: for z10 = 1, -669 >> 8
    // is -3, whereas -(669 >> 8) would be -2 and break exactness.
    tmp12 = ((z10 * -669) >> 8) + z5;
    const I64 tmp6 = tmp12 - tmp7, tmp5 = tmp11 - tmp6, tmp4 = tmp10 + tmp5;
    out[0] = tmp0 + tmp7;
    out[ostep] = tmp1 + tmp6;
    out[2 * ostep] = tmp2 + tmp5;
    out[3 * ostep] = tmp3 - tmp4;
    out[4 * ostep] = tmp3 + tmp4;
    out[5 * ostep] = tmp2 - tmp5;
    out[6 * ostep] = tmp1 - tmp6;
    out[7 * ostep] = tmp0 - tmp7;
}

} // namespace

void idct_fast(const std::int16_t* block, const std::int32_t* mult, std::uint8_t* out, std::ptrdiff_t stride)
{
    std::int64_t in[64], ws[64], res[8];
    for (int i = 0; i < 64; ++i)
        in[i] = static_cast<std::int64_t>(block[i]) * mult[i];
    // Columns go first into ws, then rows. If only in[0] is set, to 81920, column 0 of ws fills
    // with it and each row spreads it, so every result is 81920 >> 13 = 10, which is sample 138.
    for (int c = 0; c < 8; ++c)
        aan_1d(in + c, 8, ws + c, 8);
    for (int r = 0; r < 8; ++r) {
        aan_1d(ws + 8 * r, 1, res, 1);
        for (int c = 0; c < 8; ++c)
            out[r * stride + c] = fast_idct_sample(res[c] >> 13);
    }
}

void ycbcr_to_rgb_row(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* rgb,
                      std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        ycbcr_to_rgb_pixel(y[i], cb[i], cr[i], rgb + 3 * i);
}

void ycbcr_to_rgb_row_h2(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* rgb,
                         std::size_t width)
{
    // An odd width still needs a chroma sample for its last pixel: width 5 reads cb[0] to cb[2],
    // so the chroma rows hold (width + 1) / 2 samples.
    for (std::size_t i = 0; i < width; ++i)
        ycbcr_to_rgb_pixel(y[i], cb[i / 2], cr[i / 2], rgb + 3 * i);
}

void ycbcr_to_rgb_interleaved(const std::uint8_t* ycc, std::uint8_t* rgb, std::size_t width)
{
    // Pixel i is written over the same byte offsets it is read from, so converting in place leaves
    // the later pixels intact.
    for (std::size_t i = 0; i < width; ++i)
        ycbcr_to_rgb_pixel(ycc[3 * i], ycc[3 * i + 1], ycc[3 * i + 2], rgb + 3 * i);
}

} // namespace jpc_scalar

int jpc_quant_fwd_table_init(const std::uint8_t zigzag_values[64], JpcQuantFwdTable* table)
{
    // Checked in full before anything is stored, so a failure leaves the table as it was and no
    // division by zero can follow.
    for (int k = 0; k < 64; ++k)
        if (zigzag_values[k] == 0)
            return -2;
    for (int k = 0; k < 64; ++k) {
        // Input index k is in zig-zag order, but all the arrays are filled in natural order, to
        // match the coefficients fdct_quant produces.
        const int i = kJpcZigZag[k];
        const std::int32_t divisor = 8 * zigzag_values[k];
        // Rounded up, so that a quotient that is a whole number never truncates to the one below.
        float r = 1.0f / static_cast<float>(divisor);
        // The double product is exact, as a 24-bit float mantissa times a divisor of at most 2040
        // fits in 53 bits. The test therefore detects any reciprocal that was rounded down.
        if (static_cast<double>(r) * divisor < 1.0)
            r = std::nextafter(r, 1.0f);
        table->reciprocal[i] = r;
        table->half[i] = divisor / 2;
        table->divisor[i] = divisor;
        // n x m / 2^(16 + s) exceeds n / divisor by n (m x divisor - 2^(16 + s)) / (divisor x 2^(16 + s)),
        // below n / 2^(16 + s) < 2^-(s + 1) <= 1 / divisor for n < 2^15: never up to the next whole
        // quotient. m < 2^16 as 2^s < divisor.
        const auto u = static_cast<unsigned>(divisor);
        // Divisor 24 gives s = 4, reciprocal16 = 43691 and scale16 = 4096; n = 100 then goes to 66
        // and on to 4, which is 100 / 24. Divisor 128 gives s = 6 and reciprocal16 = 32768, where
        // s = 7 would need 65536, too large for 16 bits.
        const int s = std::bit_width(u) - 1 - (std::has_single_bit(u) ? 1 : 0);
        table->half16[i] = static_cast<std::uint16_t>(divisor / 2);
        table->reciprocal16[i] = static_cast<std::uint16_t>(((std::uint32_t{1} << (16 + s)) + divisor - 1) / divisor);
        table->scale16[i] = static_cast<std::uint16_t>(1u << (16 - s));
    }
    return 0;
}

// ---- Huffman block coding ----

void jpc_encode_block(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor,
                      const JpcHuffmanCodes& dc, const JpcHuffmanCodes& ac)
{
    jpc_primitives().encode_block(w, block, dc_predictor, dc, ac);
}

// Codes with the given set whatever g_chosen holds, so a particular set can be exercised on its
// own.
void jpc_encode_block(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor,
                      const JpcHuffmanCodes& dc, const JpcHuffmanCodes& ac, const JpcPrimitiveSet& set)
{
    set.encode_block(w, block, dc_predictor, dc, ac);
}

void jpc_flush_bits(JpcBitWriter& w)
{
    const int used = 64 - w.free;
    if (used > 0) {
        // Zero when the bits already end on a byte boundary. Three pending bits 101 take five
        // 1-bits and become the single byte 0xBF.
        const int pad = (8 - used % 8) % 8;
        std::uint64_t acc = (w.acc << pad) | ((std::uint64_t{1} << pad) - 1);
        const int bytes = (used + pad) / 8;
        for (int i = bytes - 1; i >= 0; --i) {
            const auto b = static_cast<std::uint8_t>(acc >> (8 * i));
            *w.out++ = b;
            // Padding can itself complete a 0xFF, so the flushed bytes need the stuffed zero too.
            // Eight pending bytes can thus take 16 bytes of output.
            if (b == 0xFF)
                *w.out++ = 0;
        }
    }
    // Resetting the buffer makes a second flush write nothing, and lets coding go on from a byte
    // boundary.
    w.acc = 0;
    w.free = 64;
}

// ---- dispatch ----

namespace {

// The entries are positional and must follow the member order of JpcPrimitiveSet. Some neighbours
// share a signature, such as the two planar row converters, so swapping them would still compile.
// The inner arrays follow JpcMcuLayout: 444, 422, 420.
const JpcPrimitiveSet kScalarSet = {
    "scalar",
    jpc_scalar::fdct_quant,
    jpc_scalar::fdct_quant2,
    {jpc_scalar::rgb_to_ycbcr_444, jpc_scalar::rgb_to_ycbcr_422, jpc_scalar::rgb_to_ycbcr_420},
    {jpc_scalar::sample_down_444, jpc_scalar::sample_down_422, jpc_scalar::sample_down_420},
    jpc_scalar::zigzag_codes,
    jpc_scalar::encode_block,
    jpc_scalar::encode_blocks,
    jpc_scalar::ycbcr_to_rgb_row,
    jpc_scalar::ycbcr_to_rgb_row_h2,
    jpc_scalar::ycbcr_to_rgb_interleaved,
    jpc_scalar::idct_islow,
    jpc_scalar::idct_pair<jpc_scalar::idct_islow>,
    jpc_scalar::idct_fast,
    jpc_scalar::interleave3,
    jpc_scalar::decode_block,
    jpc_scalar::decode_mcu,
};

// Written once by the first rst_ipp_init_once; every writer stores the same set.
std::atomic<const JpcPrimitiveSet*> g_chosen{nullptr};

} // namespace

// The vectorised sets compiled into the library that this processor runs, best first.
int jpc_simd_set_count();
const JpcPrimitiveSet& jpc_simd_set(int i);

const JpcPrimitiveSet& jpc_scalar_primitives()
{
    return kScalarSet;
}

int jpc_primitive_set_count()
{
    return 1 + jpc_simd_set_count();
}

// Index 0 is the scalar set and index 1 the best vectorised one; i must be below
// jpc_primitive_set_count().
const JpcPrimitiveSet& jpc_primitive_set(int i)
{
    return i == 0 ? kScalarSet : jpc_simd_set(i - 1);
}

int rst_ipp_init_once(void*)
{
    // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
    // everything written before it was stored. Threads racing here may both store, which is
    // harmless while they choose the same set.
    if (!g_chosen.load(std::memory_order_acquire))
        g_chosen.store(jpc_simd_set_count() > 0 ? &jpc_simd_set(0) : &kScalarSet, std::memory_order_release);
    return 1;
}

const JpcPrimitiveSet& jpc_primitives()
{
    // The pointer is loaded afresh on each call, so a reference obtained before rst_ipp_init_once
    // stays on the scalar set while later calls return the chosen one.
    const JpcPrimitiveSet* set = g_chosen.load(std::memory_order_acquire);
    return set ? *set : kScalarSet;
}
