// Scalar decoding primitives of the JPEG codec: the accurate inverse DCT (the reference of the vectorised
// forms), Huffman decoding tables, the bit reader and the baseline block decoder.
#include <cstring>

#include "tarvel/JpcPrimitives.h"
#include "tarvel/JpcPrimitivesScalar.h"
#include "tarvel/JpcTables.h"

namespace jpc_scalar {

namespace {

// 32-bit wrapping arithmetic, as the vector lanes compute it.
inline std::int32_t add(std::int32_t a, std::int32_t b)
{
    // Signed overflow is undefined in C++, so the sum is formed in unsigned arithmetic, where it
    // wraps.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t sub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t mul(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline std::int32_t shl(std::int32_t a, int n)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << n);
}
inline std::int32_t descale(std::int32_t x, int n)
{
    // Adding half of the divisor before the arithmetic shift rounds to nearest, with halves going
    // up: for n = 3, 12 gives 2 and -12 gives -1. n must be at least 1.
    return add(x, 1 << (n - 1)) >> n;
}

// One 1-D inverse pass over in[0], in[step], ... into out[0], out[ostep], ..., results shifted right by
// `shift` with rounding.
inline void idct_1d(const std::int32_t* in, int step, std::int32_t* out, int ostep, int shift)
{
    // The even half uses inputs 0, 2, 4 and 6. The shared product z1 lets inputs 2 and 6 be
    // rotated with three multiplications instead of four.
    std::int32_t z2 = in[2 * step], z3 = in[6 * step];
    std::int32_t z1 = mul(add(z2, z3), kFix_0_541196100);
    std::int32_t tmp2 = add(z1, mul(z3, -kFix_1_847759065));
    std::int32_t tmp3 = add(z1, mul(z2, kFix_0_765366865));
    z2 = in[0];
    z3 = in[4 * step];
    // Inputs 0 and 4 need no multiplication, so they are shifted up to the fixed-point scale that
    // the products already carry.
    std::int32_t tmp0 = shl(add(z2, z3), kConstBits);
    std::int32_t tmp1 = shl(sub(z2, z3), kConstBits);
    const std::int32_t tmp10 = add(tmp0, tmp3), tmp13 = sub(tmp0, tmp3);
    const std::int32_t tmp11 = add(tmp1, tmp2), tmp12 = sub(tmp1, tmp2);

    tmp0 = in[7 * step];
    tmp1 = in[5 * step];
    tmp2 = in[3 * step];
    tmp3 = in[1 * step];
    // These sums need the unscaled odd inputs, so they must be taken before tmp0 to tmp3 are
    // multiplied below.
    z1 = add(tmp0, tmp3);
    z2 = add(tmp1, tmp2);
    z3 = add(tmp0, tmp2);
    std::int32_t z4 = add(tmp1, tmp3);
    const std::int32_t z5 = mul(add(z3, z4), kFix_1_175875602);
    tmp0 = mul(tmp0, kFix_0_298631336);
    tmp1 = mul(tmp1, kFix_2_053119869);
    tmp2 = mul(tmp2, kFix_3_072711026);
    tmp3 = mul(tmp3, kFix_1_501321110);
    z1 = mul(z1, -kFix_0_899976223);
    z2 = mul(z2, -kFix_2_562915447);
    z3 = add(mul(z3, -kFix_1_961570560), z5);
    z4 = add(mul(z4, -kFix_0_390180644), z5);
    tmp0 = add(tmp0, add(z1, z3));
    tmp1 = add(tmp1, add(z2, z4));
    tmp2 = add(tmp2, add(z2, z3));
    tmp3 = add(tmp3, add(z1, z4));

    // Outputs n and 7 - n share one even term, with the odd term added for one and subtracted for
    // the other.
    out[0] = descale(add(tmp10, tmp3), shift);
    out[7 * ostep] = descale(sub(tmp10, tmp3), shift);
    out[1 * ostep] = descale(add(tmp11, tmp2), shift);
    out[6 * ostep] = descale(sub(tmp11, tmp2), shift);
    out[2 * ostep] = descale(add(tmp12, tmp1), shift);
    out[5 * ostep] = descale(sub(tmp12, tmp1), shift);
    out[3 * ostep] = descale(add(tmp13, tmp0), shift);
    out[4 * ostep] = descale(sub(tmp13, tmp0), shift);
}

} // namespace

void idct_islow(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* out, std::ptrdiff_t stride)
{
    // The product of a 16-bit coefficient and a 16-bit quantiser is at most 32768 * 65535 in
    // magnitude, which still fits 32 bits. block and quant must use the same element order.
    std::int32_t in[64], ws[64], res[64];
    for (int i = 0; i < 64; ++i)
        in[i] = block[i] * static_cast<std::int32_t>(quant[i]);
    // The column pass keeps kPass1Bits extra fraction bits, so that rounding here costs little
    // accuracy in the row pass.
    for (int c = 0; c < 8; ++c)
        idct_1d(in + c, 8, ws + c, 8, kConstBits - kPass1Bits);
    // The row pass removes those fraction bits and, with the extra 3, the factor of 8 that the two
    // passes build up. A block with only a DC value of 80 comes out as 10 everywhere.
    for (int r = 0; r < 8; ++r)
        idct_1d(ws + 8 * r, 1, res + 8 * r, 1, kConstBits + kPass1Bits + 3);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // Samples are centred on zero until here; adding 128 moves them to 0..255, so the 10
            // above becomes 138, and anything outside is clamped.
            const std::int32_t v = add(res[8 * r + c], 128);
            out[r * stride + c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

void interleave3(const std::uint8_t* c0, const std::uint8_t* c1, const std::uint8_t* c2, std::uint8_t* out, int width,
                 int chroma_double)
{
    // With doubling, pixels 2 and 3 both read chroma sample 1, and a width of 5 needs three
    // samples in each chroma row.
    const int sh = chroma_double ? 1 : 0;
    for (int x = 0; x < width; ++x) {
        out[3 * x] = c0[x];
        out[3 * x + 1] = c1[x >> sh];
        out[3 * x + 2] = c2[x >> sh];
    }
}

} // namespace jpc_scalar

// Returns the number of symbols, or a negative result. The count is tested before huffval is read,
// so no more than symbol_space entries are touched.
int jpc_huffman_table_check(const std::uint8_t bits[16], const std::uint8_t* huffval, int symbol_space)
{
    int count = 0;
    for (int i = 0; i < 16; ++i)
        count += bits[i];
    if (count > symbol_space)
        return -2;
    for (int i = 0; i < count; ++i)
        if (huffval[i] >= symbol_space)
            return -3;
    // Codes of a length are consecutive; the all-ones code of a length is reserved, so a count that
    // reaches it over-subscribes.
    std::uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        const int n = bits[len - 1];
        // One code of length 1 passes (0 + 1 < 2), but two are refused (0 + 2 >= 2), because the
        // second would be the all-ones code.
        if (n > 0 && code + static_cast<std::uint32_t>(n) >= (1u << len))
            return -3;
        code = (code + static_cast<std::uint32_t>(n)) << 1;
    }
    return count;
}

int jpc_huffman_decode_table_init(const std::uint8_t bits[16], const std::uint8_t* huffval, int symbol_space,
                                  JpcHuffmanDecodeTable* t)
{
    // The check comes before t is touched, so a refused table leaves the old contents in place.
    const int count = jpc_huffman_table_check(bits, huffval, symbol_space);
    if (count < 0)
        return count;
    std::memset(t, 0, sizeof *t);
    std::memcpy(t->huffval, huffval, static_cast<std::size_t>(count));
    std::uint32_t code = 0;
    int k = 0;
    constexpr int kLook = JpcHuffmanDecodeTable::kLookBits;
    for (int len = 1; len <= 16; ++len) {
        const int n = bits[len - 1];
        if (n == 0) {
            // No code is below 0, so -1 makes the length search in symbol() pass over this length.
            // Unlike in JpcHuffmanTable, the index is the length itself.
            t->maxcode[len] = -1;
        } else {
            // Adding this to a code gives its place in huffval. If the first code of a length is 2
            // and its symbol is at 1, the offset is -1 and code 4 finds entry 3.
            t->valoffset[len] = k - static_cast<std::int32_t>(code);
            for (int i = 0; i < n; ++i, ++k, ++code) {
                if (len <= kLook) {
                    const int shift = kLook - len;
                    // Every lookahead that begins with this code gets the same entry; a code two
                    // bits shorter than kLook fills four. Entries left at 0 mark codes longer than
                    // the lookahead.
                    for (std::uint32_t j = code << shift; j < (code + 1) << shift; ++j)
                        t->look[j] = static_cast<std::uint16_t>(len << 8 | huffval[k]);
                }
            }
            t->maxcode[len] = static_cast<std::int32_t>(code - 1);
        }
        code <<= 1;
    }
    // AC tables also get entries that resolve a code together with its value bits in one lookup.
    // Those left at 0 send block_decode to symbol().
    if (symbol_space == 256) {
        for (int i = 0; i < (1 << kLook); ++i) {
            const int len = t->look[i] >> 8, rs = t->look[i] & 0xFF, size = rs & 15;
            if (len == 0)
                continue;
            // The end-of-block symbol carries flag 0x40 and only its code length, as no value bits
            // follow.
            if (rs == 0) {
                t->fast_ac[i] = 0x40 | len;
            } else if (size > 0 && len + size <= kLook) {
                // The value bits come right after the code within the index. With size 3, bits 010
                // give 2, which is below 4 and so means 2 - 8 + 1 = -5, while 101 stays 5.
                const int extra = (i >> (kLook - len - size)) & ((1 << size) - 1);
                const int value = extra < (1 << (size - 1)) ? extra - (1 << size) + 1 : extra;
                // The value sits in the upper half, the zero run from bit 8 and the bits to
                // consume in the low four. block_decode reads the length as f & 15, so kLook must
                // not exceed 15.
                t->fast_ac[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 16) | (rs >> 4) << 8 |
                                (len + size);
            }
        }
    }
    return 1;
}

namespace jpc_scalar {

#include "tarvel/JpcBlockDecoder-inl.h"

// dc_predictor carries the running DC value from one block of a component to the next, so it has
// to persist between calls.
int decode_block(JpcBitReader& r, std::int16_t* block, std::int32_t& dc_predictor, const JpcHuffmanDecodeTable& dc,
                 const JpcHuffmanDecodeTable& ac)
{
    return block_decode(r, block, dc_predictor, dc, ac);
}

// Blocks lie 64 coefficients apart. After a failure, done is the index of the block that failed,
// which is also the number completed before it.
int decode_mcu(JpcBitReader& r, std::int16_t* blocks, int count, const JpcBlockCoding* coding, int& done)
{
    return mcu_decode(r, blocks, count, coding, done);
}

} // namespace jpc_scalar

// Tops up the accumulator, whose next bit is always the highest one. At least 57 bits are held
// afterwards, enough for a 16-bit code and 15 value bits without another fill.
void jpc_bit_fill(JpcBitReader& r)
{
    if (jpc_scalar::fill_whole_bytes(r, r.acc, r.bits))
        return;
    while (r.bits <= 56) {
        if (!r.stopped) {
            // When more returns true it must have left at least one readable byte at p, because
            // that byte is read straight away.
            if (r.p == r.end && !(r.more && r.more(r, r.source))) {
                r.stopped = true;
                continue;
            }
            const std::uint8_t b = *r.p;
            if (b != 0xFF) {
                ++r.p;
                // The byte lands just below the valid bits: with 12 held, it is shifted left by
                // 44.
                r.acc |= static_cast<std::uint64_t>(b) << (56 - r.bits);
                r.bits += 8;
                continue;
            }
            // 0xFF: a stuffed data byte or a marker; fill bytes 0xFF before either are passed over.
            ++r.p;
            int next = -1;
            bool filled = false;
            for (;;) {
                if (r.p == r.end && !(r.more && r.more(r, r.source)))
                    break;
                next = *r.p++;
                if (next != 0xFF)
                    break;
                // Resetting next keeps a run of fill bytes cut off by the end of input from being
                // taken for a marker.
                next = -1;
                filled = true;
            }
            if (next == 0) {
                r.acc |= static_cast<std::uint64_t>(0xFF) << (56 - r.bits);
                r.bits += 8;
                continue;
            }
            r.stopped = true;
            // p already stands past the marker code here. If input ended after the 0xFF, next is
            // -1 and no marker is recorded.
            if (next > 0) {
                r.marker = next;
                r.filled = filled;
            }
            continue;
        }
        // No more data: zero bits, which are not real.
        r.bits += 8;
        // Counting the padding lets symbol() tell real bits from made-up ones: five real bits grow
        // to 61 with zeros at 56, and decoding stops once those five are used.
        r.zeros += 8;
    }
}

void jpc_bit_align(JpcBitReader& r, bool all)
{
    // Bytes enter whole, so the remainder modulo 8 is what is left of a partly read byte: with 61
    // bits held, 5 are dropped.
    const int n = all ? r.bits : (r.bits & 7);
    // Shifting a 64-bit value by 64 is undefined, so a full accumulator is cleared explicitly.
    r.acc = n >= 64 ? 0 : r.acc << n;
    r.bits -= n;
    if (r.zeros > r.bits)
        r.zeros = r.bits;
}

// Does not fill the accumulator, so jpc_bit_fill has to run first. zeros is not copied back
// because symbol() leaves it unchanged.
int jpc_decode_symbol(JpcBitReader& r, const JpcHuffmanDecodeTable& t)
{
    jpc_scalar::Regs g{r.acc, r.bits, r.zeros};
    const int s = jpc_scalar::symbol(g, t);
    r.acc = g.acc;
    r.bits = g.bits;
    return s;
}

int jpc_decode_block(JpcBitReader& r, std::int16_t* block, std::int32_t& dc_predictor,
                     const JpcHuffmanDecodeTable& dc, const JpcHuffmanDecodeTable& ac)
{
    // Uses whichever set jpc_primitives() returns, so this need not end in the scalar decode_block
    // above.
    return jpc_primitives().decode_block(r, block, dc_predictor, dc, ac);
}
