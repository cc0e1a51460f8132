#include "core/RstRational.h"

std::uint32_t rst_gcd(std::uint32_t a, std::uint32_t b)
{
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

int rst_angle_positive(int degrees)
{
    int r = degrees % 360;
    return r < 0 ? r + 360 : r;
}

int rst_angle_signed(int degrees)
{
    int r = rst_angle_positive(degrees);
    return r >= 180 ? r - 360 : r;
}
