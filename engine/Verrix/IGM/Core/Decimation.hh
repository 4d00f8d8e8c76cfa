// Greedy decimation by halfedge collapses in the order of a caller's cost, and the angle-defect cost.
// Costs: the largest finite double means "never"; a cost that is NaN, infinite or at least that value is
// treated as "never" too. Nothing is reported: refused collapses and outdated queue entries are dropped.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <cfloat>
#include <functional>
#include <set>

namespace IGM {

class ConstUVMeshAccessor;

constexpr double NEVER_COLLAPSE = DBL_MAX;

using CollapseCost = std::function<double(HH)>;
// Performs the collapse of the halfedge or refuses it (returning false with the mesh unchanged); fills
// the set with the vertices whose halfedges toward the kept vertex need new costs.
using CollapseAction = std::function<bool(HH, std::set<int>&)>;

// Collapses halfedges of the accessor's mesh, cheapest first, until the mesh's vertex array minus the
// collapses made is at `_target_vertices`, the queue is empty or only "never" costs are left. Outdated
// entries (cost changed by more than 1e-9) are dropped when they come out; after a collapse the halfedges
// from the kept vertex to the reported vertices and their opposites are priced again. Ties: with
// eps = 1e-8 x (shortest + longest UV edge), costs with the same cost / eps rounded to an integer are taken
// in halfedge order (so costs more than eps apart always in cost order); a pair is not queued again while
// one with its halfedge and tie bucket waits. The order is a strict total order, so the collapses do not
// depend on the queue's layout. Progress checkpoint.
void decimate(int _target_vertices, const ConstUVMeshAccessor& _uv, CollapseCost _cost, CollapseAction _collapse);

// The change of discrete Gaussian curvature that collapsing `_h` causes: |target(s)| plus the sum over the
// one-ring of s of |target(n) - angle defect of n after the collapse|. +infinity when OpenMesh refuses the
// collapse. The mesh is collapsed and restored (needs status).
double collapse_cost_angle_defect(TriMesh& _mesh, HH _h, const std::function<double(VH)>& _target);
// With target = the current angle defect of each vertex.
double collapse_cost_angle_defect(TriMesh& _mesh, HH _h);
// With target = a double vertex property.
double collapse_cost_angle_defect(TriMesh& _mesh, HH _h, OpenMesh::VPropHandleT<double> _target);

} // namespace IGM
