// Sample types of the colour transformers: unsigned integer samples of 1, 8 and 16 bits, and the Q12
// fixed-point real FixedReal<long, 12> (a signed 32-bit value equal to the real number x 4096).
//
// CtSampleTraits<T> gives, for each sample type T, the type its samples are stored as in a row, its bit
// width and its sample-format code (0 unsigned integer, 2 fixed-point real, 3 IEEE floating).
#pragma once

#include <cstdint>

// Unsigned integer sample of Bits bits (1, 8 or 16); a tag, rows hold the storage type of its traits.
template <int Bits>
struct UIntNBit {
    static constexpr int bits = Bits;
};

// A real number held as value = x * 2^Frac in a signed 32-bit integer. Rep only names the type: the value
// is 32 bits wide whatever the platform's long is.
template <class Rep, int Frac>
class FixedReal {
public:
    static constexpr int fraction_bits = Frac;
    static constexpr std::int32_t one = std::int32_t(1) << Frac;

    constexpr FixedReal() = default;
    // x * 2^Frac truncated toward zero, held at the 32-bit limits beyond them; NaN gives 0 (callers that take
    // doubles from outside refuse non-finite ones first).
    explicit FixedReal(double x) : value(saturate(x * double(one))) {}
    static constexpr FixedReal from_value(std::int32_t v)
    {
        FixedReal r;
        r.value = v;
        return r;
    }
    // The exact real value / 2^Frac.
    double to_double() const { return double(value) / double(one); }

    // Sums and differences wrap in 32 bits.
    friend constexpr FixedReal operator+(FixedReal a, FixedReal b)
    {
        return from_value(wrap(std::uint32_t(a.value) + std::uint32_t(b.value)));
    }
    friend constexpr FixedReal operator-(FixedReal a, FixedReal b)
    {
        return from_value(wrap(std::uint32_t(a.value) - std::uint32_t(b.value)));
    }
    constexpr FixedReal operator-() const { return from_value(wrap(0u - std::uint32_t(value))); }
    FixedReal& operator+=(FixedReal b) { return *this = *this + b; }
    FixedReal& operator-=(FixedReal b) { return *this = *this - b; }
    friend constexpr bool operator==(FixedReal a, FixedReal b) { return a.value == b.value; }
    friend constexpr bool operator<(FixedReal a, FixedReal b) { return a.value < b.value; }
    friend constexpr bool operator>(FixedReal a, FixedReal b) { return a.value > b.value; }

    // floor(a * b / 2^Frac) reduced to 32 bits, from 16-bit halves without a 64-bit multiply: exact
    // whenever the result fits in 32 bits.
    friend constexpr FixedReal operator*(FixedReal a, FixedReal b)
    {
        const std::uint32_t av = std::uint32_t(a.value);
        const std::uint32_t bv = std::uint32_t(b.value);
        const std::uint32_t hi_a = std::uint32_t(a.value >> 16);
        const std::uint32_t hi_b = std::uint32_t(b.value >> 16);
        const std::uint32_t lo_a = av & 0xFFFFu;
        const std::uint32_t lo_b = bv & 0xFFFFu;
        const std::uint32_t high = (av * hi_b + hi_a * lo_b) << (16 - Frac);
        const std::uint32_t low = (lo_a * lo_b) >> Frac;
        return from_value(wrap(high + low));
    }

    std::int32_t value = 0;

private:
    static constexpr std::int32_t wrap(std::uint32_t u) { return static_cast<std::int32_t>(u); }
    static constexpr std::int32_t saturate(double v)
    {
        if (!(v == v))
            return 0;
        if (v >= 2147483647.0)
            return INT32_MAX;
        if (v <= -2147483648.0)
            return INT32_MIN;
        return static_cast<std::int32_t>(v);
    }
};

using FixedQ12 = FixedReal<long, 12>;

template <class T>
struct CtSampleTraits;

template <>
struct CtSampleTraits<UIntNBit<1>> {
    using storage = std::uint8_t; // eight samples a byte, most significant bit first
    static constexpr int bits = 1;
    static constexpr int format = 0;
};
template <>
struct CtSampleTraits<UIntNBit<8>> {
    using storage = std::uint8_t;
    static constexpr int bits = 8;
    static constexpr int format = 0;
    static constexpr int max = 255;
};
template <>
struct CtSampleTraits<UIntNBit<16>> {
    using storage = std::uint16_t;
    static constexpr int bits = 16;
    static constexpr int format = 0;
    static constexpr int max = 65535;
};
template <>
struct CtSampleTraits<FixedQ12> {
    using storage = FixedQ12;
    static constexpr int bits = 32;
    static constexpr int format = 2;
};
template <>
struct CtSampleTraits<float> {
    using storage = float;
    static constexpr int bits = 32;
    static constexpr int format = 3;
};
template <>
struct CtSampleTraits<double> {
    using storage = double;
    static constexpr int bits = 64;
    static constexpr int format = 3;
};
