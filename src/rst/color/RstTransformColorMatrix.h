// The matrix stage and the factories of matrix transformers (see CtMatrix.h for how they compute).
//
// rst_matrix_transformer gives a same-depth transformer (8 -> 8 in Q12, 16 -> 16), and
// rst_matrix_transformer_to8 one with 8-bit output for 16-bit input, for samples of the given
// attributes; both report -50 "RstTransformColorMatrix::create()" for other than unsigned 8- or 16-bit
// samples, -1 with the same text when memory runs out, and give null.
#pragma once

#include "color/RstNumMatrix.h"
#include "color/RstTransformColor.h"

ColorTransformer* rst_matrix_transformer(const ColorOutputAttributes& attributes, const RstNumMatrixD& matrix);
ColorTransformer* rst_matrix_transformer_to8(const ColorOutputAttributes& attributes, const RstNumMatrixD& matrix);
// True for a linear matrix whose elements and row sums (added in column order) all lie in [0, 1].
bool rst_matrix_is_reducible(const RstNumMatrixD& matrix);

class RstTransformColorMatrix : public RstTransformColor {
public:
    // Runs matrix (read during the call only) over the upstream's pixels; type null keeps the upstream's
    // colour type. An identity matrix gives the upstream itself. -2 "RstTransformColorMatrix::create()"
    // for a null upstream or a channel count other than the matrix's inputs, -3 for 0- or 1-bit
    // samples.
    static RstRead* create(RstRead* upstream, const RstNumMatrixD& matrix, RstColorType* type);

private:
    friend class RstTransformColor;
    using RstTransformColor::RstTransformColor;
};
