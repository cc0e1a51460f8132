// What the readers of the bilevel archive formats (CALS raster, Edmics RLC, Edmics MMR) share: the image data
// run from the end of the file's header to the end of the storage; they are read as code in blocks, decoded
// to run-length lines (encode type 15), and for packed rows laid out by RstDecodeRLE.
#pragma once

#include <cstdint>
#include <memory>

#include "core/InputStorage.h"
#include "core/RstRead.h"
#include "core/RstStatus.h"
#include "formats/RstPrivateHeaderCheck.h"

// The raster header of the three: width x height, 1 bit, 1 sample, the coding, gray reverse.
RstHeader rst_bilevel_header(std::int32_t width, std::int32_t height, RstEncodeType coding);

// The run-length lines of the code from the storage's position to its end (bytes bit-reversed when asked),
// described by header: Group 4 decoding (end marker tested, no uncompressed mode, no byte alignment) for
// encode type 3, Edmics run-length-code decoding for type 21. A null or closed storage or a null header
// reports -2 with text; null after a report.
RstRead* rst_read_bilevel_rle(InputStorage* storage, const RstHeader* header, bool bit_reverse, const char* text);

// The private-header pattern of the three: -2 with text for a null or closed storage; the header that
// make(storage) reads, or null: quietly when the file is not of the format (-12) or ends inside the header
// (-11), as the probe then passes it on; other failures are reported with text.
template <class H, class Make>
H* rst_bilevel_private_header(InputStorage* storage, const char* text, Make make)
{
    if (!storage || storage->closed()) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    return rst_check_private_header(make(storage), text,
                                    [](H* h) { return h->status == RST_IO ? RST_NOT_THIS_FORMAT : h->status; });
}

// Packed 1-bit rows over the run-length lines of rle; rle is ended when they cannot be made. A null rle
// (whose create has reported why) gives null without a second report.
RstRead* rst_decode_bilevel_rows(RstRead* rle);

// The create pattern of the three readers: a null or closed storage reports -2 with text; with a header,
// the rows of make_rle(storage, header); without, the header is read by private_header(storage) (none:
// -12 with text) and used for this one reader.
template <class H, class PrivateHeader, class MakeRle>
RstRead* rst_create_bilevel_rows(InputStorage* storage, H* header, const char* text, PrivateHeader private_header,
                                 MakeRle make_rle)
{
    if (!storage || storage->closed()) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    std::unique_ptr<H> own;
    if (!header) {
        // A file of the format whose header is refused has said why; only a file of another kind is
        // reported here.
        RstCreateGuard guard;
        own.reset(private_header(storage));
        if (!own) {
            if (!guard.failure_reported())
                rst_report(RST_NOT_THIS_FORMAT, text);
            return nullptr;
        }
        header = own.get();
    }
    return rst_decode_bilevel_rows(make_rle(storage, header));
}
