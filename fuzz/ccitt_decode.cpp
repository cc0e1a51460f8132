// Fuzz target of the CCITT decoders (MH, MR, MMR).
//
// Input: byte 0 picks the decoder (mod 3), bytes 1-2 the width (big-endian, mod 2600, plus 1), byte 3
// the height (mod 64, plus 1), byte 4 the option flags (bit 0 end_marker, bit 1 byte_align, bit 2 eol),
// byte 5 the size of the upstream's blocks (mod 64, plus 1); the rest is the code. Every line delivered
// must be a well-formed RLE line of the width; the decoder must deliver exactly the height's lines, and
// its packed lines must be those runs laid out.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/RstDecodeCCITT.h"
#include "codec/RstDecodeRLE.h"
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
    // The input outlives the readers: the decoders and their sources are ended before returning.
    const int end_marker = flags & 1, byte_align = (flags >> 1) & 1, eol = (flags >> 2) & 1;
    auto make = [&]() -> RstDecodeCCITTBWToRLE* {
        RstRead* source = new rsttest::CodeBlockReader(h, data + 6, size - 6, block);
        RstRead* dec = nullptr;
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
        if (!dec)
            source->end();
        return static_cast<RstDecodeCCITTBWToRLE*>(dec);
    };
    RstDecodeCCITTBWToRLE* dec = make();
    if (!dec)
        return 0;
    // A second decoder over the same code paints packed lines; they must be the runs laid out.
    RstDecodeCCITTBWToRLE* painter = make();
    if (!painter)
        __builtin_trap();
    const int row = dec->row_bytes();
    const std::size_t packed_bytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<std::int32_t> line(static_cast<std::size_t>(row) / 4 + 2);
    std::vector<unsigned char> laid(packed_bytes), painted(packed_bytes);
    int lines = 0;
    for (;;) {
        const int n = dec->read(reinterpret_cast<unsigned char*>(line.data()));
        const bool painted_one = painter->read_packed(painted.data());
        if (painted_one != (n > 0))
            __builtin_trap();
        if (n == 0)
            break;
        fuzz::check_rle_line(line.data(), n, row, width);
        std::fill(laid.begin(), laid.end(), 0);
        RstDecodeRLE::lay_runs(line.data(), n, width, laid.data());
        if (laid != painted)
            __builtin_trap();
        ++lines;
    }
    if (lines != height)
        __builtin_trap();
    painter->end();
    dec->end();
    return 0;
}
