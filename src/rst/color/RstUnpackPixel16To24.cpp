#include "color/RstUnpackPixel16To24.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

constexpr const char* kCreate = "RstUnpackPixel16To24::create";

int trailing_zeros(std::uint16_t m) { return m ? __builtin_ctz(m) : 16; }
int leading_zeros(std::uint16_t m) { return m ? __builtin_clz(m) - 16 : 16; }

} // namespace

RstUnpackPixel16To24::RstUnpackPixel16To24(RstRead* upstream, const std::uint16_t masks[3]) : RstProcess(upstream)
{
    for (int i = 0; i < 3; ++i) {
        masks_[i] = masks[i];
        right_[i] = trailing_zeros(masks[i]);
        const int width = masks[i] ? 16 - right_[i] - leading_zeros(masks[i]) : 0;
        left_[i] = 8 - width;
    }
}

RstRead* RstUnpackPixel16To24::create(RstRead* upstream, int red_mask, int green_mask, int blue_mask)
{
    RstCreateGuard guard(upstream);
    const std::uint16_t masks[3] = {std::uint16_t(red_mask), std::uint16_t(green_mask), std::uint16_t(blue_mask)};
    if (!upstream || (masks[0] & masks[1] & masks[2]) != 0 || (masks[0] | masks[1] | masks[2]) == 0) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader h(*upstream);
    if (h.encode_type != RST_ENCODE_RAW || h.samples_per_pixel != 3) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstUnpackPixel16To24(upstream, masks), guard);
}

void RstUnpackPixel16To24::header(RstHeader& out)
{
    upstream()->header(out);
    out.bits_per_sample = 8;
}

bool RstUnpackPixel16To24::initiate()
{
    const RstHeader h(*upstream());
    const std::int64_t width = h.width > 0 ? h.width : 0;
    const int up = upstream()->row_bytes();
    if (width * 3 > std::numeric_limits<std::int32_t>::max() || up < 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstUnpackPixel16To24::initiate()");
        return false;
    }
    pixel_count_ = std::uint32_t(width);
    row_bytes_ = std::uint32_t(width * 3);
    upstream_row_bytes_ = std::uint32_t(up);
    // Room for the upstream's whole row even when it is longer than one word per pixel.
    const std::size_t words = std::max<std::size_t>(pixel_count_, (std::size_t(upstream_row_bytes_) + 1) / 2) + 1;
    std::uint16_t* p = new (std::nothrow) std::uint16_t[words];
    if (!p) {
        rst_report(RST_NO_MEMORY, "RstUnpackPixel16To24::initiate()");
        return false;
    }
    pixels_.reset(p);
    return true;
}

int RstUnpackPixel16To24::read(unsigned char* line)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(pixels_.get());
    const int n = upstream()->read(bytes);
    if (n <= 0 || std::uint32_t(n) != upstream_row_bytes_)
        return 0;
    // Only the words the row delivered are pixels; the rest of a short row is black.
    const std::uint32_t have = std::min<std::uint32_t>(pixel_count_, std::uint32_t(n) / 2);
    auto field = [this](std::uint32_t p, int i) -> unsigned char {
        const std::uint32_t v = (p & masks_[i]) >> right_[i];
        return static_cast<unsigned char>(left_[i] >= 0 ? v << left_[i] : v >> -left_[i]);
    };
    for (std::uint32_t x = 0; x < have; ++x, line += 3) {
        const std::uint32_t p = std::uint32_t(bytes[2 * x]) | (std::uint32_t(bytes[2 * x + 1]) << 8);
        line[0] = field(p, 0);
        line[1] = field(p, 1);
        line[2] = field(p, 2);
    }
    for (std::uint32_t x = have; x < pixel_count_; ++x, line += 3)
        line[0] = line[1] = line[2] = 0;
    return int(row_bytes_);
}
