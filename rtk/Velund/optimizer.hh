// Orientation, scale and position field optimisation on the multiresolution hierarchy.
#pragma once

#include <Eigen/Core>

namespace velcore {

class Hierarchy;

// How a vertex's cross and a neighbour's are compared. `in_space`: as they stand in space, so that across
// a crease a cross along the crease matches the neighbour's exactly and the field settles along the
// creases. `in_tangent_plane`: the neighbour's cross is first turned into the vertex's tangent plane about
// the line where the two planes meet, so that a crease's direction alone no longer pulls the field and
// only the turn of the field measured over the surface counts.
enum class CrossComparison
{
    in_space,
    in_tangent_plane
};

// Smooths the orientation field coarse to fine (6 colour-class sweeps per level, direction constraints
// blended in), carrying each level down and the finest result back up to every coarse level.
void relax_orientation_field(Hierarchy& hierarchy, CrossComparison comparison = CrossComparison::in_space);
inline void optimize_orientation_field(Hierarchy& hierarchy) { relax_orientation_field(hierarchy); }

// Scale field of every level: 1 everywhere when adaptive is 0; otherwise the least-squares solution on
// level 0 seeded by size_factors (one per level-0 vertex) and the scale gradient, averaged up the levels.
// A failed factorization or a non-finite solution falls back to the initial scales.
void solve_scale_field(Hierarchy& hierarchy, const Eigen::VectorXd& size_factors, int adaptive);
// Sets the scale field of every coarser level from level 0's: a coarse vertex takes the mean of its
// children's scales.
void carry_scale_field_up(Hierarchy& hierarchy);
inline void optimize_scale_field(Hierarchy& hierarchy, const Eigen::VectorXd& size_factors, int adaptive)
{
    solve_scale_field(hierarchy, size_factors, adaptive);
}

// Smooths the position field coarse to fine and rounds each point to its vertex's lattice; spacings are
// target_edge_length times the scale field when adaptive is non-zero.
void relax_position_field(Hierarchy& hierarchy, int adaptive);
inline void optimize_position_field(Hierarchy& hierarchy, int adaptive) { relax_position_field(hierarchy, adaptive); }

} // namespace velcore
