// GIF decoder module of the Tarvel library: the first image of a GIF file (87a or 89a) as rows of 8-bit
// colour-table indices.
//
// The module parses the file up to its first image descriptor (extensions are skipped whole, so a
// transparent index is delivered as it is), keeps the colour table (the local one when the image has one)
// as three planes of 256 bytes whose entries beyond the file's table are 0, and chains a GIF-flavoured
// LZW decoder module. Interlaced images come out in natural row order: the even rows (passes 1 to 3) are
// decoded into a buffer of height / 2 + 1 rows at the first row request, the odd rows (pass 4) straight
// into the caller's row. The stream is not owned and must outlive the module.
#pragma once

#include <cstdint>

#include "tarvel/CmodModule.h"
#include "tarvel/MondrelStream.h"

// Colour words of a GIF image: two-entry tables are 1-bit gray (entry 0 black) or gray reverse.
constexpr std::int32_t GIF_COLOR_WORD_GRAY = 0x10048;
constexpr std::int32_t GIF_COLOR_WORD_GRAY_REVERSE = 0x10049;
constexpr std::int32_t GIF_COLOR_WORD_INDEXED = 0x80008;

// rows first_row .. first_row + row_count - 1 of the first image, from the stream positioned at the GIF
// signature; first_row and row_count are clipped against the image height. Header callback: {width, row
// count, 0x80008, channel order 0, colour table}. On success the stream stands inside the image data; on
// failure it is set back to where it was and the error module carries the code: -12 not a GIF; -3 an
// unexpected byte between blocks, no colour table, or an LZW minimum code size outside 1..8; -2 no image,
// an image of height 0, or a negative first_row or no rows asked; -1 out of memory.
CmodModule* gif_decoder_module_new(MondrelStream* stream, int first_row, int row_count);

// What gif_probe_header finds, sixteen 32-bit words. The fields after status hold values only when status
// is positive.
struct GifProbeRecord {
    std::int32_t zero;
    std::int32_t status; // 1, or -12 (not a GIF), -3 (malformed), -1 (out of memory)
    std::int32_t reserved2;
    std::int32_t width;
    std::int32_t height;
    std::int32_t color_word; // GIF_COLOR_WORD_*
    std::int32_t reserved6;
    std::int32_t reserved7;
    std::int32_t word8; // 2048
    std::int32_t word9; // 7
    std::int32_t reserved[6];
};
static_assert(sizeof(GifProbeRecord) == 64);

// Parses the header from the stream's current position without decoding and sets the stream back. Null
// when out of memory; release the record with std::free.
GifProbeRecord* gif_probe_header(MondrelStream* stream);
