// Shared pieces of the page benchmarks: the 7200 x 5100 page size, random page data, a reader of rows held
// in memory, and one output page that both sides of a pair write into (allocated and touched once: a
// fresh buffer's first-touch page faults would cost more than most stages), for our stages and libvips.
#pragma once

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include "vips_single_thread.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "core/RstRead.h"
#include "ratio_report.h"

namespace bench {

constexpr int kWidth = 7200;
constexpr int kHeight = 5100;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

using Bytes = std::vector<unsigned char>;

inline Bytes random_page(std::size_t bytes, unsigned seed)
{
    Bytes p(bytes);
    std::mt19937 rng{seed};
    for (std::size_t i = 0; i < p.size(); i += 4) {
        const std::uint32_t v = rng();
        std::memcpy(p.data() + i, &v, std::min<std::size_t>(4, p.size() - i));
    }
    return p;
}

// Rows of a page held in memory under the given header.
class PageReader : public RstRead {
public:
    PageReader(const Bytes& data, const RstHeader& h) : data_(data), header_(h), row_(std::size_t(h.line_bytes())) {}
    void header(RstHeader& out) override { out = header_; }
    int read(unsigned char* line) override
    {
        if (y_ >= header_.height)
            return 0;
        std::memcpy(line, data_.data() + row_ * std::size_t(y_++), row_);
        return int(row_);
    }
    void reset() override { y_ = 0; }

private:
    const Bytes& data_;
    RstHeader header_;
    std::size_t row_;
    int y_ = 0;
};

inline unsigned char* output(std::size_t bytes)
{
    static Bytes out;
    if (out.size() < bytes)
        out.assign(bytes, 0);
    return out.data();
}

// Every row of the stage into out (the output page when null), which holds row bytes x kHeight; the stage
// is ended. False when the stage was not made.
inline bool drain_into(RstRead* r, unsigned char* out = nullptr)
{
    if (!r)
        return false;
    const std::size_t row = std::size_t(r->row_bytes());
    unsigned char* p = out ? out : output(row * kHeight);
    while (r->read(p) > 0)
        p += row;
    benchmark::DoNotOptimize(p);
    r->end();
    return true;
}

inline void drain(RstRead* r, benchmark::State& state)
{
    if (!drain_into(r))
        state.SkipWithError("stage not made");
}

// Every row of the stage into a page allocated for this run (as a library that returns a new image does);
// the stage is ended.
inline void drain_fresh(RstRead* r, benchmark::State& state)
{
    if (!r) {
        state.SkipWithError("stage not made");
        return;
    }
    std::unique_ptr<unsigned char[]> page(new unsigned char[std::size_t(r->row_bytes()) * kHeight]);
    drain_into(r, page.get());
}

// The check of a pair whose benchmarks both write their first `bytes` bytes of the output page: each side
// is run and its bytes taken (and cleared) after it; bytes within `tolerance` pass as rounding.
inline OutputCheck page_check(const std::string& ours, const std::string& theirs, std::size_t bytes,
                              int tolerance = 0)
{
    return compare_after_runs(ours, theirs, [bytes] {
        unsigned char* p = output(bytes);
        Bytes taken(p, p + bytes);
        std::memset(p, 0, bytes);
        return taken;
    }, tolerance);
}

inline void done(benchmark::State& state)
{
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPixels));
}

inline VipsImage* vips_memory(const Bytes& data, int width, int height, int bands)
{
    return vips_image_new_from_memory(data.data(), data.size(), width, height, bands, VIPS_FORMAT_UCHAR);
}

// Computes the image into the output page and releases it.
inline void vips_finish(VipsImage* image, benchmark::State& state)
{
    if (!image) {
        state.SkipWithError(vips_error_buffer());
        return;
    }
    const std::size_t size = VIPS_IMAGE_SIZEOF_IMAGE(image);
    VipsImage* target =
        vips_image_new_from_memory(output(size), size, image->Xsize, image->Ysize, image->Bands, image->BandFmt);
    if (!target || vips_image_write(image, target))
        state.SkipWithError(vips_error_buffer());
    if (target)
        g_object_unref(target);
    g_object_unref(image);
}


} // namespace bench
