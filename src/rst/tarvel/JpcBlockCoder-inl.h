// Huffman coding of one quantised block (ITU-T T.81 F.1.2) over a 64-bit bit buffer, shared by the
// scalar primitives and every vectorised set. No include guard on purpose: each inclusion defines the
// coder in the enclosing namespace, so that each instruction set compiles it with its own instructions
// (the shifts and bit scans of the bit buffer gain most from them). Needs <bit>, <cstdint>, <cstring>
// and tarvel/JpcPrimitives.h before it.

// The block coder's code of one coefficient (see JpcPrimitiveSet::zigzag_codes), without branches (a
// DC difference's sign, and whether it is 0, are hard to predict).
inline std::uint32_t coefficient_code(std::int32_t v)
{
    const std::int32_t sign = v >> 31;
    const auto a = static_cast<std::uint32_t>((v ^ sign) - sign);
    const int size = 31 - std::countl_zero(a << 1 | 1); // the bit length of a (< 2^31), 0 for 0
    const std::uint32_t bits = static_cast<std::uint32_t>(v + sign) & ((1u << size) - 1);
    return bits << 16 | static_cast<std::uint32_t>(size);
}

inline bool has_ff_byte(std::uint64_t x)
{
    const std::uint64_t n = ~x;
    return ((n - 0x0101010101010101ull) & ~n & 0x8080808080808080ull) != 0;
}

// Writes the 64 bits of acc at out, most significant byte first, stuffing a 0x00 after every 0xFF;
// returns the new end.
inline std::uint8_t* emit_word(std::uint8_t* out, std::uint64_t acc)
{
    if (!has_ff_byte(acc)) {
        const std::uint64_t be = __builtin_bswap64(acc);
        std::memcpy(out, &be, 8);
        return out + 8;
    }
    for (int s = 56; s >= 0; s -= 8) {
        const auto b = static_cast<std::uint8_t>(acc >> s);
        *out++ = b;
        if (b == 0xFF)
            *out++ = 0;
    }
    return out;
}

// The writer's state in locals, so that it stays in registers while a block is coded (stores through
// the byte pointer would otherwise make the compiler reload it for every code).
struct BitSink {
    std::uint64_t acc;
    int free;
    std::uint8_t* out;

    explicit BitSink(const JpcBitWriter& w) : acc(w.acc), free(w.free), out(w.out) {}
    void store(JpcBitWriter& w) const
    {
        w.acc = acc;
        w.free = free;
        w.out = out;
    }
    // Appends the low `size` bits of bits (size 1..32).
    void put(std::uint32_t bits, int size)
    {
        if (size < free) {
            acc = (acc << size) | bits;
            free -= size;
            return;
        }
        const int over = size - free;
        out = emit_word(out, (free == 64 ? 0 : (acc << free)) | (std::uint64_t{bits} >> over));
        acc = bits;
        free = 64 - over;
    }
};

// Codes the block into s against the DC predictor (updated to the block's DC value): the DC difference,
// then the AC runs with ZRL and EOB; ZigzagCodes orders and sizes the AC coefficients.
template <std::uint64_t (*ZigzagCodes)(const std::int16_t*, std::uint32_t*)>
[[gnu::always_inline]] inline void code_block_into(BitSink& s, const std::int16_t* block, std::int32_t& dc_predictor,
                                                   const JpcHuffmanCodes& dc, const JpcHuffmanCodes& ac)
{
    alignas(64) std::uint32_t codes[64];
    std::uint64_t mask = ZigzagCodes(block, codes);
    const std::int32_t diff = block[0] - dc_predictor;
    dc_predictor = block[0];
    const std::uint32_t dcode = coefficient_code(diff);
    const int dsize = static_cast<int>(dcode & 0xFFFF);
    s.put(dc.code[dsize] << dsize | dcode >> 16, dc.size[dsize] + dsize);

    int last = 0;
    while (mask) {
        const int k = std::countr_zero(mask);
        mask &= mask - 1;
        int run = k - last - 1;
        last = k;
        while (run > 15) {
            s.put(ac.code[0xF0], ac.size[0xF0]);
            run -= 16;
        }
        const std::uint32_t c = codes[k];
        const int size = static_cast<int>(c & 0xFFFF);
        const int symbol = run << 4 | size;
        s.put(ac.code[symbol] << size | c >> 16, ac.size[symbol] + size);
    }
    if (last != 63)
        s.put(ac.code[0], ac.size[0]);
}

template <std::uint64_t (*ZigzagCodes)(const std::int16_t*, std::uint32_t*)>
inline void code_block(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor,
                       const JpcHuffmanCodes& dc, const JpcHuffmanCodes& ac)
{
    BitSink s(w);
    code_block_into<ZigzagCodes>(s, block, dc_predictor, dc, ac);
    s.store(w);
}

// Codes `count` blocks in a row, block i at blocks + 64 i with coding[i], the writer kept in registers
// throughout.
template <std::uint64_t (*ZigzagCodes)(const std::int16_t*, std::uint32_t*)>
inline void code_blocks(JpcBitWriter& w, const std::int16_t* blocks, int count, const JpcBlockEncoding* coding)
{
    BitSink s(w);
    for (int i = 0; i < count; ++i)
        code_block_into<ZigzagCodes>(s, blocks + 64 * i, *coding[i].dc_predictor, *coding[i].dc, *coding[i].ac);
    s.store(w);
}
