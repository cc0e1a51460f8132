// A stored page as a packed bitmap in global memory: the 40-byte info header, the palette and the rows
// bottom-up, padded to 4 bytes, in one block that the host owns afterwards; at full size or reduced into
// a box for a preview.
//
// The pipeline is the page's reader, for a preview a reduction (bilevel pages as run lines: nearest
// neighbour to at most 7000 pixels, OR scaling to four times the box, two area reductions by 4; other
// pages by resolution conversion), a colour stage to 1- or 8-bit gray or 8-bit RGB, and for RGB the
// channel reversal to BGR. The info header's size, depth and palette are those of the rows the last
// stage delivers; the resolution is the file's.
#pragma once

#include "RSTHelperFrame.h"

#include "core/InputStorage.h"
#include "core/RstRead.h"

#include <cstdint>
#include <cstring>

struct BITMAPINFOHEADER {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the info header is 40 bytes");

// Movable and zero-initialised.
constexpr std::uint32_t RSTHELPER_DIB_ALLOC_FLAGS = 0x42;

// The DWORD-aligned bytes of a row of `width` pixels of `bits` bits, in 64 bits.
inline std::uint64_t rsthelper_dib_stride(std::uint64_t bits, std::uint64_t width)
{
    return ((bits * width + 31) >> 3) & ~std::uint64_t(3);
}

// Clears what follows the first `used_bits` bits of a row of `stride` bytes: bitmap rows end in zero bits
// whatever the stages left in the bits past the image's width.
inline void rsthelper_clear_row_tail(unsigned char* row, std::uint64_t used_bits, std::uint64_t stride)
{
    std::uint64_t at = used_bits / 8;
    if (at >= stride)
        return;
    if (used_bits % 8 != 0)
        row[at++] &= static_cast<unsigned char>(0xFF00u >> (used_bits % 8));
    std::memset(row + at, 0, std::size_t(stride - at));
}

int _RSTHelperCreateDIB(HGLOBAL* handle, RSTHelperProgressProc progress, const char* path, unsigned max_width,
                        unsigned max_height);
// Fills a zeroed header from the file's description (boundary "_RSTHelperSetBitmapInfoHeader").
int _RSTHelperSetBitmapInfoHeader(BITMAPINFOHEADER& header, InputStorage* storage);
// The pipeline of the bitmap; for a preview the header's width, height, bit count, image size and
// colours used change with it.
RstRead* _RSTHelperCreateDIBReader(BITMAPINFOHEADER& header, InputStorage* storage, unsigned max_width,
                                   unsigned max_height);
// The bilevel reduction from width x height to new_width x new_height, 8-bit rows of 0 and 255.
RstRead* _RSTHelperCreateReduceRstLink(RstRead* reader, unsigned width, unsigned height, unsigned new_width,
                                       unsigned new_height);
// A stage delivering what a bitmap holds: 1- or 8-bit gray or 8-bit RGB. RGB and gray pass (gray of 4
// bits is widened, colormapped images are expanded first), YCbCr becomes RGB, every other colour type
// gray. Null after a report when the result would still be none of these.
RstRead* _RSTHelperTransformColorToDIB(RstRead* reader);
// Sets the header's size, bit count, image size and colours used from what the reader delivers; false when
// it is not a 1-, 8- or 24-bit image or the image size does not fit 32 bits.
bool rsthelper_fit_dib_header(BITMAPINFOHEADER& header, RstRead* reader);
// Header, palette, then the rows bottom-up; 0, or the progress callback's non-zero answer.
int _RSTHelperWriteDIB(unsigned char* block, RSTHelperProgressProc progress, const BITMAPINFOHEADER& header,
                       RstRead* reader);
