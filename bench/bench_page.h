// Pages held in memory for the geometry benchmarks: the page record, a reader that delivers its rows, and
// the same pixels in Leptonica's and libvips' own layouts.
#pragma once

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/RstRead.h"
#include "rst/support/pipeline_util.h"

namespace bench {

using Bytes = std::vector<unsigned char>;

// A bilevel (bits 1, set = black), gray (bits 8) or RGB (bits 24) page, rows packed back to back.
struct Page {
    int bits;
    int width;
    int height;
    int row_bytes;
    Bytes data;
};

inline RstHeader page_header(const Page& p, int encode = RST_ENCODE_RAW)
{
    return rsttest::raster_header(p.width, p.height, p.bits == 1 ? 1 : 8, p.bits == 24 ? 3 : 1,
                                  p.bits == 1   ? rst_color_type_gray_reverse()
                                  : p.bits == 8 ? rst_color_type_gray()
                                                : rst_color_type_rgb(),
                                  encode);
}

// Delivers the rows of a page held in memory, one copy per row as any source does.
class PageReader : public RstRead {
public:
    explicit PageReader(const Page& p) : page_(p) {}
    void header(RstHeader& out) override { out = page_header(page_); }
    int read(unsigned char* line) override
    {
        if (row_ >= page_.height)
            return 0;
        std::memcpy(line, page_.data.data() + static_cast<std::size_t>(page_.row_bytes) * row_++,
                    static_cast<std::size_t>(page_.row_bytes));
        return page_.row_bytes;
    }
    int skip(unsigned n) override
    {
        const int k = std::min<int>(static_cast<int>(n), page_.height - row_);
        row_ += k;
        return k;
    }
    void reset() override { row_ = 0; }

private:
    const Page& page_;
    int row_ = 0;
};

// The page as a Leptonica image: 1 or 8 bpp, or RGB as 32 bpp. The caller destroys it.
inline PIX* lept_page(const Page& p)
{
    PIX* pix = pixCreate(p.width, p.height, p.bits == 24 ? 32 : p.bits);
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < p.height; ++y) {
        const unsigned char* row = p.data.data() + static_cast<std::size_t>(p.row_bytes) * y;
        l_uint32* line = data + static_cast<std::size_t>(wpl) * y;
        if (p.bits != 24)
            std::memcpy(line, row, static_cast<std::size_t>(p.row_bytes));
        else
            for (int x = 0; x < p.width; ++x)
                line[x] = (l_uint32{row[3 * x]} << 24) | (l_uint32{row[3 * x + 1]} << 16) | (l_uint32{row[3 * x + 2]} << 8);
    }
    if (p.bits != 24)
        pixEndianByteSwap(pix);
    return pix;
}

// A bilevel page as libvips keeps it: one byte a pixel, 255 for black.
inline Bytes vips_bilevel(const Page& p)
{
    Bytes v(static_cast<std::size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            v[static_cast<std::size_t>(y) * p.width + x] =
                (p.data[static_cast<std::size_t>(p.row_bytes) * y + x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
    return v;
}

// Times op(in, &out) over the pixels (one or three bytes a pixel) and the writing of its output to memory.
template <class Op>
void run_vips(benchmark::State& state, const Page& p, const Bytes& pixels, Op op)
{
    for (auto _ : state) {
        VipsImage* in = vips_image_new_from_memory(pixels.data(), pixels.size(), p.width, p.height, p.bits == 24 ? 3 : 1,
                                                   VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        if (op(in, &out) != 0) {
            state.SkipWithError(vips_error_buffer());
            g_object_unref(in);
            return;
        }
        size_t size = 0;
        void* mem = vips_image_write_to_memory(out, &size);
        benchmark::DoNotOptimize(mem);
        g_free(mem);
        g_object_unref(out);
        g_object_unref(in);
    }
}

} // namespace bench
