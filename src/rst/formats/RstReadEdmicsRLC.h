// Edmics run-length-code files in the raster pipeline: a big-endian binary header of one of two variants,
// then one coded line per image line (a 16-bit run count and that many 16-bit start / end pairs).
//
//   "Sane"       magic, height (16 bits), width (16 bits), 262 bytes, resolution (16 bits), 252 bytes;
//                the data start at byte 524.
//   "RLC" 0      magic, a 32-bit word, height, width (16 bits each), resolution (32 bits, the low 16 kept),
//                entry count n, 8 x n bytes, a 32-bit word; the data start at 24 + 8n.
//
// RstReadEdmicsRLC::private_header reads the header (RstReadEdmicsRLCHeader) for the format probe; a file
// without either magic, or that ends inside its header, is not this format (null, no report). A width or
// height of 0 and an entry count whose table would reach past a 31-bit position are refused (-3, reported
// with "RstReadEdmicsRLC").
//
// The readers decode bilevel images as gray reverse (a set bit is black), 1 bit, 1 sample per pixel:
// RstReadEdmicsRLC delivers packed rows, RstReadEdmicsRLCAndConvertToRLE run-length lines (encode type 15).
// Both read the storage from where the header left it to its end; the storage stays the caller's and must
// stay open while they are read.
#pragma once

#include <cstdint>

#include "core/InputStorage.h"
#include "core/RstHeader.h"
#include "core/RstRead.h"

class RstEDMICSRLCTypes {
public:
    static constexpr std::uint32_t MAGIC_SANE = 0x53616E65; // "Sane"
    static constexpr std::uint32_t MAGIC_RLC = 0x524C4300;  // "RLC" and a zero byte
};

class RstEdmicsRLCHeader : public RstEDMICSRLCTypes, public RstPrivateHeader {
public:
    std::uint16_t height = 0;
    std::uint16_t width = 0;
    std::uint16_t resolution = 0; // dots per inch
    std::uint32_t entry_count = 0;
    // The words of the "RLC" variant after its magic and after its entries.
    std::uint32_t leading_word = 0;
    std::uint32_t trailing_word = 0;
    // 1 read; -12 not an Edmics RLC file; -11 the storage ends inside the header; -3 width or height 0, or
    // an entry count beyond 31-bit positions.
    int status = 1;
};

class RstReadEdmicsRLCHeader : public RstEdmicsRLCHeader {
public:
    // Reads the header from the storage's position and leaves the storage at the first byte of the data.
    explicit RstReadEdmicsRLCHeader(InputStorage* storage);

    // width x height, 1 bit, 1 sample, Edmics run-length code (encode type 21), gray reverse.
    RstHeader rst_header() const;
};

class RstReadEdmicsRLC {
public:
    RstReadEdmicsRLC() = delete;
    // Null when the storage holds no Edmics RLC file (no report), or after a report; see above.
    static RstReadEdmicsRLCHeader* private_header(InputStorage* storage);
    // Packed rows; without a header the storage's own is read first (none: -12 "RstReadEdmicsRLC::create()").
    // -2 with that text for a null or closed storage.
    static RstRead* create(InputStorage* storage, RstReadEdmicsRLCHeader* header);
};

class RstReadEdmicsRLCAndConvertToRLE {
public:
    RstReadEdmicsRLCAndConvertToRLE() = delete;
    // Run-length lines; -2 "RstReadEdmicsRLCAndConvertToRLE::create()" for a null or closed storage or a
    // missing header.
    static RstRead* create(InputStorage* storage, RstReadEdmicsRLCHeader* header);
};
