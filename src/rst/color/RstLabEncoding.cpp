#include "color/RstLabEncoding.h"

#include <memory>

namespace {

const RstLabEncoding kDefault{{8, 100, 0}, {8, 170, 128}, {8, 200, 96}, {0.98072, 1.0, 1.18225}};
const RstLabEncoding kCieLab8{{8, 100, 0}, {8, 255, 128}, {8, 255, 128}, {}};
const RstWhitePoint kD50{0.9642, 1.0, 0.8249};
const RstWhitePoint kD65{0.95045, 1.0, 1.08892};
const RstPrimaries kSRGB{0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
const RstPrimaries kCones{0.7465, 0.2535, -5.9428, 6.914, 0.1748, 0.0044};

struct Vec3 {
    double v[3];
};

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2], a.v[0] * b.v[1] - a.v[1] * b.v[0]}};
}

Vec3 chromaticity(double x, double y)
{
    return {{x, y, 1 - x - y}};
}

double dot(const double* row, const RstWhitePoint& w)
{
    return row[0] * w.X + row[1] * w.Y + row[2] * w.Z;
}

} // namespace

RstNumMatrixD RstLabEncoding::matrix() const
{
    RstNumMatrixD m(4, 4, nullptr, true);
    const RstLabChannelRange* channels[3] = {&L, &a, &b};
    const RstLabChannelRange* defaults[3] = {&kDefault.L, &kDefault.a, &kDefault.b};
    for (unsigned c = 0; c < 3; ++c) {
        const RstLabChannelRange& r = *channels[c];
        const int range = r.range > 0 ? r.range : defaults[c]->range;
        const int bits = r.bits >= 1 && r.bits <= 32 ? r.bits : 8;
        m.set(c, c, 100.0 / double(range));
        m.set(c, 3, double(r.offset) / (double(std::uint64_t(1) << bits) - 1));
    }
    m.set(3, 3, 1);
    return m;
}

const RstLabEncoding& rst_default_lab_encoding() { return kDefault; }
const RstLabEncoding& rst_cielab8_encoding() { return kCieLab8; }
const RstWhitePoint& rst_white_point_d50() { return kD50; }
const RstWhitePoint& rst_white_point_d65() { return kD65; }
const RstPrimaries& rst_srgb_primaries() { return kSRGB; }
const RstPrimaries& rst_cone_primaries() { return kCones; }

const RstNumMatrixD& rst_lab_matrix()
{
    static const double v[16] = {0, 1.16, 0, -0.16, 5, -5, 0, 0, 0, 2, -2, 0, 0, 0, 0, 1};
    static const RstNumMatrixD m(4, 4, v, true);
    return m;
}

RstNumMatrixD rst_xyz_to_rgb_matrix(const RstPrimaries& p, const RstWhitePoint& white)
{
    const Vec3 r = chromaticity(p.x_r, p.y_r), g = chromaticity(p.x_g, p.y_g), b = chromaticity(p.x_b, p.y_b);
    const Vec3 rows[3] = {cross(g, b), cross(b, r), cross(r, g)};
    double v[9];
    for (unsigned i = 0; i < 3; ++i) {
        const double s = dot(rows[i].v, white);
        for (unsigned j = 0; j < 3; ++j)
            v[i * 3 + j] = rows[i].v[j] / s;
    }
    return RstNumMatrixD(3, 3, v);
}

RstNumMatrixD rst_srgb_to_xyz_matrix()
{
    const RstNumMatrixD m = rst_xyz_to_rgb_matrix(kSRGB, kD65);
    std::unique_ptr<RstNumMatrixD> inv(m.inverse());
    RstNumMatrixD out(3, 3, inv ? inv->values() : nullptr);
    return out;
}

RstNumMatrixD rst_adaptation_matrix(const RstWhitePoint& from, const RstWhitePoint& to, const RstPrimaries& cones)
{
    const RstNumMatrixD ms = rst_xyz_to_rgb_matrix(cones, from);
    const RstNumMatrixD md = rst_xyz_to_rgb_matrix(cones, to);
    RstNumMatrixD k(3, 3);
    for (unsigned i = 0; i < 3; ++i)
        k.set(i, i, dot(md.values() + i * 3, to) / dot(ms.values() + i * 3, from));
    std::unique_ptr<RstNumMatrixD> md_inv(md.inverse());
    if (!md_inv)
        return RstNumMatrixD(3, 3);
    RstNumMatrixD inv(3, 3, md_inv->values());
    return inv * k * ms;
}
