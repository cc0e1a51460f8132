// Fuzz target of the Exif headers: the input is read as an Exif JPEG and as an Exif TIFF file, every tag set
// of the IFD chain is visited, and the pixel reader of what was found is made and read briefly. Whatever the
// input holds, reading must end in a status: no crash, overread, hang or unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "core/ByteArrayStorage.h"
#include "formats/RstReadExif.h"
#include "read_rows.h"
#include "rle_line_check.h"

namespace {

void visit(RstReadExifHeader* h, InputStorage& storage)
{
    if (!h)
        return;
    int ifds = 0;
    for (RstReadTIFFHeaderBase* p = h->exif_tiff_header(); p; p = p->next)
        ++ifds;
    (void)ifds;
    (void)h->rst_header();
    storage.seek(0);
    fuzz::read_and_end(RstReadExif::create(&storage, h), 64);
    h->release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_status();
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    visit(RstReadExifJPEG::private_header(&storage), storage);
    storage.seek(0);
    visit(RstReadExifTIFF::private_header(&storage), storage);
    return 0;
}
