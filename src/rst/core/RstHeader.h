// The description of an image stream handed between stages.
//
// A header carries no stride: an uncoded line is (width x samples x bits + 7) / 8 bytes, samples packed
// back to back, most significant bit first. Copying a header copies the numbers and the colour type and
// shares the colormap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/RstColorType.h"
#include "core/RstColormap.h"
#include "core/RstPtr.h"

class RstRoot;

// The coding of the lines a stage delivers.
enum RstEncodeType : int {
    RST_ENCODE_RAW = 0,
    RST_ENCODE_MH = 1,
    RST_ENCODE_MR = 2,
    RST_ENCODE_MMR = 3,
    RST_ENCODE_JPEG = 4,
    RST_ENCODE_JBIG = 6,
    RST_ENCODE_JBIG_T43 = 7,
    RST_ENCODE_SUN_RLE = 9,
    RST_ENCODE_PACKBITS = 10,
    RST_ENCODE_LZW_GIF = 11,
    RST_ENCODE_LZW_TIFF = 12,
    RST_ENCODE_DEFLATE = 13,
    RST_ENCODE_BMP_RLE = 14,
    RST_ENCODE_RLE = 15,
    RST_ENCODE_RLE_N = 16,
    RST_ENCODE_EDMICS_RLC = 21,
};

class RstHeader {
public:
    RstHeader() = default;
    // Assigned by the stage's own header operation.
    explicit RstHeader(RstRoot& stage);
    explicit RstHeader(RstRoot* stage) : RstHeader(*stage) {}
    RstHeader(const RstHeader& other) { *this = other; }
    RstHeader& operator=(const RstHeader& other);
    virtual ~RstHeader() = default;

    // Shares the given colormap, releasing the old one.
    void set_colormap(const RstColormapPtr& map) { colormap = map; }

    // Bytes of one uncoded line computed in 64 bits; -1 when a field is negative or the line is beyond
    // 64-bit counting.
    std::int64_t line_bytes64() const;
    // The same when it fits an int32 row size, else -1.
    int line_bytes() const;
    // The buffer a reader delivering this header needs per read: 1024 for coded lines, else the uncoded
    // line's bytes (0 when they do not fit an int32 row size).
    int row_bytes() const;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bits_per_sample = 0;
    std::int32_t samples_per_pixel = 0;
    std::int32_t sample_format = 0;
    std::int32_t encode_type = RST_ENCODE_RAW;
    RstColormapPtr colormap;
    RstColorType* color_type = nullptr;
};

// a x b x c for non-negative factors; -1 when a factor is negative or the product exceeds 64-bit counting.
std::int64_t rst_bit_count64(std::int64_t a, std::int64_t b, std::int64_t c);

// (width x samples x bits + 7) / 8 in 64 bits; -1 when a factor is negative or the bits exceed 64-bit
// counting.
std::int64_t rst_line_bytes64(std::int64_t width, std::int64_t samples, std::int64_t bits);

// Fills `bytes` bytes of an uncoded line of `h` with a row that shows nothing: zero bytes (black in RGB
// and gray), except that 8-bit YCbCr pixels are Y 0, Cb 128, Cr 128, so that they too are black once
// converted. Readers deliver such rows after their data failed or ended.
void rst_fill_blank_row(const RstHeader& h, unsigned char* line, std::size_t bytes);

// Base of the per-format header records that readers parse.
class RstPrivateHeader {
public:
    // Deletes the object (nothing on null).
    virtual void release() { delete this; }
    virtual ~RstPrivateHeader() = default;
};
