// A writer whose sink is a colormap: it fills the colormap's entries with the single line of its input.
#pragma once

#include "core/RstColormap.h"
#include "core/RstPtr.h"
#include "core/RstRead.h"

class RstWriteColormap {
public:
    // A writer that stores the input's one line as the entries of target. -2 "RstWriteColormap::create()"
    // for a null input; -3 for an input with a colormap, a height other than 1, or a line whose length
    // differs from the colormap's packed size. When target is empty or of another shape than (bits per
    // sample, samples per pixel, width) of the input, a new colormap of that shape replaces it (-1 when it
    // cannot be made). Drive it with write() until 0, then end().
    static RstWrite* create(RstRead* input, RstCountedPtr<RstColormap>& target);
};
