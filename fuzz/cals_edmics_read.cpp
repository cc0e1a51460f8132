// Fuzz target of the CALS raster and Edmics (RLC, MMR) readers: the input is a whole file of any of the three
// formats. Each format's header is read from the start; for one that is recognised the packed rows are read
// (twice, with a reset between) and then the run-length lines, which for the Group 4 formats must be well
// formed. Whatever the file holds, reading must end in a status: no crash, overread, hang or unbounded
// allocation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "formats/RstReadCALSRaster.h"
#include "formats/RstReadEdmicsMMR.h"
#include "formats/RstReadEdmicsRLC.h"
#include "rle_line_check.h"

namespace {

// The decoders hold line state of the width; wider images are valid but beyond what a fuzz run may allocate.
constexpr int kMaxWidth = 1 << 20;

template <class H, class Rows, class Rle>
void read_format(const std::uint8_t* data, std::size_t size, H* (*private_header)(InputStorage*), Rows rows, Rle rle,
                 bool runs_well_formed)
{
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    std::unique_ptr<H> header(private_header(&storage));
    if (!header)
        return;
    const RstHeader h = header->rst_header();
    if (h.width > kMaxWidth)
        return;
    const int data_start = storage.tell();
    fuzz::read_and_end(rows(&storage, header.get()), 4096, 2);
    storage.seek(data_start);
    RstRead* lines = rle(&storage, header.get());
    if (!lines)
        return;
    const int row = lines->row_bytes();
    std::vector<std::int32_t> line(static_cast<std::size_t>(row) / 4 + 2);
    for (int n = 0; n < 4096; ++n) {
        const int got = lines->read(reinterpret_cast<unsigned char*>(line.data()));
        if (got == 0)
            break;
        if (runs_well_formed)
            fuzz::check_rle_line(line.data(), got, row, h.width);
    }
    lines->end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_status();
    read_format(
        data, size, RstReadCALSRaster::private_header,
        [](InputStorage* s, RstReadCALSRasterHeader* h) { return RstReadCALSRaster::create(s, h, 3); },
        [](InputStorage* s, RstReadCALSRasterHeader* h) { return RstReadCALSRasterAndConvertToRLE::create(s, h, 3); },
        true);
    read_format(data, size, RstReadEdmicsMMR::private_header, RstReadEdmicsMMR::create,
                RstReadEdmicsMMRAndConvertToRLE::create, true);
    read_format(data, size, RstReadEdmicsRLC::private_header, RstReadEdmicsRLC::create,
                RstReadEdmicsRLCAndConvertToRLE::create, false);
    return 0;
}
