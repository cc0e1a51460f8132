// lcms2 transforms that the colour checks and benchmarks compare with: a device link holding one lookup
// table, and the gamma-2.2 RGB space with sRGB primaries and the D65 white.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace lcmslink {

// A transform through a device link whose only stage is the table: g points per axis, n inputs (3 RGB or 4
// CMYK), m outputs (3 or 4), 8-bit samples in first-input-slowest order, widened to 16 bits as lcms2 keeps
// them. Null when lcms2 refuses. Free with cmsDeleteTransform.
inline cmsHTRANSFORM table_transform(unsigned n, unsigned m, unsigned g, const std::uint8_t* table,
                                     cmsUInt32Number flags)
{
    std::size_t count = m;
    for (unsigned k = 0; k < n; ++k)
        count *= g;
    std::vector<cmsUInt16Number> wide(count);
    for (std::size_t i = 0; i < count; ++i)
        wide[i] = cmsUInt16Number(table[i] * 257);
    cmsPipeline* pipe = cmsPipelineAlloc(nullptr, n, m);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, g, n, m, wide.data());
    if (!pipe || !clut || !cmsPipelineInsertStage(pipe, cmsAT_END, clut))
        return nullptr;
    cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(link, 4.3);
    cmsSetDeviceClass(link, cmsSigLinkClass);
    cmsSetColorSpace(link, n == 4 ? cmsSigCmykData : cmsSigRgbData);
    cmsSetPCS(link, m == 4 ? cmsSigCmykData : cmsSigRgbData);
    cmsWriteTag(link, cmsSigAToB0Tag, pipe);
    cmsPipelineFree(pipe);
    cmsHTRANSFORM t = cmsCreateTransform(link, n == 4 ? TYPE_CMYK_8 : TYPE_RGB_8, nullptr,
                                         m == 4 ? TYPE_CMYK_8 : TYPE_RGB_8, INTENT_PERCEPTUAL, flags);
    cmsCloseProfile(link);
    return t;
}

// 8-bit RGB with sRGB primaries, the D65 white and a pure 2.2 power to Lab under D50, as out_format gives it.
inline cmsHTRANSFORM rgb_to_lab(cmsUInt32Number out_format, cmsUInt32Number flags)
{
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE rgb = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHTRANSFORM t = cmsCreateTransform(rgb, TYPE_RGB_8, lab, out_format, INTENT_RELATIVE_COLORIMETRIC, flags);
    cmsCloseProfile(rgb);
    cmsCloseProfile(lab);
    return t;
}

} // namespace lcmslink
