// The small dense matrix of the colour subsystem, in double precision and in Q12 fixed point.
//
// Rows are outputs and columns are inputs: an R x C matrix maps C channel values (normalised to [0, 1])
// to R. With the affine flag the matrix is homogeneous: one row and one column more than the transform
// has channels, the offsets in the last column and 0, ..., 0, 1 as the last row.
//
// Sums of products are added in ascending order of magnitude. The inverse is remembered by the matrix
// that inverse() returns, so inverting twice gives back the first matrix's values exactly; scale(),
// multiply() and assignment replace or drop what is remembered.
//
// Allocation failure raises std::bad_alloc (no matrix is left half built); the colour factories that
// build matrices catch it and report -1. determinant() and inverse() serve 3 x 3 matrices and 4 x 4
// affine matrices (last row 0, 0, 0, 1); inverse() gives null for any other size or last row.
#pragma once

#include <cstdint>
#include <memory>

#include "color/FixedReal.h"

template <class T>
class RstNumMatrix {
public:
    // A copy of rows x cols elements from values, row-major, or zeros when values is null.
    RstNumMatrix(unsigned rows, unsigned cols, const T* values = nullptr, bool affine = false);
    RstNumMatrix(const RstNumMatrix& other);
    RstNumMatrix& operator=(const RstNumMatrix& other);
    ~RstNumMatrix() = default;

    // n x n with ones on the diagonal.
    static RstNumMatrix identity(unsigned n, bool affine = false);

    unsigned rows() const { return rows_; }
    unsigned cols() const { return cols_; }
    bool affine() const { return affine_; }
    void set_affine(bool affine) { affine_ = affine; }
    const T* values() const { return values_.get(); }
    // The remembered inverse (cols x rows values), or null.
    const T* inverse_values() const { return inverse_values_.get(); }
    const T& operator()(unsigned i, unsigned j) const { return values_[std::size_t(i) * cols_ + j]; }
    // Element access for building a matrix; drops the remembered inverse.
    void set(unsigned i, unsigned j, T v)
    {
        values_[std::size_t(i) * cols_ + j] = v;
        inverse_values_.reset();
    }

    // This with a zero column after each row and a last row 0, ..., 0, 1; affine flag clear.
    RstNumMatrix augmented() const;
    // This without its last row and column; affine flag clear.
    RstNumMatrix linear_part() const;
    // Every element times factor (the fixed form by the FixedReal product); drops the inverse.
    RstNumMatrix& scale(T factor);
    bool is_zero() const;
    bool is_identity() const;
    // this = this x b (b.rows() == cols()); drops the inverse.
    RstNumMatrix& multiply(const RstNumMatrix& b);
    RstNumMatrix operator*(const RstNumMatrix& b) const;
    // Of the upper-left 3 x 3 block (the whole matrix when 3 x 3); 0 when the matrix is smaller.
    T determinant() const;
    bool is_invertible() const;
    // A new matrix owned by the caller, or null when this one has no inverse.
    RstNumMatrix* inverse() const;

private:
    static std::unique_ptr<T[]> copy_of(const T* p, std::size_t n);
    std::size_t size() const { return std::size_t(rows_) * cols_; }

    std::unique_ptr<T[]> values_;
    unsigned rows_ = 0;
    unsigned cols_ = 0;
    std::unique_ptr<T[]> inverse_values_;
    bool affine_ = false;
};

using RstNumMatrixD = RstNumMatrix<double>;
using RstNumMatrixQ12 = RstNumMatrix<FixedQ12>;

// The Q12 form of a real matrix (each element x 4096 truncated toward zero), no inverse known.
RstNumMatrixQ12 rst_matrix_to_q12(const RstNumMatrixD& m);
// The real form of a Q12 matrix (each element x 2^-12), no inverse known.
RstNumMatrixD rst_matrix_to_double(const RstNumMatrixQ12& m);

// The terms added from the smallest magnitude to the largest (a stable order), starting from 0.
double rst_ordered_sum(double* terms, std::size_t n);
