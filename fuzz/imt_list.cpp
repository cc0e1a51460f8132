// Fuzz target of the IMS/IMT object-list reader and the MRC canvas composer: bytes 0-3 (little-endian)
// give the length of the list, which follows; the rest is the data storage the objects read. A list that
// becomes a canvas is composed at its own size (pages above a few megapixels only at a reduced size) and
// every row must come out.
//
// An object costs what its data can decode: a coded object's rows past the end of its data are blank and
// passed over. So each object is budgeted by its data: a raw object at its whole size (its rows are read
// whatever the data hold); a coded bilevel one by the lines its data can hold, at least one bit each; a
// sequential JPEG one at the size its frame announces (which may exceed the object's), but no more than
// its data can code at two bits (a DC difference and an end of block) per 8 x 8 block, with the band of
// lines the data end in made whole; a progressive JPEG one at its frame's size, as its coefficients are
// held whole. A list whose objects come to more than kMaxDecodedPixels pixels in all (kCorpusDecodedPixels
// under the corpus runner) is valid but beyond the time limit, and is not composed.
#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <memory>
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

// The tallest band of lines a JPEG decoder makes at once: an MCU of four 8-line blocks.
constexpr std::int64_t kJpegBandLines = 32;
// What one byte of scan data can code at two bits per 8 x 8 block.
constexpr std::int64_t kJpegPixelsPerByte = 4 * 64;

// The pixels a JPEG object's data [d, d + n) can decode: the most over the frames they announce (SOF0, SOF1,
// SOF2; a height still to come taken as 65535).
std::int64_t jpeg_object_pixels(const std::uint8_t* d, std::size_t n)
{
    std::int64_t most = 0;
    for (std::size_t i = 0; i + 9 < n; ++i) {
        if (d[i] != 0xFF || d[i + 1] < 0xC0 || d[i + 1] > 0xC2)
            continue;
        const std::int64_t h = d[i + 5] << 8 | d[i + 6], w = d[i + 7] << 8 | d[i + 8];
        std::int64_t pixels = (h == 0 ? 65535 : h) * w;
        if (d[i + 1] != 0xC2)
            pixels = std::min(pixels, kJpegPixelsPerByte * std::int64_t(n) + kJpegBandLines * w);
        most = std::max(most, pixels);
    }
    return most;
}

// The pixels the list's objects can decode from the data, in all.
std::int64_t decodable_pixels(const RstReadIMTHeader& list, const std::uint8_t* data, std::size_t size)
{
    std::int64_t pixels = 0;
    for (std::size_t i = 0; i < list.object_count(); ++i) {
        const RstIMSObjectRecord& o = list.object(i);
        if (o.kind == RST_IMS_END || o.kind == RST_IMS_THUMBNAIL)
            continue;
        const std::int64_t w = o.words[RstIMSObjectRecord::IMAGE_WIDTH], h = o.words[RstIMSObjectRecord::IMAGE_HEIGHT];
        // The object's window of the data, cut at their end.
        const std::uint64_t start = std::min<std::uint64_t>(o.data_offset, size);
        const std::uint64_t end = std::min<std::uint64_t>(start + o.words[RstIMSObjectRecord::DATA_LENGTH], size);
        const std::int64_t bytes = std::int64_t(end - start);
        switch (o.compression()) {
        case 16: case 17: case 999:
            pixels += w * std::min(h, 8 * bytes + 1);
            break;
        case 32:
            pixels += jpeg_object_pixels(data + start, std::size_t(bytes));
            break;
        default:
            pixels += w * h;
        }
    }
    return pixels;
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
    std::unique_ptr<RstReadIMTHeader, void (*)(RstReadIMTHeader*)> list(
        RstReadIMTToMRCCanvas::private_header(&description), [](RstReadIMTHeader* h) {
            if (h)
                h->release();
        });
    if (!list)
        return 0;
    RstMRCCanvas* canvas = RstReadIMTToMRCCanvas::create(&description, &storage, list.get());
    if (!canvas)
        return 0;
    if (decodable_pixels(*list, data + 4 + list_size, size - 4 - list_size) >
        fuzz::budget(kMaxDecodedPixels, kCorpusDecodedPixels)) {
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
    fuzz::note_finished();
    return 0;
}
