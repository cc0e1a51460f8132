// Baseline Huffman block decoding (ITU-T T.81 F.2.2) over the bit reader, shared by the scalar
// primitives and every vectorised set. No include guard on purpose: each inclusion defines the decoder
// in the enclosing namespace, so that each instruction set compiles it with its own instructions (the
// variable shifts of the bit buffer gain most from them). Needs <cstdint>, <cstring>,
// tarvel/JpcPrimitives.h and tarvel/JpcTables.h before it.

// Fills acc (holding `bits` valid bits, below 64) with whole bytes at once when the next eight are at
// hand and hold no 0xFF; false (nothing taken) otherwise.
inline bool fill_whole_bytes(JpcBitReader& r, std::uint64_t& acc, int& bits)
{
    if (r.end - r.p < 8 || r.stopped)
        return false;
    std::uint64_t w;
    std::memcpy(&w, r.p, 8);
    const std::uint64_t inv = ~w;
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0)
        return false;
    const int n = (64 - bits) >> 3;
    acc |= (__builtin_bswap64(w) & (~0ull << (64 - 8 * n))) >> bits;
    bits += 8 * n;
    r.p += n;
    return true;
}

// The bit reader's registers, held in locals across a block.
struct Regs {
    std::uint64_t acc;
    int bits;
    int zeros;
};

inline void refill(JpcBitReader& r, Regs& g)
{
    // The common case in line.
    if (fill_whole_bytes(r, g.acc, g.bits))
        return;
    r.acc = g.acc;
    r.bits = g.bits;
    jpc_bit_fill(r);
    g.acc = r.acc;
    g.bits = r.bits;
    g.zeros = r.zeros;
}

inline void skip(Regs& g, int n)
{
    g.acc <<= n;
    g.bits -= n;
}

// A symbol (the caller has filled the registers), -3 or kJpcDataStopped.
inline int symbol(Regs& g, const JpcHuffmanDecodeTable& t)
{
    if (g.bits - g.zeros <= 0)
        return kJpcDataStopped;
    const std::uint16_t e = t.look[g.acc >> (64 - JpcHuffmanDecodeTable::kLookBits)];
    if (e >> 8) {
        skip(g, e >> 8);
        return e & 0xFF;
    }
    for (int len = JpcHuffmanDecodeTable::kLookBits + 1; len <= 16; ++len) {
        const auto code = static_cast<std::int32_t>(g.acc >> (64 - len));
        if (code <= t.maxcode[len]) {
            skip(g, len);
            const std::int32_t i = code + t.valoffset[len];
            return i >= 0 && i < 256 ? t.huffval[i] : -3;
        }
    }
    return -3;
}

inline std::int32_t extend(Regs& g, int n)
{
    if (n == 0)
        return 0;
    const auto v = static_cast<std::int32_t>(g.acc >> (64 - n));
    skip(g, n);
    return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
}

// Decodes one baseline block (see jpc_decode_block).
[[gnu::always_inline]] inline int block_decode(JpcBitReader& r, std::int16_t* block, std::int32_t& dc_predictor,
                        const JpcHuffmanDecodeTable& dc, const JpcHuffmanDecodeTable& ac)
{
    for (int i = 0; i < 64; i += 8)
        std::memset(block + i, 0, 8 * sizeof *block);
    Regs g{r.acc, r.bits, r.zeros};
    int result = 1;
    if (g.bits < 32)
        refill(r, g);
    int s = symbol(g, dc);
    if (s < 0 || s > 15) {
        result = s < 0 ? s : -3;
    } else {
        dc_predictor = static_cast<std::int32_t>(static_cast<std::uint32_t>(dc_predictor) +
                                                 static_cast<std::uint32_t>(extend(g, s)));
        block[0] = static_cast<std::int16_t>(dc_predictor);
        for (int k = 1; k < 64;) {
            if (g.bits < 32)
                refill(r, g);
            const std::int32_t f = ac.fast_ac[g.acc >> (64 - JpcHuffmanDecodeTable::kLookBits)];
            if (f && g.zeros == 0) {
                // The shift by f & 63 is a shift by f (x86 masks the count): no masking between the
                // table load and the next lookahead.
                g.acc <<= f & 63;
                g.bits -= f & 15;
                if (f & 0x40)
                    break;
                k += (f >> 8) & 15;
                if (k > 63) {
                    result = -3;
                    break;
                }
                block[kJpcZigZag[k]] = static_cast<std::int16_t>(f >> 16);
                ++k;
                continue;
            }
            const int rs = symbol(g, ac);
            if (rs < 0) {
                result = rs;
                break;
            }
            const int run = rs >> 4, size = rs & 15;
            if (size == 0) {
                if (run != 15)
                    break;
                k += 16;
                continue;
            }
            k += run;
            if (k > 63) {
                result = -3;
                break;
            }
            block[kJpcZigZag[k]] = static_cast<std::int16_t>(extend(g, size));
            ++k;
        }
    }
    r.acc = g.acc;
    r.bits = g.bits;
    return result;
}

// Decodes the blocks of an MCU one after another (see JpcPrimitiveSet::decode_mcu); the bit reader's
// registers stay in locals from block to block.
inline int mcu_decode(JpcBitReader& r, std::int16_t* blocks, int count, const JpcBlockCoding* coding, int& done)
{
    for (int i = 0; i < count; ++i) {
        const int result = block_decode(r, blocks + 64 * i, *coding[i].dc_predictor, *coding[i].dc, *coding[i].ac);
        if (result != 1) {
            done = i;
            return result;
        }
    }
    done = count;
    return 1;
}
