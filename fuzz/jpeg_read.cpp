// Fuzz target of the JPEG format probe and the pipeline reader: the input is a JPEG file. The probe's
// header, when there is one, is turned into an option as a TIFF's JPEGTables would be; the reader, with
// and without that option, must deliver exactly the height it announces in rows of its row size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstRoot.h"
#include "budget.h"
#include "formats/RstReadJPEG.h"
#include "rle_line_check.h"

namespace {

// Frames larger than this are not decoded here: a progressive one holds every coefficient.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 22;

void read_through(const std::uint8_t* data, std::size_t size, const RstJPEGOption* option)
{
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    RstEndPtr<RstRead> r(RstReadJPEG::create(&storage, nullptr, option));
    if (!r)
        return;
    RstHeader h;
    r->header(h);
    if (std::int64_t(h.width) * h.height > kMaxPixels)
        return;
    const int row = r->row_bytes();
    if (h.width < 1 || h.height < 1 || row != h.width * h.samples_per_pixel)
        __builtin_trap();
    std::vector<unsigned char> line(static_cast<std::size_t>(row));
    for (int y = 0; y < h.height; ++y)
        if (r->read(line.data()) != row)
            __builtin_trap();
    if (r->read(line.data()) != 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_status();
    if (size > (1 << 20) || fuzz::jpeg_frame_pixels(data, size) > kMaxPixels)
        return 0;
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    if (RstReadJPEGHeader* h = RstReadJPEG::private_header(&storage)) {
        const RstHeader& rh = h->rst_header();
        if (rh.encode_type != RST_ENCODE_JPEG)
            __builtin_trap();
        h->release();
    }
    read_through(data, size, nullptr);
    // The same bytes as a table stream for themselves.
    RstReadJPEGHeader tables(&storage, false);
    std::unique_ptr<RstJPEGOption> option(tables.create_option(nullptr));
    if (option)
        read_through(data, size, option.get());
    return 0;
}
