// Scaling of run lines (1-bit one-sample images, encode type 15) as runs, without expanding them.
//
// Width: every run maps through the Q12 ratio target x 4096 / source width. Enlarging, run (s, e) becomes
// (near(s), near(e + 1) - 1), near(v) = (v x ratio + 2048) >> 12. Reducing, RstScaleWidthRLENN keeps a
// run only where its rounded span is not empty, while RstScaleWidthRLEOR maps it to
// [floor(s), ceil((e + 1) x ratio)) and at least one pixel, so every black pixel keeps a black pixel on
// it; runs that come to touch are joined. A negative target mirrors the lines first (RstMirrorXRLE).
//
// Height: RstScaleHeightRLENN takes the line nearest each output line; RstScaleHeightRLEOR repeats lines
// when enlarging and unites all lines that fall on an output line when reducing.
//
// Source runs are read no further than the bytes the input returned, cut to the line and put in order
// (RstRunWalk); nothing is written past row_bytes. Sources and targets wider than the width limit
// (RstWidthLimit.h) are refused with -2; every width up to it is made from any source width (runs are
// mapped in 64 bits). A null input or size 0 -2, another layout -3, each with the create's own text.
//
// Over an input that delivers packed lines (RstPackedRunSource), each scaler can deliver its lines
// packed too, for a consumer that would lay the runs out anyway: the same pixels, computed as bits. A
// pixel of a scaled line is black exactly when a source pixel mapped onto it is: nearest neighbour picks
// one source pixel per output pixel, the OR rule ORs the source pixels whose mapped span covers it, and
// a height reduction ORs whole lines.
#pragma once

#include <cstdint>

#include "codec/RstRLELine.h"
#include "core/RstRead.h"
#include "geometry/RstBitPick.h"
#include "geometry/RstScaleWidth.h"

class RstScaleWidthRLE : public RstProcess, public RstPackedRunSource {
public:
    void header(RstHeader& out) override;
    bool initiate() override;
    int skip(unsigned n) override { return n == 0 ? 0 : upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return output_row_bytes_; }
    bool switch_to_packed() override;
    int read_packed(unsigned char* line) override;

protected:
    RstScaleWidthRLE(RstRead* input, std::int32_t target);
    // The frame of both creates: checks, the mirror for a negative target, then make(input, |target|).
    static RstRead* create(RstRead* input, int target, RstRead* (*make)(RstRead*, std::int32_t), const char* text);
    // One source line scaled into line; `or_reduce` selects the OR rule for reductions.
    int scale_line(unsigned char* line, bool or_reduce);
    // The OR rule of a reduction (ratio at most 4096), else nearest neighbour.
    virtual bool or_reduces() const = 0;

    std::int32_t source_width_;
    std::int32_t source_row_bytes_;
    std::int32_t target_width_;
    std::uint32_t ratio_;
    std::int32_t output_row_bytes_;
    RstArrayPtr<std::int32_t> source_;

private:
    // Sets up the packed form: for the OR rule the source pixels each output pixel covers, as the first
    // of them and their count; else the pixel each output pixel takes.
    bool plan_packed();
    // The ORs of `span` source pixels from each pixel, where output pixels start (OR rule).
    void or_spans(const unsigned char* source, unsigned char* out) const;

    RstPackedRunSource* packed_source_ = nullptr;
    // Packed source line, then (OR rule) the ORed spans, each of RstBitPick::source_buffer_bytes.
    RstArrayPtr<unsigned char> packed_line_;
    RstArrayPtr<unsigned char> spans_line_;
    RstBitPick pick_;
    // Spans too long for shifted words: their first and last source pixels (last null for one pixel).
    RstArrayPtr<std::uint32_t> span_first_;
    RstArrayPtr<std::uint32_t> span_last_;
    // OR rule: the longest span (1 when every output pixel covers one source pixel), and for each span
    // length the source pixels where such a span starts, as words of the packed line.
    std::int32_t longest_span_ = 1;
    RstArrayPtr<std::uint64_t> span_starts_;
    std::int64_t words_ = 0;
};

class RstScaleWidthRLENN : public RstScaleWidthRLE {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return scale_line(line, false); }

private:
    using RstScaleWidthRLE::RstScaleWidthRLE;
    bool or_reduces() const override { return false; }
};

class RstScaleWidthRLEOR : public RstScaleWidthRLE {
public:
    static RstRead* create(RstRead* input, int target);
    int read(unsigned char* line) override { return scale_line(line, true); }

private:
    using RstScaleWidthRLE::RstScaleWidthRLE;
    bool or_reduces() const override { return ratio_ <= 4096; }
};

class RstScaleHeightRLE : public RstProcess, public RstPackedRunSource {
public:
    void header(RstHeader& out) override;
    bool initiate() override;
    void reset() override;
    // The source's: run lines keep their largest size.
    int row_bytes() override { return row_bytes_; }
    int skip(unsigned n) override;
    bool switch_to_packed() override;

protected:
    RstScaleHeightRLE(RstRead* input, std::uint32_t target);
    static RstRead* create(RstRead* input, unsigned target, RstRead* (*make)(RstRead*, std::uint32_t),
                           const char* text);
    virtual std::uint64_t start_position() const { return step_ / 2; }
    bool give_line();
    void skip_to(std::uint64_t line) { rst_scale_skip_to(upstream(), lines_consumed_, line); }
    // Output line k of a nearest-line or repeating scaler, kept in `saved` when the next one repeats it.
    int nearest_line(unsigned char* line, std::int32_t* saved);
    // The next input line, runs or packed as this stage delivers; its bytes, 0 at the end.
    int fetch(unsigned char* line);
    // A buffer of row bytes as int32 pairs.
    bool allocate_runs(RstArrayPtr<std::int32_t>& buf, const char* text);

    // The input, once this stage delivers packed lines.
    RstPackedRunSource* packed_source_ = nullptr;
    std::int32_t packed_bytes_ = 0;

    std::uint32_t target_height_;
    std::uint32_t lines_consumed_ = 0;
    std::uint32_t lines_given_ = 0;
    std::uint32_t step_;
    std::uint64_t position_ = 0;
    std::int32_t row_bytes_;
    std::int32_t width_;
    int saved_count_ = 0;
};

class RstScaleHeightRLENN : public RstScaleHeightRLE {
public:
    static RstRead* create(RstRead* input, unsigned target);
    bool initiate() override;
    int read(unsigned char* line) override;
    int read_packed(unsigned char* line) override { return read(line); }

private:
    using RstScaleHeightRLE::RstScaleHeightRLE;

    RstArrayPtr<std::int32_t> saved_;
};

class RstScaleHeightRLEOR : public RstScaleHeightRLE {
public:
    static RstRead* create(RstRead* input, unsigned target);
    bool initiate() override;
    int read(unsigned char* line) override;
    int read_packed(unsigned char* line) override { return read(line); }

private:
    using RstScaleHeightRLE::RstScaleHeightRLE;
    std::uint64_t start_position() const override { return step_ <= 4096 ? step_ / 2 : 0; }

    RstArrayPtr<std::int32_t> a_;
    RstArrayPtr<std::int32_t> b_;
};

// The union (OR) of two run lines of `width` pixels, given with the bytes each holds, written into out
// (capacity bytes) with touching runs joined and the end mark; returns the bytes written.
int rst_rle_union(const std::int32_t* a, int a_bytes, const std::int32_t* b, int b_bytes, std::int32_t width,
                  std::int32_t* out, int capacity);
