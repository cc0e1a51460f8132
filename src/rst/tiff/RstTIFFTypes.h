// TIFF basics shared by the tag sets, the directory writer and the readers: field types, tag numbers, the
// 12-byte directory entry, the strip list and the resolution helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstRational.h"

// Field types and their codes.
struct RstTIFFTypes {
    enum FieldType : std::uint32_t {
        BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SBYTE = 6, UNDEFINED = 7, SSHORT = 8,
        SLONG = 9, SRATIONAL = 10, FLOAT = 11, DOUBLE = 12, IFD = 13,
    };
    static constexpr std::uint32_t LITTLE_ENDIAN_WORD = 0x4949; // "II"
    static constexpr std::uint32_t BIG_ENDIAN_WORD = 0x4D4D;    // "MM"
    static constexpr std::uint16_t BIGTIFF_VERSION = 43;        // 64-bit offsets: not read here
    static constexpr std::uint32_t UNKNOWN_LENGTH = 0xFFFFFFFFu; // ImageLength of a page not yet ended
};

// Tags of TIFF 6.0 that the tag sets hold.
struct RstTIFF6Types {
    enum Tag : std::uint32_t {
        NEW_SUBFILE_TYPE = 254, SUBFILE_TYPE = 255, IMAGE_WIDTH = 256, IMAGE_LENGTH = 257, BITS_PER_SAMPLE = 258,
        COMPRESSION = 259, PHOTOMETRIC_INTERPRETATION = 262, THRESHHOLDING = 263, CELL_WIDTH = 264,
        CELL_LENGTH = 265, FILL_ORDER = 266, DOCUMENT_NAME = 269, IMAGE_DESCRIPTION = 270, MAKE = 271,
        MODEL = 272, STRIP_OFFSETS = 273, ORIENTATION = 274, SAMPLES_PER_PIXEL = 277, ROWS_PER_STRIP = 278,
        STRIP_BYTE_COUNTS = 279, MIN_SAMPLE_VALUE = 280, MAX_SAMPLE_VALUE = 281, X_RESOLUTION = 282,
        Y_RESOLUTION = 283, PLANAR_CONFIGURATION = 284, PAGE_NAME = 285, X_POSITION = 286, Y_POSITION = 287,
        FREE_OFFSETS = 288, FREE_BYTE_COUNTS = 289, GRAY_RESPONSE_UNIT = 290, GRAY_RESPONSE_CURVE = 291,
        T4_OPTIONS = 292, T6_OPTIONS = 293, RESOLUTION_UNIT = 296, PAGE_NUMBER = 297, TRANSFER_FUNCTION = 301,
        SOFTWARE = 305, DATE_TIME = 306, ARTIST = 315, HOST_COMPUTER = 316, PREDICTOR = 317, WHITE_POINT = 318,
        PRIMARY_CHROMATICITIES = 319, COLOR_MAP = 320, HALFTONE_HINTS = 321, TILE_WIDTH = 322,
        TILE_LENGTH = 323, TILE_OFFSETS = 324, TILE_BYTE_COUNTS = 325, SUB_IFDS = 330, INK_SET = 332,
        INK_NAMES = 333, NUMBER_OF_INKS = 334, DOT_RANGE = 336, TARGET_PRINTER = 337, EXTRA_SAMPLES = 338,
        SAMPLE_FORMAT = 339, S_MIN_SAMPLE_VALUE = 340, S_MAX_SAMPLE_VALUE = 341, TRANSFER_RANGE = 342,
        JPEG_TABLES = 347, JPEG_PROC = 512, JPEG_INTERCHANGE_FORMAT = 513, JPEG_INTERCHANGE_FORMAT_LENGTH = 514,
        JPEG_RESTART_INTERVAL = 515, JPEG_LOSSLESS_PREDICTORS = 517, JPEG_POINT_TRANSFORMS = 518,
        JPEG_Q_TABLES = 519, JPEG_DC_TABLES = 520, JPEG_AC_TABLES = 521, YCBCR_COEFFICIENTS = 529,
        YCBCR_SUB_SAMPLING = 530, YCBCR_POSITIONING = 531, REFERENCE_BLACK_WHITE = 532, COPYRIGHT = 33432,
        ICC_PROFILE = 34675,
    };
};

// Tags added by TIFF-FX.
struct RstTIFFFXTypes {
    enum Tag : std::uint32_t {
        BAD_FAX_LINES = 326, CLEAN_FAX_DATA = 327, CONSECUTIVE_BAD_FAX_LINES = 328, INDEXED = 346,
        GLOBAL_PARAMETERS_IFD = 400, PROFILE_TYPE = 401, FAX_PROFILE = 402, CODING_METHODS = 403,
        VERSION_YEAR = 404, MODE_NUMBER = 405, DECODE = 433, DEFAULT_IMAGE_COLOR = 434, STRIP_ROW_COUNTS = 559,
        IMAGE_LAYER = 34732,
    };
};

// Bytes of one value of the field type; 0 for a code that is no field type.
unsigned rst_tiff_field_size(std::uint32_t type);

// Bytes one directory entry takes in the file.
constexpr unsigned rst_tiff_ifd_entry_size = 12;

// True unless the byte-order word is 0x4D4D ("MM").
inline bool rst_tiff_is_little_endian(std::uint32_t word)
{
    return word != RstTIFFTypes::BIG_ENDIAN_WORD;
}

// The part every directory entry shares, read or written.
struct RstTIFFIFDEntry : public RstTIFFTypes {
    std::uint32_t tag = 0;
    std::uint32_t type = LONG;
    std::uint32_t count = 0;
    // The value itself when it fits in 4 bytes, otherwise the file offset of the values.
    std::uint32_t value = 0;

    // count x the type's size, in 64 bits so that no count wraps into an in-line size.
    std::uint64_t value_bytes() const { return std::uint64_t(count) * rst_tiff_field_size(type); }
    bool is_out_of_line() const { return value_bytes() > 4; }
};

// One directory of entries read or written, and the offset of the next directory (0 for none).
template <class Entry>
class RstTIFFImageFileDirectory {
public:
    virtual ~RstTIFFImageFileDirectory() = default;
    std::uint32_t next_ifd = 0;
    std::vector<Entry> entries;
};

// One strip: its byte count, width, rows and file offset; 0 stands for "not known yet" while writing.
struct RstTileSpec {
    std::uint32_t byte_count = 0;
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::uint32_t offset = 0;
};

class RstTileSpecArray : public std::vector<RstTileSpec> {
public:
    RstTileSpecArray() = default;
    // One record per offset: {byte_counts[i], width, rows[i], offsets[i]}. Stops at the shortest list, so a
    // caller compares size() with the offsets to find lists that do not match.
    RstTileSpecArray(const std::vector<std::uint32_t>& offsets, const std::vector<std::uint32_t>& byte_counts,
                     std::uint32_t width, const std::vector<std::uint32_t>& rows);
};

// Whole dots per inch of a resolution: unit 2 (inch) trunc(n/d + 0.5), unit 3 (centimetre)
// trunc(n/d x 100 / 39.37007874015748 + 0.5), any other unit (or a zero denominator) 0.
unsigned rst_tiff_resolution_dpi(std::uint32_t unit, const RstRational& resolution);
