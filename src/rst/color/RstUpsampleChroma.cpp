#include "color/RstUpsampleChroma.h"

#include <cstring>
#include <new>

bool RstUpsampleChroma::acceptable(RstRead* upstream, const char* where)
{
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, where);
        return false;
    }
    const RstHeader h(*upstream);
    if (h.bits_per_sample != 8 || h.samples_per_pixel != 3 || h.encode_type != RST_ENCODE_RAW || h.colormap ||
        h.width < 0 || h.line_bytes() < 0) {
        rst_report(RST_UNSUPPORTED_INPUT, where);
        return false;
    }
    return true;
}

template <class Stage>
RstRead* RstUpsampleChroma::make(RstRead* upstream, const char* where)
{
    RstCreateGuard guard(upstream);
    if (!acceptable(upstream, where))
        return nullptr;
    return rst_create_end(new (std::nothrow) Stage(upstream), guard);
}

RstRead* RstUpsampleChroma::create(RstRead* upstream, unsigned sampling)
{
    constexpr const char* kCreate = "RstUpsampleChroma::create()";
    {
        RstCreateGuard guard(upstream);
        if (!acceptable(upstream, kCreate))
            return nullptr;
        if (sampling == kSampling444) {
            guard.dismiss();
            return upstream;
        }
        if (sampling != kSampling422 && sampling != kSampling420 && sampling != kSampling411) {
            rst_report(RST_INVALID_ARGUMENT, kCreate);
            return nullptr;
        }
        guard.dismiss();
    }
    if (sampling == kSampling422)
        return make<RstUpsampleChroma422>(upstream, kCreate);
    if (sampling == kSampling420)
        return make<RstUpsampleChroma420>(upstream, kCreate);
    return make<RstUpsampleChroma411>(upstream, kCreate);
}

template <>
RstRead* RstUpsampleChroma422::create(RstRead* upstream)
{
    return make<RstUpsampleChroma422>(upstream, "RstUpsampleChroma422::create()");
}
RstRead* RstUpsampleChroma420::create(RstRead* upstream)
{
    return make<RstUpsampleChroma420>(upstream, "RstUpsampleChroma420::create()");
}
template <>
RstRead* RstUpsampleChroma411::create(RstRead* upstream)
{
    return make<RstUpsampleChroma411>(upstream, "RstUpsampleChroma411::create()");
}

bool RstUpsampleChroma::initiate()
{
    const RstHeader h(*upstream());
    width_ = std::uint32_t(h.width);
    row_bytes_ = std::uint32_t(h.line_bytes());
    return code_.valid();
}

void RstUpsampleChroma::reset()
{
    code_.clear();
    ended_ = false;
    row_index_ = 2;
    upstream()->reset();
}

int RstUpsampleChroma::next(int pad)
{
    if (!ended_) {
        const int b = code_.get();
        if (b >= 0)
            return b;
        ended_ = true;
        rst_report(RST_WARN_DATA_ENDED, "RstUpsampleChroma::read() - the strip data ended before the last row.");
    }
    return pad;
}

template <int H, int V>
void RstUpsampleChroma::decode_units(unsigned char* const* rows)
{
    const std::uint32_t w = width_;
    int y[V][H];
    for (std::uint32_t x0 = 0; x0 < w; x0 += H) {
        for (int r = 0; r < V; ++r)
            for (int k = 0; k < H; ++k)
                y[r][k] = next(255);
        const int cb = next(128);
        const int cr = next(128);
        const std::uint32_t n = w - x0 < std::uint32_t(H) ? w - x0 : std::uint32_t(H);
        for (int r = 0; r < V; ++r) {
            unsigned char* p = rows[r] + 3 * std::size_t(x0);
            for (std::uint32_t k = 0; k < n; ++k, p += 3) {
                p[0] = static_cast<unsigned char>(y[r][k]);
                p[1] = static_cast<unsigned char>(cb);
                p[2] = static_cast<unsigned char>(cr);
            }
        }
    }
}

template <int H>
int RstUpsampleChromaRow<H>::read(unsigned char* line)
{
    unsigned char* rows[1] = {line};
    decode_units<H, 1>(rows);
    return int(row_bytes_);
}

template class RstUpsampleChromaRow<2>;
template class RstUpsampleChromaRow<4>;

bool RstUpsampleChroma420::initiate()
{
    if (!RstUpsampleChroma::initiate())
        return false;
    rows_.reset(new (std::nothrow) unsigned char[2 * std::size_t(row_bytes_) + 1]);
    if (!rows_) {
        rst_report(RST_NO_MEMORY, "RstUpsampleChroma420::initiate()");
        return false;
    }
    return true;
}

int RstUpsampleChroma420::read(unsigned char* line)
{
    if (row_index_ >= 2) {
        unsigned char* rows[2] = {rows_.get(), rows_.get() + row_bytes_};
        decode_units<2, 2>(rows);
        row_index_ = 0;
    }
    std::memcpy(line, rows_.get() + std::size_t(row_index_) * row_bytes_, row_bytes_);
    ++row_index_;
    return int(row_bytes_);
}
