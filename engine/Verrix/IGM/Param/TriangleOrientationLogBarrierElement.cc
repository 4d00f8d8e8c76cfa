/*
 * Turns the doubled area D of a UV triangle into a penalty that grows without bound as D falls to
 * 0, with its derivatives and a step limit. All of them rest on the same quadratic form of the six
 * coordinates, so their coordinate order and signs must agree. The derivatives divide by D without
 * testing it, so they need a point where the value is finite.
 */
#include "Verrix/IGM/Param/TriangleOrientationLogBarrierElement.hh"

#include "Verrix/IGM/Param/HessianProjection.hh"

#include <cfloat>
#include <cmath>
#include <limits>

namespace IGM {

namespace {

double doubled_area(const Eigen::Matrix<double, 6, 1>& _x)
{
    return (_x[2] - _x[0]) * (_x[5] - _x[1]) - (_x[4] - _x[0]) * (_x[3] - _x[1]);
}

Eigen::Matrix<double, 6, 1> area_gradient(const Eigen::Matrix<double, 6, 1>& _x)
{
    Eigen::Matrix<double, 6, 1> g;
    g << _x[3] - _x[5], _x[4] - _x[2], _x[5] - _x[1], _x[0] - _x[4], _x[1] - _x[3], _x[2] - _x[0];
    return g;
}

} // namespace

double TriangleOrientationLogBarrierElement::eval_f(const VecV& _x, const VecC& _c)
{
    const double d = doubled_area(_x);
    // The negated test also catches NaN. With c = 2 and D = 0.5 the value is 0; halving D to 0.25
    // raises it to log 2, about 0.69.
    if (!(d > 0.0))
        return std::numeric_limits<double>::infinity();
    return -std::log(_c[0] * d);
}

void TriangleOrientationLogBarrierElement::eval_gradient(const VecV& _x, const VecC&, VecV& _g)
{
    // The constant c drops out because log(c D) = log c + log D.
    _g = (-1.0 / doubled_area(_x)) * area_gradient(_x);
}

void TriangleOrientationLogBarrierElement::eval_hessian(const VecV& _x, const VecC&, std::vector<Triplet>& _triplets)
{
    const double d = doubled_area(_x);
    const VecV g = area_gradient(_x) / d;
    // The Hessian of -log D is grad D grad D^T / D^2 - Hess D / D. This is the first part, as g is
    // already divided by D.
    Eigen::Matrix<double, 6, 6> h = g * g.transpose();
    // The constant second derivatives of D, scaled by -1 / D.
    const int plus[3][2] = {{0, 5}, {1, 2}, {3, 4}};
    const int minus[3][2] = {{0, 3}, {1, 4}, {2, 5}};
    for (int i = 0; i < 3; ++i) {
        h(plus[i][0], plus[i][1]) += 1.0 / d;
        h(plus[i][1], plus[i][0]) += 1.0 / d;
        h(minus[i][0], minus[i][1]) -= 1.0 / d;
        h(minus[i][1], minus[i][0]) -= 1.0 / d;
    }
    _triplets.clear();
    _triplets.reserve(36);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
            _triplets.emplace_back(i, j, h(i, j));
    project_hessian_psd(_triplets);
}

double TriangleOrientationLogBarrierElement::max_feasible_step(const VecV& _x, const VecV& _dx, const VecC&)
{
    return max_flip_free_step(_x.data(), _dx.data());
}

double max_flip_free_step(const double _x[6], const double _dx[6])
{
    const double du1 = _dx[2] - _dx[0], dv1 = _dx[3] - _dx[1], du2 = _dx[4] - _dx[0], dv2 = _dx[5] - _dx[1];
    const double u1 = _x[2] - _x[0], v1 = _x[3] - _x[1], u2 = _x[4] - _x[0], v2 = _x[5] - _x[1];
    const double A = du1 * dv2 - du2 * dv1;
    const double B = u1 * dv2 + v2 * du1 - u2 * dv1 - v1 * du2;
    const double C = u1 * v2 - u2 * v1;
    // D along the step is A t^2 + B t + C. A and B count as zero below about 3.2e-5 of the length
    // of (A, B, C), which keeps the divisions by them well scaled.
    const double e = 1e-9 * (A * A + B * B + C * C);
    if (A * A <= e && B * B <= e)
        return C * C <= e ? 0.0 : DBL_MAX;
    if (A * A <= e) {
        const double t = -C / B;
        return t >= 0.0 ? t : DBL_MAX;
    }
    const double disc = B * B - 4 * A * C;
    if (disc < 0.0)
        return DBL_MAX;
    // A negative A swaps the order of the roots, hence the minimum of both. A = 0.5, B = -1.5, C =
    // 1 gives t1 = 2 and t2 = 1, so the limit is 1.
    double t1 = (std::sqrt(disc) - B) / (2 * A), t2 = (-B - std::sqrt(disc)) / (2 * A);
    if (t1 < 0.0)
        t1 = DBL_MAX;
    if (t2 < 0.0)
        t2 = DBL_MAX;
    return std::min(t1, t2);
}

} // namespace IGM
