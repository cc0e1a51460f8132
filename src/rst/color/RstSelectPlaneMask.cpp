#include "color/RstSelectPlaneMask.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// What a create asks of its three readers beyond their presence.
struct SelectLayout {
    int mask_bits;          // 1 or 8; 0 takes either
    int plane_channels;     // 1, 3 or 4; 0 takes any count equal in both planes
    bool same_color_type;   // the planes must share their colour type
};

bool packed_rows(RstRead* r, const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RAW && h.line_bytes() >= 0 && r->row_bytes() == h.line_bytes();
}

// Reports -2 with bad_vector or -3 with text and returns false when the readers do not fit the layout.
bool select_inputs_fit(const std::vector<RstRead*>* v, const SelectLayout& want, const char* bad_vector,
                       const char* text)
{
    if (!v || v->size() != 3 || !(*v)[0] || !(*v)[1] || !(*v)[2]) {
        rst_report(RST_INVALID_ARGUMENT, bad_vector);
        return false;
    }
    const RstHeader m((*v)[0]);
    const RstHeader p0((*v)[1]);
    const RstHeader p1((*v)[2]);
    const bool sizes = m.width == p0.width && m.width == p1.width && m.height == p0.height && m.height == p1.height;
    const bool mask = m.samples_per_pixel == 1 && (want.mask_bits == 0 || m.bits_per_sample == want.mask_bits);
    const bool planes = p0.bits_per_sample == 8 && p1.bits_per_sample == 8 &&
                        p0.samples_per_pixel == p1.samples_per_pixel &&
                        (want.plane_channels == 0 || p0.samples_per_pixel == want.plane_channels) &&
                        (!want.same_color_type || p0.color_type == p1.color_type);
    // Rows are combined as packed pixels, plane 0's straight in the caller's row: coded rows, or rows of
    // another size than the packed line, would be misread or overrun it.
    const bool rows = packed_rows((*v)[0], m) && packed_rows((*v)[1], p0) && packed_rows((*v)[2], p1);
    if (!(sizes && mask && planes && rows)) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return false;
    }
    return true;
}

RstRead* finish_create(RstRead* made, RstCreateGuard& guard)
{
    return made ? rst_create_end(made, guard) : nullptr;
}

template <class Make>
RstRead* make_leaf(const std::vector<RstRead*>* v, int mask_bits, int channels, const char* text, Make make)
{
    RstCreateGuard guard;
    if (v)
        for (RstRead* r : *v)
            guard.add(r);
    if (!select_inputs_fit(v, {mask_bits, channels, false}, text, text))
        return nullptr;
    return rst_create_end(make(*v), guard);
}

// The level between the entry point and the leaves: checks for one mask depth, then picks the leaf for
// planes of 1, 3 or 4 channels (-50 with text for other counts).
template <class Leaf8, class Leaf24, class Leaf32>
RstRead* pick_by_channels(const std::vector<RstRead*>* readers, int mask_bits, const char* bad_vector,
                          const char* text)
{
    RstCreateGuard guard;
    if (readers)
        for (RstRead* r : *readers)
            guard.add(r);
    if (!select_inputs_fit(readers, {mask_bits, 0, false}, bad_vector, text))
        return nullptr;
    switch (RstHeader((*readers)[1]).samples_per_pixel) {
    case 1:
        return finish_create(Leaf8::create(readers), guard);
    case 3:
        return finish_create(Leaf24::create(readers), guard);
    case 4:
        return finish_create(Leaf32::create(readers), guard);
    default:
        rst_report(RST_UNSUPPORTED_OPTION, text);
        return nullptr;
    }
}

// 64-bit word with a zero byte somewhere.
inline bool has_zero_byte(std::uint64_t w)
{
    return ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0;
}

template <int bytes>
inline void copy_pixel(unsigned char* out, const unsigned char* in, std::size_t i)
{
    std::memcpy(out + i * bytes, in + i * bytes, bytes);
}

} // namespace

RstSelectPlaneMask::RstSelectPlaneMask(const std::vector<RstRead*>& readers) : RstCompose(readers)
{
    const RstHeader m(mask());
    const RstHeader p1(plane1());
    plane_row_bytes_ = std::uint32_t(std::max(p1.line_bytes(), 0));
    pixel_count_ = std::uint32_t(std::max(m.width, 0));
    mask_row_bytes_ = std::uint32_t(std::max(m.line_bytes(), 0));
}

RstRead* RstSelectPlaneMask::create(const std::vector<RstRead*>* readers)
{
    RstCreateGuard guard;
    if (readers)
        for (RstRead* r : *readers)
            guard.add(r);
    if (!select_inputs_fit(readers, {0, 0, true}, "RstSelectPlaneMask()", "RstSelectPlaneMask::create()"))
        return nullptr;
    const int bits = RstHeader((*readers)[0]).bits_per_sample;
    if (bits == 1)
        return finish_create(RstSelectPlaneMask1::create(readers), guard);
    if (bits == 8)
        return finish_create(RstSelectPlaneMask8::create(readers), guard);
    rst_report(RST_UNSUPPORTED_OPTION, "RstSelectPlaneMask::create()");
    return nullptr;
}

bool RstSelectPlaneMask::initiate()
{
    mask_row_.reset(new (std::nothrow) unsigned char[std::size_t(mask_row_bytes_) + 8]);
    plane1_row_.reset(new (std::nothrow) unsigned char[std::size_t(plane_row_bytes_) + 8]);
    if (!mask_row_ || !plane1_row_) {
        rst_report(RST_NO_MEMORY, "RstSelectPlaneMask::initiate()");
        return false;
    }
    return true;
}

bool RstSelectPlaneMask::read_inputs(unsigned char* row)
{
    return mask()->read(mask_row_.get()) == int(mask_row_bytes_) && plane0()->read(row) == int(plane_row_bytes_) &&
           plane1()->read(plane1_row_.get()) == int(plane_row_bytes_);
}

int RstSelectPlaneMask::skip(unsigned n)
{
    if (n == 0)
        return 0;
    const int k = mask()->skip(n);
    if (k <= 0)
        return 0;
    plane0()->skip(unsigned(k));
    return plane1()->skip(unsigned(k));
}

void RstSelectPlaneMask::reset()
{
    mask()->reset();
    plane0()->reset();
    plane1()->reset();
}

RstRead* RstSelectPlaneMask8::create(const std::vector<RstRead*>* readers)
{
    return pick_by_channels<RstSelectPlane8Mask8, RstSelectPlane24Mask8, RstSelectPlane32Mask8>(
        readers, 8, "RstSelectPlaneMask8()", "RstSelectPlaneMask8::create()");
}

template <int bytes>
int RstSelectPlaneMask8::select_rows(unsigned char* row)
{
    if (!read_inputs(row))
        return 0;
    const unsigned char* m = mask_row_.get();
    const unsigned char* p1 = plane1_row_.get();
    const std::size_t n = pixel_count_;
    std::size_t i = 0;
    // Eight mask bytes at a time: none set leaves plane 0, all set copies plane 1 as one block.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, m + i, 8);
        if (w == 0)
            continue;
        if (!has_zero_byte(w)) {
            std::memcpy(row + i * bytes, p1 + i * bytes, 8 * bytes);
            continue;
        }
        for (std::size_t j = i; j < i + 8; ++j)
            if (m[j])
                copy_pixel<bytes>(row, p1, j);
    }
    for (; i < n; ++i)
        if (m[i])
            copy_pixel<bytes>(row, p1, i);
    return int(plane_row_bytes_);
}

RstSelectPlaneMask1::RstSelectPlaneMask1(const std::vector<RstRead*>& readers)
    : RstSelectPlaneMask(readers), tail_pixels_(pixel_count_ % 8)
{
}

RstRead* RstSelectPlaneMask1::create(const std::vector<RstRead*>* readers)
{
    return pick_by_channels<RstSelectPlane8Mask1, RstSelectPlane24Mask1, RstSelectPlane32Mask1>(
        readers, 1, "RstSelectPlaneMask1()", "RstSelectPlaneMask1::create()");
}

template <int bytes>
int RstSelectPlaneMask1::select_rows(unsigned char* row)
{
    if (!read_inputs(row))
        return 0;
    const unsigned char* m = mask_row_.get();
    const unsigned char* p1 = plane1_row_.get();
    const std::size_t whole = pixel_count_ / 8;
    for (std::size_t k = 0; k < whole; ++k) {
        const unsigned bits = m[k];
        if (bits == 0)
            continue;
        const std::size_t first = 8 * k;
        if (bits == 0xFF) {
            std::memcpy(row + first * bytes, p1 + first * bytes, 8 * bytes);
            continue;
        }
        for (unsigned j = 0; j < 8; ++j)
            if (bits & (0x80u >> j))
                copy_pixel<bytes>(row, p1, first + j);
    }
    // The pad bits past the width are never looked at.
    const unsigned bits = tail_pixels_ ? m[whole] : 0u;
    for (unsigned j = 0; j < tail_pixels_; ++j)
        if (bits & (0x80u >> j))
            copy_pixel<bytes>(row, p1, 8 * whole + j);
    return int(plane_row_bytes_);
}

#define RST_SELECT_LEAF(Leaf, mask_bits, channels)                                                             \
    RstRead* Leaf::create(const std::vector<RstRead*>* readers)                                                 \
    {                                                                                                          \
        return make_leaf(readers, mask_bits, channels, #Leaf "::create()",                                     \
                         [](const std::vector<RstRead*>& v) -> RstRead* { return new (std::nothrow) Leaf(v); }); \
    }

RST_SELECT_LEAF(RstSelectPlane8Mask8, 8, 1)
RST_SELECT_LEAF(RstSelectPlane24Mask8, 8, 3)
RST_SELECT_LEAF(RstSelectPlane32Mask8, 8, 4)
RST_SELECT_LEAF(RstSelectPlane8Mask1, 1, 1)
RST_SELECT_LEAF(RstSelectPlane24Mask1, 1, 3)
RST_SELECT_LEAF(RstSelectPlane32Mask1, 1, 4)
