/*
 * Penalises a UV triangle only while its doubled area a is below a threshold c, so larger
 * triangles add nothing to the energy. Derivatives follow the chain rule through a: spline_g gives
 * the scalar curve, area_gradient the six derivatives of a, and d1 and d2 the first and second
 * derivatives of the value by a. The threshold must be positive, since the formulas divide by it.
 * Steps are not limited here, so a flip shows only as the infinite value of eval_f.
 */
#include "Verrix/IGM/Param/TriangleOrientationSplineBarrierElement.hh"

#include "Verrix/IGM/Param/HessianProjection.hh"
#include "Verrix/Progress/Context.hh"

#include <cfloat>
#include <limits>

namespace IGM {

double TriangleOrientationSplineBarrierElement::doubled_area(const VecV& _x)
{
    const double u0 = _x[0], v0 = _x[1], u1 = _x[2], v1 = _x[3], u2 = _x[4], v2 = _x[5];
    return u0 * v1 - u0 * v2 - v0 * u1 + v0 * u2 + u1 * v2 - u2 * v1;
}

namespace {

// da/dx in (u0, v0, u1, v1, u2, v2).
void area_gradient(const Eigen::Matrix<double, 6, 1>& _x, double _d[6])
{
    const double u0 = _x[0], v0 = _x[1], u1 = _x[2], v1 = _x[3], u2 = _x[4], v2 = _x[5];
    _d[0] = v1 - v2;
    _d[1] = u2 - u1;
    _d[2] = v2 - v0;
    _d[3] = u0 - u2;
    _d[4] = v0 - v1;
    _d[5] = u1 - u0;
}

double spline_g(double _a, double _c) { return 3.0 * _a / _c - (3.0 / (_c * _c)) * _a * _a + (1.0 / (_c * _c * _c)) * _a * _a * _a; }

} // namespace

double TriangleOrientationSplineBarrierElement::eval_f(const VecV& _x, const VecC& _c)
{
    Progress::checkpoint();
    const double a = doubled_area(_x), c = _c[0];
    if (a <= 0.0)
        return std::numeric_limits<double>::infinity();
    if (a >= c)
        return 0.0;
    // At a = c / 2, g is 1.5 - 0.75 + 0.125 = 0.875 and the value is 1 / 0.875 - 1, about 0.143.
    return 1.0 / spline_g(a, c) - 1.0;
}

void TriangleOrientationSplineBarrierElement::eval_gradient(const VecV& _x, const VecC& _c, VecV& _g)
{
    Progress::checkpoint();
    const double a = doubled_area(_x), c = _c[0];
    if (a >= c) {
        _g.setZero();
        return;
    }
    const double t = a / c, g = spline_g(a, c);
    // With g'(t) = 3 (1 - t)^2, the derivative of 1 / g by a is -g' / (c g^2). It is negative for
    // 0 < a < c, so descent enlarges the triangle.
    const double d1 = -3.0 * (1.0 - t) * (1.0 - t) / (c * g * g);
    double da[6];
    area_gradient(_x, da);
    for (int k = 0; k < 6; ++k)
        _g[k] = d1 * da[k];
}

void TriangleOrientationSplineBarrierElement::eval_hessian(const VecV& _x, const VecC& _c,
                                                            std::vector<Triplet>& _triplets)
{
    Progress::checkpoint();
    _triplets.clear();
    _triplets.reserve(36);
    const double a = doubled_area(_x), c = _c[0];
    if (a >= c) {
        // The explicit zeros keep the sparsity pattern the same when a triangle crosses the
        // threshold between two evaluations.
        if (full_pattern)
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j)
                    _triplets.emplace_back(i, j, 0.0);
        return;
    }
    const double t = a / c, g = spline_g(a, c), s = 1.0 - t;
    const double d1 = -3.0 * s * s / (c * g * g);
    // This is (2 g'^2 / g^3 - g'' / g^2) / c^2 with g'' = -6 (1 - t). Both terms vanish at a = c,
    // where the curve meets the flat part.
    const double d2 = 6.0 * s / (c * c * g * g) + 18.0 * s * s * s * s / (c * c * g * g * g);
    double da[6];
    area_gradient(_x, da);
    // The constant second derivatives of the bilinear area form.
    double h2[6][6] = {};
    auto set = [&h2](int i, int j, double v) { h2[i][j] = h2[j][i] = v; };
    set(0, 3, 1.0);
    set(1, 4, 1.0);
    set(2, 5, 1.0);
    set(0, 5, -1.0);
    set(1, 2, -1.0);
    set(4, 3, -1.0);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            _triplets.emplace_back(i, j, d2 * da[i] * da[j] + d1 * h2[i][j]);
    project_hessian_psd(_triplets);
}

double TriangleOrientationSplineBarrierElement::max_feasible_step(const VecV&, const VecV&, const VecC&)
{
    return DBL_MAX;
}

} // namespace IGM
