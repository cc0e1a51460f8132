// The JPEG format probe: which flavour of JPEG header a storage holds.
#pragma once

#include "core/InputStorage.h"
#include "tarvel/RstReadJPEGHeader.h"

class RstReadJPEG {
public:
    // Passes a header just parsed: status 1 returns it; status 0 or below frees it and reports the
    // status (except -12, not this flavour) with "RstReadJPEG::check_header()"; a warning is reported and
    // the header returned. Null reports -1.
    static RstReadJPEGHeader* check_header(RstReadJPEGHeader* header);
    // Tries JFIF, JPEG fax, Exif JPEG, Adobe and plain in this order from the storage's position; the
    // first header that passes is returned (owned by the caller, freed with release()), else the plain
    // try's result.
    static RstReadJPEGHeader* private_header(InputStorage* storage);
};

class RstReadJFIF {
public:
    static RstReadJPEGHeader* private_header(InputStorage* storage);
};

class RstReadJPEGFax {
public:
    static RstReadJPEGHeader* private_header(InputStorage* storage);
};

// The Exif-wrapped JPEG header slot of the probe: answers "not mine" (null) for every storage.
class RstReadExifJPEG {
public:
    static RstReadJPEGHeader* private_header(InputStorage* storage);
};
