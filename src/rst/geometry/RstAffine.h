// Affine transforms of whole images: the image is carried through a 2 x 2 Q12 matrix (m0, m1, m2, m3:
// (x, y) -> (m0 x + m1 y, m2 x + m3 y) / 4096), shifted so the result starts at 0 and laid into the
// smallest upright frame that holds it; frame pixels outside the image get the background colour. The
// whole source is read into a bordered copy while create runs and the upstream chain is ended.
//
// Sampling phase: every output pixel is sampled at the source position of its centre. The nearest
// neighbour takes the source pixel under that position; the interpolating families (RstAffineLI,
// RstAffine2D, RstAffineCC) interpolate between source pixel centres. A quarter-turn matrix therefore
// gives exactly the quarter turns of RstRotate90, and a position on a pixel centre its sample unchanged.
// Positions are held inside the source, so lookups never leave the copy whatever the matrix.
//
// Families by sampling, leaves by layout: RstAffineNN1/8/24/32/Any (nearest; 1-bit 1-sample, 8-bit 1, 3,
// 4 and any other sample count), the interpolating ones 8-bit only. Creates: null input, matrix or
// background, or a singular matrix (equal Q12 products m0 m3 and m1 m2) -2 "<class>::create()"; another
// layout -3; the identity matrix returns the input. A source or a frame wider than the width limit
// (RstWidthLimit.h), or a source without lines, fails the create with -2 "RstAffine::create_edge_list()"
// before the frame's tables or the copy are made.
//
// What create costs follows what the source delivers: the copy grows as source lines arrive, and the
// frame's tables (one entry per output line) are built once the whole source is in, so a header that
// declares more lines than come fails with -3 having held no more than the lines that came.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/RstRead.h"
#include "geometry/RstRotate90.h"

class RstAffine : public RstProcess {
public:
    void header(RstHeader& out) override { out = header_; }
    // Checks the frame's size (-2 "RstAffine::create_edge_list()"); the families then load the source,
    // which builds the tables.
    bool initiate() override;
    int skip(unsigned n) override;
    void reset() override { line_ = 0; }
    int row_bytes() override { return output_row_bytes_; }

    // Computes the output frame, the span of each output line, the source position of each span's first
    // pixel and the steps; false after a report.
    bool create_edge_list();

    RstAffine(RstRead* input, const int matrix[4], const unsigned char* background);

    std::int32_t output_width() const { return header_.width; }
    std::int32_t output_height() const { return header_.height; }
    // Span (first column, end column) and Q12 source position of its first pixel, of output line j.
    const std::int32_t* span(std::int32_t j) const { return spans_.get() + 2 * static_cast<std::size_t>(j); }
    const std::int64_t* source_start(std::int32_t j) const { return starts_.get() + 2 * static_cast<std::size_t>(j); }
    std::int32_t step_x() const { return step_x_; }
    std::int32_t step_y() const { return step_y_; }

    // The common checks of the family and leaf creates: null argument or singular matrix -2 under `text`.
    static bool arguments_valid(RstRead* input, const int matrix[4], const unsigned char* background, const char* text);
    static bool identity(const int matrix[4])
    {
        return matrix[0] == 4096 && matrix[1] == 0 && matrix[2] == 0 && matrix[3] == 4096;
    }

protected:
    // The checks of a leaf create: identity returns the input, then arguments, then the leaf's layout.
    template <class Leaf>
    static RstRead* create_leaf(RstRead* input, const int matrix[4], const unsigned char* background, const char* text,
                                bool (*accepts)(const RstHeader&))
    {
        if (input && matrix && background && identity(matrix))
            return input;
        RstCreateGuard guard(input);
        if (!arguments_valid(input, matrix, background, text))
            return nullptr;
        if (!accepts(RstHeader(input))) {
            rst_report(RST_UNSUPPORTED_INPUT, text);
            return nullptr;
        }
        return rst_create_end(new (std::nothrow) Leaf(input, matrix, background), guard);
    }

    // Reads every source line into a copy of `stride` bytes a line, at line `border` + i and byte `offset`,
    // the copy growing as lines arrive; `borders(line)` completes each line. Line copies above and below
    // are made afterwards, `border` of each, then the frame's tables (finish_frame), and the inputs are
    // ended. False after a report: under `text` for the source and the copy, else finish_frame's.
    template <class Borders>
    bool load_source(std::int64_t stride, std::int32_t border, std::int64_t offset, const char* text, Borders borders);
    // The span of line j cut to the output width, and whether every position along it lies inside the
    // source (false: the caller clamps each position). x and y are the first pixel's position.
    bool line_setup(std::int32_t j, std::int32_t& first, std::int32_t& end, std::int64_t& x, std::int64_t& y) const;
    std::int64_t clamp_x(std::int64_t x) const { return x < 0 ? 0 : x > max_x_ ? max_x_ : x; }
    std::int64_t clamp_y(std::int64_t y) const { return y < 0 ? 0 : y > max_y_ ? max_y_ : y; }
    // Writes the background pixel to columns [0, first) and [end, width) of the line.
    void fill_background(unsigned char* line, std::int32_t first, std::int32_t end) const;
    // The frame's size checks of create_edge_list, made before anything is read; false after a -2.
    bool frame_checked() const;
    // create_edge_list and the output row bytes; false after a report.
    bool finish_frame();

    RstGrowingBuffer copy_;
    std::int32_t input_row_bytes_ = 0;
    std::int32_t output_row_bytes_ = 0;
    RstHeader header_;
    std::int32_t matrix_[4] = {};
    RstArrayPtr<unsigned char> background_;
    RstArrayPtr<std::int32_t> spans_;
    RstArrayPtr<std::int64_t> starts_;
    std::int32_t step_x_ = 0;
    std::int32_t step_y_ = 0;
    std::uint32_t line_ = 0;
    bool valid_ = true;
    std::int64_t copy_stride_ = 0;
    // Source size and the largest Q12 positions inside it.
    std::int32_t source_width_ = 0;
    std::int32_t source_height_ = 0;
    std::int64_t max_x_ = 0;
    std::int64_t max_y_ = 0;
    std::int32_t samples_ = 1;
};

template <class Borders>
inline bool RstAffine::load_source(std::int64_t stride, std::int32_t border, std::int64_t offset, const char* text,
                            Borders borders)
{
    copy_stride_ = stride;
    if (!rst_input_fits_slot(upstream(), input_row_bytes_, text)) {
        valid_ = false;
        return false;
    }
    const std::int64_t lines = std::int64_t{source_height_} + 2 * border;
    if (stride < 1 || stride * lines > rst_rotate_buffer_limit) {
        rst_report(RST_NO_MEMORY, text);
        return false;
    }
    // Room for 4 MiB of lines (at least the borders and a few lines), doubled whenever a line finds it full.
    std::int64_t room = std::min(lines, std::max<std::int64_t>(4 * std::int64_t{border} + 4, (1 << 22) / stride));
    const auto grow_to = [&](std::int64_t want) {
        room = std::min(lines, want);
        if (rst_rotate_grow(copy_, stride * room))
            return true;
        rst_report(RST_NO_MEMORY, text);
        return false;
    };
    if (!grow_to(room))
        return false;
    const std::size_t st = static_cast<std::size_t>(stride);
    for (std::int32_t i = 0; i < source_height_; ++i) {
        if (border + i >= room && !grow_to(2 * room))
            return false;
        unsigned char* line = copy_.get() + st * static_cast<std::size_t>(border + i);
        if (upstream()->read(line + offset) != input_row_bytes_) {
            valid_ = false;
            rst_report(RST_UNSUPPORTED_INPUT, text);
            return false;
        }
        borders(line);
    }
    if (room < lines && !grow_to(lines))
        return false;
    unsigned char* base = copy_.get();
    for (std::int32_t b = 0; b < border; ++b) {
        std::memcpy(base + st * static_cast<std::size_t>(b), base + st * static_cast<std::size_t>(border), st);
        std::memcpy(base + st * static_cast<std::size_t>(border + source_height_ + b),
                    base + st * static_cast<std::size_t>(border + source_height_ - 1), st);
    }
    if (!finish_frame())
        return false;
    end_inputs();
    return true;
}

// Nearest neighbour.
class RstAffineNN : public RstAffine {
public:
    static RstRead* create(RstRead* input, const int matrix[4], const unsigned char* background);
    bool initiate() override;
    using RstAffine::RstAffine;

protected:
    // One output line of pixels of P bytes (0: samples bytes; -1: one bit).
    template <int P>
    int read_line(unsigned char* line);
};

#define RST_AFFINE_NN_LEAF(Name)                                                                                \
    class Name final : public RstAffineNN {                                                                     \
    public:                                                                                                     \
        static RstRead* create(RstRead* input, const int matrix[4], const unsigned char* background);           \
        int read(unsigned char* line) override;                                                                 \
        using RstAffineNN::RstAffineNN;                                                                         \
    };

RST_AFFINE_NN_LEAF(RstAffineNN1)
RST_AFFINE_NN_LEAF(RstAffineNN8)
RST_AFFINE_NN_LEAF(RstAffineNN24)
RST_AFFINE_NN_LEAF(RstAffineNN32)
RST_AFFINE_NN_LEAF(RstAffineNNAny)
#undef RST_AFFINE_NN_LEAF
