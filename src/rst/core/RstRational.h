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
};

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
