#include "geometry/RstScaleRescon.h"

#include <numeric>

RstResconFactors rst_rescon_factors(std::uint32_t s, std::uint32_t t)
{
    const std::uint32_t g = std::gcd(s, t);
    std::uint32_t p = g ? t / g : t;
    std::uint32_t q = g ? s / g : s;
    const bool small = p <= 11 && q <= 11;
    const double x = static_cast<double>(t) / static_cast<double>(s);
    if (!small && x < 1) {
        struct Step {
            double above;
            std::uint32_t p, q;
        };
        static constexpr Step steps[] = {{0.84, 7, 8}, {0.775, 4, 5}, {0.7, 3, 4}, {0.58, 2, 3}, {0.42, 1, 2}};
        p = 1;
        q = 4;
        for (const Step& st : steps) {
            if (x > st.above) {
                p = st.p;
                q = st.q;
                break;
            }
        }
    }
    const int kind = x <= 1 ? 3 : small && q == 1 ? 1 : 2;
    return {kind, p, q};
}
