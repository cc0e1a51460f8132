/*
 * Cuts a rectangle by stacking a width stage over a height stage, with the coding in the input's
 * header deciding the pair. The height stage counts the lines it hands on in passed_ and puts off
 * passing over the lines above the rectangle until the first read or skip. reset rewinds the input
 * and makes that delayed skip due again.
 */
#include "geometry/RstClip.h"

#include <algorithm>
#include <new>

#include "geometry/RstClipWidth.h"
#include "geometry/RstClipWidthRLE.h"

RstRead* RstClip::create(RstRead* input, int x, int y, int width, int height)
{
    RstCreateGuard guard(input);
    if (!input || x < 0 || y < 0 || width < 0 || height < 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstClip::create()");
        return nullptr;
    }
    const RstHeader h(input);
    const auto ux = static_cast<unsigned>(x);
    const auto uy = static_cast<unsigned>(y);
    const auto uw = static_cast<unsigned>(width);
    const auto uh = static_cast<unsigned>(height);
    RstRead* result = nullptr;
    if (h.encode_type == RST_ENCODE_RLE) {
        // A height clip that fails gives null, which the width clip refuses in turn, so the
        // failure carries through without a test here.
        result = RstClipWidthRLE::create(RstClipHeightRLE::create(input, uy, uh), ux, uw);
    } else if (h.encode_type == RST_ENCODE_RLE_N) {
        RstRead* rows = RstClipHeightRLEN::create(input, uy, uh);
        if (h.sample_format != 0) {
            rst_report(RST_UNSUPPORTED_INPUT, "RstClip::create()");
            return nullptr;
        }
        switch (h.bits_per_sample) {
        case 8:
            result = RstClipWidthRLEN<unsigned char>::create(rows, ux, uw);
            break;
        case 16:
            result = RstClipWidthRLEN<unsigned short int>::create(rows, ux, uw);
            break;
        case 32:
            result = RstClipWidthRLEN<unsigned int>::create(rows, ux, uw);
            break;
        default:
            rst_report(RST_UNSUPPORTED_INPUT, "RstClip::create()");
            return nullptr;
        }
    } else {
        result = RstClipWidth::create(RstClipHeight::create(input, uy, uh), ux, uw);
    }
    return rst_create_end(result, guard);
}

RstRead* RstClipHeight::create(RstRead* input, unsigned y, unsigned height)
{
    if (!input || height == 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstClipHeight::create()");
        return nullptr;
    }
    const RstHeader h(input);
    const std::int64_t image_height = std::max<std::int64_t>(h.height, 0);
    // A negative image height has become 0, so an empty image with y = 0 also leaves here with its
    // input unchanged. Past this point a valid y leaves at least one line.
    if (y == 0 && height >= image_height)
        return input;
    RstCreateGuard guard(input);
    if (y >= image_height) {
        rst_report(RST_INVALID_ARGUMENT, "RstClipHeight::create()");
        return nullptr;
    }
    if (h.encode_type != RST_ENCODE_RAW && h.encode_type != RST_ENCODE_RLE && h.encode_type != RST_ENCODE_RLE_N) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstClipHeight::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstClipHeight(input, y, height, image_height), guard);
}

// Needs y below image_height. An image of 100 lines with y = 90 and height = 20 gives height_ 10.
RstClipHeight::RstClipHeight(RstRead* input, unsigned y, unsigned height, std::int64_t image_height)
    : RstProcess(input), y_(y), height_(static_cast<std::uint32_t>(std::min<std::int64_t>(height, image_height - y)))
{
}

void RstClipHeight::header(RstHeader& out)
{
    upstream()->header(out);
    out.height = static_cast<std::int32_t>(height_);
}

// Both read and skip start with this; the flag keeps the input from being moved down a second time
// before a reset.
void RstClipHeight::skip_head()
{
    if (skipped_)
        return;
    skipped_ = true;
    if (y_ > 0)
        upstream()->skip(y_);
}

int RstClipHeight::read(unsigned char* line)
{
    skip_head();
    if (static_cast<std::uint32_t>(passed_) >= height_)
        return 0;
    // The line is counted before it is read, so one the input fails to deliver still uses up a
    // line of the rectangle.
    ++passed_;
    return upstream()->read(line);
}

int RstClipHeight::skip(unsigned n)
{
    skip_head();
    // Cut to the lines left, so the input is not asked to go past the rectangle: with height_ 10
    // and passed_ 7, a skip of 5 asks for 3.
    const unsigned k = std::min<unsigned>(n, height_ - static_cast<std::uint32_t>(passed_));
    if (k == 0)
        return 0;
    const int done = upstream()->skip(k);
    // A zero or negative answer leaves the count alone and is handed back as it came.
    if (done > 0)
        passed_ += done;
    return done;
}

void RstClipHeight::reset()
{
    upstream()->reset();
    passed_ = 0;
    skipped_ = false;
}

RstRead* RstClipHeightRLE::create(RstRead* input, unsigned y, unsigned height)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstClipHeightRLE::create()");
        return nullptr;
    }
    const RstHeader h(input);
    if (h.encode_type != RST_ENCODE_RLE || h.bits_per_sample != 1 || h.samples_per_pixel != 1) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstClipHeightRLE::create()");
        return nullptr;
    }
    // With the coding checked, the general vertical clip does the work and may return the input
    // itself.
    return rst_create_end(RstClipHeight::create(input, y, height), guard);
}

RstRead* RstClipHeightRLEN::create(RstRead* input, unsigned y, unsigned height)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstClipHeightRLEN::create()");
        return nullptr;
    }
    if (RstHeader(input).encode_type != RST_ENCODE_RLE_N) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstClipHeightRLEN::create()");
        return nullptr;
    }
    return rst_create_end(RstClipHeight::create(input, y, height), guard);
}
