// Fuzz target of the Sun raster reader: the input is a whole Sun raster file. The header is read and the
// rows delivered, at most a few thousand of them, then read again after a reset; whatever the file holds,
// reading must end in a status: no crash, overread, hang or unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "formats/RstReadSunras.h"
#include "rle_line_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_status();
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    std::unique_ptr<RstSunrasHeader> header(RstReadSunras::private_header(&storage));
    if (!header)
        return 0;
    RstRead* reader = RstReadSunras::create(&storage, header.get());
    if (!reader)
        return 0;
    const int row = reader->row_bytes();
    if (row > 0 && row <= (1 << 24)) {
        std::vector<unsigned char> line(static_cast<std::size_t>(row));
        for (int pass = 0; pass < 2; ++pass) {
            for (int lines = 0; lines < 4096 && reader->read(line.data()) > 0; ++lines) {
            }
            reader->reset();
        }
    }
    reader->end();
    return 0;
}
