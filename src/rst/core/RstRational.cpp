/*
 * Converts between doubles and 32-bit fractions and normalises angles. set_double sizes its
 * denominator with rst_log_base and then lets reduce, through rst_gcd, bring the fraction to
 * lowest terms.
 */
#include "core/RstRational.h"

#include <cmath>

std::uint32_t rst_gcd(std::uint32_t a, std::uint32_t b)
{
    // When a is smaller than b the first round just swaps them: 12 and 18 go to 18 and 12, then 12
    // and 6, giving 6.
    std::uint32_t r = a % b;
    while (r != 0) {
        a = b;
        b = r;
        r = a % b;
    }
    return b;
}

double RstRational::value() const
{
    if (denominator == 0)
        return 0.0;
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

void RstRational::reduce()
{
    // A zero denominator has no value and keeps none: 0/0 stays 0/0.
    if (numerator == 0) {
        if (denominator != 0)
            denominator = 1;
        return;
    }
    std::uint32_t divisor;
    if (numerator == 1 || denominator == 1)
        divisor = 1;
    else if (denominator == 0)
        divisor = numerator;
    else
        divisor = rst_gcd(numerator, denominator);
    numerator /= divisor;
    denominator /= divisor;
}

double rst_log_base(unsigned base, double x)
{
    if (base == 0)
        return x == 1.0 ? 0.0 : 1.0;
    double p = 1.0;
    int i = 0;
    // Bounded: p grows by at least 2 per step for base >= 2; base 1 never grows.
    while (p < x && base > 1) {
        p *= base;
        ++i;
    }
    // Exact powers avoid the rounding of the logarithms, which could push the ceil in set_double
    // up by one.
    if (p == x)
        return i;
    return std::log(x) / std::log(static_cast<double>(base));
}

void RstRational::set_double(double x)
{
    // Written as a negation so that NaN also ends up as 0/1.
    if (!(x > 0.0)) {
        numerator = 0;
        denominator = 1;
        return;
    }
    if (x >= 4294967295.0) {
        numerator = 0xFFFFFFFFu;
        denominator = 1;
        return;
    }
    std::uint32_t n = static_cast<std::uint32_t>(x);
    if (static_cast<double>(n) == x) {
        numerator = n;
        denominator = 1;
        return;
    }
    // For 72.5, n is 72, its logarithm of about 6.17 rounds up to 7 and c is 8; the scale is then
    // 2^24, which keeps x * scale within 32 bits.
    int c = n <= 1 ? 1 : static_cast<int>(std::ceil(rst_log_base(2, n))) + 1;
    if (c > 32)
        c = 32;
    double scale = std::ldexp(1.0, 32 - c);
    double num = x * scale;
    numerator = num >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(num);
    denominator = static_cast<std::uint32_t>(scale);
    reduce();
}

int rst_angle_positive(int degrees)
{
    // The remainder takes the sign of degrees: -90 stays -90 and becomes 270.
    int r = degrees % 360;
    return r < 0 ? r + 360 : r;
}

int rst_angle_signed(int degrees)
{
    int r = rst_angle_positive(degrees);
    // 270 becomes -90, and 180 becomes -180.
    return r >= 180 ? r - 360 : r;
}
