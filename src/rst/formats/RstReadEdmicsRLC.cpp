/*
 * Reads either of the two Edmics run-length headers, chosen by the magic number, and creates
 * bilevel readers for the data that follow. Both variants fill the same height, width and
 * resolution, so the code after the constructor need not know which one it was.
 */
#include "formats/RstReadEdmicsRLC.h"

#include <climits>
#include <new>

#include "core/DataStream.h"
#include "core/RstStatus.h"
#include "formats/RstReadBilevelCode.h"

RstReadEdmicsRLCHeader::RstReadEdmicsRLCHeader(InputStorage* storage)
{
    DataInput in(storage, 0);
    std::uint32_t magic = 0;
    if (!in.read32(&magic) || (magic != MAGIC_SANE && magic != MAGIC_RLC)) {
        status = RST_NOT_THIS_FORMAT;
        return;
    }
    // Moves the storage itself between reads made through in, so both must share one position. A
    // move that falls short counts as a truncated header.
    auto skip = [storage](std::int64_t n) { return storage->move(static_cast<int>(n)) == n; };
    bool whole = true;
    if (magic == MAGIC_SANE) {
        // 4 bytes of magic + 2 + 2 + 262 + 2 + 252 end at byte 524. The && chain stops at the
        // first failure.
        whole = in.read16(&height) && in.read16(&width) && skip(262) && in.read16(&resolution) && skip(252);
    } else {
        std::uint32_t resolution_word = 0;
        whole = in.read32(&leading_word) && in.read16(&height) && in.read16(&width) && in.read32(&resolution_word) &&
                in.read32(&entry_count);
        resolution = static_cast<std::uint16_t>(resolution_word);
        if (whole) {
            // The entries and the word after them must stay within 31-bit positions.
            const std::int64_t entries = std::int64_t{8} * entry_count;
            // Tested in 64 bits before skip narrows the count to int. With 3 entries in a file
            // starting at 0, the position is 20 and 20 + 24 + 4 = 48, the start of the data.
            if (std::int64_t{storage->tell()} + entries + 4 > INT_MAX) {
                status = RST_UNSUPPORTED_INPUT;
                return;
            }
            whole = skip(entries) && in.read32(&trailing_word);
        }
    }
    // Truncation is decided first, because a size of 0 may just mean that the field was not
    // reached.
    if (!whole)
        status = RST_IO;
    else if (width == 0 || height == 0)
        status = RST_UNSUPPORTED_INPUT;
}

RstHeader RstReadEdmicsRLCHeader::rst_header() const
{
    return rst_bilevel_header(width, height, RST_ENCODE_EDMICS_RLC);
}

RstReadEdmicsRLCHeader* RstReadEdmicsRLC::private_header(InputStorage* storage)
{
    return rst_bilevel_private_header<RstReadEdmicsRLCHeader>(
        storage, "RstReadEdmicsRLC", [](InputStorage* s) { return new (std::nothrow) RstReadEdmicsRLCHeader(s); });
}

RstRead* RstReadEdmicsRLC::create(InputStorage* storage, RstReadEdmicsRLCHeader* header)
{
    return rst_create_bilevel_rows(storage, header, "RstReadEdmicsRLC::create()", private_header,
                                   RstReadEdmicsRLCAndConvertToRLE::create);
}

RstRead* RstReadEdmicsRLCAndConvertToRLE::create(InputStorage* storage, RstReadEdmicsRLCHeader* header)
{
    const RstHeader h = header ? header->rst_header() : RstHeader();
    return rst_read_bilevel_rle(storage, header ? &h : nullptr, false, "RstReadEdmicsRLCAndConvertToRLE::create()");
}
