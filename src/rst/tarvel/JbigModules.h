// Tarvel modules over the JBIG core: T.85 (one bi-level plane) and T.43 (colour, gray and palette images
// as bit planes) encoders writing to a MondrelStream, and readers decoding from an InputStorage.
//
// Encoder option byte: 0x40 LRLTWO, 0x20 VLENGTH and 0x08 TPBON go into the header; T.43 also reads 0x80
// ('4' instead of '3' in the "G3FAX" identifier) and 0x01 (planes one after another instead of stripes
// of all planes in turn). L0 0 and MX 0 select 128 and 0.
//
// An encoder freed before its last line finishes a valid stream of the lines it received when VLENGTH is
// set (NEWLEN with that count), and otherwise fails its free with -3.
#pragma once

#include <cstdint>

#include "core/InputStorage.h"
#include "tarvel/CmodModule.h"
#include "tarvel/JbigCodec.h"
#include "tarvel/MondrelStream.h"

// What the readers' header callbacks fill.
struct JbigReaderHeader {
    std::int32_t width;
    std::int32_t height; // lines the reader delivers
    std::int32_t code;   // bits per pixel << 16 | CmodColorCode
    std::int32_t reserved;
    std::int32_t extra;
    const std::uint8_t* palette; // 768 bytes (all first, all second, all third components) or null
};

// The rows of every plane that a T.43 module holds together (a stripe of each plane, or the whole image
// when planes come one after another) are bounded: at most kJbigT43BufferCap bytes for all planes, and for
// the readers at most kJbigT43MaxBatchRows rows (an 11 m page at 600 dpi), which bounds the lines a reader
// decodes before it delivers its first one. An image that needs more is refused (the encoder's header
// callback -3, no reader); the buffers grow as rows arrive.
inline constexpr std::int64_t kJbigT43BufferCap = std::int64_t{1} << 30;
inline constexpr std::int64_t kJbigT43MaxBatchRows = std::int64_t{1} << 18;

CmodModule* jbig_t85_enc_module_new(MondrelStream* stream, std::int32_t reserved, std::int32_t l0, std::int32_t mx,
                                    std::int32_t options);
CmodModule* jbig_t43_enc_module_new(MondrelStream* stream, std::int32_t reserved, std::int32_t l0, std::int32_t mx,
                                    std::int32_t options, const void* reserved2);

// Readers over the storage from its current position; null (storage position restored) when the stream
// cannot be opened. first_line and line_count are kept for the callers that pass 0 and the largest count.
CmodModule* jbig_t85_reader_new(InputStorage* storage, std::int32_t first_line, std::int32_t line_count);
CmodModule* jbig_t43_reader_new(InputStorage* storage, std::int32_t first_line, std::int32_t line_count,
                                std::int32_t reserved, const void* reserved2);

// The T.43 layout of a colour code and bit count: components, bits per component, Gray flag and colour
// space; 1, or -203 / -204.
std::int32_t jbig_t43_layout(std::uint16_t color_code, int bits_per_pixel, bool colormap, int& components,
                             std::uint8_t bits[4], bool& gray, int& color_space);

// Splits one interleaved line into the P plane rows (row_bytes apart in planes[k] + offset).
void jbig_t43_split_planes(const std::uint8_t* line, std::uint32_t width, int components, const std::uint8_t* bits,
                           bool gray, std::uint8_t* const* planes, std::size_t offset);
// The inverse.
void jbig_t43_join_planes(std::uint8_t* line, std::uint32_t width, int components, const std::uint8_t* bits,
                          bool gray, std::uint8_t* const* planes, std::size_t offset);
