// Channel transformers: they change how the channels of a pixel are laid out, never their values.
//
// CtSelectChannel keeps N channels from `first`; CtExtendChannel places the M input channels at `offset`
// among N, the others holding the fill value; CtReverseChannel reverses the channel order
// (CtReverseChannelN unrolled for K = 3 or 4); CtAppendChannelOperation appends the greatest channel by
// Compare (for 1-bit samples the OR of the pixel's bits). 1-bit instances address samples by bit
// position, so channel runs need not start on byte boundaries.
#pragma once

#include <functional>
#include <type_traits>

#include "color/CtMatrix.h"

// Where a run of len channels starting at channel `at` lies among outer channels (no wrap-around):
// CT_RUN_ALL for all of them from channel 0, CT_RUN_PART for a proper part, CT_RUN_OUTSIDE otherwise.
enum CtChannelRun { CT_RUN_OUTSIDE, CT_RUN_PART, CT_RUN_ALL };
inline CtChannelRun ct_channel_run(std::uint64_t at, std::uint64_t len, std::uint64_t outer)
{
    if (len == outer && at == 0)
        return CT_RUN_ALL;
    return len >= 1 && len < outer && at + len <= outer ? CT_RUN_PART : CT_RUN_OUTSIDE;
}

// Runs Derived::pixel(get, put) over every pixel: get(i) reads input sample i of the pixel, put(j, v)
// writes output sample j.
template <class T, class Derived>
class CtChannelOp : public CtColorTransformerMToN<T, T> {
    using Base = CtColorTransformerMToN<T, T>;

public:
    using Base::Base;
    using S = typename CtSampleTraits<T>::storage;
    void transform_pixels(const S* src, S* dst, unsigned pixels) override
    {
        const Derived& d = static_cast<const Derived&>(*this);
        const int m = this->m_;
        const int n = this->n_;
        for (unsigned p = 0; p < pixels; ++p, src += m, dst += n)
            d.pixel([src](int i) { return src[i]; }, [dst](int j, S v) { dst[j] = v; });
    }
};

template <class Derived>
class CtChannelOp<UIntNBit<1>, Derived> : public CtColorTransformerMToN<UIntNBit<1>, UIntNBit<1>> {
    using Base = CtColorTransformerMToN<UIntNBit<1>, UIntNBit<1>>;

public:
    using Base::Base;
    using S = unsigned;
    void transform_pixels(const std::uint8_t* src, unsigned src_bit, std::uint8_t* dst, unsigned dst_bit,
                          unsigned pixels) override
    {
        const Derived& d = static_cast<const Derived&>(*this);
        std::size_t in = src_bit;
        std::size_t out = dst_bit;
        for (unsigned p = 0; p < pixels; ++p, in += std::size_t(m_), out += std::size_t(n_))
            d.pixel([src, in](int i) { return ct_get_bit(src, in + std::size_t(i)); },
                    [dst, out](int j, unsigned v) { ct_put_bit(dst, out + std::size_t(j), v); });
    }
};

template <class T>
class CtSelectChannel : public CtChannelOp<T, CtSelectChannel<T>> {
    using Base = CtChannelOp<T, CtSelectChannel<T>>;

public:
    // m input channels, n kept from `first`.
    CtSelectChannel(int m, int n, int first) : Base(m, n), first_(first) {}
    CtInverseResult inverse() const override { return {nullptr, CT_NOT_INVERTIBLE}; }
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
    using Base::transform_pixels;
    template <class Get, class Put>
    void pixel(Get get, Put put) const
    {
        for (int j = 0; j < this->n_; ++j)
            put(j, get(first_ + j));
    }
    int first() const { return first_; }

private:
    int first_;
};

template <class T>
class CtExtendChannel : public CtChannelOp<T, CtExtendChannel<T>> {
    using Base = CtChannelOp<T, CtExtendChannel<T>>;

public:
    using S = typename Base::S;
    // m input channels placed at `offset` among n.
    CtExtendChannel(int m, int n, int offset, S fill = S()) : Base(m, n), offset_(offset), fill_(fill) {}
    CtInverseResult inverse() const override
    {
        return {new (std::nothrow) CtSelectChannel<T>(this->n_, this->m_, offset_), CT_INVERSE_MADE};
    }
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
    template <class Get, class Put>
    void pixel(Get get, Put put) const
    {
        int j = 0;
        for (; j < offset_; ++j)
            put(j, fill_);
        for (int i = 0; i < this->m_; ++i, ++j)
            put(j, get(i));
        for (; j < this->n_; ++j)
            put(j, fill_);
    }

private:
    int offset_;
    S fill_;
};

template <class T>
class CtReverseChannel : public CtChannelOp<T, CtReverseChannel<T>> {
    using Base = CtChannelOp<T, CtReverseChannel<T>>;

public:
    explicit CtReverseChannel(int m) : Base(m, m) {}
    CtInverseResult inverse() const override { return {clone(), CT_INVERSE_MADE}; }
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
    template <class Get, class Put>
    void pixel(Get get, Put put) const
    {
        const int m = this->m_;
        for (int j = 0; j < m; ++j)
            put(j, get(m - 1 - j));
    }
};

template <class T, int K>
class CtReverseChannelN : public CtReverseChannel<T> {
    static_assert(K == 3 || K == 4);

public:
    using S = typename CtSampleTraits<T>::storage;
    CtReverseChannelN() : CtReverseChannel<T>(K) {}
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
    void transform_pixels(const S* src, S* dst, unsigned pixels) override
    {
        for (unsigned p = 0; p < pixels; ++p, src += K, dst += K) {
            if constexpr (K == 3) {
                const S a = src[0], b = src[1], c = src[2];
                dst[0] = c;
                dst[1] = b;
                dst[2] = a;
            } else {
                const S a = src[0], b = src[1], c = src[2], d = src[3];
                dst[0] = d;
                dst[1] = c;
                dst[2] = b;
                dst[3] = a;
            }
        }
    }
};

template <class T, class Compare = std::greater<typename CtSampleTraits<T>::storage>>
class CtAppendChannelOperation : public CtChannelOp<T, CtAppendChannelOperation<T, Compare>> {
    using Base = CtChannelOp<T, CtAppendChannelOperation<T, Compare>>;

public:
    explicit CtAppendChannelOperation(int m) : Base(m, m + 1) {}
    CtInverseResult inverse() const override
    {
        return {new (std::nothrow) CtSelectChannel<T>(this->m_ + 1, this->m_, 0), CT_INVERSE_MADE};
    }
    ColorTransformer* clone() const override { return ct_clone_of(*this); }
    template <class Get, class Put>
    void pixel(Get get, Put put) const
    {
        const int m = this->m_;
        if (m <= 0) {
            put(0, typename Base::S());
            return;
        }
        auto best = get(0);
        put(0, best);
        for (int i = 1; i < m; ++i) {
            const auto v = get(i);
            put(i, v);
            if (Compare()(v, best))
                best = v;
        }
        put(m, best);
    }
};
