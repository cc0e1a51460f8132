/*
 * Turns an image clockwise by a multiple of 90 degrees, either in stages that hold the whole
 * source or by passing the input to the run-length or band stage. The general create picks by
 * layout, a layout create by angle, and a leaf create checks the layout again and constructs the
 * stage. initiate copies the source lines into source_ and has to succeed before the first read.
 * After that, 180 reverses a source line straight into the caller's buffer, while 90 and 270 copy
 * a line from turned_, which caches one block of turned source columns. A failed initiate leaves
 * the output row size at 0, and read then returns 0.
 */
#include "geometry/RstRotate90.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <sys/mman.h>

#include "core/RstRational.h"
#include "geometry/RstRotate90Block.h"
#include "geometry/RstRotate90RLE.h"
#include "geometry/RstTurnKernels.h"
#include "geometry/RstWidthLimit.h"

namespace {

void advise_large_pages([[maybe_unused]] unsigned char* p, [[maybe_unused]] std::size_t n)
{
#ifdef MADV_HUGEPAGE
    // A turn reads or writes rows far apart: large pages spare most of the address translations. Only the
    // whole 2 MiB pages inside the buffer are asked for; the advice may be ignored.
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    // Below 8 MiB no advice is given, so at least three whole large pages remain after trimming
    // both ends.
    if (n >= 4 * huge) {
        // The start is rounded up and the end down, since the advice must not reach memory outside
        // the buffer. An 8 MiB buffer that begins 16 bytes past a 2 MiB boundary gets advice for
        // the 6 MiB between its first and last inner boundary.
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(huge - 1);
        if (end > at)
            madvise(reinterpret_cast<void*>(at), end - at, MADV_HUGEPAGE);
    }
#endif
}

} // namespace

unsigned char* rst_rotate_allocate(std::int64_t bytes, bool zero)
{
    if (bytes < 0 || bytes > rst_rotate_buffer_limit)
        return nullptr;
    // Size 0 becomes 1 byte, so an empty image still gets a non-null buffer and null can stand for
    // failure alone. The block comes from new[], so it must not be put into an RstGrowingBuffer,
    // whose deleter calls std::free.
    const std::size_t n = bytes > 0 ? static_cast<std::size_t>(bytes) : 1;
    unsigned char* p = new (std::nothrow) unsigned char[n];
    if (!p)
        return nullptr;
    // Comes before the zero fill, because the fill touches the pages and the advice is meant to be
    // in place by then.
    advise_large_pages(p, n);
    if (zero)
        std::memset(p, 0, n);
    return p;
}

bool rst_rotate_grow(RstGrowingBuffer& buffer, std::int64_t bytes)
{
    if (bytes < 0 || bytes > rst_rotate_buffer_limit)
        return false;
    // Asking realloc for 0 bytes could free the block and return null, which would read as a
    // failure while the buffer still held the old pointer; hence at least 1.
    const std::size_t n = bytes > 0 ? static_cast<std::size_t>(bytes) : 1;
    // On failure realloc leaves the old block valid, and the buffer still owns it. On success the
    // old pointer is already spent, so it has to be released before the reset; otherwise reset
    // would free it a second time.
    auto* p = static_cast<unsigned char*>(std::realloc(buffer.get(), n));
    if (!p)
        return false;
    (void)buffer.release();
    buffer.reset(p);
    advise_large_pages(p, n);
    return true;
}

int rst_rotate_normalize(int angle)
{
    return rst_angle_positive(angle);
}

namespace {

bool is_layout(const RstHeader& h, int bits, int samples)
{
    return h.encode_type == RST_ENCODE_RAW && h.bits_per_sample == bits && h.samples_per_pixel == samples;
}

// The checks of the layout creates before and after taking the input.
template <class Leaf90, class Leaf180, class Leaf270>
RstRead* layout_create(RstRead* input, int angle, const char* text, int bits, int samples)
{
    // After this, -90 is handled as 270 and 450 as 90, so the choice of leaf below needs to tell
    // just three angles apart.
    angle = rst_rotate_normalize(angle);
    if (!input || angle % 90 != 0) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    // Returned before the guard exists and before the layout test, so angle 0 hands back an input
    // of any layout unchanged.
    if (angle == 0)
        return input;
    RstCreateGuard guard(input);
    if (!is_layout(RstHeader(input), bits, samples)) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return nullptr;
    }
    RstRead* made = angle == 90 ? Leaf90::create(input) : angle == 180 ? Leaf180::create(input) : Leaf270::create(input);
    return rst_create_end(made, guard);
}

// Source columns turned together by a whole-image stage, for pixels of `bits` bits.
std::int32_t turned_block(int bits)
{
    // Per source line a block spans 64 bytes for 1-bit, 128 for 1-byte and 4-byte pixels and 384
    // for 3-byte pixels. The 1-bit count has to stay a multiple of 8, because turned_line finds
    // the block's first byte as first / 8.
    return bits == 1 ? 512 : bits == 32 ? 32 : 128;
}

} // namespace

RstRotate90::RstRotate90(RstRead* input, int angle) : RstProcess(input), header_(*input), angle_(angle)
{
    // A negative height or width counts as 0 here, so the buffer sizes and loops built on these
    // fields see an empty image.
    source_height_ = std::max<std::int32_t>(header_.height, 0);
    source_width_ = std::max<std::int32_t>(header_.width, 0);
    const std::int64_t rb = rst_line_bytes64(source_width_, header_.samples_per_pixel, header_.bits_per_sample);
    // -1 marks a row size that does not fit an int32; the constructor cannot report it, so
    // rotate_header refuses it later.
    source_row_bytes_ = rb >= 0 && rb <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(rb) : -1;
}

RstRead* RstRotate90::create(RstRead* input, int angle, bool allow_blocks)
{
    angle = rst_rotate_normalize(angle);
    if (!input || angle % 90 != 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstRotate90::create()");
        return nullptr;
    }
    if (angle == 0)
        return input;
    RstCreateGuard guard(input);
    const RstHeader h(input);
    RstRead* made = nullptr;
    // Run lines are sorted out first because the tests further down look mostly at bits and
    // samples. The band heights 32 and 200 are those RstRotate90Block::create uses by default, so
    // what passes here is also accepted there. That class calls back with allow_blocks false,
    // which keeps the two creates from calling each other without end.
    if (h.encode_type == RST_ENCODE_RLE)
        made = RstRotate90RLE::create(input, angle);
    else if (allow_blocks && ((h.bits_per_sample == 1 && rst_rotate90_block_possible(h, angle, 32)) ||
                              (h.bits_per_sample == 8 && rst_rotate90_block_possible(h, angle, 200))))
        made = RstRotate90Block::create(input, angle);
    else if (h.bits_per_sample == 1 && h.encode_type == RST_ENCODE_RAW && h.samples_per_pixel == 1)
        made = RstRotate90_1::create(input, angle);
    else if (h.bits_per_sample == 8 && h.samples_per_pixel == 1)
        made = RstRotate90_8::create(input, angle);
    else if (h.bits_per_sample == 8 && h.samples_per_pixel == 3)
        made = RstRotate90_24::create(input, angle);
    else if (h.bits_per_sample == 8 && h.samples_per_pixel == 4)
        made = RstRotate90_32::create(input, angle);
    else {
        rst_report(RST_UNSUPPORTED_OPTION, "RstRotate90::create()");
        return nullptr;
    }
    return rst_create_end(made, guard);
}

template <class Leaf>
RstRead* RstRotate90::create_leaf(RstRead* input, const char* name, int bits, int samples, int angle)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, name);
        return nullptr;
    }
    if (!is_layout(RstHeader(input), bits, samples)) {
        rst_report(RST_UNSUPPORTED_INPUT, (std::string(name) + "()").c_str());
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) Leaf(input, angle), guard);
}

bool RstRotate90::rotate_header(const char* text)
{
    // Works on header_ in place, so it must run once per stage: a second call would swap the sides
    // back. source_width_ and source_height_ keep the unturned size.
    if (angle_ != 180)
        std::swap(header_.width, header_.height);
    const int rb = header_.line_bytes();
    if (!rst_width_within_limit_or_empty(source_width_) || !rst_width_within_limit_or_empty(header_.width) || rb < 0 ||
        source_row_bytes_ < 0) {
        output_row_bytes_ = 0;
        rst_report(RST_INVALID_ARGUMENT, text);
        return false;
    }
    output_row_bytes_ = rb;
    return true;
}

bool RstRotate90::initiate()
{
    if (!rotate_header("RstRotate90::initiate()"))
        return false;
    if (!rst_input_fits_slot(upstream(), source_row_bytes_, "RstRotate90::initiate()")) {
        output_row_bytes_ = 0;
        return false;
    }
    // The product is formed in 64 bits, as height times row bytes can exceed an int32 even when
    // both factors fit.
    source_.reset(rst_rotate_allocate(std::int64_t{source_height_} * source_row_bytes_, false));
    if (!source_) {
        output_row_bytes_ = 0;
        rst_report(RST_NO_MEMORY, "RstRotate90::initiate()");
        return false;
    }
    const std::size_t srb = static_cast<std::size_t>(source_row_bytes_);
    // Lines are stored top down without gaps, source_row_bytes_ apart. A line that returns any
    // other byte count fails the whole stage, so a partly filled source_ is not served.
    for (std::int32_t i = 0; i < source_height_; ++i) {
        if (upstream()->read(source_.get() + srb * static_cast<std::size_t>(i)) != source_row_bytes_) {
            output_row_bytes_ = 0;
            rst_report(RST_UNSUPPORTED_INPUT, "RstRotate90::initiate()");
            return false;
        }
    }
    // The last upstream read is done; from here on the stage lives on source_ alone.
    end_inputs();
    if (angle_ != 180) {
        const int bits = header_.bits_per_sample * header_.samples_per_pixel;
        // A 100-pixel-wide 8-bit image gets a block of 100 columns, so one fill serves all its
        // output lines. The lower bound of 1 keeps the count usable as a divisor in turned_line
        // when the width is 0. For 180 no block is needed, as its lines come directly from
        // source_.
        turned_count_ = std::min(turned_block(bits), std::max<std::int32_t>(source_width_, 1));
        turned_.reset(rst_rotate_allocate(std::int64_t{turned_count_} * output_row_bytes_, false));
        if (!turned_) {
            output_row_bytes_ = 0;
            rst_report(RST_NO_MEMORY, "RstRotate90::initiate()");
            return false;
        }
    }
    return true;
}

const unsigned char* RstRotate90::turned_line(std::int32_t r)
{
    // For 270 the columns run backwards. With W = 300 and blocks of 128, r = 0 gives col 299 and
    // first 256; the block holds 44 columns and row 43 of it is returned. r = 44 gives col 255 and
    // moves on to the block starting at 128.
    const std::int64_t w = source_width_, h = source_height_, k = turned_count_;
    const std::int64_t col = angle_ == 90 ? r : w - 1 - r;
    const std::int64_t first = col / k * k;
    const std::size_t stride = static_cast<std::size_t>(output_row_bytes_);
    // Lines read in order stay in one block until it is used up, so the fill runs once per block.
    // The block survives reset, which changes only next_line_. The returned pointer holds good
    // until a call needs another block.
    if (first != turned_first_) {
        // Turned-line row c holds source column first + c: for 90 its pixels run from the bottom source
        // line up, for 270 from the top down. Source lines go in slices of `rows`, whose columns stay in
        // cache while they are moved.
        const RstTurnKernels& kernels = rst_turn_kernels();
        // Bits per whole pixel, so bits / 8 is the pixel's byte size for the byte layouts. For
        // 1-bit images the divisions by 8 are exact: first is a multiple of 512, or 0 when the
        // block is as wide as the image, and j0 is a multiple of 512.
        const int bits = header_.bits_per_sample * header_.samples_per_pixel;
        const RstTransposeFn transpose = bits == 1 ? kernels.transpose1 : kernels.transpose_bytes(bits / 8);
        const std::ptrdiff_t srb = source_row_bytes_;
        const std::ptrdiff_t ss = angle_ == 90 ? -srb : srb;
        const unsigned char* src = source_.get() + (angle_ == 90 ? srb * (h - 1) : 0) + (bits == 1 ? first / 8 : first * (bits / 8));
        // The last block can be narrower than k; reading on would run past the end of the source
        // line.
        const std::int64_t cols = std::min(k, w - first);
        constexpr std::int64_t rows = 512;
        for (std::int64_t j0 = 0; j0 < h; j0 += rows)
            transpose(src + j0 * ss, ss, turned_.get() + (bits == 1 ? j0 / 8 : j0 * (bits / 8)),
                      static_cast<std::ptrdiff_t>(stride), std::min(rows, h - j0), cols);
        turned_first_ = first;
    }
    return turned_.get() + stride * static_cast<std::size_t>(col - first);
}

int RstRotate90::skip(unsigned n)
{
    if (n == 0 || next_line_ >= header_.height)
        return 0;
    // Taken in 64 bits because n may exceed an int32. With 10 lines and 7 already served, skip(5)
    // moves by 3 and returns 3. No pixels are turned here, so a block that is skipped over
    // entirely is not built.
    const std::int64_t k = std::min<std::int64_t>(n, std::int64_t{header_.height} - next_line_);
    next_line_ += static_cast<std::int32_t>(k);
    return static_cast<int>(k);
}

RstRead* RstRotate90_1::create(RstRead* input, int angle)
{
    return layout_create<RstRotate90_1_90, RstRotate90_1_180, RstRotate90_1_270>(input, angle, "RstRotate90_1::create()",
                                                                                 1, 1);
}
RstRead* RstRotate90_8::create(RstRead* input, int angle)
{
    return layout_create<RstRotate90_8_90, RstRotate90_8_180, RstRotate90_8_270>(input, angle, "RstRotate90_8::create()",
                                                                                 8, 1);
}
RstRead* RstRotate90_24::create(RstRead* input, int angle)
{
    return layout_create<RstRotate90_24_90, RstRotate90_24_180, RstRotate90_24_270>(input, angle,
                                                                                    "RstRotate90_24::create()", 8, 3);
}
RstRead* RstRotate90_32::create(RstRead* input, int angle)
{
    return layout_create<RstRotate90_32_90, RstRotate90_32_180, RstRotate90_32_270>(input, angle,
                                                                                    "RstRotate90_32::create()", 8, 4);
}

// Both leaf bodies come from one macro; Angle is a constant, so each class keeps one branch of
// read. The line counter moves before the copy, and r picks source line H-1-r for 180 or turned
// line r otherwise. Samples is the pixel size in bytes for the reversal, which keeps the channel
// order within a pixel.
#define RST_ROTATE90_BYTES_LEAF(Name, Bits, Samples, Angle)                                                     \
    RstRead* Name::create(RstRead* input)                                                                       \
    {                                                                                                           \
        return create_leaf<Name>(input, #Name "::create", Bits, Samples, Angle);                                \
    }                                                                                                           \
    int Name::read(unsigned char* line)                                                                         \
    {                                                                                                           \
        if (next_line_ >= header_.height || output_row_bytes_ == 0)                                             \
            return 0;                                                                                           \
        const std::int32_t r = next_line_++;                                                                    \
        if (Angle == 180)                                                                                       \
            rst_turn_kernels().reverse_bytes(Samples)(                                                          \
                source_.get() + static_cast<std::size_t>(source_row_bytes_) * static_cast<std::size_t>(source_height_ - 1 - r), \
                line, source_width_);                                                                           \
        else                                                                                                    \
            std::memcpy(line, turned_line(r), static_cast<std::size_t>(output_row_bytes_));                     \
        return output_row_bytes_;                                                                               \
    }

// 1-bit 180 is absent from this list: reversing whole bytes would leave the pixels inside each
// byte in their old order, so that class has its own read.
RST_ROTATE90_BYTES_LEAF(RstRotate90_8_90, 8, 1, 90)
RST_ROTATE90_BYTES_LEAF(RstRotate90_8_180, 8, 1, 180)
RST_ROTATE90_BYTES_LEAF(RstRotate90_8_270, 8, 1, 270)
RST_ROTATE90_BYTES_LEAF(RstRotate90_24_90, 8, 3, 90)
RST_ROTATE90_BYTES_LEAF(RstRotate90_24_180, 8, 3, 180)
RST_ROTATE90_BYTES_LEAF(RstRotate90_24_270, 8, 3, 270)
RST_ROTATE90_BYTES_LEAF(RstRotate90_32_90, 8, 4, 90)
RST_ROTATE90_BYTES_LEAF(RstRotate90_32_180, 8, 4, 180)
RST_ROTATE90_BYTES_LEAF(RstRotate90_32_270, 8, 4, 270)
RST_ROTATE90_BYTES_LEAF(RstRotate90_1_90, 1, 1, 90)
RST_ROTATE90_BYTES_LEAF(RstRotate90_1_270, 1, 1, 270)
#undef RST_ROTATE90_BYTES_LEAF

RstRead* RstRotate90_1_180::create(RstRead* input)
{
    return create_leaf<RstRotate90_1_180>(input, "RstRotate90_1_180::create", 1, 1, 180);
}

bool RstRotate90_1_180::initiate()
{
    if (!RstRotate90::initiate())
        return false;
    reverse_.reset(new (std::nothrow) unsigned char[256]);
    if (!reverse_) {
        output_row_bytes_ = 0;
        rst_report(RST_NO_MEMORY, "RstRotate90_1_180::initiate()");
        return false;
    }
    // Bit b moves to bit 7 - b: 0x01 becomes 0x80 and 0x06 becomes 0x60.
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                r |= 0x80 >> b;
        reverse_[static_cast<std::size_t>(i)] = static_cast<unsigned char>(r);
    }
    return true;
}

int RstRotate90_1_180::read(unsigned char* line)
{
    if (next_line_ >= header_.height || output_row_bytes_ == 0)
        return 0;
    const std::int32_t b = source_row_bytes_;
    if (b == 0) {
        ++next_line_;
        return output_row_bytes_;
    }
    const unsigned char* s = source_.get() + static_cast<std::size_t>(b) * static_cast<std::size_t>(source_height_ - 1 - next_line_++);
    const unsigned char* rev = reverse_.get();
    // k is the number of pixels in the last source byte, 0 meaning it is full. With full bytes,
    // reversing the byte order and the bits in each byte is enough.
    const int k = source_width_ % 8;
    if (k == 0) {
        for (std::int32_t j = 0; j < b; ++j)
            line[j] = rev[s[b - 1 - j]];
    } else {
        // After reversal the unused bits of the last byte come first, so each output byte is
        // joined from two neighbours. For width 10 (b = 2, k = 2), line[0] takes pixels 9 and 8
        // from rev[s[1]] shifted left by 6 and pixels 7 to 2 from rev[s[0]] shifted right by 2.
        // The cast drops the unused bits pushed out at the top.
        for (std::int32_t j = 0; j + 1 < b; ++j)
            line[j] = static_cast<unsigned char>((rev[s[b - 1 - j]] << (8 - k)) | (rev[s[b - 2 - j]] >> k));
        // The first source byte has no neighbour before it. In the same example pixels 1 and 0
        // land in the top two bits, and the shift fills the other six with zeros.
        line[b - 1] = static_cast<unsigned char>(rev[s[0]] << (8 - k));
    }
    return output_row_bytes_;
}
