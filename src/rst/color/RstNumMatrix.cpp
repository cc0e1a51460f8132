#include "color/RstNumMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

double real(double v) { return v; }
double real(FixedQ12 v) { return v.to_double(); }

// The 3 x 3 adjugate of a divided by d, into out (3 x 3, row-major); a is read with stride `stride`.
void invert3(const double* a, std::size_t stride, double d, double out[9])
{
    auto e = [&](int i, int j) { return a[std::size_t(i) * stride + j]; };
    out[0] = (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) / d;
    out[1] = (e(2, 1) * e(0, 2) - e(2, 2) * e(0, 1)) / d;
    out[2] = (e(1, 2) * e(0, 1) - e(1, 1) * e(0, 2)) / d;
    out[3] = (e(1, 2) * e(2, 0) - e(2, 2) * e(1, 0)) / d;
    out[4] = (e(0, 0) * e(2, 2) - e(2, 0) * e(0, 2)) / d;
    out[5] = (e(0, 2) * e(1, 0) - e(0, 0) * e(1, 2)) / d;
    out[6] = (e(2, 1) * e(1, 0) - e(1, 1) * e(2, 0)) / d;
    out[7] = (e(2, 0) * e(0, 1) - e(2, 1) * e(0, 0)) / d;
    out[8] = (e(1, 1) * e(0, 0) - e(1, 0) * e(0, 1)) / d;
}

double determinant3(const double* a, std::size_t stride)
{
    auto e = [&](int i, int j) { return a[std::size_t(i) * stride + j]; };
    double t[6] = {
        e(0, 0) * e(1, 1) * e(2, 2),  e(0, 1) * e(1, 2) * e(2, 0),  e(0, 2) * e(1, 0) * e(2, 1),
        -e(0, 0) * e(1, 2) * e(2, 1), -e(0, 1) * e(1, 0) * e(2, 2), -e(0, 2) * e(1, 1) * e(2, 0),
    };
    return rst_ordered_sum(t, 6);
}

// Inverts a real square matrix of 3 x 3 or a 4 x 4 affine transform in place; false when singular or of
// another size.
bool invert_real(double* a, unsigned n)
{
    if (n != 3 && n != 4)
        return false;
    const double d = determinant3(a, n);
    if (d == 0)
        return false;
    double inv[9];
    invert3(a, n, d, inv);
    if (n == 3) {
        std::memcpy(a, inv, sizeof inv);
        return true;
    }
    const double t[3] = {a[3], a[7], a[11]};
    for (int i = 0; i < 3; ++i) {
        double terms[3] = {inv[i * 3] * t[0], inv[i * 3 + 1] * t[1], inv[i * 3 + 2] * t[2]};
        for (int j = 0; j < 3; ++j)
            a[i * 4 + j] = inv[i * 3 + j];
        a[i * 4 + 3] = -rst_ordered_sum(terms, 3);
    }
    return true;
}

} // namespace

double rst_ordered_sum(double* terms, std::size_t n)
{
    std::stable_sort(terms, terms + n, [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += terms[i];
    return sum;
}

template <class T>
std::unique_ptr<T[]> RstNumMatrix<T>::copy_of(const T* p, std::size_t n)
{
    if (!p)
        return nullptr;
    std::unique_ptr<T[]> out(new T[n]);
    std::copy(p, p + n, out.get());
    return out;
}

template <class T>
RstNumMatrix<T>::RstNumMatrix(unsigned rows, unsigned cols, const T* values, bool affine)
    : values_(new T[std::size_t(rows) * cols]()), rows_(rows), cols_(cols), affine_(affine)
{
    if (values)
        std::copy(values, values + size(), values_.get());
}

template <class T>
RstNumMatrix<T>::RstNumMatrix(const RstNumMatrix& o)
    : values_(copy_of(o.values_.get(), o.size())), rows_(o.rows_), cols_(o.cols_),
      inverse_values_(copy_of(o.inverse_values_.get(), o.size())), affine_(o.affine_)
{
}

template <class T>
RstNumMatrix<T>& RstNumMatrix<T>::operator=(const RstNumMatrix& o)
{
    if (this == &o)
        return *this;
    // Both copies are made before anything changes, so a failure leaves this matrix as it was.
    auto v = copy_of(o.values_.get(), o.size());
    auto inv = copy_of(o.inverse_values_.get(), o.size());
    values_ = std::move(v);
    inverse_values_ = std::move(inv);
    rows_ = o.rows_;
    cols_ = o.cols_;
    affine_ = o.affine_;
    return *this;
}

template <class T>
RstNumMatrix<T> RstNumMatrix<T>::identity(unsigned n, bool affine)
{
    RstNumMatrix m(n, n, nullptr, affine);
    for (unsigned i = 0; i < n; ++i)
        m.values_[std::size_t(i) * n + i] = T(1.0);
    return m;
}

template <class T>
RstNumMatrix<T> RstNumMatrix<T>::augmented() const
{
    RstNumMatrix m(rows_ + 1, cols_ + 1);
    for (unsigned i = 0; i < rows_; ++i)
        for (unsigned j = 0; j < cols_; ++j)
            m.values_[std::size_t(i) * m.cols_ + j] = (*this)(i, j);
    m.values_[m.size() - 1] = T(1.0);
    return m;
}

template <class T>
RstNumMatrix<T> RstNumMatrix<T>::linear_part() const
{
    const unsigned r = rows_ ? rows_ - 1 : 0;
    const unsigned c = cols_ ? cols_ - 1 : 0;
    RstNumMatrix m(r, c);
    for (unsigned i = 0; i < r; ++i)
        for (unsigned j = 0; j < c; ++j)
            m.values_[std::size_t(i) * c + j] = (*this)(i, j);
    return m;
}

template <class T>
RstNumMatrix<T>& RstNumMatrix<T>::scale(T factor)
{
    for (std::size_t i = 0; i < size(); ++i)
        values_[i] = values_[i] * factor;
    inverse_values_.reset();
    return *this;
}

template <class T>
bool RstNumMatrix<T>::is_zero() const
{
    for (std::size_t i = 0; i < size(); ++i)
        if (!(values_[i] == T(0.0)))
            return false;
    return true;
}

template <class T>
bool RstNumMatrix<T>::is_identity() const
{
    if (rows_ != cols_)
        return false;
    for (unsigned i = 0; i < rows_; ++i)
        for (unsigned j = 0; j < cols_; ++j)
            if (!((*this)(i, j) == T(i == j ? 1.0 : 0.0)))
                return false;
    return true;
}

template <class T>
RstNumMatrix<T>& RstNumMatrix<T>::multiply(const RstNumMatrix& b)
{
    std::unique_ptr<T[]> out(new T[std::size_t(rows_) * b.cols_]);
    std::unique_ptr<double[]> terms(new double[cols_ ? cols_ : 1]);
    for (unsigned i = 0; i < rows_; ++i)
        for (unsigned j = 0; j < b.cols_; ++j) {
            for (unsigned k = 0; k < cols_; ++k)
                terms[k] = real((*this)(i, k)) * real(b(k, j));
            out[std::size_t(i) * b.cols_ + j] = T(rst_ordered_sum(terms.get(), cols_));
        }
    values_ = std::move(out);
    cols_ = b.cols_;
    inverse_values_.reset();
    return *this;
}

template <class T>
RstNumMatrix<T> RstNumMatrix<T>::operator*(const RstNumMatrix& b) const
{
    RstNumMatrix m(*this);
    m.inverse_values_.reset();
    m.multiply(b);
    return m;
}

template <>
double RstNumMatrix<double>::determinant() const
{
    if (rows_ < 3 || cols_ < 3)
        return 0;
    return determinant3(values_.get(), cols_);
}

template <>
FixedQ12 RstNumMatrix<FixedQ12>::determinant() const
{
    if (rows_ < 3 || cols_ < 3)
        return FixedQ12();
    auto e = [&](int i, int j) { return (*this)(unsigned(i), unsigned(j)); };
    const FixedQ12 t[6] = {
        e(0, 0) * e(1, 1) * e(2, 2),    e(0, 1) * e(1, 2) * e(2, 0),    e(0, 2) * e(1, 0) * e(2, 1),
        -(e(0, 0) * e(1, 2) * e(2, 1)), -(e(0, 1) * e(1, 0) * e(2, 2)), -(e(0, 2) * e(1, 1) * e(2, 0)),
    };
    FixedQ12 sum;
    for (const FixedQ12& v : t)
        sum += v;
    return sum;
}

template <class T>
bool RstNumMatrix<T>::is_invertible() const
{
    return rows_ == cols_ && (rows_ == 3 || rows_ == 4) && !(determinant() == T(0.0));
}

template <class T>
RstNumMatrix<T>* RstNumMatrix<T>::inverse() const
{
    if (inverse_values_) {
        auto* m = new RstNumMatrix(cols_, rows_, inverse_values_.get(), affine_);
        m->inverse_values_ = copy_of(values_.get(), size());
        return m;
    }
    if (!is_invertible())
        return nullptr;
    const unsigned n = rows_;
    // A 4 x 4 matrix is inverted as an affine transform; any other last row has no inverse here.
    if (n == 4 && !((*this)(3, 0) == T(0.0) && (*this)(3, 1) == T(0.0) && (*this)(3, 2) == T(0.0)
                    && (*this)(3, 3) == T(1.0)))
        return nullptr;
    std::unique_ptr<double[]> a(new double[size()]);
    for (std::size_t i = 0; i < size(); ++i)
        a[i] = real(values_[i]);
    if (!invert_real(a.get(), n))
        return nullptr;
    auto* m = new RstNumMatrix(n, n, nullptr, affine_);
    std::unique_ptr<RstNumMatrix> hold(m);
    for (std::size_t i = 0; i < size(); ++i)
        m->values_[i] = T(a[i]);
    m->inverse_values_ = copy_of(values_.get(), size());
    return hold.release();
}

template class RstNumMatrix<double>;
template class RstNumMatrix<FixedQ12>;

RstNumMatrixQ12 rst_matrix_to_q12(const RstNumMatrixD& m)
{
    RstNumMatrixQ12 q(m.rows(), m.cols(), nullptr, m.affine());
    for (unsigned i = 0; i < m.rows(); ++i)
        for (unsigned j = 0; j < m.cols(); ++j)
            q.set(i, j, FixedQ12(m(i, j)));
    return q;
}

RstNumMatrixD rst_matrix_to_double(const RstNumMatrixQ12& m)
{
    RstNumMatrixD d(m.rows(), m.cols(), nullptr, m.affine());
    for (unsigned i = 0; i < m.rows(); ++i)
        for (unsigned j = 0; j < m.cols(); ++j)
            d.set(i, j, m(i, j).to_double());
    return d;
}
