// Fuzz target of the BMP and DIB readers: the input is a whole BMP file (and, past its 14-byte file header, a
// DIB). The header is read and the rows delivered both ways up, at most a few thousand of them; whatever the
// file holds, reading must end in a status: no crash, overread, hang or unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/ByteArrayStorage.h"
#include "formats/RstReadBMP.h"
#include "read_rows.h"
#include "rle_line_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_status();
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    for (bool flip : {true, false}) {
        storage.seek(0);
        std::unique_ptr<RstReadBMPHeader> header(RstReadBMP::private_header(&storage));
        if (!header)
            break;
        fuzz::read_and_end(RstReadBMP::create(&storage, header.get(), flip), 4096);
    }
    if (size > 14) {
        ByteArrayInputStorage dib(data + 14, static_cast<int>(size - 14));
        fuzz::read_and_end(RstReadDIB::create(&dib, nullptr, true), 4096);
    }
    return 0;
}
