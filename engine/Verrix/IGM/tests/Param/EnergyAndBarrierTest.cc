// The symmetric Dirichlet triangle energy, the spline orientation barrier and the PSD projection of element
// Hessians: values at known configurations and derivatives against central differences.
#include "Verrix/IGM/Param/HessianProjection.hh"
#include "Verrix/IGM/Core/SymmetricDirichletEnergy.hh"
#include "Verrix/IGM/Param/TriangleOrientationSplineBarrierElement.hh"
#include "Verrix/Tavis/FiniteElementSet.hh"

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace IGM {
namespace {

using Six = std::array<double, 6>;

// The UV corners come first and the reference corners second, and the order matters because the
// energy is not symmetric in them: doubling the UV triangle gives 2.25, doubling the reference
// gives 9.
double energy(const Six& _p, const Six& _q)
{
    return triangle_energy(_p[0], _p[1], _p[2], _p[3], _p[4], _p[5], _q[0], _q[1], _q[2], _q[3], _q[4], _q[5]);
}

void gradient(const Six& _p, const Six& _q, double _g[6])
{
    triangle_energy_gradient(_p[0], _p[1], _p[2], _p[3], _p[4], _p[5], _q[0], _q[1], _q[2], _q[3], _q[4], _q[5], _g);
}

void hessian(const Six& _p, const Six& _q, double _h[36])
{
    triangle_energy_hessian(_p[0], _p[1], _p[2], _p[3], _p[4], _p[5], _q[0], _q[1], _q[2], _q[3], _q[4], _q[5], _h);
}

const Six unit = {0, 0, 1, 0, 0, 1};

TEST(SymmetricDirichletEnergy, KnownValues)
{
    struct Case
    {
        Six uv, ref;
        double expected;
    };
    const double c = std::cos(0.7), s = std::sin(0.7);
    // A rigid motion: rotation by 0.7 radians, then a shift by (3, -1.5). It keeps lengths, so the
    // energy has to stay at zero.
    auto moved = [&](double x, double y) { return std::pair<double, double>(c * x - s * y + 3.0, s * x + c * y - 1.5); };
    const auto r0 = moved(0, 0), r1 = moved(1, 0), r2 = moved(0, 1);
    const Case cases[] = {
        {unit, unit, 0.0},
        {{0, 0, 2, 0, 0, 2}, unit, 2.25},
        {unit, {0, 0, 2, 0, 0, 2}, 9.0},
        {{r0.first, r0.second, r1.first, r1.second, r2.first, r2.second}, unit, 0.0},
        {{0, 0, 0, 1, 1, 0}, unit, 0.0}, // mirror image
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(energy(k.uv, k.ref), k.expected, 1e-12);
        // Zero is the minimum of the energy, so the gradient has to vanish there too, including
        // for the mirror image, which the energy cannot tell from the identity.
        if (k.expected == 0.0) {
            double g[6];
            gradient(k.uv, k.ref, g);
            for (double x : g)
                EXPECT_NEAR(x, 0.0, 1e-12);
        }
    }
}

TEST(SymmetricDirichletEnergy, CollinearCornersGiveNonFiniteEnergy)
{
    // The doubled UV area is 1 * 2 - 1 * 2 = 0 exactly, so the inverse map does not exist. The
    // check accepts infinity as well as NaN.
    EXPECT_FALSE(std::isfinite(energy({0, 0, 1, 1, 2, 2}, unit)));
}

TEST(SymmetricDirichletEnergy, DerivativesMatchCentralDifferences)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    int tried = 0;
    for (int orientation = 0; orientation < 2; ++orientation)
        for (int n = 0; n < 20; ++n) {
            Six p, q;
            for (double& x : p)
                x = d(rng);
            for (double& x : q)
                x = d(rng);
            // Signed doubled areas of the UV and the reference triangle. Samples with either below
            // 0.2 in size are dropped, because the energy contains the inverse of the map and
            // changes too fast near a collapsed triangle for differences with a fixed step.
            const double dp = (p[2] - p[0]) * (p[5] - p[1]) - (p[3] - p[1]) * (p[4] - p[0]);
            const double dq = (q[2] - q[0]) * (q[5] - q[1]) - (q[3] - q[1]) * (q[4] - q[0]);
            if (std::fabs(dp) < 0.2 || std::fabs(dq) < 0.2)
                continue;
            // Exchanging corners 1 and 2 negates dp and leaves its size alone, so the 0.2 bound
            // still holds. The first outer pass thus sees positive UV triangles and the second
            // negative ones; the sign of the reference is left as drawn.
            if ((dp > 0) != (orientation == 0)) // both orientations of the UV triangle
                std::swap(p[2], p[4]), std::swap(p[3], p[5]);
            ++tried;
            double g[6], h[36];
            gradient(p, q, g);
            hessian(p, q, h);
            const double eps = 1e-6;
            for (int i = 0; i < 6; ++i) {
                Six a = p, b = p;
                a[i] += eps;
                b[i] -= eps;
                const double fd = (energy(a, q) - energy(b, q)) / (2 * eps);
                // The tolerance is absolute for small derivatives and relative for large ones,
                // through the 1 + |fd| factor.
                EXPECT_NEAR(g[i], fd, 1e-5 * (1.0 + std::fabs(fd)));
                double ga[6], gb[6];
                gradient(a, q, ga);
                gradient(b, q, gb);
                for (int j = 0; j < 6; ++j) {
                    const double hd = (ga[j] - gb[j]) / (2 * eps);
                    // Entry 6 * i + j is the change of gradient component j when unknown i moves.
                    // Comparing against the analytic gradient, itself checked just above, avoids
                    // second differences of the energy, which lose far more digits.
                    EXPECT_NEAR(h[6 * i + j], hd, 1e-5 * (1.0 + std::fabs(hd)));
                    EXPECT_DOUBLE_EQ(h[6 * i + j], h[6 * j + i]);
                }
            }
        }
    // Rejected samples are not redrawn, so this keeps the test from passing with hardly any of the
    // 40 samples compared.
    EXPECT_GT(tried, 10);
}

using Element = TriangleOrientationSplineBarrierElement;

// The corners are (0.3, -0.2), (0.3 + _a2, -0.2) and (0.3, 0.8). Zero puts corner 1 onto corner 0,
// and a negative argument gives an inverted triangle, which lets one helper reach both sides of
// the barrier.
Element::VecV triangle_with_area(double _a2)
{
    Element::VecV x;
    x << 0.3, -0.2, 0.3 + _a2, -0.2, 0.3, 0.8; // doubled area = _a2 * 1
    return x;
}

TEST(SplineBarrier, ValuesAcrossTheThreshold)
{
    Element e;
    Element::VecC c;
    c << 2.0;
    // At half the threshold t = a / c = 0.5, where t^3 - 3t^2 + 3t = 0.125 - 0.75 + 1.5 = 0.875;
    // the barrier is the reciprocal of that minus one. It drops to exactly zero from t = 1 on and
    // is infinite for t <= 0.
    EXPECT_NEAR(e.eval_f(triangle_with_area(1.0), c), 1.0 / 0.875 - 1.0, 1e-14); // a = c / 2
    EXPECT_EQ(e.eval_f(triangle_with_area(2.0), c), 0.0);
    EXPECT_EQ(e.eval_f(triangle_with_area(3.0), c), 0.0);
    EXPECT_EQ(e.eval_f(triangle_with_area(0.0), c), std::numeric_limits<double>::infinity());
    EXPECT_EQ(e.eval_f(triangle_with_area(-1.0), c), std::numeric_limits<double>::infinity());

    // Only the area counts: a translation and another shape of the same area give the same value.
    Element::VecV moved = triangle_with_area(1.0);
    for (int i = 0; i < 6; i += 2)
        moved[i] += 5.0, moved[i + 1] -= 2.0;
    Element::VecV other;
    // Base 2 and height 0.5 again give a doubled area of 1, with a sheared shape.
    other << 0, 0, 2, 0, 1.7, 0.5;
    EXPECT_DOUBLE_EQ(e.eval_f(moved, c), e.eval_f(triangle_with_area(1.0), c));
    EXPECT_NEAR(e.eval_f(other, c), e.eval_f(triangle_with_area(1.0), c), 1e-14);

    // Exchanging two corners inverts the triangle.
    Element::VecV swapped = triangle_with_area(1.0);
    std::swap(swapped[2], swapped[4]);
    std::swap(swapped[3], swapped[5]);
    EXPECT_EQ(e.eval_f(swapped, c), std::numeric_limits<double>::infinity());
}

TEST(SplineBarrier, InactiveInstanceHasZeroGradientAndNoHessian)
{
    Element e;
    Element::VecC c;
    c << 2.0;
    Element::VecV g;
    e.eval_gradient(triangle_with_area(2.0), c, g);
    EXPECT_EQ(g.norm(), 0.0);
    // The list starts with five stale entries, so finding it empty shows that eval_hessian
    // replaces its output rather than appending to it.
    std::vector<Element::Triplet> t(5);
    e.eval_hessian(triangle_with_area(2.0), c, t);
    EXPECT_TRUE(t.empty());
    // With full_pattern an inactive triangle still writes all 36 entries, row by row, as explicit
    // zeros. The sparsity pattern then does not depend on which triangles are active.
    e.full_pattern = true;
    e.eval_hessian(triangle_with_area(2.5), c, t);
    ASSERT_EQ(t.size(), 36u);
    for (size_t k = 0; k < 36; ++k) {
        EXPECT_EQ(t[k].row(), int(k / 6));
        EXPECT_EQ(t[k].col(), int(k % 6));
        EXPECT_EQ(t[k].value(), 0.0);
    }
}

TEST(SplineBarrier, DerivativesMatchCentralDifferences)
{
    Element e;
    Element::VecC c;
    c << 1.5;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    int tried = 0;
    while (tried < 15) {
        Element::VecV x;
        for (int i = 0; i < 6; ++i)
            x[i] = d(rng);
        const double a = Element::doubled_area(x);
        // Areas stay between 0.1 and 1.4 while the threshold is 1.5. This keeps the perturbed
        // triangles active and off the steep end near zero area. Rejected draws are repeated until
        // 15 have been compared.
        if (a < 0.1 || a > 1.4)
            continue;
        ++tried;
        Element::VecV g;
        e.eval_gradient(x, c, g);
        // The unprojected Hessian: phi'' da da^T + phi' d2a, compared entry by entry with differences of the
        // gradient; the projected one is compared as a matrix below.
        Eigen::Matrix<double, 6, 6> fd;
        const double eps = 1e-6;
        for (int i = 0; i < 6; ++i) {
            Element::VecV p = x, m = x;
            p[i] += eps;
            m[i] -= eps;
            EXPECT_NEAR(g[i], (e.eval_f(p, c) - e.eval_f(m, c)) / (2 * eps), 1e-5 * (1 + std::fabs(g[i])));
            Element::VecV gp, gm;
            e.eval_gradient(p, c, gp);
            e.eval_gradient(m, c, gm);
            fd.row(i) = ((gp - gm) / (2 * eps)).transpose();
        }
        std::vector<Element::Triplet> t;
        e.eval_hessian(x, c, t);
        ASSERT_EQ(t.size(), 36u);
        Eigen::Matrix<double, 6, 6> h;
        for (const auto& k : t)
            h(k.row(), k.col()) = k.value();
        // Projecting the finite-difference matrix must give the element's projected Hessian.
        std::vector<Eigen::Triplet<double>> ft;
        // Differences leave small asymmetries, so the matrix is averaged with its transpose before
        // the projection, which works on a symmetric matrix.
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                ft.emplace_back(i, j, 0.5 * (fd(i, j) + fd(j, i)));
        project_hessian_psd(ft);
        Eigen::Matrix<double, 6, 6> pf;
        for (const auto& k : ft)
            pf(k.row(), k.col()) = k.value();
        // The matrices are compared by norm because a projection mixes entries: an error in one
        // entry of the input can spread over the whole result.
        EXPECT_LT((pf - h).norm(), 1e-4 * (1.0 + h.norm()));
    }
}

TEST(SplineBarrier, EvaluatesInsideAnElementSet)
{
    // Two triangles over 8 unknowns: one inside the barrier's support, one beyond it.
    TAVIS::FiniteElementSet<Element> set;
    set.element().full_pattern = true;
    Eigen::Matrix<std::uint64_t, 6, 1> a, b;
    // Each corner takes two consecutive unknowns. Triangle a uses pairs 0, 1, 2 and triangle b
    // pairs 1, 3, 2, so they share the edge between pairs 1 and 2.
    a << 0, 1, 2, 3, 4, 5;
    b << 2, 3, 6, 7, 4, 5;
    Element::VecC c;
    c << 2.0;
    set.add_instance(a, c);
    set.add_instance(b, c);
    // Triangle a: (0, 0), (1, 0), (0, 1), doubled area 1; triangle b: (1, 0), (3, 0), (0, 1), doubled area 2.
    const std::vector<double> x = {0, 0, 1, 0, 0, 1, 3, 0};
    // Triangle b sits exactly at the threshold c = 2 and adds nothing, so the sum is the value of
    // triangle a alone.
    EXPECT_NEAR(set.value(x.data()), 1.0 / 0.875 - 1.0, 1e-14);
    std::vector<double> g(8, 0.0);
    set.add_gradient(x.data(), g.data());
    EXPECT_EQ(g[6], 0.0); // only triangle b uses unknown 6, and it is inactive
    EXPECT_GT(g[0], 0.0); // moving corner 0 to the left (u0 down) grows the area: the barrier falls
    std::vector<TAVIS::FiniteElementSetBase::Triplet> triplets;
    set.add_hessian_triplets(x.data(), triplets);
    // Both triangles write 36 entries because full_pattern is set; those of b follow those of a,
    // in the order the instances were added.
    ASSERT_EQ(triplets.size(), 72u);
    for (size_t k = 36; k < 72; ++k)
        EXPECT_EQ(triplets[k].value(), 0.0);
    EXPECT_EQ(triplets[36].row(), 2); // local (0, 0) of triangle b is unknown 2
    // Offset 2 * 6 + 1 is local row 2, column 1 of triangle b, and b maps local 2 to unknown 6 and
    // local 1 to unknown 3.
    EXPECT_EQ(triplets[36 + 2 * 6 + 1].row(), 6);
    EXPECT_EQ(triplets[36 + 2 * 6 + 1].col(), 3);
}

TEST(HessianProjection, LeavesPsdUnchangedAndClampsNegativeEigenvalues)
{
    std::mt19937 rng(11);
    std::normal_distribution<double> d;
    Eigen::Matrix<double, 6, 6> a;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            a(i, j) = d(rng);
    // A matrix times its own transpose has no negative eigenvalues. The values are then compared
    // exactly, so the projection must hand such input back untouched and not rebuild it from its
    // eigenvectors, which would change the last bits.
    const Eigen::Matrix<double, 6, 6> psd = a * a.transpose();
    std::vector<Eigen::Triplet<double>> t;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            if (psd(i, j) != 0.0)
                t.emplace_back(i, j, psd(i, j));
    const auto before = t;
    project_hessian_psd(t);
    ASSERT_EQ(t.size(), before.size());
    for (size_t k = 0; k < t.size(); ++k)
        EXPECT_EQ(t[k].value(), before[k].value());

    const Eigen::Matrix<double, 6, 6> indefinite = a + a.transpose();
    t.clear();
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            t.emplace_back(i, j, indefinite(i, j));
    project_hessian_psd(t);
    ASSERT_EQ(t.size(), 36u);
    Eigen::Matrix<double, 6, 6> p;
    for (const auto& k : t)
        p(k.row(), k.col()) = k.value();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> es(p);
    // The small negative allowance covers rounding: clamped eigenvalues are zero only up to the
    // precision of the rebuilt matrix and of this second decomposition.
    EXPECT_GE(es.eigenvalues().minCoeff(), -1e-12);
    // The positive part is kept: p - indefinite is negative semi-definite.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> diff(indefinite - p);
    EXPECT_LE(diff.eigenvalues().maxCoeff(), 1e-9);
}

} // namespace
} // namespace IGM
