// Fuzz target of the GIF reader: the input is a GIF file. The private header and the reader must agree
// on the size, and the reader must deliver exactly the image height in rows of the image width.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstStatus.h"
#include "formats/RstReadGIF23.h"
#include "rle_line_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool quiet = [] {
        RstStatusHolder::instance()->set_observer(new fuzz::QuietObserver);
        return true;
    }();
    (void)quiet;
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    RstReadGIFHeader* ph = RstReadGIF23::private_header(&storage);
    if (!ph)
        return 0;
    const RstHeader expect = ph->rst_header();
    ph->release();
    // Huge pictures over a few bytes are legal but need memory beyond the fuzzer's limit.
    if (static_cast<std::int64_t>(expect.width) * expect.height > (1 << 24))
        return 0;
    RstRead* r = RstReadGIF23::create(&storage, nullptr);
    if (!r)
        return 0;
    RstHeader h;
    r->header(h);
    if (h.width != expect.width || h.height != expect.height || r->row_bytes() != h.width || !h.colormap ||
        h.colormap->entry_count() != 256)
        __builtin_trap();
    if (h.width == 0) {
        r->end();
        return 0;
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(h.width) + 1);
    int rows = 0;
    while (r->read(row.data()) == h.width && rows <= h.height)
        ++rows;
    if (rows != h.height)
        __builtin_trap();
    r->end();
    return 0;
}
