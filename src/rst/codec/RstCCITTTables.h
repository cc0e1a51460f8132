// The code tables of ITU-T T.4 (also used by T.6) and their process-wide instances.
//
// The white and black tables hold the terminating codes (values 0 .. 63), the make-up codes (64 ..
// 1728), the extended make-up codes common to both colours (1792 .. 2560) and the EOL (value
// RST_CCITT_EOL_VALUE). The mode table holds the two-dimensional mode codes: vertical modes with their
// offset a1 - b1 (-3 .. 3), horizontal mode (4) and pass mode (5).
//
// Each table is built once per process, on first use, under the process-wide mutex; the accessors hand
// out counted holders that share it. An empty holder means the table could not be built (reported).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/RstHuffmanTable.h"

constexpr std::int32_t RST_CCITT_EOL_VALUE = -1000;
constexpr std::int32_t RST_CCITT_MODE_HORIZONTAL = 4;
constexpr std::int32_t RST_CCITT_MODE_PASS = 5;
// The value of LUT indices that begin no code.
constexpr std::int32_t RST_CCITT_LUT_FILL = -9999;

// b1 of two-dimensional coding: on a reference line of changing elements (ascending, padded with at
// least four copies of the width), the index of the first element right of a0 that changes to the
// colour opposite the coding line's colour at a0 (0 white, 1 black). k is the index found for an earlier
// a0 of the same line; the search goes back from there where a0 lies left of it.
inline std::size_t rst_ccitt_find_b1(const std::int32_t* reference, std::size_t k, std::int32_t a0, int color)
{
    while (k > 0 && reference[k - 1] > a0)
        --k;
    while (reference[k] <= a0)
        ++k;
    if ((k & 1) != static_cast<std::size_t>(color))
        ++k;
    return k;
}

// One code of the T.4 tables: run length or mode value, code bits (right-aligned) and their count.
struct RstCCITTCode {
    std::int32_t value;
    std::uint16_t code;
    std::uint8_t length;
};

// The tables as T.4 prints them (defined in RstCCITTTables.cpp).
extern const RstCCITTCode kT4WhiteTerminatingCodes[64];
extern const RstCCITTCode kT4BlackTerminatingCodes[64];
extern const RstCCITTCode kT4WhiteMakeUpCodes[27];
extern const RstCCITTCode kT4BlackMakeUpCodes[27];
extern const RstCCITTCode kT4ExtendedMakeUpCodes[13];
extern const RstCCITTCode kT4EndOfLine;
extern const RstCCITTCode kT4ModeCodes[9];

class RstMHWhiteTable : public RstHuffmanTable {
public:
    RstMHWhiteTable();
    ~RstMHWhiteTable() override = default;
};

class RstMHBlackTable : public RstHuffmanTable {
public:
    RstMHBlackTable();
    ~RstMHBlackTable() override = default;
};

class RstMRModeTable : public RstHuffmanTable {
public:
    RstMRModeTable();
    ~RstMRModeTable() override = default;
};

class RstCCITTBWTables {
public:
    static RstCountedPtr<RstHuffmanTable> mh_white_table();
    static RstCountedPtr<RstHuffmanTable> mh_black_table();
    static RstCountedPtr<RstHuffmanTable> mr_mode_table();
};

// The mutex under which the tables are built. The counted holders are not atomic: a coder that may run
// beside coders of other threads takes and lets go of its holders while it holds this mutex.
class RstMutex;
RstMutex& rst_ccitt_table_mutex();

// Decode tables over the tables above with LUTs of 12, 13 and 7 bits (every code in one lookup).
class RstDecodeCCITTBWTables {
public:
    static RstCountedPtr<RstDecodeHuffmanTable> white_huffman_table(int fill = RST_CCITT_LUT_FILL);
    static RstCountedPtr<RstDecodeHuffmanTable> black_huffman_table(int fill = RST_CCITT_LUT_FILL);
    static RstCountedPtr<RstDecodeHuffmanTable> mode_huffman_table(int fill = RST_CCITT_LUT_FILL);
};
