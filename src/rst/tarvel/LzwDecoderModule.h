// LZW decoder modules of the Tarvel library: variable-width LZW codes in, rows of 8-bit samples out.
//
// lzw_decoder_new serves two flavours of the same code:
//  - GIF (type 7): codes packed least significant bit first, in data sub-blocks of at most 255 bytes,
//    each preceded by its length; the code width grows when the next free code reaches 2^width;
//  - TIFF (type 1): an unframed byte stream, codes packed as bit_order says (most significant bit first
//    for TIFF), and the width grows one code early (at 2^width - 1).
// Codes are at most 12 bits and the code table holds 4096 entries. When the table is full the decoder
// goes on with the codes it has until a clear code comes (a deferred clear).
//
// The module never reads past the bytes of the current sub-block or past the end of the stream. When
// the data run out, end early or turn bad (a code above the next free code, a first code after a clear
// that is not a root), the row fails with -3, its undecoded rest and every later row are zeros, and
// every later row request fails with -3 as well. The module does not count rows: a caller asks for at
// most the header's height.
#pragma once

#include <cstdint>

#include "tarvel/CmodModule.h"
#include "tarvel/MondrelStream.h"

enum LzwDecoderType : std::int32_t {
    LZW_TYPE_TIFF = 1, // early width change, plain bytes
    LZW_TYPE_GIF = 7,  // length-prefixed sub-blocks, least significant bit first
};

// A decoder of row_count rows of row_bytes bytes from the stream's current position (the stream is not
// owned and must outlive the module). header is copied; its height becomes the row count and its
// colormap pointer is kept, not copied. Codes are read least significant bit first when bit_order is 1
// or type is 7. first_row rows are decoded and dropped before the constructor returns.
//
// Error modules: -2 for first_row < 0, row_count <= 0, a header of height 0, row_bytes < 0, a null
// stream or header, or code_size outside 1..8; -1 when out of memory. A first_row at or past the height
// starts at the last row; the row count is cut to the rows left.
CmodModule* lzw_decoder_new(MondrelStream* stream, int first_row, int row_count, const CmodImageHeader* header,
                            int row_bytes, int code_size, int type, int bit_order);

// Starts a decoder made by lzw_decoder_new over again at its stream's current position, as a new decoder of
// the same rows (first_row 0) would, keeping its memory: nothing of the data decoded before shows in what it
// decodes next. CMOD_OK; -2 for a module that is not such a decoder (an error module).
std::int32_t lzw_decoder_restart(CmodModule* module);
