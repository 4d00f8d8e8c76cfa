// A finite element (for TAVIS::FiniteElementSet, whose weight w scales it) that keeps one UV triangle
// positively oriented by a logarithmic barrier: with D the doubled signed area of (u0, v0), (u1, v1),
// (u2, v2) and c the instance's constant, the value is -log(c D) (+inf for D <= 0). The Hessian is made
// positive semi-definite (project_hessian_psd); the step limit is the first root of D along the step.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <vector>

namespace IGM {

class TriangleOrientationLogBarrierElement
{
public:
    static constexpr int NV = 6;
    static constexpr int NC = 1;
    using VecV = Eigen::Matrix<double, NV, 1>;
    using VecC = Eigen::Matrix<double, NC, 1>;
    using Triplet = Eigen::Triplet<double>;

    double eval_f(const VecV& _x, const VecC& _c);
    void eval_gradient(const VecV& _x, const VecC& _c, VecV& _g);
    // Empties `_triplets` and appends the projected local entries.
    void eval_hessian(const VecV& _x, const VecC& _c, std::vector<Triplet>& _triplets);
    double max_feasible_step(const VecV& _x, const VecV& _dx, const VecC& _c);
};

// The largest t > 0 before the doubled area of x + t dx reaches 0 (DBL_MAX when it never does; 0 for a
// triangle that stays degenerate). Both arrays in the order (u0, v0, u1, v1, u2, v2).
double max_flip_free_step(const double _x[6], const double _dx[6]);

} // namespace IGM
