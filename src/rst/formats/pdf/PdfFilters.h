// Decoding stages stacked on a stream's source: ASCIIHex, ASCII85, RunLength, LZW and Flate, the last two
// with the TIFF and PNG predictors. Image codings (DCT, CCITT fax) are not decoded: the filter only records
// the image decoder mode for the object list, and the raw bytes stay for the library's own decoders.
#pragma once

#include "formats/pdf/PdfEngine.h"

struct PdfObject;

// Image decoder modes.
enum PdfDecoderMode : int {
    PDF_DECODER_NONE = 0,
    PDF_DECODER_JPEG = 1,
    PDF_DECODER_G3 = 2,
    PDF_DECODER_G4 = 4,
    PDF_DECODER_G4_ALIGNED = 999
};

// The most bytes one Flate or LZW stream may decode to; a stream that decodes to more fails with
// PDF_ERR_UNSUPPORTED. Content, cross-reference and object streams of image-only pages are far smaller,
// and the limit bounds the time a compression bomb can take.
constexpr std::int64_t PDF_MAX_DECODED_BYTES = std::int64_t{16} << 20;

// Stacks the stage for `name` on the source; unknown names leave the bytes as they are. The stream
// dictionary gives DecodeParms (an array is indexed by `index`).
void pdf_add_filter(PdfSource* src, const char* name, PdfObject* dict, int index);

// The image decoder mode and BlackIs1 (1, 0, or -1 when not given).
void pdf_image_set_decoder(int mode, int black_is1);
int pdf_image_decoder_mode();
int pdf_image_black_is1();

// Clears the decoder mode (at pdf_open).
void pdf_filters_reset();
