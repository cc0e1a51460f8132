// The JPEG codec's block and MCU primitives (ITU-T T.81 operations) and their run-time dispatch.
//
// Each vectorisable primitive has a plain scalar form (the reference) and vectorised forms compiled for
// several instruction sets; rst_ipp_init_once picks one set for the whole library the first time it is
// called, and the codec calls the primitives through jpc_primitives(). The Huffman block coder and
// decoder are the same scalar code in every set, compiled with each set's instructions. Blocks are 64
// signed 16-bit values in natural (row-major) order.
#pragma once

#include <cstddef>
#include <cstdint>

// A component's forward quantiser: per coefficient (natural order) the divisor (8 x the table value, the
// scale the forward DCT leaves), half of it, and its reciprocal rounded up, with which
// trunc((|c| + half) x reciprocal) equals (|c| + half) / divisor for every |c| the DCT produces. The
// same in 16 bits: with s = floor(log2(divisor)) (one less for a power of two), reciprocal16 =
// ceil(2^(16 + s) / divisor) and scale16 = 2^(16 - s), ((n x reciprocal16) >> 16) x scale16 >> 16
// equals n / divisor for every n from 0 to 32767.
struct JpcQuantFwdTable {
    float reciprocal[64];
    std::int32_t half[64];
    std::int32_t divisor[64];
    std::uint16_t half16[64];
    std::uint16_t reciprocal16[64];
    std::uint16_t scale16[64];
};

// Quantiser set-up from 64 table values (1..255) in zig-zag order; 0, or -2 for a zero value.
int jpc_quant_fwd_table_init(const std::uint8_t zigzag_values[64], JpcQuantFwdTable* table);

// Huffman block coding (T.81 F.1.2): the codes of a table, and the bit buffer over the coded bytes.
struct JpcHuffmanCodes {
    std::uint32_t code[256]; // code of each symbol
    std::uint8_t size[256];  // its length in bits; 0 for symbols without a code
};

// Byte output of the block coder: `out` must have room for 1024 bytes per block (and 16 at a flush).
struct JpcBitWriter {
    std::uint64_t acc = 0; // bits not yet written, right-aligned
    int free = 64;         // free bits of acc
    std::uint8_t* out = nullptr;
};

// How one block of a batch is coded: its component's DC predictor and Huffman tables.
struct JpcBlockEncoding {
    std::int32_t* dc_predictor;
    const JpcHuffmanCodes* dc;
    const JpcHuffmanCodes* ac;
};

struct JpcBitReader;
struct JpcHuffmanDecodeTable;

// How one block of an MCU is decoded: its component's DC predictor and Huffman tables.
struct JpcBlockCoding {
    std::int32_t* dc_predictor;
    const JpcHuffmanDecodeTable* dc;
    const JpcHuffmanDecodeTable* ac;
};

// The vectorisable primitives. MCU sources are interleaved 3-byte pixels with `stride` bytes between rows;
// the outputs are level-shifted blocks (sample - 128): the luminance blocks of the MCU left to right and
// top to bottom at `y` (consecutive blocks of 64), one Cb block, one Cr block.
struct JpcPrimitiveSet {
    const char* name; // the instruction set; for a set too narrow for the block kernels, which forms are its own
    // Forward DCT (integer, 13-bit constants) of one level-shifted block and quantisation, in place. The
    // encoder's samples are -128..127; sets may take a slower way for other values, with the same result
    // wherever the reference's 32-bit arithmetic does not overflow.
    void (*fdct_quant)(std::int16_t* block, const JpcQuantFwdTable* table);
    // The same for two blocks, each with its own table.
    void (*fdct_quant2)(std::int16_t* a, const JpcQuantFwdTable* table_a, std::int16_t* b,
                        const JpcQuantFwdTable* table_b);
    // RGB -> YCbCr (JFIF) with chroma 1x1 (8x8 MCU), 2x1 (16x8) and 2x2 (16x16) down-sampling.
    void (*rgb_to_ycbcr_mcu[3])(const std::uint8_t* src, std::ptrdiff_t stride, std::int16_t* y,
                                std::int16_t* cb, std::int16_t* cr);
    // The same for pixels that are already Y, Cb, Cr: down-sampling and level shift only.
    void (*sample_down_mcu[3])(const std::uint8_t* src, std::ptrdiff_t stride, std::int16_t* y,
                               std::int16_t* cb, std::int16_t* cr);
    // The AC coefficients of a quantised block in zig-zag order as the block coder takes them: for
    // position k (1..63) the size category (T.81 F.1.2.1.1) in the low 16 bits and the value bits
    // (negative values as v - 1, masked to the size) in the high 16; codes[0] is 0. Returns the mask of
    // the non-zero AC coefficients (bit k for zig-zag position k, bit 0 clear).
    std::uint64_t (*zigzag_codes)(const std::int16_t* block, std::uint32_t* codes);
    // Huffman coding of one quantised block (see jpc_encode_block).
    void (*encode_block)(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor,
                         const JpcHuffmanCodes& dc, const JpcHuffmanCodes& ac);
    // The same for `count` blocks in a row (an MCU or more), block i at blocks + 64 i with coding[i]: the
    // bytes of encode_block on each in turn; `out` must have room for 1024 bytes per block.
    void (*encode_blocks)(JpcBitWriter& w, const std::int16_t* blocks, int count, const JpcBlockEncoding* coding);
    // YCbCr -> RGB (JFIF, ITU-T T.871) of one row of `width` pixels from three 8-bit planes into
    // interleaved R, G, B: 16-bit fixed-point products rounded half up, saturated to 0..255 (the
    // rounding of libjpeg's converter, bit for bit). The rows must not overlap.
    void (*ycbcr_to_rgb_row)(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                             std::uint8_t* rgb, std::size_t width);
    // The same conversion with one Cb and one Cr sample per two pixels (sample x / 2 for pixel x), as the
    // decoder's rows of horizontally halved chroma hold them.
    void (*ycbcr_to_rgb_row_h2)(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                                std::uint8_t* rgb, std::size_t width);
    // The same conversion on interleaved Y, Cb, Cr pixels into interleaved R, G, B; rgb may be ycc
    // itself (in place) but must not overlap it otherwise.
    void (*ycbcr_to_rgb_interleaved)(const std::uint8_t* ycc, std::uint8_t* rgb, std::size_t width);
    // Dequantisation (per coefficient, natural order) and accurate integer inverse DCT (13-bit constants)
    // of one block; the samples (result + 128, clamped to 0..255) go to 8 rows of 8 bytes, `stride` apart.
    // Arithmetic wraps at 32 bits for coefficients no encoder produces.
    void (*idct_islow)(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* out,
                       std::ptrdiff_t stride);
    // The same for two blocks, each with its own table and output (both outputs `stride` apart).
    void (*idct_islow2)(const std::int16_t* a, const std::uint16_t* quant_a, std::uint8_t* out_a,
                        const std::int16_t* b, const std::uint16_t* quant_b, std::uint8_t* out_b,
                        std::ptrdiff_t stride);
    // The fast (AAN) integer inverse DCT of one block, exact in 64-bit arithmetic: each coefficient times
    // its prescaled multiplier (10 fraction bits, natural order), two butterfly passes with 8-bit
    // constants and truncating products, results >> 13. A result v gives the sample v + 128 for v from
    // -128 to 127, 0 below, 255 from 128 to 639 and 0 from 640 on (the codec's range-limit table); the
    // samples go to 8 rows of 8 bytes, `stride` apart.
    void (*idct_fast)(const std::int16_t* block, const std::int32_t* mult, std::uint8_t* out,
                      std::ptrdiff_t stride);
    // Interleaves `width` pixels of three sample rows into 3-byte pixels; with `chroma_double` the second
    // and third rows hold one sample per two pixels (sample x / 2 for pixel x).
    void (*interleave3)(const std::uint8_t* c0, const std::uint8_t* c1, const std::uint8_t* c2, std::uint8_t* out,
                        int width, int chroma_double);
    // Huffman decoding of one baseline block (see jpc_decode_block).
    int (*decode_block)(JpcBitReader& r, std::int16_t* block, std::int32_t& dc_predictor,
                        const JpcHuffmanDecodeTable& dc, const JpcHuffmanDecodeTable& ac);
    // The same for `count` blocks in a row (an MCU), block i into blocks + 64 i with coding[i]: 1 when
    // every block was decoded, else the result of the first one that was not, `done` counting the blocks
    // decoded before it.
    int (*decode_mcu)(JpcBitReader& r, std::int16_t* blocks, int count, const JpcBlockCoding* coding, int& done);
};

// Index of the MCU layouts in the arrays above.
enum JpcMcuLayout { JPC_MCU_444 = 0, JPC_MCU_422 = 1, JPC_MCU_420 = 2 };

// Chooses the primitive set once per process by the processor's features, within the cap of rst_simd_cap
// (unlocked, like the codec's other process-wide choices); later calls do nothing. Returns 1.
int rst_ipp_init_once(void* unused = nullptr);
// The chosen set (the scalar one before rst_ipp_init_once).
const JpcPrimitiveSet& jpc_primitives();

// The scalar reference set, and every set compiled into the library (tests compare each with the
// reference; sets the processor cannot run are left out).
const JpcPrimitiveSet& jpc_scalar_primitives();
int jpc_primitive_set_count();
const JpcPrimitiveSet& jpc_primitive_set(int i);

// Codes one quantised block against the DC predictor (updated to the block's DC value): the DC
// difference, then the AC runs with ZRL and EOB, 0xFF bytes followed by a stuffed 0x00. The block
// coder of a primitive set codes it (the chosen set unless one is given).
void jpc_encode_block(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor,
                      const JpcHuffmanCodes& dc, const JpcHuffmanCodes& ac);
void jpc_encode_block(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor,
                      const JpcHuffmanCodes& dc, const JpcHuffmanCodes& ac, const JpcPrimitiveSet& set);
// Writes the remaining bits, the last byte filled with 1-bits; the writer is empty afterwards.
void jpc_flush_bits(JpcBitWriter& w);

// Decoding form of a Huffman table: a kLookBits-bit lookahead (code length << 8 | symbol, 0 where the prefix
// begins a longer code or no code) and the canonical limits for longer codes (T.81 F.2.2.3).
struct JpcHuffmanDecodeTable {
    static constexpr int kLookBits = 10;
    std::uint16_t look[1 << kLookBits];
    // AC tables: per lookahead index whose code and extra bits fit in it, the coefficient value << 16 |
    // run << 8 | 0x40 for EOB | code and extra bits' length; 0 otherwise. The length alone in the low 6
    // bits lets the decoder shift its buffer by the entry itself.
    std::int32_t fast_ac[1 << kLookBits];
    std::int32_t maxcode[17];   // by length; -1 without codes
    std::int32_t valoffset[17]; // HUFFVAL index of a code = code + valoffset
    std::uint8_t huffval[256];
};

// Whether counts and symbols make a table: the number of symbols when they do, -2 for more symbols than
// the space holds, -3 for a symbol outside it or counts that over-subscribe a length.
int jpc_huffman_table_check(const std::uint8_t bits[16], const std::uint8_t* huffval, int symbol_space);
// Builds the decoding table; 1, or the failure of jpc_huffman_table_check.
int jpc_huffman_decode_table_init(const std::uint8_t bits[16], const std::uint8_t* huffval, int symbol_space,
                                  JpcHuffmanDecodeTable* table);

// Bit reader over entropy-coded bytes: a 64-bit buffer refilled byte by byte, 0xFF 0x00 unstuffed. A marker
// stops the data (it is kept in `marker`); when the data stop or run out, zero bits are supplied and
// counted, and a symbol that would start past the real bits fails.
struct JpcBitReader {
    std::uint64_t acc = 0; // next bits at the top
    int bits = 0;          // valid bits in acc (real ones, then supplied zeros)
    int zeros = 0;         // supplied zero bits: bits - zeros real bits are left (below 0 once zeros were used)
    int marker = 0;        // the marker that stopped the data, 0 without one
    bool filled = false;   // fill bytes 0xFF stood before that marker
    bool stopped = false;  // no more bytes: a marker was met or the data ran out
    const std::uint8_t* p = nullptr;
    const std::uint8_t* end = nullptr;
    // Makes more bytes available in [p, end); false when there are none. Called with p == end.
    bool (*more)(JpcBitReader& r, void* source) = nullptr;
    void* source = nullptr;
};

// Fills the buffer to at least 57 bits (real or supplied).
void jpc_bit_fill(JpcBitReader& r);
// Drops the bits of the current partial byte (all bits when `all`).
void jpc_bit_align(JpcBitReader& r, bool all);

// Results of the block decoders besides 1: the data stopped (a marker or their end) before the block.
inline constexpr int kJpcDataStopped = -9999;

// Decodes one baseline block (T.81 F.2.2): the DC difference added to the predictor, the AC terms stored
// de-zig-zagged into `block` (zeroed first). 1, kJpcDataStopped, or -3 for an invalid code or an index
// beyond 63.
int jpc_decode_block(JpcBitReader& r, std::int16_t* block, std::int32_t& dc_predictor,
                     const JpcHuffmanDecodeTable& dc, const JpcHuffmanDecodeTable& ac);
// One symbol, and the extended value of n extra bits (T.81 F.12); both need jpc_bit_fill before. A
// symbol is -3 for an invalid code, kJpcDataStopped past the real bits.
int jpc_decode_symbol(JpcBitReader& r, const JpcHuffmanDecodeTable& t);
inline std::int32_t jpc_bits_extend(JpcBitReader& r, int n)
{
    if (n == 0)
        return 0;
    const auto v = static_cast<std::int32_t>(r.acc >> (64 - n));
    r.acc <<= n;
    r.bits -= n;
    return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
}
inline std::uint32_t jpc_bits_get(JpcBitReader& r, int n)
{
    if (n == 0)
        return 0;
    const auto v = static_cast<std::uint32_t>(r.acc >> (64 - n));
    r.acc <<= n;
    r.bits -= n;
    return v;
}
