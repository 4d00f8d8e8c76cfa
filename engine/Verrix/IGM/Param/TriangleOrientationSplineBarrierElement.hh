// A finite element (for TAVIS::FiniteElementSet) that keeps one UV triangle positively oriented: with a the
// doubled signed area of (u0, v0), (u1, v1), (u2, v2) and c the instance's threshold, the value is
//   +inf for a <= 0,  1 / g(a / c) - 1 with g(t) = 1 - (1 - t)^3 for 0 < a < c,  0 for a >= c,
// twice continuously differentiable at a = c. Gradient and Hessian are exact and are evaluated without the
// a <= 0 test; the Hessian is projected onto the positive semi-definite cone. Each evaluation passes a
// progress checkpoint (Base::Error 2 on an abort request).
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <vector>

namespace IGM {

class TriangleOrientationSplineBarrierElement
{
public:
    static constexpr int NV = 6;
    static constexpr int NC = 1;
    using VecV = Eigen::Matrix<double, NV, 1>;
    using VecC = Eigen::Matrix<double, NC, 1>;
    using Triplet = Eigen::Triplet<double>;

    // An inactive instance (a >= c) still reports all 36 Hessian positions, with value 0.
    bool full_pattern = false;

    double eval_f(const VecV& _x, const VecC& _c);
    void eval_gradient(const VecV& _x, const VecC& _c, VecV& _g);
    // Empties `_triplets` and appends the local entries (row-major, all 36 when active).
    void eval_hessian(const VecV& _x, const VecC& _c, std::vector<Triplet>& _triplets);
    // The element sets no step limit of its own.
    double max_feasible_step(const VecV& _x, const VecV& _dx, const VecC& _c);

    // The doubled signed area of the triangle.
    static double doubled_area(const VecV& _x);
};

} // namespace IGM
