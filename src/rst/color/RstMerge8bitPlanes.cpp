#include "color/RstMerge8bitPlanes.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr const char* kCreate = "RstMerge8bitPlanes::create()";

bool plain_plane(const RstHeader& h)
{
    return h.bits_per_sample == 8 && h.samples_per_pixel == 1 && h.encode_type == RST_ENCODE_RAW && !h.colormap;
}

} // namespace

RstMerge8bitPlanes::RstMerge8bitPlanes(const std::vector<RstRead*>& planes, RstColorType* type, std::uint32_t width)
    : RstCompose(planes), merged_row_bytes_(width * std::uint32_t(planes.size())), plane_width_(width),
      plane_count_(std::uint32_t(planes.size())), color_type_(type)
{
}

RstRead* RstMerge8bitPlanes::create(const std::vector<RstRead*>* planes, RstColorType* type)
{
    RstCreateGuard guard;
    if (planes)
        for (RstRead* p : *planes)
            guard.add(p);
    if (!planes || planes->empty() || !type) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const std::vector<RstRead*>& v = *planes;
    if (v.size() == 1)
        return rst_create_end(v[0], guard);
    if (!v[0]) {
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
    const RstHeader first(*v[0]);
    if (!plain_plane(first) || first.width < 0) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (!v[i]) {
            rst_report(RST_NO_MEMORY, kCreate);
            return nullptr;
        }
        const RstHeader h(*v[i]);
        if (!plain_plane(h) || h.width != first.width || h.height != first.height) {
            rst_report(RST_UNSUPPORTED_INPUT, kCreate);
            return nullptr;
        }
    }
    if (std::uint64_t(first.width) * v.size() > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstMerge8bitPlanes(v, type, std::uint32_t(first.width)), guard);
}

void RstMerge8bitPlanes::header(RstHeader& out)
{
    upstream(0)->header(out);
    out.samples_per_pixel = std::int32_t(plane_count_);
    out.color_type = color_type_;
}

bool RstMerge8bitPlanes::initiate()
{
    // Planes are read in order, each at its own offset, so only the last may write past the buffer's
    // N x width bytes when its row_bytes is larger.
    const int last = upstream(plane_count_ - 1)->row_bytes();
    const std::size_t extra = last > int(plane_width_) ? std::size_t(last) - plane_width_ : 0;
    unsigned char* p = new (std::nothrow) unsigned char[std::size_t(merged_row_bytes_) + extra + 1];
    if (!p) {
        rst_report(RST_NO_MEMORY, "RstMerge8bitPlanes::initiate()");
        return false;
    }
    row_.reset(p);
    return true;
}

int RstMerge8bitPlanes::read(unsigned char* line)
{
    const std::size_t w = plane_width_;
    for (std::uint32_t i = 0; i < plane_count_; ++i)
        if (std::size_t(upstream(i)->read(row_.get() + i * w)) != w)
            return 0;
    const unsigned char* planes = row_.get();
    if (plane_count_ == 3) {
        const unsigned char *a = planes, *b = planes + w, *c = planes + 2 * w;
        for (std::size_t k = 0; k < w; ++k, line += 3) {
            line[0] = a[k];
            line[1] = b[k];
            line[2] = c[k];
        }
    } else {
        const std::size_t n = plane_count_;
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < w; ++k)
                line[j + n * k] = planes[j * w + k];
    }
    return int(merged_row_bytes_);
}

int RstMerge8bitPlanes::skip(unsigned n)
{
    int last = 0;
    for (std::uint32_t i = 0; i < plane_count_; ++i)
        last = upstream(i)->skip(n);
    return last;
}

void RstMerge8bitPlanes::reset()
{
    for (std::uint32_t i = 0; i < plane_count_; ++i)
        upstream(i)->reset();
}
