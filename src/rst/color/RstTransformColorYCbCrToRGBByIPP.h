// YCbCr to RGB, one row at a time: 8-bit Y, Cb, Cr pixels become R, G, B (JFIF equations, saturated) in
// place in the caller's row, through the codec's primitive in the processor variant rst_ipp_init_once
// chose (which reads the interleaved samples itself, so no plane buffers are kept). An upstream that is
// an RstYCbCrPlaneSource (the JPEG reader) hands over its planes' rows instead, and the primitive writes
// the RGB row from them straight into the caller's row (the same pixels, one pass fewer). That fast path
// is taken only when such a reader is this stage's direct upstream; with any stage between them the rows
// come interleaved through read.
//
// create refuses a null upstream or colour type (-2), coded lines (-3) and anything but 8-bit samples,
// three per pixel, sample format 0 (-50), all with "RstTransformColorYCbCrToRGBByIPP::create()". A row
// of another byte count than the upstream's line (its end included) ends the image without a report.
#pragma once

#include <cstdint>

#include "core/RstRead.h"
#include "core/RstYCbCrPlaneSource.h"

class RstTransformColorYCbCrToRGBByIPP : public RstProcess {
public:
    static RstRead* create(RstRead* upstream, RstColorType* output_type);

    // The upstream's header under the output colour type.
    void header(RstHeader& out) override;
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override { return upstream()->skip(n); }
    void reset() override { upstream()->reset(); }
    int row_bytes() override { return upstream()->row_bytes(); }

private:
    RstTransformColorYCbCrToRGBByIPP(RstRead* upstream, RstColorType* type) : RstProcess(upstream), type_(type) {}

    RstColorType* type_;
    RstYCbCrPlaneSource* planes_ = nullptr; // the upstream, when it hands over planes
    std::uint32_t width_ = 0;
    std::int64_t line_bytes_ = 0;
};
