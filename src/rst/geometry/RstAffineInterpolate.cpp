/*
 * Resamples 8-bit images through an affine matrix by interpolating between neighbouring source
 * samples. A family create() chooses a one-channel or many-channel leaf from the input's sample
 * count. Its initiate() loads a copy of the source widened by a border, so the kernels can read
 * neighbours beyond the image edge without testing for it. Each read() then hands a kernel lambda
 * to read_line(), which walks the output span, turns every position into a copy address and two
 * Q12 fractions, and lets the kernel write the pixel.
 */
#include "geometry/RstAffineInterpolate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// A Q12 value made whole, halves away from zero.
inline std::int64_t whole(std::int64_t v)
{
    // The signs are handled apart because >> rounds towards minus infinity: -6144 (-1.5) gives
    // -(8192 >> 12) = -2, while adding 2048 and shifting would give -1.
    return v == 0 ? 0 : v > 0 ? (v + 2048) >> 12 : -((2048 - v) >> 12);
}

inline unsigned char clamp_byte(std::int64_t v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The quadratic through (a, b, c) at u / 4096 from b, in Q12: b x 4096 + t.
inline std::int64_t quadratic(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t u)
{
    // With a = 10, b = 20, c = 40 and u = -2048, t = ((10 x -2048 + 30 x 4096) x -2048) >> 12 =
    // -51200; half of it added to 81920 gives 56320, which is 13.75. At u = 0 the result is
    // exactly b.
    const std::int64_t t = (((a - 2 * b + c) * u + (c - a) * 4096) * u) >> 12;
    return b * 4096 + t / 2;
}

bool interpolable(const RstHeader& h)
{
    // Colormapped input is refused because its samples are indices: a value between two indices
    // names an unrelated colour.
    return h.encode_type == RST_ENCODE_RAW && h.bits_per_sample == 8 && h.samples_per_pixel > 0 && !h.colormap;
}

// The arguments are checked before the header is read from the input. The sample count alone then
// decides between the two leaves, and errors found here carry the family's text, not the leaf's.
template <class One, class Many>
RstRead* family_create(RstRead* input, const int matrix[4], const unsigned char* background, const char* text)
{
    RstCreateGuard guard(input);
    if (!RstAffine::arguments_valid(input, matrix, background, text))
        return nullptr;
    const RstHeader h(input);
    if (!interpolable(h)) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return nullptr;
    }
    return rst_create_end(h.samples_per_pixel == 1 ? One::create(input, matrix, background)
                                                   : Many::create(input, matrix, background),
                          guard);
}

bool one_channel(const RstHeader& h)
{
    return interpolable(h) && h.samples_per_pixel == 1;
}

// interpolable() has already ruled out counts below one, so this means two channels or more.
bool many_channels(const RstHeader& h)
{
    return interpolable(h) && h.samples_per_pixel != 1;
}

} // namespace

void rst_cubic_weights(std::int32_t xf, std::int32_t w[4])
{
    const double f = double(xf) / 4096.0;
    // outer(g) is 4 - 8g + 5g^2 - g^3 for distances from 1 to 2, inner(t) is 1 - 2t^2 + t^3 for
    // distances from 0 to 1. The casts drop the fraction towards zero.
    auto outer = [](double g) { return static_cast<std::int32_t>(4096.0 * (4.0 - g * (8.0 - g * (5.0 - g)))); };
    auto inner = [](double t) { return static_cast<std::int32_t>(4096.0 * (1.0 - t * (t * (2.0 - t)))); };
    // f = 0.5 gives -512, 2560, 2560, -512, which sum to 4096; f = 0 gives 0, 4096, 0, 0, so a
    // position on a sample returns that sample.
    w[0] = outer(1.0 + f);
    w[1] = inner(f);
    w[2] = inner(1.0 - f);
    w[3] = outer(2.0 - f);
}

bool RstAffineInterpolate::load(const char* text)
{
    const std::int64_t w = source_width_;
    const std::size_t p = static_cast<std::size_t>(samples_);
    const std::size_t b = static_cast<std::size_t>(border_);
    return load_source((w + 2 * border_) * samples_, border_, std::int64_t{border_} * samples_, text,
                       [w, p, b](unsigned char* line) {
                           // A copy line is border, source pixels, border. With w = 3, p = 1 and b
                           // = 2 the source lies at 2..4 and last is 4: bytes 0 and 1 repeat byte
                           // 2, bytes 5 and 6 repeat byte 4.
                           const std::size_t last = p * (b + static_cast<std::size_t>(w) - 1);
                           for (std::size_t i = 0; i < b; ++i) {
                               std::memcpy(line + p * i, line + p * b, p);
                               std::memcpy(line + last + p * (i + 1), line + last, p);
                           }
                       });
}

// Returns 0 without touching the line when the transform is not valid or all output lines are
// done; otherwise it writes one whole row and moves line_ on.
template <class Pixel>
int RstAffineInterpolate::read_line(unsigned char* line, bool one, Pixel pixel)
{
    if (!valid_ || line_ >= static_cast<std::uint32_t>(header_.height))
        return 0;
    std::int32_t first, end;
    std::int64_t x, y;
    const bool inside = line_setup(static_cast<std::int32_t>(line_), first, end, x, y);
    // With one channel the whole row is set to the background and the span is then written over
    // it.
    if (one)
        std::memset(line, background_[0], static_cast<std::size_t>(output_row_bytes_));
    else
        fill_background(line, first, end);
    const std::size_t stride = static_cast<std::size_t>(copy_stride_);
    const std::size_t p = static_cast<std::size_t>(samples_);
    // From a pixel-centre position in the source to copy coordinates.
    const std::int64_t offset = std::int64_t{border_} * 4096 - 2048;
    unsigned char* out = line + p * static_cast<std::size_t>(first);
    for (std::int32_t c = first; c < end; ++c, x += step_x_, y += step_y_, out += p) {
        // Clamping changes only the position used for this pixel; x and y themselves keep stepping
        // unclamped, so the following positions stay exact.
        const std::int64_t px = (inside ? x : clamp_x(x)) + offset;
        const std::int64_t py = (inside ? y : clamp_y(y)) + offset;
        const unsigned char* src = copy_.get() + stride * static_cast<std::size_t>(py >> 12) + p * static_cast<std::size_t>(px >> 12);
        pixel(out, src, static_cast<std::int32_t>(px & 4095), static_cast<std::int32_t>(py & 4095));
    }
    ++line_;
    return output_row_bytes_;
}

RstRead* RstAffineLI::create(RstRead* input, const int matrix[4], const unsigned char* background)
{
    return family_create<RstAffineLI8, RstAffineLIC>(input, matrix, background, "RstAffineLI::create()");
}
RstRead* RstAffine2D::create(RstRead* input, const int matrix[4], const unsigned char* background)
{
    return family_create<RstAffine2D8, RstAffine2DC>(input, matrix, background, "RstAffine2D::create()");
}
RstRead* RstAffineCC::create(RstRead* input, const int matrix[4], const unsigned char* background)
{
    return family_create<RstAffineCC8, RstAffineCCC>(input, matrix, background, "RstAffineCC::create()");
}

// The base step goes first, and its failure stops the chain before any source line is loaded. The
// other families follow the same order.
bool RstAffineLI::initiate()
{
    return RstAffine::initiate() && load("RstAffineLI::initiate()");
}
bool RstAffine2D::initiate()
{
    return RstAffine::initiate() && load("RstAffine2D::initiate()");
}
bool RstAffineCC::initiate()
{
    return RstAffine::initiate() && load("RstAffineCC::initiate()");
}

// The predicate passed as Accepts keeps a leaf called directly to the same channel split that
// family_create() makes.
#define RST_AFFINE_LEAF_CREATE(Leaf, Accepts)                                                                   \
    RstRead* Leaf::create(RstRead* input, const int matrix[4], const unsigned char* background)                 \
    {                                                                                                           \
        return create_leaf<Leaf>(input, matrix, background, #Leaf "::create()", Accepts);                       \
    }
RST_AFFINE_LEAF_CREATE(RstAffineLI8, one_channel)
RST_AFFINE_LEAF_CREATE(RstAffineLIC, many_channels)
RST_AFFINE_LEAF_CREATE(RstAffine2D8, one_channel)
RST_AFFINE_LEAF_CREATE(RstAffine2DC, many_channels)
RST_AFFINE_LEAF_CREATE(RstAffineCC8, one_channel)
RST_AFFINE_LEAF_CREATE(RstAffineCCC, many_channels)
#undef RST_AFFINE_LEAF_CREATE

int RstAffineLI8::read(unsigned char* line)
{
    const std::size_t stride = static_cast<std::size_t>(copy_stride_);
    return read_line(line, true, [stride](unsigned char* out, const unsigned char* s, std::int32_t xf, std::int32_t yf) {
        // Each line is rounded to a whole value before the vertical blend, which the many-channel
        // kernel does not do. For 0, 1 above 0, 0 with both fractions 2048, top becomes 1 and the
        // result 1, while the single rounding in RstAffineLIC gives 0.
        const std::int32_t top = (s[0] * (4096 - xf) + s[1] * xf + 2048) >> 12;
        const std::int32_t bottom = (s[stride] * (4096 - xf) + s[stride + 1] * xf + 2048) >> 12;
        *out = static_cast<unsigned char>((top * (4096 - yf) + bottom * yf + 2048) >> 12);
    });
}

int RstAffineLIC::read(unsigned char* line)
{
    const std::size_t stride = static_cast<std::size_t>(copy_stride_);
    const std::size_t p = static_cast<std::size_t>(samples_);
    return read_line(line, false, [stride, p](unsigned char* out, const unsigned char* s, std::int32_t xf, std::int32_t yf) {
        // The other three weights are derived from the rounded h, so the four sum to exactly 4096
        // and a flat area keeps its value. Fractions 1024 and 2048 give h = 512 and weights 1536,
        // 512, 1536, 512.
        const std::int32_t h = (xf * yf) >> 12;
        for (std::size_t ch = 0; ch < p; ++ch) {
            const std::int32_t v = s[ch] * (h - xf - yf + 4096) + s[p + ch] * (xf - h) + s[stride + ch] * (yf - h) +
                                   s[stride + p + ch] * h;
            out[ch] = clamp_byte((v + 2048) >> 12);
        }
    });
}

namespace {

// One quadratic pixel per channel from the 3 x 3 window centred on the nearest sample.
void quadratic_pixel(unsigned char* out, const unsigned char* s, std::int32_t xf, std::int32_t yf, std::size_t p,
                     std::size_t stride)
{
    // From half a pixel on, the nearest sample is the next one, so the window starts at s itself
    // and the offset turns negative: xf = 3072 gives dx = 0 and u = -1024. Both offsets thus stay
    // within -2048..2047.
    const std::ptrdiff_t dx = xf >= 2048 ? 0 : -1;
    const std::ptrdiff_t dy = yf >= 2048 ? 0 : -1;
    const std::int64_t u = xf >= 2048 ? xf - 4096 : xf;
    const std::int64_t v = yf >= 2048 ? yf - 4096 : yf;
    const unsigned char* w = s + dx * static_cast<std::ptrdiff_t>(p) + dy * static_cast<std::ptrdiff_t>(stride);
    for (std::size_t ch = 0; ch < p; ++ch) {
        std::int64_t r[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const unsigned char* l = w + k * stride + ch;
            // A row result may leave 0..255, for example 0, 0, 255 at u = -1024 gives -24. It is
            // kept unclamped for the vertical pass, and whole() rounds such negatives
            // symmetrically.
            r[k] = whole(quadratic(l[0], l[p], l[2 * p], u));
        }
        out[ch] = clamp_byte((quadratic(r[0], r[1], r[2], v) + 2048) >> 12);
    }
}

} // namespace

int RstAffine2D8::read(unsigned char* line)
{
    const std::size_t stride = static_cast<std::size_t>(copy_stride_);
    return read_line(line, true, [stride](unsigned char* out, const unsigned char* s, std::int32_t xf, std::int32_t yf) {
        quadratic_pixel(out, s, xf, yf, 1, stride);
    });
}

int RstAffine2DC::read(unsigned char* line)
{
    const std::size_t stride = static_cast<std::size_t>(copy_stride_);
    const std::size_t p = static_cast<std::size_t>(samples_);
    return read_line(line, false, [stride, p](unsigned char* out, const unsigned char* s, std::int32_t xf, std::int32_t yf) {
        quadratic_pixel(out, s, xf, yf, p, stride);
    });
}

int RstAffineCC::read_cubic(unsigned char* line, bool one)
{
    const std::size_t stride = static_cast<std::size_t>(copy_stride_);
    const std::size_t p = static_cast<std::size_t>(samples_);
    // Both weight sets live in the object and are overwritten for every pixel, so two reads on one
    // object must not overlap.
    std::int32_t* wx = weights_;
    std::int32_t* wy = weights_ + 4;
    return read_line(line, one, [stride, p, wx, wy](unsigned char* out, const unsigned char* s, std::int32_t xf, std::int32_t yf) {
        rst_cubic_weights(xf, wx);
        rst_cubic_weights(yf, wy);
        // The 4 x 4 window starts one pixel left of and one line above s, matching the weight
        // order 1 + f, f, 1 - f, 2 - f.
        const unsigned char* w = s - p - stride;
        for (std::size_t ch = 0; ch < p; ++ch) {
            std::int64_t sum = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const unsigned char* l = w + k * stride + ch;
                const std::int64_t line_sum = std::int64_t{wx[0]} * l[0] + std::int64_t{wx[1]} * l[p] +
                                              std::int64_t{wx[2]} * l[2 * p] + std::int64_t{wx[3]} * l[3 * p];
                sum += wy[k] * whole(line_sum);
            }
            // The negative outer weights can overshoot: 0, 255, 255, 0 at f = 0.5 makes a row
            // value of 319, which is limited only here, after the vertical sum.
            out[ch] = clamp_byte((sum + 2048) >> 12);
        }
    });
}

int RstAffineCC8::read(unsigned char* line)
{
    return read_cubic(line, true);
}

int RstAffineCCC::read(unsigned char* line)
{
    return read_cubic(line, false);
}
