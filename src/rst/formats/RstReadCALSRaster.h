// CALS raster files (type 1) in the raster pipeline: a 2048-byte text header of 128-byte records
// ("srcdocid: ", "dstdocid: ", ... "notes: ", then filler), then Group 4 code to the end of the file.
//
// RstReadCALSRaster::private_header reads the header (RstReadCALSRasterHeader) for the format probe; a file
// whose first two records do not begin with their labels, or that ends inside its 2048 header bytes, is not
// this format (null, no report). A raster type outside 1..4 or an orientation other than pel path 0, 90, 180
// or 270 with line progression 90 or 270 is refused (-13), and so is a line width or line count that is not
// a positive int (-3), each reported with "RstReadCALSRaster".
//
// The readers decode bilevel images as gray reverse (a set bit is black), 1 bit, 1 sample per pixel:
// RstReadCALSRaster delivers packed rows, RstReadCALSRasterAndConvertToRLE run-length lines (encode type 15).
// The bit order argument: 0 the code's bytes as they come, 1 every byte bit-reversed first, 3 as the header's
// notes say (not stated counts as 0). Both read the storage from where the header left it (byte 2048 of the
// file) to its end; the storage stays the caller's and must stay open while they are read.
#pragma once

#include <string>
#include <string_view>

#include "core/InputStorage.h"
#include "core/RstHeader.h"
#include "core/RstRead.h"

class RstCALSRasterTypes {
public:
    static constexpr int HEADER_BYTES = 2048;
    static constexpr int RECORD_BYTES = 128;

    // Bit orders of the code: as it comes, reversed in every byte, not stated in the notes (read as it
    // comes), or to be taken from the notes.
    enum BitOrder : int {
        BIT_ORDER_AS_IS = 0,
        BIT_ORDER_REVERSED = 1,
        BIT_ORDER_NOT_STATED = 2,
        BIT_ORDER_FROM_NOTES = 3,
    };

    static constexpr std::string_view SRCDOCID = "srcdocid: ";
    static constexpr std::string_view DSTDOCID = "dstdocid: ";
    static constexpr std::string_view TXTFILID = "txtfilid: ";
    static constexpr std::string_view FIGID = "figid: ";
    static constexpr std::string_view SRCGPH = "srcgph: ";
    static constexpr std::string_view DOCCLS = "doccls: ";
    static constexpr std::string_view RTYPE = "rtype: ";
    static constexpr std::string_view RORIENT = "rorient: ";
    static constexpr std::string_view RPELCNT = "rpelcnt: ";
    static constexpr std::string_view RDENSTY = "rdensty: ";
    static constexpr std::string_view NOTES = "notes: ";
    // The sentences of the notes record that state the bit order.
    static constexpr std::string_view UP_BIT_ORDER = "This file is written by up bit ordering in a byte.";
    static constexpr std::string_view DOWN_BIT_ORDER = "This file is written by down bit ordering in a byte.";
};

class RstCALSRasterHeader : public RstCALSRasterTypes, public RstPrivateHeader {
public:
    int raster_type = 1;
    int pel_path = 0;           // degrees
    int line_progression = 270; // degrees
    int pixels_per_line = 0;
    int number_of_lines = 0;
    int density = 200; // dots per inch
    int bit_order = BIT_ORDER_AS_IS;
    // Whole records, label included.
    std::string srcdocid, dstdocid, txtfilid, figid, srcgph, doccls, notes;
    // 1 read; -12 not a CALS raster file (also one that ends inside its header); -13 raster type or
    // orientation out of range; -3 line width or count not a positive int.
    int status = 1;
};

class RstReadCALSRasterHeader : public RstCALSRasterHeader {
public:
    // Reads the 2048 header bytes from the storage's position and leaves it after them (when they are
    // whole). bit_order 3 takes the bit order from the notes; any other value is stored as given.
    RstReadCALSRasterHeader(InputStorage* storage, int bit_order);

    // pixels_per_line x number_of_lines, 1 bit, 1 sample, Group 4 coded, gray reverse.
    RstHeader rst_header() const;
};

// The number in a header record after its ':' and n further ',' (leading blanks skipped, digits up to the
// first other character; a missing ':' or ',' starts from the record's first character, which gives 0 for
// a label); -1 when the digits exceed an int.
int cals_field_int(std::string_view record, int n);

class RstReadCALSRaster {
public:
    RstReadCALSRaster() = delete;
    // Null when the storage holds no CALS raster file (no report), or after a report; see above.
    static RstReadCALSRasterHeader* private_header(InputStorage* storage);
    // Packed rows; without a header the storage's own is read first (none: -12 "RstReadCALSRaster::create()").
    // -2 with that text for a null or closed storage.
    static RstRead* create(InputStorage* storage, RstReadCALSRasterHeader* header, int bit_order);
};

class RstReadCALSRasterAndConvertToRLE {
public:
    RstReadCALSRasterAndConvertToRLE() = delete;
    // Run-length lines; -2 "RstReadCALSRasterAndConvertToRLE::create()" for a null or closed storage, a
    // missing header or a bit order other than 0, 1 or 3.
    static RstRead* create(InputStorage* storage, RstReadCALSRasterHeader* header, int bit_order);
};
