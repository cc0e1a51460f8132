// Layout tests shared by the scaling creates.
#pragma once

#include "core/RstHeader.h"

inline bool rst_is_raw(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RAW;
}

// Uncoded 1-bit one-sample lines.
inline bool rst_is_bilevel(const RstHeader& h)
{
    return rst_is_raw(h) && h.bits_per_sample == 1 && h.samples_per_pixel == 1;
}

// Uncoded 8-bit lines of `samples` samples (any count when samples is 0); a colormap is allowed.
inline bool rst_is_bytes(const RstHeader& h, int samples = 0)
{
    return rst_is_raw(h) && h.bits_per_sample == 8 &&
           (samples == 0 ? h.samples_per_pixel > 0 : h.samples_per_pixel == samples);
}

// Uncoded 8-bit lines without colormap of 1, 3 or 4 samples (the one-sample leaves refuse a colormap).
inline bool rst_is_bytes_134(const RstHeader& h, int samples)
{
    return rst_is_bytes(h, samples) && !(samples == 1 && h.colormap);
}

// Run lines (encode type 15) of 1-bit one-sample images.
inline bool rst_is_rle(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RLE && h.bits_per_sample == 1 && h.samples_per_pixel == 1;
}
