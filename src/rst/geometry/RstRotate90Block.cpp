/*
 * Turns uncoded images by 90 or 270 while reading the source in bands of a fixed number of lines,
 * so that just one band of the source is in memory beside the turned image. The creates check
 * layout, angle and band height, and the general one falls back to the whole-image family when a
 * band turn is not possible. A leaf's initiate first lets the base size and allocate the buffers,
 * then runs rst_rotate_bands, which fills source_ through read_band and transposes each band into
 * its place in output_. Both sides are padded to whole bands, and output_start_ marks where the
 * real image begins; read copies rows from there.
 */
#include "geometry/RstRotate90Block.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "geometry/RstTurnKernels.h"

namespace {

bool layout_1(const RstHeader& h, unsigned n)
{
    return h.bits_per_sample == 1 && h.samples_per_pixel == 1 && n >= 8 && n <= 32;
}

bool layout_8(const RstHeader& h, int samples, unsigned n)
{
    return h.bits_per_sample == 8 && h.samples_per_pixel == samples && n >= 8 && n <= 4096;
}

bool right_angle(const RstHeader& h, int angle)
{
    // Normalized here as well, so a caller testing a raw angle gets the same answer for -90 as for
    // 270.
    angle = rst_rotate_normalize(angle);
    return (angle == 90 || angle == 270) && h.encode_type == RST_ENCODE_RAW;
}

} // namespace

bool rst_rotate90_block_possible(const RstHeader& header, int angle, unsigned n)
{
    return right_angle(header, angle) &&
           (layout_1(header, n) || layout_8(header, 1, n) || layout_8(header, 3, n));
}

RstRotate90Block::RstRotate90Block(RstRead* input, int angle, unsigned n) : RstRotate90(input, angle), band_height_(n)
{
}

RstRead* RstRotate90Block::create(RstRead* input, int angle, unsigned n)
{
    angle = rst_rotate_normalize(angle);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstRotate90Block::create()");
        return nullptr;
    }
    RstCreateGuard guard(input);
    const RstHeader h(input);
    RstRead* made = nullptr;
    // Besides 0, 180 and 4-sample images, this also catches a band height outside the layout's
    // range: 8-bit with n = 5000 is turned as a whole image instead of being refused. The false
    // argument stops RstRotate90::create from choosing bands again.
    if (!rst_rotate90_block_possible(h, angle, n))
        made = RstRotate90::create(input, angle, false);
    else if (h.bits_per_sample == 1)
        made = RstRotate90Block_1::create(input, angle, n);
    else if (h.samples_per_pixel == 1)
        made = RstRotate90Block_8::create(input, angle, n);
    else
        made = RstRotate90Block_24::create(input, angle, n);
    return rst_create_end(made, guard);
}

RstRead* RstRotate90Block::create(RstRead* input, int angle)
{
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstRotate90Block::create()");
        return nullptr;
    }
    RstCreateGuard guard(input);
    const RstHeader h(input);
    // These heights have to agree with the ones RstRotate90::create tests before it comes here.
    return rst_create_end(create(input, angle, h.bits_per_sample == 1 ? 32u : 200u), guard);
}

RstRead* RstRotate90Block_1::create(RstRead* input, int angle, unsigned n)
{
    angle = rst_rotate_normalize(angle);
    if (!input || n < 8 || n > 32) {
        rst_report(RST_INVALID_ARGUMENT, "RstRotate90Block_1::create()");
        return nullptr;
    }
    // Rounds to 8, 16 or 32: 9 to 11 become 8, 12 to 23 become 16, 24 to 31 become 32. Each band
    // must cover whole bytes of an output row, because rst_rotate_bands places it at column / 8.
    n = n == 8 || n == 16 || n == 32 ? n : n < 12 ? 8 : n < 24 ? 16 : 32;
    RstCreateGuard guard(input);
    const RstHeader h(input);
    if (!right_angle(h, angle) || !layout_1(h, n)) {
        rst_report(RST_INVALID_ARGUMENT, "RstRotate90Block_1::create()");
        return nullptr;
    }
    return rst_create_end(angle == 90 ? RstRotate90Block_1_90::create(input, n) : RstRotate90Block_1_270::create(input, n),
                          guard);
}

namespace {

template <class Leaf90, class Leaf270>
RstRead* byte_layout_create(RstRead* input, int angle, unsigned n, int samples, const char* text)
{
    // The band height is not rounded for byte layouts: a pixel fills whole bytes, so a band can
    // start at any output column.
    angle = rst_rotate_normalize(angle);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    RstCreateGuard guard(input);
    const RstHeader h(input);
    if (!right_angle(h, angle) || !layout_8(h, samples, n)) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    return rst_create_end(angle == 90 ? Leaf90::create(input, n) : Leaf270::create(input, n), guard);
}

} // namespace

RstRead* RstRotate90Block_8::create(RstRead* input, int angle, unsigned n)
{
    return byte_layout_create<RstRotate90Block_8_90, RstRotate90Block_8_270>(input, angle, n, 1,
                                                                             "RstRotate90Block_8::create()");
}

RstRead* RstRotate90Block_24::create(RstRead* input, int angle, unsigned n)
{
    return byte_layout_create<RstRotate90Block_24_90, RstRotate90Block_24_270>(input, angle, n, 3,
                                                                               "RstRotate90Block_24::create()");
}

template <class Leaf>
RstRead* RstRotate90Block::create_leaf(RstRead* input, unsigned n, const char* name, int angle)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, name);
        return nullptr;
    }
    if (!rst_rotate90_block_possible(RstHeader(input), angle, n)) {
        rst_report(RST_INVALID_ARGUMENT, (std::string(name) + "()").c_str());
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) Leaf(input, n), guard);
}

bool RstRotate90Block::initiate()
{
    const std::int64_t n = band_height_;
    // Rounded up to multiples of the band height: with n = 32, a 1000 x 50 image is padded to 1024
    // x 64. The constructor's source sizes are used, so the swap in rotate_header does not affect
    // these lines.
    wpad_ = (std::int64_t{source_width_} + n - 1) / n * n;
    hpad_ = (std::int64_t{source_height_} + n - 1) / n * n;
    band_stride_ = rst_line_bytes64(wpad_, header_.samples_per_pixel, header_.bits_per_sample);
    const std::int64_t stride = rst_line_bytes64(hpad_, header_.samples_per_pixel, header_.bits_per_sample);
    if (!rotate_header("RstRotate90Block::initiate()"))
        return false;
    if (!rst_input_fits_slot(upstream(), source_row_bytes_, "RstRotate90Block::initiate()")) {
        output_row_bytes_ = 0;
        return false;
    }
    // A padded output row must fit the int32 output_stride_ even where the unpadded row passed
    // rotate_header. The limits also keep both size products below within 64 bits.
    if (stride > std::numeric_limits<std::int32_t>::max() || band_stride_ > rst_rotate_buffer_limit) {
        output_row_bytes_ = 0;
        rst_report(RST_NO_MEMORY, "RstRotate90Block::initiate()");
        return false;
    }
    output_stride_ = static_cast<std::int32_t>(stride);
    // Here source_ holds one band, not the image. The output needs no zero fill: the bands
    // together write all padded columns of the rows that read serves.
    source_.reset(rst_rotate_allocate(n * band_stride_, true));
    if (source_)
        output_.reset(rst_rotate_allocate(wpad_ * stride, false));
    if (!source_ || !output_) {
        output_row_bytes_ = 0;
        rst_report(RST_NO_MEMORY, "RstRotate90Block::initiate()");
        return false;
    }
    // Provisional; rst_rotate_bands moves it to the first real pixel once the bands are in place.
    output_start_ = output_.get();
    return true;
}

bool RstRotate90Block::read_band(std::int64_t b, std::int64_t first)
{
    const std::int64_t n = band_height_;
    const std::size_t stride = static_cast<std::size_t>(band_stride_);
    for (std::int64_t j = 0; j < n; ++j) {
        unsigned char* row = source_.get() + stride * static_cast<std::size_t>(j);
        const bool wanted = (b > 0 || j >= first) && lines_read_ < source_height_;
        if (!wanted || upstream()->read(row) != source_row_bytes_) {
            // The band buffer is used again for each band, so a row without a source line would
            // still hold an older one. Zeroing it also clears the 1-bit output bits past the last
            // pixel.
            std::memset(row, 0, stride);
            if (wanted) {
                output_row_bytes_ = 0;
                rst_report(RST_UNSUPPORTED_INPUT, "RstRotate90Block::initiate()");
                return false;
            }
            continue;
        }
        ++lines_read_;
    }
    return true;
}

bool RstRotate90Block::rst_rotate_bands()
{
    const RstTurnKernels& kernels = rst_turn_kernels();
    const bool bits = header_.bits_per_sample == 1;
    const int pixel = header_.samples_per_pixel; // bytes a pixel of the byte layouts
    const RstTransposeFn transpose = bits ? kernels.transpose1 : kernels.transpose_bytes(pixel);
    const std::int64_t n = band_height_;
    const bool ninety = angle_ == 90;
    const std::ptrdiff_t bstride = static_cast<std::ptrdiff_t>(band_stride_);
    const std::ptrdiff_t ostride = output_stride_;
    unsigned char* const out = output_.get();
    // 1-bit turns by 90 put the rows that hold no source line at the top of the first band, so that they
    // land after the last pixel of every output row.
    const std::int64_t first = bits && ninety ? hpad_ - source_height_ : 0;
    // 90: band rows from the last up, into output column Hpad - N - v of rows 0..W-1. 270: band rows from
    // the first down, into column v of rows Wpad-1 down to Wpad-W. v is the band's first line.
    const unsigned char* src = source_.get() + (ninety ? bstride * (n - 1) : 0);
    // Negative strides do the mirroring: 90 walks the band upwards, 270 fills the output from its
    // last row upwards.
    const std::ptrdiff_t ss = ninety ? -bstride : bstride;
    const std::ptrdiff_t ds = ninety ? ostride : -ostride;
    for (std::int64_t b = 0; b * n < hpad_; ++b) {
        if (!read_band(b, first))
            return false;
        const std::int64_t v = b * n;
        // For 90 the first band goes to the right end of the output rows and later ones move left.
        // With padded height 64 and n = 32, band 0 starts at column 32 and band 1 at column 0; for
        // 270 it is the other way round.
        const std::int64_t column = ninety ? hpad_ - n - v : v;
        unsigned char* dst = out + (bits ? column / 8 : column * pixel) + (ninety ? 0 : ostride * (wpad_ - 1));
        // The band is passed with its full n rows, blank ones included, but only the real source
        // columns, so the padding in width is not written.
        transpose(src, ss, dst, ds, n, source_width_);
    }
    // Skips the padding that ends up in front of the image. An 8-bit 90 turn with H = 50 and n =
    // 200 has its pixels in columns 150 to 199, so rows start 150 pixels in. A 1-bit row cannot
    // start inside a byte, which is why its blank rows were put first and its offset is 0. For 270
    // with W = 1000 padded to 1024, the first 24 rows are passed over.
    output_start_ = out + (ninety ? (bits ? 0 : pixel * (hpad_ - source_height_)) : ostride * (wpad_ - source_width_));
    return true;
}

int RstRotate90Block::read(unsigned char* line)
{
    if (next_line_ >= header_.height || output_row_bytes_ == 0)
        return 0;
    // Rows lie output_stride_ apart, but only the unpadded output_row_bytes_ are copied, so the
    // caller's buffer needs no room for the padding.
    std::memcpy(line, output_start_ + static_cast<std::size_t>(output_stride_) * static_cast<std::size_t>(next_line_++),
                static_cast<std::size_t>(output_row_bytes_));
    return output_row_bytes_;
}

// The && fixes the order: the bands are turned only after the base initiate has sized and
// allocated the buffers, and a failure in either one fails the leaf.
#define RST_ROTATE90_BLOCK_LEAF(Name, Angle, Rotate)                                                            \
    RstRead* Name::create(RstRead* input, unsigned n)                                                           \
    {                                                                                                           \
        return create_leaf<Name>(input, n, #Name "::create", Angle);                                            \
    }                                                                                                           \
    bool Name::initiate()                                                                                       \
    {                                                                                                           \
        return RstRotate90Block::initiate() && Rotate;                                                          \
    }

RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_1_90, 90, rst_rotate_bands())
RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_1_270, 270, rst_rotate_bands())
RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_8_90, 90, rst_rotate_bands())
RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_8_270, 270, rst_rotate_bands())
RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_24_90, 90, rst_rotate_bands())
RST_ROTATE90_BLOCK_LEAF(RstRotate90Block_24_270, 270, rst_rotate_bands())
#undef RST_ROTATE90_BLOCK_LEAF
