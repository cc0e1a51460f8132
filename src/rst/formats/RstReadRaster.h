// The pixel reader of a stored file of unknown format: RstReadRaster::create tries the formats' private-header
// functions in a fixed order from the storage's current position (moving it back there after each probe that
// fails) and builds the reader of the first format that recognises the storage. The probe's private header is
// released once the reader exists; readers keep what they need of it.
//
// Unlike RstImageInfo::create, this consults no format switch itself (the TIFF probe consults its own),
// passes the page only to the paged formats, and leaves the storage where the reader wants it.
#pragma once

#include "core/InputStorage.h"
#include "core/RstRead.h"

class RstReadRaster {
public:
    // Null storage, closed storage or page 0: -2 "RstReadRaster::create()"; nothing recognised: -12
    // "RstReadRaster::create()". Otherwise the reader (ended by its holder), or null when the format's
    // factory failed (after its own report).
    static RstRead* create(InputStorage* storage, unsigned page);
};
