#include "color/RstColorAdjustment.h"

#include <memory>
#include <new>

#include "color/RstApplyColormap.h"
#include "color/RstTransformColorMatrix.h"
#include "color/RstTransformColorTo.h"
#include "core/RstReinterpret.h"
#include "core/RstWriteColormap.h"

namespace {

constexpr const char* kSame = "RstConvertColorRange::create()\nInput and output channels must be same.";
constexpr const char* kAdjust = "RstColorAdjustment::create()";

bool square(const RstNumMatrixD& m)
{
    return m.rows() == m.cols() && m.rows() > 0;
}

} // namespace

RstRead* RstConvertColorRange::create(RstRead* upstream, const RstNumMatrixD& input, const RstNumMatrixD& output,
                                      RstColorType* type)
{
    if (input.cols() != output.cols() || !square(input) || !square(output)) {
        rst_report(RST_INVALID_ARGUMENT, kSame);
        return nullptr;
    }
    std::unique_ptr<RstNumMatrixD> inverse;
    try {
        inverse.reset(input.inverse());
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstConvertColorRange::create()");
        return nullptr;
    }
    if (!inverse) {
        rst_report(RST_INVALID_ARGUMENT, "RstConvertColorRange::create()\nInput matrix must be inversible.");
        return nullptr;
    }
    RstNumMatrixD m = output * *inverse;
    if (!square(m)) {
        rst_report(RST_INVALID_ARGUMENT, kSame);
        return nullptr;
    }
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, "RstConvertColorRange::create()");
        return nullptr;
    }
    // Fit to the upstream's channels: the first c rows and columns, and the offsets when affine.
    const unsigned c = unsigned(std::max(RstHeader(*upstream).samples_per_pixel, 0));
    const unsigned a = m.affine() ? c + 1 : c;
    if (a >= m.rows())
        return RstTransformColorMatrix::create(upstream, m, type);
    RstNumMatrixD trimmed(a, a, nullptr, m.affine());
    for (unsigned i = 0; i < c; ++i) {
        for (unsigned j = 0; j < c; ++j)
            trimmed.set(i, j, m(i, j));
        if (m.affine())
            trimmed.set(i, c, m(i, m.cols() - 1));
    }
    return RstTransformColorMatrix::create(upstream, trimmed, type);
}

RstRead* RstColorAdjustment::create(RstRead* upstream, const RstColorAdjustmentCommand& command)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, kAdjust);
        return nullptr;
    }
    const RstHeader h(*upstream);
    if (h.colormap.get()) {
        guard.dismiss();
        return create_for_colormap(upstream, command);
    }
    if (h.samples_per_pixel == 1) {
        guard.dismiss();
        return create_for_gray(upstream, command.gray_matrix());
    }
    if (h.samples_per_pixel != 3) {
        rst_report(RST_INVALID_ARGUMENT, "RstColorAdjustment::create() : channel No. must be 3 for color adjustment");
        return nullptr;
    }
    try {
        RstNumMatrixD c = command.color_matrix();
        if (c.rows() != 4 || c.cols() != 4) {
            rst_report(RST_INVALID_ARGUMENT, kAdjust);
            return nullptr;
        }
        if (c.is_zero()) {
            rst_report(RST_NO_MEMORY, kAdjust);
            return nullptr;
        }
        RstNumMatrixD d = RstNumMatrixD::identity(4, true);
        RstNumMatrixD e = RstNumMatrixD::identity(4, true);
        RstColorType* working;
        if (h.color_type && h.color_type->is_lab()) {
            working = rst_color_type_lab();
            const double neutral = 128.0 / 255;
            d.set(1, 3, -neutral);
            d.set(2, 3, -neutral);
            e.set(1, 3, neutral);
            e.set(2, 3, neutral);
        } else {
            working = rst_color_type_ycbcr();
            // Cb = -b*, Cr = a*: the chroma block re-expressed on the Cb and Cr axes.
            const RstNumMatrixD old(c);
            c.set(1, 1, old(2, 2));
            c.set(2, 2, old(1, 1));
            c.set(1, 2, -old(2, 1));
            c.set(2, 1, -old(1, 2));
            const RstNumMatrixD& ycc = rst_rgb_to_ycbcr_matrix();
            for (unsigned i = 0; i < 3; ++i) {
                d.set(i, 3, -ycc(i, 3));
                e.set(i, 3, ycc(i, 3));
            }
        }
        const RstNumMatrixD m = e * c * d;
        guard.dismiss();
        RstRead* w = RstTransformColorTo::create(upstream, working);
        RstRead* s = w ? RstTransformColorMatrix::create(w, m, nullptr) : nullptr;
        return s ? RstTransformColorTo::create(s, h.color_type) : nullptr;
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, kAdjust);
        return nullptr;
    }
}

RstRead* RstColorAdjustment::create_for_gray(RstRead* upstream, const RstNumMatrixD& gray)
{
    RstCreateGuard guard(upstream);
    if (!upstream || gray.rows() != 2 || gray.cols() != 2) {
        rst_report(RST_INVALID_ARGUMENT, "RstColorAdjustment::create_for_gray()");
        return nullptr;
    }
    RstNumMatrixD g(gray);
    const RstHeader h(*upstream);
    if (h.color_type && h.color_type->is_gray_reverse()) {
        // x to 1 - x on both sides: flipped to min-is-black, adjusted, flipped back.
        const double flip[4] = {-1, 1, 0, 1};
        const RstNumMatrixD j(2, 2, flip, true);
        g = j * gray * j;
    }
    guard.dismiss();
    return RstTransformColorMatrix::create(upstream, g, nullptr);
}

RstRead* RstColorAdjustment::create_for_colormap(RstRead* upstream, const RstColorAdjustmentCommand& command)
{
    constexpr const char* kColormap = "RstColorAdjustment::create_for_colormap()";
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, kAdjust);
        return nullptr;
    }
    RstHeader h(*upstream);
    // The entries reader reads h's colormap in place; h keeps it alive until the writer is done.
    RstEndPtr<RstRead> entries(RstReadColormap::create(h));
    RstCountedPtr<RstColormap> adjusted;
    RstWrite* writer = nullptr;
    if (entries) {
        if (RstRead* s = create(entries.get(), command)) {
            entries.release();
            entries.reset(s);
        }
        writer = RstWriteColormap::create(entries.get(), adjusted);
        if (writer)
            entries.release();
    }
    if (!writer || !adjusted.get()) {
        if (writer)
            writer->end();
        rst_report(RST_NO_MEMORY, kColormap);
        return nullptr;
    }
    int r;
    while ((r = writer->write()) > 0) {
    }
    writer->end();
    if (r < 0 || !adjusted.get()) {
        rst_report(RST_NO_MEMORY, kColormap);
        return nullptr;
    }
    h.set_colormap(adjusted);
    guard.dismiss();
    return RstReinterpret::create(upstream, h);
}
