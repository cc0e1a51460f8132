#include "color/RstPixelConditionalOperation.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "color/RstApplyColormap.h"
#include "color/RstConformAttribute.h"
#include "color/RstPixelBinaryOperation.h"

namespace {

RstRead* finish_create(RstRead* made, RstCreateGuard& guard)
{
    return made ? rst_create_end(made, guard) : nullptr;
}

void hold_all(RstCreateGuard& guard, const std::vector<RstRead*>* readers)
{
    if (readers)
        for (RstRead* r : *readers)
            guard.add(r);
}

bool three_readers(const std::vector<RstRead*>* v)
{
    return v && v->size() == 3 && (*v)[0] && (*v)[1] && (*v)[2];
}

// Mask and foreground, each taken as the smaller of the two sizes.
std::int64_t drawn_width(const RstHeader& m, const RstHeader& f)
{
    return std::min(m.width, f.width);
}
std::int64_t drawn_height(const RstHeader& m, const RstHeader& f)
{
    return std::min(m.height, f.height);
}

bool packed_rows(RstRead* r, const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RAW && h.sample_format == 0 && !h.colormap && h.line_bytes() >= 0 &&
           r->row_bytes() == h.line_bytes();
}

// What the 1- and 8-bit stages accept: a one-channel 1-bit mask, base and foreground of one layout and
// colour type, everything uncoded, unsigned, without colormap and read in packed rows.
bool formats_agree(const std::vector<RstRead*>& v, int base_bits, int base_channels)
{
    const RstHeader b(v[0]);
    const RstHeader m(v[1]);
    const RstHeader f(v[2]);
    return m.bits_per_sample == 1 && m.samples_per_pixel == 1 && b.bits_per_sample == f.bits_per_sample &&
           b.samples_per_pixel == f.samples_per_pixel && b.color_type == f.color_type && packed_rows(v[0], b) &&
           packed_rows(v[1], m) && packed_rows(v[2], f) && b.bits_per_sample == base_bits &&
           (base_channels == 0 || b.samples_per_pixel == base_channels);
}

// Cuts mask and foreground to the base and builds the stage over {base, cut mask, cut foreground}.
template <class Make>
RstRead* cut_and_make(const std::vector<RstRead*>& v, int x, int y, const char* text, Make make)
{
    const RstHeader b(v[0]);
    const RstHeader m(v[1]);
    const RstHeader f(v[2]);
    const std::int64_t w = drawn_width(m, f), h = drawn_height(m, f);
    RstRead* mask = rst_cut_to_base(v[1], b.width, b.height, x, y, w, h);
    if (!mask)
        return nullptr;
    RstRead* foreground = rst_cut_to_base(v[2], b.width, b.height, x, y, w, h);
    if (!foreground)
        return nullptr;
    std::vector<RstRead*> list;
    try {
        list = {v[0], mask, foreground};
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, text);
        return nullptr;
    }
    const std::uint32_t at_x = std::uint32_t(std::max(x, 0));
    const std::uint32_t at_y = std::uint32_t(std::max(y, 0));
    return make(list, at_x, at_y);
}

} // namespace

RstRead* RstPixelConditionalOperation::create(RstRead* base, RstRead* mask, RstRead* foreground,
                                              RstPixelConditionalOperationCommand& command, int x, int y)
{
    constexpr const char* kCreate = "RstPixelConditionalOperation::create()";
    RstCreateGuard guard{base, mask, foreground};
    if (!base || !mask || !foreground) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstHeader b(base);
    const RstHeader m(mask);
    const RstHeader f(foreground);
    if (!rst_placed_overlaps(b.width, b.height, x, y, drawn_width(m, f), drawn_height(m, f))) {
        mask->end();
        foreground->end();
        return rst_create_end(base, guard);
    }
    std::vector<RstRead*> readers;
    try {
        readers = {base, mask, foreground};
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
    return finish_create(command.create(&readers, x, y, true), guard);
}

RstPixelConditionalOperation::RstPixelConditionalOperation(const std::vector<RstRead*>& readers, std::uint32_t x,
                                                           std::uint32_t y)
    : RstCompose(readers), x_(x), y_(y)
{
    const RstHeader b(base());
    const RstHeader m(mask());
    const RstHeader f(foreground());
    base_row_bytes_ = std::uint32_t(std::max(b.line_bytes(), 0));
    mask_row_bytes_ = std::uint32_t(std::max(m.line_bytes(), 0));
    foreground_row_bytes_ = std::uint32_t(std::max(f.line_bytes(), 0));
    mask_height_ = std::uint32_t(std::max(m.height, 0));
    mask_width_ = std::uint32_t(std::max(m.width, 0));
}

bool RstPixelConditionalOperation::initiate()
{
    const auto size = [](RstRead* r, std::uint32_t bytes) {
        return std::size_t(std::max<std::int64_t>(r->row_bytes(), bytes)) + 1;
    };
    mask_row_.reset(new (std::nothrow) unsigned char[size(mask(), mask_row_bytes_)]);
    foreground_row_.reset(new (std::nothrow) unsigned char[size(foreground(), foreground_row_bytes_)]);
    if (!mask_row_ || !foreground_row_) {
        rst_report(RST_NO_MEMORY, "RstPixelConditionalOperation::initiate()");
        return false;
    }
    return true;
}

int RstPixelConditionalOperation::read_rows(unsigned char* row)
{
    if (base()->read(row) != int(base_row_bytes_))
        return -1;
    const std::uint32_t r = row_++;
    if (r < y_ || r - y_ >= mask_height_)
        return 0;
    if (mask()->read(mask_row_.get()) != int(mask_row_bytes_) ||
        foreground()->read(foreground_row_.get()) != int(foreground_row_bytes_))
        return -1;
    return 1;
}

int RstPixelConditionalOperation::skip(unsigned n)
{
    if (n == 0)
        return 0;
    const int k = base()->skip(n);
    if (k <= 0)
        return 0;
    const std::int64_t covered = rst_rows_met(row_, k, y_, std::int64_t{y_} + mask_height_);
    if (covered > 0) {
        mask()->skip(unsigned(covered));
        foreground()->skip(unsigned(covered));
    }
    row_ += std::uint32_t(k);
    return k;
}

void RstPixelConditionalOperation::reset()
{
    base()->reset();
    mask()->reset();
    foreground()->reset();
    row_ = 0;
}

template <class OP>
RstRead* RstPixelConditionalOPCommand<OP>::create(std::vector<RstRead*>* readers, int x, int y, bool conform)
{
    constexpr const char* kCreate = "RstPixelConditionalOPCommand<OPBin>::create()";
    RstCreateGuard guard;
    hold_all(guard, readers);
    if (!three_readers(readers)) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    std::vector<RstRead*>& v = *readers;
    if (conform) {
        std::vector<RstRead*> pair;
        try {
            pair = {v[0], v[2]};
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, kCreate);
            return nullptr;
        }
        RstBinarize::EDFloyd strategy;
        RstConformAttribute conforming(&strategy);
        const bool ok = conforming.conform_all(pair, 0, 3);
        v[0] = pair[0];
        v[2] = pair[1];
        if (!ok)
            return nullptr;
        if (RstHeader(v[0]).colormap) {
            RstRead* b = RstApplyColormap::create(v[0]);
            if (!b)
                return nullptr;
            v[0] = b;
            RstRead* f = RstApplyColormap::create(v[2]);
            if (!f)
                return nullptr;
            v[2] = f;
        }
    }
    return finish_create(RstPixelConditionalOP<OP>::create(readers, x, y), guard);
}

template <class OP>
RstRead* RstPixelConditionalOP<OP>::create(const std::vector<RstRead*>* readers, int x, int y)
{
    RstCreateGuard guard;
    hold_all(guard, readers);
    if (!three_readers(readers)) {
        rst_report(RST_INVALID_ARGUMENT, "RstPixelConditionalOP<OPBin>::create()");
        return nullptr;
    }
    const std::vector<RstRead*>& v = *readers;
    const RstHeader b(v[0]);
    const RstHeader m(v[1]);
    const RstHeader f(v[2]);
    if (!rst_placed_overlaps(b.width, b.height, x, y, drawn_width(m, f), drawn_height(m, f))) {
        v[1]->end();
        v[2]->end();
        return rst_create_end(v[0], guard);
    }
    if (b.bits_per_sample == 1)
        return finish_create(RstPixelConditionalOP1<OP>::create(readers, x, y), guard);
    if (b.bits_per_sample == 8)
        return finish_create(RstPixelConditionalOP8<OP>::create(readers, x, y, b.samples_per_pixel), guard);
    return rst_create_end(static_cast<RstRead*>(nullptr), guard);
}

template <class OP>
RstRead* RstPixelConditionalOP1<OP>::create(const std::vector<RstRead*>* readers, int x, int y)
{
    constexpr const char* kCreate = "RstPixelConditionalOP1<OPBin>::create()";
    RstCreateGuard guard;
    hold_all(guard, readers);
    // Bits are combined as one pixel each: a 1-bit image of several channels is not taken.
    if (!three_readers(readers) || !formats_agree(*readers, 1, 1)) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    return finish_create(cut_and_make(*readers, x, y, kCreate,
                                      [](const std::vector<RstRead*>& list, std::uint32_t at_x,
                                         std::uint32_t at_y) -> RstRead* {
                                          return new (std::nothrow) RstPixelConditionalOP1(list, at_x, at_y);
                                      }),
                         guard);
}

template <class OP>
int RstPixelConditionalOP1<OP>::read(unsigned char* row)
{
    const int rows = read_rows(row);
    if (rows < 0)
        return 0;
    if (rows == 0)
        return int(base_row_bytes_);
    unsigned char* m = mask_row_.get();
    const unsigned char* f = foreground_row_.get();
    const std::uint32_t mask_bytes = (mask_width_ + 7) / 8;
    if (mask_width_ % 8)
        m[mask_bytes - 1] &= static_cast<unsigned char>(0xFF << (8 - mask_width_ % 8));
    unsigned char* out = row + x_ / 8;
    const unsigned s = x_ % 8;
    if (s == 0) {
        for (std::uint32_t i = 0; i < mask_bytes; ++i)
            out[i] = static_cast<unsigned char>((f[i] & m[i]) | (out[i] & ~m[i]));
        return int(base_row_bytes_);
    }
    // Output byte i takes its high s bits from mask and foreground byte i - 1, its low 8 - s bits from
    // byte i; only the bytes the drawn bits reach are touched.
    const std::uint32_t touched = (s + mask_width_ + 7) / 8;
    unsigned previous_m = 0, previous_f = 0;
    for (std::uint32_t i = 0; i < touched; ++i) {
        const unsigned cm = i < mask_bytes ? m[i] : 0u;
        const unsigned cf = i < mask_bytes ? f[i] : 0u;
        const unsigned bits_m = ((previous_m << (8 - s)) | (cm >> s)) & 0xFFu;
        const unsigned bits_f = ((previous_f << (8 - s)) | (cf >> s)) & 0xFFu;
        out[i] = static_cast<unsigned char>((bits_f & bits_m) | (out[i] & ~bits_m));
        previous_m = cm;
        previous_f = cf;
    }
    return int(base_row_bytes_);
}

template <class OP>
RstRead* RstPixelConditionalOP8<OP>::create(const std::vector<RstRead*>* readers, int x, int y, int bytes_per_pixel)
{
    constexpr const char* kCreate = "RstPixelConditionalOP8<OPBin>::create()";
    RstCreateGuard guard;
    hold_all(guard, readers);
    if (!three_readers(readers) || bytes_per_pixel <= 0 || !formats_agree(*readers, 8, bytes_per_pixel)) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const std::uint32_t bpp = std::uint32_t(bytes_per_pixel);
    return finish_create(cut_and_make(*readers, x, y, kCreate,
                                      [bpp](const std::vector<RstRead*>& list, std::uint32_t at_x,
                                            std::uint32_t at_y) -> RstRead* {
                                          return new (std::nothrow) RstPixelConditionalOP8(list, at_x, at_y, bpp);
                                      }),
                         guard);
}

namespace {

template <std::size_t bpp>
void copy_pixels(unsigned char* out, const unsigned char* f, std::size_t first, std::size_t count)
{
    std::memcpy(out + first * bpp, f + first * bpp, count * bpp);
}

// Copies the foreground pixels whose mask bits are set: empty and full mask bytes as blocks, single bits
// only in mixed bytes.
template <std::size_t bpp>
void draw_masked(unsigned char* out, const unsigned char* m, const unsigned char* f, std::size_t width)
{
    const std::size_t whole = width / 8;
    for (std::size_t k = 0; k < whole; ++k) {
        const unsigned bits = m[k];
        if (bits == 0)
            continue;
        if (bits == 0xFF) {
            copy_pixels<bpp>(out, f, 8 * k, 8);
            continue;
        }
        for (unsigned j = 0; j < 8; ++j)
            if (bits & (0x80u >> j))
                copy_pixels<bpp>(out, f, 8 * k + j, 1);
    }
    const unsigned bits = width % 8 ? m[whole] : 0u;
    for (unsigned j = 0; j < width % 8; ++j)
        if (bits & (0x80u >> j))
            copy_pixels<bpp>(out, f, 8 * whole + j, 1);
}

void draw_masked_any(unsigned char* out, const unsigned char* m, const unsigned char* f, std::size_t width,
                     std::size_t bpp)
{
    for (std::size_t i = 0; i < width; ++i)
        if (m[i / 8] & (0x80u >> (i % 8)))
            std::memcpy(out + i * bpp, f + i * bpp, bpp);
}

} // namespace

template <class OP>
int RstPixelConditionalOP8<OP>::read(unsigned char* row)
{
    const int rows = read_rows(row);
    if (rows < 0)
        return 0;
    if (rows == 0)
        return int(base_row_bytes_);
    unsigned char* out = row + std::size_t(x_) * bytes_per_pixel_;
    const unsigned char* m = mask_row_.get();
    const unsigned char* f = foreground_row_.get();
    switch (bytes_per_pixel_) {
    case 1:
        draw_masked<1>(out, m, f, mask_width_);
        break;
    case 3:
        draw_masked<3>(out, m, f, mask_width_);
        break;
    case 4:
        draw_masked<4>(out, m, f, mask_width_);
        break;
    default:
        draw_masked_any(out, m, f, mask_width_, bytes_per_pixel_);
        break;
    }
    return int(base_row_bytes_);
}

template class RstPixelConditionalOPCommand<RstPixelOperator::Opaque>;
template class RstPixelConditionalOP<RstPixelOperator::Opaque>;
template class RstPixelConditionalOP1<RstPixelOperator::Opaque>;
template class RstPixelConditionalOP8<RstPixelOperator::Opaque>;
