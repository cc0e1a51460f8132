// Sources of an image of one colour in any encoding the library can generate directly: uncoded lines
// come from RstGenerateConstantColorRasterRaw, bilevel lines of runs from RstGenerateConstantColorRasterRLE.
#pragma once

#include "core/RstGenerateConstantColorRasterRaw.h"
#include "core/RstRead.h"

// Encode type 0: the raw source. Encode type 15 with 1 bit and 1 sample: the run-line source from
// colour[0]. Encode type 15 otherwise: -2 "RstGenerateConstantColorRaster::RstGenerateConstantColorRaster()"
// and null. Any other encode type: null without a report.
RstRead* RstGenerateConstantColorRaster(const RstHeader& header, const unsigned char* colour);

class RstGenerateConstantColorRasterRLE {
public:
    // Lines of runs of one colour: the header must have sample format 0, 1 bit, 1 sample, encode type 15
    // and no colormap, else -2 "RstGenerateConstantColorRasterRLE::create()" and null.
    static RstRead* create(const RstHeader& header, unsigned char colour);
};
