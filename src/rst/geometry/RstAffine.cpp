/*
 * Maps a source image through a 2 x 2 Q12 matrix into an upright output frame, filling pixels
 * outside the image with a background and taking the nearest source pixel inside it. A family
 * create picks a leaf class by pixel layout. Initiating first checks the frame size, then loads
 * the whole source into a bordered copy, and finally builds one span and one source start position
 * per output line. Reading then works from the copy and those tables alone, walking each span with
 * a constant Q12 step. The header holds the source size until the tables are built and the output
 * size afterwards, so source dimensions are kept in their own members.
 */
#include "geometry/RstAffine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "color/FixedReal.h"
#include "geometry/RstRotate90.h"
#include "geometry/RstWidthLimit.h"

namespace {

// Multiplies two Q12 values into a Q12 result, for example 8192 (2.0) by 2048 (0.5) gives 4096
// (1.0). The singular-matrix test and the determinant both use it, so they agree on when the
// determinant is 0.
std::int32_t q12(std::int32_t a, std::int32_t b)
{
    return (FixedQ12::from_value(a) * FixedQ12::from_value(b)).value;
}

// floor(a * b / 4096) in 64 bits, for products that can pass 32 bits.
std::int64_t q12_wide(std::int64_t a, std::int64_t b)
{
    // Integer division truncates towards 0, so a negative product is negated and rounded up first:
    // p = -1 gives -(4096 / 4096) = -1, and p = -4096 gives -(8191 / 4096) = -1.
    const std::int64_t p = a * b;
    return p >= 0 ? p / 4096 : -((-p + 4095) / 4096);
}

struct Point {
    double x, y;
};

// The x of an edge for each output line it covers, stepped by its gradient; see create_edge_list.
void edge_values(std::int32_t* spans, int side, Point a, Point b, std::int64_t from, std::int64_t to)
{
    // An edge whose ends round to the same column is drawn as a straight vertical, and a
    // horizontal edge would divide by 0 below; both take a gradient of 0.
    const bool flat = std::trunc(a.x + 0.5) == std::trunc(b.x + 0.5) || a.y == b.y;
    const double k = flat ? 0.0 : (b.x - a.x) / (b.y - a.y);
    double x = a.x + (double(from) + 0.5 - a.y) * k;
    for (std::int64_t j = from; j < to; ++j, x += k) {
        const double v = flat ? std::trunc(a.x + 0.5) : std::trunc(x + 0.5);
        // Left and right values are interleaved, side 0 being the left edge and side 1 the right.
        // The clamp comes before the cast because converting a double outside the range of the
        // integer type is undefined.
        spans[2 * j + side] = static_cast<std::int32_t>(std::clamp(v, -1.0, 2147483647.0));
    }
}

// The output frame before trimming: the four corners shifted to start at 0, the shift, and the frame's
// width and height (steps 1, 2 and 5 of create_edge_list).
struct Frame {
    Point c[4];
    double tx, ty, w0, h0;
};

Frame frame_of(const std::int32_t matrix[4], std::int64_t w, std::int64_t h)
{
    const std::int64_t m0 = matrix[0], m1 = matrix[1], m2 = matrix[2], m3 = matrix[3];
    // The corners go round the source as (0, 0), (w, 0), (w, h), (0, h), so index neighbours
    // modulo 4 share an edge and index + 2 is the opposite corner. create_edge_list depends on
    // this order.
    Frame f{{{0, 0},
             {double(m0 * w) / 4096, double(m2 * w) / 4096},
             {double(m0 * w + m1 * h) / 4096, double(m2 * w + m3 * h) / 4096},
             {double(m1 * h) / 4096, double(m3 * h) / 4096}},
            0,
            0,
            0,
            0};
    double min_x = f.c[0].x, min_y = f.c[0].y;
    for (const Point& p : f.c) {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
    }
    double max_x = 0, max_y = 0;
    // After the shift no coordinate is negative, so the maxima can start at 0. For a 3 x 2 source
    // and the matrix 0, -4096, 4096, 0 the smallest x is -2, which gives a shift of (2, 0) and a
    // frame of 2 x 3.
    for (Point& p : f.c) {
        p.x -= min_x;
        p.y -= min_y;
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
    f.tx = -min_x;
    f.ty = -min_y;
    f.w0 = std::trunc(max_x + 0.5);
    f.h0 = std::trunc(max_y + 0.5);
    return f;
}

// A source of at least one line, a source and a frame within the width limit, a frame height that fits an
// int and tables (16 bytes a line) within the buffer limit. With the source within the limit and Q12
// factors of 32 bits every corner lies within 2^40 of 0, so the frame width converts exactly.
bool frame_fits(const Frame& f, std::int64_t w, std::int64_t h)
{
    const double most = double(std::numeric_limits<std::int32_t>::max());
    return rst_width_within_limit(w) && h >= 1 && rst_width_within_limit(static_cast<std::int64_t>(f.w0)) &&
           f.h0 <= most && f.h0 * 16 <= double(rst_rotate_buffer_limit);
}

} // namespace

// Negative header sizes are raised to 0 and the sample count to at least 1, so later size
// arithmetic starts from usable values. The background must hold one byte for each sample. If its
// copy can't be allocated, valid_ goes false, which makes initiate() and the line reads fail.
RstAffine::RstAffine(RstRead* input, const int matrix[4], const unsigned char* background)
    : RstProcess(input), header_(*input)
{
    input_row_bytes_ = std::max(header_.line_bytes(), 0);
    source_width_ = std::max<std::int32_t>(header_.width, 0);
    source_height_ = std::max<std::int32_t>(header_.height, 0);
    samples_ = std::max<std::int32_t>(header_.samples_per_pixel, 1);
    for (int i = 0; i < 4; ++i)
        matrix_[i] = matrix[i];
    background_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(samples_)]);
    if (!background_) {
        valid_ = false;
        rst_report(RST_NO_MEMORY, "RstAffine::RstAffine()");
        return;
    }
    // A 1-bit background becomes a whole byte of equal bits, so read_line can fill eight pixels at
    // a time with memset.
    for (std::int32_t s = 0; s < samples_; ++s)
        background_[static_cast<std::size_t>(s)] =
            header_.bits_per_sample == 1 ? (background[s] ? 0xFF : 0x00) : background[s];
}

// The null tests come first because the products read the matrix. Rejecting equal products here
// also keeps the divisor in create_edge_list from being 0.
bool RstAffine::arguments_valid(RstRead* input, const int matrix[4], const unsigned char* background, const char* text)
{
    if (!input || !matrix || !background || q12(matrix[0], matrix[3]) == q12(matrix[1], matrix[2])) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return false;
    }
    return true;
}

// Works from the source size rather than header_, so it gives the same answer before and after
// header_ takes the output size.
bool RstAffine::frame_checked() const
{
    if (!frame_fits(frame_of(matrix_, source_width_, source_height_), source_width_, source_height_)) {
        rst_report(RST_INVALID_ARGUMENT, "RstAffine::create_edge_list()");
        return false;
    }
    return true;
}

// Builds the tables in untrimmed frame coordinates, then trims empty lines and columns. The source
// starts must be computed before trimming, since they depend on the original line and column
// numbers.
bool RstAffine::create_edge_list()
{
    const std::int64_t w = source_width_;
    const std::int64_t h = source_height_;
    const std::int64_t m0 = matrix_[0], m1 = matrix_[1], m2 = matrix_[2], m3 = matrix_[3];
    if (!frame_checked())
        return false;
    Frame frame = frame_of(matrix_, w, h);
    Point* c = frame.c;
    const double tx = frame.tx, ty = frame.ty;
    // A is the topmost corner, and the leftmost of those at equal height. Both edge chains start
    // there and run down to the opposite corner C.
    int a = 0;
    for (int i = 1; i < 4; ++i)
        if (c[i].y < c[a].y || (c[i].y == c[a].y && c[i].x < c[a].x))
            a = i;
    const Point A = c[a], B = c[(a + 1) % 4], C = c[(a + 2) % 4], D = c[(a + 3) % 4];
    // Decides whether D belongs to the left chain. D lies on the same side of the line AB as C,
    // because AD and BC are parallel, so the height v of that line at C's column is compared with
    // C. For corners (0, 0), (4, 0), (4, 2), (0, 2) the slope is 0 and v = 0 < 2, so D is on the
    // left.
    bool d_left;
    if (B.x != A.x) {
        const double s = (A.y - B.y) / (A.x - B.x);
        const double v = A.y - s * (A.x - C.x);
        d_left = (s >= 0 && v < C.y) || (s < 0 && v > C.y);
    } else {
        d_left = C.x < A.x;
    }
    const Point P0 = A, P1 = d_left ? D : B, P2 = C, P3 = d_left ? B : D;

    std::int64_t height = static_cast<std::int64_t>(frame.h0);
    // A frame height of 0 still allocates one pair; the size check after trimming then rejects it.
    const std::size_t pairs = static_cast<std::size_t>(std::max<std::int64_t>(height, 1)) * 2;
    spans_.reset(new (std::nothrow) std::int32_t[pairs]);
    starts_.reset(new (std::nothrow) std::int64_t[pairs]);
    if (!spans_ || !starts_) {
        rst_report(RST_NO_MEMORY, "RstAffine::create_edge_list()");
        return false;
    }
    // Rounds a corner to the line where the next edge takes over; a line whose centre lies at or
    // above the corner stays with the upper edge. Both edges of a side use the same boundary, so
    // together they set every line from 0 to height exactly once, which matters because the arrays
    // start uninitialised.
    auto row = [&](const Point& p) { return std::clamp<std::int64_t>(static_cast<std::int64_t>(p.y + 0.5), 0, height); };
    std::int32_t* spans = spans_.get();
    edge_values(spans, 0, P0, P1, 0, row(P1));
    edge_values(spans, 0, P1, P2, row(P1), height);
    edge_values(spans, 1, P0, P3, 0, row(P3));
    edge_values(spans, 1, P3, P2, row(P3), height);

    // Inverse matrix and the source position of output point (0, 0), Q12.
    const double det = double(q12(matrix_[0], matrix_[3]) - q12(matrix_[1], matrix_[2]));
    const std::int64_t i0 = static_cast<std::int64_t>(4096.0 * double(m3) / det);
    const std::int64_t i1 = -static_cast<std::int64_t>(4096.0 * double(m1) / det);
    const std::int64_t i2 = -static_cast<std::int64_t>(4096.0 * double(m2) / det);
    const std::int64_t i3 = static_cast<std::int64_t>(4096.0 * double(m0) / det);
    const std::int64_t big_tx = static_cast<std::int64_t>(tx * 4096), big_ty = static_cast<std::int64_t>(ty * 4096);
    const std::int64_t sx0 = static_cast<std::int64_t>(4096.0 * double(q12_wide(m1, big_ty) - q12_wide(m3, big_tx)) / det);
    const std::int64_t sy0 = static_cast<std::int64_t>(4096.0 * double(q12_wide(m2, big_tx) - q12_wide(m0, big_ty)) / det);
    // Only i0 and i2 are stored as 32-bit steps along a line; i1 and i3 are used in 64 bits for
    // the starts and need no such check.
    if (std::llabs(i0) > std::numeric_limits<std::int32_t>::max() || std::llabs(i2) > std::numeric_limits<std::int32_t>::max()) {
        rst_report(RST_INVALID_ARGUMENT, "RstAffine::create_edge_list()");
        return false;
    }
    step_x_ = static_cast<std::int32_t>(i0);
    step_y_ = static_cast<std::int32_t>(i2);
    // The last Q12 position that still falls in the last pixel: for w = 3 it is 12287, and 12287
    // >> 12 = 2.
    max_x_ = std::max<std::int64_t>(w * 4096 - 1, 0);
    max_y_ = std::max<std::int64_t>(h * 4096 - 1, 0);
    // Each span's first pixel is sampled at its centre: half a step along the line and half across.
    std::int64_t* starts = starts_.get();
    // With the scale by 2, column 0 starts at 2048 / 2 = 1024 and the next columns at 3072 and
    // 5120, which select source pixels 0, 0 and 1.
    for (std::int64_t j = 0; j < height; ++j) {
        const std::int64_t s = spans[2 * j];
        starts[2 * j] = clamp_x(s * i0 + j * i1 + sx0 + (i0 + i1) / 2);
        starts[2 * j + 1] = clamp_y(s * i2 + j * i3 + sy0 + (i2 + i3) / 2);
    }

    // The unsigned comparison turns a left edge of -1 into the largest value, so such a line
    // counts as empty.
    auto empty = [&](std::int64_t j) {
        return static_cast<std::uint32_t>(spans[2 * j]) >= static_cast<std::uint32_t>(spans[2 * j + 1]);
    };
    std::int64_t top = 0;
    while (top < height && empty(top))
        ++top;
    while (height > top && empty(height - 1))
        --height;
    height -= top;
    // Both tables move by the same number of lines, keeping each span paired with its source
    // start. The ranges may overlap, hence memmove.
    if (top > 0) {
        std::memmove(spans, spans + 2 * top, static_cast<std::size_t>(height) * 2 * sizeof *spans);
        std::memmove(starts, starts + 2 * top, static_cast<std::size_t>(height) * 2 * sizeof *starts);
    }
    // Empty lines left between filled ones are kept in the output but don't widen it.
    std::int64_t least = std::numeric_limits<std::int64_t>::max(), largest = 0;
    for (std::int64_t j = 0; j < height; ++j) {
        if (empty(j))
            continue;
        least = std::min<std::int64_t>(least, spans[2 * j]);
        largest = std::max<std::int64_t>(largest, spans[2 * j + 1]);
    }
    const std::int64_t width = height > 0 ? largest - least : 0;
    if (width <= 0 || height <= 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstAffine::create_edge_list()");
        return false;
    }
    // Columns are rebased to the leftmost one: with least = 2 the span 2 to 5 becomes 0 to 3. The
    // source starts stay as they are, since each still belongs to the same first pixel.
    for (std::int64_t j = 0; j < 2 * height; ++j)
        spans[j] = static_cast<std::int32_t>(std::clamp<std::int64_t>(spans[j] - least, 0, width));
    header_.width = static_cast<std::int32_t>(width);
    header_.height = static_cast<std::int32_t>(height);
    return true;
}

bool RstAffine::initiate()
{
    return valid_ && frame_checked();
}

// The row size must be taken after create_edge_list, which puts the output width into header_.
bool RstAffine::finish_frame()
{
    if (!create_edge_list())
        return false;
    output_row_bytes_ = header_.line_bytes();
    if (output_row_bytes_ <= 0) {
        output_row_bytes_ = 0;
        rst_report(RST_INVALID_ARGUMENT, "RstAffine::create_edge_list()");
        return false;
    }
    return true;
}

int RstAffine::skip(unsigned n)
{
    const std::uint32_t height = static_cast<std::uint32_t>(header_.height);
    if (line_ >= height)
        return 0;
    const std::uint32_t k = std::min<std::uint32_t>(n, height - line_);
    line_ += k;
    return static_cast<int>(k);
}

bool RstAffine::line_setup(std::int32_t j, std::int32_t& first, std::int32_t& end, std::int64_t& x, std::int64_t& y) const
{
    const std::int32_t* s = span(j);
    const std::int32_t width = header_.width;
    first = std::min(s[0], width);
    end = std::clamp(s[1], first, width);
    x = source_start(j)[0];
    y = source_start(j)[1];
    // Positions change linearly and the first is already clamped, so checking the last one covers
    // the whole span. An empty span gives n = -1 and counts as inside, because the caller's loop
    // then doesn't run.
    const std::int64_t n = std::int64_t{end} - first - 1;
    const std::int64_t lx = x + n * step_x_, ly = y + n * step_y_;
    return n < 0 || (lx >= 0 && lx <= max_x_ && ly >= 0 && ly <= max_y_);
}

// Copies whole bytes per pixel, so it suits 8-bit samples only. Columns from first up to end are
// left unwritten for the caller to fill.
void RstAffine::fill_background(unsigned char* line, std::int32_t first, std::int32_t end) const
{
    const std::size_t p = static_cast<std::size_t>(samples_);
    for (std::int32_t c = 0; c < first; ++c)
        std::memcpy(line + p * static_cast<std::size_t>(c), background_.get(), p);
    for (std::int32_t c = end; c < header_.width; ++c)
        std::memcpy(line + p * static_cast<std::size_t>(c), background_.get(), p);
}


namespace {

bool raw(const RstHeader& h, int bits)
{
    return h.encode_type == RST_ENCODE_RAW && h.bits_per_sample == bits && h.samples_per_pixel > 0;
}

} // namespace

// Checks the layout before handing over, so an unsupported layout is refused even for the identity
// matrix. A leaf's own create tests identity first and returns the input whatever its layout.
RstRead* RstAffineNN::create(RstRead* input, const int matrix[4], const unsigned char* background)
{
    RstCreateGuard guard(input);
    if (!arguments_valid(input, matrix, background, "RstAffineNN::create()"))
        return nullptr;
    const RstHeader h(input);
    RstRead* made = nullptr;
    if (h.encode_type != RST_ENCODE_RAW || h.samples_per_pixel <= 0) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstAffineNN::create()");
        return nullptr;
    }
    if (h.bits_per_sample == 1 && h.samples_per_pixel == 1)
        made = RstAffineNN1::create(input, matrix, background);
    else if (h.bits_per_sample == 8 && h.samples_per_pixel == 1)
        made = RstAffineNN8::create(input, matrix, background);
    else if (h.bits_per_sample == 8 && h.samples_per_pixel == 3)
        made = RstAffineNN24::create(input, matrix, background);
    else if (h.bits_per_sample == 8 && h.samples_per_pixel == 4)
        made = RstAffineNN32::create(input, matrix, background);
    else if (h.bits_per_sample == 8)
        made = RstAffineNNAny::create(input, matrix, background);
    else {
        rst_report(RST_UNSUPPORTED_INPUT, "RstAffineNN::create()");
        return nullptr;
    }
    return rst_create_end(made, guard);
}

RstRead* RstAffineNN1::create(RstRead* input, const int matrix[4], const unsigned char* background)
{
    return create_leaf<RstAffineNN1>(input, matrix, background, "RstAffineNN1::create()",
                                            [](const RstHeader& h) { return raw(h, 1) && h.samples_per_pixel == 1; });
}
RstRead* RstAffineNN8::create(RstRead* input, const int matrix[4], const unsigned char* background)
{
    return create_leaf<RstAffineNN8>(input, matrix, background, "RstAffineNN8::create()",
                                            [](const RstHeader& h) { return raw(h, 8) && h.samples_per_pixel == 1; });
}
RstRead* RstAffineNN24::create(RstRead* input, const int matrix[4], const unsigned char* background)
{
    return create_leaf<RstAffineNN24>(input, matrix, background, "RstAffineNN24::create()",
                                             [](const RstHeader& h) { return raw(h, 8) && h.samples_per_pixel == 3; });
}
RstRead* RstAffineNN32::create(RstRead* input, const int matrix[4], const unsigned char* background)
{
    return create_leaf<RstAffineNN32>(input, matrix, background, "RstAffineNN32::create()",
                                             [](const RstHeader& h) { return raw(h, 8) && h.samples_per_pixel == 4; });
}
// Accepts every positive sample count, including 1, 3 and 4, when called directly; the family
// create sends those to their own leaves.
RstRead* RstAffineNNAny::create(RstRead* input, const int matrix[4], const unsigned char* background)
{
    return create_leaf<RstAffineNNAny>(input, matrix, background, "RstAffineNNAny::create()",
                                              [](const RstHeader& h) { return raw(h, 8); });
}

bool RstAffineNN::initiate()
{
    if (!RstAffine::initiate())
        return false;
    const std::int64_t w = source_width_;
    if (header_.bits_per_sample == 1) {
        // Leaves room for a bit at column w: a width of 10 fits in 2 bytes, but a width of 8 needs
        // a second byte.
        const std::int64_t stride = (w + 7) / 8 + (w % 8 == 0 ? 1 : 0);
        return load_source(stride, 1, 0, "RstAffineNN::initiate()", [w](unsigned char* line) {
            // Repeats the last pixel in column w. With w = 10, pixel 9 is mask 0x40 of byte 1 and
            // its copy goes to mask 0x20. Both set and clear cases are written, so the padding
            // bits delivered by the source don't matter there.
            const bool last = line[(w - 1) / 8] & (0x80 >> ((w - 1) % 8));
            if (w % 8 == 0)
                line[w / 8] = last ? 0xFF : 0x00;
            else if (last)
                line[w / 8] |= static_cast<unsigned char>(0x80 >> (w % 8));
            else
                line[w / 8] &= static_cast<unsigned char>(~(0x80 >> (w % 8)));
        });
    }
    const std::size_t p = static_cast<std::size_t>(samples_);
    // One extra pixel on each side, with the source written after the left one. For w = 4 and 3
    // samples the stride is 18, the source fills bytes 3 to 14, and the borders take bytes 0 to 2
    // and 15 to 17.
    return load_source((w + 2) * samples_, 1, samples_, "RstAffineNN::initiate()", [w, p](unsigned char* line) {
        std::memcpy(line, line + p, p);
        std::memcpy(line + p * static_cast<std::size_t>(w + 1), line + p * static_cast<std::size_t>(w), p);
    });
}

template <int P>
int RstAffineNN::read_line(unsigned char* line)
{
    if (!valid_ || line_ >= static_cast<std::uint32_t>(header_.height))
        return 0;
    std::int32_t first, end;
    std::int64_t x, y;
    // When the whole span lies inside the source, the loops below skip the clamp on each pixel.
    const bool inside = line_setup(static_cast<std::int32_t>(line_), first, end, x, y);
    const std::size_t stride = static_cast<std::size_t>(copy_stride_);
    const unsigned char* copy = copy_.get() + stride; // line 0 of the source
    const std::size_t p = static_cast<std::size_t>(P > 0 ? P : samples_);
    if (P == -1) {
        const unsigned char bg = background_[0];
        // The whole line starts as background, so only pixels that differ from it need a bit
        // changed.
        std::memset(line, bg, static_cast<std::size_t>(output_row_bytes_));
        for (std::int32_t c = first; c < end; ++c, x += step_x_, y += step_y_) {
            const std::int64_t cx = inside ? x : clamp_x(x), cy = inside ? y : clamp_y(y);
            const std::int64_t bit = cx >> 12;
            const bool set = copy[stride * static_cast<std::size_t>(cy >> 12) + static_cast<std::size_t>(bit >> 3)] &
                             (0x80 >> (bit & 7));
            const unsigned char mask = static_cast<unsigned char>(0x80 >> (c & 7));
            if (bg && !set)
                line[c >> 3] &= static_cast<unsigned char>(~mask);
            else if (!bg && set)
                line[c >> 3] |= mask;
        }
    } else {
        // Single-byte pixels fill the whole line at once and the span is overwritten; wider pixels
        // get background only outside the span.
        if (P == 1)
            std::memset(line, background_[0], static_cast<std::size_t>(output_row_bytes_));
        else
            fill_background(line, first, end);
        copy += p; // column 0 of the source
        unsigned char* out = line + p * static_cast<std::size_t>(first);
        for (std::int32_t c = first; c < end; ++c, x += step_x_, y += step_y_, out += p) {
            const std::int64_t cx = inside ? x : clamp_x(x), cy = inside ? y : clamp_y(y);
            const unsigned char* src = copy + stride * static_cast<std::size_t>(cy >> 12) + p * static_cast<std::size_t>(cx >> 12);
            if (P == 1)
                *out = *src;
            else
                std::memcpy(out, src, p);
        }
    }
    // Advances only after a complete line. Since the copy stays in memory, reset() can set the
    // counter back to 0 and the same lines can be read again.
    ++line_;
    return output_row_bytes_;
}

int RstAffineNN1::read(unsigned char* line)
{
    return read_line<-1>(line);
}
int RstAffineNN8::read(unsigned char* line)
{
    return read_line<1>(line);
}
int RstAffineNN24::read(unsigned char* line)
{
    return read_line<3>(line);
}
int RstAffineNN32::read(unsigned char* line)
{
    return read_line<4>(line);
}
int RstAffineNNAny::read(unsigned char* line)
{
    return read_line<0>(line);
}
