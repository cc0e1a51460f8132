#include "color/RstTransformColorLab.h"

#include <new>

#include "color/RstApplyColormap.h"
#include "color/RstTransformColorLUT.h"
#include "color/RstTransformColorMDLUT.h"
#include "color/RstTransformColorMatrix.h"
#include "core/RstColormap.h"
#include "core/RstWriteMemory.h"

namespace {

void append(ColorTransformerList& list, ColorTransformer* t)
{
    list.emplace_back(t);
}

template <class Stage>
RstRead* make_stage(RstRead* upstream, const ColorTransformerList& list, RstColorType* type, RstCreateGuard& guard)
{
    return rst_create_end(new (std::nothrow) Stage(upstream, list, type), guard);
}

} // namespace

ColorTransformerList rst_srgb_to_lab_transformers(const ColorOutputAttributes& in, const RstLabEncoding& encoding,
                                                  const RstWhitePoint& white)
{
    ColorTransformerList list;
    try {
        ColorTransformer* gamma = RstTransformColorGamma::create(in, 2.2);
        append(list, gamma);
        if (!gamma)
            return list;
        RstNumMatrixD scale(3, 3);
        scale.set(0, 0, 1 / white.X);
        scale.set(1, 1, 1 / white.Y);
        scale.set(2, 2, 1 / white.Z);
        const RstNumMatrixD to_xyz =
            scale * rst_adaptation_matrix(rst_white_point_d65(), white, rst_cone_primaries()) *
            rst_srgb_to_xyz_matrix();
        ColorTransformer* xyz = rst_matrix_transformer(*gamma, to_xyz);
        append(list, xyz);
        if (!xyz)
            return list;
        ColorTransformer* f = RstTransformColorLightness::create(*xyz, false);
        append(list, f);
        if (!f)
            return list;
        append(list, rst_matrix_transformer_to8(*f, encoding.matrix() * rst_lab_matrix()));
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "rst_srgb_to_lab_transformers()");
        list.clear();
    }
    return list;
}

ColorTransformerList rst_lab_to_srgb_transformers(const ColorOutputAttributes& in, const RstLabEncoding& encoding,
                                                  const RstWhitePoint& white)
{
    const ColorTransformerList forward = rst_srgb_to_lab_transformers(in, encoding, white);
    ColorTransformerList list;
    for (auto it = forward.rbegin(); it != forward.rend(); ++it) {
        if (!*it)
            return {};
        const CtInverseResult r = (*it)->inverse();
        if (r.status != CT_INVERSE_MADE) {
            delete r.transformer;
            return {};
        }
        list.emplace_back(r.transformer);
    }
    return list;
}

RstRead* RstTransformColorSRGBToITULAB::create(RstRead* upstream, const RstLabEncoding& encoding,
                                               const RstWhitePoint& white, RstColorType* type)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, "RstTransformColorSRGBToITULAB::create()");
        return nullptr;
    }
    const ColorTransformerList list = rst_srgb_to_lab_transformers(RstColorAttributes(upstream), encoding, white);
    return make_stage<RstTransformColorSRGBToITULAB>(upstream, list, type, guard);
}

RstRead* RstTransformColorSRGBToITULAB::create(RstRead* upstream, const RstWhitePoint& white, RstColorType* type)
{
    return create(upstream, rst_cielab8_encoding(), white, type);
}

RstRead* RstTransformColorSRGBToITULAB::create(RstRead* upstream, RstColorType* type)
{
    return create(upstream, rst_cielab8_encoding(), rst_white_point_d50(), type);
}

RstRead* RstTransformColorITULABToSRGB::create(RstRead* upstream, const RstLabEncoding& encoding,
                                               const RstWhitePoint& white, RstColorType* type)
{
    constexpr const char* kCreate = "RstTransformColorITULABToSRGB::create()";
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstColorAttributes in(upstream);
    // The inverted chain starts with a transformer of 8-bit codes.
    if (in.bits() != 8 || in.sample_format() != 0) {
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    const ColorTransformerList list = rst_lab_to_srgb_transformers(in, encoding, white);
    return make_stage<RstTransformColorITULABToSRGB>(upstream, list, type, guard);
}

RstRead* RstTransformColorITULABToSRGB::create(RstRead* upstream, const RstWhitePoint& white, RstColorType* type)
{
    return create(upstream, rst_cielab8_encoding(), white, type);
}

RstRead* RstTransformColorITULABToSRGB::create(RstRead* upstream, RstColorType* type)
{
    return create(upstream, rst_cielab8_encoding(), rst_white_point_d50(), type);
}

RstRead* RstTransformColorByMDLUT::create(RstRead* upstream, const RstLabEncoding& encoding,
                                          const RstWhitePoint& white, RstColorType* type, unsigned n)
{
    constexpr const char* kCreate = "RstTransformColorByMDLUT<T,MDLUT>::create()";
    RstCreateGuard guard(upstream);
    // One point would leave no cell; n^3 entries must fit a colormap.
    if (!upstream || n < 2 || n > 255) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    RstHeader h(*upstream);
    if (h.sample_format != 0 || h.encode_type != RST_ENCODE_RAW) {
        rst_report(RST_UNSUPPORTED_INPUT, kCreate);
        return nullptr;
    }
    if (h.bits_per_sample != 8 || h.samples_per_pixel != 3) {
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    if (h.colormap.get()) {
        guard.dismiss();
        return RstTransformColorITULABToSRGB::create(upstream, encoding, white, type);
    }
    // Entry (i2 n + i1) n + i0 holds the grid values (g(i0), g(i1), g(i2)), g(k) = 255 k / (n - 1) rounded up.
    const int entries = int(n * n * n);
    RstColormapPtr grid(new (std::nothrow) RstColormap(8, 3, entries));
    if (!grid || !grid->entries()) {
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
    unsigned char* e = grid->entries();
    for (unsigned i2 = 0; i2 < n; ++i2)
        for (unsigned i1 = 0; i1 < n; ++i1)
            for (unsigned i0 = 0; i0 < n; ++i0, e += 3) {
                e[0] = static_cast<unsigned char>((255 * i0 + n - 2) / (n - 1));
                e[1] = static_cast<unsigned char>((255 * i1 + n - 2) / (n - 1));
                e[2] = static_cast<unsigned char>((255 * i2 + n - 2) / (n - 1));
            }
    RstHeader mapped(h);
    mapped.set_colormap(grid);
    RstRead* entries_image = RstReadColormap::create(mapped);
    if (!entries_image)
        return nullptr;
    RstRead* converted = RstTransformColorITULABToSRGB::create(entries_image, encoding, white, type);
    if (!converted)
        return nullptr;
    RstEndPtr<RstRead> chain(converted);
    const RstHeader out(*converted);
    if (out.width != entries || out.height != 1 || out.encode_type != RST_ENCODE_RAW || out.colormap.get() ||
        out.samples_per_pixel < 1) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const int row_bytes = out.row_bytes();
    RstArrayPtr<unsigned char> row(new (std::nothrow) unsigned char[std::size_t(row_bytes)]);
    if (!row) {
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
    RstWriteMemory* writer = RstWriteMemory::create(chain.release(), row.get(), row_bytes, row_bytes);
    if (!writer)
        return nullptr;
    while (writer->write() > 0) {
    }
    writer->end();
    guard.dismiss();
    return RstTransformColorMDLUTLinear::create(upstream, unsigned(out.samples_per_pixel), n, row.get(),
                                                out.color_type, false);
}
