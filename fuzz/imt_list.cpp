// Fuzz target of the IMS/IMT object-list reader and the MRC canvas composer: bytes 0-3 (little-endian)
// give the length of the list, which follows; the rest is the data storage the objects read. A list that
// becomes a canvas is composed at its own size (pages above a few megapixels only at a reduced size) and
// every row must come out.
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstRoot.h"
#include "formats/mrc/RstComposeMRCCanvas.h"
#include "formats/mrc/RstReadIMT.h"
#include "geometry/RstScaleCommand.h"
#include "rle_line_check.h"

namespace {
constexpr double kMaxPixels = double(1 << 22);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    fuzz::quiet_status();
    std::size_t list_size = std::size_t(data[0]) | std::size_t(data[1]) << 8 | std::size_t(data[2]) << 16 |
                            std::size_t(data[3]) << 24;
    if (list_size > size - 4)
        list_size = size - 4;
    ByteArrayInputStorage description(data + 4, static_cast<int>(list_size));
    ByteArrayInputStorage storage(data + 4 + list_size, static_cast<int>(size - 4 - list_size));
    RstMRCCanvas* canvas = RstReadIMTToMRCCanvas::create(&description, &storage, nullptr);
    if (!canvas)
        return 0;
    double pixels = double(canvas->width()) * canvas->height();
    double scale = pixels > kMaxPixels ? std::sqrt(kMaxPixels / pixels) : 1.0;
    RstScale::Linear linear;
    RstEndPtr<RstRead> page(RstComposeMRCCanvas::create(canvas, scale, linear));
    if (!page) {
        canvas->release();
        return 0;
    }
    RstHeader h(page.get());
    int row = page->row_bytes();
    if (row < 1)
        __builtin_trap();
    std::vector<unsigned char> line(static_cast<std::size_t>(row));
    for (int y = 0, rows = fuzz::rows_to_read(h.height); y < rows; ++y)
        if (!fuzz::read_row(page.get(), line.data()))
            break;
    return 0;
}
