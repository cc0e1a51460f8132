/*
 * Rotates an image by whole degrees, picking the cheapest route for the angle. The angle is
 * reduced first; 0 gives back the input itself, multiples of 90 go to RstRotate90, and the rest
 * become a fixed-point matrix for one of four affine members chosen by method. The background and
 * method are looked at on the affine route alone.
 */
#include "geometry/RstRotate.h"

#include <cmath>
#include <new>

#include "core/RstRational.h"
#include "geometry/RstAffine.h"
#include "geometry/RstAffineInterpolate.h"
#include "geometry/RstRotate90.h"

RstRead* RstRotate::create(RstRead* input, int angle, const unsigned char* background, int method)
{
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstRotate::create()");
        return nullptr;
    }
    angle = angle < 0 ? rst_angle_signed(angle) : rst_angle_positive(angle);
    if (angle == 0)
        return input;
    RstCreateGuard guard(input);
    RstRead* made = angle % 90 == 0 ? RstRotate90::create(input, RstAngle(angle).normalized(), true)
                                    : link_affine(input, double(angle), background, method);
    return rst_create_end(made, guard);
}

RstRead* RstRotate::link_affine(RstRead* input, double angle, const unsigned char* background, int method)
{
    const RstHeader h(input);
    const bool layout = h.encode_type == RST_ENCODE_RAW &&
                        ((h.bits_per_sample == 1 && h.samples_per_pixel == 1) ||
                         (h.bits_per_sample == 8 &&
                          (h.samples_per_pixel == 1 || h.samples_per_pixel == 3 || h.samples_per_pixel == 4)));
    if (!layout) {
        rst_report(RST_UNSUPPORTED_OPTION, "RstRotate::link_affine()");
        return nullptr;
    }
    // Four entries are enough because the layout test above admits at most 4 samples; a null
    // background fills with 0xFF.
    unsigned char bg[4];
    for (int s = 0; s < h.samples_per_pixel; ++s)
        bg[s] = background ? background[s] : 0xFF;
    if (method < 0 || method > 3 || !std::isfinite(angle)) {
        rst_report(RST_INVALID_ARGUMENT, "RstRotate::create()");
        return nullptr;
    }
    const double r = angle * 0.017453292519943295;
    // Fixed point with 4096 as 1.0, cut toward zero: 45 degrees gives {2896, -2896, 2896, 2896}.
    const int m0 = static_cast<int>(4096.0 * std::cos(r));
    const int m1 = static_cast<int>(-4096.0 * std::sin(r));
    const int matrix[4] = {m0, m1, -m1, m0};
    switch (method) {
    case 0:
        return RstAffineNN::create(input, matrix, bg);
    case 1:
        return RstAffineLI::create(input, matrix, bg);
    case 2:
        return RstAffine2D::create(input, matrix, bg);
    // Method 3, as the range was checked above.
    default:
        return RstAffineCC::create(input, matrix, bg);
    }
}
