/*
 * Chooses the source of a one-colour image by the encode type of the header. Lines of runs are not
 * generated directly: the raw source is built from a copy of the header set to uncoded, and a run
 * encoder is put on top of it.
 */
#include "codec/RstGenerateConstantColorRaster.h"

#include "codec/RstEncodeRLE.h"

RstRead* RstGenerateConstantColorRaster(const RstHeader& header, const unsigned char* colour)
{
    if (header.encode_type == RST_ENCODE_RAW)
        return RstGenerateConstantColorRasterRaw::create(header, colour);
    if (header.encode_type == RST_ENCODE_RLE) {
        // A null colour counts as 0 for runs.
        if (header.bits_per_sample == 1 && header.samples_per_pixel == 1)
            return RstGenerateConstantColorRasterRLE::create(header, colour ? colour[0] : 0);
        rst_report(RST_INVALID_ARGUMENT, "RstGenerateConstantColorRaster::RstGenerateConstantColorRaster()");
        return nullptr;
    }
    return nullptr;
}

RstRead* RstGenerateConstantColorRasterRLE::create(const RstHeader& header, unsigned char colour)
{
    // Checked here as well because create() is public and can be called without the function
    // above.
    if (header.sample_format != 0 || header.bits_per_sample != 1 || header.samples_per_pixel != 1
        || header.encode_type != RST_ENCODE_RLE || header.colormap) {
        rst_report(RST_INVALID_ARGUMENT, "RstGenerateConstantColorRasterRLE::create()");
        return nullptr;
    }
    RstHeader raw_header(header);
    raw_header.encode_type = RST_ENCODE_RAW;
    RstRead* raw = RstGenerateConstantColorRasterRaw::create(raw_header, &colour);
    if (!raw)
        return nullptr;
    // A failed encoder leaves the raw source here: it is ended before the failure goes on.
    RstRead* runs = nullptr;
    // Until the encoder exists, raw is the one pointer to the source here, so an exception passing
    // through must end it first.
    try {
        runs = RstEncodeRLE::create(raw);
    } catch (...) {
        raw->end();
        throw;
    }
    if (!runs)
        raw->end();
    return runs;
}
