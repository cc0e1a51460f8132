// Fuzz target of the PNG reader: the input is a whole PNG file. The header is read and the rows delivered,
// at most a few thousand of them, then read again after a reset; whatever the file holds, reading must end
// in a status: no crash, overread, hang or unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/ByteArrayStorage.h"
#include "formats/RstReadPNG.h"
#include "rle_line_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_status();
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    std::unique_ptr<RstReadPNGHeader> header(RstReadPNG::private_header(&storage));
    if (header)
        fuzz::read_and_end(RstReadPNG::create(&storage, header.get()), 4096, 2);
    return 0;
}
