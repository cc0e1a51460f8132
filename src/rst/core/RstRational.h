// Unsigned fractions (scale ratios, TIFF RATIONAL values) and angle normalisation.
#pragma once

#include <cstdint>

// Euclid's algorithm; b must not be 0.
std::uint32_t rst_gcd(std::uint32_t a, std::uint32_t b);

struct RstRational {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;

    RstRational() = default;
    RstRational(std::uint32_t n, std::uint32_t d) : numerator(n), denominator(d) {}

    // A fraction with a zero denominator has no value.
    bool has_value() const { return denominator != 0; }
    // numerator / denominator; 0 when there is no value (never inf or NaN).
    double value() const;
    // Divides both by their greatest common divisor: 0/x becomes 0/1 (x not 0), n/0 becomes 1/0, 0/0 stays.
    void reduce();
    // The nearest fraction a TIFF RATIONAL can hold for x >= 0: an integral x gives x/1; otherwise the
    // denominator is 2^(32 - c), c the bits of the integer part plus one, and the result is reduced
    // (72.5 gives 145/2). Values beyond 2^32 - 1 are held as 0xFFFFFFFF/1; negative ones as 0/1.
    void set_double(double x);
    static RstRational from_double(double x)
    {
        RstRational r;
        r.set_double(x);
        return r;
    }

    bool operator==(const RstRational&) const = default;
};

// log_base(x): the exact exponent when x is a whole power of base, else ln x / ln base; base 0 gives 0
// for x = 1 and 1 otherwise.
double rst_log_base(unsigned base, double x);

// The angle brought into 0..359.
int rst_angle_positive(int degrees);
// The angle brought into -180..179.
int rst_angle_signed(int degrees);

struct RstAngle {
    int degrees = 0;
    RstAngle() = default;
    explicit RstAngle(int d) : degrees(d) {}
    // The angle in 0..359.
    int normalized() const { return rst_angle_positive(degrees); }
};
