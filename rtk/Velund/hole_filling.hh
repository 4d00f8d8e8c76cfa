// Closing of small holes in an extracted quad mesh: every boundary loop of fewer than 25 vertices is
// cut into simple loops at repeated vertices and each simple loop is tiled with the quads of least
// corner-angle energy. A new quad is added only when none of its directed edges is used yet.
#pragma once

#include <Eigen/Core>

#include <set>
#include <utility>
#include <vector>

namespace velcore {

// The quad mesh pieces the hole filling reads and extends. Quad half-edge 4q + j runs from corner j to
// corner (j + 1) mod 4 of quad q; opposite_halfedge holds -1 on the boundary.
struct QuadHoleInput
{
    std::vector<Eigen::Vector4i>& quads;                  // extended with the new quads
    const std::vector<int>& opposite_halfedge;            // of the quads as they are on entry
    const std::vector<Eigen::Vector3d>& positions;        // per quad vertex
    const std::vector<Eigen::Vector3d>& normals;          // per quad vertex, orients the corner angles
    std::set<std::pair<int, int>>& directed_edges;        // used (from, to) pairs; only added to
};

// Largest number of loop vertices that is still filled (loops of 25 or more stay open).
constexpr int max_filled_hole_vertices = 24;

// Traces every boundary loop and fills those with at most max_filled_hole_vertices vertices. The
// caller rebuilds the quad connectivity afterwards.
void fill_small_holes(QuadHoleInput mesh);

// Cuts one loop at repeated vertices and tiles each simple loop.
void fill_hole(QuadHoleInput& mesh, const std::vector<int>& loop);

// Tiles a polygon of quad vertices with quads; returns the energy (sum of squared corner angles in
// degrees over the quads; 0 for fewer than 4 vertices) and appends the quads, each oriented against
// the polygon's direction. Exponential in the polygon size: callers keep polygons small.
double quadrangulate_polygon(const QuadHoleInput& mesh, const std::vector<int>& polygon,
                             std::vector<Eigen::Vector4i>& out_quads);

} // namespace velcore
