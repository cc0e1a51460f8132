/*
 * Mirrors an image left to right, one line at a time, so no image is held in memory. The
 * dispatcher reads the header and hands the input to the member for that layout, whose own create
 * tests the layout again. The members for uncoded lines pull a whole line into the caller's buffer
 * and turn it around in place, using the row size and width the base class fixed at construction.
 * The RLE member reads into a run buffer of its own and writes the mirrored runs to the caller's
 * line. The 1-bit and RLE members allocate in initiate, which has to succeed before read.
 */
#include "geometry/RstMirrorX.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/RstRLELine.h"
#include "core/BitReverse.h"
#include "core/RstBigEndianWord.h"
#include "geometry/RstRunWalk.h"

namespace {

bool is_1bit(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RAW && h.bits_per_sample == 1 && h.samples_per_pixel == 1;
}

bool is_8bit(const RstHeader& h, int samples)
{
    return h.encode_type == RST_ENCODE_RAW && h.bits_per_sample == 8 && h.samples_per_pixel == samples;
}

bool is_8bit_any(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RAW && h.bits_per_sample == 8 && h.samples_per_pixel > 0;
}

// packed: the member reads the input into the caller's line of the header's line bytes, so an input that
// may write more is refused (-3).
template <class Member>
RstRead* create_member(RstRead* input, bool (*fits)(const RstHeader&), const char* text, bool packed = true)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    const RstHeader h(input);
    if (!fits(h)) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return nullptr;
    }
    // The clamp to 0 matches the one in the RstMirrorX constructor, so the size tested here is the
    // size read_whole later expects.
    if (packed && !rst_input_fits_slot(input, std::max(h.line_bytes(), 0), text))
        return nullptr;
    return rst_create_end(new (std::nothrow) Member(input), guard);
}

// Exchanges pixels i and width - 1 - i of `size` bytes each, for i below width / 2.
template <int size>
void swap_pixels(unsigned char* line, std::int32_t width)
{
    // Needs a width of at least 1, as b starts on the last pixel. With size 3 and width 5, b
    // starts at byte 12; pixels 0 and 4 trade places, then 1 and 3, and the middle pixel 2 stays.
    unsigned char* a = line;
    unsigned char* b = line + std::size_t{size} * static_cast<std::size_t>(width - 1);
    for (std::int32_t i = 0; i < width / 2; ++i, a += size, b -= size) {
        unsigned char t[size];
        std::memcpy(t, a, size);
        std::memcpy(a, b, size);
        std::memcpy(b, t, size);
    }
}

} // namespace

RstRead* RstMirrorX::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstMirrorX::create()");
        return nullptr;
    }
    const RstHeader h(input);
    RstRead* made = nullptr;
    // The order matters: is_8bit_any also accepts 1, 3 and 4 samples, so it has to come after the
    // tests for those layouts or their members would not be reached.
    if (is_1bit(h))
        made = RstMirrorX1::create(input);
    else if (is_8bit(h, 1))
        made = RstMirrorX8::create(input);
    else if (is_8bit(h, 3))
        made = RstMirrorX24::create(input);
    else if (is_8bit(h, 4))
        made = RstMirrorX32::create(input);
    else if (is_8bit_any(h))
        made = RstMirrorXany::create(input);
    else if (h.encode_type == RST_ENCODE_RLE && h.bits_per_sample == 1 && h.samples_per_pixel == 1)
        made = RstMirrorXRLE::create(input);
    else {
        rst_report(RST_UNSUPPORTED_OPTION, "RstMirrorX::create()");
        return nullptr;
    }
    return rst_create_end(made, guard);
}

RstMirrorX::RstMirrorX(RstRead* input) : RstProcess(input)
{
    const RstHeader h(input);
    // A line too long for an int gives 0 row bytes, and no line is delivered.
    row_bytes_ = std::max(h.line_bytes(), 0);
    width_ = std::max<std::int32_t>(h.width, 0);
}

RstRead* RstMirrorX1::create(RstRead* input)
{
    return create_member<RstMirrorX1>(input, is_1bit, "RstMirrorX1::create()");
}

bool RstMirrorX1::initiate()
{
    // One reversed byte for each byte value, so that read turns eight pixels with one lookup; 0x01
    // becomes 0x80.
    table_.reset(new (std::nothrow) unsigned char[256]);
    if (!table_) {
        rst_report(RST_NO_MEMORY, "RstMirrorX1::initiate()");
        return false;
    }
    for (int v = 0; v < 256; ++v)
        table_[static_cast<std::size_t>(v)] = rst_bit_reverse(static_cast<unsigned char>(v));
    return true;
}

int RstMirrorX1::read(unsigned char* line)
{
    if (!read_whole(line))
        return 0;
    const unsigned char* t = table_.get();
    const std::int32_t n = row_bytes_;
    // Swaps bytes from both ends and reverses the bits in each. The loop runs while i <= j so that
    // the middle byte of an odd count is reversed too; there both writes store t[a] from the saved
    // value, so it is not reversed twice.
    for (std::int32_t i = 0, j = n - 1; i <= j; ++i, --j) {
        const unsigned char a = line[i];
        line[i] = t[line[j]];
        line[j] = t[a];
    }
    // Number of pixels in a partly filled last byte; at 0 the reversed line is already in place.
    // With width 10 the last byte holds 2 pixels and 6 fill bits, so the line moves left by 6 and
    // ends in 6 zero bits.
    const unsigned r = static_cast<unsigned>(width_ % 8);
    if (r != 0) {
        // The fill bits now lead the line: move every bit left by 8 - r.
        const unsigned left = 8 - r;
        // Works front to back, so the byte that lends its top bits has not been shifted yet. The
        // eight-byte step needs byte i + 8 to exist; the byte loop takes what remains, and the
        // last byte, with no follower, is filled with zeros.
        std::int32_t i = 0;
        for (; i + 8 < n; i += 8)
            rst_store_be64(line + i, (rst_load_be64(line + i) << left) | (line[i + 8] >> r));
        for (; i + 1 < n; ++i)
            line[i] = static_cast<unsigned char>((line[i] << left) | (line[i + 1] >> r));
        line[n - 1] = static_cast<unsigned char>(line[n - 1] << left);
    }
    return n;
}

RstRead* RstMirrorX8::create(RstRead* input)
{
    return create_member<RstMirrorX8>(input, [](const RstHeader& h) { return is_8bit(h, 1); },
                                      "RstMirrorX8::create()");
}

int RstMirrorX8::read(unsigned char* line)
{
    if (!read_whole(line))
        return 0;
    // One byte is one pixel here, so the reversal is counted in pixels; bytes of the row beyond
    // the width would stay where they are.
    std::reverse(line, line + width_);
    return row_bytes_;
}

RstRead* RstMirrorX24::create(RstRead* input)
{
    return create_member<RstMirrorX24>(input, [](const RstHeader& h) { return is_8bit(h, 3); },
                                       "RstMirrorX24::create()");
}

int RstMirrorX24::read(unsigned char* line)
{
    if (!read_whole(line))
        return 0;
    swap_pixels<3>(line, width_);
    return row_bytes_;
}

RstRead* RstMirrorX32::create(RstRead* input)
{
    return create_member<RstMirrorX32>(input, [](const RstHeader& h) { return is_8bit(h, 4); },
                                       "RstMirrorX32::create()");
}

int RstMirrorX32::read(unsigned char* line)
{
    if (!read_whole(line))
        return 0;
    swap_pixels<4>(line, width_);
    return row_bytes_;
}

RstRead* RstMirrorXany::create(RstRead* input)
{
    return create_member<RstMirrorXany>(input, is_8bit_any, "RstMirrorXany::create()");
}

RstMirrorXany::RstMirrorXany(RstRead* input) : RstMirrorX(input), samples_(RstHeader(input).samples_per_pixel)
{
}

int RstMirrorXany::read(unsigned char* line)
{
    if (!read_whole(line))
        return 0;
    // The exchange of swap_pixels with a pixel size known at run time. With 5 samples and width 4,
    // bytes 0 to 4 trade with 15 to 19, then 5 to 9 with 10 to 14.
    const std::size_t size = static_cast<std::size_t>(samples_);
    unsigned char* a = line;
    unsigned char* b = line + size * static_cast<std::size_t>(width_ - 1);
    for (std::int32_t i = 0; i < width_ / 2; ++i, a += size, b -= size)
        std::swap_ranges(a, a + size, b);
    return row_bytes_;
}

RstRead* RstMirrorXRLE::create(RstRead* input)
{
    // The slot check is switched off because read pulls into runs_, which is sized from the
    // input's row_bytes, not into the caller's line.
    return create_member<RstMirrorXRLE>(
        input,
        [](const RstHeader& h) {
            return h.encode_type == RST_ENCODE_RLE && h.bits_per_sample == 1 && h.samples_per_pixel == 1;
        },
        "RstMirrorXRLE::create()", false);
}

RstMirrorXRLE::RstMirrorXRLE(RstRead* input) : RstProcess(input)
{
    row_bytes_ = input->row_bytes();
    width_ = std::max<std::int32_t>(RstHeader(input).width, 0);
}

bool RstMirrorXRLE::initiate()
{
    if (row_bytes_ <= 0) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstMirrorXRLE::initiate()");
        return false;
    }
    // Rounds up to whole 32-bit words: 10 row bytes take 3 words.
    runs_.reset(new (std::nothrow) std::int32_t[(static_cast<std::size_t>(row_bytes_) + 3) / 4]);
    if (!runs_) {
        rst_report(RST_NO_MEMORY, "RstMirrorXRLE::initiate()");
        return false;
    }
    return true;
}

int RstMirrorXRLE::read(unsigned char* line)
{
    int n = upstream()->read(reinterpret_cast<unsigned char*>(runs_.get()));
    if (n <= 0)
        return 0;
    // Keeps the walk within the bytes runs_ was sized for.
    n = std::min(n, row_bytes_);
    // The kept runs are gathered at the front of the run buffer; the walk never reads behind them.
    std::int32_t* runs = runs_.get();
    RstRunWalk walk(runs, n, width_);
    std::int32_t k = 0;
    std::int32_t s = 0;
    std::int32_t e = 0;
    while (walk.next(s, e)) {
        runs[2 * k] = s;
        runs[2 * k + 1] = e;
        ++k;
    }
    // Walking the kept runs backwards makes the mirrored starts ascend. With width 100, runs (10,
    // 19) and (40, 49) go out as (50, 59) and (80, 89). If a run is refused the loop stops, and
    // the line is still closed by put_end.
    const std::int32_t last = width_ - 1;
    RstRLELine out(reinterpret_cast<std::int32_t*>(line), 0, row_bytes_);
    for (std::int32_t i = k - 1; i >= 0; --i)
        if (!out.put(last - runs[2 * i + 1], last - runs[2 * i]))
            break;
    out.put_end();
    return out.length;
}
