#include "geometry/RstScaleMaskRef.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "color/RstConvertBits.h"
#include "core/RstDivide.h"
#include "geometry/RstScale.h"
#include "geometry/RstScaleLI.h"
#include "geometry/RstScaleWidth.h"

namespace {

bool packed_rows(RstRead* r, const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RAW && h.sample_format == 0 && !h.colormap && h.line_bytes() >= 0 &&
           r->row_bytes() == h.line_bytes();
}

bool image_layout(RstRead* r, const RstHeader& h, int samples)
{
    return packed_rows(r, h) && h.bits_per_sample == 8 &&
           (samples ? h.samples_per_pixel == samples
                    : h.samples_per_pixel == 1 || h.samples_per_pixel == 3 || h.samples_per_pixel == 4);
}

// The source within the Q12 design (so the Q12 byte offsets of the bordered rows fit an int) and the target
// within an int row size.
bool sizes_fit(const RstHeader& image, std::uint32_t target_width, std::uint32_t target_height)
{
    const std::int64_t bordered = (std::int64_t{image.width} + 4) * image.samples_per_pixel * 4096;
    return rst_scale_width_fits(image, target_width) && rst_scale_height_fits(image, target_height) &&
           bordered <= std::numeric_limits<std::int32_t>::max();
}

// The checks every family and leaf create makes; samples 0 takes 1, 3 or 4. Reports with text.
bool family_inputs_fit(RstRead* image, RstRead* mask, std::uint32_t tw, std::uint32_t th, int samples,
                       const char* text)
{
    if (!image || !mask || tw == 0 || th == 0) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return false;
    }
    const RstHeader i(image);
    const RstHeader m(mask);
    // The mask is addressed by the image's columns and rows: it must have exactly the image's size.
    if (!image_layout(image, i, samples) || !image_layout(mask, m, 1) || m.width != i.width ||
        m.height != i.height) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return false;
    }
    if (!sizes_fit(i, tw, th)) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return false;
    }
    return true;
}

template <class Leaf>
RstRead* make_leaf(RstRead* image, RstRead* mask, std::uint32_t tw, std::uint32_t th, int samples, const char* text)
{
    RstCreateGuard guard{image, mask};
    if (!image || !mask || tw == 0 || th == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    const RstHeader i(image);
    if (std::int64_t{tw} == i.width && std::int64_t{th} == i.height) {
        mask->end();
        return rst_create_end(image, guard);
    }
    if (!family_inputs_fit(image, mask, tw, th, samples, text))
        return nullptr;
    std::vector<RstRead*> list;
    try {
        list = {image, mask};
    } catch (const std::bad_alloc&) {
        return rst_scale_refuse(RST_NO_MEMORY, text);
    }
    return rst_create_end(Leaf::make(list, tw, th), guard);
}

template <class Leaf8, class Leaf24, class Leaf32>
RstRead* make_family(RstRead* image, RstRead* mask, std::uint32_t tw, std::uint32_t th, const char* text)
{
    RstCreateGuard guard{image, mask};
    if (!family_inputs_fit(image, mask, tw, th, 0, text))
        return nullptr;
    switch (RstHeader(image).samples_per_pixel) {
    case 1:
        return rst_create_end(Leaf8::create(image, mask, tw, th), guard);
    case 3:
        return rst_create_end(Leaf24::create(image, mask, tw, th), guard);
    default:
        return rst_create_end(Leaf32::create(image, mask, tw, th), guard);
    }
}

void fill_border(unsigned char* row, std::uint32_t pixels, std::uint32_t channels, std::uint32_t border)
{
    unsigned char* first = row + std::size_t(border) * channels;
    unsigned char* last = first + std::size_t(pixels - 1) * channels;
    for (std::uint32_t b = 0; b < border; ++b) {
        std::memcpy(row + std::size_t(b) * channels, first, channels);
        std::memcpy(last + std::size_t(b + 1) * channels, last, channels);
    }
}

} // namespace

RstRead* RstScaleMaskRef::create(RstRead* image, RstRead* mask, int method)
{
    constexpr const char* kCreate = "RstScaleMaskRef::create()";
    RstCreateGuard guard{image, mask};
    if (!image || !mask || (method != 0 && method != 1))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, kCreate);
    const RstHeader i(image);
    const RstHeader m(mask);
    const bool mask_layout = (m.bits_per_sample == 1 || m.bits_per_sample == 8) && m.samples_per_pixel == 1 &&
                             !m.colormap && m.encode_type == RST_ENCODE_RAW;
    if (!image_layout(image, i, 0) || !mask_layout || m.width < i.width || m.height < i.height)
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, kCreate);
    // The linear method scales the mask itself down: both sizes must lie within the design.
    if (!sizes_fit(i, std::uint32_t(m.width), std::uint32_t(m.height)) ||
        (method == 0 && !sizes_fit(m, std::uint32_t(i.width), std::uint32_t(i.height))))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, kCreate);

    RstRead* bytes = RstConvertBits1To8::create(mask, 0, 255);
    if (!bytes)
        return nullptr;
    RstRead* reduced = nullptr;
    if (method == 1) {
        reduced = RstScaleNN::create(bytes, i.width, std::uint32_t(i.height));
        if (!reduced)
            return nullptr;
        return rst_create_end(
            RstScaleMaskRefCC::create(image, reduced, std::uint32_t(m.width), std::uint32_t(m.height)), guard);
    }
    RstRoot* shared = RstDivide::create(bytes, RstDivide::POLICY_N_BUFFER, 8);
    auto* divide = dynamic_cast<RstDivide*>(shared);
    if (!divide)
        return nullptr;
    // Stages made before a failure stay linked over the mask and go with it when its holder ends it.
    RstRead* as_image = divide->create_reader();
    RstRead* as_mask = as_image ? divide->create_reader() : nullptr;
    // The readers hold the divide; the creator lets go of it.
    divide->end();
    if (!as_mask)
        return nullptr;
    reduced = RstScaleMaskRefLI::create(as_image, as_mask, std::uint32_t(i.width), std::uint32_t(i.height));
    if (!reduced)
        return nullptr;
    return rst_create_end(
        RstScaleMaskRefLI::create(image, reduced, std::uint32_t(m.width), std::uint32_t(m.height)), guard);
}

RstScaleMaskRefBasic::RstScaleMaskRefBasic(const std::vector<RstRead*>& readers, std::uint32_t target_width,
                                           std::uint32_t target_height)
    : RstCompose(readers), target_width_(target_width), target_height_(target_height)
{
    const RstHeader i(image());
    const RstHeader m(mask());
    image_width_ = std::uint32_t(i.width);
    image_height_ = std::uint32_t(i.height);
    mask_width_ = std::uint32_t(m.width);
    mask_height_ = std::uint32_t(m.height);
    image_row_bytes_ = std::uint32_t(i.line_bytes());
    mask_row_bytes_ = std::uint32_t(m.line_bytes());
    channels_ = std::uint32_t(i.samples_per_pixel);
    output_row_bytes_ = target_width * channels_;
}

void RstScaleMaskRefBasic::header(RstHeader& out)
{
    image()->header(out);
    out.width = std::int32_t(target_width_);
    out.height = std::int32_t(target_height_);
}

void RstScaleMaskRefBasic::reset()
{
    image()->reset();
    mask()->reset();
    lines_consumed_ = 0;
    lines_given_ = 0;
    restart();
}

bool RstScaleMaskRefBasic::load_row(std::int64_t row, unsigned char* image_row, unsigned char* mask_row,
                                    std::uint32_t border)
{
    if (row < source_next_ || row >= image_height_)
        return false;
    if (row > source_next_) {
        const std::int64_t n = row - source_next_;
        if (image()->skip(unsigned(n)) != n || mask()->skip(unsigned(n)) != n)
            return false;
    }
    source_next_ = row + 1;
    if (image()->read(image_row + std::size_t(border) * channels_) != int(image_row_bytes_) ||
        mask()->read(mask_row + border) != int(mask_row_bytes_))
        return false;
    fill_border(image_row, image_width_, channels_, border);
    fill_border(mask_row, mask_width_, 1, border);
    return true;
}

// Cubic family.

RstRead* RstScaleMaskRefCC::create(RstRead* image, RstRead* mask, std::uint32_t target_width,
                                   std::uint32_t target_height)
{
    return make_family<RstScaleMaskRefCC8, RstScaleMaskRefCC24, RstScaleMaskRefCC32>(
        image, mask, target_width, target_height, "RstScaleMaskRefCC::create()");
}

bool RstScaleMaskRefCC::make_distance_table(std::int32_t image_width, std::int32_t target_width,
                                            std::vector<std::int32_t>& table)
{
    try {
        table.resize(std::size_t(5) * std::size_t(std::max(target_width, 0)));
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstScaleMaskRefCC::make_distance_table()");
        return false;
    }
    const std::int64_t step = (std::int64_t{image_width} << 12) / std::max(target_width, 1);
    std::int64_t position = step / 2 + 6144;
    for (std::int32_t i = 0; i < target_width; ++i, position += step) {
        const std::int64_t x = position >> 12;
        const std::int64_t f = position & 4095;
        std::int32_t* e = table.data() + std::size_t(5) * std::size_t(i);
        e[0] = std::int32_t((x - 1) * 4096);
        e[1] = std::int32_t(4096 + f);
        e[2] = std::int32_t(f);
        e[3] = std::int32_t(4096 - f);
        e[4] = std::int32_t(8192 - f);
    }
    return true;
}

bool RstScaleMaskRefCC::initiate()
{
    const std::size_t image_bytes = std::size_t(image_row_bytes_) + 4 * std::size_t(channels_);
    const std::size_t mask_bytes = std::size_t(mask_row_bytes_) + 4;
    const std::size_t samples = std::size_t(target_width_) * channels_;
    rows_.reset(new (std::nothrow) unsigned char[4 * (image_bytes + mask_bytes + target_width_)]);
    sums_.reset(new (std::nothrow) std::int32_t[4 * samples]);
    if (!rows_ || !sums_) {
        rst_report(RST_NO_MEMORY, "RstScaleMaskRefCC::initiate()");
        return false;
    }
    unsigned char* zeros = rows_.get() + 4 * (image_bytes + mask_bytes);
    for (std::size_t r = 0; r < 4; ++r)
        window_[r] = {rows_.get() + r * image_bytes, rows_.get() + 4 * image_bytes + r * mask_bytes, -1,
                      sums_.get() + r * samples, zeros + r * target_width_};
    if (!RstScaleWidthCC::make_table(std::int32_t(image_width_), std::int32_t(target_width_), std::int32_t(channels_),
                                     cc_table_) ||
        !make_distance_table(std::int32_t(image_width_), std::int32_t(target_width_), distance_table_))
        return false;
    restart();
    return true;
}

void RstScaleMaskRefCC::restart()
{
    source_next_ = 0;
    for (Slot& s : window_)
        s.source = -1;
    window_first_ = 0;
    window_ok_ = advance_window(0);
    lines_consumed_ = 4;
    step_ = std::uint32_t((std::uint64_t{image_height_} << 12) / target_height_);
    position_ = step_ / 2 + 6144;
}

bool RstScaleMaskRefCC::advance_window(std::int64_t first)
{
    // Rows still needed move down; with none left the last row held is kept at the top, as the rows past
    // the source's end repeat it.
    const std::int64_t d = first - window_first_;
    if (d > 0)
        std::rotate(window_, window_ + std::min<std::int64_t>(d, 3), window_ + 4);
    const std::int64_t kept = window_[0].source < 0 ? 0 : std::max<std::int64_t>(4 - d, 0);
    window_first_ = first;
    const std::int64_t last = std::int64_t{image_height_} - 1;
    const std::size_t image_bytes = std::size_t(image_row_bytes_) + 4 * std::size_t(channels_);
    const std::size_t mask_bytes = std::size_t(mask_row_bytes_) + 4;
    for (std::int64_t i = kept; i < 4; ++i) {
        const std::int64_t source = std::clamp<std::int64_t>(first + i - 2, 0, last);
        Slot& s = window_[i];
        if (s.source == source)
            continue;
        if (i > 0 && window_[i - 1].source == source) {
            const Slot& above = window_[i - 1];
            std::memcpy(s.image, above.image, image_bytes);
            std::memcpy(s.mask, above.mask, mask_bytes);
            std::memcpy(s.sums, above.sums, std::size_t(target_width_) * channels_ * sizeof(std::int32_t));
            std::memcpy(s.zeros, above.zeros, target_width_);
        } else if (load_row(source, s.image, s.mask, 2)) {
            tap_row(s);
        } else {
            s.source = -1;
            return false;
        }
        s.source = source;
    }
    lines_consumed_ = std::uint32_t(std::min<std::int64_t>(first + 4, std::numeric_limits<std::uint32_t>::max()));
    return true;
}

void RstScaleMaskRefCC::tap_row(Slot& slot)
{
    const std::int32_t* cc = cc_table_.data();
    const std::int32_t* dist = distance_table_.data();
    const std::size_t ch = channels_;
    std::int32_t* sums = slot.sums;
    for (std::uint32_t i = 0; i < target_width_; ++i, cc += 5, dist += 5, sums += ch) {
        const unsigned char* r = slot.image + std::size_t(cc[0] >> 12);
        const unsigned char* m = slot.mask + std::size_t(dist[0] >> 12);
        slot.zeros[i] = static_cast<unsigned char>((m[0] == 0) + (m[1] == 0) + (m[2] == 0) + (m[3] == 0));
        for (std::size_t s = 0; s < ch; ++s)
            sums[s] = r[s] * cc[1] + r[ch + s] * cc[2] + r[2 * ch + s] * cc[3] + r[3 * ch + s] * cc[4];
    }
}

template <int channels>
int RstScaleMaskRefCC::read_rows(unsigned char* line)
{
    if (!window_ok_ || lines_given_ >= target_height_)
        return 0;
    const std::int64_t k = std::int64_t(position_ >> 12);
    if (k - 1 != window_first_ && !advance_window(k - 1)) {
        window_ok_ = false;
        return 0;
    }
    const std::int32_t g = std::int32_t(position_ & 4095);
    const std::int32_t vd[4] = {4096 + g, g, 4096 - g, 8192 - g};
    const std::int32_t vw[4] = {rst_cc_outer_weight(vd[0]), rst_cc_inner_weight(vd[1]), rst_cc_inner_weight(vd[2]),
                                rst_cc_outer_weight(vd[3])};
    const unsigned char* R[4] = {window_[0].image, window_[1].image, window_[2].image, window_[3].image};
    const unsigned char* M[4] = {window_[0].mask, window_[1].mask, window_[2].mask, window_[3].mask};
    const std::int32_t* cc = cc_table_.data();
    const std::int32_t* dist = distance_table_.data();
    const std::int32_t* S[4] = {window_[0].sums, window_[1].sums, window_[2].sums, window_[3].sums};
    const unsigned char* Z[4] = {window_[0].zeros, window_[1].zeros, window_[2].zeros, window_[3].zeros};
    for (std::uint32_t i = 0; i < target_width_; ++i, cc += 5, dist += 5, line += channels) {
        const int zeros = Z[0][i] + Z[1][i] + Z[2][i] + Z[3][i];
        if (zeros == 0 || zeros == 16) {
            // One class throughout: the rows' tap sums serve as they are.
            const std::size_t at = std::size_t(i) * channels;
            for (int s = 0; s < channels; ++s) {
                const std::int64_t total = std::int64_t{rst_q12_product(vw[0], S[0][at + s])} +
                                           rst_q12_product(vw[1], S[1][at + s]) +
                                           rst_q12_product(vw[2], S[2][at + s]) + rst_q12_product(vw[3], S[3][at + s]);
                line[s] = static_cast<unsigned char>(std::clamp<std::int64_t>((total + 2048) >> 12, 0, 255));
            }
            continue;
        }
        const std::size_t o = std::size_t(cc[0] >> 12);
        const std::size_t q = std::size_t(dist[0] >> 12);
        // Both classes: the class cell nearest the sample point supplies every other-class cell. A row's
        // sum is its plain tap sum with each other-class cell's value exchanged for the supplied one.
        int chosen_r = 0, chosen_c = 0;
        std::int32_t best = std::numeric_limits<std::int32_t>::max();
        unsigned other = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                if (M[r][q + c] != 0) {
                    other |= 1u << (4 * r + c);
                    continue;
                }
                const std::int32_t d = rst_q12_product(dist[1 + c], vd[r]);
                if (d < best) {
                    best = d;
                    chosen_r = r;
                    chosen_c = c;
                }
            }
        const std::size_t at = std::size_t(i) * channels;
        for (int s = 0; s < channels; ++s) {
            const std::int32_t fill = R[chosen_r][o + std::size_t(chosen_c) * channels + std::size_t(s)];
            std::int64_t total = 0;
            for (int r = 0; r < 4; ++r) {
                std::int32_t sum = S[r][at + std::size_t(s)];
                for (unsigned row = (other >> (4 * r)) & 15u; row; row &= row - 1) {
                    const int c = __builtin_ctz(row);
                    sum += (fill - R[r][o + std::size_t(c) * channels + std::size_t(s)]) * cc[1 + c];
                }
                total += rst_q12_product(vw[r], sum);
            }
            line[s] = static_cast<unsigned char>(std::clamp<std::int64_t>((total + 2048) >> 12, 0, 255));
        }
    }
    position_ += step_;
    ++lines_given_;
    return int(output_row_bytes_);
}

// Linear family.

RstRead* RstScaleMaskRefLI::create(RstRead* image, RstRead* mask, std::uint32_t target_width,
                                   std::uint32_t target_height)
{
    return make_family<RstScaleMaskRefLI8, RstScaleMaskRefLI24, RstScaleMaskRefLI32>(
        image, mask, target_width, target_height, "RstScaleMaskRefLI::create()");
}

bool RstScaleMaskRefLI::initiate()
{
    const std::size_t image_bytes = std::size_t(image_row_bytes_) + 2 * std::size_t(channels_);
    const std::size_t mask_bytes = std::size_t(mask_row_bytes_) + 2;
    rows_.reset(new (std::nothrow) unsigned char[2 * (image_bytes + mask_bytes)]);
    if (!rows_) {
        rst_report(RST_NO_MEMORY, "RstScaleMaskRefLI::initiate()");
        return false;
    }
    upper_image_ = rows_.get();
    lower_image_ = upper_image_ + image_bytes;
    upper_mask_ = lower_image_ + image_bytes;
    lower_mask_ = upper_mask_ + mask_bytes;
    if (!RstScaleWidthLI::make_table(std::int32_t(image_width_), std::int32_t(target_width_), 1, mask_table_) ||
        (channels_ > 1 && !RstScaleWidthLI::make_table(std::int32_t(image_width_), std::int32_t(target_width_),
                                                       std::int32_t(channels_), channel_table_)))
        return false;
    restart();
    return true;
}

void RstScaleMaskRefLI::restart()
{
    source_next_ = 0;
    rows_ok_ = load_row(0, lower_image_, lower_mask_, 1);
    if (rows_ok_) {
        std::memcpy(upper_image_, lower_image_, std::size_t(image_row_bytes_) + 2 * std::size_t(channels_));
        std::memcpy(upper_mask_, lower_mask_, std::size_t(mask_row_bytes_) + 2);
    }
    upper_source_ = lower_source_ = rows_ok_ ? 0 : -1;
    edge_ = true;
    lines_consumed_ = 2;
    step_ = std::uint32_t((std::uint64_t{image_height_} << 12) / target_height_);
    position_ = step_ / 2 + 2048;
}

bool RstScaleMaskRefLI::advance_window(std::uint64_t k)
{
    if (k == 0) {
        edge_ = true;
        return true;
    }
    const std::int64_t last = std::int64_t{image_height_} - 1;
    if (k > std::uint64_t(last)) {
        edge_ = true;
        if (lower_source_ == last)
            return true;
        if (!load_row(last, lower_image_, lower_mask_, 1))
            return false;
        lower_source_ = last;
        return true;
    }
    edge_ = false;
    const std::int64_t row = std::int64_t(k);
    if (lower_source_ == row)
        return true;
    if (lower_source_ == row - 1) {
        std::swap(upper_image_, lower_image_);
        std::swap(upper_mask_, lower_mask_);
        upper_source_ = lower_source_;
    } else {
        if (!load_row(row - 1, upper_image_, upper_mask_, 1))
            return false;
        upper_source_ = row - 1;
    }
    if (!load_row(row, lower_image_, lower_mask_, 1))
        return false;
    lower_source_ = row;
    lines_consumed_ = std::uint32_t(row + 2);
    return true;
}

template <int channels>
int RstScaleMaskRefLI::read_rows(unsigned char* line)
{
    if (!rows_ok_ || lines_given_ >= target_height_)
        return 0;
    if (!advance_window(position_ >> 12)) {
        rows_ok_ = false;
        return 0;
    }
    const std::int32_t g = std::int32_t(position_ & 4095);
    const std::int32_t lower = edge_ ? 4096 : g;
    const std::int32_t upper = 4096 - lower;
    const std::int32_t* mt = mask_table_.data();
    const std::int32_t* ct = channels > 1 ? channel_table_.data() : mt;
    for (std::uint32_t i = 0; i < target_width_; ++i, line += channels) {
        const std::int32_t e = mt[i];
        const std::size_t x = std::size_t(e >> 12);
        const std::size_t o = std::size_t(ct[i] >> 12);
        const std::int32_t f = e & 4095;
        const std::int32_t left = 4096 - f;
        // Upper-left, upper-right, lower-left, lower-right.
        const std::int32_t w[4] = {rst_q12_product(left, upper), rst_q12_product(f, upper),
                                   rst_q12_product(left, lower), rst_q12_product(f, lower)};
        const bool set[4] = {upper_mask_[x] == 255, upper_mask_[x + 1] == 255, lower_mask_[x] == 255,
                             lower_mask_[x + 1] == 255};
        const int count = set[0] + set[1] + set[2] + set[3];
        int chosen = -1;
        if (count != 0 && count != 4)
            for (int c = 0; c < 4; ++c)
                if (set[c] && (chosen < 0 || w[c] > w[chosen]))
                    chosen = c;
        for (int s = 0; s < channels; ++s) {
            const std::int32_t v[4] = {upper_image_[o + std::size_t(s)], upper_image_[o + channels + std::size_t(s)],
                                       lower_image_[o + std::size_t(s)], lower_image_[o + channels + std::size_t(s)]};
            std::int32_t sum = 0;
            for (int c = 0; c < 4; ++c)
                sum += (chosen >= 0 && !set[c] ? v[chosen] : v[c]) * w[c];
            line[s] = static_cast<unsigned char>((sum + 2048) >> 12);
        }
    }
    position_ += step_;
    ++lines_given_;
    return int(output_row_bytes_);
}

#define RST_SCALE_MASK_REF_CREATE(Leaf, samples)                                                                \
    RstRead* Leaf::create(RstRead* image, RstRead* mask, std::uint32_t target_width, std::uint32_t target_height) \
    {                                                                                                          \
        struct Make {                                                                                          \
            static RstRead* make(const std::vector<RstRead*>& list, std::uint32_t tw, std::uint32_t th)        \
            {                                                                                                  \
                return new (std::nothrow) Leaf(list, tw, th);                                                  \
            }                                                                                                  \
        };                                                                                                     \
        return make_leaf<Make>(image, mask, target_width, target_height, samples, #Leaf "::create()");          \
    }

RST_SCALE_MASK_REF_CREATE(RstScaleMaskRefCC8, 1)
RST_SCALE_MASK_REF_CREATE(RstScaleMaskRefCC24, 3)
RST_SCALE_MASK_REF_CREATE(RstScaleMaskRefCC32, 4)
RST_SCALE_MASK_REF_CREATE(RstScaleMaskRefLI8, 1)
RST_SCALE_MASK_REF_CREATE(RstScaleMaskRefLI24, 3)
RST_SCALE_MASK_REF_CREATE(RstScaleMaskRefLI32, 4)

template int RstScaleMaskRefCC::read_rows<1>(unsigned char*);
template int RstScaleMaskRefCC::read_rows<3>(unsigned char*);
template int RstScaleMaskRefCC::read_rows<4>(unsigned char*);
template int RstScaleMaskRefLI::read_rows<1>(unsigned char*);
template int RstScaleMaskRefLI::read_rows<3>(unsigned char*);
template int RstScaleMaskRefLI::read_rows<4>(unsigned char*);
