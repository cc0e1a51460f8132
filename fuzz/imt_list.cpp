// Fuzz target of the IMS/IMT object-list reader and the MRC canvas composer: bytes 0-3 (little-endian)
// give the length of the list, which follows; the rest is the data storage the objects read. A list that
// becomes a canvas is composed at its own size (pages above a few megapixels only at a reduced size) and
// every row must come out. Composing decodes every object's layers whole, whatever the scale, and a JPEG
// layer at the size its frame announces: a list whose layers and frames come to more than kMaxDecodedPixels
// pixels in all (kCorpusDecodedPixels under the corpus runner) is valid but beyond the time limit, and is
// not composed.
#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstRoot.h"
#include "formats/mrc/RstComposeMRCCanvas.h"
#include "formats/mrc/RstReadIMT.h"
#include "geometry/RstScaleCommand.h"
#include "budget.h"
#include "rle_line_check.h"

namespace {

constexpr double kMaxPixels = double(1 << 22);
constexpr std::int64_t kMaxDecodedPixels = std::int64_t{1} << 26;
constexpr std::int64_t kCorpusDecodedPixels = std::int64_t{1} << 22;

// The pixels of the canvas's objects' layers (images and masks) as their headers give them, each counted
// whole.
std::int64_t layer_pixels(const RstMRCCanvas& canvas)
{
    struct Count : RstMRCCanvas::ObjectVisitor {
        std::int64_t pixels = 0;
        void add(const RstMRCCanvas::RstLink& link)
        {
            if (RstRead* r = link.create_reader()) {
                const RstHeader h(r);
                pixels += std::int64_t{std::max(h.width, 0)} * std::max(h.height, 0);
                r->end();
            }
        }
        int visit_unmasked_image(RstMRCCanvas::UnmaskedImage& o) override
        {
            add(o.image());
            return 0;
        }
        int visit_masked_image(RstMRCCanvas::MaskedImage& o) override
        {
            add(o.image());
            add(o.mask());
            return 0;
        }
        int visit_masked_color(RstMRCCanvas::MaskedColor& o) override
        {
            add(o.mask());
            return 0;
        }
    } count;
    for (std::size_t i = 0; i < canvas.object_count(); ++i)
        canvas.object(i)->accept(count);
    return count.pixels;
}

} // namespace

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
    const std::int64_t decoded =
        layer_pixels(*canvas) + fuzz::jpeg_frame_pixels(data + 4 + list_size, size - 4 - list_size);
    if (decoded > fuzz::budget(kMaxDecodedPixels, kCorpusDecodedPixels)) {
        canvas->release();
        return 0;
    }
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
