// The JPEG codec's block and MCU primitives (ITU-T T.81 operations) and their run-time dispatch.
//
// Each vectorisable primitive has a plain scalar form (the reference) and vectorised forms compiled for
// several instruction sets; rst_ipp_init_once picks one set for the whole library the first time it is
// called, and the codec calls the primitives through jpc_primitives(). The Huffman block coder is scalar
// only. Blocks are 64 signed 16-bit values in natural (row-major) order.
#pragma once

#include <cstddef>
#include <cstdint>

// A component's forward quantiser: per coefficient (natural order) the divisor (8 x the table value, the
// scale the forward DCT leaves), half of it, and its reciprocal rounded up, with which
// trunc((|c| + half) x reciprocal) equals (|c| + half) / divisor for every |c| the DCT produces.
struct JpcQuantFwdTable {
    float reciprocal[64];
    std::int32_t half[64];
    std::int32_t divisor[64];
};

// Quantiser set-up from 64 table values (1..255) in zig-zag order; 0, or -2 for a zero value.
int jpc_quant_fwd_table_init(const std::uint8_t zigzag_values[64], JpcQuantFwdTable* table);

// The vectorisable primitives. MCU sources are interleaved 3-byte pixels with `stride` bytes between rows;
// the outputs are level-shifted blocks (sample - 128): the luminance blocks of the MCU left to right and
// top to bottom at `y` (consecutive blocks of 64), one Cb block, one Cr block.
struct JpcPrimitiveSet {
    const char* name; // the instruction set
    // Forward DCT (integer, 13-bit constants) of one level-shifted block and quantisation, in place.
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
    // A quantised block in zig-zag order; returns the mask of its non-zero AC coefficients (bit k for
    // zig-zag position k, bit 0 clear).
    std::uint64_t (*zigzag)(const std::int16_t* block, std::int16_t* zz);
    // YCbCr -> RGB (JFIF, ITU-T T.871) of one row of `width` pixels from three 8-bit planes into
    // interleaved R, G, B: 16-bit fixed-point products rounded half up, saturated to 0..255 (the
    // rounding of libjpeg's converter, bit for bit). The rows must not overlap.
    void (*ycbcr_to_rgb_row)(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                             std::uint8_t* rgb, std::size_t width);
    // The same conversion on interleaved Y, Cb, Cr pixels into interleaved R, G, B; rgb may be ycc
    // itself (in place) but must not overlap it otherwise.
    void (*ycbcr_to_rgb_interleaved)(const std::uint8_t* ycc, std::uint8_t* rgb, std::size_t width);
};

// Index of the MCU layouts in the arrays above.
enum JpcMcuLayout { JPC_MCU_444 = 0, JPC_MCU_422 = 1, JPC_MCU_420 = 2 };

// Chooses the primitive set once per process by the processor's features (unlocked, like the codec's
// other process-wide choices); later calls do nothing. Returns 1.
int rst_ipp_init_once(void* unused = nullptr);
// The chosen set (the scalar one before rst_ipp_init_once).
const JpcPrimitiveSet& jpc_primitives();

// The scalar reference set, and every set compiled into the library (tests compare each with the
// reference; sets the processor cannot run are left out).
const JpcPrimitiveSet& jpc_scalar_primitives();
int jpc_primitive_set_count();
const JpcPrimitiveSet& jpc_primitive_set(int i);

// Scalar Huffman block coding (T.81 F.1.2) with a 64-bit bit buffer.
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

// Codes one quantised block against the DC predictor (updated to the block's DC value): the DC
// difference, then the AC runs with ZRL and EOB, 0xFF bytes followed by a stuffed 0x00. The set's
// zig-zag primitive orders the coefficients (the chosen set unless one is given).
void jpc_encode_block(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor,
                      const JpcHuffmanCodes& dc, const JpcHuffmanCodes& ac);
void jpc_encode_block(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor,
                      const JpcHuffmanCodes& dc, const JpcHuffmanCodes& ac, const JpcPrimitiveSet& set);
// Writes the remaining bits, the last byte filled with 1-bits; the writer is empty afterwards.
void jpc_flush_bits(JpcBitWriter& w);
