#include "color/RstConvolutionFilter.h"

#include <algorithm>
#include <cstring>
#include <new>

RstKernel::RstKernel(int width, int height, int anchor_x, int anchor_y, const int* coefficients)
{
    set(width, height, anchor_x, anchor_y, coefficients);
}

RstKernel::RstKernel(const RstKernel& o)
{
    if (o.coefficients_)
        set(int(o.width_), int(o.height_), int(o.anchor_x_), int(o.anchor_y_), o.coefficients_.get());
}

void RstKernel::set(int width, int height, int anchor_x, int anchor_y, const int* coefficients)
{
    if (!coefficients || width < 1 || height < 1 || anchor_x < 0 || anchor_y < 0 || anchor_x >= width
        || anchor_y >= height) {
        rst_report(RST_INVALID_ARGUMENT, "RstKernel::set()");
        return;
    }
    const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
    std::int32_t* p = count <= 0xFFFFFFFFu ? new (std::nothrow) std::int32_t[count] : nullptr;
    if (!p) {
        rst_report(RST_NO_MEMORY, "RstKernel::set()");
        return;
    }
    std::copy(coefficients, coefficients + count, p);
    width_ = std::uint32_t(width);
    height_ = std::uint32_t(height);
    anchor_x_ = std::uint32_t(anchor_x);
    anchor_y_ = std::uint32_t(anchor_y);
    coefficients_.reset(p);
}

template <int N>
RstFilter<N>::RstFilter(RstRead* upstream, const RstKernel& kernel, const unsigned char* fill) : RstProcess(upstream)
{
    const RstHeader h(*upstream);
    width_ = h.width > 0 ? std::uint32_t(h.width) : 0;
    height_ = h.height > 0 ? std::uint32_t(h.height) : 0;
    const RstRingBuffer::Params p{int(kernel.width()), int(kernel.height()), int(kernel.anchor_x()),
                                  int(kernel.anchor_y())};
    RstRingBuffer* ring = nullptr;
    if (fill)
        ring = new (std::nothrow) RstRingBufferConstantFill(upstream, p, fill);
    else
        ring = new (std::nothrow) RstRingBufferOutlineCopy(upstream, p);
    if (!ring) {
        rst_report(RST_NO_MEMORY, "RstFilter::RstFilter()");
        return;
    }
    ring_.reset(ring);
}

template <int N>
bool RstConvolutionFilterN<N>::initiate()
{
    // The ring and the kernel copy reported their own failures.
    return this->ring_ && this->ring_->valid() && kernel_.coefficients();
}

template <int N>
int RstFilter<N>::skip(unsigned n)
{
    unsigned done = 0;
    while (done < n && row_ < height_ && ring_ && ring_->advance()) {
        ++row_;
        ++done;
    }
    return int(done);
}

template <int N>
void RstFilter<N>::reset()
{
    row_ = 0;
    if (ring_)
        ring_->restart();
    else
        upstream()->reset();
}

template <int N>
RstRead* RstConvolutionFilterN<N>::create(RstRead* upstream, const RstKernel& kernel, bool absolute)
{
    constexpr const char* kCreate = "RstConvolutionFilterN::create()";
    RstCreateGuard guard(upstream);
    if (!upstream || !kernel.coefficients()) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    if (kernel.width() == 1 && kernel.height() == 1 && kernel.coefficients()[0] == 4096)
        return rst_create_end(upstream, guard);
    const RstHeader h(*upstream);
    if (h.colormap || h.encode_type != RST_ENCODE_RAW || h.bits_per_sample != 8 || h.samples_per_pixel != N) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstConvolutionFilterN(upstream, kernel, absolute), guard);
}

template <int N>
int RstConvolutionFilterN<N>::read(unsigned char* line)
{
    if (this->row_ >= this->height_ || !this->ring_ || !this->ring_->advance())
        return 0;
    const std::uint32_t w = kernel_.width();
    const std::uint32_t h = kernel_.height();
    const std::int32_t* coef = kernel_.coefficients();
    unsigned char* const* rows = this->ring_->lines();
    const std::size_t total = std::size_t(this->width_) * N;
    // The sums of a block of samples, one kernel cell at a time, so the inner loops run over contiguous
    // bytes.
    constexpr std::size_t kBlock = 1024;
    std::uint32_t acc[kBlock];
    for (std::size_t at = 0; at < total; at += kBlock) {
        const std::size_t n = std::min(kBlock, total - at);
        std::fill(acc, acc + n, 0u);
        for (std::uint32_t r = 0; r < h; ++r) {
            const unsigned char* src = rows[r] + at;
            for (std::uint32_t j = 0; j < w; ++j) {
                const std::uint32_t c = std::uint32_t(coef[r * w + j]);
                if (c == 0)
                    continue;
                const unsigned char* s = src + std::size_t(j) * N;
                for (std::size_t i = 0; i < n; ++i)
                    acc[i] += s[i] * c;
            }
        }
        unsigned char* out = line + at;
        if (absolute_) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::int32_t s = std::int32_t(acc[i]);
                const std::uint32_t mag = s < 0 ? 0u - std::uint32_t(s) : std::uint32_t(s);
                const std::uint32_t v = (mag + 2048u) >> 12;
                out[i] = static_cast<unsigned char>(v > 255u ? 255u : v);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                std::int32_t s = std::int32_t(acc[i]);
                s = s < 0 ? 0 : (s > 0xFF000 ? 0xFF000 : s);
                out[i] = static_cast<unsigned char>((s + 2048) >> 12);
            }
        }
    }
    ++this->row_;
    return int(total);
}

template class RstFilter<1>;
template class RstFilter<3>;
template class RstFilter<4>;
template class RstConvolutionFilterN<1>;
template class RstConvolutionFilterN<3>;
template class RstConvolutionFilterN<4>;

RstRead* RstConvolutionFilter::create(RstRead* upstream, const RstKernel& kernel, bool absolute)
{
    constexpr const char* kCreate = "RstConvolutionFilter::create()";
    RstCreateGuard guard(upstream);
    if (!upstream || !kernel.coefficients()) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader h(*upstream);
    if (h.colormap || h.bits_per_sample != 8) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    RstRead* r = nullptr;
    switch (h.samples_per_pixel) {
    case 1:
        r = RstConvolutionFilterN<1>::create(upstream, kernel, absolute);
        break;
    case 3:
        r = RstConvolutionFilterN<3>::create(upstream, kernel, absolute);
        break;
    case 4:
        r = RstConvolutionFilterN<4>::create(upstream, kernel, absolute);
        break;
    default:
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    if (r)
        guard.dismiss();
    return r;
}

RstRead* RstConvolutionFilter::create(RstRead* upstream, const RstCountedPtr<RstKernel>& kernel, bool absolute)
{
    if (!kernel) {
        RstCreateGuard guard(upstream);
        rst_report(RST_INVALID_ARGUMENT, "RstConvolutionFilter::create()");
        return nullptr;
    }
    return create(upstream, *kernel, absolute);
}
