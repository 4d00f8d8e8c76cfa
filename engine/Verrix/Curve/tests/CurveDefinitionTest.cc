#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Curve/CurveBSpline.hh"
#include "Verrix/Curve/CurveCircle.hh"
#include "Verrix/Curve/PlaneFrame.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Verrix::Vector3d;
using Verrix::Curve::BSpline;
using Verrix::Curve::Circle;

constexpr double PI = 3.141592653589793;

int error_code_of(int _degree, int _knot_number, bool _periodic)
{
    const std::vector<double> knots = {0, 0, 0, 0, 1, 2, 3, 3, 3, 3};
    const std::vector<Vector3d> points(10, Vector3d {1, 2, 3});
    try {
        BSpline b(_degree, _knot_number, knots.data(), points.data(), nullptr, _periodic);
    } catch (const Verrix::Error& e) {
        return e.code;
    }
    return 0;
}

TEST(CurveBSpline, ConstructionChecksDegreeKnotsAndKernelValidity)
{
    struct Case
    {
        int degree, knots;
        bool periodic;
        int code;
    };
    // Degree 3 needs 8 knots; 8 clamped knots (6 kernel knots, 4 points) make a curve; coincident
    // points still make a valid (degenerate) curve; a zero-length domain (all knots equal) does not.
    const Case cases[] = {{0, 4, false, 1}, {3, 7, false, 1}, {3, 8, false, 0}, {3, 10, false, 0}, {1, 4, false, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(error_code_of(c.degree, c.knots, c.periodic), c.code) << c.degree << " " << c.knots;

    const double flat[] = {1, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<Vector3d> points(4, Vector3d {0, 0, 0});
    EXPECT_THROW(BSpline(3, 8, flat, points.data(), nullptr, false), Verrix::Error);

    // Missing arrays and a degree so large that 2 degree + 2 overflows are refused, not read.
    const double knots[] = {0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_THROW(BSpline(3, 8, nullptr, points.data(), nullptr, false), Verrix::Error);
    EXPECT_THROW(BSpline(3, 8, knots, nullptr, nullptr, true), Verrix::Error);
    EXPECT_THROW(BSpline(2147483647, 8, knots, points.data(), nullptr, false), Verrix::Error);
}

// A clamped quadratic with weights (1, 1/sqrt 2, 1) is a quarter of the unit circle.
TEST(CurveBSpline, RationalArcEvaluatesAndProjects)
{
    const double knots[] = {0, 0, 0, 1, 1, 1};
    const Vector3d points[] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const double weights[] = {1, std::sqrt(0.5), 1};
    BSpline arc(2, 6, knots, points, weights, false);
    EXPECT_FALSE(arc.closed());
    for (double t : {0.0, 0.4, 1.0}) {
        const Vector3d p = arc.evaluate(t);
        EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-12);
    }
    double t = -1;
    const Vector3d p = arc.project(Vector3d {2 * std::cos(0.5), 2 * std::sin(0.5), 1}, nullptr, &t);
    EXPECT_NEAR(p.x, std::cos(0.5), 1e-9);
    EXPECT_NEAR(p.y, std::sin(0.5), 1e-9);
    const Vector3d q = arc.evaluate(t);
    EXPECT_NEAR(q.x, p.x, 1e-9);
}

// A closed curve: a periodic one whatever its ends, and a non-periodic one whose ends meet.
TEST(CurveBSpline, ClosedCurves)
{
    const double loop_knots[] = {0, 0, 1, 2, 3, 3};
    const Vector3d loop_points[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
    EXPECT_TRUE(BSpline(1, 6, loop_knots, loop_points, nullptr, false).closed());
    const Vector3d open_points[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1e-5, 0}};
    EXPECT_FALSE(BSpline(1, 6, loop_knots, open_points, nullptr, false).closed());

    // Periodic, kernel knots given in full: 6 knots, degree 2, 5 points whose wrapped ends differ.
    const double periodic_knots[] = {0, 1, 2, 3, 4, 5};
    const Vector3d periodic_points[] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {2, 2, 0}};
    EXPECT_TRUE(BSpline(2, 6, periodic_knots, periodic_points, nullptr, true).closed());
}

// On a periodic curve the projected parameter lands within half a period of the hint.
TEST(CurveBSpline, PeriodicProjectionFollowsTheHint)
{
    const double knots[] = {0, 1, 2, 3, 4, 5, 6};
    const Vector3d points[] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}};
    BSpline loop(2, 7, knots, points, nullptr, true);
    const double period = 4.0;
    const Vector3d on_curve = loop.evaluate(2.5);
    for (double hint : {2.5, 10.0, -7.0}) {
        double t = 0;
        const Vector3d p = loop.project(on_curve, &hint, &t);
        EXPECT_LE(std::fabs(t - hint), period / 2 + 1e-9) << hint;
        EXPECT_NEAR(std::remainder(t - 2.5, period), 0.0, 1e-7) << hint;
        EXPECT_NEAR(p.x, on_curve.x, 1e-9);
    }
    double t = 0;
    loop.project(on_curve, nullptr, &t);
    EXPECT_NEAR(t, 2.5, 1e-7);
}

TEST(CurveCircle, EvaluatesAsEllipseProjectsOntoCircle)
{
    Circle c(Vector3d {1, 1, 0}, Vector3d {2, 0, 0}, Vector3d {0, 1, 0});
    EXPECT_DOUBLE_EQ(c.radius, 2.0);
    EXPECT_DOUBLE_EQ(c.normal.z, 1.0);
    Vector3d p, d1, d2;
    c.evaluate(PI / 2, p, d1, d2);
    EXPECT_NEAR(p.x, 1.0, 1e-15);
    EXPECT_NEAR(p.y, 2.0, 1e-15);
    EXPECT_NEAR(d1.x, -2.0, 1e-15);
    EXPECT_NEAR(d2.y, -1.0, 1e-15);

    double t = 0;
    const Vector3d q = c.project(Vector3d {1, 5, 7}, nullptr, &t);
    EXPECT_NEAR(q.x, 1.0, 1e-15);
    EXPECT_NEAR(q.y, 3.0, 1e-15);
    EXPECT_NEAR(q.z, 0.0, 1e-15);
    EXPECT_NEAR(t, PI / 2, 1e-15);
    const double hint = 4 * PI;
    c.project(Vector3d {1, 5, 7}, &hint, &t);
    EXPECT_NEAR(t, 4.5 * PI, 1e-12);

    EXPECT_THROW(c.project(Vector3d {1, 1, 3}, nullptr, &t), Verrix::Outcome::ErrorIndex);
}

TEST(PlaneFrame, Construction)
{
    using H = Verrix::HomogeneousVector;
    struct Case
    {
        double a, b, c, d;
        H origin, u, v, n;
        double offset;
    };
    const Case cases[] = {
        {0, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {0, 0, 2, -4, {0, 0, 2, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, -2},
        {1, 0, 0, 0, {0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        const Verrix::PlaneFrame f(c.a, c.b, c.c, c.d);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(f.origin[i], c.origin[i], 1e-15);
            EXPECT_NEAR(f.axis_u[i], c.u[i], 1e-15);
            EXPECT_NEAR(f.axis_v[i], c.v[i], 1e-15);
            EXPECT_NEAR(f.normal[i], c.n[i], 1e-15);
        }
        EXPECT_NEAR(f.offset, c.offset, 1e-15);
    }
}

TEST(PlaneFrame, CompleteDerivesNormalSecondAxisAndOffsetFromTheAxes)
{
    // Axes in the y-z plane, second axis not yet orthogonal: normal x, second axis re-derived, offset from
    // the origin's x, y, z only (its weight plays no part).
    Verrix::PlaneFrame f(0, 0, 1, 0);
    f.origin = {3, 1, 1, 2};
    f.axis_u = {0, 2, 0, 0};
    f.axis_v = {0, 1, 5, 0};
    f.complete();
    EXPECT_EQ(f.normal, (Verrix::HomogeneousVector {1, 0, 0, 0}));
    EXPECT_EQ(f.axis_v, (Verrix::HomogeneousVector {0, 0, 1, 0}));
    EXPECT_EQ(f.axis_u, (Verrix::HomogeneousVector {0, 2, 0, 0}));
    EXPECT_EQ(f.offset, -3.0);

    // Parallel axes: the normal becomes zero and nothing else changes.
    Verrix::PlaneFrame g(0, 0, 1, -1);
    g.axis_v = g.axis_u;
    const Verrix::PlaneFrame before = g;
    g.complete();
    EXPECT_EQ(g.normal, (Verrix::HomogeneousVector {0, 0, 0, 0}));
    EXPECT_EQ(g.axis_u, before.axis_u);
    EXPECT_EQ(g.axis_v, before.axis_v);
    EXPECT_EQ(g.origin, before.origin);
    EXPECT_EQ(g.offset, before.offset);
}

TEST(PlaneFrame, HomogeneousHelpers)
{
    Verrix::HomogeneousVector p {1, 2, 3, 1};
    Verrix::set_homogeneous_weight(p, 2);
    EXPECT_EQ(p, (Verrix::HomogeneousVector {2, 4, 6, 2}));
    Verrix::set_homogeneous_weight(p, 0);
    EXPECT_EQ(p, (Verrix::HomogeneousVector {1, 2, 3, 0}));
    EXPECT_EQ(Verrix::homogeneous_direction({0, 0, 0, 5}), (Verrix::HomogeneousVector {1, 0, 0, 0}));
    EXPECT_EQ(Verrix::homogeneous_direction({0, -6, 0, 2}), (Verrix::HomogeneousVector {0, -1, 0, 0}));
}

} // namespace
