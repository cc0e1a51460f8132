// Scalar forms of the JPEG primitives, shared by the reference set and by the vectorised sets for the
// parts they leave to plain code (edges, narrow instruction sets). Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/JpcPrimitives.h"

namespace jpc_scalar {

// Fixed-point constants of the forward DCT (13 fractional bits) and of the JFIF colour equations (16).
inline constexpr int kConstBits = 13;
// The first pass leaves its results scaled by 4 for precision and the last pass shifts that out:
// the forward shifts are 13 - 2 = 11, then 13 + 2 = 15. The inverse passes use 11 and 18, the
// extra 3 bits being the 8x8 transform's factor of 8.
inline constexpr int kPass1Bits = 2;
inline constexpr std::int32_t kFix_0_298631336 = 2446;
inline constexpr std::int32_t kFix_0_390180644 = 3196;
inline constexpr std::int32_t kFix_0_541196100 = 4433;
inline constexpr std::int32_t kFix_0_765366865 = 6270;
inline constexpr std::int32_t kFix_0_899976223 = 7373;
inline constexpr std::int32_t kFix_1_175875602 = 9633;
inline constexpr std::int32_t kFix_1_501321110 = 12299;
inline constexpr std::int32_t kFix_1_847759065 = 15137;
inline constexpr std::int32_t kFix_1_961570560 = 16069;
inline constexpr std::int32_t kFix_2_053119869 = 16819;
inline constexpr std::int32_t kFix_2_562915447 = 20995;
inline constexpr std::int32_t kFix_3_072711026 = 25172;

// The three weights sum to exactly 65536, so a grey pixel keeps its value and white gives 255, not
// 256. kYG does not fit a signed 16-bit lane, which is why the 16-bit vector form splits it.
inline constexpr std::int32_t kYR = 19595, kYG = 38470, kYB = 7471;    // 0.299, 0.587, 0.114
// Each pair of subtracted weights sums to 32768, the weight of the remaining channel, so for greys
// the terms cancel and chroma is exactly 128.
inline constexpr std::int32_t kCbR = 11059, kCbG = 21709;              // 0.16874, 0.33126 (B: 0.5)
inline constexpr std::int32_t kCrG = 27439, kCrB = 5329;               // 0.41869, 0.08131 (R: 0.5)
inline constexpr std::int32_t kHalf = 1 << 15;
// The rounding term is one less than a half to keep the maximum in a byte: for pure blue 255 x
// 32768 + kChromaOffset is 2^24 - 1, which shifts to 255, where a full half would give 256.
inline constexpr std::int32_t kChromaOffset = (128 << 16) + kHalf - 1;

// YCbCr -> RGB: 1.402, 0.34414, 0.71414 and 1.772 in 16 fractional bits.
inline constexpr std::int32_t kRCr = 91881, kGCb = 22554, kGCr = 46802, kBCb = 116130;

inline std::uint8_t saturate_u8(int v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline int y_of(int r, int g, int b)
{
    return (kYR * r + kYG * g + kYB * b + kHalf) >> 16;
}
// No clamp is needed for byte inputs: the offset keeps the sum between 65535 (yellow, giving 0)
// and 2^24 - 1 (blue, giving 255).
inline int cb_of(int r, int g, int b)
{
    return (-kCbR * r - kCbG * g + (b << 15) + kChromaOffset) >> 16;
}
inline int cr_of(int r, int g, int b)
{
    return ((r << 15) - kCrG * g - kCrB * b + kChromaOffset) >> 16;
}

void fdct_quant(std::int16_t* block, const JpcQuantFwdTable* table);
void fdct_quant2(std::int16_t* a, const JpcQuantFwdTable* ta, std::int16_t* b, const JpcQuantFwdTable* tb);
void rgb_to_ycbcr_444(const std::uint8_t* src, std::ptrdiff_t stride, std::int16_t* y, std::int16_t* cb,
                      std::int16_t* cr);
void rgb_to_ycbcr_422(const std::uint8_t* src, std::ptrdiff_t stride, std::int16_t* y, std::int16_t* cb,
                      std::int16_t* cr);
// As in the vector form, y receives four consecutive 64-value blocks (left to right, then down)
// and cb and cr one each, all less 128. The chroma bias alternates 1, 2 along a row so that ties
// do not drift one way: a sum of 402 gives 100 in an even column and 101 in an odd one.
void rgb_to_ycbcr_420(const std::uint8_t* src, std::ptrdiff_t stride, std::int16_t* y, std::int16_t* cb,
                      std::int16_t* cr);
void sample_down_444(const std::uint8_t* src, std::ptrdiff_t stride, std::int16_t* y, std::int16_t* cb,
                     std::int16_t* cr);
void sample_down_422(const std::uint8_t* src, std::ptrdiff_t stride, std::int16_t* y, std::int16_t* cb,
                     std::int16_t* cr);
void sample_down_420(const std::uint8_t* src, std::ptrdiff_t stride, std::int16_t* y, std::int16_t* cb,
                     std::int16_t* cr);

// Bit k of the result marks a nonzero coefficient at zig-zag position k; bit 0 stays clear because
// DC is coded apart. A code holds the value bits above a 16-bit size: 5 gives 0x00050003, and -3
// gives 0x00000002.
std::uint64_t zigzag_codes(const std::int16_t* block, std::uint32_t* codes);
// JPEG codes DC as a difference from the previous block of the same component, so each component
// needs its own predictor, carried from call to call.
int decode_block(JpcBitReader& r, std::int16_t* block, std::int32_t& dc_predictor, const JpcHuffmanDecodeTable& dc,
                 const JpcHuffmanDecodeTable& ac);
int decode_mcu(JpcBitReader& r, std::int16_t* blocks, int count, const JpcBlockCoding* coding, int& done);
void encode_block(JpcBitWriter& w, const std::int16_t* block, std::int32_t& dc_predictor, const JpcHuffmanCodes& dc,
                  const JpcHuffmanCodes& ac);
void encode_blocks(JpcBitWriter& w, const std::int16_t* blocks, int count, const JpcBlockEncoding* coding);

// One pixel of the YCbCr -> RGB row primitive.
inline void ycbcr_to_rgb_pixel(int y, int cb, int cr, std::uint8_t* rgb)
{
    cb -= 128;
    cr -= 128;
    rgb[0] = saturate_u8(y + ((kRCr * cr + kHalf) >> 16));
    // Both products are summed before the one rounding, and the vector forms must do the same:
    // offsets cb = 4 and cr = 2 give -3 here, but -2 if rounded apart.
    rgb[1] = saturate_u8(y + ((-kGCb * cb - kGCr * cr + kHalf) >> 16));
    rgb[2] = saturate_u8(y + ((kBCb * cb + kHalf) >> 16));
}
void ycbcr_to_rgb_interleaved(const std::uint8_t* ycc, std::uint8_t* rgb, std::size_t width);
void ycbcr_to_rgb_row(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* rgb,
                      std::size_t width);
// Pixel x uses chroma sample x / 2, so an odd width of 5 reads three samples from each chroma row.
void ycbcr_to_rgb_row_h2(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* rgb,
                         std::size_t width);
void idct_islow(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* out, std::ptrdiff_t stride);
void idct_fast(const std::int16_t* block, const std::int32_t* mult, std::uint8_t* out, std::ptrdiff_t stride);
// Builds the two-block entry of a set from a one-block routine, block a wholly before block b;
// both outputs share one stride.
template <void (*Idct)(const std::int16_t*, const std::uint16_t*, std::uint8_t*, std::ptrdiff_t)>
void idct_pair(const std::int16_t* a, const std::uint16_t* qa, std::uint8_t* oa, const std::int16_t* b,
               const std::uint16_t* qb, std::uint8_t* ob, std::ptrdiff_t stride)
{
    Idct(a, qa, oa, stride);
    Idct(b, qb, ob, stride);
}
// The sample of a fast-IDCT result (see JpcPrimitiveSet::idct_fast).
inline std::uint8_t fast_idct_sample(std::int64_t v)
{
    // Not a plain clamp: 128 to 639 saturate to 255, but from 640 up the result is 0. A vector
    // form has to reproduce that wrap to stay identical.
    return static_cast<std::uint8_t>(v < -128 ? 0 : v <= 127 ? v + 128 : v <= 639 ? 255 : 0);
}
// A nonzero chroma_double makes c1 and c2 half-width rows, each sample serving two pixels; out
// takes 3 x width bytes.
void interleave3(const std::uint8_t* c0, const std::uint8_t* c1, const std::uint8_t* c2, std::uint8_t* out, int width,
                 int chroma_double);

} // namespace jpc_scalar
