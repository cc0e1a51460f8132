// Fuzz target of the format probe and the reader dispatch over any bytes: the file is described for pages 1
// and 2, from its start and from the middle, and the reader found is read briefly. Whatever the input holds,
// both entry points must end in a result or a status: no crash, overread, hang or unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/ByteArrayStorage.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadRaster.h"
#include "read_rows.h"
#include "rle_line_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_status();
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    for (unsigned page : {1u, 2u}) {
        storage.seek(static_cast<int>(size / 2));
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&storage, page));
        if (static_cast<std::size_t>(storage.tell()) != size / 2)
            __builtin_trap();
        storage.seek(0);
        fuzz::read_and_end(RstReadRaster::create(&storage, page), 256);
    }
    return 0;
}
