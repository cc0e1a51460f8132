// Fuzz target of the CCITT decoders (MH, MR, MMR).
//
// Input: byte 0 picks the decoder (mod 3), bytes 1-2 the width (big-endian, mod 2600, plus 1), byte 3
// the height (mod 64, plus 1), byte 4 the option flags (bit 0 end_marker, bit 1 byte_align, bit 2 eol),
// byte 5 the size of the upstream's blocks (mod 64, plus 1); the rest is the code. Every line delivered
// must be a well-formed RLE line of the width; the decoder must deliver exactly the height's lines.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/RstDecodeCCITT.h"
#include "core/RstColorType.h"
#include "core/RstStatus.h"
#include "rle_line_check.h"
#include "rst/support/pipeline_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    fuzz::quiet_status();
    const int kind = data[0] % 3;
    const int width = 1 + ((data[1] << 8 | data[2]) % 2600);
    const int height = 1 + data[3] % 64;
    const int flags = data[4];
    const int block = 1 + data[5] % 64;
    const RstHeader h = rsttest::raster_header(width, height, 1, 1, rst_color_type_gray_reverse(),
                                               kind == 0 ? RST_ENCODE_MH : kind == 1 ? RST_ENCODE_MR : RST_ENCODE_MMR);
    // The input outlives the reader: the decoder and its source are ended before returning.
    RstRead* source = new rsttest::CodeBlockReader(h, data + 6, size - 6, block);
    RstRead* dec = nullptr;
    const int end_marker = flags & 1, byte_align = (flags >> 1) & 1, eol = (flags >> 2) & 1;
    if (kind == 0) {
        RstMHOption o(end_marker, 0, eol, 0, byte_align);
        dec = RstDecodeMH::create(source, &o);
    } else if (kind == 1) {
        RstMROption o(end_marker, 0, 0, byte_align, 4);
        o.eol = static_cast<std::uint8_t>(eol);
        dec = RstDecodeMR::create(source, &o);
    } else {
        RstMMROption o(end_marker, 0, byte_align);
        dec = RstDecodeMMR::create(source, &o);
    }
    if (!dec) {
        source->end();
        return 0;
    }
    const int row = dec->row_bytes();
    std::vector<std::int32_t> line(static_cast<std::size_t>(row) / 4 + 2);
    int lines = 0;
    for (;;) {
        const int n = dec->read(reinterpret_cast<unsigned char*>(line.data()));
        if (n == 0)
            break;
        fuzz::check_rle_line(line.data(), n, row, width);
        ++lines;
    }
    if (lines != height)
        __builtin_trap();
    dec->end();
    return 0;
}
