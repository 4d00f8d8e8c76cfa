// The repairs that need CGAL's Polygon Mesh Processing (the one source of them that includes it):
// self-intersections, hole filling and smoothing. Each works on a copy of the triangles it is given and
// answers with new geometry; the callers put it into the mesh.
#pragma once

#include "mesh_data.hh"
#include "topology.hh"

#include <utility>
#include <vector>

namespace PFG::detail {

// Whether three points lie on one line (CGAL's exact predicate).
bool collinear(const Position& a, const Position& b, const Position& c);

// The live triangles that intersect another live triangle (CGAL's self_intersections, which also names
// degenerate triangles), ascending. Returns 0, or 5 when the mesh cannot be given to CGAL.
int self_intersecting_triangles(const MeshData& data, std::vector<TRIANGLE_ID>& triangles);

// A triangulated hole: new points and triangles; a corner below `first_new` is an existing vertex id,
// one at first_new + i is new_points[i].
struct HoleFill
{
    VERTEX_ID first_new = 0;
    std::vector<Position> new_points;
    std::vector<Corners> triangles;
};

enum class FillResult
{
    Filled,
    NotACycle,  // the sides are not one border cycle of the triangles around them
    NoTriangles // CGAL found no triangulation
};

// Fills the hole bounded by `loop` (the border sides of the triangles that stay, each in the order of its
// triangle) with CGAL's triangulate_and_refine_hole and fair, or with triangulate_hole alone when fairing
// fails. `around` are the triangles that stay near the hole (all of the loop's triangles among them); they
// give the surface the fairing continues. New triangles are oriented as `around`.
FillResult fill_hole(const MeshData& data, const std::vector<TRIANGLE_ID>& around, const std::vector<Side>& loop,
                     HoleFill& fill);

// Angle-based smoothing (CGAL's angle_and_area_smoothing) of the triangles `smoothed`, `iterations` times,
// with the vertices not in `movable` fixed and moved vertices projected back onto `around` (which holds
// `smoothed`). Returns 0 and the new positions of the vertices that moved, or 5.
int smooth_vertices(const MeshData& data, const std::vector<TRIANGLE_ID>& around, const std::vector<TRIANGLE_ID>& smoothed,
                    const std::vector<VERTEX_ID>& movable, unsigned int iterations,
                    std::vector<std::pair<VERTEX_ID, Position>>& moved);

} // namespace PFG::detail
