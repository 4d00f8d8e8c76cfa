// Needle and cap repair after the remeshing (included by remesh_cgal.cc and sliver_repair.cc only: it
// brings in CGAL's surface mesh).
//
// Where feature lines run closer to each other than the target edge length, the remeshing can neither
// collapse the short edges between them nor flip their long edges, and leaves needles (a side much shorter
// than the longest) and caps (an angle close to 180 degrees) behind. They are repaired in place, with the
// feature lines kept:
//   - a needle's shortest side is collapsed into one of its ends, the end that is a corner of the lines
//     (or on a line, when the other end is not) staying where it is; the lines of the removed end then
//     run through the kept one;
//   - a cap's longest side is flipped; when that side is on a feature line, the line is led through the
//     cap's apex instead (the flipped side leaves the line, the two sides at the apex join it).
// Both move a feature line by at most the short side or the cap's height, and only when that is at most
// `line_shift`; a change that would turn a neighbouring face over, degenerate it or spoil it is not made.
#pragma once

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace PFG::detail {

using SliverKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SliverMesh = CGAL::Surface_mesh<SliverKernel::Point_3>;

// The defaults are stricter than the defect inspector's needles and caps (PFO_INSPECT): the engines that
// quadrangulate a remeshed surface fail on triangles with an angle much under 10 degrees (their solves run
// out of iterations), so the remeshing leaves none it can repair.
struct SliverLimits
{
    double needle_ratio = 6.0;  // a needle: longest side at least this times the shortest
    double cap_degrees = 150.0; // a cap: an angle of at least this many degrees
    double line_shift = 0.0;    // the farthest a feature line may move, in the mesh's units
};

// Repairs the needles and caps among the faces for which `may_change` is true. A vertex is moved or
// removed only when all of its faces may change. `line` marks the feature-line edges (open borders count
// as lines too) and follows the changes; `moved_lines` receives the line edges that a repair moved off
// their old place or led through a cap's apex (some may be removed by a later repair: check
// `is_removed`). Returns the number of needles and caps left among those faces.
std::size_t repair_slivers(SliverMesh& sm, SliverMesh::Property_map<SliverMesh::Edge_index, bool>& line,
                           const std::function<bool(SliverMesh::Face_index)>& may_change,
                           const SliverLimits& limits, std::vector<SliverMesh::Edge_index>& moved_lines);

} // namespace PFG::detail
