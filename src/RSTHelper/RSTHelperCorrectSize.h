// Page-size correction: a stored page cropped and padded to an exact size and written back in place, as
// an MMR TIFF when bilevel (at most 4 bits per pixel) and as a JPEG otherwise.
//
// Negative margins cut columns and rows; a positive left margin moves the page right, positive top and
// bottom margins add blank rows; rows the page does not fill are blank. Blank is the colour type's white
// (for bilevel pages too), inverted with the page when the invert flag is set. The result is written to
// a temporary file, copied beside the page and renamed over it, so the page is either replaced whole or
// left as it was.
#pragma once

#include "RSTHelperFrame.h"

#include "core/RstPushWrite.h"
#include "core/RstRead.h"

#include <cstdint>

int _RSTHelperGetTempFileName(char* name);
// The cuts of the negative margins; null after a report.
RstRead* _RSTHelperClipping(RstRead* reader, const CORRECT_SIZE_PARAM* param);
int _RSTHelperCorrectProcess(const CORRECT_SIZE_PARAM* param, RstPushWrite* writer, RstRead* reader,
                             const unsigned char* blank, unsigned char* output_row, unsigned char* source_row,
                             RSTHelperProgressProc progress, int bits_per_pixel, std::uint32_t source_width,
                             std::uint32_t source_row_bytes, RstColorType* color_type, int bits_per_sample,
                             unsigned char invert_byte);
int _RSTHelperFillBlank(std::uint32_t& counter, std::int32_t count, RSTHelperProgressProc progress,
                        const CORRECT_SIZE_PARAM* param, RstPushWrite* writer, const unsigned char* blank);
// A blank row of `width` pixels: the colour type's white per pixel, or for bilevel rows every bit of white.
int _RSTHelperMakeBlankLine(unsigned char* row, int bits_per_pixel, std::uint32_t width, std::uint32_t row_bytes,
                            RstColorType* color_type);
// Writes `length` bytes of the source shifted right by `shift` bits (one more when the shift needs it) to
// the destination; bits shifted in and the unused bits of the last source byte become the fill's.
int _RSTHelperShiftBits(unsigned char* source, std::uint32_t width, unsigned char* destination, unsigned shift,
                        unsigned char fill, std::uint32_t length);
int _RSTHelperInvertBits(unsigned char* buffer, std::uint32_t bits);
