/*
 * Turns a numeric matrix into a colour transformer suited to the sample depth, and puts it on a
 * reader as a stage. create checks that matrix and image fit together, returns the upstream itself
 * for an identity, and otherwise gets its transformer from rst_matrix_transformer. Both factories
 * go through choose, which picks the sample types.
 */
#include "color/RstTransformColorMatrix.h"

#include <cmath>
#include <new>

#include "color/CtMatrix.h"

namespace {

constexpr const char* kCreate = "RstTransformColorMatrix::create()";

bool all_finite(const RstNumMatrixD& m)
{
    for (unsigned i = 0; i < m.rows(); ++i)
        for (unsigned j = 0; j < m.cols(); ++j)
            if (!std::isfinite(m(i, j)))
                return false;
    return true;
}

// to8 matters only for 16-bit input; 8-bit samples get the same 8-bit transformer from both
// factories.
ColorTransformer* choose(const ColorOutputAttributes& attributes, const RstNumMatrixD& matrix, bool to8)
{
    if (attributes.sample_format() != 0 || (attributes.bits() != 8 && attributes.bits() != 16)) {
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    using U8 = UIntNBit<8>;
    using U16 = UIntNBit<16>;
    try {
        // Decided on the matrix as given, before the 8-bit path converts it to Q12.
        const bool reduce = rst_matrix_is_reducible(matrix);
        ColorTransformer* t = nullptr;
        if (attributes.bits() == 8)
            t = ct_make_matrix_transformer<U8, U8>(rst_matrix_to_q12(matrix), reduce);
        else if (to8)
            t = ct_make_matrix_transformer<U16, U8>(RstNumMatrixD(matrix.rows(), matrix.cols(), matrix.values(),
                                                                  matrix.affine()),
                                                     reduce);
        else
            t = ct_make_matrix_transformer<U16, U16>(
                RstNumMatrixD(matrix.rows(), matrix.cols(), matrix.values(), matrix.affine()), reduce);
        return t;
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, kCreate);
        return nullptr;
    }
}

} // namespace

ColorTransformer* rst_matrix_transformer(const ColorOutputAttributes& attributes, const RstNumMatrixD& matrix)
{
    return choose(attributes, matrix, false);
}

ColorTransformer* rst_matrix_transformer_to8(const ColorOutputAttributes& attributes, const RstNumMatrixD& matrix)
{
    return choose(attributes, matrix, true);
}

// The 3 x 1 matrix of ones passes, since each row sums to 1, while a row of 0.6 and 0.6 fails with
// 1.2. NaN would slip through these comparisons; create refuses it earlier through all_finite.
bool rst_matrix_is_reducible(const RstNumMatrixD& matrix)
{
    if (matrix.affine())
        return false;
    for (unsigned i = 0; i < matrix.rows(); ++i) {
        double sum = 0;
        for (unsigned j = 0; j < matrix.cols(); ++j) {
            const double v = matrix(i, j);
            if (v < 0 || v > 1)
                return false;
            sum += v;
        }
        if (sum < 0 || sum > 1)
            return false;
    }
    return true;
}

RstRead* RstTransformColorMatrix::create(RstRead* upstream, const RstNumMatrixD& matrix, RstColorType* type)
{
    RstCreateGuard guard(upstream);
    int status = RST_OK;
    // An affine matrix has one column more than the image has channels: 3 channels need 4 columns,
    // or 3 for a linear matrix.
    const unsigned a = matrix.affine() ? 1 : 0;
    if (!upstream) {
        status = RST_INVALID_ARGUMENT;
    } else {
        RstColorAttributes in(upstream);
        if (in.channels() < 0 || unsigned(in.channels()) + a != matrix.cols() || !all_finite(matrix))
            status = RST_INVALID_ARGUMENT;
        else if (in.bits() == 0 || in.bits() == 1)
            status = RST_UNSUPPORTED_INPUT;
        else if (matrix.is_identity())
            status = 0;
    }
    // Status 0 means there is nothing to do, and a negative one is an error. The code below is
    // reached only because RST_OK differs from 0. For an identity, type has no effect.
    if (status == 0)
        return rst_create_end(upstream, guard);
    if (status < 0) {
        int code = status;
        // A positive answer from rst_report lets creation go on in spite of the error, except with
        // a null upstream, which the next lines need.
        if (rst_report(code, kCreate) <= 0 || !upstream)
            return nullptr;
    }
    // Without a transformer the stage is still made: its initiation reports the failure.
    RstOwnedPtr<ColorTransformer> t(rst_matrix_transformer(RstColorAttributes(upstream), matrix));
    auto* stage = new (std::nothrow) RstTransformColorMatrix(upstream, t.get(), type);
    // Ownership passes only once the stage exists; if its allocation fails, t still deletes the
    // transformer.
    if (stage)
        t.release();
    return rst_create_end(stage, guard);
}
