// Shared by the fuzz targets that read what a format gave them.
#pragma once

#include <cstddef>
#include <vector>

#include "core/RstRead.h"

namespace fuzz {

// Reads up to `lines` rows of the reader (when its rows are at most 16 MiB) and ends it; nothing for null.
inline void read_and_end(RstRead* reader, int lines)
{
    if (!reader)
        return;
    const int row = reader->row_bytes();
    if (row > 0 && row <= (1 << 24)) {
        std::vector<unsigned char> line(static_cast<std::size_t>(row));
        for (int n = 0; n < lines && reader->read(line.data()) > 0; ++n) {
        }
    }
    reader->end();
}

} // namespace fuzz
