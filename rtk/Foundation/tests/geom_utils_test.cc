/*
 * Checks the geometry helpers against values worked out by hand, with one randomized test against
 * dense sampling. Many helpers return one number and write further results through reference
 * arguments, so the tests look at both. Exact comparison is used where the expected value must
 * come out without rounding, and a tolerance elsewhere. Degenerate input gets particular
 * attention: zero vectors, repeated points and collinear corners must give defined results. The
 * tests share no state and can run in any order.
 */
#include "foundation_test_helpers.hh"

#include "Foundation/Geometry/geom_utils.hh"

#include <gtest/gtest.h>

#include <random>

namespace {

using RTK::GePoint2;
using RTK::GePoint3;
using P = GePoint3<float>;

TEST(GeomUtils, NormalizeAndFrame)
{
    P zero(0, 0, 0);
    // A zero vector returns length 0 and stays as it is, instead of turning into NaN through a
    // division by zero.
    EXPECT_EQ(GeomUtils::normalize(zero), 0.0);
    EXPECT_EQ(zero, P(0, 0, 0));
    P v(3, 4, 0);
    EXPECT_EQ(GeomUtils::normalize(v), 5.0);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.y, 0.8f);
    P u, w;
    // Returns the input's length, 2, and fills two unit vectors. Their order matters: u x w = (0,
    // 0, 1), the direction of the input.
    EXPECT_EQ(GeomUtils::orthonormal_basis(P(0, 0, 2), u, w), 2.0);
    EXPECT_EQ(u, P(0, 1, 0));
    EXPECT_EQ(w, P(-1, 0, 0));
}

TEST(GeomUtils, PolygonMeasures)
{
    const P square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    P n;
    GeomUtils::polygon_normal(n, 4, square);
    EXPECT_EQ(n, P(0, 0, 1));
    // Two corners span no plane, so the normal must be set to zero and not keep the (0, 0, 1) of
    // the call before.
    GeomUtils::polygon_normal(n, 2, square);
    EXPECT_EQ(n, P(0, 0, 0));
    EXPECT_DOUBLE_EQ(GeomUtils::polygon_area(4, square), 1.0);
    // The repeated corner adds an edge of length zero, leaving a right triangle with legs 2 and 3
    // and area 3.
    const P repeated[4] = {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {0, 3, 0}};
    EXPECT_DOUBLE_EQ(GeomUtils::polygon_area(4, repeated), 3.0);
    P c;
    GeomUtils::polygon_centroid(c, 4, square);
    EXPECT_EQ(c, P(0.5f, 0.5f, 0));
    EXPECT_DOUBLE_EQ(GeomUtils::triangle_area(square[0], square[1], square[2]), 0.5);
    // Equilateral: cos^2(60) = 0.25; degenerate: 1.
    EXPECT_NEAR(GeomUtils::min_angle_cos2(P(0, 0, 0), P(1, 0, 0), P(0.5f, std::sqrt(3.0f) / 2, 0)), 0.25, 1e-6);
    EXPECT_EQ(GeomUtils::min_angle_cos2(P(0, 0, 0), P(1, 0, 0), P(2, 0, 0)), 1.0);
}

TEST(GeomUtils, LineAndSegmentDistances)
{
    EXPECT_DOUBLE_EQ(GeomUtils::point_line_distance(P(0, 3, 0), P(0, 0, 0), P(1, 0, 0)), 3.0);
    EXPECT_DOUBLE_EQ(GeomUtils::point_line_distance2(GePoint3<double>(0, 3, 0), GePoint3<double>(0, 0, 0), GePoint3<double>(1, 0, 0)), 9.0);
    // When both line points coincide there is no direction, and the result is 0, not the distance
    // 3 to that point.
    EXPECT_EQ(GeomUtils::point_line_distance(P(0, 3, 0), P(0, 0, 0), P(0, 0, 0)), 0.0);
    double t = -1;
    // The return value is a squared distance: the nearest point is the end (2, 0, 0), giving 1 + 1
    // = 2, with t held at 1.
    EXPECT_DOUBLE_EQ(GeomUtils::closest_point_on_segment(P(3, 1, 0), P(0, 0, 0), P(2, 0, 0), t), 2.0);
    EXPECT_EQ(t, 1.0);
    // A segment of no length gives t = 0 and the squared distance to its point, 2 * 2 + 1 * 1 = 5.
    EXPECT_DOUBLE_EQ(GeomUtils::closest_point_on_segment(P(3, 1, 0), P(1, 1, 1), P(1, 1, 1), t), 5.0);
    EXPECT_EQ(t, 0.0);
    P q;
    EXPECT_NEAR(GeomUtils::point_segment_distance2(P(1, 2, 0), P(0, 0, 0), P(2, 0, 0), q), 4.0, 1e-12);
    EXPECT_EQ(q, P(1, 0, 0));
    double s;
    EXPECT_NEAR(GeomUtils::segment_segment_distance2(P(0, 0, 0), P(2, 2, 0), P(0, 2, 0), P(2, 0, 0), s, t), 0.0, 1e-12);
    EXPECT_NEAR(s, 0.5, 1e-12);
    EXPECT_NEAR(t, 0.5, 1e-12);
    // Parallel segments: the endpoint pairing of p1 wins over the middle of the overlap.
    EXPECT_DOUBLE_EQ(GeomUtils::segment_segment_distance2(P(0, 0, 0), P(2, 0, 0), P(1, 1, 0), P(3, 1, 0), s, t), 1.0);
    // Any s from 0.5 to 1 reaches the same distance 1, so these two lines fix which of the equal
    // answers is returned.
    EXPECT_EQ(s, 1.0);
    EXPECT_EQ(t, 0.5);
}

TEST(GeomUtils, ClosestPointOnTriangleMatchesDenseSampling)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-2, 2);
    for (int trial = 0; trial < 200; ++trial) {
        const P a(coord(rng), coord(rng), coord(rng)), b(coord(rng), coord(rng), coord(rng)), c(coord(rng), coord(rng), coord(rng));
        const P p(coord(rng), coord(rng), coord(rng));
        double s, t;
        GeomUtils::closest_point_on_triangle(a, b, c, p, s, t);
        // s and t weigh b and c. Keeping both non-negative with a sum of at most 1 proves the
        // point lies in the triangle, so it cannot be nearer than the true minimum.
        ASSERT_GE(s, 0.0);
        ASSERT_GE(t, 0.0);
        ASSERT_LE(s + t, 1.0 + 1e-12);
        const GePoint3<double> A(a), B(b), C(c), X(p);
        const double found = (A + (B - A) * s + (C - A) * t - X).length2();
        double best = 1e300;
        const int steps = 200;
        // Samples a 200-step grid over the triangle. Its best value can only lie at or above the
        // true minimum, which is why the check below is one-sided.
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; i + j <= steps; ++j) {
                const double u = double(i) / steps, v = double(j) / steps;
                best = std::min(best, (A + (B - A) * u + (C - A) * v - X).length2());
            }
        EXPECT_LE(found, best + 1e-9) << trial;
        P q;
        EXPECT_NEAR(GeomUtils::point_triangle_distance2(p, a, b, c, q), found, 1e-4 * (1 + found)) << trial;
    }
    double s, t;
    // The nearest point here is the corner b, which must come out as exactly (1, 0).
    GeomUtils::closest_point_on_triangle(P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(3, -1, 0), s, t);
    EXPECT_EQ(s, 1.0);
    EXPECT_EQ(t, 0.0);
}

TEST(GeomUtils, LinearAndQuadraticSolvers)
{
    // A row holds the system a*x + b*y = c, d*x + e*y = f, the expected return value and the
    // expected output.
    struct Case
    {
        double a, b, c, d, e, f;
        int kind;
        double out0, out1, out2;
    };
    // The kinds in order: one solution, x = y = 1; dependent equations, where 1, 1, -1 reads as
    // the line x + y - 1 = 0; all coefficients zero, so every pair solves it; and the
    // contradiction 0 = 1. Output is compared for the first two kinds alone.
    const Case cases[] = {{1, 1, 2, 1, -1, 0, 0, 1, 1, 0},
                          {1, 1, 1, 2, 2, 2, 1, 1, 1, -1},
                          {0, 0, 0, 0, 0, 0, 2, 0, 0, 0},
                          {0, 0, 1, 0, 0, 1, 3, 0, 0, 0}};
    for (const Case& k : cases) {
        double out[3] = {0, 0, 0};
        EXPECT_EQ(GeomUtils::solve_linear_2x2(k.a, k.b, k.c, k.d, k.e, k.f, out), k.kind);
        if (k.kind <= 1) {
            EXPECT_DOUBLE_EQ(out[0], k.out0);
            EXPECT_DOUBLE_EQ(out[1], k.out1);
        }
        if (k.kind == 1) {
            EXPECT_DOUBLE_EQ(out[2], k.out2);
        }
    }
    double roots[2];
    // The roots of x^2 - 1 are -1 and 1, and the interval [0, 2] keeps just the second.
    ASSERT_EQ(GeomUtils::solve_quadratic_in_interval(1, 0, -1, 0, 2, roots, 0), 1);
    EXPECT_DOUBLE_EQ(roots[0], 1.0);
    ASSERT_EQ(GeomUtils::solve_quadratic_in_interval(1, 0, -1, -2, 2, roots, 0), 2);
    EXPECT_DOUBLE_EQ(roots[0], -1.0);
    EXPECT_DOUBLE_EQ(roots[1], 1.0);
    // Dividing by a negative leading coefficient would swap the two roots, yet they must still
    // come out in ascending order.
    ASSERT_EQ(GeomUtils::solve_quadratic_in_interval(-1, 0, 1, -2, 2, roots, 0), 2); // negative leading term
    EXPECT_LT(roots[0], roots[1]);
    // A root 1e-4 above hi is accepted with tolerance 1e-3 and clamped to hi.
    ASSERT_EQ(GeomUtils::solve_quadratic_in_interval(0, 1, -(1 + 1e-4), 0, 1, roots, 1e-3), 1);
    EXPECT_EQ(roots[0], 1.0);
    EXPECT_EQ(GeomUtils::solve_quadratic_in_interval(1, 0, 1, -2, 2, roots, 0), 0);
}

TEST(GeomUtils, ClipToUnitBoxAndBarycentricTransfer)
{
    double t0, t1;
    EXPECT_TRUE(GeomUtils::clip_line_segment_to_unit_box(GePoint2<float>(0.5f, 0.5f), GePoint2<float>(2, 0.5f), t0, t1));
    EXPECT_EQ(t0, 0.0);
    // The segment starts inside and leaves at x = 1, so t = (1 - 0.5) / (2 - 0.5) = 1/3.
    EXPECT_NEAR(t1, 1.0 / 3.0, 1e-7);
    EXPECT_FALSE(GeomUtils::clip_line_segment_to_unit_box(GePoint2<float>(-1, 2), GePoint2<float>(3, 2), t0, t1));
    using D = GePoint2<double>;
    // r = (0.25, 0.5) in the unit triangle; the other triangle is mirrored: x' = y, y' = x.
    const D r = GeomUtils::transfer_barycentric(D(0, 0), D(2, 0), D(0, 2), D(0, 0), D(0, 1), D(1, 0), D(0.5, 1.0));
    EXPECT_DOUBLE_EQ(r.x, 0.5);
    EXPECT_DOUBLE_EQ(r.y, 0.25);
    // Degenerate source triangle: the middle of the solution line inside the unit triangle.
    const D m = GeomUtils::transfer_barycentric(D(0, 0), D(1, 0), D(2, 0), D(0, 0), D(1, 0), D(0, 1), D(1, 0));
    EXPECT_NEAR(m.x + 2 * m.y, 1.0, 1e-12);
    EXPECT_GE(m.x, 0.0);
    EXPECT_GE(m.y, 0.0);
}

TEST(GeomUtils, FitPlane)
{
    const P square[4] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    P n;
    double d = 0, residual = -1;
    ASSERT_TRUE(GeomUtils::fit_plane(4, square, n, d, residual));
    EXPECT_EQ(n, P(0, 0, 1));
    // The plane satisfies n * x + d = 0, so z = 1 with an upward normal has d = -1. Reversing the
    // corners flips both signs.
    EXPECT_DOUBLE_EQ(d, -1.0);
    EXPECT_DOUBLE_EQ(residual, 0.0);
    const P reversed[4] = {square[3], square[2], square[1], square[0]};
    ASSERT_TRUE(GeomUtils::fit_plane(4, reversed, n, d, residual));
    EXPECT_EQ(n, P(0, 0, -1));
    EXPECT_DOUBLE_EQ(d, 1.0);
    const P same[4] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
    // Coinciding points determine no plane, which is reported by the return value.
    EXPECT_FALSE(GeomUtils::fit_plane(4, same, n, d, residual));
    // Points at +-0.1 off the plane z = 0: RMS distance 0.1.
    const P noisy[4] = {{0, 0, 0.1f}, {1, 0, -0.1f}, {1, 1, 0.1f}, {0, 1, -0.1f}};
    ASSERT_TRUE(GeomUtils::fit_plane(4, noisy, n, d, residual));
    EXPECT_NEAR(residual, 0.1, 1e-6);
}

} // namespace
