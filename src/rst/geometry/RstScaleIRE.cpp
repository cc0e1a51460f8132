/*
 * Enlarges images by a whole factor, repeating pixels along a line or lines down the image. The
 * width classes read the source line into the caller's buffer and expand it in place from the
 * right end, so that unread source bytes are not overwritten. Bytes are copied pixel by pixel,
 * while bilevel lines go through a table, built in initiate, that maps a source byte to its k
 * output bytes. The height class holds one line and counts down how often it is still to be given.
 */
#include "geometry/RstScaleIRE.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "geometry/RstScaleLayout.h"

namespace {

RstRead* create_width_leaf(RstRead* input, int k, bool (*layout)(const RstHeader&), RstRead* (*make)(RstRead*, int),
                           const char* text)
{
    RstCreateGuard guard(input);
    if (!input || k < 1)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    if (k == 1)
        return rst_create_end(input, guard);
    const RstHeader h(input);
    // The line is expanded in the caller's buffer: the input must deliver exactly the packed line.
    if (!layout(h) || input->row_bytes() != h.line_bytes())
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, text);
    // The product is formed in 64 bits, so an oversized result reaches the check undamaged by
    // overflow.
    if (!rst_scale_width_fits(h, std::int64_t{h.width} * k))
        return rst_scale_refuse(RST_INVALID_ARGUMENT, text);
    return rst_create_end(make(input, k), guard);
}

} // namespace

RstRead* RstScaleWidthIRE::create(RstRead* input, int k)
{
    RstCreateGuard guard(input);
    if (!input || k < 1)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleWidthIRE::create()");
    if (k == 1)
        return rst_create_end(input, guard);
    const RstHeader h(input);
    RstRead* made = nullptr;
    if (rst_is_bilevel(h))
        made = RstScaleWidthIRE1::create(input, k);
    else if (rst_is_bytes(h, 1))
        made = RstScaleWidthIRE8::create(input, k);
    else if (rst_is_bytes(h, 3))
        made = RstScaleWidthIRE24::create(input, k);
    else if (rst_is_bytes(h, 4))
        made = RstScaleWidthIRE32::create(input, k);
    else
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleWidthIRE::create()");
    return rst_create_end(made, guard);
}

template <int size>
int RstScaleWidthIRE::read_pixels(unsigned char* line)
{
    if (upstream()->read(line) != source_row_bytes_)
        return 0;
    const std::size_t k = static_cast<std::size_t>(k_);
    // Pixel i moves to i * k, which is never left of i, so going down from the last pixel leaves
    // the lower ones intact. With k = 3 and pixels A B, B fills places 3 to 5 before A fills 0 to
    // 2.
    for (std::size_t i = static_cast<std::size_t>(source_width_); i-- > 0;) {
        unsigned char pixel[size];
        // The pixel is set aside first because the copies of pixel 0 land on pixel 0 itself, and
        // memcpy does not allow overlapping ranges.
        std::memcpy(pixel, line + i * size, size);
        unsigned char* out = line + i * k * size;
        for (std::size_t j = 0; j < k; ++j, out += size)
            std::memcpy(out, pixel, size);
    }
    return output_row_bytes_;
}

RstRead* RstScaleWidthIRE1::create(RstRead* input, int k)
{
    return create_width_leaf(
        input, k, rst_is_bilevel,
        [](RstRead* in, int f) -> RstRead* { return new (std::nothrow) RstScaleWidthIRE1(in, f); },
        "RstScaleWidthIRE1::create()");
}

bool RstScaleWidthIRE1::initiate()
{
    const std::size_t k = static_cast<std::size_t>(k_);
    // The trailing parentheses zero the table, which the loop needs because it sets one bits and
    // does not write zero bits.
    table_.reset(new (std::nothrow) unsigned char[256 * k]());
    if (!table_) {
        rst_report(RST_NO_MEMORY, "RstScaleWidthIRE1::RstScaleWidthIRE1()");
        return false;
    }
    for (std::size_t v = 0; v < 256; ++v) {
        unsigned char* entry = table_.get() + v * k;
        for (std::size_t bit = 0; bit < 8; ++bit) {
            if (!(v & (0x80u >> bit)))
                continue;
            // Source bit number `bit` covers output bits bit * k up to (bit + 1) * k - 1. For k =
            // 3 the index 0x40 sets bits 3, 4 and 5, so its first byte is 0x1C.
            for (std::size_t j = bit * k; j < (bit + 1) * k; ++j)
                entry[j >> 3] = static_cast<unsigned char>(entry[j >> 3] | (0x80u >> (j & 7)));
        }
    }
    return true;
}

int RstScaleWidthIRE1::read(unsigned char* line)
{
    if (upstream()->read(line) != source_row_bytes_)
        return 0;
    const std::size_t k = static_cast<std::size_t>(k_);
    const std::size_t whole = static_cast<std::size_t>(source_width_) / 8;
    const unsigned rest = static_cast<unsigned>(source_width_ % 8);
    const unsigned char* table = table_.get();
    // The partial last byte goes first, since expanding the whole bytes would overwrite it.
    if (rest != 0) {
        // The mask keeps the top `rest` bits, for example 0xE0 for 3, so that padding bits of the
        // source do not appear in the output.
        const unsigned char v = static_cast<unsigned char>(line[whole] & ((0xFF00u >> rest) & 0xFFu));
        // Just the bytes that carry pixels are copied, as a full entry could run past the row. A
        // width of 11 with k = 3 writes (9 + 7) / 8 = 2 bytes at offset 3, which completes the 5
        // bytes of 33 pixels.
        std::memcpy(line + whole * k, table + v * k, (k * rest + 7) / 8);
    }
    for (std::size_t i = whole; i-- > 0;) {
        const unsigned char v = line[i];
        std::memcpy(line + i * k, table + v * k, k);
    }
    return output_row_bytes_;
}

RstRead* RstScaleWidthIRE8::create(RstRead* input, int k)
{
    return create_width_leaf(
        input, k, [](const RstHeader& h) { return rst_is_bytes(h, 1); },
        [](RstRead* in, int f) -> RstRead* { return new (std::nothrow) RstScaleWidthIRE8(in, f); },
        "RstScaleWidthIRE8::create()");
}

RstRead* RstScaleWidthIRE24::create(RstRead* input, int k)
{
    return create_width_leaf(
        input, k, [](const RstHeader& h) { return rst_is_bytes(h, 3); },
        [](RstRead* in, int f) -> RstRead* { return new (std::nothrow) RstScaleWidthIRE24(in, f); },
        "RstScaleWidthIRE24::create()");
}

RstRead* RstScaleWidthIRE32::create(RstRead* input, int k)
{
    return create_width_leaf(
        input, k, [](const RstHeader& h) { return rst_is_bytes(h, 4); },
        [](RstRead* in, int f) -> RstRead* { return new (std::nothrow) RstScaleWidthIRE32(in, f); },
        "RstScaleWidthIRE32::create()");
}

RstRead* RstScaleHeightIRE::create(RstRead* input, unsigned k)
{
    RstCreateGuard guard(input);
    if (!input || k == 0)
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeightIRE::create()");
    const RstHeader h(input);
    // Unlike the width creates, this tests the coding before the shortcut for k = 1, so an
    // unsupported coding is refused for that factor too.
    if (h.encode_type != RST_ENCODE_RAW && h.encode_type != RST_ENCODE_RLE && h.encode_type != RST_ENCODE_RLE_N)
        return rst_scale_refuse(RST_UNSUPPORTED_INPUT, "RstScaleHeightIRE::create()");
    if (k == 1)
        return rst_create_end(input, guard);
    if (!rst_width_within_limit(h.width) || h.height < 1 ||
        std::int64_t{h.height} * k > std::numeric_limits<std::int32_t>::max())
        return rst_scale_refuse(RST_INVALID_ARGUMENT, "RstScaleHeightIRE::create()");
    return rst_create_end(new (std::nothrow) RstScaleHeightIRE(input, k), guard);
}

bool RstScaleHeightIRE::initiate()
{
    return allocate_line(held_, "RstScaleHeightIRE::RstScaleHeightIRE()");
}

int RstScaleHeightIRE::read(unsigned char* line)
{
    if (!give_line())
        return 0;
    if (repeat_ == 0) {
        const int n = upstream()->read(held_.get());
        // A negative result becomes 0 and a count above the line size is cut to it, which bounds
        // the copies below. With a count of 0 repeat_ stays 0, so a further read would ask the
        // input again.
        held_count_ = std::clamp(n, 0, line_bytes_);
        if (held_count_ == 0)
            return 0;
        ++lines_consumed_;
        // For k = 3 the counter is set to 3 and falls to 0 over three calls, the present one
        // included; the fourth call fetches the next line.
        repeat_ = k_;
    }
    --repeat_;
    std::memcpy(line, held_.get(), static_cast<std::size_t>(held_count_));
    return held_count_;
}
