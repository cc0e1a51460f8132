// The colour-transform stage: pulls uncoded lines from its upstream and runs one owned transformer over
// each, straight into the caller's row. Its header is the upstream's with bits, samples per pixel and
// sample format from the transformer and the stage's colour type (the upstream's when none is given).
//
// A line never converts more pixels than the header width nor writes past the stage's row_bytes, so
// 1-bit rows whose fill bits would make wider output pixels stay in the caller's buffer.
//
// Stage classes of the colour families derive from it and only choose the transformer.
#pragma once

#include <new>

#include "color/ColorTransformer.h"
#include "core/RstRead.h"

class RstTransformColor : public RstProcess {
public:
    // Takes ownership of transformer; type null keeps the upstream's colour type.
    RstTransformColor(RstRead* upstream, ColorTransformer* transformer, RstColorType* type);
    // The input is create_previous(upstream, list); the stage runs a clone of the list's last element.
    RstTransformColor(RstRead* upstream, const ColorTransformerList& list, RstColorType* type);
    ~RstTransformColor() override;

    // For a transformer built by hand: -2 "RstTransformColor::create()" for a null upstream or
    // transformer, -3 for coded lines; the transformer is deleted on every failure.
    static RstRead* create(RstRead* upstream, ColorTransformer* transformer, RstColorType* type);
    // One initiated stage per element of list but the last, in order; the upstream itself for a
    // one-element list. -1 "RstTransformColor::create_previous()" for an empty or invalid element or
    // a clone that cannot be made; null after a failure.
    static RstRead* create_previous(RstRead* upstream, const ColorTransformerList& list);

    void header(RstHeader& out) override;
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }

    const ColorTransformer* transformer() const { return transformer_; }

protected:
    // Ends the create of a Stage (a class that only chooses its transformer and names this class a
    // friend) over upstream running t: the stage owns t, and t is deleted when no stage is made.
    template <class Stage>
    static RstRead* create_stage(RstRead* upstream, ColorTransformer* t, RstColorType* type, RstCreateGuard& guard)
    {
        RstOwnedPtr<ColorTransformer> owned(t);
        Stage* stage = t ? new (std::nothrow) Stage(upstream, t, type) : nullptr;
        if (stage)
            owned.release();
        return rst_create_end(stage, guard);
    }

private:
    ColorTransformer* transformer_ = nullptr;
    RstColorType* color_type_ = nullptr;
    unsigned input_pixel_bits_ = 0;
    unsigned output_pixel_bits_ = 0;
    // Widest line handed out: row_bytes(), fixed at initiate.
    unsigned output_row_bytes_ = 0;
    // Header width, the most pixels a line converts.
    unsigned width_ = 0;
    RstArrayPtr<unsigned char> line_;
};
