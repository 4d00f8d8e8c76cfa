// The polar parametrization of a vertex's triangle fan: every corner at the vertex becomes a sector of a
// polar angle in quarter turns (1.0 = 90 degrees) in which the cross-field directions lie at integers. The
// raw sector angles (corner angles plus the field's rotation across the fan edges) are relaxed by a small
// constrained Newton solve: a log barrier keeps sectors open, a shape term keeps them near the raw angles,
// neighbours are joined, an interior fan closes to the number of field directions N and feature edges sit
// on integers. Used by the discrete motorcycle tracer to find its start directions.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <utility>
#include <vector>

namespace IGM {

class FrameField;

namespace Polar {

struct Sector
{
    double start_angle = 0.0;
    double end_angle = 0.0;
    int start_halfedge = -1; // outgoing along the first edge; the sector's face is its face
    int end_halfedge = -1;   // opposite(prev(start_halfedge))
    int rotation = 0;        // sum of the rounded period jumps from the first sector; label k <-> angle k - rotation
};

class LocalParametrization
{
public:
    // Builds the sectors of `_vertex` from the field's angles. A fan starts at the boundary edge arriving
    // at a boundary vertex, else at the first feature edge turning clockwise from the stored halfedge, else at
    // the stored halfedge.
    LocalParametrization(const FrameField& _field, VH _vertex);

    // Relaxes the sector angles in place (the solver's convergence is not required).
    void solve();
    // Spans of sectors between feature (or, at a boundary vertex, boundary) edges; empty on an open fan.
    std::vector<std::pair<int, int>> constrained_spans() const;
    // Spreads the span's sectors evenly from `_a` to `_b`.
    void distribute(std::pair<int, int> _span, double _a, double _b);

    std::vector<Sector> sectors;
    bool boundary = false;
    bool constrained = false;
    int direction_count = 4;

private:
    bool on_feature(int _halfedge) const;

    const TriMesh* mesh_;
    VH vertex_;
};

// -ln(x1 - x0) * 1e-4 on one sector's (start, end); the largest double when the sector is closed.
struct ParametrizationLogBarrierElement
{
    static constexpr int NV = 2, NC = 0;
    using VecV = Eigen::Matrix<double, NV, 1>;
    using VecC = Eigen::Matrix<double, NC, 1>;
    double eval_f(const VecV& _x, const VecC& _c);
    void eval_gradient(const VecV& _x, const VecC& _c, VecV& _g);
    void eval_hessian(const VecV& _x, const VecC& _c, std::vector<Eigen::Triplet<double>>& _h);
    double max_feasible_step(const VecV& _x, const VecV& _dx, const VecC& _c);
};

// w * ((x0 - t0)^2 + (x1 - t1)^2) with constants (t0, t1, w).
struct ParametrizationShapeElement
{
    static constexpr int NV = 2, NC = 3;
    using VecV = Eigen::Matrix<double, NV, 1>;
    using VecC = Eigen::Matrix<double, NC, 1>;
    double eval_f(const VecV& _x, const VecC& _c);
    void eval_gradient(const VecV& _x, const VecC& _c, VecV& _g);
    void eval_hessian(const VecV& _x, const VecC& _c, std::vector<Eigen::Triplet<double>>& _h);
    double max_feasible_step(const VecV& _x, const VecV& _dx, const VecC& _c);
};

} // namespace Polar
} // namespace IGM
