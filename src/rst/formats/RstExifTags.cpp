#include "formats/RstExifTags.h"

#include <cmath>
#include <cstdlib>

namespace {

std::uint64_t gcd64(std::uint64_t a, std::uint64_t b)
{
    while (b != 0) {
        const std::uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

std::int32_t clamp32(double v)
{
    if (!(v > -2147483648.0))
        return INT32_MIN;
    if (v >= 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

} // namespace

void RstSRational::reduce()
{
    if (numerator == 0) {
        denominator = 1;
        return;
    }
    // Absolute values in 64 bits: INT32_MIN has one, and a negative denominator shares its divisors.
    const std::uint64_t n = static_cast<std::uint64_t>(std::llabs(std::int64_t(numerator)));
    const std::uint64_t d = static_cast<std::uint64_t>(std::llabs(std::int64_t(denominator)));
    std::uint64_t divisor = 1;
    if (d == 0)
        divisor = n;
    else if (n != 1 && d != 1)
        divisor = gcd64(n, d);
    numerator = static_cast<std::int32_t>(std::int64_t(numerator) / std::int64_t(divisor));
    denominator = static_cast<std::int32_t>(std::int64_t(denominator) / std::int64_t(divisor));
}

void RstSRational::set_double(double x)
{
    if (!std::isfinite(x)) {
        *this = RstSRational(0, 1);
        return;
    }
    const double whole = std::trunc(x);
    if (whole == x) {
        *this = RstSRational(clamp32(x), 1);
        return;
    }
    const double w = std::fabs(whole);
    int b = w <= 1 ? 1 : static_cast<int>(std::ceil(std::log2(w))) + 1;
    if (b > 31)
        b = 31;
    const double d = std::ldexp(1.0, 31 - b);
    numerator = clamp32(std::trunc(x * d));
    denominator = static_cast<std::int32_t>(d >= 2147483647.0 ? 1073741824 : d);
    reduce();
}
