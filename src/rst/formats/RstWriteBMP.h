// Writing uncompressed Windows bitmaps (BMP files) from a reader: 1-, 4- and 8-bit gray, gray-reverse or
// colormapped rows and 8-bit RGB rows, stored bottom-up with rows padded to 4 bytes.
//
// Gray input without a colormap gets a gray palette (rising for gray, falling for gray-reverse); a colormap of
// one component per entry is written as gray entries. Run-length writing is not done: asking for it ends in
// -50.
#pragma once

#include <cstdint>

#include "core/OutputStorage.h"
#include "core/RstPtr.h"
#include "core/RstRead.h"
#include "formats/RstBMPHeader.h"

class RstWriteBMP {
public:
    // Null reader, null or closed output: -2 "RstWriteBMP::create()"; a header the bitmap cannot describe
    // (resolution 0 among others): -3 "RstWriteBMP::create()". The pull writer of the whole file otherwise.
    static RstWrite* create(RstRead* reader, OutputStorage* output, std::int32_t x_dpi, std::int32_t y_dpi,
                            bool run_length);
};

class RstWriteDIB {
public:
    // The writer of the header and the rows. -3 "RstWriteDIB::create()" for rows can_write refuses.
    static RstWrite* create(RstRead* reader, OutputStorage* output, const RstCountedPtr<RstWriteDIBHeader>& header);
    // Gray, gray-reverse or RGB rows of 1 or 4 bits x 1 sample, or 8 bits x 1 or 3 samples.
    static bool can_write(RstRead* reader);
};

class RstWriteDIBRaw {
public:
    // Writes the header at the output's position and returns the row writer behind it: -5 for a reader of
    // coded data, -2 for missing arguments or a resolution of 0, -11 when the header cannot be written, all
    // "RstWriteDIBRaw::create()...".
    static RstWrite* create(RstRead* reader, OutputStorage* output, const RstCountedPtr<RstWriteDIBHeader>& header);
};
