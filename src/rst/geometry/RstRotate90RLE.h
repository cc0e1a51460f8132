// Quarter turns of bilevel run lines (encode type 15) without expanding them to pixels.
//
// The whole source is read while create runs and turned into the runs of every output line (an
// RstEdgeList of one EdgeVector per output line); the upstream chain is then ended and the output lines
// are served from the edges. Memory is one source line plus the runs of the output: a half turn adds an
// output line as each source line arrives, so a source that ends early has cost only what it delivered.
//
// Run lines come from files: every source line is read through RstRunWalk, so runs past the width are
// cut, reversed runs dropped and overlapping runs joined, and nothing past the bytes a read returned is
// looked at. Output lines are ascending, never touch and always fit row_bytes(). A source that ends
// before its height fails the create with -3 "RstRotate90RLE::initiate()"; a source or an output line
// wider than the width limit (RstWidthLimit.h) with -2 under the same text, before anything is read.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstRead.h"

// The runs of one output line as they are built.
class EdgeVector {
public:
    // Appends the open run, if any, and closes it; false when it could not be stored (see append).
    bool push()
    {
        if (!open)
            return true;
        open = false;
        return append(open_start, open_end);
    }
    // Appends the run (start, end); grows the store by 128 ints when full. -1 "EdgeVector::push()" and false
    // when it cannot grow: the line has lost the run, so the turn must stop there.
    bool append(std::int32_t start, std::int32_t end);
    // Turns the runs into those of the line mirrored within `width` pixels.
    void mirror(std::int32_t width);
    // Extends the open run by position p when it ends at p - 1, else closes it and opens (p, p); false when
    // the run it closed could not be stored.
    bool extend(std::int32_t p)
    {
        if (open && open_end == p - 1) {
            open_end = p;
            return true;
        }
        const bool stored = push();
        open = true;
        open_start = open_end = p;
        return stored;
    }

    std::uint32_t count = 0;
    bool open = false;
    std::int32_t open_start = 0;
    std::int32_t open_end = 0;
    std::vector<std::int32_t> values;
};

class RstEdgeList {
public:
    // -1 "RstEdgeList::RstEdgeList()" when the vectors cannot be allocated (2^27 lines or more count as such);
    // `vectors` is then empty.
    explicit RstEdgeList(std::int32_t lines);

    std::int32_t line_count = 0;
    std::vector<EdgeVector> vectors;
};

class RstRotate90RLE : public RstProcess {
public:
    // 0 returns the input; a null input or an angle not a multiple of 90 -2 "RstRotate90RLE::create()";
    // another input than 1-bit 1-sample run lines -3 "RstRotate90RLE::create()".
    static RstRead* create(RstRead* input, int angle);

    void header(RstHeader& out) override;
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    void reset() override { next_line_ = 0; }
    int row_bytes() override;

    RstRotate90RLE(RstRead* input, int angle);

private:
    // The three passes; false when the source ended early or a line buffer was not allocated.
    bool rotate90();
    bool rotate180();
    bool rotate270();
    // The 90 and 270 passes: every set pixel of source column x extends the runs of output line x (90) or
    // W-1-x (270) by its source line; 90 mirrors the lines afterwards.
    bool collect_columns(const char* text, bool ninety);
    // Reads every source line through `each(i, walk)`; false when the source ended early or `each` returned
    // false (after its own report).
    template <class F>
    bool pass(const char* text, F each);

    RstHeader header_;
    std::int32_t output_width_ = 0;
    std::int32_t output_height_ = 0;
    std::int32_t angle_ = 0;
    std::int32_t next_line_ = 0;
    RstOwnedPtr<RstEdgeList> edges_;
};
