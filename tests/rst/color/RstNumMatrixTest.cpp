#include "color/RstNumMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

RstNumMatrixD mat(unsigned r, unsigned c, std::initializer_list<double> v, bool affine = false)
{
    return RstNumMatrixD(r, c, std::data(v), affine);
}
RstNumMatrixD m33(std::initializer_list<double> v) { return mat(3, 3, v); }

void expect_values(const RstNumMatrixD& m, std::initializer_list<double> v)
{
    ASSERT_EQ(std::size_t(m.rows()) * m.cols(), v.size());
    std::size_t i = 0;
    for (double e : v) {
        EXPECT_DOUBLE_EQ(m.values()[i], e) << "element " << i;
        ++i;
    }
}

} // namespace

TEST(RstNumMatrix, OrderedSummation)
{
    // Adding 1 + 2^53 + 1 in column order loses both ones; smallest first keeps them.
    const double big = std::ldexp(1.0, 53);
    RstNumMatrixD row(mat(1, 3, {1.0, big, 1.0}));
    RstNumMatrixD ones(mat(3, 1, {1.0, 1.0, 1.0}));
    EXPECT_EQ((row * ones)(0, 0), big + 2);
}

TEST(RstNumMatrix, RememberedInverseGivesTheFirstValuesBack)
{
    const RstNumMatrixD a = m33({0.299, 0.587, 0.114, -0.1687, -0.3313, 0.5, 0.5, -0.4187, -0.0813});
    std::unique_ptr<RstNumMatrixD> inv(a.inverse());
    ASSERT_TRUE(inv);
    ASSERT_NE(inv->inverse_values(), nullptr);
    std::unique_ptr<RstNumMatrixD> back(inv->inverse());
    ASSERT_TRUE(back);
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(back->values()[i], a.values()[i]); // bit for bit
    // The product is the identity within rounding.
    RstNumMatrixD p = a * *inv;
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j)
            EXPECT_NEAR(p(i, j), i == j ? 1.0 : 0.0, 1e-12);
    // The matrix inverted is unchanged and still knows no inverse.
    EXPECT_EQ(a.inverse_values(), nullptr);

    // Scaling drops the remembered inverse; a following inverse computes afresh.
    inv->scale(2.0);
    EXPECT_EQ(inv->inverse_values(), nullptr);
    std::unique_ptr<RstNumMatrixD> again(inv->inverse());
    ASSERT_TRUE(again);
    EXPECT_NEAR((*again)(0, 0), a(0, 0) / 2, 1e-12);

    // Assigning a matrix that knows no inverse leaves the target knowing none.
    RstNumMatrixD target(*back);
    EXPECT_NE(target.inverse_values(), nullptr);
    target = a;
    EXPECT_EQ(target.inverse_values(), nullptr);
    // Assigned to itself (through a reference, which compilers do not flag), it keeps its values.
    const RstNumMatrixD& self = target;
    target = self;
    EXPECT_EQ(target(0, 0), 0.299);
}

TEST(RstNumMatrix, Inverses)
{
    std::unique_ptr<RstNumMatrixD> id(RstNumMatrixD::identity(3).inverse());
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->is_identity());

    EXPECT_EQ(m33({1, 2, 3, 1, 2, 3, 0, 1, 4}).determinant(), 0.0);
    EXPECT_EQ(m33({1, 2, 3, 1, 2, 3, 0, 1, 4}).inverse(), nullptr);
    EXPECT_EQ(RstNumMatrixD(mat(3, 4, {1., 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0})).inverse(), nullptr);
    EXPECT_EQ(RstNumMatrixD::identity(2).inverse(), nullptr);
    EXPECT_EQ(mat(4, 4, {1., 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 0, 1}).inverse(), nullptr);

    RstNumMatrixD affine(mat(4, 4, {2., 0, 0, 1, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}, true));
    std::unique_ptr<RstNumMatrixD> ai(affine.inverse());
    ASSERT_TRUE(ai);
    EXPECT_TRUE(ai->affine());
    expect_values(*ai, {0.5, 0, 0, -0.5, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1});

    // Fixed point: the identity has determinant 4096 and is its own inverse.
    const RstNumMatrixQ12 q = rst_matrix_to_q12(RstNumMatrixD::identity(3));
    EXPECT_EQ(q.determinant().value, 4096);
    EXPECT_TRUE(q.is_invertible());
    std::unique_ptr<RstNumMatrixQ12> qi(q.inverse());
    ASSERT_TRUE(qi);
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(qi->values()[i].value, q.values()[i].value);
    // diag(2, 2, 2) in Q12: det 8 x 4096, inverse diag(0.5) = 2048.
    RstNumMatrixQ12 q2 = rst_matrix_to_q12(m33({2, 0, 0, 0, 2, 0, 0, 0, 2}));
    EXPECT_EQ(q2.determinant().value, 8 * 4096);
    std::unique_ptr<RstNumMatrixQ12> q2i(q2.inverse());
    ASSERT_TRUE(q2i);
    EXPECT_EQ((*q2i)(1, 1).value, 2048);
    EXPECT_EQ((*q2i)(0, 1).value, 0);
}

TEST(RstNumMatrix, StructuralOperations)
{
    EXPECT_TRUE(RstNumMatrixD(0, 0).is_zero());
    EXPECT_TRUE(RstNumMatrixD(0, 0).is_identity());
    EXPECT_FALSE(RstNumMatrixD(2, 3).is_identity());
    EXPECT_TRUE(RstNumMatrixD(2, 3).is_zero());
    RstNumMatrixD nan = RstNumMatrixD::identity(3);
    nan.set(1, 1, std::nan(""));
    EXPECT_FALSE(nan.is_identity());

    const RstNumMatrixD aug = RstNumMatrixD::identity(3).augmented();
    EXPECT_EQ(aug.rows(), 4u);
    EXPECT_TRUE(aug.is_identity());
    EXPECT_FALSE(aug.affine());
    const RstNumMatrixD m(mat(2, 3, {1., 2, 3, 4, 5, 6}));
    const RstNumMatrixD round = m.augmented().linear_part();
    expect_values(round, {1, 2, 3, 4, 5, 6});

    RstNumMatrixD p(m);
    p.multiply(RstNumMatrixD(mat(3, 1, {1., 1, 1})));
    expect_values(p, {6, 15});

    RstNumMatrixQ12 q = rst_matrix_to_q12(m);
    q.scale(FixedQ12(1.0));
    EXPECT_EQ(q(1, 2).value, 6 * 4096);
    q.scale(FixedQ12(0.5));
    EXPECT_EQ(q(1, 2).value, 3 * 4096);
}
