// Rotation by any whole number of degrees, clockwise.
//
// Multiples of 90 go to the quarter turns (RstRotate90, band-wise where possible); every other angle to an
// affine transform (RstAffine.h) that maps the image through the rotation matrix into the smallest upright
// frame holding it, the rest of the frame filled with a background colour.
#pragma once

#include "core/RstRead.h"

// Sampling of the affine transforms: 0 nearest neighbour, 1 bilinear, 2 quadratic (three points per
// axis), 3 cubic convolution.
using RstRotateMethod = int;

class RstRotate {
public:
    // `background`: one byte per sample, or null for 0xFF in every sample. The angle is brought into
    // 0..359 (negative ones into -180..179); 0 returns the input. A null input -2 "RstRotate::create()".
    // Other angles take uncoded 1-bit 1-sample or 8-bit 1-, 3- or 4-sample images (-50
    // "RstRotate::link_affine()" otherwise) and a method 0..3 (-2 "RstRotate::create()" otherwise); the
    // interpolating methods refuse 1-bit images.
    static RstRead* create(RstRead* input, int angle, const unsigned char* background, int method);
    // Builds the rotation matrix for `angle` degrees and makes the transform of the method; an angle that is
    // not finite -2 "RstRotate::create()", as a method outside 0..3.
    static RstRead* link_affine(RstRead* input, double angle, const unsigned char* background, int method);
};
