// The records of Windows bitmap files: the BMP file (14-byte file header, info header, palette, pixel rows)
// and the DIB (the same without the file header). All fields are little-endian in the file.
//
// RstReadDIBHeader / RstReadBMPHeader read a header from a storage; RstWriteDIBHeader / RstWriteBMPHeader
// describe an RstHeader as an uncompressed bitmap and write it. Each carries a status word: 1 valid, above 1
// a warning, 0 or below an error (-12 no "BM", -14 planes or compression unsupported, -13 run-length data
// stored top-down or dimensions no reader can hold, -303 a bit count other than 1, 4, 8, 16 and 24, -11 an
// info header whose extra bytes cannot be passed over, -1 no memory for the palette; -3 for a write header
// that cannot describe its image).
//
// A read palette has 2^bit count entries for bit counts up to 8: entries the file does not give are black,
// and entries beyond 2^bit count are passed over unread.
#pragma once

#include <cstdint>

#include "core/InputStorage.h"
#include "core/OutputStorage.h"
#include "core/RstColormap.h"
#include "core/RstHeader.h"

class RstBMPTypes {
public:
    static constexpr std::uint16_t TYPE_BM = 0x424D; // "BM" read big-endian
    static constexpr std::uint32_t BI_RGB = 0;
    static constexpr std::uint32_t BI_RLE8 = 1;
    static constexpr std::uint32_t BI_RLE4 = 2;
    static constexpr std::uint32_t FILE_HEADER_SIZE = 14;
    static constexpr std::uint32_t INFO_HEADER_SIZE = 40;
    // Status of a header whose planes or compression this library does not read.
    static constexpr int STATUS_UNSUPPORTED = -14;
    static constexpr double INCHES_PER_METRE = 39.37007874015748;

    // Bytes of one stored row: ((bit count x width + 31) / 32) x 4, in 64 bits; -1 for a negative width.
    static std::int64_t stride(std::int64_t bit_count, std::int64_t width);
    // trunc(pixels per metre / 39.37... + 0.5): 3779 and 3780 give 96, 11811 gives 300.
    static std::int32_t dpi_of_pixels_per_metre(std::int32_t pixels_per_metre);
    // trunc(dots per inch x 39.37... + 0.5): 96 gives 3780, 200 gives 7874.
    static std::int32_t pixels_per_metre_of_dpi(std::int32_t dpi);
};

class RstBMPFileHeader {};
class RstBMPInfo {};
class RstBMPInfoHeader {};

class RstBMPHeader : public RstBMPTypes, public RstPrivateHeader, public RstBMPFileHeader, public RstBMPInfo,
                     public RstBMPInfoHeader {
public:
    ~RstBMPHeader() override = default;

    // The file header.
    std::uint16_t type = TYPE_BM;
    std::uint32_t file_size = 0;
    std::uint32_t reserved = 0;
    std::uint32_t offset_to_bits = 0;
    // The info header.
    std::uint32_t header_size = INFO_HEADER_SIZE;
    std::int32_t width = 0;
    std::int32_t height = 0; // positive: rows stored bottom-up
    std::uint16_t planes = 1;
    std::uint16_t bit_count = 0;
    std::uint32_t compression = BI_RGB;
    std::uint32_t image_size = 0;
    std::int32_t x_pels_per_meter = 0;
    std::int32_t y_pels_per_meter = 0;
    bool short_palette = false; // palette entries of 3 bytes (info headers below 16 bytes)
    std::uint32_t colors_used = 0;
    std::uint32_t colors_important = 0;
    RstColormapPtr colormap; // 8 bits, 3 components (red, green, blue) per entry
    int status = 1;
};

class RstReadDIBHeader : public RstBMPHeader {
public:
    // Reads nothing; read_info_header fills it.
    RstReadDIBHeader() = default;

    // The info header and the palette at the storage's position; the bytes consumed, 0 when the status ended
    // at 0 or below. A DIB's offset to bits becomes the position after the palette.
    int read_info_header(InputStorage* storage);
    // Up to 2^bit count palette entries into a colormap of 2^bit count entries; false after -1
    // "RstReadBMPHeader::read_colormap()" (status -1).
    bool read_colormap(InputStorage* storage);

    // The raster view: |height| rows, 1, 4 or 8 bits x 1 sample or 5 / 8 bits x 3 samples, colour type RGB with
    // the palette as colormap, encode type 0 or 14 (run-length).
    const RstHeader& rst_header();

private:
    RstHeader header_;
};

class RstReadBMPHeader : public RstReadDIBHeader {
public:
    RstReadBMPHeader() = default;
    // The file header ("BM", else status -12) and then the info header.
    int read_file_header(InputStorage* storage);
};

// A header describing an RstHeader as an uncompressed bitmap of the given resolution.
class RstWriteDIBHeader : public RstBMPHeader {
public:
    RstWriteDIBHeader(const RstHeader& header, std::int32_t x_dpi, std::int32_t y_dpi);

    // Writes the info header and the palette at the output's position: the bytes written, or 0 (the output
    // back where it was) when a field was cut short.
    virtual int write(OutputStorage* output);
    // A gray palette of colours-used entries, rising from 0 (is_gray) or falling from 255.
    void create_gray_cmap(bool is_gray);

    std::int64_t image_size_position = -1; // where image size was written as 0

protected:
    int write_info_header(OutputStorage* output);
};

class RstWriteBMPHeader : public RstWriteDIBHeader {
public:
    RstWriteBMPHeader(const RstHeader& header, std::int32_t x_dpi, std::int32_t y_dpi);
    // The file header, then the info header and the palette.
    int write(OutputStorage* output) override;

    std::int64_t file_size_position = -1; // where file size was written as 0
};
