// Matrix colour transformers: per pixel out = L.in (linear) or out = L.in + t (affine), each result
// clamped to the output sample range and rounded to the nearest sample.
//
// Matrices act on channel values normalised to [0, 1]; a transformer folds the normalisation into its
// stored coefficients (the depth factor: 1 for same depths, 255/65535 for 16 -> 8, 257 for 8 -> 16) and
// scales the offsets by the output maximum. Same-depth 8-bit pixels are computed in Q12 fixed point with
// 64-bit sums, so that large coefficients clamp as they do in the double precision of every other pair. The shapes met most often, 3 -> 3,
// 3 -> 1 and 1 -> 3, have written-out loops (the MToN classes). CtReduceMatrixLinear marks a matrix
// whose coefficients and row sums all lie in [0, 1]; it computes exactly as the linear class.
//
// A transformer's accumulators make transform_pixels unsafe to run on one object from two threads;
// clones have their own.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "color/ColorTransformer.h"
#include "color/RstNumMatrix.h"

// Clamps an accumulated value to [0, maximum of Out] (in Q12 for the fixed form; NaN becomes 0).
template <class Real, class Out>
struct Clipper;
template <class Out>
struct Clipper<FixedQ12, Out> {
    static std::int32_t apply(std::int64_t acc)
    {
        constexpr std::int32_t top = CtSampleTraits<Out>::max * FixedQ12::one;
        return acc < 0 ? 0 : (acc > top ? top : static_cast<std::int32_t>(acc));
    }
};
template <class Out>
struct Clipper<double, Out> {
    static double apply(double x)
    {
        constexpr double top = CtSampleTraits<Out>::max;
        if (!(x >= 0))
            return 0;
        return x > top ? top : x;
    }
};

// Rounds a clamped value to the nearest sample, halves up.
template <class Real, class Out>
struct NearestRounder;
template <class Out>
struct NearestRounder<FixedQ12, Out> {
    static typename CtSampleTraits<Out>::storage apply(std::int32_t acc)
    {
        return static_cast<typename CtSampleTraits<Out>::storage>((acc + (FixedQ12::one >> 1)) >> 12);
    }
};
template <class Out>
struct NearestRounder<double, Out> {
    static typename CtSampleTraits<Out>::storage apply(double x)
    {
        return static_cast<typename CtSampleTraits<Out>::storage>(x + 0.5);
    }
};

template <class F, class G>
struct UnaryFunctionComposer2 {
    template <class X>
    static auto apply(X x)
    {
        return G::apply(F::apply(x));
    }
};

// The arithmetic type of a transformer's sums: Q12 values in 64 bits, or doubles.
template <class Real>
struct CtMatrixAccumulator {
    using type = double;
    static double of(double v) { return v; }
};
template <>
struct CtMatrixAccumulator<FixedQ12> {
    using type = std::int64_t;
    static std::int64_t of(FixedQ12 v) { return v.value; }
    static std::int64_t of(std::int64_t v) { return v; }
};

// Multiply-add in the accumulator type. A Q12 sum of 8-bit samples stays far inside 64 bits.
inline std::int64_t ct_mac(std::int64_t acc, std::uint32_t sample, std::int64_t c)
{
    return acc + static_cast<std::int64_t>(sample) * c;
}
inline double ct_mac(double acc, double sample, double c) { return acc + sample * c; }

// The depth factor k of the linear part and the scale of the offsets for a pair of sample types.
template <class In, class Out>
struct CtMatrixDepth;
template <>
struct CtMatrixDepth<UIntNBit<8>, UIntNBit<8>> {
    using Real = FixedQ12;
    static FixedQ12 k() { return FixedQ12(1.0); }
    static std::int64_t offset(FixedQ12 t) { return std::int64_t{t.value} * 255; }
};
template <>
struct CtMatrixDepth<UIntNBit<16>, UIntNBit<16>> {
    using Real = double;
    static double k() { return 1.0; }
    static double offset(double t) { return t * 65535.0; }
};
template <>
struct CtMatrixDepth<UIntNBit<16>, UIntNBit<8>> {
    using Real = double;
    static double k() { return 255.0 / 65535.0; }
    static double offset(double t) { return t * 255.0; }
};
template <>
struct CtMatrixDepth<UIntNBit<8>, UIntNBit<16>> {
    using Real = double;
    static double k() { return 257.0; }
    static double offset(double t) { return t * 65535.0; }
};

template <class In, class Out>
using CtMatrixComposer = UnaryFunctionComposer2<Clipper<typename CtMatrixDepth<In, Out>::Real, Out>,
                                                NearestRounder<typename CtMatrixDepth<In, Out>::Real, Out>>;

// A transformer of the pair In -> Out for the matrix s (Real elements: Q12 for 8 -> 8): affine when s is,
// else the Reduce kind when `reduce` (and the pair has one), else linear; the MToN class for the shapes
// 3 -> 3, 3 -> 1 and 1 -> 3. Throws std::bad_alloc when memory runs out.
template <class In, class Out>
ColorTransformer* ct_make_matrix_transformer(const RstNumMatrix<typename CtMatrixDepth<In, Out>::Real>& s,
                                             bool reduce);

template <class T>
T* ct_clone_of(const T& t)
{
    try {
        return new T(t);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template <class In, class Out, class Real, class Composer>
class CtMatrix : public CtColorTransformerMToN<In, Out> {
public:
    using Base = CtColorTransformerMToN<In, Out>;
    using Acc = typename CtMatrixAccumulator<Real>::type;

protected:
    CtMatrix(int m, int n, const RstNumMatrix<Real>& linear)
        : Base(m, n), matrix_(linear), accumulators_(new Acc[std::size_t(n)]())
    {
        matrix_.scale(CtMatrixDepth<In, Out>::k());
    }
    CtMatrix(const CtMatrix& o) : Base(o), matrix_(o.matrix_), accumulators_(new Acc[std::size_t(o.n_)]()) {}

    // Coefficient (j, i) of the scaled linear part as an accumulator value.
    Acc coefficient(int j, int i) const { return CtMatrixAccumulator<Real>::of(matrix_(unsigned(j), unsigned(i))); }

    // The generic row loop; offsets null for the linear kind.
    void transform_generic(const typename Base::InSample* src, typename Base::OutSample* dst, unsigned pixels,
                           const Acc* offsets)
    {
        const int m = this->m_;
        const int n = this->n_;
        Acc* acc = accumulators_.get();
        const Real* c = matrix_.values();
        for (unsigned p = 0; p < pixels; ++p, src += m, dst += n) {
            for (int j = 0; j < n; ++j) {
                Acc a = offsets ? offsets[j] : Acc(0);
                for (int i = 0; i < m; ++i)
                    a = ct_mac(a, src[i], CtMatrixAccumulator<Real>::of(c[j * m + i]));
                acc[j] = a;
            }
            for (int j = 0; j < n; ++j)
                dst[j] = Composer::apply(acc[j]);
        }
    }

    // Inverse of `source` as a transformer Out -> In of the same kind and shape (status 2 when singular
    // or not square).
    static CtInverseResult inverse_of(const RstNumMatrix<Real>& source)
    {
        try {
            std::unique_ptr<RstNumMatrix<Real>> inv(source.inverse());
            if (!inv)
                return {nullptr, CT_NOT_INVERTIBLE};
            return {ct_make_matrix_transformer<Out, In>(*inv, false), CT_INVERSE_MADE};
        } catch (const std::bad_alloc&) {
            return {nullptr, CT_INVERSE_MADE};
        }
    }

    RstNumMatrix<Real> matrix_;
    std::unique_ptr<Acc[]> accumulators_;
};

template <class In, class Out, class Real, class Composer>
class CtMatrixLinear : public CtMatrix<In, Out, Real, Composer> {
    using Base = CtMatrix<In, Out, Real, Composer>;

public:
    explicit CtMatrixLinear(const RstNumMatrix<Real>& s) : Base(int(s.cols()), int(s.rows()), s), source_(s) {}
    CtInverseResult inverse() const override { return Base::inverse_of(source_); }
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
    void transform_pixels(const typename Base::InSample* src, typename Base::OutSample* dst,
                          unsigned pixels) override
    {
        this->transform_generic(src, dst, pixels, nullptr);
    }
    const RstNumMatrix<Real>& source() const { return source_; }

protected:
    RstNumMatrix<Real> source_;
};

template <class In, class Out, class Real, class Composer>
class CtMatrixAffine : public CtMatrix<In, Out, Real, Composer> {
    using Base = CtMatrix<In, Out, Real, Composer>;

public:
    explicit CtMatrixAffine(const RstNumMatrix<Real>& s)
        : Base(int(s.cols()) - 1, int(s.rows()) - 1, s.linear_part()),
          offsets_(new Acc[s.rows() > 0 ? s.rows() - 1 : 0]()), source_(s)
    {
        for (int j = 0; j < this->n_; ++j)
            offsets_[j] = CtMatrixDepth<In, Out>::offset(s(unsigned(j), s.cols() - 1));
    }
    CtMatrixAffine(const CtMatrixAffine& o)
        : Base(o), offsets_(new Acc[std::size_t(o.n_)]), source_(o.source_)
    {
        std::copy(o.offsets_.get(), o.offsets_.get() + o.n_, offsets_.get());
    }
    CtInverseResult inverse() const override { return Base::inverse_of(source_); }
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
    void transform_pixels(const typename Base::InSample* src, typename Base::OutSample* dst,
                          unsigned pixels) override
    {
        this->transform_generic(src, dst, pixels, offsets_.get());
    }
    const RstNumMatrix<Real>& source() const { return source_; }

protected:
    typename Base::Acc offset(int j) const { return offsets_[j]; }

    using Acc = typename Base::Acc;
    std::unique_ptr<Acc[]> offsets_;
    RstNumMatrix<Real> source_;
};

// The written-out row loops of the three common shapes; `offset(j)` gives 0 for the linear kind.
template <int M, int N, class Acc, class Composer, class InS, class OutS, class Coef, class Off>
inline void ct_matrix_rows(const InS* src, OutS* dst, unsigned pixels, Coef coef, Off off)
{
    if constexpr (M == 3 && N == 3) {
        const Acc c00 = coef(0, 0), c01 = coef(0, 1), c02 = coef(0, 2);
        const Acc c10 = coef(1, 0), c11 = coef(1, 1), c12 = coef(1, 2);
        const Acc c20 = coef(2, 0), c21 = coef(2, 1), c22 = coef(2, 2);
        const Acc o0 = off(0), o1 = off(1), o2 = off(2);
        for (unsigned p = 0; p < pixels; ++p, src += 3, dst += 3) {
            const auto a = src[0], b = src[1], c = src[2];
            dst[0] = Composer::apply(ct_mac(ct_mac(ct_mac(o0, a, c00), b, c01), c, c02));
            dst[1] = Composer::apply(ct_mac(ct_mac(ct_mac(o1, a, c10), b, c11), c, c12));
            dst[2] = Composer::apply(ct_mac(ct_mac(ct_mac(o2, a, c20), b, c21), c, c22));
        }
    } else if constexpr (M == 3 && N == 1) {
        const Acc c0 = coef(0, 0), c1 = coef(0, 1), c2 = coef(0, 2);
        const Acc o0 = off(0);
        for (unsigned p = 0; p < pixels; ++p, src += 3)
            dst[p] = Composer::apply(ct_mac(ct_mac(ct_mac(o0, src[0], c0), src[1], c1), src[2], c2));
    } else {
        static_assert(M == 1 && N == 3, "shapes 3 -> 3, 3 -> 1 and 1 -> 3 only");
        const Acc c0 = coef(0, 0), c1 = coef(1, 0), c2 = coef(2, 0);
        const Acc o0 = off(0), o1 = off(1), o2 = off(2);
        for (unsigned p = 0; p < pixels; ++p, dst += 3) {
            const auto v = src[p];
            dst[0] = Composer::apply(ct_mac(o0, v, c0));
            dst[1] = Composer::apply(ct_mac(o1, v, c1));
            dst[2] = Composer::apply(ct_mac(o2, v, c2));
        }
    }
}

template <class In, class Out, int M, int N, class Real, class Composer>
class CtMatrixLinearMToN : public CtMatrixLinear<In, Out, Real, Composer> {
    using Base = CtMatrixLinear<In, Out, Real, Composer>;

public:
    using Base::Base;
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
    void transform_pixels(const typename Base::InSample* src, typename Base::OutSample* dst,
                          unsigned pixels) override
    {
        using Acc = typename Base::Acc;
        ct_matrix_rows<M, N, Acc, Composer>(
            src, dst, pixels, [this](int j, int i) { return this->coefficient(j, i); }, [](int) { return Acc(0); });
    }
};

template <class In, class Out, int M, int N, class Real, class Composer>
class CtMatrixAffineMToN : public CtMatrixAffine<In, Out, Real, Composer> {
    using Base = CtMatrixAffine<In, Out, Real, Composer>;

public:
    using Base::Base;
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
    void transform_pixels(const typename Base::InSample* src, typename Base::OutSample* dst,
                          unsigned pixels) override
    {
        using Acc = typename Base::Acc;
        ct_matrix_rows<M, N, Acc, Composer>(
            src, dst, pixels, [this](int j, int i) { return this->coefficient(j, i); },
            [this](int j) { return this->offset(j); });
    }
};

template <class In, class Out, class Real, class Composer>
class CtReduceMatrixLinear : public CtMatrixLinear<In, Out, Real, Composer> {
public:
    using CtMatrixLinear<In, Out, Real, Composer>::CtMatrixLinear;
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
};

template <class In, class Out, int M, int N, class Real, class Composer>
class CtReduceMatrixLinearMToN : public CtMatrixLinearMToN<In, Out, M, N, Real, Composer> {
public:
    using CtMatrixLinearMToN<In, Out, M, N, Real, Composer>::CtMatrixLinearMToN;
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
};

template <class In, class Out>
ColorTransformer* ct_make_matrix_transformer(const RstNumMatrix<typename CtMatrixDepth<In, Out>::Real>& s,
                                             bool reduce)
{
    using Real = typename CtMatrixDepth<In, Out>::Real;
    using C = CtMatrixComposer<In, Out>;
    const unsigned a = s.affine() ? 1 : 0;
    if (s.cols() < a || s.rows() < a)
        return nullptr;
    const unsigned m = s.cols() - a;
    const unsigned n = s.rows() - a;
    const int shape = (m == 3 && n == 3) ? 33 : (m == 3 && n == 1) ? 31 : (m == 1 && n == 3) ? 13 : 0;
    auto pick = [&](auto generic, auto s33, auto s31, auto s13) -> ColorTransformer* {
        using G = typename decltype(generic)::type;
        using T33 = typename decltype(s33)::type;
        using T31 = typename decltype(s31)::type;
        using T13 = typename decltype(s13)::type;
        switch (shape) {
        case 33:
            return new T33(s);
        case 31:
            return new T31(s);
        case 13:
            return new T13(s);
        default:
            return new G(s);
        }
    };
    auto tag = [](auto* p) { return std::type_identity<std::remove_pointer_t<decltype(p)>>(); };
    if (s.affine())
        return pick(tag((CtMatrixAffine<In, Out, Real, C>*)nullptr),
                    tag((CtMatrixAffineMToN<In, Out, 3, 3, Real, C>*)nullptr),
                    tag((CtMatrixAffineMToN<In, Out, 3, 1, Real, C>*)nullptr),
                    tag((CtMatrixAffineMToN<In, Out, 1, 3, Real, C>*)nullptr));
    if constexpr (!(std::is_same_v<In, UIntNBit<8>> && std::is_same_v<Out, UIntNBit<16>>)) {
        if (reduce)
            return pick(tag((CtReduceMatrixLinear<In, Out, Real, C>*)nullptr),
                        tag((CtReduceMatrixLinearMToN<In, Out, 3, 3, Real, C>*)nullptr),
                        tag((CtReduceMatrixLinearMToN<In, Out, 3, 1, Real, C>*)nullptr),
                        tag((CtReduceMatrixLinearMToN<In, Out, 1, 3, Real, C>*)nullptr));
    }
    return pick(tag((CtMatrixLinear<In, Out, Real, C>*)nullptr),
                tag((CtMatrixLinearMToN<In, Out, 3, 3, Real, C>*)nullptr),
                tag((CtMatrixLinearMToN<In, Out, 3, 1, Real, C>*)nullptr),
                tag((CtMatrixLinearMToN<In, Out, 1, 3, Real, C>*)nullptr));
}
