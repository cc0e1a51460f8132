// Pages held in memory for the geometry benchmarks: the page record, a reader that delivers its rows, and
// the same pixels in Leptonica's and libvips' own layouts.
#pragma once

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/RstRead.h"
#include "geometry/RstRotate90.h"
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

// A new output image of `bytes` bytes, its pages not yet touched, from the allocator the rotation stages
// use for the images they hold (2 MiB pages asked for). Each side of a comparison that writes a new output
// image gets one inside its timing, so that allocation and first touch cost the same on both sides: on a
// virtual machine a fault on a 4 KiB page can cost more than the copy into it.
struct FreshImage {
    explicit FreshImage(std::size_t bytes) : data(rst_rotate_allocate(static_cast<std::int64_t>(bytes), false)) {}
    ~FreshImage() { delete[] data; }
    FreshImage(const FreshImage&) = delete;
    FreshImage& operator=(const FreshImage&) = delete;
    unsigned char* data;
};

// Leptonica's images get their pixels from the same allocator. Call once, before any image is made.
inline void lept_use_fresh_images()
{
    setPixMemoryManager([](std::size_t n) -> void* { return rst_rotate_allocate(static_cast<std::int64_t>(n), false); },
                        [](void* p) { delete[] static_cast<unsigned char*>(p); });
}

// Times op(in, &out) over the pixels (one or three bytes a pixel) until its whole output is in a new image
// in memory (FreshImage). The input image is made before the timing; libvips computes the output on its
// worker thread, so the process's processor time is the one to compare with real time.
template <class Op>
void run_vips(benchmark::State& state, const Page& p, const Bytes& pixels, Op op)
{
    const int bands = p.bits == 24 ? 3 : 1;
    VipsImage* in = vips_image_new_from_memory(pixels.data(), pixels.size(), p.width, p.height, bands, VIPS_FORMAT_UCHAR);
    for (auto _ : state) {
        VipsImage* out = nullptr;
        if (op(in, &out) != 0) {
            state.SkipWithError(vips_error_buffer());
            break;
        }
        const std::size_t size = VIPS_IMAGE_SIZEOF_IMAGE(out);
        FreshImage image(size);
        VipsImage* target = image.data ? vips_image_new_from_memory(image.data, size, out->Xsize, out->Ysize, out->Bands,
                                                                    out->BandFmt)
                                       : nullptr;
        const bool written = target && vips_image_write(out, target) == 0;
        benchmark::DoNotOptimize(image.data);
        if (target)
            g_object_unref(target);
        g_object_unref(out);
        if (!written) {
            state.SkipWithError(vips_error_buffer());
            break;
        }
    }
    g_object_unref(in);
}

} // namespace bench
