// Edmics MMR files in the raster pipeline: three big-endian descriptor blocks (identifiers -1, -2 and -3,
// version 1, of 132, 476 and 132 bytes), then Group 4 code with the bits of every byte in reversed order,
// to the end of the file.
//
// RstReadEdmicsMMR::private_header reads the blocks (RstReadEdmicsMMRHeader) for the format probe; a file
// whose first block is not block -1 of version 1, or that ends inside the blocks, is not this format (null,
// no report). A later block with another identifier or version, and an image width or height of 0 or less
// or a width of more than 2^20 pixels in block -3, are refused (-3, reported with "RstReadEdmicsMMR"): the
// Group 4 decoder holds lines of the width, and no page is that wide.
//
// The readers decode bilevel images as gray reverse (a set bit is black), 1 bit, 1 sample per pixel:
// RstReadEdmicsMMR delivers packed rows, RstReadEdmicsMMRAndConvertToRLE run-length lines (encode type 15).
// Both read the storage from where the header left it to its end; the storage stays the caller's and must
// stay open while they are read.
#pragma once

#include <cstdint>

#include "core/DataStream.h"
#include "core/InputStorage.h"
#include "core/RstHeader.h"
#include "core/RstRead.h"

// Each block reads itself from a big-endian DataInput. The status afterwards: 1 read, -12 another
// identifier or a version other than 1 (nothing further read), -11 the block ended early. Fields the
// format leaves unnamed carry their byte offset in the block; the defaults are those of an empty block.

// Block -1: the file descriptor.
class RstReadEdmicsMMRFileDesc {
public:
    static constexpr std::int16_t IDENTIFIER = -1;
    static constexpr std::uint32_t BYTES = 132;
    int read(DataInput& in);

    std::int16_t identifier = IDENTIFIER;
    std::int16_t version = 1;
    std::uint16_t words_4[20] = {};
    std::uint16_t word_44 = 1;
    std::uint16_t word_46 = 0;
    std::uint32_t length = BYTES;
    std::uint32_t words_52[20] = {};
    int status = 1;
};

// Block -2: the document descriptor.
class RstReadEdmicsMMRDocDesc {
public:
    static constexpr std::int16_t IDENTIFIER = -2;
    static constexpr std::uint32_t BYTES = 476;
    int read(DataInput& in);

    std::int16_t identifier = IDENTIFIER;
    std::int16_t version = 1;
    unsigned char bytes_4[24] = {};
    unsigned char bytes_28[20] = {};
    unsigned char bytes_48[80] = {};
    unsigned char bytes_128[4] = {};
    unsigned char bytes_132[4] = {};
    unsigned char bytes_136[4] = {};
    unsigned char bytes_140[12] = {};
    unsigned char bytes_152[16] = {};
    std::uint16_t word_168 = 0;
    unsigned char bytes_170[8] = {};
    unsigned char bytes_178[8] = {};
    unsigned char bytes_186[24] = {};
    unsigned char bytes_210[256] = {};
    std::uint16_t word_466 = 0;
    std::uint32_t length = BYTES;
    std::uint32_t word_472 = 0;
    int status = 1;
};

// Block -3: the image descriptor.
class RstReadEdmicsMMRImageDesc {
public:
    static constexpr std::int16_t IDENTIFIER = -3;
    static constexpr std::uint32_t BYTES = 132;
    int read(DataInput& in);

    std::int16_t identifier = IDENTIFIER;
    std::int16_t version = 1;
    std::uint16_t word_4 = 0;
    std::int16_t dots_per_inch = 0; // 0: not given
    std::int16_t dots_per_centimetre = 0;
    std::uint16_t word_10 = 2;
    unsigned char byte_12 = 0;
    unsigned char byte_13 = 0;
    unsigned char bytes_14[16] = {};
    std::uint16_t word_30 = 0;
    unsigned char bytes_32[80] = {};
    std::uint32_t length = BYTES;
    std::uint32_t word_116 = 0;
    std::uint32_t word_120 = 0;
    std::int32_t height = 0; // lines
    std::int32_t width = 0;  // pixels per line
    int status = 1;
};

class RstEDMICSMMRTypes {
public:
    static constexpr double INCHES_PER_METRE = 39.37007874015748;
};

class RstReadEdmicsMMRHeader : public RstEDMICSMMRTypes, public RstPrivateHeader {
public:
    // The widest image taken (over 40 m at 600 dpi).
    static constexpr std::int32_t kMaxWidth = 1 << 20;

    // Reads the three blocks from the storage's position and leaves the storage after them.
    explicit RstReadEdmicsMMRHeader(InputStorage* storage);

    // block -3's width x height, 1 bit, 1 sample, Group 4 coded, gray reverse.
    RstHeader rst_header() const;
    // Block -3's dots per inch, or when not given its dots per centimetre converted (rounded).
    int resolution() const;

    RstReadEdmicsMMRFileDesc file_desc;
    RstReadEdmicsMMRDocDesc doc_desc;
    RstReadEdmicsMMRImageDesc image_desc;
    // 1 read; -12 the first block is not block -1 of version 1; -11 the storage ends inside the blocks;
    // -3 a later block is not the one expected, or the image width or height is 0 or less.
    int status = 1;
};

class RstReadEdmicsMMR {
public:
    RstReadEdmicsMMR() = delete;
    // Null when the storage holds no Edmics MMR file (no report), or after a report; see above.
    static RstReadEdmicsMMRHeader* private_header(InputStorage* storage);
    // Packed rows; without a header the storage's own is read first (none: -12 "RstReadEdmicsMMR::create()").
    // -2 with that text for a null or closed storage.
    static RstRead* create(InputStorage* storage, RstReadEdmicsMMRHeader* header);
};

class RstReadEdmicsMMRAndConvertToRLE {
public:
    RstReadEdmicsMMRAndConvertToRLE() = delete;
    // Run-length lines; -2 "RstReadEdmicsMMRAndConvertToRLE::create()" for a null or closed storage or a
    // missing header.
    static RstRead* create(InputStorage* storage, RstReadEdmicsMMRHeader* header);
};
