// Positions of the future quad vertices from the final integer edge differences: input vertices joined
// by edges of difference (0, 0) form one group with one point. Sharp curves are placed first (evenly
// spaced along each chain of sharp groups), then every group point is solved in one sparse
// least-squares system with the sharp vertices held on their curves.
#pragma once

#include "Velund/hierarchy.hh"

#include <Eigen/Core>

#include <map>
#include <set>
#include <utility>

namespace velcore {

// Input vertex -> (point, unit tangent) of its sharp curve; a zero tangent pins the vertex.
using CurveMap = std::map<int, std::pair<Eigen::Vector3d, Eigen::Vector3d>>;

// Places the groups on sharp chains: rewrites level-0 position_field of their vertices and fills
// curves. sharp_halfedges holds one flag per triangle side (side k of triangle f from corner k to
// corner k + 1); sharp_vertices are the ends of the sides flagged 1. Prints "Non exist!\n" and throws
// std::runtime_error "optimizer optimize_positions_sharp error: link do not exist.\n" when two
// consecutive groups of a chain are not joined by an edge.
void optimize_positions_sharp(Hierarchy& hierarchy, const EdgePairs& edge_vertices, const EdgePairs& edge_diff,
                              const std::vector<int>& sharp_halfedges, const std::set<int>& sharp_vertices,
                              CurveMap& curves);

// Solves one point per group so that point differences across edges match the edge differences times
// the lattice spacing (scaled by the scale field when with_scale is set). Rewrites level-0
// position_field of every vertex and positions of every sharp vertex. Prints "Equation has nan!\n" and
// throws std::runtime_error "optimizer optimize_positions_fixed error: Equation has nan.\n" when the
// system holds a NaN (position_field then unchanged).
void optimize_positions_fixed(Hierarchy& hierarchy, const EdgePairs& edge_vertices, const EdgePairs& edge_diff,
                              const std::set<int>& sharp_vertices, const CurveMap& curves, int with_scale);

} // namespace velcore
