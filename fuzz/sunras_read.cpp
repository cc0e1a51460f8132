// Fuzz target of the Sun raster reader: the input is a whole Sun raster file. The header is read and the
// rows delivered, at most a few thousand of them, then read again after a reset; whatever the file holds,
// reading must end in a status: no crash, overread, hang or unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/ByteArrayStorage.h"
#include "formats/RstReadSunras.h"
#include "rle_line_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_status();
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    std::unique_ptr<RstSunrasHeader> header(RstReadSunras::private_header(&storage));
    if (header)
        fuzz::read_and_end(RstReadSunras::create(&storage, header.get()), 4096, 2);
    return 0;
}
