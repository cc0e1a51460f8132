// Fuzz target of the geometry stages that rearrange run lines: the clip (RstClip over RLE lines), the
// left-right and top-bottom mirrors, the quarter turns, the side-by-side join and the run-line scalers.
//
// Input: bytes 0-3 the clip rectangle (x = byte 0 * 8 + byte 1 % 8, y = byte 2 % 16, width and height
// from byte 3), then the ccitt_decode target's input: byte 4 picks the source (mod 4: MH, MR, MMR code
// decoded to run lines, or 3: the rest taken as raw run records, 1 to 64 records a line), bytes 5-6 the
// width, byte 7 the height, byte 8 the decoder's option flags, byte 9 the block size; the rest is the code.
// Every line the clip, the left-right mirror, the quarter turns and the join deliver must be a well-formed RLE line of its
// width inside its row_bytes; the top-bottom mirror passes lines on as they came, inside its row_bytes.
// The scalers (RstScaleRLENN, RstScaleRLEOR) take the width 1 + byte 3 * 13, negative when byte 2 is odd,
// and the height 1 + byte 2 % 97; a scaling that changes the width delivers well-formed lines only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/RstDecodeCCITT.h"
#include "codec/RstRLELine.h"
#include "core/RstColorType.h"
#include "core/RstStatus.h"
#include "geometry/RstAlignX.h"
#include "geometry/RstClip.h"
#include "geometry/RstMirrorX.h"
#include "geometry/RstMirrorY.h"
#include "geometry/RstRotate90RLE.h"
#include "geometry/RstScale.h"
#include "rle_line_check.h"
#include "rst/support/pipeline_util.h"

namespace {

// Reads the stage to its end, checking every line; the stage is ended. A stage that passes lines on
// without reading their runs (the top-bottom mirror) is held to its row_bytes only.
void drain(RstRead* r, bool reads_runs = true)
{
    if (!r)
        return;
    const RstHeader h(r);
    const int row = r->row_bytes();
    std::vector<std::int32_t> line(static_cast<std::size_t>(std::max(row, 8)) / 4 + 2);
    for (int i = 0; i <= h.height; ++i) {
        const int n = r->read(reinterpret_cast<unsigned char*>(line.data()));
        if (n == 0)
            break;
        if (reads_runs)
            fuzz::check_rle_line(line.data(), n, row, h.width);
        else if (n < 0 || n > row)
            __builtin_trap();
    }
    r->end();
}

struct Source {
    const std::uint8_t* data;
    std::size_t size;

    // A fresh reader of RLE lines over the input, or null.
    RstRead* make() const
    {
        const int kind = data[0] % 4;
        const int width = 1 + ((data[1] << 8 | data[2]) % 2600);
        const int height = 1 + data[3] % 64;
        const int flags = data[4];
        const int block = 1 + data[5] % 64;
        const std::uint8_t* code = data + 6;
        const std::size_t code_size = size - 6;
        if (kind == 3) {
            // Raw records straight from the input: whatever the runs say.
            const RstHeader h = rsttest::raster_header(width, height, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RLE);
            const std::size_t bytes = 8 * static_cast<std::size_t>(1 + block % 64);
            std::vector<std::vector<unsigned char>> lines;
            for (std::size_t at = 0; at < code_size && lines.size() < static_cast<std::size_t>(height); at += bytes)
                lines.emplace_back(code + at, code + std::min(code_size, at + bytes));
            auto* r = new rsttest::VectorReader(h, lines);
            r->set_row_bytes(static_cast<int>(std::max<std::size_t>(bytes, static_cast<std::size_t>(rst_rle_line_bytes64(width)))));
            return r;
        }
        const RstHeader h = rsttest::raster_header(width, height, 1, 1, rst_color_type_gray_reverse(),
                                                   kind == 0 ? RST_ENCODE_MH : kind == 1 ? RST_ENCODE_MR : RST_ENCODE_MMR);
        RstRead* in = new rsttest::CodeBlockReader(h, code, code_size, block);
        RstRead* dec = nullptr;
        const int end_marker = flags & 1, byte_align = (flags >> 1) & 1, eol = (flags >> 2) & 1;
        if (kind == 0) {
            RstMHOption o(end_marker, 0, eol, 0, byte_align);
            dec = RstDecodeMH::create(in, &o);
        } else if (kind == 1) {
            RstMROption o(end_marker, 0, 0, byte_align, 4);
            o.eol = static_cast<std::uint8_t>(eol);
            dec = RstDecodeMR::create(in, &o);
        } else {
            RstMMROption o(end_marker, 0, byte_align);
            dec = RstDecodeMMR::create(in, &o);
        }
        if (!dec)
            in->end();
        return dec;
    }
};

RstRead* clip(RstRead* in, int x, int y, int w, int h)
{
    return RstClip::create(in, x, y, w, h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 10)
        return 0;
    fuzz::quiet_status();
    const int x = data[0] * 8 + data[1] % 8;
    const int y = data[2] % 16;
    const int w = 1 + data[3] * 11;
    const int h = 1 + data[3] % 32;
    const Source source{data + 4, size - 4};

    // A failed create leaves its input to this holder.
    // A clip that keeps every column passes the lines on as they came.
    auto run = [](RstRead* in, RstRead* (*stage)(RstRead*, int, int, int, int), int a, int b, int c, int d,
                  bool reads_runs = true) {
        if (!in)
            return;
        const int width = RstHeader(in).width;
        RstRead* out = stage(in, a, b, c, d);
        if (out)
            drain(out, reads_runs && (stage != clip || RstHeader(out).width < width));
        else
            in->end();
    };
    run(source.make(), clip, x, y, w, h);
    run(source.make(), [](RstRead* in, int, int, int, int) { return RstMirrorX::create(in); }, 0, 0, 0, 0);
    run(source.make(), [](RstRead* in, int, int, int, int) { return RstMirrorY::create(in); }, 0, 0, 0, 0, false);
    for (int angle : {90, 180, 270})
        run(source.make(), [](RstRead* in, int a, int, int, int) { return RstRotate90RLE::create(in, a); }, angle, 0, 0, 0);

    const int scale_width = (1 + data[3] * 13) * (data[2] & 1 ? -1 : 1);
    const unsigned scale_height = 1u + data[2] % 97;
    for (auto scale : {RstScaleRLENN::create, RstScaleRLEOR::create}) {
        RstRead* in = source.make();
        if (!in)
            continue;
        const int width = RstHeader(in).width;
        if (RstRead* out = scale(in, scale_width, scale_height))
            drain(out, RstHeader(out).width != width);
        else
            in->end();
    }

    std::vector<RstRead*> pair = {source.make(), source.make()};
    if (pair[0] && pair[1]) {
        if (RstRead* join = RstAlignX::create(&pair))
            drain(join);
        else
            for (RstRead* r : pair)
                r->end();
    } else {
        for (RstRead* r : pair)
            if (r)
                r->end();
    }
    return 0;
}
