// Fuzz target of the JBIG readers (T.85 and T.43).
//
// Input: byte 0 picks the reader (bit 0: T.43); the rest is the stream. At most 4096 lines are pulled;
// every read must deliver a whole line or end the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstStatus.h"
#include "rle_line_check.h"
#include "tarvel/RstJBIG.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    fuzz::quiet_status();
    ByteArrayInputStorage in(data + 1, int(size - 1));
    RstRead* r = (data[0] & 1) ? RstReadJBIGT43::create(&in) : RstReadJBIGT85::create(&in);
    if (!r)
        return 0;
    const int row = r->row_bytes();
    std::vector<unsigned char> line(static_cast<std::size_t>(row > 0 ? row : 1));
    for (int lines = 0; lines < 4096; ++lines) {
        const int n = r->read(line.data());
        if (n == 0)
            break;
        if (n != row)
            __builtin_trap();
    }
    r->end();
    return 0;
}
