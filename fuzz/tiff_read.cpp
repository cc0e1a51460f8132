// Fuzz target of the TIFF reader: the input is a whole file. Every page's tag set is read, then each of the
// first pages is read as lines, at most a few thousand of them. Whatever the file holds, reading must end in
// a status: no crash, overread, hang or unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstStatus.h"
#include "rle_line_check.h"
#include "formats/RstReadTIFF.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_status();
    ByteArrayInputStorage storage(data, static_cast<int>(size));
    {
        // The whole chain with every SubIFD.
        RstReadTIFFHeader all(&storage, 3);
        int pages = 0;
        for (RstReadTIFFHeader* p = &all; p; p = p->next_page())
            ++pages;
        (void)pages;
    }
    for (int page = 1; page <= 3; ++page) {
        storage.seek(0);
        RstReadTIFFHeader* tags = RstReadTIFF::private_header(&storage, page, 3);
        if (!tags)
            break;
        RstRead* reader = RstReadTIFF::create(&storage, tags, (page & 1) == 0);
        if (reader) {
            const int row = reader->row_bytes();
            if (row > 0) {
                std::vector<unsigned char> line(static_cast<std::size_t>(row));
                for (int lines = 0, rows = fuzz::rows_to_read(4096); lines < rows && fuzz::read_row(reader, line.data());
                     ++lines) {
                }
                reader->reset();
                reader->skip(3);
            }
            reader->end();
        }
        delete tags;
    }
    return 0;
}
