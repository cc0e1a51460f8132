// Stand-ins shared by the codec tests: a reader over prepared code blocks, a memory sink and a status
// recorder (the raster tests' own, under the codec tests' names).
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"

namespace codec_test {

using Bytes = std::vector<unsigned char>;

// Delivers the given blocks one per read, then 0; row_bytes is the largest block unless given.
class BlockRead : public rsttest::VectorReader {
public:
    BlockRead(const RstHeader& h, std::vector<Bytes> blocks, int row_bytes = 0)
        : VectorReader(h, std::move(blocks))
    {
        if (row_bytes == 0)
            row_bytes = std::max(1, largest_block());
        set_row_bytes(row_bytes);
    }
};

using rsttest::blocks_of;
using rsttest::MemoryOutput;

inline RstHeader make_header(int width, int height, int bits, int samples, int encode_type)
{
    return rsttest::raster_header(width, height, bits, samples, nullptr, encode_type);
}

// Records every report instead of throwing.
using StatusRecorder = RecordingStatus;

} // namespace codec_test
