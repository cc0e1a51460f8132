// The scanner's own page streams: a JPEG stream (JFIF) and a little-endian TIFF file holding one
// JPEG strip. The scanner does not know the page height when it starts sending, so the height
// fields are written as 0 (the receiver patches them at fixed offsets), and a few filler bytes
// follow the JPEG end marker.
//
// Fixed offsets (from the start of the stream):
//   JPEG: image height (big-endian 16-bit) at 94 for one component, 163 for three.
//   TIFF: ImageLength value 42, Compression value 66, StripOffsets value 102, RowsPerStrip value
//         138, StripByteCounts value 150; with compression 6 also JPEGInterchangeFormat 234 and
//         JPEGInterchangeFormatLength 246; the embedded JPEG's height at 410 / 497 (compression 6,
//         one / three components) or 362 / 449 (compression 7).
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

enum class PageKind { Bilevel, Gray, Color };

constexpr std::uint32_t kJpegTrailerBytes = 37;
// Most lines (and pixels per line) a stream can code.
constexpr std::uint32_t kMaxStreamLines = 65500;

// Empty when the encoder fails. The JPEG stream's JFIF segment carries the resolution in dots per inch
// (none when either is 0).
std::vector<std::uint8_t> make_jpeg_stream(PageKind kind, std::uint32_t width, std::uint32_t height, int quality,
                                           std::uint16_t resolution_x = 0, std::uint16_t resolution_y = 0);
std::vector<std::uint8_t> make_tiff_stream(PageKind kind, std::uint32_t width, std::uint32_t height, int quality,
                                           std::uint16_t compression, std::uint16_t resolution_x,
                                           std::uint16_t resolution_y);

// Offset of the height field in a standalone stream and in the TIFF file, by component count.
constexpr std::uint32_t jpeg_height_offset(PageKind kind) { return kind == PageKind::Color ? 163 : 94; }
constexpr std::uint32_t tiff_jpeg_height_offset(PageKind kind, std::uint16_t compression)
{
    return compression == 6 ? (kind == PageKind::Color ? 497 : 410) : (kind == PageKind::Color ? 449 : 362);
}

} // namespace sim
