// Fuzz target of the JBIG readers (T.85 and T.43).
//
// Input: byte 0 picks the reader (bit 0: T.43); the rest is the stream. At most 4096 lines are pulled;
// every read must deliver a whole line or end the image.
//
// Decoding costs time in proportion to the pixels of the bit planes decoded, and a T.43 page whose planes
// come one after another (or in one stripe) decodes every plane in full before its first line; a few
// bytes of coded data can announce such a page, its lines then decoding from the zero bits after each
// stripe's data. A page that needs more than kMaxPlanePixels plane pixels for the lines pulled (T.85:
// width x lines pulled; T.43: width x height x bits per pixel, all planes counted whole) is valid but
// beyond the fuzzer's time limit, and is skipped (2^24 plane pixels of noise take about 2 s under the
// address and undefined-behaviour sanitizers, 2^27 about 14 s). The corpus runner skips pages above
// kCorpusPlanePixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstHeader.h"
#include "core/RstStatus.h"
#include "budget.h"
#include "rle_line_check.h"
#include "tarvel/RstJBIG.h"

namespace {

constexpr int kMaxLines = 4096;
constexpr std::int64_t kMaxPlanePixels = std::int64_t{1} << 24;
constexpr std::int64_t kCorpusPlanePixels = std::int64_t{1} << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    fuzz::quiet_status();
    ByteArrayInputStorage in(data + 1, int(size - 1));
    RstRead* r = (data[0] & 1) ? RstReadJBIGT43::create(&in) : RstReadJBIGT85::create(&in);
    if (!r)
        return 0;
    RstHeader h;
    r->header(h);
    const std::int64_t lines = (data[0] & 1) ? h.height : std::min<std::int64_t>(h.height, kMaxLines);
    const std::int64_t bits = std::max<std::int64_t>(std::int64_t{h.samples_per_pixel} * h.bits_per_sample, 1);
    if (std::int64_t{h.width} * lines * bits > fuzz::budget(kMaxPlanePixels, kCorpusPlanePixels)) {
        r->end();
        return 0;
    }
    const int row = r->row_bytes();
    std::vector<unsigned char> line(static_cast<std::size_t>(row > 0 ? row : 1));
    for (int pulled = 0; pulled < kMaxLines; ++pulled) {
        const int n = r->read(line.data());
        if (n == 0)
            break;
        if (n != row)
            __builtin_trap();
    }
    r->end();
    return 0;
}
